// A file replaced, finished or removed by a writer killed at each of the system calls
// that change files: the store it leaves never opens a file complete with bytes that
// are not its revision's, a partial file holds a prefix of its revision, and fetching
// the file again gives the revision's bytes. The writer is a child process that this
// one traces; it dies on entry to its n-th such call, which never runs.
#include "StoreFiles.h"

#include "assets/ASContainer.h"
#include "assets/ASFileSystem.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TW;
using namespace TWTest;

namespace {

// ---- A child killed at its n-th file-changing system call

bool changesFiles(std::uint64_t call)
{
    switch (static_cast<long>(call)) {
#ifdef SYS_open
    case SYS_open:
#endif
#ifdef SYS_creat
    case SYS_creat:
#endif
#ifdef SYS_unlink
    case SYS_unlink:
#endif
#ifdef SYS_rename
    case SYS_rename:
#endif
#ifdef SYS_mkdir
    case SYS_mkdir:
#endif
#ifdef SYS_rmdir
    case SYS_rmdir:
#endif
#ifdef SYS_renameat
    case SYS_renameat:
#endif
    case SYS_openat:
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_truncate:
    case SYS_ftruncate:
    case SYS_fallocate:
    case SYS_unlinkat:
    case SYS_renameat2:
    case SYS_mkdirat:
    case SYS_fsync:
    case SYS_fdatasync:
        return true;
    default:
        return false;
    }
}

enum class Outcome { Killed, Finished, Failed, Untraceable };

int threadCount()
{
    std::error_code ec;
    const auto entries = std::filesystem::directory_iterator("/proc/self/task", ec);
    return ec ? -1 : static_cast<int>(std::distance(entries, std::filesystem::directory_iterator()));
}

Outcome ended(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return Outcome::Failed;
}

// Runs `body` in a child that is killed on entry to its n-th file-changing call;
// Finished when it got through all of them (and `body` answered true). With
// `afterMarker`, calls count only once the child has stopped itself with SIGSTOP (a
// child that runs another program first).
Outcome runKilledAt(int n, const std::function<bool()>& body, bool afterMarker = false)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return Outcome::Failed;
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(3);
        ::raise(SIGSTOP);
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return ended(pid);
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 3 ? Outcome::Untraceable : Outcome::Failed;
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) !=
        0) {
        ended(pid);
        return Outcome::Untraceable;
    }
    bool counting = !afterMarker;
    int seen = 0;
    int deliver = 0; // the initial stop is not passed on
    for (;;) {
        if (::ptrace(counting ? PTRACE_SYSCALL : PTRACE_CONT, pid, nullptr, deliver) != 0)
            return ended(pid);
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return ended(pid);
        if (WIFEXITED(status))
            return WEXITSTATUS(status) == 0 ? Outcome::Finished : Outcome::Failed;
        if (WIFSIGNALED(status))
            return Outcome::Failed;
        if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXEC << 8))
            continue;
        if (!counting && WSTOPSIG(status) == SIGSTOP) {
            counting = true;
            continue;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
            return ended(pid);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && changesFiles(info.entry.nr) && ++seen == n) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return Outcome::Killed;
        }
    }
}

// This program again, running one child test with more environment; made before the
// fork, so that the child only makes system calls before it runs it.
class ChildProgram {
public:
    ChildProgram(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env)
        : m_filter("--gtest_filter=" + test), m_disabled("--gtest_also_run_disabled_tests"), m_self("/proc/self/exe")
    {
        for (char** e = environ; *e; ++e)
            m_entries.emplace_back(*e);
        for (const auto& [key, value] : env)
            m_entries.push_back(key + "=" + value);
        for (std::string& e : m_entries)
            m_envp.push_back(e.data());
        m_envp.push_back(nullptr);
        m_argv = {m_self.data(), m_filter.data(), m_disabled.data(), nullptr};
    }
    // In the child: runs the test, its output gone.
    bool run()
    {
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
        }
        ::execve(m_self.c_str(), m_argv.data(), m_envp.data());
        return false;
    }

