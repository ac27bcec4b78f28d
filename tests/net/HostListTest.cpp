// Host lists from settings text: items, masks, matching and the items skipped.
#include "net/HostList.h"
#include "net/ISocket.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace TW;
using namespace TWTest;

namespace {

std::uint32_t hostListAddress(const char* dotted)
{
    return ::inet_addr(dotted);
}

} // namespace

TEST(HostList, ItemsGiveNetworksAndMasks)
{
    struct Row {
        const char* text;
        std::vector<std::pair<const char*, const char*>> entries; // network, mask
    };
    const Row rows[] = {
        {"10.1.2.3/8", {{"10.0.0.0", "255.0.0.0"}}},
        {"192.168.1.7", {{"192.168.1.7", "255.255.255.255"}}},
        {"0.0.0.0/0", {{"0.0.0.0", "0.0.0.0"}}},
        {"10.9.9.9/0", {{"0.0.0.0", "0.0.0.0"}}},
        {"169.254.3.4/16", {{"169.254.0.0", "255.255.0.0"}}},
        {"172.31.255.1/12", {{"172.16.0.0", "255.240.0.0"}}},
        {"10.0.0.1/32", {{"10.0.0.1", "255.255.255.255"}}},
        {"10.1.2.3/008", {{"10.0.0.0", "255.0.0.0"}}},
        {"10.0.0.0/8, 172.16.0.0/12 192.168.0.0/16",
         {{"10.0.0.0", "255.0.0.0"}, {"172.16.0.0", "255.240.0.0"}, {"192.168.0.0", "255.255.0.0"}}},
        {"  ,, 1.2.3.4\t5.6.7.8,\n", {{"1.2.3.4", "255.255.255.255"}, {"5.6.7.8", "255.255.255.255"}}},
        {"localhost/8", {{"127.0.0.0", "255.0.0.0"}}},
        {"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const HostList list(row.text);
        // This has to stop the test on a mismatch, as the loop below indexes the list's vectors by
        // the row's length.
        ASSERT_EQ(list.size(), row.entries.size());
        for (std::size_t i = 0; i < row.entries.size(); ++i) {
            // Networks and masks are two vectors with one index: entry i of one is only meaningful
            // with entry i of the other.
            EXPECT_EQ(list.networks()[i], hostListAddress(row.entries[i].first));
            EXPECT_EQ(list.masks()[i], hostListAddress(row.entries[i].second));
        }
    }
}

TEST(HostList, Matching)
{
    struct Row {
        const char* list;
        const char* address;
        bool matches;
    };
    const Row rows[] = {
        {"10.1.2.3/8", "10.200.1.1", true},
        {"10.1.2.3/8", "11.0.0.1", false},
        {"192.168.1.7", "192.168.1.7", true},
        {"192.168.1.7", "192.168.1.8", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "255.255.255.255", true},
        {"172.16.0.0/12", "172.31.0.1", true},
        {"172.16.0.0/12", "172.32.0.1", false},
        {"", "10.0.0.1", false},
        {"1.2.3.4, 10.0.0.0/8", "10.0.0.1", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.list) + " ~ " + row.address);
        const HostList list(row.list);
        EXPECT_EQ(list.matches(hostListAddress(row.address)), row.matches);
    }
    const HostList list("10.0.0.0/8");
    // A host may have several addresses, and one match among them is enough. With no address at
    // all the answer is false.
    EXPECT_TRUE(list.matchesAny({hostListAddress("1.1.1.1"), hostListAddress("10.1.1.1")}));
    EXPECT_FALSE(list.matchesAny({hostListAddress("1.1.1.1")}));
    EXPECT_FALSE(list.matchesAny({}));
}

TEST(HostList, ContainsHost)
{
    struct Row {
        const char* list;
        const char* host;
        bool contains;
    };
    // The host is resolved before it is compared. The last two rows use a list that matches any
    // address, so their false can only come from there being no address to compare.
    const Row rows[] = {
        {"127.0.0.0/8", "localhost", true},
        {"10.0.0.0/8", "localhost", false},
        {"10.0.0.0/8", "10.2.3.4", true},
        {"10.0.0.0/8", "11.2.3.4", false},
        {"0.0.0.0/0", "", false},         // nothing resolves
        {"0.0.0.0/0", "1.2.3.4.5", false}, // not an address
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.list) + " ~ " + row.host);
        EXPECT_EQ(HostList(row.list).containsHost(row.host), row.contains);
    }
}

