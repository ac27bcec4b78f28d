// The main of every GoogleTest program of the suite: GoogleTest's own, except that
// - a run whose cases were all skipped (GTEST_SKIP: something the case needs is not there)
//   ends with 77, which CTest reports as a skip. CTest runs one case per process, so a case
//   that fails stays a failure whatever its output holds;
// - the cases run in a working folder of their own, made in the current one and removed
//   with what it holds at the end: what the code under test makes relative to the current
//   folder (the program's caches default to "cache" there) is not left in the build folder.
//   A run that ends otherwise (a crash, an abort, a sanitizer's report, a kill) leaves it to
//   a watcher: a process of its own that removes the folder once the run has ended.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts the watcher of the folder: a process that is not this one's child (a test that
// waits for its own children never meets it) and holds none of the run's output (ctest
// waits until every holder of it has closed it). It waits until no process holds the
// write end of a pipe this process keeps open, without passing it on to the programs it
// starts, and then removes the folder. Without a pipe or a process the folder stays after
// a crash, as it did before.
void watchFolder(const std::filesystem::path& folder)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    std::fflush(nullptr);
    const pid_t between = ::fork();
    if (between == 0) {
        if (::fork() == 0) {
            ::close(ends[1]);
            const int null = ::open("/dev/null", O_RDWR);
            for (const int fd : {0, 1, 2})
                ::dup2(null, fd);
            char byte;
            for (;;) {
                const ssize_t n = ::read(ends[0], &byte, 1);
                if (n > 0 || (n < 0 && errno == EINTR))
                    continue;
                break;
            }
            std::error_code error;
            std::filesystem::remove_all(folder, error);
            std::_Exit(0);
        }
        std::_Exit(0);
    }
    ::close(ends[0]);
    if (between > 0)
        while (::waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
        }
    // ends[1] stays open until the process ends.
}

// Made by this process (a child that runs main again makes its own): removed by it alone.
class OwnWorkingFolder {
public:
    OwnWorkingFolder()
    {
        std::error_code error;
        m_before = std::filesystem::current_path(error);
        std::string pattern = (m_before / ".tw-test-work.XXXXXX").string();
        if (error || !::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "TestMain: no working folder of its own in %s\n", m_before.c_str());
            return;
        }
        m_folder = pattern;
        watchFolder(m_folder);
        std::filesystem::current_path(m_folder, error);
        m_owner = ::getpid();
    }
    ~OwnWorkingFolder()
    {
        if (m_folder.empty() || ::getpid() != m_owner)
            return;
        std::error_code error;
        std::filesystem::current_path(m_before, error);
        std::filesystem::remove_all(m_folder, error);
    }
    OwnWorkingFolder(const OwnWorkingFolder&) = delete;
    OwnWorkingFolder& operator=(const OwnWorkingFolder&) = delete;

private:
    std::filesystem::path m_before;
    std::filesystem::path m_folder;
    pid_t m_owner = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // A death test's child, started again with this flag, works in its parent's folder (and
    // may end without returning here).
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        deathTestChild = deathTestChild || std::string(argv[i]).starts_with("--gtest_internal_run_death_test");
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        // Listing the cases makes nothing.
        std::unique_ptr<OwnWorkingFolder> folder;
        if (!::testing::GTEST_FLAG(list_tests) && !deathTestChild)
            folder = std::make_unique<OwnWorkingFolder>();
        result = RUN_ALL_TESTS();
    }
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return 77;
    return result;
}
