/*
 * Serves entry points, activity graph definitions and curricula that are built once from the INI.
 * The constructor loads each listed asset through AGIniParser, stores it as compressed bytes with
 * a CRC and version, and then reads which curricula and entry points each user has. An asset that
 * cannot be built throws, so a partly loaded object never gets to serve. answer() only reads these
 * maps and takes no lock, which holds as long as nothing changes them after construction.
 */
#include "SupervisorCurriculum.h"

#include "StandinServant.h"
#include "activity/AActivityDefinition.h"
#include "activity/AGIniParser.h"
#include "activity/AGStream.h"
#include "activity/IActivityGraphDefinition.h"
#include "foundation/CRCStorage.h"
#include "foundation/IException.h"
#include "supervisor/SupervisorNames.h"
#include "wire/Request.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <set>

namespace TW {

namespace {

// Empty pieces are kept, so positions hold: "7,Intro," gives "7", "Intro" and "". Empty text gives
// one empty piece, so the result has at least one element and callers may read index 0.
std::vector<std::string> curriculumPieces(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t stop = std::min(text.find(separator, start), text.size());
        pieces.push_back(std::string(TWString(text.substr(start, stop - start)).trimmed()));
        start = stop + 1;
    }
    return pieces;
}

// Accepts signed and unsigned spellings of a 32-bit oid: 4294967295 and -1 both give -1. Empty
// text, trailing characters as in "12x" and values outside that range give false and leave out
// alone.
bool curriculumOid(const std::string& text, std::int32_t& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || value < -2147483648LL || value > 4294967295LL)
        return false;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return true;
}

// Oids separated by blanks and commas.
std::vector<std::int32_t> curriculumOids(const std::string& text)
{
    std::vector<std::int32_t> oids;
    std::string piece;
    // The added blank ends the last piece, which would otherwise never be stored.
    for (const char c : text + " ") {
        if (c != ' ' && c != ',' && c != '\t') {
            piece += c;
            continue;
        }
        std::int32_t oid = 0;
        // Pieces that are not numbers are dropped without an error, as are the empty ones between
        // a comma and a blank.
        if (curriculumOid(piece, oid))
            oids.push_back(oid);
        piece.clear();
    }
    return oids;
}

TWString describeProblems(const AGIniParser::Problems& problems)
{
    TWString text;
    for (const TWString& p : problems)
        text += (text.empty() ? "" : "; ") + p;
    return text;
}

} // namespace

StandinCurriculum::StandinCurriculum(const StandinContext& context)
{
    ConfigFile& config = *context.config;
    const TWString file = config.getValue("SupervisorCurriculum", "file", IVariant("")).toString();
    ConfigNameSet users;
    config.getKeys("SupervisorUsers", users);
    ConfigNameSet sections;
    config.getSections(sections);
    // Tells an absent section from one that lists nobody: without the section "getUserEntryPoints"
    // accepts any user, with it only listed ones. It is set before the return below, so with no
    // definition file a present section refuses every user.
    m_usersListed = sections.count("SupervisorUsers") != 0;
    if (file.empty())
        return;
    registerSupervisorFactories();
    std::filesystem::path path(file.std());
    if (path.is_relative())
        path = std::filesystem::path(context.curriculumFolder.empty() ? context.configFolder
                                                                      : context.curriculumFolder) /
               path;
    const TWString definitionFile(path.string());
    // Both sections share one format: "12 = 7, Intro, 30 31" is oid 12, version 7, section Intro
    // of the definition file, and dependencies 30 and 31.
    for (const bool entryPoints : {true, false}) {
        const char* section = entryPoints ? "SupervisorEntryPoints" : "SupervisorDefinitions";
        ConfigNameSet keys;
        config.getKeys(section, keys);
        for (const TWString& key : keys) {
            std::int32_t oid = 0;
            const std::vector<std::string> pieces =
                curriculumPieces(std::string(config.getValue(section, key, IVariant("")).toString()), ',');
            if (!curriculumOid(std::string(key.trimmed()), oid) || pieces.size() < 2)
                throw IException(1, "[" + TWString(section) + "] " + key + ": needs <version>, <section>");
            Item item;
            if (!curriculumOid(pieces[0], item.version))
                throw IException(1, "[" + TWString(section) + "] " + key + ": the version is not a number");
            for (std::size_t i = 2; i < pieces.size(); ++i)
                for (const std::int32_t dependency : curriculumOids(pieces[i]))
                    item.dependencies.insert(dependency);
            AGIniParser::Problems problems;
            CountedPointer<AGNode> root;
            if (entryPoints) {
                root = AGIniParser::LoadNode(definitionFile, TWString(pieces[1]), &problems);
            } else {
                CountedPointer<IActivityGraphDefinition> definition;
                // A definition is taken only when no problem was reported, whereas an entry point
                // needs only a node to come back.
                if (AGIniParser::LoadDefinition(definitionFile, TWString(pieces[1]), definition, &problems) &&
                    problems.empty()) {
                    auto graph = makeCounted<IActivityGraph>();
                    graph->TakeDefinition(definition);
                    root = graph;
                }
            }
            if (!root)
                throw IException(1, "Cannot build " + TWString(pieces[1]) + " of " + definitionFile + ": " +
                                        describeProblems(problems));
            item.data = storeAGGraphCompressed(root);
            // The CRC covers the stored compressed bytes, the same ones "getAGDefn" sends, so it
            // has to follow the store.
            item.crc = crc32Of(item.data);
            releaseAGGraph(root);
            (entryPoints ? m_entryPoints : m_definitions)[oid] = std::move(item);
        }
    }
    for (const TWString& key : users) {
        std::int32_t oid = 0;
        // A key is an oid or a user name. A name is looked up as Oid in its User section, where 0
        // counts as unknown.
        if (!curriculumOid(std::string(key.trimmed()), oid)) {
            oid = config.getValue("User." + key, "Oid", IVariant(0)).toInt();
            if (oid == 0)
                throw IException(1, "[SupervisorUsers] " + key + ": no such user");
        }
        // "1000; 5: 11 12; 6: 12" gives time 1000, curriculum 5 with entries 11 and 12, and
        // curriculum 6 with entry 12.
        const std::vector<std::string> parts =
            curriculumPieces(std::string(config.getValue("SupervisorUsers", key, IVariant("")).toString()), ';');
        User user;
        user.time = std::strtoll(parts[0].c_str(), nullptr, 10);
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::size_t colon = parts[i].find(':');
            std::int32_t curriculum = 0;
            // Pieces without a colon or a valid curriculum number are skipped, not reported.
            if (colon == std::string::npos || !curriculumOid(std::string(TWString(parts[i].substr(0, colon)).trimmed()),
                                                             curriculum))
                continue;
            const std::vector<std::int32_t> entries = curriculumOids(parts[i].substr(colon + 1));
            user.curricula.emplace_back(curriculum, entries);
            // m_curricula gathers the entries of all users, so a curriculum holds the union of
            // what each one lists.
            m_curricula[curriculum].insert(entries.begin(), entries.end());
        }
        m_users[oid] = std::move(user);
    }
}

