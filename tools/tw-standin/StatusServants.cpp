// "SuperLog" and "UserStatus" of the stand-in.
//   SuperLog:   "sendLogEx" reads the whole record and answers true (a
//               [Fault.SuperLog.sendLogEx] Result replaces it).
//   UserStatus: [Location.<oid>] First, Second (HOST:PORT) and Id give users'
//               locations, and "setLocation" adds or replaces one for the run;
//               "getLocations" answers the known ones of the asked users (false when
//               none is known). [Activity.<key>] Longs ("n n ...") and Bytes ("n n ...")
//               answer "queryActivityState" for the asked keys. "updateStatus" is
//               logged.
#include "StandinServant.h"

#include "services/NamedServiceClient.h"
#include "wire/Request.h"
#include "wire/RequestRecords.h"

#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace TW {

namespace {

// Reading stops at the first piece that is not a 32-bit number: "3 7 x 9" gives 3 and 7. Empty
// text gives an empty list.
std::vector<std::int32_t> statusNumbers(const TWString& text)
{
    std::vector<std::int32_t> out;
    std::istringstream in{std::string(text)};
    for (std::int32_t n = 0; in >> n;)
        out.push_back(n);
    return out;
}

class StandinSuperLog : public StandinServant {
public:
    explicit StandinSuperLog(std::shared_ptr<StandinContext> context) : StandinServant("SuperLog", std::move(context))
    {
    }

protected:
    bool answer(Request& r, const StandinFault& fault, std::string& logged) override
    {
        if (r.commandName() != "sendLogEx")
            return false;
        std::int32_t version = 0;
        NumberedName user;
        ITime time{0};
        std::string host, address, first, second, category, session;
        std::int32_t start = 0;
        std::uint32_t difficulty = 0;
        // Each >> takes the next bytes of the request, so the order of these reads is the record's
        // layout and must not change.
        r >> version >> user >> time >> host >> address >> start >> first >> second >> difficulty >> category;
        const std::uint32_t events = r.readVectorHeader();
        std::uint32_t present = 0;
        for (std::uint32_t i = 0; i < events; ++i) {
            // Each slot starts with a presence flag, and an absent one has nothing after it.
            // Reading a name there would consume the following slot's bytes.
            bool here = false;
            r >> here;
            if (!here)
                continue;
            // With 5 slots of which 2 are absent, the log shows 5 for events and 3 for present.
            ++present;
            std::string name;
            std::uint8_t kind = 0;
            std::int32_t value = 0;
            IVariant data;
            r >> name >> kind >> value >> data;
        }
        r.endVector();
        bool flag = false;
        r >> flag >> session;
        // Only numbers are logged; the host, address and session strings are left out.
        logged = std::to_string(version) + " " + std::to_string(user.number) + " " + std::to_string(start) + " " +
                 std::to_string(events) + " " + std::to_string(present);
        // The reply goes into the same Request, so the buffer is reset once the last field has
        // been read.
        r.resetBuffer();
        r << (fault.result ? *fault.result != 0 : true);
        return true;
    }
};

// Each command here starts with the user's number and location, read before the command is looked
// at. Locations set during the run live in m_locations and win over the INI ones.
class StandinUserStatus : public StandinServant {
public:
    explicit StandinUserStatus(std::shared_ptr<StandinContext> context)
        : StandinServant("UserStatus", std::move(context))
    {
    }

protected:
    bool answer(Request& r, const StandinFault& fault, std::string& logged) override
    {
        const TWString command = r.commandName();
        std::int32_t user = 0;
        PeerLocation location;
        r >> user >> location;
        logged = std::to_string(user);
        if (command == "setLocation") {
            std::lock_guard<std::mutex> hold(m_lock);
            m_locations[user] = location;
            return true;
        }
        if (command == "updateStatus") {
            std::string status;
            std::uint8_t flag = 0;
            r >> status >> flag;
            logged += " " + status + " " + std::to_string(flag);
            return true;
        }
        if (command == "getLocations") {
            std::set<std::int32_t> asked;
            r >> asked;
            UserLocations found;
            // asked is a set, so a repeated oid is looked up and logged once; an unknown one is
            // logged but gets no entry in the reply.
            for (const std::int32_t oid : asked) {
                logged += " " + std::to_string(oid);
                PeerLocation known;
                if (locationOf(oid, known))
                    found[oid] = known;
            }
            r.resetBuffer();
            // Result alone decides the flag when it is set: 0 withholds locations that were found,
            // while 1 with none found sends true and an empty map. The map follows only a true
            // flag.
            const bool ok = fault.result ? *fault.result != 0 : !found.empty();
            r << ok;
            if (ok)
                r << found;
            return true;
        }
        if (command == "queryActivityState") {
            ActivityStates asked;
            readActivityStates(r, asked);
            ActivityStates answer;
            for (const auto& entry : asked) {
                logged += " " + std::string(entry.first);
                const TWString section = "Activity." + entry.first;
                // One of the two lists is enough for an answer; the other is then sent empty. A
                // key with neither is left out.
                if (!setting(section, "Longs").empty() || !setting(section, "Bytes").empty())
                    answer[entry.first] = {statusNumbers(setting(section, "Longs")),
                                           statusNumbers(setting(section, "Bytes"))};
            }
            r.resetBuffer();
            // Unlike "getLocations", the states are written after the flag even when it is false.
            r << (fault.result ? *fault.result != 0 : !answer.empty());
            writeActivityStates(r, answer);
            return true;
        }
        return false;
    }

private:
    // Looks in m_locations first, then builds the location from the INI. False means neither
    // source has one, and out is then unchanged.
    bool locationOf(std::int32_t oid, PeerLocation& out)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            const auto at = m_locations.find(oid);
            if (at != m_locations.end()) {
                out = at->second;
                return true;
            }
        }
        const TWString section = "Location." + std::to_string(oid);
        Endpoint first, second;
        if (!Endpoint::fromText(std::string(setting(section, "First")), first))
            return false;
        // Only First is required: the result for Second is ignored, so a location without it is
        // still given.
        Endpoint::fromText(std::string(setting(section, "Second")), second);
        out = PeerLocation(first, second, setting(section, "Id"));
        return true;
    }

    std::mutex m_lock;
    std::map<std::int32_t, PeerLocation> m_locations;
};

} // namespace

InterfacePtr makeStandinSuperLog(std::shared_ptr<StandinContext> context)
{
    return makeCounted<StandinSuperLog>(std::move(context));
}

InterfacePtr makeStandinUserStatus(std::shared_ptr<StandinContext> context)
{
    return makeCounted<StandinUserStatus>(std::move(context));
}

} // namespace TW
