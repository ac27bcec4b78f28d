// The four project commands of the peer exchange into its handler over a store in
// memory. The first byte chooses the command, the second the case: bit 0 the sender
// is a member, bit 1 the store holds a root project and a project; the rest are the
// request's values as they travel. Bad values must end in an IException (a refused
// question too), never a crash; a stored answer must match its CRC.
#include "distribution/AssetProjectStore.h"
#include "distribution/ProjectPeers.h"
#include "foundation/CRCStorage.h"
#include "foundation/IException.h"
#include "wire/Request.h"
#include "RequestValues.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

using namespace TW;

namespace {

const char* const kPeerFuzzCommands[] = {"ProjectUpdateRequest", "ProjectUpdateNotify", "ProjectUpdateRootRequest",
                                         "ProjectUpdateRootNotify"};

struct MemoryProject {
    TWString name;
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    Blob data;
    ProjectOidSet dependencies;
};

class MemoryProjectStore : public AssetProjectStore {
public:
    bool open() override { return true; }
    void saveProjectList(const AssetProjectTables&) override {}
    bool updateProj(std::int32_t oid, const TWString& name, std::uint32_t crc, std::uint32_t version,
                    const Blob& data, const ProjectOidSet& dependencies) override
    {
        MemoryProject& p = m_projects[oid];
        if (p.version >= version)
            return p.version != 0;
        // What the handler stores from a peer must be what the peer claimed.
        CRCStorage computed(false);
        if (!data.empty())
            computed.write(data.data(), data.size());
        const std::uint32_t value = computed.crc();
        if (crc != value && crc != __builtin_bswap32(value))
            std::abort();
        p = MemoryProject{name, crc, version, data, dependencies};
        m_oids[name] = oid;
        return true;
    }
    bool updateProjOid(const TWString& name, std::int32_t oid) override
    {
        m_oids[name] = oid;
        return true;
    }
    bool readProject(std::int32_t oid, TWString& name, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                     ProjectOidSet& dependencies) override
    {
        if (!getProjectInfo(oid, name, crc, version, dependencies, false))
            return false;
        data = m_projects[oid].data;
        return true;
    }
    bool getProjectInfo(std::int32_t oid, TWString& name, std::uint32_t& crc, std::uint32_t& version,
                        ProjectOidSet& dependencies, bool skipDependencies) override
    {
        const auto found = m_projects.find(oid);
        if (found == m_projects.end() || found->second.version == 0)
            return false;
        name = found->second.name;
        crc = found->second.crc;
        version = found->second.version;
        if (!skipDependencies)
            dependencies = found->second.dependencies;
        return true;
    }
    bool getProjectOid(const TWString& name, std::int32_t& oid) override
    {
        const auto found = m_oids.find(name);
        if (found == m_oids.end())
            return false;
        oid = found->second;
        return true;
    }
    bool removeProject(std::int32_t oid) override { return m_projects.erase(oid) != 0; }
    bool hasProjectData(std::int32_t oid) override { return m_projects.count(oid) != 0; }
    void clear() override
    {
        m_projects.clear();
        m_oids.clear();
    }

private:
    std::map<std::int32_t, MemoryProject> m_projects;
    std::map<TWString, std::int32_t> m_oids;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const char* command = kPeerFuzzCommands[data[0] % 4];
    const bool fromMember = (data[1] & 1) != 0;
    Request received;
    if (!TWFuzz::receiveWritten(received, "LocalPeer::school", command, {data + 2, size - 2}))
        return 0;
    received.setDestination(Endpoint(fromMember ? "127.0.0.2" : "127.0.0.9", 5000));
    auto store = CountedPointer<MemoryProjectStore>::adopt(new MemoryProjectStore);
    if ((data[1] & 2) != 0) {
        const Blob bytes{'r', 'o', 'o', 't'};
        CRCStorage crc(false);
        crc.write(bytes.data(), bytes.size());
        const std::uint32_t value = crc.crc();
        store->updateProj(100, "/", value, 3, bytes, {});
        store->updateProj(101, "Main", value, 2, bytes, {100});
    }
    ProjectPeerHost host;
    host.store = store.get();
    host.nameServer = Endpoint("ns.example", 12500);
    host.members = {Endpoint("127.0.0.1", 5000), Endpoint("127.0.0.2", 5000)};
    host.rootLoaded = [] { return true; };
    host.onNewRoot = [] {};
    try {
        handleProjectPeerRequest(received, host);
    } catch (const IException&) {
        // Refused or malformed: the dispatch answers it.
    }
    return 0;
}
