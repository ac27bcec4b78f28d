/*
 * Wraps the platform's socket calls around one atomically stored handle, which the operations load
 * afresh instead of caching it across a wait. Endpoints become network addresses through
 * endpointToAddress, which may look a name up, and come back through addressToEndpoint. Failures
 * are treated differently: bind, listen and the two endpoint queries close the handle, connect
 * does so on request, and the transfer calls leave it open. The subnet helpers at the end touch no
 * handle and compare in host byte order.
 */
#include "net/ISocket.h"

#include "foundation/AppLog.h"

#include <cctype>
#include <climits>

namespace TW {

namespace {

constexpr const char* kSocketClass = "ISocket";
constexpr const char* kNetCategory = "Net";

} // namespace

// Copies the number only. The handle held before is not closed, so an owner has to close it before
// it is assigned to.
ISocket& ISocket::operator=(const ISocket& other)
{
    // Relaxed order is enough because the atomic protects just the number and publishes no other
    // data between threads.
    m_handle.store(other.handle(), std::memory_order_relaxed);
    return *this;
}

bool ISocket::create(int kind, bool ipv6)
{
    const int family = ipv6 ? Platform::AF_INET6_VALUE : Platform::AF_INET_VALUE;
    SOCKET s = INVALID_SOCKET;
    if (kind == KindTcp)
        s = Platform::socket(family, Platform::SOCK_STREAM_VALUE, Platform::IPPROTO_TCP_VALUE);
    else if (kind == KindUdp)
        s = Platform::socket(family, Platform::SOCK_DGRAM_VALUE, Platform::IPPROTO_UDP_VALUE);
    else
        Platform::WSASetLastError(Platform::WSAESOCKTNOSUPPORT);
    // An unknown kind arrives here too, with its error number set above, so one branch logs every
    // failure and m_handle keeps its old value.
    if (s == INVALID_SOCKET) {
        TW_LOG(LogLevel::Warning, kNetCategory, kSocketClass, "create",
               "Unable to create socket. SOCKERRNO = " << Platform::WSAGetLastError());
        return false;
    }
    m_handle.store(s, std::memory_order_relaxed);
    return valid();
}

void ISocket::close(bool shutdownFirst)
{
    // The exchange takes the number out in one step: of two threads closing this same object, only
    // one gets it and reaches closesocket. Copies hold their own number and are not covered by
    // this.
    const SOCKET s = m_handle.exchange(INVALID_SOCKET, std::memory_order_relaxed);
    if (s == INVALID_SOCKET)
        return;
    if (shutdownFirst)
        Platform::shutdown(s, Platform::SD_BOTH);
    Platform::closesocket(s);
}

bool ISocket::shutdownCopy(bool abortive)
{
    const SOCKET s = handle();
    if (s == INVALID_SOCKET)
        return false;
    // Linger belongs to the socket and not to this object, which is why setting it through a copy
    // affects the owner's close.
    if (abortive)
        setLinger(true, 0);
    return Platform::shutdown(s, Platform::SD_BOTH) != Platform::SOCKET_ERROR;
}

bool ISocket::connect(const Endpoint& endpoint, bool closeOnFailure)
{
    if (!valid()) {
        Platform::WSASetLastError(Platform::WSAENOTSOCK);
        return false;
    }
    if (Platform::connect(handle(), endpointToAddress(endpoint)) != Platform::SOCKET_ERROR)
        return true;
    // A non-blocking connect still in progress also reports SOCKET_ERROR, so a caller that means
    // to wait for it with select must pass closeOnFailure as false.
    if (closeOnFailure)
        close(false);
    return false;
}

bool ISocket::bind(const Endpoint& endpoint)
{
    if (!valid())
        return false;
    if (Platform::bind(handle(), endpointToAddress(endpoint)) != Platform::SOCKET_ERROR)
        return true;
    // Logged before close, whose own system calls may overwrite the last error number.
    TW_LOG(LogLevel::Warning, kNetCategory, kSocketClass, "bind",
           "::bind failed, code = " << Platform::WSAGetLastError());
    close(false);
    return false;
}

bool ISocket::listen(int backlog)
{
    if (!valid())
        return false;
    // Only a negative backlog is replaced; 0 is passed on as it is.
    if (Platform::listen(handle(), backlog < 0 ? Platform::SOMAXCONN_VALUE : backlog) != Platform::SOCKET_ERROR)
        return true;
    TW_LOG(LogLevel::Warning, kNetCategory, kSocketClass, "listen",
           "::listen failed, code = " << Platform::WSAGetLastError());
    close(false);
    return false;
}

bool ISocket::accept(ISocket& out, Endpoint& peer)
{
    Platform::SocketAddress4 address;
    SOCKET s = INVALID_SOCKET;
    if (valid())
        s = Platform::accept(handle(), &address);
    else
        Platform::WSASetLastError(Platform::WSAENOTSOCK);
    // Stored on failure too, so out becomes invalid then. A handle it held before is overwritten
    // without being closed, and peer is left untouched.
    out.m_handle.store(s, std::memory_order_relaxed);
    if (out.valid())
        addressToEndpoint(address, peer, true);
    return out.valid();
}

bool ISocket::getLocalEndpoint(Endpoint& out, bool keepAny)
{
    Platform::SocketAddress4 address;
    if (valid() && Platform::getsockname(handle(), address) != Platform::SOCKET_ERROR) {
        addressToEndpoint(address, out, keepAny);
        return true;
    }
    // An invalid handle also comes this way, and close then does nothing.
    close(false);
    return false;
}

bool ISocket::getRemoteEndpoint(Endpoint& out)
{
    Platform::SocketAddress4 address;
    if (valid() && Platform::getpeername(handle(), address) != Platform::SOCKET_ERROR) {
        addressToEndpoint(address, out, true);
        return true;
    }
    // Asking for the peer of a socket that is not connected fails as well, so the question itself
    // costs the caller the socket.
    close(true);
    return false;
}

int ISocket::select(int flags, const TimeOut* timeout)
{
    if (!valid())
        return Closed;
    long long wait = -1;
    // The wait is in microseconds: 2 seconds and 500000 microseconds give 2500000. A negative sum
    // is raised to 0, a mere poll, because -1 stands for no limit.
    if (timeout)
        wait = std::max(0LL, static_cast<long long>(timeout->seconds) * 1000000LL + timeout->microseconds);
    const int ready = Platform::selectOne(handle(), flags & (Read | Write | Error), wait);
    if (ready == Platform::SOCKET_ERROR) {
        const int error = Platform::WSAGetLastError();
        // An interrupted wait answers 0 like a time-out, even when no time-out was given, so
        // callers waiting without limit must still expect 0 and wait again.
        if (error == Platform::WSAEINTR)
            return valid() ? 0 : Closed;
        // The number was closed elsewhere: closing it again here could hit a file
        // opened since, so this copy only forgets it.
        if (error == Platform::WSAENOTSOCK)
            m_handle.store(INVALID_SOCKET, std::memory_order_relaxed);
        else
            close(false);
        return Closed;
    }
    // This object may have been closed by another thread during the wait, and the readiness then
    // speaks of a handle it no longer holds.
    if (!valid())
        return Closed;
    return ready;
}

int ISocket::recv(void* buffer, int length, bool peek)
{
    if (!valid())
        return -1;
    // One call, no loop: fewer bytes than length may arrive, and on TCP 0 for a nonzero length
    // means that the peer has ended its sending.
    return Platform::recv(handle(), buffer, length, peek ? Platform::MSG_PEEK_VALUE : 0);
}

int ISocket::recvFrom(void* buffer, int length, Endpoint& sender, bool peek)
{
    if (!valid())
        return -1;
    Platform::SocketAddress4 from;
    const int n = Platform::recvfrom(handle(), buffer, length, peek ? Platform::MSG_PEEK_VALUE : 0, &from);
    // An empty datagram gives 0 and still has a sender; only a failure leaves sender unchanged.
    if (n >= 0)
        addressToEndpoint(from, sender, true);
    return n;
}

int ISocket::send(const void* buffer, int length, bool route)
{
    if (!valid())
        return -1;
    // A stream socket may accept fewer bytes than length; sending the rest is up to the caller.
    return Platform::send(handle(), buffer, length, route ? 0 : Platform::MSG_DONTROUTE_VALUE);
}

int ISocket::sendTo(const Endpoint& endpoint, const void* buffer, int length)
{
    if (!valid())
        return -1;
    // The empty host is caught here because resolveHost would turn it into address 0. The system
    // refuses broadcasts until setBroadcast(true) has been called.
    const Platform::SocketAddress4 to =
        endpoint.host().empty() ? broadcastAddress(endpoint.port()) : endpointToAddress(endpoint);
    return Platform::sendto(handle(), buffer, length, 0, to);
}

int ISocket::pendingError()
{
    if (!valid())
        return -1;
    int error = 0;
    int size = sizeof error;
    // Reading SO_ERROR also clears it, so the caller must keep the answer. If the query itself
    // fails, its own error number is returned instead.
    if (Platform::getsockopt(handle(), Platform::SOL_SOCKET_VALUE, Platform::SO_ERROR_VALUE, &error, &size) ==
        Platform::SOCKET_ERROR)
        return Platform::WSAGetLastError();
    return error;
}

bool ISocket::setBlocking(bool blocking)
{
    // The argument is inverted: the ioctl takes 1 for non-blocking.
    if (valid() && Platform::ioctlsocketNonBlocking(handle(), blocking ? 0 : 1) != Platform::SOCKET_ERROR)
        return true;
    TW_LOG(LogLevel::Warning, kNetCategory, kSocketClass, "setBlocking",
           "ioctl failed trying to set socket to " << (blocking ? "blocking." : "non blocking."));
    return false;
}

// Shared by the on/off options; method and optionName serve only the log line.
bool ISocket::setFlagOption(int level, int name, bool on, const char* method, const char* optionName)
{
    const std::int32_t value = on ? 1 : 0;
    if (Platform::setsockopt(handle(), level, name, &value, sizeof value) != Platform::SOCKET_ERROR)
        return true;
    TW_LOG(LogLevel::Note, kNetCategory, kSocketClass, method, "setsockopt returned SOCKET_ERROR for " << optionName);
    return false;
}

bool ISocket::setTcpNoDelay(bool on)
{
    return setFlagOption(Platform::IPPROTO_TCP_VALUE, Platform::TCP_NODELAY_VALUE, on, "setTcpNoDelay",
                         "TCP_NODELAY");
}

bool ISocket::setKeepAlive(bool on)
{
    return setFlagOption(Platform::SOL_SOCKET_VALUE, Platform::SO_KEEPALIVE_VALUE, on, "setKeepAlive",
                         "SO_KEEPALIVE");
}

bool ISocket::setReuseAddr(bool on)
{
    return setFlagOption(Platform::SOL_SOCKET_VALUE, Platform::SO_REUSEADDR_VALUE, on, "setReuseAddr",
                         "SO_REUSEADDR");
}

bool ISocket::setBroadcast(bool on)
{
    return setFlagOption(Platform::SOL_SOCKET_VALUE, Platform::SO_BROADCAST_VALUE, on, "setBroadcast",
                         "SO_BROADCAST");
}

bool ISocket::setLinger(bool on, int seconds)
{
    Platform::WsaLinger value;
    value.l_onoff = on ? 1 : 0;
    // The field has 16 bits, so 65546 becomes 10 and 65536 becomes 0, which with linger on means
    // an abortive close.
    value.l_linger = static_cast<std::uint16_t>(seconds & 0xFFFF);
    if (Platform::setsockopt(handle(), Platform::SOL_SOCKET_VALUE, Platform::SO_LINGER_VALUE, &value,
                             sizeof value) != Platform::SOCKET_ERROR)
        return true;
    TW_LOG(LogLevel::Note, kNetCategory, kSocketClass, "setLinger", "setsockopt returned SOCKET_ERROR for SO_LINGER");
    return false;
}

bool ISocket::setTimeOption(int name, long seconds, long microseconds, const char* method, const char* optionName)
{
    // 1 second and 500000 microseconds give 1500. Parts below a millisecond are dropped, so 999
    // microseconds alone give 0, which these options take as no time-out.
    const auto value = static_cast<std::uint32_t>(seconds * 1000 + microseconds / 1000);
    if (Platform::setsockopt(handle(), Platform::SOL_SOCKET_VALUE, name, &value, sizeof value) !=
        Platform::SOCKET_ERROR)
        return true;
    TW_LOG(LogLevel::Note, kNetCategory, kSocketClass, method, "setsockopt returned SOCKET_ERROR for " << optionName);
    return false;
}

bool ISocket::setRecvTimeout(long seconds, long microseconds)
{
    return setTimeOption(Platform::SO_RCVTIMEO_VALUE, seconds, microseconds, "setRecvTimeout", "SO_RCVTIMEO");
}

bool ISocket::setSendTimeout(long seconds, long microseconds)
{
    return setTimeOption(Platform::SO_SNDTIMEO_VALUE, seconds, microseconds, "setSendTimeout", "SO_SNDTIMEO");
}

// --- Addresses ---

std::uint32_t ISocket::resolveHost(const TWString& host)
{
    std::vector<std::uint32_t> addresses;
    // The list starts empty here, so true guarantees a first element.
    return resolveHostAll(host, addresses) ? addresses.front() : 0;
}

bool ISocket::resolveHostAll(const TWString& host, std::vector<std::uint32_t>& addresses)
{
    // Addresses already in the list count for the result, so only a caller passing an empty list
    // learns whether this host resolved.
    if (host.empty())
        return !addresses.empty();
    // The cast matters because isalpha is undefined for negative values, which a plain char above
    // 127 may have.
    if (std::isalpha(static_cast<unsigned char>(host[0]))) {
        Platform::resolveName(host, addresses);
    } else {
        // inet_addr cannot tell 255.255.255.255 from text that is no address.
        std::uint32_t address = 0;
        if (Platform::parseDottedAddress(host, address))
            addresses.push_back(address);
    }
    return !addresses.empty();
}

Platform::SocketAddress4 ISocket::endpointToAddress(const Endpoint& endpoint)
{
    Platform::SocketAddress4 a;
    a.address = resolveHost(endpoint.host());
    // Only the port is converted; resolveHost already answers in network order.
    a.port = Platform::hostToNet16(endpoint.port());
    return a;
}

void ISocket::addressToEndpoint(const Platform::SocketAddress4& address, Endpoint& endpoint, bool keepAny)
{
    TWString host;
    addressToText(address.address, host, keepAny);
    endpoint = Endpoint(host, Platform::netToHost16(address.port));
}

void ISocket::addressToText(std::uint32_t address, TWString& text, bool keepAny)
{
    // A cleared host is not neutral: sendTo reads an endpoint without a host as a broadcast.
    if (address == 0 && !keepAny)
        text.clear();
    else
        text = Platform::addressText(address);
}

Platform::SocketAddress4 ISocket::broadcastAddress(std::uint16_t port)
{
    Platform::SocketAddress4 a;
    // All bits are set, so the value is the same in either byte order.
    a.address = Platform::INADDR_NONE_VALUE;
    a.port = Platform::hostToNet16(port);
    return a;
}

std::uint32_t ISocket::prefixMask(int prefix)
{
    // Both ends are handled apart because shifting a 32-bit value by 32 or by a negative count is
    // undefined. In between, a prefix of 24 shifts by 8 and gives 0xFFFFFF00.
    if (prefix <= 0)
        return 0;
    if (prefix >= 32)
        return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - prefix);
}

std::uint32_t ISocket::maskAddress(std::uint32_t address, int prefix)
{
    return Platform::hostToNet32(Platform::netToHost32(address) & prefixMask(prefix));
}

bool ISocket::sameSubnet(std::uint32_t a, std::uint32_t b, int prefix)
{
    const std::uint32_t mask = prefixMask(prefix);
    return (Platform::netToHost32(a) & mask) == (Platform::netToHost32(b) & mask);
}

bool ISocket::sameSubnet(std::uint32_t a, const TWString& host, int prefix)
{
    // A host that does not resolve is compared as address 0.
    return sameSubnet(a, resolveHost(host), prefix);
}

} // namespace TW
