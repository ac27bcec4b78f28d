// A secret given on the command line (a password, a sign-on token) is out of the process's
// arguments once the program or the tool has read it: every user of the computer may read
// /proc/PID/cmdline (ps shows it). Each program is caught while it waits on a name server
// that takes its connection and never answers, long after it read its arguments.
#include "support/Run.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TWTest;

namespace {

// A name server that completes every connection and says nothing.
class SilentNameServer {
public:
    SilentNameServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listener on 127.0.0.1");
        m_port = ntohs(address.sin_port);
    }
    ~SilentNameServer()
    {
        for (const int fd : m_taken)
            ::close(fd);
        ::close(m_fd);
    }
    unsigned port() const { return m_port; }
    // A connection came (it stays open, unanswered).
    bool takeOne()
    {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return false;
        m_taken.push_back(fd);
        return true;
    }

private:
    int m_fd = -1;
    unsigned m_port = 0;
    std::vector<int> m_taken;
};

std::string cmdline(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

pid_t startProgram(const std::vector<std::string>& command, const std::string& folder, const std::string& output)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("ALSOFT_DRIVERS", "null", 1);
        ::setenv("HOME", folder.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& part : command)
            argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace

TEST(SecretArguments, AreOutOfTheProcessArgumentsOnceRead)
{
    const TempFolder folder("tw-secret-args-");
    SilentNameServer nameServer;
    const std::string ns = "127.0.0.1:" + std::to_string(nameServer.port());
    // A data folder that goes online at once, to the silent name server.
    const std::string data = folder / "data";
    std::filesystem::create_directory(data);
    std::ofstream(data + "/TW.Ini") << "[AppConfig]\nGoOnline=true\nNSHost=127.0.0.1\nNSPort=" << nameServer.port()
                                    << "\nAllowListeners=false\nUdpPort=0\n[UserConfig]\nDefaultDomain=school\n";
    const std::string classes = folder / "classes";
    std::filesystem::create_directory(classes);
    const std::string tools = TW_TOOLS_DIR;
    const std::string secret = "Sec-r3t-4x";
    struct Row {
        const char* what;
        std::vector<std::string> command; // the secret stands alone or ends the argument it is in
    };
    const Row rows[] = {
        {"tarnwick -p PASSWORD", {TW_PROGRAM, "-d", data, "-u", "learner", "-p", secret}},
        {"tarnwick -pPASSWORD", {TW_PROGRAM, "-d", data, "-p" + secret, "-l"}},
        {"tarnwick -o URL", {TW_PROGRAM, "-d", data, "-o", "tarnwick://doSSO/?token=" + secret}},
        {"tw-login NAME PASSWORD DOMAIN",
         {tools + "/tw-login", "--ns", ns, "--cache", data, "learner", secret, "school"}},
        {"tw-login --sso TOKEN", {tools + "/tw-login", "--ns", ns, "--cache", data, "--sso", secret}},
        {"tw-mail --login USER PASSWORD DOMAIN",
         {tools + "/tw-mail", "--ns", ns, "--login", "learner", secret, "school", "headers"}},
        {"tw-ovorun --login USER PASSWORD DOMAIN",
         {tools + "/tw-ovorun", "--classes", classes, "--data", data, "--login", "learner", secret, "school",
          "Nothing"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string output = folder / "out";
        const pid_t pid = startProgram(row.command, folder.path(), output);
        ASSERT_GT(pid, 0);
        // Its connection to the name server: it is past its arguments, and waits.
        const bool waiting = waitUntil([&] { return nameServer.takeOne() || ::waitpid(pid, nullptr, WNOHANG) == pid; });
        const std::string arguments = cmdline(pid);
        const bool running = ::kill(pid, SIGKILL) == 0;
        ::waitpid(pid, nullptr, 0);
        // Connections it made besides are not the next one's.
        while (nameServer.takeOne()) {
        }
        ASSERT_TRUE(waiting && running) << readAll(output);
        // What ps shows: the other arguments as given, the secret's characters overwritten.
        EXPECT_NE(arguments.find(std::string(1, '\0') + row.command[1] + '\0'), std::string::npos) << arguments;
        EXPECT_EQ(arguments.find(secret), std::string::npos) << arguments;
        EXPECT_NE(arguments.find(std::string(secret.size(), '*')), std::string::npos) << arguments;
    }
}
