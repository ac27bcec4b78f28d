// Data folders and their users, each started under a umask of 077: a folder of one user,
// whose files stay theirs alone; a folder the users of one group share (copies of the
// program started as two users through setpriv), whose rules are the folder's own
// (set-group-ID and a default ACL). The lock every user can take, the files the program
// makes kept the group's, a file another user kept to themselves, something else than a
// file as the lock and a lock whose name changes while it is looked at, a second start
// that reaches no copy, the channel's socket made with its mode while another user of the
// folder swaps a link in, the login cache that stays its maker's, the advice a start
// gives by whose the entry is, and a copy installed for every user.
#include "app/SingleInstance.h"
#include "platform/FileSystem.h"
#include "support/Run.h"
#include "support/StandinPeer.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
// A group of the first user's own, never shared.
constexpr long kFirstOwnGroup = 47114;
const char* const kFirstName = "uid 47113";

std::vector<std::string> asFirst()
{
    return {"setpriv", "--reuid=" + std::to_string(kFirstUid), "--regid=" + std::to_string(kGroup), "--clear-groups"};
}

// The first user in a group of their own (and in the folder's group besides).
std::vector<std::string> asFirstInOwnGroup()
{
    return {"setpriv", "--reuid=" + std::to_string(kFirstUid), "--regid=" + std::to_string(kFirstOwnGroup),
            "--groups=" + std::to_string(kGroup)};
}

std::vector<std::string> asSecond()
{
    return {"setpriv", "--reuid=nobody", "--regid=nogroup", "--groups=" + std::to_string(kGroup)};
}

// This test program's user where it is not root, else the first user: permissions hold for
// neither as they do not for root.
std::vector<std::string> unprivileged()
{
    return ::geteuid() == 0 ? asFirstInOwnGroup() : std::vector<std::string>{};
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
    std::_Exit(instance.refusal() == UniqueInstance::Refusal::Held ? 2 : 8);
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder's rules for what is made in it, as the README prints them for whoever looks
// after the computer: the code block that gives a folder DIR to the group "learners".
std::string readmeRecipe()
{
    std::istringstream readme(slurp(std::string(TW_TEST_DATA_DIR) + "/../../README.md"));
    std::string line, recipe;
    bool in = false;
    while (std::getline(readme, line)) {
        const bool code = line.rfind("      ", 0) == 0;
        in = code && (in || line.find("chgrp -R learners DIR") != std::string::npos);
        if (in)
            recipe += line.substr(6) + "\n";
        else if (!recipe.empty())
            break;
    }
    return recipe;
}

// The README's recipe run on the folder (as root), the folder's group for "learners": what it
// printed and its status.
std::string applyRecipe(const std::string& folder)
{
    static const std::string recipe = readmeRecipe();
    if (recipe.empty())
        return "no recipe in the README";
    std::string script;
    for (std::size_t at = 0; at < recipe.size();) {
        const std::size_t word = recipe.find_first_of("DIl", at);
        if (word == std::string::npos) {
            script += recipe.substr(at);
            break;
        }
        script += recipe.substr(at, word - at);
        const auto isName = [&](std::size_t i) {
            return i < recipe.size() && (std::isalnum(static_cast<unsigned char>(recipe[i])) || recipe[i] == '_');
        };
        const bool alone = word == 0 || !isName(word - 1);
        if (alone && recipe.compare(word, 3, "DIR") == 0 && !isName(word + 3)) {
            script += shellQuote(folder);
            at = word + 3;
        } else if (alone && recipe.compare(word, 8, "learners") == 0 && !isName(word + 8)) {
            script += std::to_string(kGroup);
            at = word + 8;
        } else {
            script += recipe[word];
            at = word + 1;
        }
    }
    return runCommand("bash -ec " + shellQuote(script) + " 2>&1; echo $?");
}

// A Unix socket bound at the path (reached through its open folder, however long the path).
int bindSocketAt(const std::string& path)
{
    const int folder = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string through = "/proc/self/fd/" + std::to_string(folder) + "/" + fs::path(path).filename().string();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", through.c_str());
    const int bound = folder >= 0 && fd >= 0 ? ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) : -1;
    ::close(fd);
    ::close(folder);
    return bound;
}

// The umask a process runs under, as its children inherit it.
unsigned umaskOf(pid_t pid)
{
    std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    return 0777;
}

