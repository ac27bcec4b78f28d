// The sample buffers: the whole-sound memory buffer and the mirrored ring.
#include "audio/AudioDataBuffer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace TWAudio;

TEST(StreamingBuffer, CapacityIsRoundedUpToWholeSixtyFourKilobytes)
{
    // 176400 bytes need 2.69 blocks of 65536 and get 3, which is 196608. One byte over a block
    // gives two blocks, and a request for 0 still gets one.
    const struct {
        std::int32_t asked, capacity;
    } rows[] = {{176400, 196608}, {65536, 65536}, {1, 65536}, {65537, 131072}, {0, 65536}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.asked);
        StreamingBuffer ring(row.asked);
        EXPECT_EQ(ring.capacity(), row.capacity);
        EXPECT_TRUE(ring.isEmpty());
        EXPECT_FALSE(ring.isFull());
    }
}

TEST(StreamingBuffer, TheSecondViewShowsTheSameBytes)
{
    StreamingBuffer ring(65536);
    // The ring's memory appears twice in a row from base(), so offset n and offset n + 65536 are
    // the same byte. A write through either view has to show in the other.
    ring.base()[5] = 0x5A;
    EXPECT_EQ(ring.base()[65536 + 5], 0x5A);
    ring.base()[65536 + 70] = 0x33;
    EXPECT_EQ(ring.base()[70], 0x33);
}

TEST(StreamingBuffer, AWriteAcrossTheEndLandsAtTheStartAndReadsBackInOrder)
{
    StreamingBuffer ring(65536);
    const std::int32_t cap = ring.capacity();
    // Move both offsets to capacity - 10.
    AudioRegion region;
    ring.getWriteRegion(region);
    // No data is written here: commitWrite() and consume() just move the offsets. Equal amounts
    // leave the ring empty with both offsets at 65526.
    ring.commitWrite(cap - 10);
    ring.consume(cap - 10);
    ASSERT_EQ(ring.writeOffset(), cap - 10);
    ASSERT_EQ(ring.readOffset(), cap - 10);

    ring.getWriteRegion(region);
    // Just 10 bytes remain before the end, yet the empty ring offers its full capacity as one
    // region, because the second view continues past the end.
    ASSERT_EQ(region.bytes, cap);
    std::vector<std::uint8_t> bytes(1000);
    // The pattern takes 256 bytes to repeat, so data that landed a few bytes off would fail the
    // comparisons.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::memcpy(region.data, bytes.data(), bytes.size());
    ring.commitWrite(1000);
    // 65526 + 1000 = 66526, less the capacity of 65536, is 990.
    EXPECT_EQ(ring.writeOffset(), 990);
    // 10 at the end of the ring, 990 at its start.
    EXPECT_EQ(0, std::memcmp(ring.base() + cap - 10, bytes.data(), 10));
    EXPECT_EQ(0, std::memcmp(ring.base(), bytes.data() + 10, 990));

    // The reader also gets one unbroken region across the end, so it needs no split copy of 10 and
    // 990 bytes.
    ring.getReadRegion(region);
    ASSERT_EQ(region.bytes, 1000);
    EXPECT_EQ(0, std::memcmp(region.data, bytes.data(), 1000));
    ring.consume(1000);
    EXPECT_TRUE(ring.isEmpty());
    EXPECT_EQ(ring.readOffset(), ring.writeOffset());
}

TEST(StreamingBuffer, ResetEmptiesAndRewindMakesAllReadable)
{
    StreamingBuffer ring(65536);
    ring.commitWrite(4000);
    ring.consume(1000);
    // At this point 3000 bytes are readable. rewind() ignores what was committed or consumed and
    // declares the whole capacity readable from offset 0.
    ring.rewind();
    EXPECT_TRUE(ring.isFull());
    EXPECT_EQ(ring.readOffset(), 0);
    ring.reset();
    EXPECT_TRUE(ring.isEmpty());
    EXPECT_EQ(ring.writeOffset(), 0);
}

