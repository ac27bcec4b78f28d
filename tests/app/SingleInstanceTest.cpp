// One instance per data folder: the lock in the folder between real processes, the
// channel's frames and peers, and the product URLs a second start hands over.
#include "app/AppSequencer.h"
#include "app/SingleInstance.h"
#include "foundation/ConfigFile.h"
#include "foundation/LayeredConfigFile.h"
#include "foundation/ThreadMessage.h"
#include "platform/WindowMessages.h"
#include "support/Run.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace TW;
using namespace TWTest;

std::vector<Platform::PostedMessage> takePosted()
{
    std::vector<Platform::PostedMessage> out;
    Platform::PostedMessage m;
    while (Platform::takePostedMessage(m))
        out.push_back(m);
    return out;
}

// A data folder of the instance tests (others may enter it).
class DataFolder {
public:
    DataFolder() { ::chmod(m_root.path().c_str(), 0755); }
    const std::string& path() const { return m_root.path(); }

private:
    TempFolder m_root{"tw-instance-"};
};

// This program run again for one disabled test with more environment; its exit code
// (128 + the signal when a signal ended it).
int runChild(const std::string& test, const std::vector<std::string>& env)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e)
        entries.emplace_back(*e);
    entries.insert(entries.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=" + test,
                disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(self.c_str(), argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int secondStart(const std::string& folder, const std::string& url = "")
{
    return runChild("UniqueInstanceChild.DISABLED_SecondStart",
                    {"TW_INSTANCE_FOLDER=" + folder, "TW_INSTANCE_URL=" + url});
}

// A second start: 2 when another instance holds the folder (after handing over
// the URL), 0 when it got the lock itself.
TEST(UniqueInstanceChild, DISABLED_SecondStart)
{
    const char* folder = std::getenv("TW_INSTANCE_FOLDER");
    const char* url = std::getenv("TW_INSTANCE_URL");
    if (!folder)
        std::_Exit(90);
    UniqueInstance instance;
    instance.setName(AppSequencer::uniqueInstanceName(folder));
    instance.setFolder(folder);
    if (instance.acquire())
        std::_Exit(0);
    if (instance.findOtherInstance(true) && url && *url)
        instance.sendURL(url);
    std::_Exit(2);
}

// A copy that takes the lock and dies without letting go of it.
TEST(UniqueInstanceChild, DISABLED_DiesHoldingTheLock)
{
    const char* folder = std::getenv("TW_INSTANCE_FOLDER");
    UniqueInstance instance;
    instance.setFolder(folder ? folder : "");
    if (!folder || !instance.acquire() || !instance.holdsLock())
        std::_Exit(90);
    std::raise(SIGKILL);
}

TEST(UniqueInstance, NameFoldsCaseAndSeparators)
{
    EXPECT_EQ(AppSequencer::uniqueInstanceName("/x/A.B"), AppSequencer::uniqueInstanceName("/x/A_B"));
    EXPECT_EQ(AppSequencer::uniqueInstanceName("/x/A.B"), "Global\\Tarnwick__x_a_b_tw_twc");
    EXPECT_NE(AppSequencer::uniqueInstanceName("/x/A.B"), AppSequencer::uniqueInstanceName("/x/A.C"));
    EXPECT_EQ(UniqueInstance::lockPath("/x/A.B"), "/x/A.B/Tarnwick.lock");
    EXPECT_EQ(UniqueInstance::channelPath("/x/A.B"), "/x/A.B/Tarnwick.sock");
}

TEST(UniqueInstance, NameAndFolderAreRefusedWhileTheLockIsHeld)
{
    DataFolder folder;
    UniqueInstance instance;
    EXPECT_TRUE(instance.setName("Global\\Tarnwick_a"));
    EXPECT_TRUE(instance.setFolder(folder.path()));
    ASSERT_TRUE(instance.acquire());
    EXPECT_TRUE(instance.holdsLock());
    EXPECT_FALSE(instance.setName("Global\\Tarnwick_b"));
    EXPECT_FALSE(instance.setFolder(folder.path() + "/other"));
    EXPECT_TRUE(instance.setName("Global\\Tarnwick_a"));
    instance.release();
    EXPECT_TRUE(instance.setName("Global\\Tarnwick_b"));
    EXPECT_TRUE(instance.setFolder(folder.path() + "/other"));
}

// The lock and the channel live in the data folder, not writable by others, and
// nothing goes into the temporary folder; the kernel lets go of a dead copy's lock.
TEST(UniqueInstance, TheLockLivesInTheDataFolderAndEndsWithItsProcess)
{
    DataFolder folder;
    TempFolder temporary("tw-instance-tmp-");
    const auto listed = [](const std::string& path) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::string tmpdir = "TMPDIR=" + temporary.path();
    EXPECT_EQ(runChild("UniqueInstanceChild.DISABLED_DiesHoldingTheLock",
                       {"TW_INSTANCE_FOLDER=" + folder.path(), tmpdir}),
              128 + SIGKILL);
    // A lock left by a dead process does not block the next start.
    UniqueInstance instance;
    instance.setFolder(folder.path());
    ASSERT_TRUE(instance.acquire());
    ASSERT_TRUE(instance.holdsLock());
    EXPECT_EQ(listed(folder.path()), (std::vector<std::string>{"Tarnwick.lock", "Tarnwick.sock"}));
    struct stat lock{}, channel{};
    ASSERT_EQ(::lstat(UniqueInstance::lockPath(folder.path()).c_str(), &lock), 0);
    ASSERT_EQ(::lstat(UniqueInstance::channelPath(folder.path()).c_str(), &channel), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_mode & 0022, 0u) << std::oct << lock.st_mode;
    EXPECT_TRUE(S_ISSOCK(channel.st_mode));
    EXPECT_EQ(channel.st_mode & 0077, 0u) << std::oct << channel.st_mode;
    EXPECT_EQ(secondStart(folder.path()), 2);
    // Let go: the next start takes it, and the channel's socket is gone.
    instance.release();
    EXPECT_EQ(listed(folder.path()), std::vector<std::string>{"Tarnwick.lock"});
    EXPECT_EQ(runChild("UniqueInstanceChild.DISABLED_SecondStart", {"TW_INSTANCE_FOLDER=" + folder.path(), tmpdir}), 0);
    EXPECT_TRUE(listed(temporary.path()).empty());
}

TEST(UniqueInstance, TwoProcessesShareOneFolderAndOtherFoldersRunSideBySide)
{
    DataFolder folder;
    DataFolder other;
    takePosted();
    // Folders run side by side, even where the old names were one ("A.B", "A_B").
    const std::string dotted = other.path() + "/A.B", underscored = other.path() + "/A_B";
    std::filesystem::create_directory(dotted);
    std::filesystem::create_directory(underscored);
    {
        UniqueInstance alone;
        alone.setFolder(dotted);
        ASSERT_TRUE(alone.acquire());
        EXPECT_EQ(secondStart(underscored), 0);
        EXPECT_EQ(secondStart(dotted), 2);
        takePosted();
    }
    UniqueInstance first;
    first.setFolder(folder.path());
    ASSERT_TRUE(first.acquire());

    const std::string url = "tarnwick://doSSO/?token=abc";
    // The same folder named otherwise (through a link) is the same folder: the second
    // start ends with 2, after handing over the URL.
    const std::string link = other.path() + "/link";
    ASSERT_EQ(::symlink(folder.path().c_str(), link.c_str()), 0);
    EXPECT_EQ(secondStart(link + "/.", url), 2);
    const auto posted = takePosted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(posted[0].activate);
    EXPECT_FALSE(posted[1].activate);
    EXPECT_EQ(posted[1].copyData.tag, Platform::kCopyDataUrlTag);
    EXPECT_EQ(posted[1].copyData.bytes, url);

    // Without a URL the first instance is only asked to come to the front.
    EXPECT_EQ(secondStart(folder.path()), 2);
    const auto activated = takePosted();
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_TRUE(activated[0].activate);

    // Once the first lets go, its folder is free again.
    releaseInstanceLock();
    EXPECT_FALSE(first.holdsLock());
    EXPECT_EQ(secondStart(folder.path()), 0);
    EXPECT_TRUE(takePosted().empty());
}

// A data folder deeper than a socket address is long still has its channel.
TEST(UniqueInstance, ADeepFolderHasItsChannel)
{
    DataFolder folder;
    std::string deep = folder.path();
    for (int i = 0; i < 4; ++i)
        deep += "/" + std::string(60, 'd');
    std::filesystem::create_directories(deep);
    takePosted();
    UniqueInstance instance;
    instance.setFolder(deep);
    ASSERT_TRUE(instance.acquire());
    EXPECT_TRUE(std::filesystem::exists(UniqueInstance::channelPath(deep).std()));
    EXPECT_EQ(secondStart(deep, "tarnwick://doSSO/?token=deep"), 2);
    const auto posted = takePosted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].copyData.bytes, "tarnwick://doSSO/?token=deep");
}

