#include "net/OverlappedIO.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "net/ConnectionManager.h"
#include "net/DispatchWork.h"
#include "net/NetSecurity.h"
#include "net/SanitizerHints.h"
#include "net/ServingLimits.h"
#include "wire/NetError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// What a peer's bytes bring about goes through the limiter: a peer repeats them at will.
constexpr TW::LogSource kOverlappedRequestLog{"Net", "OverlappedRequest"};

namespace TW {

namespace {

// Operations submitted on this thread while it completes another, in order; kept
// with its room, so a completion allocates nothing for it.
thread_local std::vector<OverlappedOperation*> t_completionQueue;
thread_local bool t_completing = false;

// Requests to serve on this thread once its chain of completions is done, each with
// its dispatch reserved on its port.
struct DeferredDispatch {
    InterfacePtr servant;
    OverlappedRequest* request;
};
thread_local std::vector<DeferredDispatch> t_deferredDispatches;
thread_local bool t_dispatching = false;

void serveDeferred()
{
    // Only the outermost runs them: a request served here may complete the next one of
    // its connection, which then waits its turn instead of nesting deeper.
    if (t_dispatching)
        return;
    t_dispatching = true;
    while (!t_deferredDispatches.empty()) {
        DeferredDispatch next = std::move(t_deferredDispatches.back());
        t_deferredDispatches.pop_back();
        const CompletionPortPtr port = next.request->port();
        try {
            next.request->serve(next.servant);
        } catch (...) {
            TW_LOG_LIMITED(LogLevel::Critical, "Net", "OverlappedConnectionWorker", "run_undetached",
                           "Caught unknown exception!");
        }
        port->endDispatch();
    }
    t_dispatching = false;
}

constexpr const char* kServingPolicy = "ConnMgr";

// A request without a reply served on the serving policy's pool: the connection's
// next request is read once it has run.
class InlineOneWayWork : public DispatchWork {
public:
    InlineOneWayWork(const InterfacePtr& servant, OverlappedRequest* request)
        : DispatchWork(servant, request, false), m_request(request)
    {
    }
    void run() override
    {
        HandleRequest();
        m_request->readNext();
    }

private:
    OverlappedRequest* m_request;
};

// What the workers are called in the process's thread list.
constexpr const char* kCompletionWorkerName = "TWOverlapped";

} // namespace

// --- OverlappedConnection ---

OverlappedConnection::OverlappedConnection(const ISocket& accepted, const Endpoint& remote, const Endpoint& local)
    : Connection(accepted, true, remote, local)
{
}

void OverlappedConnection::closeServed()
{
    lock();
    m_servedClose = true;
    close();
    unlock();
}

void OverlappedConnection::close()
{
    if (m_servedClose) {
        Connection::close();
        return;
    }
    // Wakes the operation that waits on it; the handle stays for its close.
    ISocket copy(m_socket);
    copy.shutdownCopy(false);
}

void OverlappedConnection::takeOutputUnderWay()
{
    OverlappedRequest* operation = std::exchange(m_operation, nullptr);
    if (!operation)
        return;
    m_waitingRoom += operation->giveAway(m_waitingOutput);
    if (m_waitingOutput.size() > m_waitingSent)
        m_outputWaiting.store(true);
}

// --- CompletionPort ---

CompletionPort::CompletionPort()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // A counter taken one at a time: each empty completion wakes exactly one worker.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    if (m_epoll < 0 || m_wake < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0) {
        const int error = errno;
        if (m_epoll >= 0)
            ::close(m_epoll);
        if (m_wake >= 0)
            ::close(m_wake);
        throw IException(NetError::UnsupportedListener,
                         TWString("Cannot make the completion port: ") + std::strerror(error));
    }
}

CompletionPort::~CompletionPort()
{
    ::close(m_epoll);
    ::close(m_wake);
}

void CompletionPort::track(OverlappedOperation* operation)
{
    MutexLock lock(m_lock);
    m_live.insert(operation);
}

void CompletionPort::untrack(OverlappedOperation* operation)
{
    MutexLock lock(m_lock);
    m_live.erase(operation);
}

std::size_t CompletionPort::liveCount()
{
    MutexLock lock(m_lock);
    return m_live.size();
}

