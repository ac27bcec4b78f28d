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
// A request that expects a reply is served on the worker that read it, once its chain
// of completions is done (so that its servant sends and waits as on any thread), while
// another worker is left to read; else on the serving policy's pool.
//
// OverlappedRequest is the per-connection state machine of an accepted connection:
// header, body read in place into its own buffer, dispatch, reply, next header.
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "net/Connection.h"
#include "net/IncomingRequest.h"
#include "wire/Request.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <shared_mutex>

namespace TW {

class OverlappedOperation;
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

protected:
    void close() override;

private:
    // Under the connection's lock.
    bool m_servedClose = false;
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
    // The port closed while the operation waited for its socket.
    virtual void abandon() {}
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
    // Ready, with a header read prepared; getNextMessage starts it.
    OverlappedRequest(const CompletionPortPtr& port, const ConnectionPtr& connection);
    ~OverlappedRequest() override;

    // Starts reading the next header; never has a message at once.
    bool getNextMessage() override;
    // Finalises the reply (enciphered when the request came so) and sends it.
    void send() override;
    void send(const RequestConnectionPtr& connection) override;

    void prepare() override;
    bool onComplete(std::uint32_t bytes) override;
    int transfer() override;
    SOCKET handle() const override;
    void abandon() override;
    ConnectionPtr socketOwner() const override { return m_served; }

    // Serves the whole request with its servant on this thread (a reserved dispatch).
    void serve(const InterfacePtr& servant);

private:
    void postReceive();
    void closeConnection();
    bool messageComplete();

    // The reply being sent: where in the buffer the rest begins and how long it is.
    std::size_t m_sendOffset = 0;
    std::uint32_t m_sendLength = 0;
    // The bytes being sent are the reply of the request being served.
    bool m_replying = false;
    // A one-way request gave its connection to the next reader.
    bool m_handedOver = false;
};

} // namespace TW