// A lock that cannot be reached is no reason to run as if alone: refused, with why.
TEST(UniqueInstance, AnUnusableFolderIsRefusedWithWhy)
{
    UniqueInstance instance;
    instance.setFolder("/nonexistent/tw-data");
    EXPECT_FALSE(instance.acquire());
    EXPECT_FALSE(instance.holdsLock());
    EXPECT_EQ(instance.refusal(), UniqueInstance::Refusal::Unusable);
    EXPECT_EQ(instance.lockProblem(),
              "its lock file '/nonexistent/tw-data/Tarnwick.lock' cannot be reached: its folder "
              "cannot be opened (No such file or directory)");
    EXPECT_EQ(instance.lockOwner(), -1);
}

TEST(UniqueInstance, ALinkAsLockFileIsNotFollowed)
{
    DataFolder folder;
    const std::string target = folder.path() + "/target";
    ASSERT_EQ(::symlink(target.c_str(), UniqueInstance::lockPath(folder.path()).c_str()), 0);
    UniqueInstance instance;
    instance.setFolder(folder.path());
    // Not followed (nothing is created at the link's target), and refused: a copy that ran
    // as if alone could run beside the one that holds the folder.
    EXPECT_FALSE(instance.acquire());
    EXPECT_EQ(instance.refusal(), UniqueInstance::Refusal::NotAFile);
    EXPECT_FALSE(instance.holdsLock());
    EXPECT_FALSE(std::filesystem::exists(target));
    // Whose the link is decides who is told to remove it.
    EXPECT_EQ(instance.lockOwner(), static_cast<long>(::geteuid()));
}