private:
    std::string m_filter, m_disabled, m_self;
    std::vector<std::string> m_entries;
    std::vector<char*> m_envp;
    std::vector<char*> m_argv;
};

// ---- Files and what is done to them

const TWString Name = "d/f.dat";

std::string bigEndian(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The bytes of a revision: noise of its own, or a key asset envelope that carries
// the revision at offset 8.
std::string contentOf(std::uint32_t revision, std::uint32_t size, bool carriesRevision)
{
    std::string s(size, '\0');
    std::uint32_t x = revision * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    if (carriesRevision && size >= 12)
        s.replace(0, 12, "SCEN" + bigEndian(0x00090028) + bigEndian(revision));
    return s;
}

struct Step {
    enum Kind { Write, WritePart, Remove } kind;
    std::uint32_t revision = 0;
    std::uint32_t size = 0;
    std::uint32_t upTo = 0; // WritePart: the bytes written from the start
};

// Writes as a download does: from where the handle's bytes end, in pieces.
bool writeFrom(AssetFileHandle& handle, const std::string& bytes, std::uint32_t from, std::uint32_t upTo)
{
    constexpr std::uint32_t Piece = 400;
    for (std::uint32_t at = from; at < upTo; at += Piece) {
        const auto n = static_cast<std::int32_t>(std::min(Piece, upTo - at));
        if (handle.FileSeekWrite(bytes.data() + at, n, at) != n)
            return false;
    }
    return true;
}

bool apply(LocalStore& store, const Step& step, bool carriesRevision)
{
    if (step.kind == Step::Remove)
        return store.remove(FileRef(Name, 0));
    const auto handle =
        store.create(FileRef(Name, static_cast<std::int32_t>(step.revision), static_cast<std::int32_t>(step.size)));
    if (!handle)
        return false;
    const std::string bytes = contentOf(step.revision, step.size, carriesRevision);
    return writeFrom(*handle, bytes, handle->bytesWritten(), step.kind == Step::Write ? step.size : step.upTo);
}

// What any opening of the name may find: a complete file has all of its revision's
// bytes, a partial one a prefix of them.
void verifyOpens(LocalStore& store, const std::map<std::uint32_t, std::uint32_t>& sizes, bool carriesRevision)
{
    {
        const auto complete = store.open(FileRef(Name, 0), StoreBackend::CompleteOnly);
        if (complete) {
            const auto known = sizes.find(complete->revision());
            ASSERT_NE(known, sizes.end()) << "complete as revision " << complete->revision();
            EXPECT_TRUE(bytesOf(*complete) == contentOf(known->first, known->second, carriesRevision))
                << "complete as revision " << known->first << " with other bytes";
        }
    }
    const auto partial = store.open(FileRef(Name, 0), StoreBackend::IncludePartial);
    if (partial && partial->bytesWritten() < partial->size()) {
        const auto known = sizes.find(partial->revision());
        ASSERT_NE(known, sizes.end()) << "partial as revision " << partial->revision();
        EXPECT_EQ(partial->size(), known->second);
        EXPECT_TRUE(bytesOf(*partial) ==
                    contentOf(known->first, known->second, carriesRevision).substr(0, partial->bytesWritten()))
            << "partial as revision " << known->first << " with other bytes";
    }
}

// Fetches the revision as a download does (resuming a partial file where the store
// says it ends); afterwards a store made anew opens it complete with its bytes.
void fetchAgain(const std::function<CountedPointer<LocalStore>()>& make, const Step& wanted, bool carriesRevision)
{
    const std::string bytes = contentOf(wanted.revision, wanted.size, carriesRevision);
    const FileRef ref(Name, static_cast<std::int32_t>(wanted.revision), static_cast<std::int32_t>(wanted.size));
    {
        const auto store = make();
        bool present = false;
        std::uint32_t from = 0;
        {
            present = static_cast<bool>(store->open(ref, StoreBackend::CompleteOnly));
            const auto partial = store->open(ref, StoreBackend::IncludePartial);
            if (!present && partial && partial->revision() == wanted.revision)
                from = partial->bytesWritten();
        }
        if (!present) {
            const auto handle = store->create(ref);
            ASSERT_TRUE(handle) << "no file to fetch into";
            ASSERT_TRUE(writeFrom(*handle, bytes, from, wanted.size));
        }
    }
    const auto store = make();
    const auto complete = store->open(ref, StoreBackend::CompleteOnly);
    ASSERT_TRUE(complete) << "not complete after fetching it again";
    EXPECT_EQ(complete->revision(), wanted.revision);
    EXPECT_TRUE(bytesOf(*complete) == bytes) << "other bytes after fetching it again";
}

struct StoreKind {
    const char* what;
    std::function<CountedPointer<LocalStore>(const std::string& folder)> make;
    // A store that starts threads is changed by this program run again (a fork keeps
    // only the forking thread, and perhaps a lock another one held).
    bool threads;
};

const std::vector<StoreKind>& storeKinds()
{
    static const std::vector<StoreKind> all = {
        {"file system",
         [](const std::string& folder) -> CountedPointer<LocalStore> {
             return makeCounted<ASFileSystem>(folder + "/root", 1000);
         },
         false},
        {"container",
         [](const std::string& folder) -> CountedPointer<LocalStore> {
             return makeCounted<ASContainer>(folder + "/store");
         },
         true},
    };
    return all;
}

struct Scenario {
    const char* what;
    bool carriesRevision;
    std::vector<Step> before;
    Step change;
    // What is fetched afterwards: the change's revision, or a removed one's.
    Step fetched() const
    {
        const Step& last = change.kind == Step::Remove ? before.back() : change;
        return {Step::Write, last.revision, last.size};
    }
};

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all = {
        {"a longer revision replaced by a shorter one", false, {{Step::Write, 2, 3000}}, {Step::Write, 3, 1000}},
        {"a shorter revision replaced by a longer one", false, {{Step::Write, 2, 1000}}, {Step::Write, 3, 3000}},
        {"a revision replaced by an empty one", false, {{Step::Write, 2, 3000}}, {Step::Write, 3, 0}},
        {"a partly written revision replaced", false, {{Step::WritePart, 2, 3000, 1200}}, {Step::Write, 3, 1000}},
        {"a partly written revision finished",
         false,
         {{Step::Write, 2, 3000}, {Step::WritePart, 3, 2500, 1200}},
         {Step::Write, 3, 2500}},
        {"a partly written file removed",
         false,
         {{Step::Write, 2, 3000}, {Step::WritePart, 3, 2500, 1200}},
         {Step::Remove}},
        {"a file that carries its revision replaced by a shorter one",
         true,
         {{Step::Write, 2, 3000}},
         {Step::Write, 3, 1000}},
        {"a file that carries its revision finished",
         true,
         {{Step::Write, 2, 3000}, {Step::WritePart, 3, 2500, 1200}},
         {Step::Write, 3, 2500}},
    };
    return all;
}

