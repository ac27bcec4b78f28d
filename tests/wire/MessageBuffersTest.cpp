// The spare buffers of large messages: a large reply is built in the room the last one
// left, not in memory taken fresh; what the spares keep stays within their bound (at
// the bound and one past it, in bytes and in count), small buffers are left to the
// allocator, and spares no message used since the last look go.
#include "AllocationProbe.h"
#include "wire/MessageBuffers.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace TW;

namespace {

// Starts and ends each case with no spares and the default bound.
class MessageBuffersTest : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        MessageBuffers::setSpareBytes(0);
        MessageBuffers::setSpareBytes(MessageBuffers::DefaultSpareBytes);
    }
};

std::vector<std::uint8_t> bufferWithRoom(std::size_t room)
{
    std::vector<std::uint8_t> b;
    b.reserve(room);
    return b;
}

// A reply carrying a blob of the size, built as a servant builds one.
void buildReply(const std::vector<std::uint8_t>& blob)
{
    Request reply("Bulk", "reply");
    reply.resetBuffer();
    reply.appendValue(blob.data(), Request::TagBlob, blob.size());
    reply.finalize(false);
    ASSERT_GT(reply.size(), blob.size());
}

} // namespace

TEST_F(MessageBuffersTest, ALargeReplyIsBuiltInTheRoomTheLastOneLeft)
{
    const std::vector<std::uint8_t> blob(8 << 20, 'b');
    buildReply(blob);
    EXPECT_GT(MessageBuffers::keptBytes(), blob.size()) << "the first reply's room was not kept";
    TWTest::AllocationProbe probe;
    buildReply(blob);
    EXPECT_LT(probe.largest(), blob.size()) << "the second reply took fresh memory";
    EXPECT_GT(MessageBuffers::keptBytes(), blob.size());
    // A small reply leaves the spares alone.
    const std::vector<std::uint8_t> small(4096, 's');
    const std::size_t kept = MessageBuffers::keptBytes();
    buildReply(small);
    EXPECT_EQ(MessageBuffers::keptBytes(), kept);
}

TEST_F(MessageBuffersTest, SparesKeepAtMostTheirBoundAtTheLimitAndOnePast)
{
    constexpr std::size_t kMin = MessageBuffers::MinimumCapacity;
    struct Row {
        const char* name;
        std::size_t bound;
        std::vector<std::size_t> given;
        std::size_t kept;
    };
    const Row rows[] = {
        {"a buffer as large as the bound", 4 * kMin, {4 * kMin}, 4 * kMin},
        {"a byte larger than the bound", 4 * kMin, {4 * kMin + 1}, 0},
        {"the smallest kept", 4 * kMin, {kMin}, kMin},
        {"a byte below the smallest kept", 4 * kMin, {kMin - 1}, 0},
        {"room for the newest only", 4 * kMin, {3 * kMin, 2 * kMin}, 2 * kMin},
        {"the bound filled by two", 4 * kMin, {2 * kMin, 2 * kMin}, 4 * kMin},
        {"no spares at all", 0, {kMin}, 0},
        {"as many as kept, and one more",
         64 * kMin,
         std::vector<std::size_t>(MessageBuffers::MaxSpares + 1, kMin),
         MessageBuffers::MaxSpares * kMin},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MessageBuffers::setSpareBytes(0);
        MessageBuffers::setSpareBytes(row.bound);
        for (const std::size_t room : row.given) {
            std::vector<std::uint8_t> b = bufferWithRoom(room);
            MessageBuffers::giveBack(b);
            EXPECT_EQ(b.capacity(), 0u) << "the buffer given back kept its room";
        }
        EXPECT_EQ(MessageBuffers::keptBytes(), row.kept);
    }
}

TEST_F(MessageBuffersTest, ATakeGetsTheSmallestSpareWithTheRoom)
{
    constexpr std::size_t kMin = MessageBuffers::MinimumCapacity;
    for (const std::size_t room : {4 * kMin, 2 * kMin, 3 * kMin}) {
        std::vector<std::uint8_t> b = bufferWithRoom(room);
        MessageBuffers::giveBack(b);
    }
    struct Row {
        std::size_t asked;
        std::size_t got;
    };
    const Row rows[] = {{2 * kMin + 1, 3 * kMin}, {kMin, 2 * kMin}, {kMin, 4 * kMin}, {kMin, 0}, {kMin - 1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.asked));
        const std::vector<std::uint8_t> taken = MessageBuffers::take(row.asked);
        EXPECT_EQ(taken.capacity(), row.got);
        EXPECT_TRUE(taken.empty());
    }
    EXPECT_EQ(MessageBuffers::keptBytes(), 0u);
}

TEST_F(MessageBuffersTest, SparesNoMessageUsedSinceTheLastLookGo)
{
    constexpr std::size_t kMin = MessageBuffers::MinimumCapacity;
    std::vector<std::uint8_t> old = bufferWithRoom(2 * kMin);
    MessageBuffers::giveBack(old);
    // The first look finds it just given back.
    MessageBuffers::dropIdle();
    EXPECT_EQ(MessageBuffers::keptBytes(), 2 * kMin);
    std::vector<std::uint8_t> recent = bufferWithRoom(kMin);
    MessageBuffers::giveBack(recent);
    // The second finds the old one unused since: it goes, the recent one stays.
    MessageBuffers::dropIdle();
    EXPECT_EQ(MessageBuffers::keptBytes(), kMin);
    MessageBuffers::dropIdle();
    EXPECT_EQ(MessageBuffers::keptBytes(), 0u);
}
