#pragma once
// Packed "CMP2" files for tests, their bodies made by the gzip tool and by python.
#include "support/Run.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace TWTest {

// n bytes that differ from their neighbours, so that misplaced bytes show.
inline std::string testBytes(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>((i * 7 + 3) % 251);
    return s;
}

// The gzip tool's stream of the bytes (no name, no time stamp).
inline std::string gzipTool(const std::string& data)
{
    TempFolder folder("tw-packed-");
    writeAll(folder / "data", data);
    int status = 0;
    std::string out = runCommand("gzip -n -c " + shellQuote(folder / "data"), &status);
    EXPECT_EQ(status, 0);
    return out;
}

// python's gzip stream of n zero bytes.
inline std::string gzipZeros(std::uint64_t n)
{
    int status = 0;
    std::string out = runCommand("python3 -c 'import gzip, sys; sys.stdout.buffer.write(gzip.compress(bytes(" +
                                     std::to_string(n) + "), 6))'",
                                 &status);
    EXPECT_EQ(status, 0);
    return out;
}

inline std::string bigEndian(std::uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

// "CMP2", four free bytes, the revision word, the unpacked size, the body.
inline std::string packed(const std::string& revisionWord, std::uint32_t declaredSize, const std::string& body)
{
    return "CMP2" + std::string("\x01\x02\x03\x04", 4) + revisionWord + bigEndian(declaredSize) + body;
}

} // namespace TWTest