class FileStoreCrashWindows : public testing::Test {
protected:
    // Every scenario, killed at every file-changing call of its change in turn, until
    // a run gets through them all.
    void killAtEveryCall(std::size_t kindIndex)
    {
        if (runKilledAt(1, [] { return true; }) == Outcome::Untraceable)
            GTEST_SKIP() << "this machine lets no process trace its children";
        const StoreKind& kind = storeKinds()[kindIndex];
        const auto failures = [] {
            return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        };
        for (std::size_t which = 0; which < scenarios().size(); ++which) {
            const Scenario& scenario = scenarios()[which];
            // Only the file-system store reads revisions out of the bytes.
            if (scenario.carriesRevision && kindIndex != 0)
                continue;
            SCOPED_TRACE(scenario.what);
            const int failedBefore = failures();
            std::map<std::uint32_t, std::uint32_t> sizes;
            for (const Step& step : scenario.before)
                sizes[step.revision] = step.size;
            if (scenario.change.kind != Step::Remove)
                sizes[scenario.change.revision] = scenario.change.size;
            for (int n = 1;; ++n) {
                SCOPED_TRACE("killed at call " + std::to_string(n));
                ASSERT_LT(n, 1000) << "the change never ran to its end";
                TempFolder folder("tw-crashwin-");
                const auto make = [&] { return kind.make(folder.path()); };
                for (const Step& step : scenario.before)
                    ASSERT_TRUE(apply(*make(), step, scenario.carriesRevision));
                Outcome outcome;
                if (kind.threads) {
                    ChildProgram child("FileStoreCrashWindowsChild.DISABLED_Change",
                                       {{"TW_CHILD_KIND", std::to_string(kindIndex)},
                                        {"TW_CHILD_SCENARIO", std::to_string(which)},
                                        {"TW_CHILD_FOLDER", folder.path()}});
                    outcome = runKilledAt(
                        n, [&] { return child.run(); }, true);
                } else {
                    // The child has only this thread: no lock can be held by a thread it lacks.
                    ASSERT_EQ(threadCount(), 1);
                    outcome = runKilledAt(n, [&] { return apply(*make(), scenario.change, scenario.carriesRevision); });
                }
                ASSERT_TRUE(outcome == Outcome::Killed || outcome == Outcome::Finished);
                verifyOpens(*make(), sizes, scenario.carriesRevision);
                fetchAgain(make, scenario.fetched(), scenario.carriesRevision);
                if (outcome == Outcome::Finished) {
                    EXPECT_GT(n, 1) << "the change made no file-changing call";
                }
                if (failures() != failedBefore || outcome == Outcome::Finished)
                    break;
            }
        }
    }
};

} // namespace