// The entries below the folder whose mode or group the rule turns down, each as "NAME MODE
// group GID" (or with what lstat said of it).
std::vector<std::string> entriesAgainst(const std::string& folder,
                                        const std::function<bool(const std::string& name, const struct stat&)>& rule)
{
    std::vector<std::string> against;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        struct stat st{};
        if (::lstat(entry.path().c_str(), &st) != 0) {
            against.push_back(name + ": " + std::strerror(errno));
        } else if (!rule(name, st)) {
            char text[64];
            std::snprintf(text, sizeof text, " %04o group %ld", st.st_mode & 07777u, static_cast<long>(st.st_gid));
            against.push_back(name + text);
        }
    }
    return against;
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

    // The folder of the group (set-group-ID, so that what is made in it is the group's, and
    // a default ACL, so that it is the group's to read and write), and the programs where
    // both users reach them.
    void prepare()
    {
        ::chmod(m_root.path().c_str(), 0755);
        fs::create_directory(m_data);
        ASSERT_EQ(::chown(m_data.c_str(), 0, static_cast<gid_t>(kGroup)), 0);
        ASSERT_EQ(::chmod(m_data.c_str(), 02770), 0);
        ASSERT_EQ(applyRecipe(m_data), "0\n");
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

    // The program started as the user on the folder (the data folder unless another is
    // given), once its login scene runs (its own log says so, or its standard error where it
    // has no log file). A log a start before this one left is marked first: rotated to logs/
    // (renamed, or copied and emptied where the folder keeps it its maker's), it is gone.
    pid_t startAtLogin(const std::vector<std::string>& user, const std::string& output,
                       bool logOnStandardError = false, const std::string& folder = {})
    {
        const std::string data = folder.empty() ? m_data : folder;
        const std::string log = logOnStandardError ? output : data + "/Tarnwick.log";
        const std::string marker = "-- a start before the test's next one --";
        if (!logOnStandardError && fs::exists(log))
            std::ofstream(log, std::ios::app) << marker << "\n";
        const pid_t pid = start(user, {m_program, "-d", data}, output);
        const bool started = waitUntil([&] {
            const std::string text = slurp(log);
            return text.find(marker) == std::string::npos &&
                text.find("Scene:TarnwickLogin OnStart Completed") != std::string::npos;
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
    void makeDemoFolder(const std::vector<std::string>& first = asFirst())
    {
        const std::string output = m_root / "demo.out";
        if (m_demoData == TW_DEMO_DATA) {
            ASSERT_EQ(run(first, {m_demoData, m_data}, output), 0) << slurp(output);
            return;
        }
        ASSERT_EQ(run({}, {TW_DEMO_DATA, m_data}, output), 0) << slurp(output);
        for (const auto& entry : fs::recursive_directory_iterator(m_data))
            ASSERT_EQ(::lchown(entry.path().c_str(), static_cast<uid_t>(kFirstUid), static_cast<gid_t>(-1)), 0)
                << entry.path();
    }

    // The data folder the first learner made the demo in for themselves alone, in a group of
    // their own, before it is shared.
    void makeFirstLearnersOwnDemoFolder()
    {
        ASSERT_EQ(::chown(m_data.c_str(), static_cast<uid_t>(kFirstUid), static_cast<gid_t>(kFirstOwnGroup)), 0);
        ASSERT_EQ(::chmod(m_data.c_str(), 0700), 0);
        ASSERT_EQ(runCommand("setfacl -b " + shellQuote(m_data) + "; echo $?"), "0\n");
        makeDemoFolder(asFirstInOwnGroup());
    }

    // A copy of the first learner's killed at its login scene (its journals and channel left).
    void killACopyOfTheFirstLearners()
    {
        const pid_t copy = startAtLogin(asFirstInOwnGroup(), m_root / "killed.out");
        ::kill(copy, SIGKILL);
        EXPECT_EQ(wait(copy), 128 + SIGKILL);
    }

    TempFolder m_root{"tw-shared-"};
    std::string m_data = m_root / "data";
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
    EXPECT_EQ(endWithTerm(startAtLogin(asFirst(), m_root / "first.out")), 0) << slurp(m_root / "first.out");
    EXPECT_EQ(endWithTerm(startAtLogin(asSecond(), m_root / "second.out")), 0) << slurp(m_root / "second.out");
    EXPECT_TRUE(fs::exists(m_data + "/logs/Tarnwick.0.log"));
    const auto notShared = entriesAgainst(m_data, [](const std::string& name, const struct stat& st) {
        // The stand-in's folder, with its private key, is its maker's alone.
        if (name == "standin")
            return (st.st_mode & 0077) == 0;
        if (name.rfind("standin/", 0) == 0)
            return true;
        // The lock is read by every user, written by none.
        const unsigned mode = st.st_mode & 07777;
        const bool shared = name == UniqueInstance::kLockFile ? mode == 0644
            : S_ISDIR(st.st_mode)                             ? (mode & 02070) == 02070
                                                              : (mode & 0060) == 0060;
        return shared && static_cast<long>(st.st_gid) == kGroup;
    });
    EXPECT_TRUE(notShared.empty()) << testing::PrintToString(notShared);
}

// What the first user kept to themselves (as a copy did under a umask of 077 before the
// folder had its rules) and the second user meets: a store, a journal of one, a folder of
// them, settings it cannot read and the lock end the start with 8, saying which file,
// whose it is and what can be done; settings it may only read, a log folder it cannot
// write and a login cache it cannot read are met and the start goes on, the cache kept.
TEST_F(SharedDataFolder, WhatAnotherUserKeptToThemselvesEndsTheStartWith8OrIsMetAndKept)
{
    NEED_OTHER_USERS();
    makeDemoFolder();
    EXPECT_EQ(endWithTerm(startAtLogin(asFirst(), m_root / "first.out")), 0);
    const std::string folder = "The data folder '" + m_data + "' cannot be used: ";
    const std::string owner = "(Permission denied; owner " + std::string(kFirstName);
    struct Row {
        const char* entry;
        unsigned mode;
        bool made; // the first user makes it (a journal a killed copy left)
        int code;  // 0: the start goes on to its login scene
        std::string said;
    };
    const Row rows[] = {
        {"TW.Ini", 0600, false, 8, folder + "its file 'TW.Ini' cannot be read " + owner + ", mode 0600)."},
        {"cache/localstore.db", 0600, false, 8,
         folder + "its file 'cache/localstore.db' cannot be read and written " + owner + ", mode 0600)."},
        {"cache/localstore.db-wal", 0600, true, 8,
         folder + "its file 'cache/localstore.db-wal' cannot be read and written " + owner + ", mode 0600)."},
        {"cache", 0700, false, 8, folder + "its folder 'cache' cannot be entered " + owner + ", mode 0700)."},
        {"Tarnwick.lock", 0600, false, 8,
         folder + "its lock file '" + m_data + "/Tarnwick.lock' cannot be opened " + owner +
             ", mode 0600). If no copy of Tarnwick runs on this folder, whoever looks after this computer can "
             "remove that file or let every user read it (chmod a+r)."},
        {"TW.Ini", 0444, false, 0,
         "The settings file '" + m_data + "/TW.Ini' cannot be written " + owner +
             ", mode 0444): it is used as it is, and what this session changes in it is not kept."},
        {"logs", 0700, false, 0,
         "The log folder '" + m_data + "/logs' cannot be written " + owner +
             ", mode 0700): the log goes to the standard error."},
        {"cache/login.xcf", 0600, true, 0,
         "The login cache '" + m_data + "/cache/login.xcf' is another user's (owner " + kFirstName +
             ", mode 0600): it is kept as it is, neither read nor written, and this session has no offline login."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry + std::string(" ") + std::to_string(row.mode));
        const std::string path = m_data + "/" + row.entry;
        if (row.made) {
            std::ofstream(path) << "the first user's";
            ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(kFirstUid), static_cast<gid_t>(kGroup)), 0);
        }
        struct stat before{};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
        const std::string output = m_root / "second.out";
        if (row.code == 0) {
            // The log of a start before this one is not this one's.
            fs::remove(m_data + "/Tarnwick.log");
            EXPECT_EQ(endWithTerm(startAtLogin(asSecond(), output, row.entry == std::string("logs"))), 0);
        } else {
            EXPECT_EQ(run(asSecond(), {m_program, "-d", m_data}, output), row.code);
            // What the learner can do: the folder given to the group, or a folder of their own.
            EXPECT_NE(slurp(output).find("tarnwick -d FOLDER"), std::string::npos);
        }
        const std::string said = slurp(output);
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        // Not damaged: never deleted, never written over.
        struct stat after{};
        EXPECT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        if (row.made) {
            EXPECT_EQ(slurp(path), "the first user's");
            fs::remove(path);
        } else {
            ASSERT_EQ(::chmod(path.c_str(), before.st_mode & 07777), 0);
        }
    }
}

// A folder the first learner used alone, in a group of their own, then shared with the
// README's recipe after that learner's copy was killed (its journals left behind): the
// second learner starts on it, and what either makes later is the group's.
TEST_F(SharedDataFolder, TheRecipeAppliedToAFolderInUseLetsTheNextLearnerIn)
{
    NEED_OTHER_USERS();
    ASSERT_NO_FATAL_FAILURE(makeFirstLearnersOwnDemoFolder());
    killACopyOfTheFirstLearners();

    ASSERT_EQ(applyRecipe(m_data), "0\n");
    const std::string output = m_root / "second.out";
    EXPECT_EQ(endWithTerm(startAtLogin(asSecond(), output)), 0) << slurp(output);
    struct stat st{};
    ASSERT_EQ(::stat((m_data + "/TW.Ini").c_str(), &st), 0);
    EXPECT_EQ(static_cast<long>(st.st_gid), kGroup);
    EXPECT_EQ(st.st_mode & 0060, 0060u);
}

// The demo folder as ./scripts/run makes it, in use by its maker: the stand-in's folder at the
// top, a session's data folder below with its login cache, a copy killed on the demo folder.
// Shared with the README's recipe as it prints it, the next learner starts on both folders and
// logs in, and may rename what they made; the caches, the folders that hold them and the
// stand-in's key stay their maker's: not read, not moved, not removed, and the maker's
// offline login still works.
TEST_F(SharedDataFolder, TheRecipeKeepsEveryLoginCacheAndTheStandinsKeyTheirMakersInTheDemoLayout)
{
    NEED_OTHER_USERS();
    ASSERT_NO_FATAL_FAILURE(makeFirstLearnersOwnDemoFolder());
    const std::string session = m_data + "/session";
    const std::string standinFolder = m_data + "/standin";
    const std::string serverKey = standinFolder + "/server-key.pem";
    const std::string login = reachable(TW_LOGIN_TOOL);
    const std::string portFile = standinFolder + "/port";
    const pid_t standin = start(asFirstInOwnGroup(),
                                {reachable(TW_STANDIN_TOOL), "--config", standinFolder + "/demo.ini", "--listen",
                                 "127.0.0.1:0", "--port-file", portFile, "--lifetime", "600"},
                                m_root / "standin.out");
    ASSERT_TRUE(waitUntil([&] { return !slurp(portFile).empty(); })) << slurp(m_root / "standin.out");
    const std::string ns = "127.0.0.1:" + slurp(portFile).substr(0, slurp(portFile).find_first_of("\r\n"));
    const std::string publicKey = m_bin + "/server-pub.der";
    fs::copy_file(standinFolder + "/server-pub.der", publicKey);
    ::chmod(publicKey.c_str(), 0644);
    const auto sessionLogin = [&](const std::vector<std::string>& user, const std::string& server,
                                  const std::string& output) {
        return run(user, {login, "--session", "-d", session, "--ns", server, "--key", publicKey, "learner",
                          "tarnwick", "demo"},
                   output);
    };
    // The first learner's session, and a copy of theirs killed on the demo folder.
    ASSERT_EQ(sessionLogin(asFirstInOwnGroup(), ns, m_root / "first.out"), 0) << slurp(m_root / "first.out");
    killACopyOfTheFirstLearners();
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& entry : fs::recursive_directory_iterator(m_data))
        if (entry.path().filename().string().rfind("login.xcf", 0) == 0 || entry.path() == serverKey)
            kept.emplace_back(entry.path().string(), slurp(entry.path().string()));
    ASSERT_EQ(std::count_if(kept.begin(), kept.end(),
                            [&](const auto& file) { return file.first == session + "/cache/login.xcf"; }),
              1);
    ASSERT_TRUE(fs::exists(UniqueInstance::channelPath(m_data).std()));

    ASSERT_EQ(applyRecipe(m_data), "0\n");

    // The next learner starts on the demo folder (the killed copy's channel is not theirs to
    // remove, and they are told so) and on the session's, and logs in there.
    std::string output = m_root / "second.out";
    EXPECT_EQ(endWithTerm(startAtLogin(asSecond(), output)), 0) << slurp(output);
    EXPECT_NE(slurp(output).find("The channel '" + UniqueInstance::channelPath(m_data).std() +
                                 "' that a copy which ended left (owner " + kFirstName +
                                 ", mode 0660) cannot be removed by this user"),
              std::string::npos)
        << slurp(output);
    EXPECT_TRUE(fs::exists(m_data + "/logs/Tarnwick.0.log")) << "the first learner's log, copied aside";
    output = m_root / "second-session.out";
    EXPECT_EQ(endWithTerm(startAtLogin(asSecond(), output, false, session)), 0) << slurp(output);
    EXPECT_NE(slurp(output).find("The login cache '" + session + "/cache/login.xcf' is another user's"),
              std::string::npos)
        << slurp(output);
    EXPECT_EQ(sessionLogin(asSecond(), ns, output), 0) << slurp(output);
    // What they make in a folder that keeps files their makers' is theirs to rename and remove.
    for (const std::string& folder : {m_data, m_data + "/cache", session, session + "/cache"})
        EXPECT_EQ(run(asSecond(),
                      {"sh", "-c", "echo mine >\"$0/mine\" && mv \"$0/mine\" \"$0/mine2\" && rm \"$0/mine2\"", folder},
                      output),
                  0)
            << folder << ": " << slurp(output);

    // What they cannot do to the first learner's.
    std::vector<std::vector<std::string>> attempts = {
        {"cat", serverKey},
        {"mv", standinFolder, standinFolder + ".taken"},
        {"mv", session, session + ".taken"},
    };
    for (const auto& [file, bytes] : kept) {
        if (file == serverKey)
            continue;
        const std::string folder = fs::path(file).parent_path().string();
        attempts.push_back({"cat", file});
        attempts.push_back({"mv", file, file + ".taken"});
        attempts.push_back({"rm", "-f", file});
        attempts.push_back({"mv", folder, folder + ".taken"});
    }
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(testing::PrintToString(attempt));
        EXPECT_NE(run(asSecond(), attempt, output), 0) << slurp(output);
    }
    for (const auto& [file, bytes] : kept) {
        SCOPED_TRACE(file);
        struct stat st{};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(static_cast<long>(st.st_uid), kFirstUid);
        EXPECT_EQ(st.st_mode & 0077, 0u);
        EXPECT_EQ(slurp(file), bytes);
    }
    struct stat folder{};
    ASSERT_EQ(::stat(standinFolder.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0077, 0u);
    // Its maker logs in offline with it still.
    EXPECT_EQ(run(asFirstInOwnGroup(),
                  {login, "--ns", "127.0.0.1:1", "--cache", session, "--key", publicKey, "learner", "tarnwick", "demo"},
                  output),
              0)
        << slurp(output);
    EXPECT_NE(slurp(output).find("loginOk (cache)"), std::string::npos) << slurp(output);
    EXPECT_EQ(endWithTerm(standin), 0) << slurp(m_root / "standin.out");
}

