// A data folder the users of one group share: copies of the program started as two
// users (through setpriv), each under a umask of 077. The lock every user can take,
// the files the program makes kept the group's, a file another user kept to
// themselves, a second start that reaches no copy, and the channel's socket made with
// its mode while another user of the folder swaps a link in.
#include "app/SingleInstance.h"
#include "support/Run.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace TW;
using namespace TWTest;
namespace fs = std::filesystem;

// The folder's first user has no passwd entry; the second is nobody. Both are in the
// folder's group, which has no group entry either.
constexpr long kFirstUid = 47113;
constexpr long kGroup = 47112;
const char* const kFirstName = "uid 47113";

std::vector<std::string> asFirst()
{
    return {"setpriv", "--reuid=" + std::to_string(kFirstUid), "--regid=" + std::to_string(kGroup), "--clear-groups"};
}

std::vector<std::string> asSecond()
{
    return {"setpriv", "--reuid=nobody", "--regid=nogroup", "--groups=" + std::to_string(kGroup)};
}

bool canChangeUser()
{
    return ::getuid() == 0 &&
        runCommand("setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; echo $?") == "0\n";
}

// This test program as a copy of the program: takes the lock of the folder under the umask
// it was started with, says what it met and ends at once (0 it held the lock, 2 another
// copy holds it, 8 its file cannot be opened).
TEST(SharedDataFolderChild, DISABLED_Start)
{
    const char* folder = std::getenv("TW_SHARED_FOLDER");
    if (!folder)
        std::_Exit(90);
    UniqueInstance instance;
    instance.setFolder(folder);
    const bool held = instance.acquire();
    std::cout << "holder " << instance.holder().pid << " " << instance.holder().uid << std::endl;
    if (held)
        std::_Exit(0);
    std::_Exit(instance.refusal() == UniqueInstance::Refusal::CannotOpen ? 8 : 2);
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SharedDataFolder : public testing::Test {
protected:
    ~SharedDataFolder() override
    {
        for (const pid_t pid : m_running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // The folder of the group (set-group-ID, so that what is made in it is the group's),
    // and the programs where both users reach them.
    void prepare()
    {
        ::chmod(m_root.path().c_str(), 0755);
        fs::create_directory(m_data);
        ASSERT_EQ(::chown(m_data.c_str(), 0, static_cast<gid_t>(kGroup)), 0);
        ASSERT_EQ(::chmod(m_data.c_str(), 02770), 0);
        fs::create_directory(m_bin);
        ::chmod(m_bin.c_str(), 0755);
        m_program = reachable(TW_PROGRAM);
        m_demoData = reachable(TW_DEMO_DATA);
        m_self = reachable(fs::read_symlink("/proc/self/exe").string());
    }

    // The path of a program the other users can run: a copy where the build's is out of their reach.
    std::string reachable(const std::string& path)
    {
        if (runCommand("setpriv --reuid=nobody --regid=nogroup --clear-groups test -x " + shellQuote(path) +
                       " 2>/dev/null; echo $?") == "0\n")
            return path;
        const std::string copy = m_bin + "/" + fs::path(path).filename().string();
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        ::chmod(copy.c_str(), 0755);
        return copy;
    }

    // A program started as a user under a umask of 077; its output in the file.
    pid_t start(const std::vector<std::string>& user, std::vector<std::string> arguments, const std::string& output,
                const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> command = user;
        command.insert(command.end(), arguments.begin(), arguments.end());
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::umask(077);
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::setenv("SDL_VIDEODRIVER", "dummy", 1);
            ::setenv("ALSOFT_DRIVERS", "null", 1);
            ::setenv("HOME", m_root.path().c_str(), 1);
            for (const std::string& entry : environment)
                ::putenv(const_cast<char*>(entry.c_str()));
            std::vector<char*> argv;
            for (std::string& part : command)
                argv.push_back(part.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        m_running.push_back(pid);
        return pid;
    }

    // Its exit code once it ended (-1 when it did not within the bound, then it is killed).
    int wait(pid_t pid)
    {
        int status = 0;
        const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        m_running.erase(std::remove(m_running.begin(), m_running.end(), pid), m_running.end());
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int run(const std::vector<std::string>& user, const std::vector<std::string>& arguments, const std::string& output,
            const std::vector<std::string>& environment = {})
    {
        return wait(start(user, arguments, output, environment));
    }

    // The lock as a copy of the user takes it: its exit code, what it said in said.
    int takeLock(const std::vector<std::string>& user, const std::string& folder, std::string* said = nullptr)
    {
        const std::string output = m_root / "child.out";
        const int code = run(
            user, {m_self, "--gtest_filter=SharedDataFolderChild.DISABLED_Start", "--gtest_also_run_disabled_tests"},
            output, {"TW_SHARED_FOLDER=" + folder});
        if (said) {
            const std::string text = slurp(output);
            const auto at = text.find("holder ");
            *said = at == std::string::npos ? text : text.substr(at, text.find('\n', at) - at);
        }
        return code;
    }

    // The program started as the user, once its login scene runs (its own log says so).
    pid_t startAtLogin(const std::vector<std::string>& user, long uid, const std::string& output)
    {
        const pid_t pid = start(user, {m_program, "-d", m_data}, output);
        const std::string log = m_data + "/Tarnwick.log";
        const bool started = waitUntil([&] {
            struct stat st{};
            return ::stat(log.c_str(), &st) == 0 && static_cast<long>(st.st_uid) == uid &&
                slurp(log).find("Scene:TarnwickLogin OnStart Completed") != std::string::npos;
        });
        EXPECT_TRUE(started) << slurp(output);
        return pid;
    }

    int endWithTerm(pid_t pid)
    {
        ::kill(pid, SIGTERM);
        return wait(pid);
    }

    // The demo folder, as the first user made it. Where the build is out of the users' reach
    // (a checkout in a folder of its owner's alone), demo-data cannot read what it copies
    // from there as them: this process makes it under the same umask and hands it over.
    void makeDemoFolder()
    {
        const std::string output = m_root / "demo.out";
        if (m_demoData == TW_DEMO_DATA) {
            ASSERT_EQ(run(asFirst(), {m_demoData, m_data}, output), 0) << slurp(output);
            return;
        }
        ASSERT_EQ(run({}, {TW_DEMO_DATA, m_data}, output), 0) << slurp(output);
        for (const auto& entry : fs::recursive_directory_iterator(m_data))
            ASSERT_EQ(::lchown(entry.path().c_str(), static_cast<uid_t>(kFirstUid), static_cast<gid_t>(-1)), 0)
                << entry.path();
    }

    TempFolder m_root{"tw-shared-"};
    const std::string m_data = m_root / "data";
    const std::string m_bin = m_root / "bin";
    std::string m_program, m_demoData, m_self;
    std::vector<pid_t> m_running;
};

#define NEED_OTHER_USERS()                                                                                             \
    if (!canChangeUser())                                                                                              \
        GTEST_SKIP() << "needs root and setpriv to start copies as other users";                                       \
    prepare()

// Whatever the umask of the user who made it, the lock is every user's to take; one an
// older copy left for its user alone is mended by that user's next start, and until then
// another user is told it cannot be opened, or that a copy holds it when one does.
TEST_F(SharedDataFolder, TheLockIsEveryUsersToTakeWhateverTheUmaskOfItsMaker)
{
    NEED_OTHER_USERS();
    // Any user who reaches the folder shares its one copy: here everyone may write it.
    ASSERT_EQ(::chmod(m_data.c_str(), 0777), 0);
    const std::string lock = UniqueInstance::lockPath(m_data);
    const auto mode = [&] {
        struct stat st{};
        return ::stat(lock.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    ASSERT_EQ(takeLock(asFirst(), m_data), 0);
    EXPECT_EQ(mode(), 0644u);
    EXPECT_EQ(takeLock(asSecond(), m_data), 0);

    // As an older copy under a umask of 077 left it.
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    std::string said;
    EXPECT_EQ(takeLock(asSecond(), m_data, &said), 8);
    EXPECT_EQ(said, "holder -1 -1");
    // Held by a process of its user: another copy runs, and the list of locks says whose.
    const std::string ready = m_data + "/held";
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::setgroups(0, nullptr) == 0 && ::setgid(static_cast<gid_t>(kGroup)) == 0 &&
                ::setuid(static_cast<uid_t>(kFirstUid)) == 0
            ? ::open(lock.c_str(), O_RDONLY)
            : -1;
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::close(::open(ready.c_str(), O_CREAT | O_WRONLY, 0600)) == 0)
            ::pause();
        ::_exit(1);
    }
    m_running.push_back(holder);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(ready); }));
    EXPECT_EQ(takeLock(asSecond(), m_data, &said), 2);
    EXPECT_EQ(said, "holder " + std::to_string(holder) + " " + std::to_string(kFirstUid));
    EXPECT_EQ(endWithTerm(holder), 128 + SIGTERM);

    // Its owner's next start gives it its mode back.
    EXPECT_EQ(takeLock(asFirst(), m_data), 0);
    EXPECT_EQ(mode(), 0644u);
    EXPECT_EQ(takeLock(asSecond(), m_data), 0);
}

// Two users of the folder's group start the program on it in turn, each under a umask
// of 077: the second starts as the first did, and every file and folder either made is
// the group's to read and write.
TEST_F(SharedDataFolder, TwoUsersOfItsGroupStartInTurnAndWhatTheyMakeIsTheGroups)
{
    NEED_OTHER_USERS();
    makeDemoFolder();
    EXPECT_EQ(endWithTerm(startAtLogin(asFirst(), kFirstUid, m_root / "first.out")), 0) << slurp(m_root / "first.out");
    EXPECT_EQ(endWithTerm(startAtLogin(asSecond(), 65534, m_root / "second.out")), 0) << slurp(m_root / "second.out");
    EXPECT_TRUE(fs::exists(m_data + "/logs/Tarnwick.0.log"));
    std::vector<std::string> notShared;
    for (const auto& entry : fs::recursive_directory_iterator(m_data)) {
        struct stat st{};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        const unsigned mode = st.st_mode & 07777;
        const std::string name = entry.path().lexically_relative(m_data).string();
        // The stand-in's private key is its own.
        if (name == "standin/server-key.pem")
            continue;
        // The lock is read by every user, written by none.
        const bool shared = name == UniqueInstance::kLockFile ? mode == 0644
            : S_ISDIR(st.st_mode)                             ? (mode & 02070) == 02070
                                                              : (mode & 0060) == 0060;
        if (!shared || static_cast<long>(st.st_gid) != kGroup) {
            char text[64];
            std::snprintf(text, sizeof text, " %04o group %ld", mode, static_cast<long>(st.st_gid));
            notShared.push_back(name + text);
        }
    }
    EXPECT_TRUE(notShared.empty()) << testing::PrintToString(notShared);
}

// A file of the program that the first user kept to themselves (as a copy before this
// one did under a umask of 077) ends the second user's start with 8, saying which file,
// whose it is and what can be done.
TEST_F(SharedDataFolder, AFileAnotherUserKeptToThemselvesEndsTheStartWith8)
{
    NEED_OTHER_USERS();
    makeDemoFolder();
    EXPECT_EQ(endWithTerm(startAtLogin(asFirst(), kFirstUid, m_root / "first.out")), 0);
    const std::string folder = "The data folder '" + m_data + "' cannot be used: ";
    const std::string owner = "(Permission denied; owner " + std::string(kFirstName);
    struct Row {
        const char* entry;
        unsigned mode;
        std::string said;
    };
    const Row rows[] = {
        {"TW.Ini", 0600, folder + "its file 'TW.Ini' cannot be read and written " + owner + ", mode 0600)."},
        {"logs", 0700, folder + "its folder 'logs' cannot be written " + owner + ", mode 0700)."},
        {"cache/localstore.db", 0600,
         folder + "its file 'cache/localstore.db' cannot be read and written " + owner + ", mode 0600)."},
        {"Tarnwick.lock", 0600,
         folder + "its lock file '" + m_data + "/Tarnwick.lock' cannot be opened " + owner +
             ", mode 0600), and no copy of Tarnwick holds it."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        const std::string path = m_data + "/" + row.entry;
        struct stat before{};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
        const std::string output = m_root / "second.out";
        EXPECT_EQ(run(asSecond(), {m_program, "-d", m_data}, output), 8);
        const std::string said = slurp(output);
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        // What the learner can do: the folder given to the group, or a folder of their own.
        EXPECT_NE(said.find("tarnwick -d FOLDER"), std::string::npos) << said;
        ASSERT_EQ(::chmod(path.c_str(), before.st_mode & 07777), 0);
    }
}

// A second start that reaches no copy says why, on the standard error (and in the box
// where there is a display): the folder, the other copy's process and user, what to do.
// One that brought the other copy to the front says so in one line.
TEST_F(SharedDataFolder, ASecondStartSaysWhetherItReachedTheCopyThatHoldsTheFolder)
{
    NEED_OTHER_USERS();
    makeDemoFolder();
    const pid_t first = startAtLogin(asFirst(), kFirstUid, m_root / "first.out");
    const std::string output = m_root / "second.out";
    EXPECT_EQ(run(asSecond(), {m_program, "-d", m_data}, output), 2);
    const std::string unanswered = slurp(output);
    EXPECT_NE(unanswered.find("Tarnwick already runs on the data folder '" + m_data + "', in another copy (process " +
                              std::to_string(first) + " of user " + kFirstName +
                              "), which did not answer this start: its channel Tarnwick.sock could not be reached "
                              "(Permission denied; owner " +
                              kFirstName + ", mode 0600)."),
              std::string::npos)
        << unanswered;
    EXPECT_NE(unanswered.find("Message box 'Tarnwick - Critical Error'"), std::string::npos) << unanswered;
    EXPECT_NE(unanswered.find("tarnwick -d FOLDER"), std::string::npos) << unanswered;

    EXPECT_EQ(run(asFirst(), {m_program, "-d", m_data}, output), 2);
    EXPECT_EQ(slurp(output),
              "NOTIFY: Tarnwick already runs on the data folder '" + m_data + "' (process " + std::to_string(first) +
                  "): its window was brought to the front.\n");
    EXPECT_EQ(endWithTerm(first), 0);
}

// The channel's socket is this user's alone from the moment it is bound, whatever the
// umask; a link another user of the folder renames into its place before the channel
// listens changes nothing where it points.
TEST_F(SharedDataFolder, TheChannelIsMadeWithItsModeAndNothingIsChangedByName)
{
    ::chmod(m_root.path().c_str(), 0777);
    TempFolder elsewhere("tw-shared-elsewhere-");
    struct Race {
        std::string socket;
        std::string target;
        unsigned seen = 0;
        bool swapped = false;
    } race{UniqueInstance::channelPath(m_root.path()), elsewhere / "kept"};
    std::ofstream(race.target) << "kept";
    ASSERT_EQ(::chmod(race.target.c_str(), 0644), 0);
    UniqueInstance::setChannelBoundHook(
        [](void* context) {
            Race& r = *static_cast<Race*>(context);
            struct stat st{};
            if (::lstat(r.socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
                r.seen = st.st_mode & 07777;
            const std::string link = r.socket + ".link";
            r.swapped = ::symlink(r.target.c_str(), link.c_str()) == 0 && ::rename(link.c_str(), r.socket.c_str()) == 0;
        },
        &race);
    const mode_t mask = ::umask(0);
    UniqueInstance instance;
    instance.setFolder(m_root.path());
    const bool acquired = instance.acquire();
    ::umask(mask);
    UniqueInstance::setChannelBoundHook(nullptr, nullptr);
    ASSERT_TRUE(acquired);
    ASSERT_TRUE(race.swapped);
    EXPECT_EQ(race.seen, 0600u);
    struct stat target{};
    ASSERT_EQ(::stat(race.target.c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0644u);
}

} // namespace