// The change of a scenario, made by a child that its parent kills (see ChildProgram).
TEST(FileStoreCrashWindowsChild, DISABLED_Change)
{
    const StoreKind& kind = storeKinds().at(std::stoul(childSetting("TW_CHILD_KIND")));
    const Scenario& scenario = scenarios().at(std::stoul(childSetting("TW_CHILD_SCENARIO")));
    const std::string folder = childSetting("TW_CHILD_FOLDER");
    ::raise(SIGSTOP); // the parent counts calls from here on
    ::_exit(apply(*kind.make(folder), scenario.change, scenario.carriesRevision) ? 0 : 1);
}

TEST_F(FileStoreCrashWindows, FileSystemStore)
{
    killAtEveryCall(0);
}

TEST_F(FileStoreCrashWindows, ContainerStore)
{
    killAtEveryCall(1);
}

// Files left by earlier builds of the file-system store, whose side files were written
// before the old bytes and the index entry went: a side file proves all the bytes when
// the file's own revision (in its bytes or in the folder index) is the side file's, a
// prefix of them when nothing names another revision. Anything else is fetched again.
TEST_F(FileStoreCrashWindows, SideFilesOfEarlierBuildsProveOnlyWhatTheyCan)
{
    // The side file: compact revision, compact size; the folder index: compact count,
    // then each name (compact length, bytes) and compact revision.
    const auto compact = [](std::uint32_t v) {
        return v <= 253 ? std::string(1, static_cast<char>(v))
                        : "\xfe" + std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    };
    const auto side = [&](std::uint32_t revision, std::uint32_t size) { return compact(revision) + compact(size); };
    enum Found { Refused, Partial, Complete };
    const struct {
        const char* what;
        int sideRevision; // -1: no side file
        std::uint32_t sideSize;
        int sideLength; // -1: whole, else the side file cut to this many bytes
        std::uint32_t dataRevision, dataSize, dataLength;
        bool carriesRevision;
        int indexRevision; // -1: no index
        Found found;
        std::uint32_t revision; // of a Partial or Complete file
    } cases[] = {
        {"new side file over longer old bytes", 3, 1000, -1, 2, 3000, 3000, false, 2, Refused, 0},
        {"new side file over old bytes as long", 3, 3000, -1, 2, 3000, 3000, false, 2, Refused, 0},
        {"old bytes that carry their revision", 3, 3000, -1, 2, 3000, 3000, true, -1, Refused, 0},
        {"a side file cut short over a partial file", 3, 3000, 0, 2, 3000, 1200, false, 1, Refused, 0},
        {"a side file cut in its size", 3, 3000, 2, 2, 3000, 3000, false, 2, Refused, 0},
        {"new side file over shorter old bytes", 3, 3000, -1, 2, 1000, 1000, false, 2, Refused, 0},
        {"shorter old bytes that carry their revision", 3, 3000, -1, 2, 1000, 1000, true, -1, Refused, 0},
        {"a partial file under an index entry of another revision", 3, 3000, -1, 3, 3000, 1200, false, 2, Refused,
         0},
        {"a partial file", 3, 3000, -1, 3, 3000, 1200, false, -1, Partial, 3},
        {"a partial file that carries its revision", 3, 3000, -1, 3, 3000, 1200, true, -1, Partial, 3},
        {"a complete file", -1, 0, -1, 2, 3000, 3000, false, 2, Complete, 2},
        {"all written, the side file not yet gone", 3, 3000, -1, 3, 3000, 3000, false, 3, Complete, 3},
        {"all of a file that carries its revision", 3, 3000, -1, 3, 3000, 3000, true, -1, Complete, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder("tw-crashwin-");
        const std::string root = folder.path() + "/root";
        writeAll(root + "/d/f.dat", contentOf(c.dataRevision, c.dataSize, c.carriesRevision).substr(0, c.dataLength));
        if (c.sideRevision >= 0) {
            const std::string bytes = side(static_cast<std::uint32_t>(c.sideRevision), c.sideSize);
            writeAll(root + "/d/_#_f.dat", c.sideLength < 0 ? bytes : bytes.substr(0, c.sideLength));
        }
        if (c.indexRevision >= 0)
            writeAll(root + "/d/idx",
                     compact(1) + compact(7) + "d/f.dat" + compact(static_cast<std::uint32_t>(c.indexRevision)));
        TempFolder again("tw-crashwin-");
        const std::string copy = again.path() + "/root";
        std::filesystem::copy(root, copy, std::filesystem::copy_options::recursive);
        const auto make = [&]() -> CountedPointer<LocalStore> { return makeCounted<ASFileSystem>(root, 1000); };
        {
            const auto store = make();
            const auto complete = store->open(FileRef(Name, 0), StoreBackend::CompleteOnly);
            ASSERT_EQ(static_cast<bool>(complete), c.found == Complete);
            if (complete) {
                EXPECT_EQ(complete->revision(), c.revision);
                EXPECT_TRUE(bytesOf(*complete) == contentOf(c.revision, c.dataSize, c.carriesRevision));
            }
        }
        {
            const auto store = make();
            const auto any = store->open(FileRef(Name, 0), StoreBackend::IncludePartial);
            ASSERT_EQ(static_cast<bool>(any), c.found != Refused);
            if (any) {
                EXPECT_EQ(any->revision(), c.revision);
                EXPECT_EQ(any->bytesWritten(), c.dataLength);
                EXPECT_EQ(any->size(), c.dataSize);
            }
        }
        // The next revision, and (in a copy) the side file's, as tw-fetch asks for it again.
        fetchAgain(make, {Step::Write, 4, 2000}, c.carriesRevision);
        fetchAgain([&]() -> CountedPointer<LocalStore> { return makeCounted<ASFileSystem>(copy, 1000); },
                   {Step::Write, 3, c.sideRevision >= 0 ? c.sideSize : c.dataSize}, c.carriesRevision);
    }
}
