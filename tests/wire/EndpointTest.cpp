// Endpoints and peer locations: order, equality, log form, the reachable endpoint,
// and their bytes in requests (against twwire.py in both byte orders).
#include "RequestFrames.h"
#include "support/Python.h"
#include "wire/Endpoint.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace TW;
using namespace TWTest;

namespace {

// The build has to define TW_TEST_SOURCE_DIR; the script is looked up in peers, a sibling of that
// directory.
const std::string kWireScript = std::string(TW_TEST_SOURCE_DIR) + "/../peers/twwire.py";

std::string bytesOfRequest(const Request& r)
{
    // Built from iterators rather than a C string, so the zero bytes that lengths and ports
    // contain do not end the copy.
    return std::string(r.buffer().begin(), r.buffer().end());
}

// The values of a request built in the given order, as hex, without header and names.
template <class T>
std::string valueHex(const T& value, int order)
{
    // The request is not finalized, so the hex ends with the value's last byte and no end marker
    // follows.
    Request r("I", "c", order);
    r << value;
    return hexOf(bytesOfRequest(r).substr(r.headerLength()));
}

} // namespace

TEST(Endpoint, EmptyIsOneProcessWideValue)
{
    EXPECT_EQ(&Endpoint::empty(), &Endpoint::empty());
    EXPECT_TRUE(Endpoint::empty().host().empty());
    EXPECT_EQ(Endpoint::empty().port(), 0);
    EXPECT_TRUE(Endpoint::empty().isEmpty());
    EXPECT_EQ(Endpoint(), Endpoint::empty());
    // A port alone makes an endpoint non-empty, so isEmpty cannot be reduced to a look at the
    // host.
    EXPECT_FALSE(Endpoint("", 1).isEmpty());
}

TEST(Endpoint, OrderAndEquality)
{
    struct Row {
        Endpoint a, b;
        bool less, equal;
    };
    const Row rows[] = {
        {{"a", 9}, {"ab", 1}, true, false},   // a prefix orders first, whatever the ports
        {{"a", 1}, {"a", 9}, true, false},    // then the port
        {{"a", 9}, {"a", 9}, false, true},
        {{"b", 1}, {"a", 9}, false, false},
        {{"A", 1}, {"a", 1}, true, false},    // byte-wise: no case folding
        {{"a", 65535}, {"a", 1}, false, false}, // ports unsigned
        {{"\xe9", 1}, {"z", 1}, false, false},  // bytes unsigned
        {{"", 0}, {"", 1}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.a.toString() + " vs " + row.b.toString());
        EXPECT_EQ(row.a < row.b, row.less);
        EXPECT_EQ(row.a == row.b, row.equal);
        EXPECT_EQ(row.a != row.b, !row.equal);
        // The rows check only a < b; for equal endpoints the reverse must fail too, or a sorted
        // container would hold them as two keys.
        if (row.equal) {
            EXPECT_FALSE(row.b < row.a);
        }
    }
}

TEST(Endpoint, LogForm)
{
    EXPECT_EQ(Endpoint("server1", 12500).toString(), "server1 (12500)");
    EXPECT_EQ(Endpoint("10.0.0.1", 65535).toString(), "10.0.0.1 (65535)");
    EXPECT_EQ(Endpoint::empty().toString(), " (0)");
    StringStream s;
    s << "to " << Endpoint("h", 7);
    EXPECT_EQ(s.str(), "to h (7)");
}

TEST(Endpoint, AssignmentCopiesHostAndPort)
{
    Endpoint a("one", 1);
    const Endpoint b("two", 2);
    a = b;
    EXPECT_EQ(a, b);
    // The alias makes this a self-assignment: the host is copied onto itself and has to survive.
    Endpoint& self = a;
    a = self;
    EXPECT_EQ(a, Endpoint("two", 2));
}

