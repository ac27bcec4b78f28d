// Reading a store's file within the bytes present, and the stored form of a handle.
#include "MemoryStore.h"
#include "Packed.h"

#include "assets/AssetError.h"
#include "foundation/MemStorage.h"
#include "support/Python.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace TWTest;

TEST(AssetFileHandle, ReadsStopAtTheBytesPresent)
{
    // 40 of 100 bytes present.
    MemoryFileHandle handle(5, 100, testBytes(40));
    // A count of -1 asks for all that is present from the offset on: 40 - 12 = 28. A larger count
    // is cut down, as with 10 at offset 35, which gives 5. Offset 40, right behind the last byte
    // present, is still allowed and gives 0.
    char buffer[100] = {};
    const struct {
        std::int32_t count;
        std::uint32_t offset;
        std::int32_t expected;
    } cases[] = {
        {10, 0, 10}, {10, 35, 5}, {-1, 12, 28}, {-1, 0, 40}, {100, 40, 0}, {0, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " at " + std::to_string(c.offset));
        EXPECT_EQ(handle.FileSeekRead(buffer, c.count, c.offset), c.expected);
        EXPECT_EQ(std::string(buffer, c.expected), testBytes(40).substr(c.offset, c.expected));
    }
    EXPECT_EQ(handle.FileSeekRead(nullptr, 10, 0), 0);
    EXPECT_EQ(handle.Load(buffer, 4), 4);
}

TEST(AssetFileHandle, ReadBeyondThePresentBytesIsLoggedAndThrown)
{
    MemoryFileHandle handle(5, 100, testBytes(40));
    LogCapture log("", 0x1FF, LogFormat::Category | LogFormat::Class | LogFormat::Method);
    char buffer[4];
    // Offset 41 is the first one refused, one beyond the end of the 40 bytes present. The stated
    // size of 100 does not help, because the limit is what has been written.
    const IException e = thrownBy([&] { handle.FileSeekRead(buffer, 4, 41); });
    EXPECT_EQ(e.code(), AssetError::SeekPastEnd);
    EXPECT_EQ(e.message(), "AssetFileHandle::FileSeekRead: seek past end of file.");
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->levels()[0], LogLevel::Error);
    const std::string line = log->lines()[0];
    EXPECT_NE(line.find("Res"), std::string::npos);
    EXPECT_NE(line.find("From (AssetFileHandle::FileSeekRead): "), std::string::npos) << line;
    EXPECT_NE(line.find("About to throw exception IException: code(0x3), message: 'AssetFileHandle::FileSeekRead: "
                        "seek past end of file.' for file handle with revision = 5, size = 100, bytes written = 40, "
                        "valid = 1, when requesting to begin reading at bytes = 41"),
              std::string::npos)
        << line;

    // The form for callers that must not fail logs and answers 0.
    log->clear();
    EXPECT_EQ(handle.FileSeekRead(buffer, 4, 41, "audio"), 0);
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_NE(log->lines()[0].find("Avoided exception for file handle with revision = 5, size = 100, bytes written = "
                                   "40, valid = 1, when requesting to begin reading at bytes = 41 for ctx = audio"),
              std::string::npos);
    // With an offset in range, the form that takes a context reads just as the other one does.
    EXPECT_EQ(handle.FileSeekRead(buffer, 4, 2, "audio"), 4);
}

TEST(AssetFileHandle, StreamsRevisionBytesWrittenAndSize)
{
    // The three values need different widths in the compact form: 300 becomes fe and two bytes, 40
    // a single byte, and 70000 ff and four bytes. The plain form spends four bytes on each, least
    // significant first, so 300 is 2c010000.
    MemoryFileHandle handle(300, 70000, testBytes(40));
    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact);
        MemStorage out(true);
        out.setCompact(compact);
        handle.streamOut(out);
        EXPECT_EQ(hexOf(out.buffer()), compact ? "fe2c0128ff70110100" : "2c0100002800000070110100");

        MemoryFileHandle copy(0, 0);
        MemStorage in(out.buffer(), false);
        // The stream does not say which form it uses, so the reader must be set to the same one
        // before it starts.
        in.setCompact(compact);
        copy.streamIn(in);
        EXPECT_EQ(copy.revision(), 300u);
        // Only the numbers travel. The copy reports 40 bytes written although none of the content
        // was streamed.
        EXPECT_EQ(copy.bytesWritten(), 40u);
        EXPECT_EQ(copy.size(), 70000u);
    }
}

TEST(AssetFileHandle, InvalidHandleStopsActing)
{
    MemoryFileHandle handle(1, 10, "abc");
    EXPECT_TRUE(handle.valid());
    // Shows that the handle accepts data while valid, so the zeros below come from marking it
    // invalid.
    EXPECT_EQ(handle.Save("xyz", 3), 3);
    handle.markInvalid();
    EXPECT_FALSE(handle.valid());
    char buffer[3];
    // Reading and writing through an invalid handle answer 0 and do not throw, even for an offset
    // that was in range before.
    EXPECT_EQ(handle.FileSeekRead(buffer, 3, 0), 0);
    EXPECT_EQ(handle.FileSeekWrite("q", 1, 0), 0);
}
