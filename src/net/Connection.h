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
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace TW {

class Connection;
class IncomingShare;
class Request;

// A served connection's place among what its listener serves: it counts there until
// the connection's socket closes, or moves with the socket to another connection.
class ConnectionSlot {
public:
    virtual ~ConnectionSlot() = default;
    // The connection that holds the socket from now on.
    virtual void attach(Connection& connection) = 0;
};

// Where a served connection stands, for the deadlines of the serving limits.
enum class ServingPhase : std::uint8_t {
    // Accepted; nothing received yet.
    FirstByte,
    // Between whole requests: the last reply went (or the one-way request was taken).
    Idle,
    // A message has begun and is not whole yet.
    Message,
    // A whole request is being served; its reply has not begun to go.
    Serving,
    // Its reply is going: since its first byte.
    Replying,
};

// Where a served connection stands, seen at one moment by a thread that does not hold
// its lock.
struct ServingLook {
    ServingPhase phase = ServingPhase::FirstByte;
    std::int64_t since = 0;
    std::uint64_t messageBytes = 0;
    // Bytes of a next message wait unread on the socket.
    bool bytesWaiting = false;
    // Replies wait for their reader to take them (under the reply's deadline, not waiting).
    bool replying = false;
};

// The replies a served connection's reader has still to take: one run of them, from
// the first byte of a reply that found none outstanding until the reader's system has
// acknowledged the last byte of the last one. Replies that wait behind others join
// the run, so that what the reader takes counts from the run's first byte.
struct ReplyLook {
    // When the run's first byte went, and when its reader last took bytes of it.
    std::int64_t since = 0;
    std::int64_t movedAt = 0;
    // Bytes of the run its reader's system acknowledged.
    std::uint64_t taken = 0;
    // Bytes handed to the socket wait for the reader (not for this side).
    bool behind = false;
};

class Connection : public IRequestConnection {
public:
    // What a served connection hands its socket in one send. Served sends never wait:
    // each takes what the socket has room for at once, so the time read before the one
    // that takes a reply's last byte is when that byte went, whatever the step. A step
    // as large as a socket's buffer grows keeps a large reply from costing many more
    // calls and wake-ups (in steps of 256 KiB a 64 MiB reply moved at two thirds of the
    // speed).
    static constexpr std::size_t ServedSendStep = 4096 * 1024;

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
    void sendBuffer(std::vector<std::uint8_t>& bytes) override;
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
    // Called once when the connection closes (its peer went, a failure, a close of this
    // side), on the closing thread under the connection's lock; not when its socket goes
    // on to another connection. False, and nothing kept, when it is no longer connected.
    bool whenClosed(std::function<void()> handler);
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

    // Counts this connection in its listener's limits until its socket closes (close)
    // or moves on (takeSlot, when the connection manager changes its role).
    void holdSlot(std::unique_ptr<ConnectionSlot> slot);
    std::unique_ptr<ConnectionSlot> takeSlot();
    // When bytes last moved on it (or it was made): steady-clock milliseconds.
    std::int64_t lastActive() const { return m_lastActive.load(std::memory_order_relaxed); }
    void noteActivity();
    // The serving phase, since when (ServingLimits::now()) and the bytes of the message
    // under way; the readers and the serving mark it as a request comes and goes.
    ServingPhase servingPhase() const { return m_phase.load(std::memory_order_acquire); }
    std::int64_t phaseSince() const { return m_phaseSince.load(std::memory_order_relaxed); }
    std::uint64_t messageBytes() const { return m_messageBytes.load(std::memory_order_relaxed); }
    // Bytes of a message arrived; the first of a message begins it.
    void messageBytesArrived(std::size_t bytes);
    // The message is whole: its request is being served.
    void messageWhole();
    // The request is done with (its reply went, or none is due): the connection waits
    // for the next one from now, unless a reply already marked when.
    void servingDone();
    // The reply of the request being served begins to go (false: no request is being
    // served, the bytes are no reply of one).
    bool replyStarted();
    // Bytes were handed to the socket at the time (read before they went); whole: they
    // were the last of the reply, the connection waits for its next request from then.
    void bytesSent(std::int64_t at, std::size_t bytes, bool whole);
    // When the last byte of a message arrived (ServingLimits::now()).
    std::int64_t messageMovedAt() const { return m_messageMovedAt.load(std::memory_order_relaxed); }
    // Looks at the replies outstanding at the time given: false when none are (the last
    // run's last byte acknowledged, or none began); what the reader's system
    // acknowledged is read from the socket (without that record, all that was handed
    // counts as taken).
    bool observeReplies(std::int64_t now, ReplyLook& look);
    // When the reader was last seen to have taken every reply (0: never).
    std::int64_t repliesTakenAt() const { return m_repliesTakenAt.load(std::memory_order_relaxed); }
    // One consistent look at where it stands, without its lock and without waiting:
    // false when bytes were moving on it (it is busy, not waiting). Whether bytes of a
    // next message wait unread is asked of the socket only when asked for (a system
    // call; otherwise bytesWaiting stays false).
    bool lookAtServing(ServingLook& look, bool askSocket = true);
    // Whether bytes are being taken from or handed to its socket right now.
    bool transferring() const { return (m_transfers.load() & 1u) != 0; }
    // Marks a transfer on the socket, the holder of its lock taking or handing bytes and
    // telling where the connection stands by them, so that a look never sees the bytes
    // gone and the connection's state not yet told. Nothing in it waits or closes.
    class Transfer {
    public:
        explicit Transfer(Connection& c) : m_connection(c) { m_connection.beginTransfer(); }
        ~Transfer() { m_connection.endTransfer(); }
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

    private:
        Connection& m_connection;
    };
    // Takes the lock only when no other thread holds it.
    bool tryLock();
    // For a reader that found the lock held and does not wait: once its holder lets it
    // go, the connection is handed back to the connection manager to be watched again.
    void watchWhenFree();
    // A served connection holds the bytes of an incoming message against the
    // process-wide budget of the serving limits and its address's share of it; a
    // client connection holds nothing.
    bool holdIncoming(std::size_t bytes) override;
    void releaseIncoming(std::size_t bytes) override;
    // A connection the connection manager's monitor serves never waits on its reader:
    // what the socket cannot take at once waits here, the monitor watching the socket
    // for room, and the sender goes on. The request's room in the budget stays held
    // with it until the last byte went (or the connection closed).
    void setServedByMonitor() { m_servedByMonitor.store(true); }
    bool outputWaiting() const { return m_outputWaiting.load(); }
    bool keepRoomWhileSending(std::size_t bytes) override;
    enum class Output {
        // All of it went.
        Sent,
        // The socket took what it could: watched for room again.
        More,
        // Another thread holds the connection: sent once that one lets it go.
        Busy,
        // The peer is gone or the socket failed: closed.
        Closed,
    };
    // On the monitor's thread: hands the socket what waits, without waiting (for its
    // room or the connection's lock), at most a few steps at a time.
    Output sendWaitingOutput();
    // The socket changes roles (ConnectionManager's transforms): what still waits to go
    // on it, and the room in the budget held for it, go with it to the connection that
    // takes the socket over, which sends them before anything of its own.
    void handWaitingOutputTo(Connection& next);
    // Takes what waits to go (from its first byte not sent) for a sender of another kind
    // that serves the socket now; returns the room in the budget held for it, which the
    // caller gives back once the bytes went.
    std::size_t takeWaitingOutput(std::vector<std::uint8_t>& bytes);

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
    // A served connection's send: never blocks holding the socket's bytes back; waits
    // for room instead (a shutdown from the serving limits ends the wait), unless the
    // monitor serves it: then what is left waits for the monitor to find room.
    // The bytes may be those of owned, which it then takes over when they must wait.
    void realSendServed(const std::uint8_t* bytes, std::size_t length, std::vector<std::uint8_t>* owned = nullptr);
    virtual void close();
    // Under the lock, the socket about to change roles: a subclass whose bytes under way
    // are kept elsewhere puts them (and their room) with the waiting output.
    virtual void takeOutputUnderWay() {}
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
    // Read under the manager's lock when it looks for a connection to share.
    std::atomic<int> m_timeout{-1};
    Endpoint m_local;
    Endpoint m_remote;
    Mutex m_mutex;
    std::unique_ptr<SecureAlgorithm> m_secureAlgorithm;
    std::atomic<std::int64_t> m_lockedSince{0};
    std::atomic<std::int64_t> m_lastActive{0};
    std::atomic<ServingPhase> m_phase{ServingPhase::FirstByte};
    std::atomic<std::int64_t> m_phaseSince{0};
    std::atomic<std::uint64_t> m_messageBytes{0};
    std::atomic<std::int64_t> m_messageMovedAt{0};
    // Bytes the serving handed to the socket.
    std::atomic<std::uint64_t> m_bytesSent{0};
    // The run of replies outstanding (ReplyLook), under its own lock: the sender and the
    // serving limits' sweep both change it, and neither waits on the other meanwhile.
    std::mutex m_replyLock;
    bool m_replyRun = false;
    // A reply of the run is still being handed to the socket.
    bool m_replyOpen = false;
    std::int64_t m_runSince = 0;
    std::int64_t m_runMovedAt = 0;
    // When its last byte was handed, and when it was last seen outstanding: its reader
    // took the last byte after both.
    std::int64_t m_runHandedAt = 0;
    std::int64_t m_runSeenAt = 0;
    // Where the run began in the count of bytes handed (less what was queued before it).
    std::int64_t m_runBase = 0;
    std::uint64_t m_runTaken = 0;
    std::atomic<std::int64_t> m_repliesTakenAt{0};
    // Odd while a transfer is under way.
    std::atomic<std::uint32_t> m_transfers{0};
    // A reader waits for the lock to be let go.
    std::atomic<bool> m_watchWhenFree{false};
    // Under the lock.
    std::unique_ptr<ConnectionSlot> m_slot;
    // A served connection's address's share of the budget, from its making on.
    std::shared_ptr<IncomingShare> m_incomingShare;
    std::atomic<bool> m_servedByMonitor{false};
    // Set while bytes wait in m_waitingOutput (under the lock), read without it.
    std::atomic<bool> m_outputWaiting{false};
    std::vector<std::uint8_t> m_waitingOutput;
    std::size_t m_waitingSent = 0;
    // Whether the waiting bytes end a reply, and the budget's room held for them.
    bool m_waitingEndsReply = false;
    std::size_t m_waitingRoom = 0;
    // The buffer sendBuffer hands sendData, which this class may take over instead of
    // copying what must wait (under the lock).
    std::vector<std::uint8_t>* m_ownedOutput = nullptr;
    // Its own lock: set by a thread that may hold another's lock the closing thread takes.
    std::mutex m_closedLock;
    std::function<void()> m_whenClosed;

private:
    void enterPhase(ServingPhase phase);
    // Under the lock: what waits from the connection before (the socket changed roles)
    // goes first, waiting for room as any send of this side does.
    void sendInheritedOutput();
    // Under the lock: the bytes wait for the monitor to find room on the socket.
    void deferOutput(const std::uint8_t* bytes, std::size_t length, std::size_t sent, bool endsReply,
                     std::vector<std::uint8_t>* owned);
    // Under the lock: the waiting bytes are gone or dropped; their room goes back.
    void dropWaitingOutput();
    void beginTransfer();
    void endTransfer();
    int realReceive(void* buffer, int length, bool peek);
    int guardedReceive(void* buffer, int length, bool peek);
    void send(const void* bytes, std::size_t length, std::vector<std::uint8_t>* owned);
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
