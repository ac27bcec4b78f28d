#pragma once
// What the socket and connection tests share: where the python peers live, an
// integer socket option as the system reads it back, loopback endpoints and a
// port nobody listens on, and a test of this program run again inside a network
// namespace of its own.
#include "net/ISocket.h"
#include "support/Run.h"
#include "support/Thrown.h"
#include "wire/Endpoint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace TWTest {

inline const std::string kPeersDir = std::string(TW_TEST_SOURCE_DIR) + "/../peers";

inline int intOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

inline TW::Endpoint loopback(int port)
{
    return TW::Endpoint("127.0.0.1", static_cast<std::uint16_t>(port));
}

// A port nobody listens on: bound, then closed.
inline int closedPort()
{
    TW::ISocket s;
    EXPECT_TRUE(s.create(TW::ISocket::KindTcp, false));
    EXPECT_TRUE(s.bind(TW::Endpoint("127.0.0.1", 0)));
    TW::Endpoint local;
    EXPECT_TRUE(s.getLocalEndpoint(local));
    s.close(false);
    return local.port();
}

// A listener at a loopback address that takes connections and never reads: what a group
// sends its member there goes out, and the member is never reported unreachable.
class SilentListener {
public:
    explicit SilentListener(const char* host) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &address.sin_addr);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 64) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error(std::string("cannot listen at ") + host);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

// Whether this process may make a network namespace (unshare -rn).
inline bool networkNamespacesAllowed()
{
    int status = 0;
    runCommand("unshare -rn true 2>/dev/null", &status);
    return status == 0;
}

// Runs the disabled test of this program inside a new network namespace, after the
// shell commands that set the namespace up, and expects it to pass.
inline void expectPassesInNamespace(const std::string& setup, const std::string& disabledTest)
{
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    int status = 0;
    const std::string out = runCommand("unshare -rn sh -c '" + setup + " && exec " + shellQuote(self) +
                                           " --gtest_filter=" + disabledTest + " --gtest_also_run_disabled_tests' 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

} // namespace TWTest
