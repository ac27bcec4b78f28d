/*
 * Short forms of two store reads, which call the virtual full versions and drop the results their
 * caller did not ask for; getProjectInfo skips the dependencies outright.
 */
#include "distribution/AssetProjectStore.h"

namespace TW {

bool AssetProjectStore::readProject(std::int32_t oid, Blob& data, ProjectOidSet& dependencies)
{
    MutexLock hold(m_lock);
    TWString name;
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    return readProject(oid, name, crc, version, data, dependencies);
}

bool AssetProjectStore::getProjectInfo(std::int32_t oid, TWString& name, std::uint32_t& crc, std::uint32_t& version)
{
    ProjectOidSet unused;
    return getProjectInfo(oid, name, crc, version, unused, true);
}

} // namespace TW