// Another user of a shared folder meets the lock its first user made (which it can
// only read): the one copy per folder holds for every user of it.
TEST(UniqueInstance, AnotherUserOfTheFolderMeetsTheSameLock)
{
    if (::getuid() != 0 || runCommand("setpriv --reuid=nobody --regid=nogroup --clear-groups true; echo $?") != "0\n")
        GTEST_SKIP() << "needs root and setpriv to start a copy as another user";
    DataFolder folder;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto startAsNobody = [&] {
        return runCommand("TW_INSTANCE_FOLDER=" + shellQuote(folder.path()) +
                          " setpriv --reuid=nobody --regid=nogroup --clear-groups " + shellQuote(self) +
                          " --gtest_filter=UniqueInstanceChild.DISABLED_SecondStart --gtest_also_run_disabled_tests"
                          " >/dev/null 2>&1; echo $?");
    };
    UniqueInstance first;
    first.setFolder(folder.path());
    ASSERT_TRUE(first.acquire());
    EXPECT_EQ(startAsNobody(), "2\n");
    first.release();
    EXPECT_EQ(startAsNobody(), "0\n");
}

class InstanceChannel : public testing::Test {
protected:
    void SetUp() override
    {
        takePosted();
        m_instance.setName("Global\\Tarnwick_channel");
        m_instance.setFolder(m_folder.path());
        ASSERT_TRUE(m_instance.acquire());
    }
    // Connects, writes the bytes and reads until the channel closes or answers.
    std::string exchange(const std::string& bytes)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const TWString path = UniqueInstance::channelPath(m_folder.path());
        std::memcpy(address.sun_path, path.data(), path.size());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        char answer[8];
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        ::close(fd);
        return n > 0 ? std::string(answer, static_cast<std::size_t>(n)) : std::string();
    }
    static std::string frame(std::uint32_t tag, std::uint32_t length, const std::string& bytes)
    {
        std::string out(8, '\0');
        std::memcpy(out.data(), &tag, 4);
        std::memcpy(out.data() + 4, &length, 4);
        return out + bytes;
    }

    DataFolder m_folder;
    UniqueInstance m_instance;
};

