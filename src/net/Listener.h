#pragma once
// Listeners: threads that own listening sockets and turn what arrives on them into
// connection objects for a hand-off function (by default the connection manager's).
// A ListenerThread serves one TCP or UDP socket; a ListenerPool serves several TCP
// sockets on one thread, woken by a socket monitor. A stopping ListenerThread shuts its
// socket down, which wakes its thread, under the lock its thread closes it under. Every
// listener admits what it accepts under the serving limits (ServingLimits.h): its cap
// and each host's share of it, and the deadlines of its connections, which a sweep
// shuts down once past them.
#include "foundation/Mutex.h"
#include "net/Connection.h"
#include "net/ServingLimits.h"
#include "net/SocketMonitor.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace TW {

// Receives an accepted connection, or a datagram connection with data waiting, on
// the listener's thread.
using ListenerHandoff = void (*)(ConnectionPtr);

// A socket of the kind (0 TCP, 1 UDP) bound to the endpoint (an empty host: any
// address), listening when TCP; the endpoint receives the bound address (so port 0
// becomes the system's choice). Invalid on failure.
ISocket createListeningSocket(Endpoint& endpoint, int kind);

class TWTimer;

class Listener {
public:
    // Takes the rules of the serving limits as they are now.
    Listener();
    virtual ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    virtual void stop();
    virtual void setHandoff(ListenerHandoff handoff);
    ListenerHandoff handoff();
    // Whether the thread was started (it may have ended since).
    bool started() const { return m_started.load(); }
    void join();
    // The connections it serves now.
    std::size_t servedCount() const { return m_served->count(); }
    int servedCap() const { return m_served->cap(); }

protected:
    void startThread();
    // For listeners that serve without a thread of their own.
    void markStarted() { m_started = true; }
    virtual int run_undetached() { return 0; }
    bool stopping();
    // The stored hand-off, else the manager's default for the kind.
    void handOff(const ConnectionPtr& connection, bool tcp);
    // An accepted socket as a served connection, with its log line; null when the
    // listener serves its cap already (the socket is closed then).
    ConnectionPtr acceptedConnection(const ISocket& accepted, const Endpoint& peer, const char* className);
    // Counts the connection among those served; false: over the cap, the caller closes it.
    bool admit(Connection& connection);

    Mutex m_lock;

private:
    const std::shared_ptr<ServedConnections> m_served;
    // Shuts down those past their deadlines every second, from the first connection on.
    std::unique_ptr<TWTimer> m_sweeper;
    bool m_stop = false;
    ListenerHandoff m_handoff = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_started{false};
};

class ListenerThread : public Listener {
public:
    // Takes the listening socket; the thread starts when its local address is read.
    ListenerThread(const ISocket& socket, bool tcp);
    ~ListenerThread() override;

    void stop() override;
    const Endpoint& localEndpoint() const { return m_local; }
    const ISocket& socket() const { return m_socket; }
    bool tcp() const { return m_tcp; }

protected:
    int run_undetached() override;

private:
    ISocket m_socket;
    Endpoint m_local;
    bool m_tcp;
};

class ListenerPool : public Listener {
public:
    ListenerPool();
    ~ListenerPool() override;

    // The pool takes the listening socket (closed when the pool ends).
    void addSocket(const ISocket& socket);
    void setHandoff(ListenerHandoff handoff) override;
    void stop() override;
    // The live pool registered for the hand-off; a deleted pool is never found.
    static ListenerPool* find(ListenerHandoff handoff);
    std::size_t socketCount();

protected:
    int run_undetached() override;

private:
    std::unique_ptr<ISocketMonitor> m_monitor;
    std::vector<ISocket> m_sockets;
};

} // namespace TW