// A folder of one user under a umask of 077 keeps what the program makes there theirs
// alone: every file 0600 but the lock (0644, read by all), every folder 0700, and the
// program's own mask, which its children inherit, is 077. Needs no other user.
TEST_F(SharedDataFolder, UnderAUmaskOf077WhatTheProgramMakesIsItsUsersAlone)
{
    m_program = TW_PROGRAM;
    const std::string output = m_root / "demo.out";
    ASSERT_EQ(run({}, {TW_DEMO_DATA, m_data}, output), 0) << slurp(output);
    const pid_t pid = startAtLogin({}, m_root / "first.out");
    EXPECT_EQ(umaskOf(pid), 077u);
    EXPECT_EQ(endWithTerm(pid), 0) << slurp(m_root / "first.out");
    EXPECT_TRUE(fs::exists(m_data + "/Tarnwick.log"));
    EXPECT_TRUE(fs::exists(m_data + "/cache"));
    const auto opened = entriesAgainst(m_data, [](const std::string& name, const struct stat& st) {
        const unsigned expected = name == UniqueInstance::kLockFile ? 0644u : S_ISDIR(st.st_mode) ? 0700u : 0600u;
        return (st.st_mode & 07777) == expected;
    });
    EXPECT_TRUE(opened.empty()) << testing::PrintToString(opened);
}

