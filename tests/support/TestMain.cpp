// The main of every GoogleTest program of the suite: GoogleTest's own, except that
// - a run whose cases were all skipped (GTEST_SKIP: something the case needs is not there)
//   ends with 77, which CTest reports as a skip. CTest runs one case per process, so a case
//   that fails stays a failure whatever its output holds;
// - the cases run in a working folder of their own, made in the current one and removed
//   with what it holds at the end: what the code under test makes relative to the current
//   folder (the program's caches default to "cache" there) is not left in the build folder.
//   They run in a child process, so that the folder goes however the run ends (a crash, an
//   abort, a sanitizer's report, an _exit); the parent ends as the child did.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t g_casesChild = 0;

// 77 for a run whose cases were all skipped, else GoogleTest's result.
int verdict(int result)
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return 77;
    return result;
}

// A signal meant to end the run ends the cases; the parent ends the way they did.
void passToCases(int signal)
{
    if (g_casesChild > 0)
        ::kill(g_casesChild, signal);
}

// The cases' exit status, or a failure the parent could not avoid.
int runCasesInChild(const std::filesystem::path& folder)
{
    // The run's output is the child's: nothing of the parent's buffers is written twice.
    std::fflush(nullptr);
    g_casesChild = ::fork();
    if (g_casesChild < 0) {
        std::fprintf(stderr, "TestMain: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (g_casesChild == 0) {
        std::error_code error;
        std::filesystem::current_path(folder, error);
        if (error) {
            std::fprintf(stderr, "TestMain: cannot enter %s: %s\n", folder.c_str(), error.message().c_str());
            std::_Exit(1);
        }
        std::exit(verdict(RUN_ALL_TESTS()));
    }
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal(signal, passToCases);
    int status = 0;
    while (::waitpid(g_casesChild, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "TestMain: waitpid: %s\n", std::strerror(errno));
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Ended by a signal: the parent ends by the same one (no second core file).
    const int signal = WTERMSIG(status);
    const struct rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
    return 128 + signal;
}

} // namespace

int main(int argc, char** argv)
{
    // A death test's child, started again with this flag, works in its parent's folder (and
    // may end without returning here).
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        deathTestChild = deathTestChild || std::string(argv[i]).starts_with("--gtest_internal_run_death_test");
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases makes nothing.
    std::filesystem::path folder;
    if (!::testing::GTEST_FLAG(list_tests) && !deathTestChild) {
        std::error_code error;
        const std::filesystem::path before = std::filesystem::current_path(error);
        std::string pattern = (before / ".tw-test-work.XXXXXX").string();
        if (!error && ::mkdtemp(pattern.data()))
            folder = pattern;
        else
            std::fprintf(stderr, "TestMain: no working folder of its own in %s\n", before.c_str());
    }
    if (!folder.empty())
        return runCasesInChild(folder);
    return verdict(RUN_ALL_TESTS());
}
