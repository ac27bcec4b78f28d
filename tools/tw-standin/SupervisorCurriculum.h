#pragma once
// The curriculum side of the stand-in's "Supervisor": the users' entry points, the
// start points, the deferred graph definitions and the curricula, from the INI:
//   [SupervisorCurriculum]  file = the definition file (relative to the INI naming it)
//   [SupervisorUsers]       <login name or oid> = <time stamp>; <key>: <entry oids, default first>; ...
//   [SupervisorEntryPoints] <oid> = <version>, <section>[, <dependencies>]
//   [SupervisorDefinitions] <oid> = <version>, <section>[, <dependencies>]
// Each item is built at start from its section (an entry point's node, a definition
// as a graph node holding it), written in the stream form and packed with gzip; its
// CRC is the CRC-32 of those bytes. With [SupervisorUsers] an unlisted user has no
// subscription; without it every user has one, with no entry points.
#include "foundation/TWString.h"
#include "services/IResSuper.h"
#include "wire/RequestRecords.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace TW {

class Request;
struct StandinContext;
struct StandinFault;

class StandinCurriculum {
public:
    // Throws IException when an item cannot be built.
    explicit StandinCurriculum(const StandinContext& context);

    // One of "getUserEntryPoints", "getStartPoints", "getAGDefn", "getCurriculumInfo"
    // answered; false for any other command.
    bool answer(Request& r, const StandinFault& fault, std::string& logged);

private:
    struct Item {
        std::int32_t version = 0;
        Blob data;
        std::uint32_t crc = 0;
        IntSet dependencies;
    };
    struct User {
        std::int64_t time = 0;
        // In the order written; the first oid of the first curriculum is the default.
        std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>> curricula;
    };

    IntTriple tripleOf(std::int32_t oid) const;

    std::map<std::int32_t, Item> m_entryPoints;
    std::map<std::int32_t, Item> m_definitions;
    std::map<std::int32_t, User> m_users;
    bool m_usersListed = false;
    CurriculumMap m_curricula;
};

} // namespace TW