TEST_F(InstanceChannel, FramesBelow1024BytesAreHandedToTheWindow)
{
    struct Row {
        std::uint32_t tag;
        std::size_t length;
        bool accepted;
    };
    const Row rows[] = {{UniqueInstance::kUrlTag, 1023, true},
                        {UniqueInstance::kUrlTag, 0, true},
                        {UniqueInstance::kUrlTag, 1024, false},
                        {UniqueInstance::kUrlTag, 0xFFFFFFF0u, false},
                        {0x12345678, 5, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.length);
        // A refused frame is dropped before its bytes are read: none are sent.
        const std::string body = r.accepted ? std::string(r.length, 'u') : std::string();
        const std::string answer = exchange(frame(r.tag, static_cast<std::uint32_t>(r.length), body));
        const auto posted = takePosted();
        if (r.accepted) {
            EXPECT_EQ(answer, "\x01");
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].copyData.bytes.size(), r.length);
        } else {
            EXPECT_EQ(answer, "");
            EXPECT_TRUE(posted.empty());
        }
    }
}

TEST_F(InstanceChannel, APeerOfAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as nobody";
    LogCapture log;
    // Let the other user reach the socket; the peer check alone must refuse it.
    const TWString path = UniqueInstance::channelPath(m_folder.path());
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    const std::string script = "import socket,struct,sys\n"
                               "s=socket.socket(socket.AF_UNIX)\n"
                               "s.connect(sys.argv[1])\n"
                               "try:\n"
                               "    s.sendall(struct.pack('=II',0x4C52554F,3)+b'abc')\n"
                               "    print(len(s.recv(1)))\n"
                               "except OSError:\n"
                               "    print(0)\n";
    int status = 0;
    const std::string out = runCommand("runuser -u nobody -- python3 -c " + shellQuote(script) + " " +
                                           shellQuote(path) + " 2>&1",
                                       &status);
    EXPECT_EQ(out, "0\n");
    EXPECT_TRUE(takePosted().empty());
    EXPECT_TRUE(log->contains("Refused an instance peer of uid"));
}

// A socket another user put in the channel's place of a shared folder hears no URL (a
// token may be in it): the second start talks to a copy of its own user only.
TEST(InstanceChannelOfAnotherUser, GetsNothingFromASecondStart)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to listen as nobody";
    DataFolder folder;
    const std::string path = UniqueInstance::channelPath(folder.path());
    const std::string heard = folder.path() + "/heard";
    const std::string script = "import os,socket,sys\n"
                               "s=socket.socket(socket.AF_UNIX)\n"
                               "s.bind(sys.argv[1])\n"
                               "os.chmod(sys.argv[1],0o777)\n"
                               "s.listen(1)\n"
                               "open(sys.argv[2]+'.ready','w').close()\n"
                               "c,_=s.accept()\n"
                               "c.settimeout(10)\n"
                               "open(sys.argv[2],'wb').write(c.recv(4096))\n";
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    runCommand("runuser -u nobody -- timeout 30 python3 -c " + shellQuote(script) + " " + shellQuote(path) + " " +
               shellQuote(heard) + " >/dev/null 2>&1 &");
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(heard + ".ready"); }, 20));
    LogCapture log;
    UniqueInstance second;
    second.setFolder(folder.path());
    EXPECT_FALSE(second.findOtherInstance(true));
    EXPECT_FALSE(second.sendURL("tarnwick://doSSO/?token=s3cret"));
    EXPECT_TRUE(log->contains("Refused an instance channel of uid 65534"));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(heard); }, 20));
    EXPECT_EQ(readAll(heard), "");
}

