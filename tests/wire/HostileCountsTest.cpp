// Lengths and counts from the wire that exceed what arrived are refused before
// anything is sized for them: the largest allocation while reading stays small.
#include "RequestFrames.h"

#include <gtest/gtest.h>

#include "AllocationProbe.h"

#include <cstring>

using namespace TW;
using namespace TWTest;

namespace {

// A little-endian message "I"/"c" with the given value bytes and end marker.
std::vector<std::uint8_t> message(std::initializer_list<std::uint8_t> values)
{
    // Sixteen bytes of header, with the total length at offset 4 still zero and the two name
    // lengths of 1 at offsets 8 and 12, then the names.
    std::vector<std::uint8_t> bytes = {'T', 'W', 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'I', 'c'};
    bytes.insert(bytes.end(), values);
    bytes.insert(bytes.end(), {0x0f, 'E', 'N', 'D'});
    const auto total = static_cast<std::uint32_t>(bytes.size());
    // Filled in last, when the size is known: seven value bytes give 18 + 7 + 4 = 29. The copy
    // uses the host's byte order, so the message is little-endian only on a little-endian host.
    std::memcpy(bytes.data() + 4, &total, 4);
    return bytes;
}

} // namespace

TEST(RequestHostileCounts, RefusedWithoutLargeAllocation)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // A plain function pointer is enough because the lambdas capture nothing; each one
        // declares the type its bytes are read into.
        void (*read)(Request&);
    };
    // String and blob lengths stand most significant byte first, vector and map counts least
    // significant first. In "string one past" the length is 7 while two text bytes and the four of
    // the end marker follow, six in all.
    const Case cases[] = {
        {"string", message({7, 0xff, 0xff, 0xff, 0xff, 'a', 'b'}), [](Request& r) { TWString s; r >> s; }},
        {"blob", message({9, 0xff, 0xff, 0xff, 0xff, 1, 2}), [](Request& r) { Blob b; r >> b; }},
        {"string one past", message({7, 0, 0, 0, 7, 'a', 'b'}), [](Request& r) { TWString s; r >> s; }},
        {"vector of longs", message({10, 0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0}),
         [](Request& r) { std::vector<std::int32_t> v; r >> v; }},
        {"vector of strings", message({10, 0xff, 0xff, 0xff, 0xff, 7, 0, 0, 0, 0}),
         [](Request& r) { std::vector<TWString> v; r >> v; }},
        {"vector of times", message({10, 0xff, 0xff, 0xff, 0x7f, 14, 14, 14}),
         [](Request& r) { std::vector<ITime> v; r >> v; }},
        // Elements that a time reader leaves unread must not spin through the count.
        {"times over nulls", message({10, 3, 0, 0, 0, 14, 14, 14}), [](Request& r) { std::vector<ITime> v; r >> v; }},
        {"generic vector", message({10, 0xff, 0xff, 0xff, 0xff, 14, 14}), [](Request& r) { IVariant v; r >> v; }},
        {"generic map", message({11, 0xff, 0xff, 0xff, 0xff, 7, 0, 0, 0, 0, 14}),
         [](Request& r) { IVariant v; r >> v; }},
        {"dictionary", message({11, 0xff, 0xff, 0xff, 0xff, 7, 0, 0, 0, 0, 14}),
         [](Request& r) { VDictionary d; r >> d; }},
        {"map", message({11, 0xff, 0xff, 0xff, 0xff}), [](Request& r) { std::map<TWString, IVariant> m; r >> m; }},
        {"list", message({10, 0xff, 0xff, 0xff, 0xff}), [](Request& r) { std::list<TWString> v; r >> v; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r;
        r.setFromBuffer(c.bytes.data(), c.bytes.size());
        // Starts after the message has been copied in, so that copy is not measured.
        AllocationProbe probe;
        bool threw = false;
        try {
            c.read(r);
        } catch (const IException& e) {
            threw = true;
            EXPECT_TRUE(e.code() == ErrorCode::General || e.code() == NetError::TypeMismatch) << e.toString();
        }
        EXPECT_TRUE(threw);
        // Room for small allocations such as an error text, yet far below what a believed count
        // would take: 0xffffffff longs need almost 16 GiB.
        EXPECT_LT(probe.largest(), 1024u);
        EXPECT_EQ(r.depth(), 0);
    }
}
