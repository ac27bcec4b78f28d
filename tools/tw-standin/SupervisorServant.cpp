// "Supervisor" of the stand-in: asset projects, their descriptions and versions, and
// the unique names of published files, from the INI:
//   [Supervisor]        RootOid, RootVersion (the root project "/"), PubRTFormatVersion
//   [Project.<name>]    Oid, Version, Depends ("oid,oid"), and one key per asset
//                       description: Desc.<asset name> = <kind> <version>
//   [UniqueName.<name>] Unique (the unique name), File, Version
// Project data is the project's request (the root: map name → oid; others: the vector
// of descriptions) packed with gzip; its CRC is the CRC-32 of the gzip bytes.
// [AssetVer.<type>] <name> = version answers getAssetVer for files no project describes.
// [Fault.Supervisor.getAssetProjects] and [Fault.Supervisor.getProjectOids] Result
// cut the answer to that many entries.
#include "StandinServant.h"
#include "SupervisorCurriculum.h"

#include "assets/FileRef.h"
#include "assets/IAssetDesc.h"
#include "foundation/CRCStorage.h"
#include "foundation/GzipStorage.h"
#include "foundation/MemStorage.h"
#include "wire/Request.h"
#include "wire/RequestRecords.h"

#include <cstdlib>
#include <list>
#include <map>
#include <set>
#include <sstream>

