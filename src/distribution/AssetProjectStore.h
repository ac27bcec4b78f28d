#pragma once
// Where the asset projects are cached between runs: one record per project (oid,
// name, CRC, version, data bytes, dependency oids). Oids, CRCs and versions are
// 32-bit numbers; versions compare unsigned, and a project that is not stored counts
// as version 0 with CRC 0. Each store has its own recursive lock; the projects'
// lock, when a caller holds it, is always taken first.
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <map>
#include <set>

namespace TW {

using ProjectOidSet = std::set<std::int32_t>;

// The project list in memory: name → oid and oid → name.
struct AssetProjectTables {
    std::map<std::int32_t, TWString> namesByOid;
    std::map<TWString, std::int32_t> oidsByName;
};

class AssetProjectStore : public CountedBody {
public:
    // Makes the store usable the first time; the other operations call it first.
    virtual bool open() = 0;
    // Keeps the project list (a store may keep nothing).
    virtual void saveProjectList(const AssetProjectTables& tables) = 0;
    // Stores the project when the version is higher than the stored one: true when
    // it stored, else whether the oid is stored at all.
    virtual bool updateProj(std::int32_t oid, const TWString& name, std::uint32_t crc, std::uint32_t version,
                            const Blob& data, const ProjectOidSet& dependencies) = 0;
    virtual bool updateProjOid(const TWString& name, std::int32_t oid) = 0;
    virtual bool readProject(std::int32_t oid, TWString& name, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                             ProjectOidSet& dependencies) = 0;
    bool readProject(std::int32_t oid, Blob& data, ProjectOidSet& dependencies);
    virtual bool getProjectInfo(std::int32_t oid, TWString& name, std::uint32_t& crc, std::uint32_t& version,
                                ProjectOidSet& dependencies, bool skipDependencies) = 0;
    bool getProjectInfo(std::int32_t oid, TWString& name, std::uint32_t& crc, std::uint32_t& version);
    virtual bool getProjectOid(const TWString& name, std::int32_t& oid) = 0;
    virtual bool removeProject(std::int32_t oid) = 0;
    virtual bool hasProjectData(std::int32_t oid) = 0;
    // Forgets every project.
    virtual void clear() = 0;

    Mutex& lock() { return m_lock; }

protected:
    Mutex m_lock;
};

} // namespace TW
