#pragma once
// Completion-style serving on epoll. An operation names one transfer on one socket
// (a receive, a send or an accept); submitting it tries the transfer at once and,
// when the socket is not ready, leaves it in the port's epoll set (one-shot) until a
// worker finds the socket ready and tries again. Either way the operation then gets
// its completion: the byte count, 0 when the socket ended or failed. A socket has at
// most one operation submitted at a time, so its state is touched by one thread at a
// time. An operation submitted while the thread is already completing another waits
// until that one returns, so chains of completions never nest.
//
// A request that its servant does not run one-way is served on the worker that read it,
// once its chain of completions is done (so that its servant sends and waits as on any
// thread), while another worker is left to read; else on the serving policy's pool. The
// connection's next request is read after its reply went, or after it ran when it
// expects none; one-way commands go to their servant's own policy at once.
//
// OverlappedRequest is the per-connection state machine of a served connection:
// header, body read in place into its own buffer, dispatch, reply, next header.
//
// A socket that changes roles (ConnectionManager's transforms) leaves its operation
// behind: what the operation still had to send, and the room held for it, go to the
// connection that takes the socket over; the operation touches the socket no more and
// ends once neither the port nor the request's dispatch holds it.
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "net/Connection.h"
#include "net/IncomingRequest.h"
#include "wire/Request.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace TW {

class OverlappedOperation;
class OverlappedRequest;
class ThreadPolicy;

// An accepted connection served by completions. Closed by anyone else (the reaper,
// the manager's shutdown) it is only shut down: that completes the operation waiting
// on it, which then closes the handle itself. So the number is never freed while the
// port may still watch it, and no waiting operation is left behind.
class OverlappedConnection : public Connection {
public:
    OverlappedConnection(const ISocket& accepted, const Endpoint& remote, const Endpoint& local);
    // The serving operation's own close.
    void closeServed();
    // The operation serving it from now on (nullptr: none); under the connection's lock.
    void setOperation(OverlappedRequest* operation) { m_operation = operation; }
    OverlappedRequest* operation() const { return m_operation; }

protected:
    void close() override;
    void takeOutputUnderWay() override;

private:
    // Under the connection's lock.
    bool m_servedClose = false;
    OverlappedRequest* m_operation = nullptr;
};

class CompletionPort : public CountedBody {
public:
    // Throws 3073 when the system refuses the epoll set or the wake-up counter.
    CompletionPort();
    ~CompletionPort() override;
    CompletionPort(const CompletionPort&) = delete;
    CompletionPort& operator=(const CompletionPort&) = delete;

    // Tries the operation's transfer now; completes it, or leaves it waiting for its socket.
    void submit(OverlappedOperation* operation);
    // One worker: takes completions until it receives an empty one.
    void runWorker();
    // Waits up to the time (-1: without limit) for one completion: 1 an operation was
    // completed, 0 none came, -1 an empty completion was taken.
    int takeOne(int timeoutMs);
    // One empty completion per count; each ends one worker.
    void postShutdown(int count);
    // Once the workers ended: operations still waiting for their sockets are abandoned
    // (their connections closed) and deleted; later submits complete with 0 bytes.
    void close();
    bool closed();
    // Operations alive on this port (waiting, running or out with a dispatch).
    std::size_t liveCount();
    // Where requests that expect a reply are dispatched: the manager's "ConnMgr", set
    // before the workers start; the thread manager's policy of that name while none is
    // set or the one set has stopped.
    void setServingPolicy(const SmartPointer<ThreadPolicy>& policy);
    SmartPointer<ThreadPolicy> servingPolicy() const;
    // The workers taking completions, set before they start.
    void setWorkerCount(int count) { m_workerCount.store(count); }
    // A request may be served on the thread that completed it: false when that would
    // leave no worker to read (the caller hands it to the serving policy); else
    // endDispatch follows once it has been served.
    bool reserveDispatch();
    void endDispatch() { m_dispatching.fetch_sub(1); }

private:
    friend class OverlappedOperation;
    void track(OverlappedOperation* operation);
    void untrack(OverlappedOperation* operation);
    // False when the port is closed or the socket cannot be watched.
    bool arm(OverlappedOperation* operation);
    void complete(OverlappedOperation* operation);

    int m_epoll = -1;
    int m_wake = -1;
    // Arms share it, side by side on every worker; close takes it alone, so that it
    // sees every operation either armed or not.
    std::shared_mutex m_gate;
    std::atomic<bool> m_closed{false};
    // Guards the live set.
    Mutex m_lock;
    std::set<OverlappedOperation*> m_live;
    SmartPointer<ThreadPolicy> m_servingPolicy;
    std::atomic<int> m_workerCount{1};
    // Requests being served on the threads that completed them.
    std::atomic<int> m_dispatching{0};
};

using CompletionPortPtr = CountedPointer<CompletionPort>;

// A completion port and the workers that take its completions.
class CompletionWorkers {
public:
    // Throws 3073 when no completion port can be made.
    explicit CompletionWorkers(int count);
    ~CompletionWorkers();
    CompletionWorkers(const CompletionWorkers&) = delete;
    CompletionWorkers& operator=(const CompletionWorkers&) = delete;