namespace TW {

namespace {

// Answers project and asset queries from tables built once, when the servant is constructed. The
// constructor turns each project section into a StandinProject, packs its contents and takes their
// checksum, then adds the root, which lists the other projects by name. The answer method offers
// every request to the curriculum first, then compares the command name. A branch reads its
// parameters, clears the buffer and writes the reply into the same request, so nothing can be read
// from it after the reset. Lookups by oid use the map key, while lookups by name or description
// scan the map in ascending oid order.
struct StandinProject {
    TWString name;
    std::int32_t oid = 0;
    std::int32_t version = 0;
    std::set<std::int32_t> dependencies;
    // Kept beside the packed form because the description lookups search these objects directly,
    // without unpacking data.
    IAssetDesc::DescList descriptions;
    Blob data;
    // Compared unsigned with a client's checksum, but sent as a signed 32-bit number: 4000000000
    // travels as -294967296 and is cast back before the comparison.
    std::uint32_t crc = 0;
};

// Uses the request purely as a serialiser: its bytes are compressed into memory and returned as a
// blob.
Blob packProject(Request& request)
{
    MemStorage packed(true);
    {
        GzipStorage gzip(&packed);
        const auto bytes = request.toBlob();
        gzip.write(bytes.data(), bytes.size());
        // The gzip stream must be finished before the buffer is copied below, or the blob would
        // lack the end of the compressed data.
        gzip.Close();
    }
    return Blob(packed.buffer().begin(), packed.buffer().end());
}

class StandinSupervisor : public StandinServant {
public:
    // The curriculum is built from the base's m_context, not from the parameter, which has already
    // been moved from by then.
    explicit StandinSupervisor(std::shared_ptr<StandinContext> context)
        : StandinServant("Supervisor", std::move(context)), m_curriculum(*m_context)
    {
        ConfigNameSet sections;
        m_context->config->getSections(sections);
        // Name to oid of every project section, gathered during the loop because the root's
        // content is this map.
        std::map<TWString, std::int32_t> list;
        for (const TWString& section : sections) {
            if (!section.startsWith("Project."))
                continue;
            StandinProject p;
            // Drops the 8 characters of the prefix, so "Project.main" gives "main".
            p.name = section.substr(8);
            p.oid = number(section, "Oid", 0);
            p.version = number(section, "Version", 1);
            std::stringstream depends(std::string(setting(section, "Depends")));
            // Empty pieces are skipped and duplicates merge in the set: "12,,15,12" gives 12 and
            // 15.
            for (std::string oid; std::getline(depends, oid, ',');)
                if (!oid.empty())
                    p.dependencies.insert(static_cast<std::int32_t>(std::strtol(oid.c_str(), nullptr, 10)));
            ConfigNameSet keys;
            m_context->config->getKeys(section, keys);
            for (const TWString& key : keys) {
                if (!key.startsWith("Desc."))
                    continue;
                std::stringstream value(std::string(setting(section, key.c_str())));
                int kind = 0;
                std::uint32_t version = 1;
                // A value that is absent leaves its default in place: "3 7" gives kind 3, version
                // 7, while "3" alone gives kind 3, version 1.
                value >> kind >> version;
                p.descriptions.push_back(makeCounted<IAssetDesc>(key.substr(5), version, kind));
            }
            Request content("Supervisor", "project");
            IAssetDesc::writeList(content, p.descriptions);
            p.data = packProject(content);
            // Taken over the packed bytes, so it has to follow packProject.
            p.crc = crc32Of(p.data);
            // Must come before the move below, which empties the name.
            list[p.name] = p.oid;
            // Keyed by oid, so a later section with the same oid replaces the earlier project
            // here, although both names stay in the root's list.
            m_projects[p.oid] = std::move(p);
        }
        StandinProject root;
        root.name = "/";
        root.oid = number("Supervisor", "RootOid", 0);
        root.version = number("Supervisor", "RootVersion", 1);
        // An oid of 0 means that no root is configured. The root is added after the loop, so its
        // own name is not in the list it carries.
        if (root.oid != 0) {
            Request content("Supervisor", "project");
            content << list;
            root.data = packProject(content);
            root.crc = crc32Of(root.data);
            m_projects[root.oid] = std::move(root);
        }
    }

protected:
    bool answer(Request& r, const StandinFault& fault, std::string& logged) override
    {
        if (m_curriculum.answer(r, fault, logged))
            return true;
        const TWString command = r.commandName();
        if (command == "getProjectOid") {
            std::string name;
            r >> name;
            logged = name;
            r.resetBuffer();
            r << oidOf(name);
            return true;
        }
        if (command == "getProjectOids") {
            std::set<TWString> names;
            r >> names;
            std::map<TWString, std::int32_t> oids;
            for (const TWString& name : names) {
                logged += (logged.empty() ? "" : " ") + std::string(name);
                // Unknown names are left out of the reply instead of being mapped to 0. Names
                // arrive sorted by the set, so a cut keeps the first known ones in that order.
                if (const std::int32_t oid = oidOf(name); oid != 0 && withinResult(fault, oids.size()))
                    oids[name] = oid;
            }
            r.resetBuffer();
            r << true << oids;
            return true;
        }
        if (command == "getAssetProjects") {
            std::list<IntTriple> keys;
            r >> keys;
            std::list<AssetProjectData> records;
            for (const IntTriple& key : keys) {
                logged += (logged.empty() ? "" : " ") + std::to_string(static_cast<std::uint32_t>(key.first)) + ":" +
                          std::to_string(static_cast<std::uint32_t>(key.second)) + ":" + std::to_string(key.third);
                // Keys beyond the cut are still logged, but get no record.
                if (!withinResult(fault, records.size()))
                    continue;
                AssetProjectData record;
                // The asked key is echoed with no data when the project is unknown or the client's
                // copy is current; the branch below overwrites it only for a differing copy.
                record.key = key;
                const auto found = m_projects.find(key.first);
                if (found != m_projects.end() && !upToDate(found->second, key)) {
                    // The triple is oid, checksum, version, the same order in which the client
                    // sends what it holds.
                    record.key = IntTriple{key.first, static_cast<std::int32_t>(found->second.crc),
                                           found->second.version};
                    record.data = found->second.data;
                    record.dependencies = found->second.dependencies;
                }
                records.push_back(std::move(record));
            }
            r.resetBuffer();
            r << true << records;
            return true;
        }
        if (command == "getAssetProject") {
            IntTriple key;
            r >> key.first >> key.second >> key.third;
            logged = std::to_string(static_cast<std::uint32_t>(key.first));
            const auto found = m_projects.find(key.first);
            r.resetBuffer();
            // Three reply shapes: true and the version when the client is current, false false
            // when the oid is unknown, and false true followed by the whole project otherwise.
            if (found != m_projects.end() && upToDate(found->second, key)) {
                r << true << found->second.version;
            } else if (found == m_projects.end()) {
                r << false << false;
            } else {
                const StandinProject& p = found->second;
                r << false << true << p.name << p.data << static_cast<std::int32_t>(p.crc) << p.version
                  << p.dependencies;
            }
            return true;
        }
        if (command == "getAssetDesc" || command == "getAssetVer") {
            std::string name;
            std::string type;
            r >> name >> type;
            logged = name + " " + type;
            const IAssetDesc::DescPtr desc = findDesc(name, type);
            r.resetBuffer();
            // The fallback writes its own reply, so it has to run after the reset. It applies only
            // to getAssetVer; getAssetDesc answers false for an asset without a description.
            if (!desc && command == "getAssetVer" && assetVersion(name, type, r))
                return true;
            r << static_cast<bool>(desc);
            if (desc && command == "getAssetDesc")
                IAssetDesc::writeToRequest(r, desc.get());
            else if (desc)
                r << static_cast<std::int32_t>(desc->version());
            return true;
        }
        if (command == "findAssetDescs") {
            std::string text;
            r >> text;
            logged = text;
            IAssetDesc::DescList found;
            for (const auto& [oid, p] : m_projects)
                for (const auto& desc : p.descriptions)
                    if (std::string(desc->name()).find(text) != std::string::npos)
                        found.push_back(desc);
            r.resetBuffer();
            IAssetDesc::writeList(r, found);
            return true;
        }
        if (command == "getPubRTFormatVersion") {
            r.resetBuffer();
            r << number("Supervisor", "PubRTFormatVersion", 0);
            return true;
        }
        if (command == "getUniqueAssetName") {
            std::string name;
            std::int32_t which = 0;
            // The number is read and logged but does not influence which name is returned.
            r >> name >> which;
            logged = name + " " + std::to_string(which);
            const TWString unique = setting("UniqueName." + TWString(name), "Unique");
            r.resetBuffer();
            r << !unique.empty();
            if (!unique.empty())
                r << unique;
            return true;
        }
        if (command == "getAssetFileVerWithUniqueName") {
            std::string name;
            r >> name;
            logged = name;
            const TWString section = "UniqueName." + TWString(name);
            const TWString file = setting(section, "File");
            r.resetBuffer();
            // A missing section or File key yields just false; the name and version follow only
            // after true.
            r << !file.empty();
            if (!file.empty())
                r << file << number(section, "Version", 1);
            return true;
        }
        if (command == "getUniqueNameToFileVerMap") {
            std::map<TWString, FileRef> asked;
            r >> asked;
            std::map<TWString, FileRef> mapped;
            for (const auto& [name, ref] : asked) {
                logged += (logged.empty() ? "" : " ") + std::string(name);
                const TWString section = "UniqueName." + name;
                const TWString file = setting(section, "File");
                // Names without a File are omitted, so the reply can hold fewer entries than were
                // asked. The file references sent along with the names are not consulted.
                if (!file.empty())
                    mapped[name] = FileRef(file, number(section, "Version", 1));
            }
            r.resetBuffer();
            r << true << mapped;
            return true;
        }
        return false;
    }

private:
    // Takes the number of entries already in the answer, before the next is added. With a Result
    // of 2, counts 0 and 1 pass and 2 does not; without a Result there is no limit.
    static bool withinResult(const StandinFault& fault, std::size_t count)
    {
        return !fault.result || static_cast<std::int64_t>(count) < *fault.result;
    }
    // Both checksum and version must match; a change in either one makes the project be sent
    // again.
    static bool upToDate(const StandinProject& p, const IntTriple& key)
    {
        return static_cast<std::uint32_t>(key.second) == p.crc && key.third == p.version;
    }
    // Returns 0 for an unknown name, so a project configured without an Oid looks unknown to
    // callers that test for 0.
    std::int32_t oidOf(const std::string& name) const
    {
        for (const auto& [oid, p] : m_projects)
            if (p.name == name)
                return oid;
        return 0;
    }
    // A version of its own for files no project describes: [AssetVer.<type>] <name> = version.
    bool assetVersion(const std::string& name, const std::string& type, Request& r) const
    {
        const TWString version = setting("AssetVer." + TWString(type), name.c_str());
        if (version.empty())
            return false;
        r << true << static_cast<std::int32_t>(std::strtol(version.c_str(), nullptr, 10));
        return true;
    }

    // The kind is compared through its text form, since requests name the type as a string. If
    // several projects describe the same asset, the one with the lowest oid wins.
    IAssetDesc::DescPtr findDesc(const std::string& name, const std::string& type) const
    {
        for (const auto& [oid, p] : m_projects)
            for (const auto& desc : p.descriptions)
                if (desc->name() == name && IAssetDesc::typeToString(desc->kind()) == type)
                    return desc;
        return nullptr;
    }

    // Filled by the constructor and only read afterwards, so the stored checksums stay in step
    // with the packed data.
    std::map<std::int32_t, StandinProject> m_projects;
    StandinCurriculum m_curriculum;
};

} // namespace

// All packing happens inside this call, so an IException from a curriculum item that cannot be
// built surfaces here, before any request is served.
InterfacePtr makeStandinSupervisor(std::shared_ptr<StandinContext> context)
{
    return makeCounted<StandinSupervisor>(std::move(context));
}

} // namespace TW