bool CompletionPort::closed()
{
    return m_closed.load();
}

void CompletionPort::setServingPolicy(const SmartPointer<ThreadPolicy>& policy)
{
    m_servingPolicy = policy;
}

SmartPointer<ThreadPolicy> CompletionPort::servingPolicy() const
{
    if (m_servingPolicy && !m_servingPolicy->shuttingDown())
        return m_servingPolicy;
    return ThreadManager::getPolicy(kServingPolicy);
}

bool CompletionPort::reserveDispatch()
{
    const int workers = m_workerCount.load(std::memory_order_relaxed);
    int busy = m_dispatching.load(std::memory_order_relaxed);
    do {
        if (busy + 1 >= workers)
            return false;
    } while (!m_dispatching.compare_exchange_weak(busy, busy + 1));
    return true;
}

bool CompletionPort::arm(OverlappedOperation* operation)
{
    const SOCKET fd = operation->handle();
    if (fd == INVALID_SOCKET)
        return false;
    epoll_event ev{};
    ev.events = (operation->wantsWrite() ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    ev.data.ptr = operation;
    std::shared_lock gate(m_gate);
    if (m_closed.load(std::memory_order_relaxed))
        return false;
    operation->m_armed.store(true);
    int rc = epollArm(&m_epoll, EPOLL_CTL_MOD, fd, &ev);
    if (rc != 0 && errno == ENOENT)
        rc = epollArm(&m_epoll, EPOLL_CTL_ADD, fd, &ev);
    if (rc != 0) {
        operation->m_armed.store(false);
        return false;
    }
    return true;
}

void CompletionPort::submit(OverlappedOperation* operation)
{
    if (t_completing) {
        t_completionQueue.push_back(operation);
        return;
    }
    {
        struct Completing {
            Completing() { t_completing = true; }
            ~Completing()
            {
                t_completionQueue.clear();
                t_completing = false;
            }
        } completing;
        complete(operation);
        // By index: completing one may queue more.
        for (std::size_t i = 0; i < t_completionQueue.size(); ++i) {
            OverlappedOperation* next = t_completionQueue[i];
            next->port()->complete(next);
        }
    }
    serveDeferred();
}

void CompletionPort::complete(OverlappedOperation* operation)
{
    bool finished = false;
    {
        // The guard keeps its own reference: once armed, another worker may finish the
        // operation. It is held through the completion too, so that whoever holds the
        // connection's lock (a change of the socket's roles) finds the operation between
        // two steps, never in one.
        ConnectionLock guard(operation->socketOwner());
        int n = operation->m_waitFirst ? -1 : operation->transfer();
        operation->m_waitFirst = false;
        if (n < 0) {
            if (arm(operation))
                return;
            n = 0;
        }
        try {
            finished = operation->onComplete(static_cast<std::uint32_t>(n));
        } catch (const IException& e) {
            // A peer's bytes make a completion fail at will.
            TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Error, "Net", "OverlappedConnectionWorker", "run_undetached",
                              "Caught " << e.toString());
        } catch (const std::exception& e) {
            TW_LOG_LIMITED(LogLevel::Error, "Net", "OverlappedConnectionWorker", "run_undetached",
                           "Caught std::exception " << e.what());
        } catch (...) {
            TW_LOG_LIMITED(LogLevel::Critical, "Net", "OverlappedConnectionWorker", "run_undetached",
                           "Caught unknown exception!");
        }
    }
    if (finished)
        delete operation;
}

int CompletionPort::takeOne(int timeoutMs)
{
    epoll_event ev{};
    const int n = ::epoll_wait(m_epoll, &ev, 1, timeoutMs);
    epollReported(&m_epoll, n);
    if (n < 0 && errno != EINTR)
        TW_LOG(LogLevel::Error, "Net", "OverlappedConnectionWorker", "run_undetached",
               "epoll_wait failed: " << std::strerror(errno));
    if (n <= 0)
        return 0;
    if (!ev.data.ptr) {
        std::uint64_t one = 0;
        // Another worker may have taken the last one already.
        return ::read(m_wake, &one, sizeof one) == static_cast<ssize_t>(sizeof one) ? -1 : 0;
    }
    auto* operation = static_cast<OverlappedOperation*>(ev.data.ptr);
    operation->m_armed.store(false);
    submit(operation);
    return 1;
}

