#pragma once
// What the socket and connection tests share: where the python peers live and an
// integer socket option as the system reads it back.
#include <gtest/gtest.h>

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

} // namespace TWTest