// One producer and one consumer over many wraps, with chunk sizes that never
// divide the capacity; every byte arrives once and in order.
TEST(StreamingBuffer, AProducerAndAConsumerThreadAgreeOverManyWraps)
{
    StreamingBuffer ring(65536);
    // 4206649 bytes: 64 full laps of the ring and a part of one more, so the run also ends away
    // from the start of the ring.
    constexpr std::uint64_t total = 64ull * 65536 + 12345;
    std::thread producer([&] {
        std::uint64_t sent = 0;
        std::uint32_t chunk = 1;
        while (sent < total) {
            AudioRegion region;
            ring.getWriteRegion(region);
            // The smallest of the free space, the current chunk and what is left to send. It is 0
            // when the ring is full; the zero commit then changes nothing and the thread yields to
            // let the consumer catch up.
            const auto n = static_cast<std::int32_t>(
                std::min<std::uint64_t>({static_cast<std::uint64_t>(region.bytes), chunk, total - sent}));
            // The value depends on the position in the whole stream, so the consumer can work out
            // the expected byte by itself without sharing data with this thread.
            for (std::int32_t i = 0; i < n; ++i)
                region.data[i] = static_cast<std::uint8_t>((sent + i) * 31 >> 3);
            // Committed after the bytes are written, since from here on the consumer may read
            // them.
            ring.commitWrite(n);
            sent += n;
            // Gives sizes from 1 to 9001, starting 1, 4, 13, 40. The consumer's own sequence
            // starts 7, 36, 181, so the two sides keep meeting at different offsets.
            chunk = chunk * 3 % 9001 + 1;
            if (n == 0)
                std::this_thread::yield();
        }
    });
    std::uint64_t received = 0;
    std::uint64_t mismatches = 0;
    std::uint32_t chunk = 7;
    while (received < total) {
        AudioRegion region;
        ring.getReadRegion(region);
        const auto n = std::min<std::int32_t>(region.bytes, static_cast<std::int32_t>(chunk));
        // Differences are counted and checked once after the join, instead of one assertion for
        // each of some four million bytes.
        for (std::int32_t i = 0; i < n; ++i)
            mismatches += region.data[i] != static_cast<std::uint8_t>((received + i) * 31 >> 3);
        // Follows the comparison, because the producer may overwrite these bytes as soon as they
        // are given back.
        ring.consume(n);
        received += n;
        chunk = chunk * 5 % 7919 + 1;
        if (n == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_TRUE(ring.isEmpty());
}

TEST(MemoryBuffer, IsCompleteOnceWrittenAndReadsAtAnyOffset)
{
    MemoryBuffer memory(100);
    EXPECT_FALSE(memory.isFull());
    AudioRegion region;
    memory.getWriteRegion(region);
    ASSERT_EQ(region.bytes, 100);
    std::memset(region.data, 9, 60);
    memory.commitWrite(60);
    // Full means here that the sound has been written, not that the capacity is used up: 60 of 100
    // bytes are enough.
    EXPECT_TRUE(memory.isFull());
    // 60 bytes are written, so 40 can be read from offset 20 and none from offset 60.
    memory.getReadRegionAt(region, 20);
    EXPECT_EQ(region.bytes, 40);
    EXPECT_EQ(region.data[0], 9);
    memory.getReadRegionAt(region, 60);
    EXPECT_EQ(region.bytes, 0);
    // Past what is readable is clamped, never outside the buffer.
    memory.getReadRegionAt(region, 5000);
    EXPECT_EQ(region.bytes, 0);
    // Writing would continue after the committed 60 bytes, which leaves 40 of the 100.
    memory.getWriteRegion(region);
    EXPECT_EQ(region.bytes, 40);
}

TEST(AudioDataBuffer, HoldsOneKindAndItsTwoFaces)
{
    // The first argument picks the kind. The accessor for the other kind then returns null, so a
    // caller can tell the two apart by it.
    AudioDataBuffer_SystemMemory stream(true, 176400);
    EXPECT_TRUE(stream.isStreaming());
    ASSERT_NE(stream.streamingBuffer(), nullptr);
    EXPECT_EQ(stream.memoryBuffer(), nullptr);
    EXPECT_EQ(stream.streamingBuffer()->capacity(), 196608);
    // The ring is cast to its producer base before the comparison, because a base part may lie at
    // another address than the whole object.
    EXPECT_EQ(static_cast<void*>(stream.producer()),
              static_cast<void*>(static_cast<ProducerAccess*>(stream.streamingBuffer())));

    AudioDataBuffer_SystemMemory memory(false, 1000);
    EXPECT_FALSE(memory.isStreaming());
    ASSERT_NE(memory.memoryBuffer(), nullptr);
    // Committed through one face, reset on the owner and checked through the other face, which
    // shows that both work on the same buffer.
    memory.producer()->commitWrite(10);
    memory.reset();
    EXPECT_TRUE(memory.consumer()->isEmpty());
}