// Something else than a file with the lock's name (a FIFO, a link, a folder, a socket, a
// second name of another file), put there by another user of the folder or by anyone: the
// start ends with 8 within the bound and says what it found, never waits on it, never runs
// as if alone, and changes nothing of a file the name shares.
TEST_F(SharedDataFolder, AnythingButAFileAsTheLockEndsTheStartWith8)
{
    const bool otherUsers = canChangeUser();
    if (otherUsers)
        prepare();
    else
        fs::create_directory(m_data);
    m_program = otherUsers ? m_program : std::string(TW_PROGRAM);
    const std::string lock = UniqueInstance::lockPath(m_data);
    const std::string target = m_root / "elsewhere";
    // A store of the learner's own, group-shared, that a hard link names as the lock.
    const std::string store = m_data + "/store.db";
    struct Row {
        const char* what;
        std::function<int()> make;
    };
    // Each open to every user, whatever the test's umask: what is met is what it is.
    const Row rows[] = {
        {"a FIFO", [&] { return ::mkfifo(lock.c_str(), 0644) == 0 ? ::chmod(lock.c_str(), 0644) : -1; }},
        {"a symbolic link", [&] { return ::symlink(target.c_str(), lock.c_str()); }},
        {"a folder", [&] { return ::mkdir(lock.c_str(), 0755) == 0 ? ::chmod(lock.c_str(), 0755) : -1; }},
        {"a socket", [&] { return bindSocketAt(lock) == 0 ? ::chmod(lock.c_str(), 0666) : -1; }},
        {"a hard link: the file has 2 names, and the lock's must be its only one",
         [&] {
             std::ofstream(store) << "the learner's store";
             return ::chmod(store.c_str(), 0660) == 0 ? ::link(store.c_str(), lock.c_str()) : -1;
         }},
    };
    for (const Row& row : rows) {
        for (const bool second : {false, true}) {
            if (second && !otherUsers)
                continue;
            SCOPED_TRACE(std::string(row.what) + (second ? ", another user's" : ""));
            ASSERT_EQ(row.make(), 0);
            if (second) {
                ASSERT_EQ(::lchown(lock.c_str(), static_cast<uid_t>(kFirstUid), static_cast<gid_t>(kGroup)), 0);
            }
            const std::string output = m_root / "start.out";
            EXPECT_EQ(run(second ? asSecond() : std::vector<std::string>{}, {m_program, "-d", m_data}, output), 8);
            const std::string said = slurp(output);
            EXPECT_NE(said.find("The data folder '" + m_data + "' cannot be used: its lock file '" + lock + "' is " +
                                row.what),
                      std::string::npos)
                << said;
            // What can be done, and by whom: what is no file is no copy's lock and goes; a second
            // name of a file goes only when no copy holds it. The learner mends their own.
            const std::string quoted = "'" + lock + "'";
            const bool hardLink = std::string(row.what).rfind("a hard link", 0) == 0;
            const std::string remove = std::string(row.what) == "a folder"
                ? "move it out of the way (mv " + quoted + " '" + lock + ".old')"
                : "remove it (rm " + quoted + ")";
            const std::string advice = hardLink
                ? "If no copy of Tarnwick runs on this folder, " +
                    std::string(second ? "whoever looks after this computer can remove that name (rm " + quoted + ")."
                                       : "you can remove that name (rm " + quoted + ") and start Tarnwick again.")
                : second ? "It belongs to " + std::string(kFirstName) +
                    ", and it is no lock of Tarnwick's: whoever looks after this computer can " + remove + "."
                         : "It is yours, and it is no lock of Tarnwick's: " + remove + " and start Tarnwick again.";
            EXPECT_NE(said.find(advice), std::string::npos) << said;
            // Said once: no warning beside the start's words repeats them.
            EXPECT_EQ(said.find("WARNING:The lock"), std::string::npos) << said;
            EXPECT_FALSE(fs::exists(target));
            if (fs::exists(store)) {
                struct stat st{};
                ASSERT_EQ(::stat(store.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0660u);
                EXPECT_EQ(slurp(store), "the learner's store");
                fs::remove(store);
            }
            fs::remove(lock);
        }
    }
}

// The lock's name changed by someone else between two looks (after an open that failed,
// after the lock was taken): looked at again, the file that has the name at last is the
// lock, held once; a name that changes at every look is refused, and no copy holds it.
TEST_F(SharedDataFolder, ALockWhoseNameChangesBetweenTheLooksIsLookedAtAgain)
{
    fs::create_directory(m_data);
    struct Swap {
        std::string lock;
        bool always = false;
        int calls = 0;
    };
    auto swapName = [](void* context) {
        Swap& swap = *static_cast<Swap*>(context);
        if (!swap.always && swap.calls > 0)
            return;
        // A new entry renamed over the name: a file, then (always) a link, in turn.
        const std::string fresh = swap.lock + ".new";
        if (swap.calls++ % 2 == 0)
            std::ofstream(fresh) << "a file";
        else
            (void)::symlink("elsewhere", fresh.c_str());
        (void)::rename(fresh.c_str(), swap.lock.c_str());
    };
    const auto acquireWhileSwapping = [&](UniqueInstance& instance, Swap& swap) {
        UniqueInstance::setBetweenLooksHook(swapName, &swap);
        instance.setFolder(m_data);
        const bool held = instance.acquire();
        UniqueInstance::setBetweenLooksHook(nullptr, nullptr);
        return held;
    };
    Swap once{UniqueInstance::lockPath(m_data)};
    ASSERT_EQ(bindSocketAt(once.lock), 0);
    UniqueInstance first;
    EXPECT_TRUE(acquireWhileSwapping(first, once));
    EXPECT_TRUE(first.holdsLock());
    EXPECT_EQ(once.calls, 1);
    // The file the name has now is the one held: a second start meets the copy.
    UniqueInstance second;
    second.setFolder(m_data);
    EXPECT_FALSE(second.acquire());
    EXPECT_EQ(second.refusal(), UniqueInstance::Refusal::Held);
    first.release();
    fs::remove(once.lock);

    Swap always{UniqueInstance::lockPath(m_data), true};
    ASSERT_EQ(::symlink("elsewhere", always.lock.c_str()), 0);
    UniqueInstance changing;
    EXPECT_FALSE(acquireWhileSwapping(changing, always));
    EXPECT_FALSE(changing.holdsLock());
    EXPECT_EQ(changing.refusal(), UniqueInstance::Refusal::Unusable);
    EXPECT_NE(changing.lockProblem().std().find("changed each of the 8 times it was looked at"), std::string::npos)
        << changing.lockProblem();
    fs::remove(always.lock);
}

// A second start that reaches no copy says why, on the standard error (and in the box
// where there is a display): the folder, the other copy's process and user, what to do.
// One that brought the other copy to the front says so in one line.
TEST_F(SharedDataFolder, ASecondStartSaysWhetherItReachedTheCopyThatHoldsTheFolder)
{
    NEED_OTHER_USERS();
    makeDemoFolder();
    const pid_t first = startAtLogin(asFirst(), m_root / "first.out");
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
              "Tarnwick already runs on the data folder '" + m_data + "' (process " + std::to_string(first) +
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

// The learner's own entry that they cannot use gets the advice for their own (give it
// back with chmod), not the recipe for a folder another user shares; a folder on the way
// gets chmod u+rwx. Run as an unprivileged user (root passes every permission test).
TEST_F(SharedDataFolder, TheLearnersOwnUnusableEntryGetsTheAdviceForTheirOwn)
{
    const std::vector<std::string> user = unprivileged();
    ::chmod(m_root.path().c_str(), 0755);
    const std::string output = m_root / "demo.out";
    ASSERT_EQ(run({}, {TW_DEMO_DATA, m_data}, output), 0) << slurp(output);
    m_program = TW_PROGRAM;
    if (!user.empty()) {
        for (const auto& entry : fs::recursive_directory_iterator(m_data))
            ASSERT_EQ(::lchown(entry.path().c_str(), static_cast<uid_t>(kFirstUid), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown(m_data.c_str(), static_cast<uid_t>(kFirstUid), static_cast<gid_t>(-1)), 0);
        fs::create_directory(m_bin);
        ::chmod(m_bin.c_str(), 0755);
        m_program = reachable(TW_PROGRAM);
    }
    const std::string folder = "The data folder '" + m_data + "' cannot be used: ";
    const std::string owner =
        "(Permission denied; owner " + Platform::userName(user.empty() ? static_cast<long>(::geteuid()) : kFirstUid);
    struct Row {
        const char* entry;
        unsigned mode;
        std::string said;
        bool folder;
    };
    const Row rows[] = {
        {"TW.Ini", 0000, folder + "its file 'TW.Ini' cannot be read " + owner + ", mode 0000). ", false},
        {"cache/localstore.db", 0400,
         folder + "its file 'cache/localstore.db' cannot be read and written " + owner + ", mode 0400). ", false},
        {"cache", 0500, folder + "its folder 'cache' cannot be written " + owner + ", mode 0500). ", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        const std::string path = m_data + "/" + row.entry;
        struct stat before{};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
        const std::string started = m_root / "start.out";
        EXPECT_EQ(run(user, {m_program, "-d", m_data}, started), 8);
        // A store's journals SQLite made beside it take its mode: they are given back with it.
        std::vector<std::string> given{path};
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            struct stat st{};
            if (!row.folder && ::stat((path + suffix).c_str(), &st) == 0 && (st.st_mode & 07777) == row.mode)
                given.push_back(path + suffix);
        }
        std::string command;
        for (const std::string& entry : given)
            command += " '" + entry + "'";
        const std::string advice = row.folder
            ? "It is yours: give yourself back its use with chmod u+rwx" + command + "."
            : given.size() == 1
            ? "It is yours: make it readable and writable again with chmod u+rw" + command + "."
            : "They are yours: make them readable and writable again with chmod u+rw" + command + ".";
        const std::string said = slurp(started);
        EXPECT_NE(said.find(row.said + advice), std::string::npos) << said;
        EXPECT_EQ(said.find("chgrp"), std::string::npos) << said;
        // What the learner is told to run.
        for (const std::string& entry : given)
            ASSERT_EQ(::chmod(entry.c_str(), (before.st_mode & 07777) | (row.folder ? 0700 : 0600)), 0);
    }
    // Given back, the start goes on.
    EXPECT_EQ(endWithTerm(
                  startAtLogin(user, m_root / "again.out")),
              0);
}

// Another learner's private log folder is no reason to blame a failure on the folder's
// files: a start that fails for want of its login scene ends with 6, as it would alone.
TEST_F(SharedDataFolder, AnotherUsersPrivateFolderDoesNotTurnAnUnrelatedFailureInto8)
{
    NEED_OTHER_USERS();
    makeDemoFolder();
    EXPECT_EQ(endWithTerm(startAtLogin(asFirst(), m_root / "first.out")), 0);
    ASSERT_TRUE(fs::is_directory(m_data + "/logs"));
    ASSERT_EQ(::chmod((m_data + "/logs").c_str(), 0700), 0);
    const std::string output = m_root / "second.out";
    EXPECT_EQ(run(asSecond(), {m_program, "-d", m_data, "-r", "Main.NoSuchScene"}, output), 6) << slurp(output);
    EXPECT_EQ(slurp(output).find("cannot be used"), std::string::npos) << slurp(output);
}

// A folder the first learner logged in on, their login cache holding their password hash,
// then shared with the README's recipe: the second learner's login and start neither read
// nor write it and say why. A cache left open to the group (as the recipe once left it) is
// the same for the second; its owner's next start makes it private and writes it anew.
TEST_F(SharedDataFolder, TheLoginCacheStaysItsMakersOnAFolderSharedInUse)
{
    NEED_OTHER_USERS();
    ASSERT_NO_FATAL_FAILURE(makeFirstLearnersOwnDemoFolder());
    const std::string login = reachable(TW_LOGIN_TOOL);
    const std::string key = m_bin + "/server-pub.der";
    fs::copy_file(std::string(TW_TEST_DATA_DIR) + "/standin/server-pub.der", key);
    ::chmod(key.c_str(), 0644);
    StandinPeer standin(TW_STANDIN_TOOL, TW_TEST_DATA_DIR);
    const std::string ns = "127.0.0.1:" + std::to_string(standin.port());
    // A login through the administration client on the folder's cache: what it printed.
    const auto logIn = [&](const std::vector<std::string>& user, const std::string& server, const std::string& name,
                           const std::string& password) {
        const std::string output = m_root / "login.out";
        run(user, {login, "--ns", server, "--cache", m_data, "--key", key, name, password, "school"}, output);
        // Its answer is its last line (warnings come before it).
        std::string said = slurp(output);
        while (!said.empty() && said.back() == '\n')
            said.pop_back();
        return said.substr(said.rfind('\n') + 1);
    };
    const auto startOnce = [&](const std::vector<std::string>& user, const std::string& output) {
        return endWithTerm(startAtLogin(user, output));
    };
    const std::string cache = m_data + "/cache/login.xcf";
    ASSERT_EQ(logIn(asFirstInOwnGroup(), ns, "alice", "pw-secret"), "loginOk");
    const std::string kept = slurp(cache);
    ASSERT_FALSE(kept.empty());

    ASSERT_EQ(applyRecipe(m_data), "0\n");
    const auto modeOf = [&] {
        struct stat st{};
        return ::stat(cache.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
    };
    EXPECT_EQ(modeOf(), 0600u);
    const std::string words = "The login cache '" + cache + "' is another user's (owner " + kFirstName;
    for (const unsigned mode : {0600u, 0660u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(cache.c_str(), mode), 0);
        EXPECT_EQ(logIn(asSecond(), ns, "bob", "bob-pass"), "loginOk");
        // Offline, the first learner's hash is not read for another.
        EXPECT_EQ(logIn(asSecond(), "127.0.0.1:1", "alice", "pw-secret"), "netFailure");
        const std::string output = m_root / "second.out";
        EXPECT_EQ(startOnce(asSecond(), output), 0);
        const std::string said = slurp(output);
        EXPECT_NE(said.find(words + ", mode 0" + (mode == 0600u ? "600" : "660") +
                            "): it is kept as it is, neither read nor written, and this session has no offline login." +
                            (mode == 0600u ? "" : " Its owner makes it private again: chmod 600 '" + cache + "'")),
                  std::string::npos)
            << said;
        EXPECT_EQ(slurp(cache), kept);
        EXPECT_EQ(modeOf(), mode);
    }
    // Its owner's start makes it private at once and writes it anew, and says so: what others
    // could have written is never read, and offline login comes back with the next login online.
    const std::string output = m_root / "first.out";
    EXPECT_EQ(startOnce(asFirstInOwnGroup(), output), 0);
    EXPECT_NE(slurp(output).find("The login cache '" + cache +
                                 "' could be read or written by other users (mode 0660, now 0600): it is made "
                                 "private, and what it held is not used, since they could have written it; offline "
                                 "login comes back with the next login that reaches the server."),
              std::string::npos)
        << slurp(output);
    EXPECT_EQ(modeOf(), 0600u);
    EXPECT_NE(slurp(cache), kept);
    EXPECT_EQ(logIn(asFirstInOwnGroup(), "127.0.0.1:1", "alice", "pw-secret"), "netFailure");
    EXPECT_EQ(logIn(asFirstInOwnGroup(), ns, "alice", "pw-secret"), "loginOk");
    EXPECT_EQ(logIn(asFirstInOwnGroup(), "127.0.0.1:1", "alice", "pw-secret"), "loginOk (cache)");
    EXPECT_EQ(modeOf(), 0600u);
}

// The build's install step makes a copy every user of the computer can run, whatever the
// umask of the one who installs: another user makes a demo folder of their own with the
// installed demo-data and starts the installed program on it.
TEST_F(SharedDataFolder, AnInstalledCopyServesEveryUserOfTheComputer)
{
    NEED_OTHER_USERS();
    const std::string prefix = m_root / "prefix";
    const std::string manifest = std::string(TW_BUILD_DIR) + "/install_manifest_tarnwick.txt";
    const bool manifestBefore = fs::exists(manifest);
    const std::string installed =
        runCommand("umask 077; cmake --install " + shellQuote(TW_BUILD_DIR) + " --component tarnwick --prefix " +
                   shellQuote(prefix) + " >/dev/null 2>&1; echo $?");
    if (!manifestBefore)
        fs::remove(manifest);
    ASSERT_EQ(installed, "0\n");
    const auto against = entriesAgainst(prefix, [](const std::string& name, const struct stat& st) {
        const unsigned mode = st.st_mode & 07777;
        return S_ISDIR(st.st_mode) || name.rfind("bin/", 0) == 0 ? mode == 0755 : mode == 0644;
    });
    EXPECT_TRUE(against.empty()) << testing::PrintToString(against);
    for (const char* file :
         {"bin/tarnwick", "bin/demo-data", "bin/tw-standin", "bin/tw-cco", "share/tarnwick/demo/sounds/DemoChime.s16",
          "share/tarnwick/demo/classes/Main.TarnwickLogin.twcls"})
        EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
    // A home of the other user's own, its data folder made there by the installed tool.
    const std::string home = m_root / "home";
    fs::create_directory(home);
    ::chmod(m_root.path().c_str(), 0755);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    m_data = home + "/tw-demo";
    const std::string output = m_root / "demo.out";
    ASSERT_EQ(run(asSecond(), {prefix + "/bin/demo-data", m_data}, output), 0) << slurp(output);
    m_program = prefix + "/bin/tarnwick";
    EXPECT_EQ(endWithTerm(startAtLogin(asSecond(), m_root / "start.out")), 0) << slurp(m_root / "start.out");
}

} // namespace
