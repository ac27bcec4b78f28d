#pragma once
// One TCP conversation with a peer: a client connection this side opens (and opens
// again when it finds it broken), or a server-side one made from an accepted socket.
// Transfers throw IExceptions with the socket error codes and close the connection
// first; connecting never throws. Threads share a connection through its recursive
// lock, which remembers since when it is held.
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "net/ISocket.h"
#include "wire/IRequestConnection.h"
#include "wire/SecureAlgorithm.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace TW {

class Request;

class Connection : public IRequestConnection {
public:
    // Not connected, may not connect: for datagram and other subclasses.
    Connection();
    Connection(const TWString& host, std::uint16_t port, int timeoutSeconds);
    Connection(const Endpoint& remote, int timeoutSeconds);
    // An accepted socket. An empty remote is read from the socket; so is an empty
    // local of a server-side connection.
    Connection(const ISocket& accepted, bool serverSide, const Endpoint& remote, const Endpoint& local);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() override;

    Request* createRequest(const TWString& interfaceName, const TWString& commandName);

    void sendData(const void* bytes, std::size_t length) override;
    void readFully(void* buffer, std::size_t length) override;
    int recvData(void* buffer, int length) override;
    int peekData(void* buffer, int length) override;
    bool waitForData();
    bool waitForData(long seconds, long microseconds) override;
    bool checkConnection();
    bool connected() const { return m_connected; }
    bool connect(int timeoutSeconds);
    bool reconnect();
    void disconnect() override;
    int incrementIdle();
    void setIdle(int idle);
    int idle() const { return m_idle; }
    ISocket& socket() { return m_socket; }
    const Endpoint& localEndpoint() const { return m_local; }
    const Endpoint& remoteEndpoint() const override { return m_remote; }
    void lock() override;
    void unlock() override;
    bool locked() const { return m_lockDepth.load() != 0; }
    // Milliseconds since the epoch at the outermost lock; 0 while unlocked.
    std::int64_t lockedSince() const { return m_lockedSince.load(); }
    bool serverSide() const { return m_serverSide; }
    bool socketValid() const { return m_socket.valid(); }
    void setReapable(bool reapable) { m_reapable = reapable; }
    bool reapable() const { return m_reapable; }
    // Forgets the socket without closing it: the handle now belongs to someone else.
    void detachSocket();
    void setMayConnect(bool on) { m_mayConnect = on; }
    bool mayConnect() const { return m_mayConnect; }
    bool hasSecureAlgorithm() const { return m_secureAlgorithm != nullptr; }
    void setSecureAlgorithm(std::unique_ptr<SecureAlgorithm> algorithm) { m_secureAlgorithm = std::move(algorithm); }
    // Throws 3113 "not a secure connection" without one. Each new socket starts without one.
    SecureAlgorithm& secureAlgorithm();
    SecureAlgorithm* sessionCipher() override { return m_secureAlgorithm.get(); }
    void setTimeout(int seconds) { m_timeout = seconds; }
    int timeout() const override { return m_timeout; }

    void reportFailure() override;
    [[noreturn]] void failTimedOut() override;

    // Opens the socket when needed and allowed; the caller holds the lock.
    virtual bool connectIfNeeded();

protected:
    void onConnect();
    void onDisconnect();
    // Raw transfers; the caller holds the lock.
    int realRecv(void* buffer, int length);
    int realPeek(void* buffer, int length);
    int realSend(const void* bytes, std::size_t length);
    bool realWaitForData(const ISocket::TimeOut* timeout);
    virtual void close();
    // Throws the socket error as an IException (code 1 "IException thrown." when
    // there is none to name).
    [[noreturn]] static void throwSocketError(int error, const TWString& prefix = TWString(), int fallback = 0);

    std::atomic<bool> m_connected{false};
    bool m_serverSide = false;
    bool m_reapable = false;
    std::atomic<int> m_lockDepth{0};
    ISocket m_socket;
    std::atomic<int> m_idle{0};
    bool m_mayConnect = false;
    int m_timeout = -1;
    Endpoint m_local;
    Endpoint m_remote;
    Mutex m_mutex;
    std::unique_ptr<SecureAlgorithm> m_secureAlgorithm;
    std::atomic<std::int64_t> m_lockedSince{0};

private:
    int realReceive(void* buffer, int length, bool peek);
    int guardedReceive(void* buffer, int length, bool peek);
};

using ConnectionPtr = CountedPointer<Connection>;

// Holds a connection locked for its scope; a release-idle value other than 0 is
// stored as the connection's idle count when it lets go.
class ConnectionLock {
public:
    ConnectionLock() = default;
    explicit ConnectionLock(const ConnectionPtr& connection) { assign(connection); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;
    ~ConnectionLock() { release(); }

    void assign(const ConnectionPtr& connection);
    void release();
    void setReleaseIdle(int idle) { m_releaseIdle = idle; }
    const ConnectionPtr& connection() const { return m_connection; }

private:
    ConnectionPtr m_connection;
    int m_releaseIdle = 0;
};

} // namespace TW
