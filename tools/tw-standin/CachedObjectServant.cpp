// "CachedObjectProxy" of the stand-in: one dictionary per (type, user) with its
// version, kept in memory while the stand-in runs.
//   "load2"  owner, type, who, version -> version, modules (all of them unless the
//            asker has this version), removeSet (empty), CRC; 2059 for an unknown object
//   "merge2" owner, type, who, version, modules, removeSet, CRC -> version + 1, CRC;
//            2059 for an unknown object asked with a version, 2054 for an older version
//   "save2"  owner, type, who, version, data -> version + 1, 0
// The CRC is the CRC-32 of the entries' stored form (name, value) in key order. A
// fault's Result replaces the CRC of the reply; a fault's Exception leaves the
// objects unchanged. The log line holds type, who and the version sent.
#include "CachedObjectServant.h"

#include "foundation/CRCStorage.h"
#include "foundation/IException.h"
#include "foundation/VDictionary.h"
#include "wire/Request.h"
#include "wire/RequestRecords.h"

#include <map>
#include <mutex>
#include <utility>

namespace TW {

namespace {

struct StandinObject {
    std::uint32_t version = 0;
    VDictionary data;
};

std::uint32_t standinObjectCrc(const VDictionary& data)
{
    CRCStorage crc(true);
    for (const auto& [name, value] : data)
        crc << std::string(name) << value;
    return crc.crc();
}

class StandinCachedObjects : public StandinServant {
public:
    explicit StandinCachedObjects(std::shared_ptr<StandinContext> context)
        : StandinServant("CachedObjectProxy", std::move(context))
    {
    }

    std::size_t forgetAll()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const std::size_t count = m_objects.size();
        m_objects.clear();
        m_context->log->line("CachedObjectProxy forgot " + std::to_string(count) + " objects");
        return count;
    }

protected:
    bool answer(Request& r, const StandinFault& fault, std::string& logged) override
    {
        const TWString command = r.commandName();
        if (command != "load2" && command != "merge2" && command != "save2")
            return false;
        NumberedName owner;
        std::string type;
        std::uint32_t who = 0;
        std::uint32_t version = 0;
        r >> owner >> type >> who >> version;
        logged = type + " " + std::to_string(who) + " " + std::to_string(version);
        // A scripted exception or drop answers instead; nothing changes.
        const bool change = fault.exception == 0 && !fault.drop;
        std::lock_guard<std::mutex> hold(m_lock);
        const auto id = std::make_pair(type, who);
        auto found = m_objects.find(id);
        if (command == "load2") {
            if (found == m_objects.end())
                refuse(command, logged, 2059, "Cached object not found");
            r.resetBuffer();
            VDictionary modules;
            if (version != found->second.version)
                modules = found->second.data;
            r << found->second.version << modules << std::vector<std::string>() << replyCrc(found->second, fault);
            return true;
        }
        if (command == "merge2") {
            VDictionary modules;
            std::vector<std::string> removeSet;
            std::uint32_t crc = 0;
            r >> modules >> removeSet >> crc;
            if (found == m_objects.end() && version != 0)
                refuse(command, logged, 2059, "Cached object not found");
            if (found != m_objects.end() && version < found->second.version)
                refuse(command, logged, 2054, "Cached object version is stale");
            StandinObject object = found == m_objects.end() ? StandinObject() : found->second;
            for (const auto& [name, value] : modules)
                object.data[name] = value;
            for (const std::string& name : removeSet)
                object.data.erase(name);
            ++object.version;
            if (change)
                m_objects[id] = object;
            r.resetBuffer();
            r << object.version << replyCrc(object, fault);
            return true;
        }
        VDictionary data;
        r >> data;
        StandinObject object;
        object.version = std::max(version, found == m_objects.end() ? 0u : found->second.version) + 1;
        object.data = data;
        if (change)
            m_objects[id] = object;
        r.resetBuffer();
        r << object.version << 0u;
        return true;
    }

private:
    // The request is logged here, as the answer ends in the exception.
    [[noreturn]] void refuse(const TWString& command, const std::string& logged, int code, const char* text)
    {
        m_context->log->line("CachedObjectProxy::" + std::string(command) + " " + logged + " refused " +
                             std::to_string(code));
        throw IException(code, text);
    }

    static std::uint32_t replyCrc(const StandinObject& object, const StandinFault& fault)
    {
        return fault.result ? static_cast<std::uint32_t>(*fault.result) : standinObjectCrc(object.data);
    }

    std::mutex m_lock;
    std::map<std::pair<std::string, std::uint32_t>, StandinObject> m_objects;
};

} // namespace

InterfacePtr makeStandinCachedObjects(std::shared_ptr<StandinContext> context)
{
    return makeCounted<StandinCachedObjects>(std::move(context));
}

std::size_t forgetStandinCachedObjects(Interface& servant)
{
    auto* objects = dynamic_cast<StandinCachedObjects*>(&servant);
    return objects ? objects->forgetAll() : 0;
}

} // namespace TW