TEST(PeerLocation, ConstructionAndOrder)
{
    // From a single endpoint the location takes its host as the id and leaves the second endpoint
    // empty.
    const PeerLocation fromEndpoint(Endpoint("10.0.0.5", 12500));
    EXPECT_EQ(fromEndpoint.first(), Endpoint("10.0.0.5", 12500));
    EXPECT_EQ(fromEndpoint.second(), Endpoint::empty());
    EXPECT_EQ(fromEndpoint.id(), "10.0.0.5");
    EXPECT_EQ(PeerLocation(), PeerLocation(Endpoint(), Endpoint(), ""));

    struct Row {
        PeerLocation a, b;
        bool less, equal;
    };
    // The ports are equal, so x orders before y by host alone.
    const Endpoint x("x", 1), y("y", 1);
    // The order is first endpoint, then id, then second endpoint. In the third row "a" before "b"
    // decides although y comes after x in the second place; in the fourth, x before y decides
    // although "z" comes after "a".
    const Row rows[] = {
        {{x, x, "id"}, {x, y, "id"}, true, false}, // differ only in their second endpoint
        {{x, y, "id"}, {x, x, "id"}, false, false},
        {{x, y, "a"}, {x, x, "b"}, true, false},   // the id before the second
        {{x, y, "z"}, {y, x, "a"}, true, false},   // the first before all
        {{x, y, "id"}, {x, y, "id"}, false, true},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].a < rows[i].b, rows[i].less);
        EXPECT_EQ(rows[i].a == rows[i].b, rows[i].equal);
        EXPECT_EQ(rows[i].a != rows[i].b, !rows[i].equal);
    }
}

TEST(PeerLocation, ReachableEndpoint)
{
    // The other member announces 10.0.0.5 and is reachable from outside as 203.0.113.9.
    const PeerLocation natted(Endpoint("10.0.0.5", 12500), Endpoint("203.0.113.9", 4000), "203.0.113.9");
    const PeerLocation plain(Endpoint("10.0.0.5", 12500));
    // The id equals the first host here, so the first endpoint is expected even though a second
    // one is set.
    const PeerLocation selfNamed(Endpoint("10.0.0.7", 1), Endpoint("203.0.113.7", 2), "10.0.0.7");
    struct Row {
        const char* name;
        PeerLocation self;
        PeerLocation other;
        Endpoint expected;
    };
    const Row rows[] = {
        {"same id", PeerLocation(Endpoint("10.0.0.9", 1), Endpoint(), "203.0.113.9"), natted, natted.first()},
        {"other id", PeerLocation(Endpoint("198.51.100.1", 1)), natted, natted.second()},
        {"no second", PeerLocation(Endpoint("198.51.100.1", 1)), plain, plain.first()},
        {"first host is the id", PeerLocation(Endpoint("198.51.100.1", 1)), selfNamed, selfNamed.first()},
        {"from itself", plain, plain, plain.first()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The location called is the one that wants to connect; the argument is the one to be
        // reached.
        EXPECT_EQ(row.self.reachableEndpoint(row.other), row.expected);
    }
}

TEST(WireRecords, BytesOfRecords)
{
    struct Row {
        const char* name;
        std::string little, big;
    };
    // Port 258 is 0x0102, so its two bytes differ and show the order: 02 01 against 01 02. A port
    // such as 257 would read the same both ways.
    const Row rows[] = {
        {"endpoint", valueHex(Endpoint("ab", 258), ByteOrder::LeastSignificantFirst),
         valueHex(Endpoint("ab", 258), ByteOrder::MostSignificantFirst)},
        {"vector of endpoints", valueHex(std::vector<Endpoint>{{"ab", 258}}, ByteOrder::LeastSignificantFirst),
         valueHex(std::vector<Endpoint>{{"ab", 258}}, ByteOrder::MostSignificantFirst)},
        {"peer location", valueHex(PeerLocation(Endpoint("a", 1)), ByteOrder::LeastSignificantFirst),
         valueHex(PeerLocation(Endpoint("a", 1)), ByteOrder::MostSignificantFirst)},
    };
    // Tagged host with its length most significant first; the port a tagged short at the
    // top level, two untagged bytes in a vector.
    const char* expectedLittle[] = {"0700000002616203" "0201", "0a01000000" "0700000002616202" "01",
                                    "070000000161" "030100" "0700000000" "030000" "070000000161"};
    // Against the little-endian rows only the vector's count and the ports change; string lengths
    // stay as they are. The peer location is its first endpoint, the empty second one written out
    // in full as an empty string and port 0, then the id.
    const char* expectedBig[] = {"0700000002616203" "0102", "0a00000001" "0700000002616201" "02",
                                 "070000000161" "030001" "0700000000" "030000" "070000000161"};
    // Both expected arrays are matched to the rows by index, so a new row needs its entry at the
    // same place in each.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].little, expectedLittle[i]);
        EXPECT_EQ(rows[i].big, expectedBig[i]);
    }
}