    void start();
    // One empty completion per worker, the workers joined, the port closed.
    void stop();
    const CompletionPortPtr& port() const { return m_port; }
    std::size_t count() const { return m_count; }

private:
    CompletionPortPtr m_port;
    std::size_t m_count;
    std::vector<std::thread> m_threads;
    bool m_stopped = false;
};

class OverlappedOperation {
public:
    enum State : std::int32_t { Ready = 1, Sending = 2, Receiving = 3, Accepting = 4 };

    // A tracked operation is deleted by the port when it is abandoned.
    OverlappedOperation(const CompletionPortPtr& port, bool tracked);
    virtual ~OverlappedOperation();
    OverlappedOperation(const OverlappedOperation&) = delete;
    OverlappedOperation& operator=(const OverlappedOperation&) = delete;

    virtual void prepare() {}
    // True when the operation is finished and is to be deleted.
    virtual bool onComplete(std::uint32_t bytes) = 0;
    // The transfer itself: the byte count (above 0), 0 when the socket ended or
    // failed, -1 when it would have to wait.
    virtual int transfer() = 0;
    virtual SOCKET handle() const = 0;
    // Waits for the socket to become writable rather than readable.
    virtual bool wantsWrite() const { return m_state == Sending; }
    // The port closed while the operation waited for its socket: true when it is to be
    // deleted now.
    virtual bool abandon() { return true; }
    // The connection whose lock is held from the transfer until the operation waits
    // in the set: a reaper that closes it under that lock cannot free the number between.
    virtual ConnectionPtr socketOwner() const { return nullptr; }

    void reset()
    {
        prepare();
        m_remaining = 0;
        m_state = Ready;
    }
    std::int32_t state() const { return m_state; }
    std::int32_t remaining() const { return m_remaining; }
    const CompletionPortPtr& port() const { return m_port; }

protected:
    // The next submit waits for the socket without trying the transfer first: after a
    // reply, the next request has seldom come yet.
    void waitFirst() { m_waitFirst = true; }

    std::int32_t m_state = Ready;
    std::int32_t m_remaining = 0;

private:
    friend class CompletionPort;
    bool m_waitFirst = false;
    CompletionPortPtr m_port;
    bool m_tracked;
    std::atomic<bool> m_armed{false};
};

class OverlappedRequest : public OverlappedOperation, public IncomingRequest {
public:
    // Ready, with a header read prepared; getNextMessage (or start) starts it.
    OverlappedRequest(const CompletionPortPtr& port, const ConnectionPtr& connection);
    ~OverlappedRequest() override;

    // Starts reading the next header; never has a message at once.
    bool getNextMessage() override;
    // Serves a connection whose socket another connection held before: what that one
    // left to go is sent first, then the next header is read, by the port's workers.
    void start();
    // Finalises the reply (enciphered when the request came so) and sends it.
    void send() override;
    void send(const RequestConnectionPtr& connection) override;

    void prepare() override;
    bool onComplete(std::uint32_t bytes) override;
    int transfer() override;
    SOCKET handle() const override;
    bool abandon() override;
    ConnectionPtr socketOwner() const override { return m_served; }

    // Serves the whole request with its servant on this thread (a reserved dispatch).
    void serve(const InterfacePtr& servant);
    // A request without a reply that held the connection has been served: the next one
    // is read, unless the socket went to another connection meanwhile (then it ends).
    void readNext();
    // Under the connection's lock, its socket going to another connection: the bytes
    // still to send are appended to rest and the room held for them returned; the
    // operation touches the socket no more.
    std::size_t giveAway(std::vector<std::uint8_t>& rest);

private:
    void postReceive();
    void closeConnection();
    bool messageComplete();
    // Under the connection's lock: the operation serves it from now on.
    void serveConnection();
    // Under the connection's lock, before a submit: the next step is a receive; the
    // next message's, once the reply went and nothing else holds the request; a send of
    // bytes that are no reply (the socket's last holder left them).
    void expectReceive();
    void expectNext();
    void expectSend(std::vector<std::uint8_t> bytes, std::size_t room);

    // The reply being sent: where in the buffer the rest begins and how long it is.
    std::size_t m_sendOffset = 0;
    std::uint32_t m_sendLength = 0;
    // The bytes being sent are the reply of the request being served.
    bool m_replying = false;
    // A one-way request gave its connection to the next reader.
    bool m_handedOver = false;
    // A request without a reply, served before the connection's next one is read.
    bool m_inlineOneWay = false;
    // Room held for bytes the socket's last holder left, until they went.
    std::size_t m_inheritedRoom = 0;
    // Under the connection's lock. The servant sent the reply itself: the dispatch's own
    // send is still to come, and until it does the request is not read over.
    bool m_awaitDispatch = false;
    // Nothing of it waits on the port or in a worker's queue.
    bool m_portIdle = true;
    // The socket went to another connection.
    bool m_givenAway = false;
};

} // namespace TW