TEST(HostList, UnreadableItemsAreSkippedWithAWarning)
{
    // The mask length must be plain digits from 0 to 32 with nothing after them. 4294967304 is
    // 2^32 + 8 and would pass as /8 if it wrapped around in 32 bits, which would let in a whole
    // network by mistake.
    const char* items[] = {"10.0.0.0/33", "10.0.0.0/", "10.0.0.0/8x", "10.0.0.0/-1", "10.0.0.0/+8",
                           "10.0.0.0/4294967304", "10.0.0.256", "10.0.0.1x", "/8", "1.2.3.4.5", "10.0.0.0/8/8"};
    for (const char* item : items) {
        SCOPED_TRACE(item);
        // The captured format includes the class, so the line can be checked for where it came
        // from as well as for the item it complains about.
        LogCapture log("", 0x1FF, LogFormat::Category | LogFormat::Class | LogFormat::Method);
        HostList list;
        EXPECT_FALSE(list.add(item));
        EXPECT_TRUE(list.empty());
        // One bad item gives one warning, and the checks below need that line to exist.
        ASSERT_EQ(log->lines().size(), 1u);
        EXPECT_EQ(log->levels()[0], LogLevel::Warning);
        EXPECT_NE(log->lines()[0].find("HostList"), std::string::npos) << log->lines()[0];
        EXPECT_NE(log->lines()[0].find(item), std::string::npos) << log->lines()[0];
    }
    // The readable items of a list stay.
    LogCapture log;
    // The bad item sits between two good ones, so the match below also shows that reading goes on
    // after a skipped item.
    const HostList list("10.0.0.0/8, 10.0.0.0/40 192.168.0.0/16");
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.matches(hostListAddress("192.168.5.5")));
}

TEST(HostList, AssignmentCopiesBothVectors)
{
    HostList a("10.0.0.0/8");
    const HostList b("1.2.3.4 5.6.7.0/24");
    a = b;
    EXPECT_EQ(a.networks(), b.networks());
    EXPECT_EQ(a.masks(), b.masks());
    // Parsing adds to what is there, so two entries become three. The source keeps its two, which
    // shows that the copy shares nothing with it.
    a.parse("9.9.9.9");
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(b.size(), 2u);
}

// An allow list that was given but yields no usable item refuses every caller and
// says so at level 3 with its text; the readable items of a mixed list still allow.
TEST(AllowListFailsClosed, TyposEmptyAndMixedLists)
{
    struct Row {
        const char* allow;
        std::vector<std::pair<const char*, bool>> callers; // host, allowed
        bool refusesAll;
    };
    const Row rows[] = {
        {"127.0.0.1/33", {{"127.0.0.1", false}, {"127.0.0.2", false}}, true},
        {"no-such-host.invalid", {{"127.0.0.1", false}, {"127.0.0.2", false}}, true},
        {"127.0.0.1;127.0.0.3", {{"127.0.0.1", false}, {"127.0.0.3", false}}, true},
        {"127.0.0.1/", {{"127.0.0.1", false}}, true},
        {"", {{"127.0.0.1", false}, {"127.0.0.2", false}}, true},
        {" ,\t, ", {{"127.0.0.1", false}}, true},
        {"127.0.0.1/33 127.0.0.3", {{"127.0.0.3", true}, {"127.0.0.1", false}, {"127.0.0.2", false}}, false},
        {"no-such-host.invalid, 127.0.0.0/8", {{"127.0.0.2", true}, {"10.0.0.1", false}}, false},
        {"127.0.0.0/8", {{"127.0.0.2", true}, {"10.0.0.1", false}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("'") + row.allow + "'");
        // The capture must be in place before the next line: the complaint is made while the
        // object is built, not when a caller is checked.
        LogCapture log("Net", 0x1FF, LogFormat::Class);
        const RestrictedHost restricted{HostList(row.allow), HostList()};
        const std::string said = std::string("The allow list '") + row.allow + "' has no usable item";
        // This works in both directions: a list with even one usable item must not log the
        // complaint.
        EXPECT_EQ(log->contains(said), row.refusesAll);
        if (row.refusesAll) {
            const auto lines = log->lines();
            const auto levels = log->levels();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].find(said) != std::string::npos) {
                    EXPECT_EQ(levels[i], LogLevel::Error);
                }
            }
        }
        for (const auto& [host, allowed] : row.callers) {
            SCOPED_TRACE(host);
            EXPECT_EQ(restricted.allows(host), allowed);
        }
    }
    // No list at all is not a given list: everybody who resolves.
    LogCapture log("Net");
    // The only difference from the refused empty text above is how the list was built, and the
    // outcome is the opposite. Code that builds a RestrictedHost from settings has to keep the two
    // apart.
    const RestrictedHost open{HostList(), HostList()};
    EXPECT_TRUE(open.allows("127.0.0.2"));
    EXPECT_FALSE(log->contains("has no usable item"));
}