TEST(WireRecords, PythonRecordsReadHere)
{
    for (const char* order : {"le", "be"}) {
        SCOPED_TRACE(order);
        int status = 0;
        const std::string bytes = runCommand(
            "python3 " + shellQuote(kWireScript) + " frame records --order " + order, &status);
        // Stops here if the script failed, since its output would then be no message to parse.
        ASSERT_EQ(status, 0);
        // The request is not told the order; it has to take it from the message itself.
        Request r;
        r.setFromBuffer(bytes.data(), bytes.size());
        EXPECT_EQ(r.commandName(), "records");
        // FrameChecker and FrameWriter are both driven by recordsFrame, so the values read here
        // and those written in the next test come from one list.
        FrameChecker checker{r};
        recordsFrame(checker);
        EXPECT_EQ(checker.index, 6);
        // The end marker comes next, so no value was left unread, and depth 0 shows that each
        // vector opened was closed again.
        EXPECT_EQ(r.peekType(), Request::TagEnd);
        EXPECT_EQ(r.depth(), 0);
    }
}

TEST(WireRecords, RecordsWrittenHereReadByPython)
{
    for (const int order : {ByteOrder::LeastSignificantFirst, ByteOrder::MostSignificantFirst}) {
        const std::string name = order == ByteOrder::LeastSignificantFirst ? "le" : "be";
        SCOPED_TRACE(name);
        Request r(FrameInterface, "records", order);
        FrameWriter writer{r};
        recordsFrame(writer);
        r.finalize(true);
        int status = 0;
        // The message travels as hex because a command line argument cannot carry zero bytes.
        const std::string out = runCommand("python3 " + shellQuote(kWireScript) + " check records " + name + " " +
                                               hexOf(bytesOfRequest(r)),
                                           &status);
        EXPECT_EQ(out, "ok\n");
        EXPECT_EQ(status, 0);
    }
}

TEST(WireRecords, CutRecordsFailCleanly)
{
    Request w("I", "c");
    // One value has untagged ports inside a vector and the other is tagged throughout, so the cuts
    // fall in both forms.
    w << std::vector<Endpoint>{{"host", 1}, {"other", 2}} << PeerLocation(Endpoint("a", 1));
    w.finalize(false);
    const std::vector<std::uint8_t>& whole = w.buffer();
    // The last four bytes are the end marker. The cuts run from no value bytes at all to one byte
    // short of the full values; at size - 4 both values would be complete and nothing would have
    // to fail.
    for (std::size_t n = w.headerLength(); n < whole.size() - 4; ++n) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        const std::uint32_t total = static_cast<std::uint32_t>(n);
        // The total length at offset 4 is set to the cut size, so the header agrees with the
        // buffer and the failure has to come from reading the values.
        std::memcpy(cut.data() + 4, &total, 4);
        Request r;
        r.setFromBuffer(std::move(cut));
        std::vector<Endpoint> endpoints;
        PeerLocation location;
        try {
            r >> endpoints >> location;
            ADD_FAILURE() << "read a cut record";
        } catch (const IException& e) {
            // Either code will do: depending on the place of the cut, a value runs out of bytes or
            // something else stands where its tag should be.
            EXPECT_TRUE(e.code() == ErrorCode::General || e.code() == NetError::TypeMismatch) << e.toString();
        }
        // The exception may leave from the middle of a vector; the nesting depth must be unwound
        // even then.
        EXPECT_EQ(r.depth(), 0);
    }
}