// An oid with no entry point still yields a triple, with CRC and version 0.
IntTriple StandinCurriculum::tripleOf(std::int32_t oid) const
{
    const auto found = m_entryPoints.find(oid);
    if (found == m_entryPoints.end())
        return IntTriple{oid, 0, 0};
    return IntTriple{oid, static_cast<std::int32_t>(found->second.crc), found->second.version};
}

bool StandinCurriculum::answer(Request& r, const StandinFault& fault, std::string& logged)
{
    const TWString command = r.commandName();
    // Here Result is a cap on the items sent, not a flag: with 2, counts 0 and 1 pass and the
    // third item is refused. Without Result there is no cap.
    const auto within = [&fault](std::size_t count) {
        return !fault.result || static_cast<std::int64_t>(count) < *fault.result;
    };
    if (command == "getUserEntryPoints") {
        std::int32_t user = 0;
        r >> user;
        logged = std::to_string(user);
        r.resetBuffer();
        const auto found = m_users.find(user);
        if (m_usersListed && found == m_users.end()) {
            r << false;
            return true;
        }
        std::list<IntTriple> triples;
        CurriculumMap map;
        ITime time(0);
        if (found != m_users.end()) {
            time = ITime(found->second.time);
            std::set<std::int32_t> listed;
            for (const auto& [key, entries] : found->second.curricula) {
                map[key].insert(entries.begin(), entries.end());
                // An entry in two curricula makes one triple but stays in both map entries. The
                // cap limits triples only, so map may name oids that have none.
                for (const std::int32_t oid : entries)
                    if (listed.insert(oid).second && within(triples.size()))
                        triples.push_back(tripleOf(oid));
            }
        }
        r << true << triples << time << map;
        return true;
    }
    if (command == "getStartPoints") {
        std::vector<std::int32_t> oids;
        r >> oids;
        std::list<AssetProjectData> records;
        for (const std::int32_t oid : oids) {
            logged += (logged.empty() ? "" : " ") + std::to_string(static_cast<std::uint32_t>(oid));
            const auto found = m_entryPoints.find(oid);
            // Unknown oids are left out with no marker, so the reply may hold fewer records than
            // were asked.
            if (found == m_entryPoints.end() || !within(records.size()))
                continue;
            records.push_back(AssetProjectData{tripleOf(oid), found->second.data, found->second.dependencies});
        }
        r.resetBuffer();
        r << true << records;
        return true;
    }
    if (command == "getAGDefn") {
        std::int32_t oid = 0;
        std::int32_t crc = 0;
        std::int32_t version = 0;
        r >> oid >> crc >> version;
        logged = std::to_string(static_cast<std::uint32_t>(oid)) + " " + std::to_string(static_cast<std::uint32_t>(crc)) +
                 " " + std::to_string(version);
        r.resetBuffer();
        const auto found = m_definitions.find(oid);
        // Three replies are possible: false, false for an unknown oid; true and the version when
        // the caller's CRC and version both match; false, true and the full item when either
        // differs.
        if (found == m_definitions.end()) {
            r << false << false;
        } else if (static_cast<std::uint32_t>(crc) == found->second.crc && version == found->second.version) {
            r << true << found->second.version;
        } else {
            const Item& item = found->second;
            r << false << true << item.data << static_cast<std::int32_t>(item.crc) << item.version << item.dependencies;
        }
        return true;
    }
    if (command == "getCurriculumInfo") {
        IntSet asked;
        r >> asked;
        CurriculumMap map;
        // Nothing asked (a new install): every curriculum.
        for (const auto& [key, entries] : m_curricula)
            if ((asked.empty() || asked.count(key) != 0) && within(map.size()))
                map[key] = entries;
        for (const std::int32_t key : asked)
            logged += (logged.empty() ? "" : " ") + std::to_string(static_cast<std::uint32_t>(key));
        r.resetBuffer();
        r << map;
        return true;
    }
    return false;
}

} // namespace TW
