// Runs one fuzz target's entry point over its seed corpus and over the inputs that
// once made it crash or time out. A crash, a sanitizer report or a hang fails the
// test, as it would stop the fuzzer; the file being read is named in the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The target's name, from a one-line source generated for each replay program: this file is
// compiled once for all of them.
extern const char* const twFuzzTarget;

namespace {

namespace fs = std::filesystem;

// The files of the target's folder under fuzz/<kind>/, in name order.
std::vector<fs::path> inputs(const char* kind)
{
    std::vector<fs::path> out;
    const fs::path folder = fs::path(TW_FUZZ_DIR) / kind / twFuzzTarget;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
            out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

void replay(const std::vector<fs::path>& files)
{
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << "cannot read " << file;
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Printed first: should the input crash the process, the log names it.
        std::printf("input %s (%zu bytes)\n", file.filename().c_str(), bytes.size());
        std::fflush(stdout);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

} // namespace

TEST(FuzzCorpus, EveryInputIsReadCleanly)
{
    const std::vector<fs::path> files = inputs("corpus");
    ASSERT_FALSE(files.empty()) << "every fuzz target has a seed corpus in fuzz/corpus/" << twFuzzTarget;
    replay(files);
}

TEST(FuzzRegression, EveryInputThatOnceFailedIsReadCleanly)
{
    const std::vector<fs::path> files = inputs("regressions");
    if (files.empty())
        GTEST_SKIP() << "no input has made " << twFuzzTarget << " fail yet";
    replay(files);
}
