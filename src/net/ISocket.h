#pragma once
// One IPv4 TCP or UDP socket handle, thin: no buffering, no lock, never throws.
// Every operation answers a success flag, a byte count (-1 on failure) or a
// readiness mask, and logs what failed (category "Net", class "ISocket"); the
// reason of a failure is Platform::WSAGetLastError(), a Winsock number.
//
// Ownership: an ISocket is a value that names a handle. Copies name the same
// handle, and destroying a copy never closes it; exactly one object, the owner,
// calls close. Another holder that must stop the traffic (a listener stopping
// itself, a shutdown, an abortive reap) calls shutdownCopy, which wakes every
// thread blocked on the socket without freeing the number: the system hands a
// closed number out again at once, so a second close could hit an unrelated file.
//
// Threads: the owner serialises use of one handle. Another thread may shut it down
// (or its owner close it) while select or recv wait; they then answer 8 or -1, or
// the readiness and end of a connection shut down. A select that finds its number
// closed elsewhere forgets the number rather than closing it again.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"
#include "platform/Sockets.h"
#include "wire/Endpoint.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace TW {

using Platform::INVALID_SOCKET;
using Platform::SOCKET;

class ASocket : public CountedBody {
public:
    ~ASocket() override = default;
    virtual SOCKET handle() const = 0;
    virtual bool setBlocking(bool blocking) = 0;
    virtual bool valid() const = 0;
    virtual void close(bool shutdownFirst) = 0;
    virtual bool create(int kind, bool ipv6) = 0;
    virtual bool connect(const Endpoint& endpoint, bool closeOnFailure) = 0;
};

class ISocket : public ASocket {
public:
    // Kinds of create.
    static constexpr int KindTcp = 0;
    static constexpr int KindUdp = 1;
    // Flags and results of select; Closed is answered alone.
    static constexpr int Read = 1;
    static constexpr int Write = 2;
    static constexpr int Error = 4;
    static constexpr int Closed = 8;

    struct TimeOut {
        long seconds = 0;
        long microseconds = 0;
    };

    ISocket() = default;
    // Takes the handle over as it is.
    explicit ISocket(SOCKET handle) : m_handle(handle) {}
    ISocket(const ISocket& other) : ASocket(), m_handle(other.handle()) {}
    explicit ISocket(const ASocket& other) : m_handle(other.handle()) {}
    ISocket& operator=(const ISocket& other);
    // Never closes the handle (see above).
    ~ISocket() override = default;

    SOCKET handle() const override { return m_handle.load(std::memory_order_relaxed); }
    bool valid() const override { return handle() != INVALID_SOCKET; }
    // Kind 0 TCP, 1 UDP. The new handle replaces the stored one, which is not closed;
    // another kind makes nothing and keeps the handle.
    [[nodiscard]] bool create(int kind, bool ipv6) override;
    // Nothing when invalid; shutdown of both directions first when asked.
    void close(bool shutdownFirst) override;
    // For a holder that is not the owner: wakes every thread blocked on the socket
    // and ends its traffic, leaving the handle open for the owner's close. Abortive
    // sets linger {1, 0} first, so that the owner's close resets the connection.
    bool shutdownCopy(bool abortive);
    [[nodiscard]] bool connect(const Endpoint& endpoint, bool closeOnFailure) override;
    // A failure closes the socket (no shutdown).
    [[nodiscard]] bool bind(const Endpoint& endpoint);
    // A negative backlog is the system's largest. A failure closes the socket.
    [[nodiscard]] bool listen(int backlog);
    // The accepted handle goes into out; peer is its address when valid.
    [[nodiscard]] bool accept(ISocket& out, Endpoint& peer);
    // 0.0.0.0 gives an empty host unless keepAny. A failure closes (no shutdown).
    [[nodiscard]] bool getLocalEndpoint(Endpoint& out, bool keepAny = false);
    // A failure closes with shutdown.
    [[nodiscard]] bool getRemoteEndpoint(Endpoint& out);

    // Flags 1 read, 2 write, 4 error; the ready ones among them, 0 on time-out, 8
    // when the socket is or became invalid. No time-out waits without limit.
    [[nodiscard]] int select(int flags, const TimeOut* timeout);
    [[nodiscard]] int select(int flags) { return select(flags, nullptr); }
    [[nodiscard]] int select(long seconds, long microseconds, int flags)
    {
        const TimeOut t{seconds, microseconds};
        return select(flags, &t);
    }

    [[nodiscard]] int recv(void* buffer, int length, bool peek = false);
    // The sender's 0.0.0.0 is given as that text.
    [[nodiscard]] int recvFrom(void* buffer, int length, Endpoint& sender, bool peek = false);
    // route false sends with MSG_DONTROUTE.
    [[nodiscard]] int send(const void* buffer, int length, bool route = true);
    // An empty host sends to 255.255.255.255 at the endpoint's port.
    [[nodiscard]] int sendTo(const Endpoint& endpoint, const void* buffer, int length);
    // The pending error of the socket (SO_ERROR) as a Winsock number; -1 when invalid.
    int pendingError();

    bool setBlocking(bool blocking) override;
    bool setTcpNoDelay(bool on);
    bool setKeepAlive(bool on);
    bool setReuseAddr(bool on);
    bool setBroadcast(bool on);
    // The linger time is the low 16 bits of seconds.
    bool setLinger(bool on, int seconds);
    // seconds * 1000 + microseconds / 1000 milliseconds.
    bool setRecvTimeout(long seconds, long microseconds);
    bool setSendTimeout(long seconds, long microseconds);

    // Addresses are IPv4 in network byte order.
    // "" gives 0; a text beginning with a letter is looked up by name (its first
    // address, 0 when it does not resolve); anything else is read as a dotted
    // address (0 when it is none).
    static std::uint32_t resolveHost(const TWString& host);
    // The same rule, appending every address; true when the list is not empty after.
    static bool resolveHostAll(const TWString& host, std::vector<std::uint32_t>& addresses);
    static Platform::SocketAddress4 endpointToAddress(const Endpoint& endpoint);
    static void addressToEndpoint(const Platform::SocketAddress4& address, Endpoint& endpoint, bool keepAny);
    static void addressToText(std::uint32_t address, TWString& text, bool keepAny);
    static Platform::SocketAddress4 broadcastAddress(std::uint16_t port);
    // The leading prefix bits of the address kept; a prefix of 0 keeps none, above
    // 32 keeps all.
    static std::uint32_t maskAddress(std::uint32_t address, int prefix);
    static bool sameSubnet(std::uint32_t a, std::uint32_t b, int prefix);
    static bool sameSubnet(std::uint32_t a, const TWString& host, int prefix);
    // The mask of prefix leading bits in host byte order (0 for 0).
    static std::uint32_t prefixMask(int prefix);

private:
    bool setFlagOption(int level, int name, bool on, const char* method, const char* optionName);
    bool setTimeOption(int name, long seconds, long microseconds, const char* method, const char* optionName);

    std::atomic<SOCKET> m_handle{INVALID_SOCKET};
};

} // namespace TW
