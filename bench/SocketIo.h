/*
 * connectLoopback hands back a connected descriptor that the caller must close, and sendAll and
 * recvAll then move exactly n bytes over it. A failed connection throws, whereas a failed transfer
 * returns false.
 */
#pragma once
// Loopback connections and whole-buffer send and receive on blocking sockets, for the
// benchmarks' raw clients.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace TW::BenchSocket {

// A TCP connection to 127.0.0.1:PORT without Nagle's delay.
inline int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect");
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

inline bool sendAll(int fd, const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        // With MSG_NOSIGNAL a peer that has closed gives an error here instead of a SIGPIPE that
        // would end the program.
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

inline bool recvAll(int fd, std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        // Zero means the peer closed early. After a short read of 60 bytes out of 100, the next
        // pass asks for 40.
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace TW::BenchSocket
