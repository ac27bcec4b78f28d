// The kernel's own record of a TCP connection, which the C library's copy of it does not
// carry in full: compiled on its own, as its header and the library's cannot meet.
#include "platform/Sockets.h"

#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace TW::Platform {

bool bytesAcknowledged(SOCKET s, std::uint64_t& bytes)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return false;
    bytes = info.tcpi_bytes_acked;
    return true;
}

} // namespace TW::Platform
