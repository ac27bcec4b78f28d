/*
 * Offers IPv4 sockets with Winsock-style calls and error numbers on top of the Linux ones. The
 * wrappers convert addresses and some option values, call the matching system function and record
 * a failure as a Winsock number for WSAGetLastError. A success does not reset that number, so it
 * has meaning only right after a failed call. Addresses and ports stay in network byte order
 * throughout. Inside this namespace the system functions need their leading ::, since the plain
 * names are the wrappers themselves.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace TW::Platform {

// These are the platform's own numbers, so families, levels, option names and flags go to the
// system calls untranslated. Only errors and the timeout and linger values are converted.
const int AF_INET_VALUE = AF_INET;
const int AF_INET6_VALUE = AF_INET6;
const int SOCK_STREAM_VALUE = SOCK_STREAM;
const int SOCK_DGRAM_VALUE = SOCK_DGRAM;
const int IPPROTO_TCP_VALUE = IPPROTO_TCP;
const int IPPROTO_UDP_VALUE = IPPROTO_UDP;
const int SOL_SOCKET_VALUE = SOL_SOCKET;
const int TCP_NODELAY_VALUE = TCP_NODELAY;
const int SO_KEEPALIVE_VALUE = SO_KEEPALIVE;
const int SO_REUSEADDR_VALUE = SO_REUSEADDR;
const int SO_BROADCAST_VALUE = SO_BROADCAST;
const int SO_LINGER_VALUE = SO_LINGER;
const int SO_RCVTIMEO_VALUE = SO_RCVTIMEO;
const int SO_SNDTIMEO_VALUE = SO_SNDTIMEO;
const int SO_ERROR_VALUE = SO_ERROR;
const int SOMAXCONN_VALUE = SOMAXCONN;
const int SD_BOTH = SHUT_RDWR;
const int MSG_PEEK_VALUE = MSG_PEEK;
const int MSG_DONTWAIT_VALUE = MSG_DONTWAIT;
const int MSG_DONTROUTE_VALUE = MSG_DONTROUTE;

namespace {

// One number per thread, so a failure in one does not overwrite what another is about to read.
thread_local int t_lastSocketError = 0;

// Records the failure of the call just made and passes its result on.
template <class T>
T failedWithErrno(T result)
{
    // This must run straight after the failed call, before anything else can change errno.
    t_lastSocketError = winsockErrorOf(errno);
    return result;
}

int checked(int result)
{
    return result < 0 ? failedWithErrno(SOCKET_ERROR) : result;
}

// Port and address are copied without swapping, so the caller must already have them in network
// order, for instance through hostToNet16.
sockaddr_in toSockaddr(const SocketAddress4& a)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = a.port;
    sa.sin_addr.s_addr = a.address;
    return sa;
}

// An IPv6 or other address reads as 0.0.0.0 with its port where it has one.
SocketAddress4 fromSockaddr(const sockaddr_storage& ss)
{
    SocketAddress4 a;
    if (ss.ss_family == AF_INET) {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
        a.address = sa->sin_addr.s_addr;
        a.port = sa->sin_port;
    } else if (ss.ss_family == AF_INET6) {
        a.port = reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port;
    }
    return a;
}

// Linux keeps these two options as a timeval, while callers here give and get a 32-bit count of
// milliseconds.
bool isTimeOption(int level, int name)
{
    return level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO);
}

} // namespace

int WSAGetLastError()
{
    return t_lastSocketError;
}

void WSASetLastError(int error)
{
    t_lastSocketError = error;
}

int winsockErrorOf(int posixError)
{
    // Several errno values can share one Winsock number, so the mapping cannot be reversed. An
    // unlisted number comes back unchanged.
    switch (posixError) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // This covers EWOULDBLOCK too, which is the same number on Linux; a second case for it would
    // not compile.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // A send after the peer reset the connection fails with EPIPE here.
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    default: return posixError;
    }
}

int winsockResolverErrorOf(int eaiError)
{
    switch (eaiError) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_MEMORY: return WSAENOBUFS;
    // Here errno holds the real cause, so this function must be called right after the resolver.
    case EAI_SYSTEM: return winsockErrorOf(errno);
    default: return WSANO_RECOVERY;
    }
}

SOCKET socket(int family, int type, int protocol)
{
    // Close-on-exec keeps the socket out of programs started later, as by spawnDetached. Otherwise
    // a child could hold the connection open after this process closed it.
    const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    return s < 0 ? failedWithErrno(INVALID_SOCKET) : s;
}

int closesocket(SOCKET s)
{
    return checked(::close(s));
}

int shutdown(SOCKET s, int how)
{
    return checked(::shutdown(s, how));
}

int bind(SOCKET s, const SocketAddress4& address)
{
    const sockaddr_in sa = toSockaddr(address);
    return checked(::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int listen(SOCKET s, int backlog)
{
    return checked(::listen(s, backlog));
}

SOCKET accept(SOCKET s, SocketAddress4* peer)
{
    sockaddr_storage ss{};
    socklen_t length = sizeof ss;
    // Setting the flag in the same call leaves no moment in which another thread could start a
    // program that inherits the socket. The new socket starts out blocking even when s is not.
    const int a = ::accept4(s, reinterpret_cast<sockaddr*>(&ss), &length, SOCK_CLOEXEC);
    if (a < 0)
        return failedWithErrno(INVALID_SOCKET);
    if (peer)
        *peer = fromSockaddr(ss);
    return a;
}

int connect(SOCKET s, const SocketAddress4& address)
{
    const sockaddr_in sa = toSockaddr(address);
    return checked(::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int getsockname(SOCKET s, SocketAddress4& address)
{
    sockaddr_storage ss{};
    socklen_t length = sizeof ss;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &length) < 0)
        return failedWithErrno(SOCKET_ERROR);
    address = fromSockaddr(ss);
    return 0;
}

int getpeername(SOCKET s, SocketAddress4& address)
{
    sockaddr_storage ss{};
    socklen_t length = sizeof ss;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &length) < 0)
        return failedWithErrno(SOCKET_ERROR);
    address = fromSockaddr(ss);
    return 0;
}

int recv(SOCKET s, void* buffer, int length, int flags)
{
    // A negative length becomes 0 rather than a huge size_t, and the count fits the result because
    // the length was an int. On a stream socket, 0 for a length above 0 means the peer has closed
    // its side.
    const ssize_t n = ::recv(s, buffer, static_cast<std::size_t>(std::max(length, 0)), flags);
    return n < 0 ? failedWithErrno(SOCKET_ERROR) : static_cast<int>(n);
}

int recvfrom(SOCKET s, void* buffer, int length, int flags, SocketAddress4* from)
{
    // Zeroed because the kernel may give no sender, as on a stream socket; *from then gets a
    // default SocketAddress4 instead of stray bytes.
    sockaddr_storage ss{};
    socklen_t size = sizeof ss;
    const ssize_t n = ::recvfrom(s, buffer, static_cast<std::size_t>(std::max(length, 0)), flags,
                                 reinterpret_cast<sockaddr*>(&ss), &size);
    if (n < 0)
        return failedWithErrno(SOCKET_ERROR);
    if (from)
        *from = fromSockaddr(ss);
    return static_cast<int>(n);
}

int send(SOCKET s, const void* buffer, int length, int flags)
{
    // Without MSG_NOSIGNAL, sending on a broken connection would raise SIGPIPE, which by default
    // ends the process. With it the call fails with EPIPE, seen by callers as WSAECONNRESET. The
    // result can be less than length, and the rest is left to the caller.
    const ssize_t n = ::send(s, buffer, static_cast<std::size_t>(std::max(length, 0)), flags | MSG_NOSIGNAL);
    return n < 0 ? failedWithErrno(SOCKET_ERROR) : static_cast<int>(n);
}

int sendto(SOCKET s, const void* buffer, int length, int flags, const SocketAddress4& to)
{
    const sockaddr_in sa = toSockaddr(to);
    const ssize_t n = ::sendto(s, buffer, static_cast<std::size_t>(std::max(length, 0)), flags | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return n < 0 ? failedWithErrno(SOCKET_ERROR) : static_cast<int>(n);
}

int setsockopt(SOCKET s, int level, int name, const void* value, int length)
{
    if (!value || length < 0) {
        t_lastSocketError = WSAEFAULT;
        return SOCKET_ERROR;
    }
    if (isTimeOption(level, name)) {
        if (length < static_cast<int>(sizeof(std::uint32_t))) {
            t_lastSocketError = WSAEFAULT;
            return SOCKET_ERROR;
        }
        std::uint32_t milliseconds;
        std::memcpy(&milliseconds, value, sizeof milliseconds);
        timeval tv{};
        // 1500 ms become 1 s and 500000 microseconds; the remainder keeps tv_usec below a million.
        // Zero stays zero, which means no timeout.
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
        return checked(::setsockopt(s, level, name, &tv, sizeof tv));
    }
    if (level == SOL_SOCKET && name == SO_LINGER) {
        if (length < static_cast<int>(sizeof(WsaLinger))) {
            t_lastSocketError = WSAEFAULT;
            return SOCKET_ERROR;
        }
        WsaLinger w;
        std::memcpy(&w, value, sizeof w);
        // Copied field by field because the layouts differ: the system's linger holds two ints.
        linger l{};
        l.l_onoff = w.l_onoff;
        l.l_linger = w.l_linger;
        return checked(::setsockopt(s, level, name, &l, sizeof l));
    }
    return checked(::setsockopt(s, level, name, value, static_cast<socklen_t>(length)));
}

int getsockopt(SOCKET s, int level, int name, void* value, int* length)
{
    if (!value || !length || *length < 0) {
        t_lastSocketError = WSAEFAULT;
        return SOCKET_ERROR;
    }
    if (isTimeOption(level, name)) {
        if (*length < static_cast<int>(sizeof(std::uint32_t))) {
            t_lastSocketError = WSAEFAULT;
            return SOCKET_ERROR;
        }
        timeval tv{};
        socklen_t size = sizeof tv;
        if (::getsockopt(s, level, name, &tv, &size) < 0)
            return failedWithErrno(SOCKET_ERROR);
        // Parts of a millisecond are dropped, so 1 s and 500999 microseconds read as 1500. The
        // clamp keeps long times from wrapping round in 32 bits.
        const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
        const auto milliseconds = static_cast<std::uint32_t>(std::clamp<long long>(ms, 0, UINT32_MAX));
        std::memcpy(value, &milliseconds, sizeof milliseconds);
        *length = sizeof milliseconds;
        return 0;
    }
    if (level == SOL_SOCKET && name == SO_LINGER) {
        if (*length < static_cast<int>(sizeof(WsaLinger))) {
            t_lastSocketError = WSAEFAULT;
            return SOCKET_ERROR;
        }
        linger l{};
        socklen_t size = sizeof l;
        if (::getsockopt(s, level, name, &l, &size) < 0)
            return failedWithErrno(SOCKET_ERROR);
        WsaLinger w;
        w.l_onoff = static_cast<std::uint16_t>(l.l_onoff != 0);
        w.l_linger = static_cast<std::uint16_t>(l.l_linger);
        std::memcpy(value, &w, sizeof w);
        *length = sizeof w;
        return 0;
    }
    socklen_t size = static_cast<socklen_t>(*length);
    if (::getsockopt(s, level, name, value, &size) < 0)
        return failedWithErrno(SOCKET_ERROR);
    // SO_ERROR answers an errno; callers of this layer expect Winsock numbers.
    if (level == SOL_SOCKET && name == SO_ERROR && size == sizeof(int)) {
        // The socket's pending error comes back as the value and does not touch the last error.
        // Reading it also clears it in the kernel, so a second call would not see it again.
        int e;
        std::memcpy(&e, value, sizeof e);
        e = e == 0 ? 0 : winsockErrorOf(e);
        std::memcpy(value, &e, sizeof e);
    }
    *length = static_cast<int>(size);
    return 0;
}

int ioctlsocketNonBlocking(SOCKET s, unsigned long nonBlocking)
{
    // F_SETFL replaces the whole set of flags, so the others are read first and kept.
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0)
        return failedWithErrno(SOCKET_ERROR);
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags ? 0 : checked(::fcntl(s, F_SETFL, wanted));
}

bool bytesUnacknowledged(SOCKET s, std::uint64_t& bytes)
{
    int queued = 0;
    // For TCP, SIOCOUTQ counts data sent but not acknowledged together with data not sent yet.
    // Failure shows in the result alone: bytes and the last error stay as they were.
    if (::ioctl(s, SIOCOUTQ, &queued) != 0 || queued < 0)
        return false;
    bytes = static_cast<std::uint64_t>(queued);
    return true;
}

int selectOne(SOCKET s, int flags, long long timeoutMicroseconds)
{
    // poll ignores a negative descriptor and would simply wait out the timeout, so it is refused
    // here.
    if (s < 0) {
        t_lastSocketError = WSAENOTSOCK;
        return SOCKET_ERROR;
    }
    pollfd p{};
    p.fd = s;
    if (flags & SelectRead)
        p.events |= POLLIN;
    if (flags & SelectWrite)
        p.events |= POLLOUT;
    if (flags & SelectError)
        p.events |= POLLPRI;
    int timeoutMs = -1;
    // Rounded up, so that a short wait does not turn into none: 1 microsecond gives 1 ms and 1500
    // give 2. Zero only looks and returns at once, and a negative timeout keeps -1, which waits
    // without limit.
    if (timeoutMicroseconds >= 0)
        timeoutMs = static_cast<int>(std::min<long long>((timeoutMicroseconds + 999) / 1000, INT_MAX));
    const int n = ::poll(&p, 1, timeoutMs);
    // A signal ends the wait with WSAEINTR; it is not resumed here, so the caller decides.
    if (n < 0)
        return failedWithErrno(SOCKET_ERROR);
    if (n == 0)
        return 0;
    // A descriptor that is not open does not make poll fail; it shows up as this bit.
    if (p.revents & POLLNVAL) {
        t_lastSocketError = WSAENOTSOCK;
        return SOCKET_ERROR;
    }
    // The sets of select: a hang-up or error is readable, an error writable too, and
    // an error or urgent data is in the error set.
    int ready = 0;
    if ((flags & SelectRead) && (p.revents & (POLLIN | POLLHUP | POLLERR)))
        ready |= SelectRead;
    if ((flags & SelectWrite) && (p.revents & (POLLOUT | POLLERR)))
        ready |= SelectWrite;
    if ((flags & SelectError) && (p.revents & (POLLPRI | POLLERR)))
        ready |= SelectError;
    // The result is a mask of the kinds that are ready, not a count of sockets.
    return ready;
}

std::uint32_t inet_addr(const char* text)
{
    return text ? ::inet_addr(text) : INADDR_NONE_VALUE;
}

bool parseDottedAddress(const std::string& text, std::uint32_t& address)
{
    in_addr a{};
    if (::inet_aton(text.c_str(), &a) == 0)
        return false;
    address = a.s_addr;
    return true;
}

std::string addressText(std::uint32_t address)
{
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

int resolveName(const std::string& name, std::vector<std::uint32_t>& addresses)
{
    addrinfo hints{};
    // SocketAddress4 has room for IPv4 only. Naming one socket type keeps the resolver from
    // listing each address once per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        t_lastSocketError = winsockResolverErrorOf(rc);
        return t_lastSocketError;
    }
    for (const addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET)
            continue;
        const std::uint32_t a = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        // Addresses are added behind those already in the vector and without repeats, so a caller
        // who wants this name's alone passes an empty one.
        if (std::find(addresses.begin(), addresses.end(), a) == addresses.end())
            addresses.push_back(a);
    }
    ::freeaddrinfo(result);
    return 0;
}

std::uint16_t hostToNet16(std::uint16_t v)
{
    // On a little-endian machine the two bytes change places: port 80, 0x0050, becomes 0x5000.
    return htons(v);
}

std::uint16_t netToHost16(std::uint16_t v)
{
    return ntohs(v);
}

std::uint32_t hostToNet32(std::uint32_t v)
{
    return htonl(v);
}

std::uint32_t netToHost32(std::uint32_t v)
{
    return ntohl(v);
}

} // namespace TW::Platform