void CompletionPort::runWorker()
{
    while (takeOne(-1) >= 0) {
    }
    TW_LOG(LogLevel::Debug, "Net", "OverlappedConnectionWorker", "run_undetached",
           "Received completion status indicating shutdown!");
}

void CompletionPort::postShutdown(int count)
{
    if (count <= 0)
        return;
    const std::uint64_t value = static_cast<std::uint64_t>(count);
    if (::write(m_wake, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
        TW_LOG(LogLevel::Warning, "Net", "OverlappedListener", "shutdown",
               "GetLastError = " << errno << ", from PostQueuedCompletionStatus.");
}

void CompletionPort::close()
{
    std::vector<OverlappedOperation*> waiting;
    {
        std::unique_lock gate(m_gate);
        MutexLock lock(m_lock);
        m_closed = true;
        for (OverlappedOperation* operation : m_live) {
            if (operation->m_armed.load())
                waiting.push_back(operation);
        }
    }
    for (OverlappedOperation* operation : waiting) {
        if (operation->abandon())
            delete operation;
    }
}

// --- CompletionWorkers ---

CompletionWorkers::CompletionWorkers(int count)
    : m_port(makeCounted<CompletionPort>()), m_count(static_cast<std::size_t>(std::max(1, count)))
{
}

CompletionWorkers::~CompletionWorkers()
{
    stop();
}

void CompletionWorkers::start()
{
    if (!m_threads.empty() || m_stopped)
        return;
    m_port->setWorkerCount(static_cast<int>(m_count));
    for (std::size_t i = 0; i < m_count; ++i) {
        m_threads.emplace_back([port = m_port] { port->runWorker(); });
        ::pthread_setname_np(m_threads.back().native_handle(), kCompletionWorkerName);
    }
}

void CompletionWorkers::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_port->postShutdown(static_cast<int>(m_threads.size()));
    for (std::thread& worker : m_threads) {
        if (worker.joinable())
            worker.join();
    }
    m_threads.clear();
    m_port->close();
}

// --- OverlappedOperation ---

OverlappedOperation::OverlappedOperation(const CompletionPortPtr& port, bool tracked)
    : m_port(port), m_tracked(tracked)
{
    if (m_tracked)
        m_port->track(this);
}

OverlappedOperation::~OverlappedOperation()
{
    if (m_tracked)
        m_port->untrack(this);
}

// --- OverlappedRequest ---

OverlappedRequest::OverlappedRequest(const CompletionPortPtr& port, const ConnectionPtr& connection)
    : OverlappedOperation(port, true), IncomingRequest(connection)
{
    prepare();
}

OverlappedRequest::~OverlappedRequest()
{
    if (!m_served)
        return;
    ConnectionLock guard(m_served);
    if (auto* served = dynamic_cast<OverlappedConnection*>(m_served.get()); served && served->operation() == this)
        served->setOperation(nullptr);
    if (const std::size_t room = std::exchange(m_inheritedRoom, 0); room != 0)
        m_served->releaseIncoming(room);
}

void OverlappedRequest::prepare()
{
    if (const std::size_t room = std::exchange(m_inheritedRoom, 0); room != 0 && m_served)
        m_served->releaseIncoming(room);
    restart();
    m_sendOffset = 0;
    m_sendLength = 0;
    m_remaining = 0;
    m_state = Ready;
}

SOCKET OverlappedRequest::handle() const
{
    return m_served ? m_served->socket().handle() : INVALID_SOCKET;
}

int OverlappedRequest::transfer()
{
    // The socket is another connection's now.
    if (m_givenAway)
        return 0;
    const SOCKET fd = handle();
    const bool sending = m_state == Sending;
    const std::uint32_t length =
        sending ? std::min<std::uint32_t>(m_sendLength, Connection::ServedSendStep) : pieceLength();
    if (fd == INVALID_SOCKET || length == 0)
        return 0;
    for (;;) {
        int n = 0;
        {
            // Under the connection's lock, the connection learns of the bytes with them.
            const Connection::Transfer mark(*m_served);
            // Read before a reply's bytes go: its reader can see them only afterwards.
            const std::int64_t at = sending ? ServingLimits::now() : 0;
            n = sending ? Platform::send(fd, buffer().data() + m_sendOffset, static_cast<int>(length),
                                         Platform::MSG_DONTWAIT_VALUE)
                        : Platform::recv(fd, pieceStart(), static_cast<int>(length), Platform::MSG_DONTWAIT_VALUE);
            if (n > 0) {
                m_served->noteActivity();
                if (!sending) {
                    m_served->messageBytesArrived(static_cast<std::size_t>(n));
                } else {
                    const auto sent = static_cast<std::uint32_t>(n);
                    m_served->bytesSent(at, sent, m_replying && sent >= m_sendLength);
                    // Counted with the bytes, under the lock: a change of the socket's
                    // roles takes exactly the rest.
                    m_sendOffset += std::min(sent, m_sendLength);
                    m_sendLength -= std::min(sent, m_sendLength);
                    m_remaining = static_cast<std::int32_t>(m_sendLength);
                }
            }
        }
        if (n > 0)
            return n;
        if (n == 0)
            return 0;
        const int error = Platform::WSAGetLastError();
        if (error == Platform::WSAEINTR)
            continue;
        return error == Platform::WSAEWOULDBLOCK ? -1 : 0;
    }
}

bool OverlappedRequest::getNextMessage()
{
    const ConnectionPtr served = m_served;
    if (m_state != Ready || !served)
        return false;
    {
        // Submitted once the lock is let go: a request read whole at once is served at
        // the end of the submit, and no servant runs under the connection's lock.
        ConnectionLock guard(served);
        serveConnection();
        if (begun() || pieceLength() != HeaderSize)
            prepare();
        expectReceive();
    }
    port()->submit(this);
    return false;
}

void OverlappedRequest::start()
{
    const ConnectionPtr served = m_served;
    if (m_state != Ready || !served)
        return;
    {
        ConnectionLock guard(served);
        std::vector<std::uint8_t> bytes;
        const std::size_t room = served->takeWaitingOutput(bytes);
        if (bytes.empty()) {
            if (room != 0)
                served->releaseIncoming(room);
        } else {
            serveConnection();
            expectSend(std::move(bytes), room);
        }
    }
    if (m_state == Ready) {
        // Read on the port's workers: the caller turning its connection around may hold
        // what the servant of a request already waiting takes (a push's lock).
        waitFirst();
        getNextMessage();
    } else {
        port()->submit(this);
    }
}

void OverlappedRequest::serveConnection()
{
    if (auto* overlapped = dynamic_cast<OverlappedConnection*>(m_served.get()))
        overlapped->setOperation(this);
}

void OverlappedRequest::expectSend(std::vector<std::uint8_t> bytes, std::size_t room)
{
    prepare();
    mutableBuffer().swap(bytes);
    m_inheritedRoom = room;
    m_replying = false;
    m_sendOffset = 0;
    m_sendLength = static_cast<std::uint32_t>(size());
    m_remaining = static_cast<std::int32_t>(m_sendLength);
    m_state = Sending;
    m_portIdle = false;
}

void OverlappedRequest::expectReceive()
{
    m_remaining = static_cast<std::int32_t>(pieceLength());
    m_state = Receiving;
    m_portIdle = false;
}

void OverlappedRequest::postReceive()
{
    expectReceive();
    port()->submit(this);
}

void OverlappedRequest::expectNext()
{
    // The reply has gone (the connection waits for its next request since its last
    // byte): its room goes back.
    prepare();
    waitFirst();
    expectReceive();
}

std::size_t OverlappedRequest::giveAway(std::vector<std::uint8_t>& rest)
{
    m_givenAway = true;
    if (m_state != Sending || m_sendLength == 0)
        return 0;
    const std::uint8_t* from = buffer().data() + m_sendOffset;
    rest.insert(rest.end(), from, from + m_sendLength);
    m_sendOffset += m_sendLength;
    m_sendLength = 0;
    m_remaining = 0;
    return giveUpHeldIncoming() + std::exchange(m_inheritedRoom, 0);
}

void OverlappedRequest::send(const RequestConnectionPtr& connection)
{
    auto* other = dynamic_cast<Connection*>(connection.get());
    if (other && other != m_served.get())
        setServed(ConnectionPtr::share(other));
    send();
}

void OverlappedRequest::send()
{
    const ConnectionPtr served = m_served;
    // Submitted or deleted once the lock is let go (see getNextMessage).
    bool submit = false;
    bool finished = false;
    {
        ConnectionLock guard(served);
        // A one-way request's connection has a new reader: bytes from here would reach a
        // caller that reads none, and a second reader would follow them. One served before
        // the next is read has none to send either.
        if (m_handedOver || m_inlineOneWay) {
            finalize(false);
            return;
        }
        const bool servants = DispatchWork::inServantOf(this);
        if (m_givenAway || m_awaitDispatch) {
            // Its reply went once already, or its socket is another connection's:
            // nothing more goes. The dispatch's own send ends the servant's hold.
            if (servants) {
                m_awaitDispatch = true;
                return;
            }
            m_awaitDispatch = false;
            if (!m_portIdle)
                return; // the port's last completion goes on from here
            if (m_givenAway || !m_served) {
                finished = true;
            } else {
                expectNext();
                submit = true;
            }
        } else {
            // A servant that sends its reply itself holds the request until its
            // dispatch's own send: the next request is read only after that.
            m_awaitDispatch = servants;
            finalize(false);
            if (isSecure() && m_served) {
                std::vector<std::uint8_t> outer = NetSecurity::encipher(*this, *m_served);
                mutableBuffer().swap(outer);
            }
            m_replying = m_served && m_served->replyStarted();
            m_sendOffset = 0;
            m_sendLength = static_cast<std::uint32_t>(size());
            m_remaining = static_cast<std::int32_t>(m_sendLength);
            m_state = Sending;
            m_portIdle = false;
            submit = true;
        }
    }
    if (submit)
        port()->submit(this);
    else if (finished)
        delete this;
}

void OverlappedRequest::closeConnection()
{
    releaseIncoming();
    const ConnectionPtr served = m_served;
    if (served) {
        ConnectionLock guard(served);
        if (const std::size_t room = std::exchange(m_inheritedRoom, 0); room != 0)
            served->releaseIncoming(room);
        if (auto* overlapped = dynamic_cast<OverlappedConnection*>(served.get())) {
            if (overlapped->operation() == this)
                overlapped->setOperation(nullptr);
            overlapped->closeServed();
        } else {
            served->disconnect();
        }
    }
    setServed(nullptr);
}

bool OverlappedRequest::abandon()
{
    ConnectionLock guard(m_served);
    m_portIdle = true;
    if (!m_givenAway)
        closeConnection();
    // A dispatch still holding it deletes it with its own send.
    return !m_awaitDispatch;
}

bool OverlappedRequest::onComplete(std::uint32_t bytes)
{
    // The port holds it no more, unless it is submitted again below.
    m_portIdle = true;
    if (m_givenAway) {
        // Its socket is another connection's: nothing more of it here.
        return !m_awaitDispatch;
    }
    if (bytes == 0) {
        closeConnection();
        return !m_awaitDispatch;
    }
    if (m_state < 0)
        return false;
    if (m_state == 0 || m_state == Ready) {
        closeConnection();
        return true;
    }
    if (m_state == Sending) {
        // The transfer counted the bytes that went.
        if (m_sendLength > 0) {
            m_portIdle = false;
            port()->submit(this);
            return false;
        }
        // A servant that sent its reply itself: its dispatch's own send reads on.
        if (!m_awaitDispatch) {
            expectNext();
            port()->submit(this);
        }
        return false;
    }
    if (m_state != Receiving)
        return false;
    switch (took(bytes)) {
    case Progress::More:
        postReceive();
        return false;
    case Progress::Whole:
        m_remaining = 0;
        m_state = Ready;
        return messageComplete();
    case Progress::Foreign:
        break;
    case Progress::Refused:
        if (headerRefused())
            TW_LOG_LIMITED_AT(kOverlappedRequestLog, logKindOf(*refusal()), LogLevel::Warning, "onComplete",
                              "While trying to parseMessageHeader, caught " << refusal()->toString());
        break;
    }
    closeConnection();
    return true;
}

bool OverlappedRequest::messageComplete()
{
    if (m_served)
        m_served->setIdle(0);
    try {
        parseWhole();
    } catch (const IException& e) {
        if (e.code() == NetSecurity::CryptoFailure && replyExpected() && isSecure()) {
            // The caller's key is what failed: the answer goes plain, so that the caller can read it.
            setSecure(false);
            resetBuffer();
            *this << e;
            const Endpoint remote = getEndpoint();
            send();
            TW_LOG_LIMITED_AT(kOverlappedRequestLog, 0, LogLevel::Info, "onComplete",
                              "While trying to parseMessageHeader, caught "
                                  << e.toString() << " and returning to caller at " << remote.host());
            return false;
        }
        TW_LOG_LIMITED_AT(kOverlappedRequestLog, logKindOf(e), LogLevel::Warning, "onComplete",
                          "While trying to parseMessageHeader, caught " << e.toString());
        closeConnection();
        return true;
    }
    InterfacePtr servant = ConnectionManager::findInterface(interfaceName());
    if (!servant)
        servant = ConnectionManager::getDefaultInterface();
    const bool oneWay = !replyExpected();
    // One-way commands of one servant run one at a time, in order of arrival.
    const bool servantOneWay = servant && servant->isOneWay(this);
    // A request without a reply that its servant does not run one-way is served before
    // the next is read, as the other serving modes do: so a connection's such requests
    // keep their order, and one that hands the socket to another connection (a push's
    // last page) leaves no reader behind.
    m_inlineOneWay = oneWay && servant && !servantOneWay;
    if (oneWay && !m_inlineOneWay) {
        // The connection does not wait for this request: a new reader takes it over at
        // once. This request keeps its room of the budget until it has run.
        auto* next = new OverlappedRequest(port(), m_served);
        m_handedOver = true;
        m_served->servingDone();
        next->getNextMessage();
    }
    if (!servant) {
        const IException e(NetError::UnknownInterface, interfaceName() + "::" + commandName() + " not found");
        if (oneWay) {
            TW_LOG_LIMITED_AT(kOverlappedRequestLog, 0, LogLevel::Note, "onComplete",
                              "Creating " << e.toString() << ", but not returning a one-way.");
            return true;
        }
        resetBuffer();
        *this << e;
        send();
        TW_LOG_LIMITED_AT(kOverlappedRequestLog, 0, LogLevel::Debug, "onComplete",
                          "Creating " << e.toString() << " and returning to caller.");
        return false;
    }
    // One at a time a thread: a request waiting behind another's servant would wait
    // for a reason not its own.
    if (!servantOneWay && t_deferredDispatches.empty() && port()->reserveDispatch()) {
        t_deferredDispatches.push_back({servant, this});
        return false;
    }
    if (servantOneWay)
        ThreadManager::getPolicy(servant->getName())->queueWork(makeCounted<DispatchWork>(servant, this, oneWay));
    else if (m_inlineOneWay)
        port()->servingPolicy()->queueWork(makeCounted<InlineOneWayWork>(servant, this));
    else
        port()->servingPolicy()->queueWork(makeCounted<DispatchWork>(servant, this, false));
    return false;
}

void OverlappedRequest::serve(const InterfacePtr& servant)
{
    // Read first: a reply's send may end the request.
    const bool readOn = m_inlineOneWay;
    DispatchWork::dispatchNow(servant, this, false);
    if (readOn)
        readNext();
}

void OverlappedRequest::readNext()
{
    const ConnectionPtr served = m_served;
    bool finished = false;
    {
        ConnectionLock guard(served);
        m_inlineOneWay = false;
        // Its socket went to another connection while it was served (a servant turned
        // it around): nothing here reads it any more.
        finished = m_givenAway || !served;
        if (!finished) {
            served->servingDone();
            expectNext();
        }
    }
    if (!finished) {
        port()->submit(this);
        return;
    }
    // Its serving has ended: the manager forgets it, as after free and pooled serving.
    if (served)
        ConnectionManager::notifyAvailable(served);
    delete this;
}

} // namespace TW
