// One instance per data folder: the lock between two real processes, the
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

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

// The folders of the lock and the channel inside a fresh temporary folder.
class InstanceFolders {
public:
    InstanceFolders()
    {
        ::chmod(m_root.path().c_str(), 0755);
        m_previous = UniqueInstance::setFolders(m_root.path(), m_root.path());
    }
    ~InstanceFolders() { UniqueInstance::setFolders(m_previous.first, m_previous.second); }
    const std::string& root() const { return m_root.path(); }

private:
    TempFolder m_root{"tw-instance-"};
    std::pair<TWString, TWString> m_previous;
};

// This program run again for one disabled test with more environment; its exit code.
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A second start: 2 when another instance holds the name (after handing over
// the URL), 0 when it got the lock itself.
TEST(UniqueInstanceChild, DISABLED_SecondStart)
{
    const char* root = std::getenv("TW_INSTANCE_ROOT");
    const char* name = std::getenv("TW_INSTANCE_NAME");
    const char* url = std::getenv("TW_INSTANCE_URL");
    if (!root || !name)
        std::_Exit(90);
    UniqueInstance::setFolders(root, root);
    UniqueInstance instance;
    instance.setName(name);
    if (instance.acquire())
        std::_Exit(0);
    if (instance.findOtherInstance(true) && url && *url)
        instance.sendURL(url);
    std::_Exit(2);
}

TEST(UniqueInstance, NameFoldsCaseAndSeparators)
{
    EXPECT_EQ(AppSequencer::uniqueInstanceName("/x/A.B"), AppSequencer::uniqueInstanceName("/x/A_B"));
    EXPECT_EQ(AppSequencer::uniqueInstanceName("/x/A.B"), "Global\\Tarnwick__x_a_b_tw_twc");
    EXPECT_NE(AppSequencer::uniqueInstanceName("/x/A.B"), AppSequencer::uniqueInstanceName("/x/A.C"));
    EXPECT_EQ(UniqueInstance::lockPath("Global\\T_a").substr(UniqueInstance::lockPath("").size()), "Global_T_a");
    // A very deep folder still makes a file name and a socket path the system takes.
    const TWString deep = AppSequencer::uniqueInstanceName("/" + std::string(400, 'd'));
    const TWString file = UniqueInstance::lockPath(deep);
    EXPECT_LT(file.substr(file.rfind('/') + 1).size(), 255u);
    EXPECT_LT(UniqueInstance::channelPath(deep).size(), 108u);
}

TEST(UniqueInstance, SetNameIsRefusedWhileTheLockIsHeld)
{
    InstanceFolders folders;
    UniqueInstance instance;
    EXPECT_TRUE(instance.setName("Global\\Tarnwick_a"));
    EXPECT_TRUE(instance.setName("Global\\Tarnwick_a"));
    ASSERT_TRUE(instance.acquire());
    EXPECT_TRUE(instance.holdsLock());
    EXPECT_FALSE(instance.setName("Global\\Tarnwick_b"));
    EXPECT_TRUE(instance.setName("Global\\Tarnwick_a"));
    instance.release();
    EXPECT_TRUE(instance.setName("Global\\Tarnwick_b"));
}

TEST(UniqueInstance, TwoProcessesShareOneNameAndOtherNamesRunSideBySide)
{
    InstanceFolders folders;
    takePosted();
    const std::string name = AppSequencer::uniqueInstanceName("/data/Kids.1");
    UniqueInstance first;
    first.setName(name);
    ASSERT_TRUE(first.acquire());

    const std::string env = "TW_INSTANCE_ROOT=" + folders.root();
    const std::string url = "tarnwick://doSSO/?token=abc";
    // The same folder written otherwise gives the same name: the second start ends with 2.
    EXPECT_EQ(runChild("UniqueInstanceChild.DISABLED_SecondStart",
                       {env, "TW_INSTANCE_NAME=" + AppSequencer::uniqueInstanceName("/data/Kids_1"),
                        "TW_INSTANCE_URL=" + url}),
              2);
    const auto posted = takePosted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(posted[0].activate);
    EXPECT_FALSE(posted[1].activate);
    EXPECT_EQ(posted[1].copyData.tag, Platform::kCopyDataUrlTag);
    EXPECT_EQ(posted[1].copyData.bytes, url);

    // Without a URL the first instance is only asked to come to the front.
    EXPECT_EQ(runChild("UniqueInstanceChild.DISABLED_SecondStart", {env, "TW_INSTANCE_NAME=" + name}), 2);
    const auto activated = takePosted();
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_TRUE(activated[0].activate);

    // Another data folder runs alone.
    EXPECT_EQ(runChild("UniqueInstanceChild.DISABLED_SecondStart",
                       {env, "TW_INSTANCE_NAME=" + AppSequencer::uniqueInstanceName("/data/other")}),
              0);
    // Once the first lets go, the name is free again.
    releaseInstanceLock();
    EXPECT_FALSE(first.holdsLock());
    EXPECT_EQ(runChild("UniqueInstanceChild.DISABLED_SecondStart", {env, "TW_INSTANCE_NAME=" + name}), 0);
    EXPECT_TRUE(takePosted().empty());
}

TEST(UniqueInstance, AnUnusableLockFolderLetsTheProgramRunAlone)
{
    const auto previous = UniqueInstance::setFolders("/nonexistent/tw-locks", "/nonexistent/tw-run");
    UniqueInstance instance;
    instance.setName("Global\\Tarnwick_alone");
    EXPECT_TRUE(instance.acquire());
    EXPECT_FALSE(instance.holdsLock());
    UniqueInstance::setFolders(previous.first, previous.second);
}

TEST(UniqueInstance, ALinkAsLockFileIsNotFollowed)
{
    InstanceFolders folders;
    const std::string name = "Global\\Tarnwick_linked";
    const std::string target = folders.root() + "/target";
    ASSERT_EQ(::symlink(target.c_str(), UniqueInstance::lockPath(name).c_str()), 0);
    UniqueInstance instance;
    instance.setName(name);
    // Not followed: nothing is created at the link's target.
    EXPECT_TRUE(instance.acquire());
    EXPECT_FALSE(instance.holdsLock());
    EXPECT_FALSE(std::filesystem::exists(target));
}

class InstanceChannel : public testing::Test {
protected:
    void SetUp() override
    {
        takePosted();
        m_instance.setName("Global\\Tarnwick_channel");
        ASSERT_TRUE(m_instance.acquire());
    }
    // Connects, writes the bytes and reads until the channel closes or answers.
    std::string exchange(const std::string& bytes)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const TWString path = UniqueInstance::channelPath(m_instance.name());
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

    InstanceFolders m_folders;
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
    const std::string folder = m_folders.root() + "/tarnwick-0";
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const TWString path = UniqueInstance::channelPath(m_instance.name());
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

TEST_F(InstanceChannel, AFolderOthersCanEnterGivesNoChannel)
{
    const std::string folder = m_folders.root() + "/tarnwick-" + std::to_string(::getuid());
    m_instance.release();
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    LogCapture log;
    UniqueInstance again;
    again.setName("Global\\Tarnwick_open");
    EXPECT_TRUE(again.acquire());
    EXPECT_TRUE(again.holdsLock());
    EXPECT_FALSE(std::filesystem::exists(UniqueInstance::channelPath(again.name()).std()));
    EXPECT_TRUE(log->contains("is not a private folder of this user"));
    // A second start finds no channel to hand anything to.
    UniqueInstance second;
    second.setName("Global\\Tarnwick_open");
    EXPECT_FALSE(second.findOtherInstance(true));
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
