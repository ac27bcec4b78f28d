// The "SuperLog" and "UserStatus" clients over tw-standin: values in order, the
// record's request form, the empty location map, the insertion rule and the one-way
// commands.
#include "EmailFixture.h"

#include "foundation/IException.h"
#include "services/NamedServiceClient.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace TW;
using namespace TWTest;

namespace {

// A record of the activity "act" (category "unit", difficulty 3, score "math").
ISuperLogRecord testLogRecord(std::int64_t start, std::vector<CountedPointer<SuperLogEvent>> events)
{
    // Only the start time and the events vary between the tests; the rest is fixed, so the
    // expected bytes around the events stay the same.
    ISuperLogRecord record;
    record.m_start = ITime(start);
    record.m_info = {"act", "unit", 3, "math"};
    record.m_events = std::move(events);
    record.m_scoring = true;
    return record;
}

CountedPointer<SuperLogEvent> statusEvent(const char* name, std::uint32_t seconds)
{
    return makeCounted<SuperLogEvent>(name, 2, IVariant(7), seconds);
}

// Gives the body alone as lowercase hex. The header is skipped, so expected values need not follow
// changes in it.
std::string statusHex(const Request& r)
{
    std::string out;
    // Two digits and the terminating zero that snprintf writes for each byte.
    char two[3];
    for (std::size_t i = r.headerLength(); i < r.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", r.data()[i]);
        out += two;
    }
    return out;
}

} // namespace

class SuperLogClient : public EmailFixture {};
class UserStatusClient : public EmailFixture {};

TEST_F(SuperLogClient, RecordFormBytes)
{
    struct Case {
        const char* name;
        std::vector<CountedPointer<SuperLogEvent>> events;
        const char* eventsHex;
    };
    const std::vector<Case> cases = {
        {"no events", {}, "0a00000000"},
        // A null entry is one false; a present one true, then its untagged kind and value.
        {"a null event", {CountedPointer<SuperLogEvent>()}, "0a0000000100"},
        {"an event", {statusEvent("e", 9)}, "0a0000000101070000000165020000000902" "00000007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ISuperLogRecord record = testLogRecord(0x01020304, c.events);
        Request r("SuperLog", "sendLogEx", ByteOrder::MostSignificantFirst);
        r << record;
        const std::string header = "0201020304" "0700000003616374" "0700000004756e6974" "0200000003"
                                   "07000000046d617468";
        EXPECT_EQ(statusHex(r), header + c.eventsHex + "0401");
    }
}

TEST_F(SuperLogClient, SendLogExValuesInOrder)
{
    startEmail();
    NamedServiceClient client("SuperLog");
    const ISuperLogRecord record =
        testLogRecord(1765000000, {statusEvent("start", 1), CountedPointer<SuperLogEvent>(), statusEvent("end", 2)});
    // Any value but 0 would do: it shows that the call overwrites the oid.
    std::int64_t oid = 77;
    EXPECT_TRUE(client.sendLogEx(IAdmin::instance().getLoginInfo(), record, "session-1", oid));
    EXPECT_EQ(oid, 0);
    // Version 3, the user, the start time, three events of which two are present.
    EXPECT_EQ(m_standin->countOf("SuperLog::sendLogEx 3 1001 1765000000 3 2"), 1u);
}

TEST_F(SuperLogClient, StartTimeAbove32BitsIsNeverSent)
{
    startEmail("[Fault.SuperLog.sendLogEx]\nResult = 0\n");
    NamedServiceClient client("SuperLog");
    // 2 to the power of 32, or 4294967296, is the first value that no longer fits into 32 bits.
    ISuperLogRecord record = testLogRecord(std::int64_t(1) << 32, {});
    std::int64_t oid = 77;
    try {
        client.sendLogEx(NumberedName{1001, "IUser"}, record, "s", oid);
        // Does not leave the test, so the second half still runs when the exception fails to come.
        ADD_FAILURE() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 6);
        EXPECT_EQ(e.message(), "ISuperLogRecord::operator<<");
    }
    record.m_start = ITime(5);
    // The service's false is the result; the oid is 0 anyway.
    EXPECT_FALSE(client.sendLogEx(NumberedName{1001, "IUser"}, record, "s", oid));
    EXPECT_EQ(oid, 0);
    // Two calls but one request: the first one threw while its record was being written, before
    // anything went out.
    EXPECT_EQ(m_standin->countOf("SuperLog::sendLogEx"), 1u);
    EXPECT_EQ(m_standin->countOf("SuperLog::sendLogEx 3 1001 5 0 0"), 1u);
}

