#pragma once
// The TCP listener of completion-style serving (UseOverlappedIO): one completion port
// (an epoll set) and a worker per processor. The listening socket is watched like any
// other: the worker that finds it readable accepts while connections wait, and each
// accepted connection is served by an OverlappedRequest on the same port, its
// completions taken by whichever worker is free. There is no accept thread.
#include "net/Listener.h"
#include "net/OverlappedIO.h"

#include <memory>

namespace TW {

class OverlappedListener;

// The accept operation: one at a time on the listening socket, submitted again after
// every connection it took.
class OverlappedAccept : public OverlappedOperation {
public:
    OverlappedAccept(const CompletionPortPtr& port, OverlappedListener* listener);

    void prepare() override;
    bool onComplete(std::uint32_t bytes) override;
    int transfer() override;
    SOCKET handle() const override;
    bool wantsWrite() const override { return false; }

    const ISocket& accepted() const { return m_accepted; }
    const Endpoint& peer() const { return m_peer; }

private:
    OverlappedListener* m_listener;
    ISocket m_accepted;
    Endpoint m_peer;
};

class OverlappedListener : public Listener {
public:
    // Takes the listening socket (closed when the listener ends). Throws 3073 when no
    // completion port can be made. Serving begins with start, once the hand-off is set.
    OverlappedListener(const ISocket& socket, int workers);
    ~OverlappedListener() override;

    // Starts the workers and watches the listening socket.
    void start();
    // One empty completion per worker, the workers joined, the port closed.
    void stop() override;
    // Called on a worker for each accepted connection; false: the operation stays.
    bool onAcceptComplete(OverlappedAccept& accept);

    // One worker per processor this process may run on.
    static int defaultWorkerCount();
    std::size_t workerCount() const { return m_workers.count(); }
    const Endpoint& localEndpoint() const { return m_local; }
    const CompletionPortPtr& port() const { return m_workers.port(); }
    SOCKET socketHandle() const;

private:
    ISocket m_socket;
    Endpoint m_local;
    CompletionWorkers m_workers;
    std::unique_ptr<OverlappedAccept> m_accept;
    bool m_shutDown = false;
};

} // namespace TW
