/*
 * Carries a request from a peer's socket to the servant that answers it, along two paths that meet
 * in serve. On one, readAvailable gathers the message over several turns and a work item built
 * with the whole request passes it through serveWhole. On the other, serveWhileOpen waits for data
 * and processRequest reads the message itself. The wait for data holds no lock, while reading,
 * parsing and immediate dispatch run under the connection's lock. Whichever path was taken, start
 * stops the item from repeating and then reports the connection to the manager, after failures
 * too.
 */
#include "net/ConnectionWork.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/DispatchWork.h"
#include "net/IncomingRequest.h"
#include "wire/NetError.h"
#include "wire/Request.h"

#include <atomic>
#include <exception>
#include <memory>

// What a peer's bytes bring about goes through the limiter: a peer repeats them at will.
constexpr TW::LogSource kConnectionWorkLog{"Net", "ConnectionWork"};

namespace TW {

namespace {

// Pieces the monitor's thread reads of one connection before it turns to the others.
constexpr int kPiecesPerTurn = 16;

// Each item copies the value when it is built, so a change does not reach items already waiting.
// Relaxed order is enough, as no other data depends on it.
std::atomic<long> g_freeModeWait{ConnectionWork::FreeModeWait};

// The connection waits for its next request once the one being served is done with,
// however that ends.
struct ServingDone {
    // Held by reference: the pointer it is bound to must outlive this guard.
    const ConnectionPtr& connection;
    ~ServingDone()
    {
        if (connection)
            connection->servingDone();
    }
};

} // namespace

ConnectionWork::ConnectionWork(const ConnectionPtr& connection, bool keepServing)
    : Work(keepServing, 0), m_connection(connection)
{
    const ConnectionManager* manager = ConnectionManager::instance();
    // A wait of 0 makes serveWhileOpen skip its unlocked wait. Without a manager the item behaves
    // as in free mode.
    m_wait = manager && manager->pooled() ? 0 : g_freeModeWait.load(std::memory_order_relaxed);
}

long ConnectionWork::setFreeModeWait(long seconds)
{
    return g_freeModeWait.exchange(seconds, std::memory_order_relaxed);
}

ConnectionWork::ConnectionWork(const ConnectionPtr& connection, std::unique_ptr<Request> request)
    : Work(false, 0), m_connection(connection), m_wait(0), m_request(std::move(request))
{
}

// The message builds up in incoming across calls. After More or Busy the same object must come
// back with the connection on its next turn, or the bytes already taken from the socket are lost.
ConnectionWork::ReadResult ConnectionWork::readAvailable(const ConnectionPtr& c, IncomingRequest& incoming)
{
    // Under the lock, so that nobody closes the socket (and frees its number) between the
    // reads; taken only when free, for a holder may be writing to a peer that never reads.
    if (!c->tryLock())
        return ReadResult::Busy;
    struct Unlock {
        Connection& connection;
        ~Unlock() { connection.unlock(); }
    } unlock{*c};
    // The count goes up only after bytes arrived, so an interrupted read does not use up the turn.
    for (int piece = 0; piece < kPiecesPerTurn;) {
        if (!c->socketValid())
            return ReadResult::Ended;
        int n = 0;
        int error = 0;
        IncomingRequest::Progress progress = IncomingRequest::Progress::More;
        {
            const Connection::Transfer transfer(*c);
            // The flag keeps the read from blocking even on a blocking socket. The piece must not
            // be empty: recv returns 0 for a length of 0 too, which would be taken for the peer's
            // close below.
            n = Platform::recv(c->socket().handle(), incoming.pieceStart(), static_cast<int>(incoming.pieceLength()),
                               Platform::MSG_DONTWAIT_VALUE);
            if (n > 0) {
                c->noteActivity();
                c->messageBytesArrived(static_cast<std::size_t>(n));
                progress = incoming.took(static_cast<std::uint32_t>(n));
            } else if (n == Platform::SOCKET_ERROR) {
                // Fetched at once, because a later system call may overwrite it.
                error = Platform::WSAGetLastError();
            }
        }
        if (n == Platform::SOCKET_ERROR) {
            if (error == Platform::WSAEINTR)
                continue;
            // No more bytes for now is the normal end of a turn; other errors mean the socket is
            // finished.
            return error == Platform::WSAEWOULDBLOCK ? ReadResult::More : ReadResult::Ended;
        }
        if (n == 0)
            return ReadResult::Ended;
        ++piece;
        switch (progress) {
        case IncomingRequest::Progress::More:
            break;
        case IncomingRequest::Progress::Whole:
            return ReadResult::Whole;
        case IncomingRequest::Progress::Foreign:
            return ReadResult::Foreign;
        case IncomingRequest::Progress::Refused:
            return ReadResult::Refused;
        }
    }
    // Its turn is over; the monitor reports it again while bytes wait.
    return ReadResult::More;
}

bool ConnectionWork::shouldRun()
{
    // A continue in serveWhileOpen jumps to this check, so a manager that has stopped is noticed
    // at the latest after one wait step.
    return Work::shouldRun() && ConnectionManager::running();
}

void ConnectionWork::start()
{
    const ConnectionPtr c = m_connection;
    try {
        if (m_request) {
            // Pooled: the monitor's thread read the request whole.
            ConnectionLock lock(c);
            // The connection may have been closed between the reading and this item's run; the
            // request is then dropped unserved.
            if (c && c->socketValid())
                serveWhole(std::move(m_request));
            m_request.reset();
        } else {
            serveWhileOpen();
        }
    } catch (const IException& e) {
        setRepeat(false);
        TW_LOG_LIMITED_AT(kConnectionWorkLog, logKindOf(e), LogLevel::Debug, "start", "Caught " << e.toString());
    } catch (const std::exception& e) {
        setRepeat(false);
        TW_LOG_LIMITED_AT(kConnectionWorkLog, 0, LogLevel::Warning, "start", "Caught std::exception " << e.what());
    } catch (...) {
        setRepeat(false);
        TW_LOG_LIMITED_AT(kConnectionWorkLog, 0, LogLevel::Error, "start",
                          "Caught Unknown Exception while working with connection.");
    }
    // This item is finished with the connection either way; the policy must not run it again.
    setRepeat(false);
    try {
        // The lock taken for serving has been released by now. A failure here is caught apart, so
        // that it does not leave start either.
        ConnectionManager::notifyAvailable(c);
    } catch (const IException& e) {
        TW_LOG_AT(kConnectionWorkLog, LogLevel::Debug, "start (connManager.notify)", "Caught " << e.toString());
    } catch (...) {
        TW_LOG_AT(kConnectionWorkLog, LogLevel::Error, "start (connManager.notify)",
                  "Caught Unknown Exception while notifying connection manager of avaible connection.");
    }
}

void ConnectionWork::serveWhileOpen()
{
    const ConnectionPtr c = m_connection;
    do {
        if (!c || !c->socketValid()) {
            setRepeat(false);
            break;
        }
        if (m_wait > 0) {
            // The wait holds no lock: a reply sent from another thread (a delayed
            // one) must not queue behind it.
            const SOCKET handle = c->socket().handle();
            // Seconds become microseconds: a wait of 30 is passed as 30000000.
            const int ready = Platform::selectOne(handle, Platform::SelectRead, m_wait * 1000000LL);
            if (ready == 0)
                continue;
            // An error on a socket still valid closes the connection, and the next turn ends the
            // loop. If another thread closed it during the wait, the check under the lock below
            // catches that.
            if (ready == Platform::SOCKET_ERROR && c->socketValid()) {
                c->disconnect();
                continue;
            }
        }
        // Pooled, nothing is waited for: the look under the lock is the only one.
        ConnectionLock lock(c);
        // Looked at again under the lock, since another thread may have closed the socket or read
        // the data after the wait.
        if (!c->socketValid() || !c->waitForData(0, 0))
            continue;
        try {
            processRequest();
        } catch (const IException& e) {
            TW_LOG_LIMITED_AT(kConnectionWorkLog, logKindOf(e), LogLevel::Info, "start",
                              "Caught " << e.toString() << " from processRequest");
            setRepeat(false);
        } catch (...) {
            TW_LOG_LIMITED_AT(kConnectionWorkLog, 0, LogLevel::Error, "start", "unknown exception in processRequest");
            setRepeat(false);
        }
    } while (shouldRun());
}

void ConnectionWork::messageUnreadable(const ConnectionPtr& connection, const IException& why)
{
    // The stream is out of step: nothing behind the message can be read.
    TW_LOG_LIMITED_AS(logKindOf(why), LogLevel::Debug, "Net", "Request", "getNextMessage",
                      "Caught " << why.toString() << ", disconnecting...");
    connection->disconnect();
    TW_LOG_LIMITED_AT(kConnectionWorkLog, 0, LogLevel::Note, "processRequest",
                      "Unable to read TWRequest after determining one was available.");
}

void ConnectionWork::serveWhole(std::unique_ptr<Request> request)
{
    // Points into the request without owning it, so it must not be used once the request is moved
    // to serve. A request of another type is served without parsing.
    auto* incoming = dynamic_cast<IncomingRequest*>(request.get());
    try {
        if (incoming) {
            try {
                incoming->parseWhole();
            } catch (const IException& e) {
                messageUnreadable(m_connection, e);
                return;
            }
        }
        serve(std::move(request));
    } catch (const IException& e) {
        TW_LOG_LIMITED_AT(kConnectionWorkLog, logKindOf(e), LogLevel::Info, "start",
                          "Caught " << e.toString() << " from processRequest");
    } catch (...) {
        TW_LOG_LIMITED_AT(kConnectionWorkLog, 0, LogLevel::Error, "start", "unknown exception in processRequest");
    }
}

bool ConnectionWork::defaultRawHandler(const ConnectionPtr& connection)
{
    TW_LOG_LIMITED_AT(kConnectionWorkLog, 0, LogLevel::Error, "defaultRawHandler", "Disconnecting socket!");
    if (connection)
        connection->disconnect();
    return false;
}

void ConnectionWork::processRequest()
{
    const ConnectionPtr c = m_connection;
    auto request = std::make_unique<Request>(RequestConnectionPtr(c));
    if (!request->isTWRequest()) {
        try {
            // A peer's close makes a socket readable too, so a connection that has gone is told
            // apart here from one that sent foreign bytes.
            if (!c->checkConnection()) {
                c->disconnect();
                setRepeat(false);
            } else if (!defaultRawHandler(c)) {
                setRepeat(false);
            }
        } catch (const IException& e) {
            setRepeat(false);
            c->disconnect();
            TW_LOG_LIMITED_AT(kConnectionWorkLog, logKindOf(e), LogLevel::Debug, "processRequest",
                              "callback.done() #2: caught " << e.toString());
        } catch (...) {
            setRepeat(false);
            c->disconnect();
            TW_LOG_LIMITED_AT(kConnectionWorkLog, 0, LogLevel::Error, "processRequest",
                              "callback.done() #2: caught unknown exception in raw handler");
        }
        return;
    }
    if (!request->getNextMessage()) {
        TW_LOG_LIMITED_AT(kConnectionWorkLog, 0, LogLevel::Note, "processRequest",
                          "Unable to read TWRequest after determining one was available.");
        // Repeating is left on: if the socket is no longer valid, the loop ends at its next check.
        return;
    }
    c->messageWhole();
    serve(std::move(request));
}

void ConnectionWork::serve(std::unique_ptr<Request> request)
{
    // Runs on each way out, also when a servant throws. For a one-way request that is right after
    // queueing, so the next request need not wait until this one has run.
    const ServingDone done{m_connection};
    InterfacePtr servant = ConnectionManager::findInterface(request->interfaceName());
    if (!servant)
        servant = ConnectionManager::getDefaultInterface();
    if (!servant) {
        const IException e(NetError::UnknownInterface,
                           request->interfaceName() + "::" + request->commandName() + " not found");
        // The buffer is reset before the exception is written, so that the reply does not mix with
        // the request's contents. A one-way caller expects no answer and gets just a log line.
        if (request->replyExpected()) {
            request->resetBuffer();
            *request << e;
            request->send();
            TW_LOG_LIMITED_AT(kConnectionWorkLog, 0, LogLevel::Debug, "processRequest",
                              "Creating " << e.toString() << " and returning to caller.");
        } else {
            TW_LOG_LIMITED_AT(kConnectionWorkLog, 0, LogLevel::Note, "processRequest",
                              "Creating " << e.toString() << ", but not returning a one-way.");
        }
        return;
    }
    if (servant->isOneWay(request.get())) {
        // It keeps its room of the budget until it has run.
        Request* r = request.release();
        // The policy goes by the servant's own name, which for the default servant may differ from
        // the interface the request asked for. The released request now belongs to the work item.
        ThreadManager::getPolicy(servant->getName())->queueWork(makeCounted<DispatchWork>(servant, r, true));
        return;
    }
    // Runs before serve returns, hence still under the lock that the caller holds.
    DispatchWork::dispatchNow(servant, request.release(), true);
}

} // namespace TW
