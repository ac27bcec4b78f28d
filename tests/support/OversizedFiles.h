#pragma once
// Oversized inputs for the readers that must refuse them unread: sparse files made
// by truncate (gigabytes that cost no disk), their state on disk to check that a
// refusal left them as they were, and what this process has read so far (a reader
// that read such a file through would show it).
#include "support/Run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace TWTest {

constexpr std::uint64_t kOversize = std::uint64_t(3) << 30;

// Grows (or makes) the file to the size with truncate: the new bytes are a hole.
inline void makeSparse(const std::string& path, std::uint64_t size = kOversize)
{
    int status = 0;
    const std::string out =
        runCommand("truncate -s " + std::to_string(size) + " " + shellQuote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
}

struct FileState {
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileState&) const = default;
};

inline FileState fileState(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_blocks),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Bytes this process has taken in through read calls so far ("rchar").
inline std::uint64_t bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// Far below any oversized file, far above what reading a header takes.
constexpr std::uint64_t kReadBudget = 64u << 20;

} // namespace TWTest