TEST(OpenUrl, ParsesSchemeCommandAndParameters)
{
    struct Row {
        const char* url;
        bool ok;
        const char* command;
        std::vector<std::pair<std::string, const char*>> parameters; // null: the null value
    };
    const Row rows[] = {
        {"tarnwick://doSSO/?token=abc&x", true, "doSSO", {{"token", "abc"}, {"x", nullptr}}},
        {"TARNWICK://DOSSO/?token=T1", true, "DOSSO", {{"token", "T1"}}},
        {"tarnwick:doSSO", true, "doSSO", {}},
        {"other://doSSO/?token=1", false, "", {}},
        {"tarnwick://", false, "", {}},
        {"tarnwick://doSSO/?token==v", true, "doSSO", {{"token", "v"}}},
        {"tarnwick://doSSO/?token=", true, "doSSO", {{"token", nullptr}}},
        {"tarnwick://doSSO?a=1=2&&b=3", true, "doSSO", {{"a", "1"}, {"b", "3"}}},
        {"", false, "", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        TWString command = "stale";
        VDictionary parameters;
        parameters["stale"] = IVariant(1);
        EXPECT_EQ(parseOpenURL(r.url, command, parameters), r.ok);
        EXPECT_EQ(command, r.command);
        ASSERT_EQ(parameters.size(), r.parameters.size());
        for (const auto& [name, value] : r.parameters) {
            const IVariant* v = parameters.find(name);
            ASSERT_NE(v, nullptr) << name;
            if (value)
                EXPECT_EQ(v->toString(), value);
            else
                EXPECT_TRUE(v->isNull());
        }
    }
}

TEST(OpenUrl, TokenValuesAreMasked)
{
    EXPECT_EQ(maskUrlToken("tarnwick://doSSO/?token=s3cret&x=1"), "tarnwick://doSSO/?token=****&x=1");
    EXPECT_EQ(maskUrlToken("tarnwick://doSSO/?x=1&TOKEN=s3cret"), "tarnwick://doSSO/?x=1&TOKEN=****");
    EXPECT_EQ(maskUrlToken("tarnwick://doSSO/?token="), "tarnwick://doSSO/?token=");
    EXPECT_EQ(maskUrlToken("tarnwick://doSSO/?mytoken=1"), "tarnwick://doSSO/?mytoken=1");
}

class OpenUrlHandling : public testing::Test {
protected:
    void SetUp() override
    {
        m_config.addLayer(std::make_unique<MemoryConfigFile>(), 1);
        m_config.addLayer(std::make_unique<MemoryConfigFile>(), 4);
        ThreadMessageList drained;
        ThreadMessageDispatcher::instance().takeAll(drained);
    }
    std::vector<CountedPointer<ThreadMessage>> posted()
    {
        ThreadMessageList list;
        ThreadMessageDispatcher::instance().takeAll(list);
        return {list.begin(), list.end()};
    }
    LayeredConfigFile m_config;
    LogCapture m_log;
};

TEST_F(OpenUrlHandling, DoSsoKeepsTheTokenInTheSessionOnlyAndLogsItMasked)
{
    handleOpenURL("TARNWICK://dosso/?token=s3cret", m_config, true);
    EXPECT_EQ(m_config.getValue("UserConfig", "SSOToken").toString(), "s3cret");
    EXPECT_EQ(m_config.layerAt(1)->getValue("UserConfig", "SSOToken").toString(), "s3cret");
    EXPECT_TRUE(m_config.layerAt(4)->getValue("UserConfig", "SSOToken").isNull());
    EXPECT_TRUE(m_log->contains("Parsed strURL = TARNWICK://dosso/?token=****, and checking for strCmd = dosso"));
    EXPECT_TRUE(m_log->contains("Handling Open URL for strURL = TARNWICK://dosso/?token=****"));
    for (const auto& line : m_log->lines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    const auto messages = posted();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0]->source().c_str(), "IAdmin");
    EXPECT_STREQ(messages[0]->name().c_str(), "SSOLogin");
    EXPECT_EQ(messages[0]->value().toString(), "s3cret");
}

TEST_F(OpenUrlHandling, BeforeTheApplicationExistsNoMessageIsPosted)
{
    handleOpenURL("tarnwick:doSSO", m_config, false);
    EXPECT_FALSE(m_config.getValue("UserConfig", "SSOToken").isNull());
    EXPECT_EQ(m_config.getValue("UserConfig", "SSOToken").toString(), "");
    EXPECT_TRUE(posted().empty());
}

TEST_F(OpenUrlHandling, OtherSchemesAndCommandsAreOnlyLogged)
{
    handleOpenURL("other://doSSO/?token=1", m_config, true);
    handleOpenURL("tarnwick://print/?token=2", m_config, true);
    EXPECT_TRUE(m_config.getValue("UserConfig", "SSOToken").isNull());
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(m_log->contains("Failed to parse strURL = other://doSSO/?token=****"));
    EXPECT_TRUE(m_log->contains("Unknown strCmd = print"));
}

} // namespace
