#pragma once
// What the socket and connection tests share: where the python peers live, an
// integer socket option as the system reads it back, loopback endpoints and a
// port nobody listens on.
#include "net/ISocket.h"
#include "support/Thrown.h"
#include "wire/Endpoint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/socket.h>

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

} // namespace TWTest