TEST_F(UserStatusClient, GetLocations)
{
    startEmail("[Location.1002]\nFirst = 10.0.0.2:7000\nSecond = 192.168.1.2:7001\nId = bob-pc\n");
    NamedServiceClient client("UserStatus");
    const PeerLocation self(Endpoint("10.0.0.1", 7000), Endpoint(), "alice-pc");
    struct Case {
        const char* name;
        std::vector<std::int32_t> asked;
        bool ok;
        std::vector<std::int32_t> after;
        const char* request;
    };
    // The map is both question and answer. When the service knows nobody, it stays as asked; when
    // it knows someone, only the known users remain, so asking for 1002 and 1003 leaves 1002. The
    // empty map is answered with false on the client's side.
    const std::vector<Case> cases = {
        {"an empty map sends nothing", {}, false, {}, nullptr},
        {"nobody known: the map stays", {1003}, false, {1003}, "UserStatus::getLocations 1001 1003"},
        {"a known user replaces the map", {1002, 1003}, true, {1002}, "UserStatus::getLocations 1001 1002 1003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = serviceRequests("UserStatus::").size();
        UserLocations locations;
        for (const std::int32_t oid : c.asked)
            locations[oid] = PeerLocation();
        EXPECT_EQ(client.getLocations(1001, self, locations), c.ok);
        // The keys are collected before locations[1002] is used below, because that access would
        // insert a missing key.
        std::vector<std::int32_t> keys;
        for (const auto& entry : locations)
            keys.push_back(entry.first);
        EXPECT_EQ(keys, c.after);
        if (c.ok) {
            EXPECT_EQ(locations[1002],
                      PeerLocation(Endpoint("10.0.0.2", 7000), Endpoint("192.168.1.2", 7001), "bob-pc"));
        }
        const std::vector<std::string> lines = serviceRequests("UserStatus::");
        if (c.request) {
            // Has to stop the test on failure, since back() on an empty list is undefined.
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back(), c.request);
        } else {
            EXPECT_EQ(lines.size(), before);
        }
    }
}

TEST_F(UserStatusClient, OneWayCommands)
{
    startEmail();
    NamedServiceClient client("UserStatus");
    const PeerLocation self(Endpoint("10.0.0.1", 7000), Endpoint(), "alice-pc");
    client.updateStatus(1001, self, "busy", 1);
    client.setLocation(1001, self);
    ASSERT_TRUE(m_standin->waitFor("UserStatus::updateStatus 1001 busy 1"));
    ASSERT_TRUE(m_standin->waitFor("UserStatus::setLocation 1001"));
    // The location set is what the service answers next.
    UserLocations locations{{1001, PeerLocation()}};
    // Asked on behalf of another user, 1002, and starting from an empty location, so the values
    // can only come from the setLocation above.
    EXPECT_TRUE(client.getLocations(1002, self, locations));
    EXPECT_EQ(locations[1001], self);
}

TEST_F(UserStatusClient, QueryActivityStateKeepsPresentKeys)
{
    startEmail("[Activity.math]\nLongs = 4 5\nBytes = 6 7\n[Activity.art]\nLongs = 1\nBytes = 200\n");
    NamedServiceClient client("UserStatus");
    const PeerLocation self(Endpoint("10.0.0.1", 7000), Endpoint(), "alice-pc");
    // One key has values and the other has empty lists, to show that it is the key's presence that
    // counts and not its content.
    ActivityStates states{{"math", {{1}, {2}}}, {"art", {{}, {}}}};
    EXPECT_TRUE(client.queryActivityState(1001, self, states));
    // The keys go out sorted, art before math, whatever order they were listed in.
    EXPECT_EQ(m_standin->countOf("UserStatus::queryActivityState 1001 art math"), 1u);
    // Present keys keep their values.
    EXPECT_EQ(states["math"], (std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>>{{1}, {2}}));
    // The service has values for art, but the key was already there and so its empty lists stay.
    EXPECT_TRUE(states["art"].first.empty());

    // Read straight: new keys go in, one-byte values come back as integers.
    Request r("UserStatus", "test", ByteOrder::MostSignificantFirst);
    // Stands for the result that comes before the states in an answer. It has to be read off again
    // below, or readActivityStates would start at the wrong place.
    r << true;
    writeActivityStates(r, {{"art", {{1}, {200}}}, {"math", {{4, 5}, {6, 7}}}});
    r.finalize(false);
    r.seekToBody();
    bool ok = false;
    r >> ok;
    ActivityStates kept{{"math", {{1}, {2}}}};
    readActivityStates(r, kept);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept["math"].first, std::vector<std::int32_t>{1});
    // 200 does not fit into a signed byte; reading it as one would give -56.
    EXPECT_EQ(kept["art"].second, std::vector<std::int32_t>{200});
}
