// Sending a request on its connection, waiting for and reading the reply, and
// reading incoming messages for servants.
#include "foundation/AppLog.h"
#include "foundation/LimitedLog.h"
#include "platform/NeverDestroyed.h"
#include "wire/MessageBuffers.h"
#include "wire/Request.h"

#include <algorithm>
#include <exception>
#include <mutex>

namespace TW {

namespace {

// Received bytes are read in steps of this size at most, so a forged total costs
// nothing until the bytes really arrive.
constexpr std::uint32_t ReceiveStep = 64 * 1024;

constexpr int CryptoFailure = 7170;

std::mutex& pathSenderMutex()
{
    static std::mutex mutex;
    return mutex;
}

Request::PathSender& secureSenderSlot()
{
    static NeverDestroyed<Request::PathSender> sender;
    return *sender;
}

Request::PathSender& tunnelSenderSlot()
{
    static NeverDestroyed<Request::PathSender> sender;
    return *sender;
}

Request::PathSender installedSender(Request::PathSender& slot)
{
    const std::lock_guard guard(pathSenderMutex());
    return slot;
}

// Holds the connection's lock for the scope when taken.
class InvokeLock {
public:
    InvokeLock() = default;
    InvokeLock(const InvokeLock&) = delete;
    InvokeLock& operator=(const InvokeLock&) = delete;
    ~InvokeLock() { release(); }
    void take(const RequestConnectionPtr& connection)
    {
        release();
        if (!connection)
            return;
        connection->lock();
        m_connection = connection;
    }
    void release()
    {
        if (m_connection)
            m_connection->unlock();
        m_connection = nullptr;
    }

private:
    RequestConnectionPtr m_connection;
};

} // namespace

void Request::setSecureSender(PathSender sender)
{
    const std::lock_guard guard(pathSenderMutex());
    secureSenderSlot() = std::move(sender);
}

void Request::setTunnelSender(PathSender sender)
{
    const std::lock_guard guard(pathSenderMutex());
    tunnelSenderSlot() = std::move(sender);
}

void Request::secureSend()
{
    const PathSender sender = installedSender(secureSenderSlot());
    if (!sender)
        throw IException(NetError::KeyNegotiation, "Key negotiation failure");
    sender(*this);
}

void Request::sendThroughProxy()
{
    const PathSender sender = installedSender(tunnelSenderSlot());
    if (!sender)
        throw IException(NetError::NoProxy, "NetProxy instance not loaded.");
    sender(*this);
}

std::span<const std::uint8_t> Request::toBlob()
{
    finalize(false);
    return {m_buffer.data(), m_buffer.size()};
}

void Request::send(const RequestConnectionPtr& connection)
{
    if (connection)
        invoke(connection, false, false);
    else
        finalize(false);
}

void Request::invoke(const RequestConnectionPtr& connection, bool waitForResponse, bool lockConnection)
{
    int stage = 0;
    try {
        if (connection != m_connection && !m_throughTunnel)
            m_connection = connection;
        finalize(waitForResponse);
        stage = 1;
        if (m_throughTunnel) {
            sendThroughProxy();
        } else {
            if (!m_connection)
                throw IException(NetError::SocketError, "Attempting to send request on NULL connection.");
            InvokeLock lock;
            if (lockConnection)
                lock.take(m_connection);
            stage = 2;
            if (m_secure)
                secureSend();
            else if (waitForResponse)
                m_connection->sendData(m_buffer.data(), m_buffer.size());
            else
                m_connection->sendBuffer(m_buffer);
            // A reply that still waits to go keeps the room its request came in with.
            if (!waitForResponse && m_held.bytes != 0 && m_held.connection == m_connection &&
                m_connection->keepRoomWhileSending(m_held.bytes)) {
                m_held.bytes = 0;
                m_held.connection = nullptr;
            }
            stage = 3;
            if (waitForResponse) {
                resetBuffer();
                stage = 4;
                int wait = m_timeout;
                const int connectionTimeout = m_connection->timeout();
                if (m_timeout > 0 && connectionTimeout > 0)
                    wait = std::min(m_timeout, connectionTimeout);
                if (m_timeout != -1 && !m_connection->waitForData(std::max(wait, 0), 0))
                    m_connection->failTimedOut();
                stage = 5;
                if (!getNextMessage())
                    throw m_cipherFailure ? *m_cipherFailure
                                          : IException(NetError::NoResponse, "Error while getting response");
                stage = 6;
            }
        }
    } catch (const IException& e) {
        // A peer fails the requests its messages make us send at will, and a served reply's reader goes at will.
        TW_LOG_LIMITED_AS(stage, LogLevel::Debug, "Net", "Request", "invoke",
                          "Caught " << e.toString() << " at stage: " << stage);
        throw;
    } catch (const std::exception& e) {
        TW_LOG_LIMITED(LogLevel::Debug, "Net", "Request", "invoke",
                       "Caught std::exception " << e.what() << " at stage: " << stage);
        throw;
    } catch (...) {
        TW_LOG_LIMITED(LogLevel::Debug, "Net", "Request", "invoke",
                       "Caught unknown exception, propagating IException. at stage: " << stage);
        throw IException(ErrorCode::General, "unknown: Request::invoke(conn,waitForResponse,lockConn)");
    }
    // Thrown after the lock is released, so the caller's handling cannot block the connection.
    if (waitForResponse && isException()) {
        const IException e = getException();
        TW_LOG_LIMITED(LogLevel::Debug, "Net", "Request", "invoke", "Request returned " << e.toString());
        throw e;
    }
}

bool Request::getMessageHeader()
{
    if (!m_connection)
        throw IException(NetError::SocketError, "Attempting to read request header from NULL connection.");
    try {
        m_buffer.assign(HeaderSize, 0);
        m_connection->readFully(m_buffer.data(), HeaderSize);
        m_position = HeaderSize;
        m_announcedTotal = parseConstantHeader();
        return true;
    } catch (const IException& e) {
        // A peer that opens connections at will writes this and the lines below at will.
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "Net", "Request", "getMessageHeader",
                          "Caught " << e.toString());
        return false;
    }
}

void Request::HeldRoom::release() noexcept
{
    if (connection && bytes != 0)
        connection->releaseIncoming(bytes);
    bytes = 0;
    connection = nullptr;
}

bool Request::growIncoming(std::size_t size, std::size_t total)
{
    const std::size_t capacity = m_buffer.capacity();
    if (size > capacity) {
        const std::size_t wanted = std::min(std::max(size, 2 * capacity), std::max<std::size_t>(size, total));
        if (!m_connection || !m_connection->holdIncoming(wanted - capacity))
            return false;
        // Held where it was asked: the room goes back to the same connection.
        if (m_held.connection != m_connection) {
            m_held.release();
            m_held.connection = m_connection;
        }
        m_held.bytes += wanted - capacity;
        m_buffer.reserve(wanted);
    }
    m_buffer.resize(size);
    return true;
}

void Request::readBody(std::uint32_t total)
{
    // The buffer grows only as bytes arrive, a step at a time, and only while the
    // connection has room; a rest of up to a step behind one comes with it, so that a
    // message a little over a step long (a page of data with its header) is not moved
    // to a larger buffer for its last bytes.
    while (m_buffer.size() < total) {
        const std::size_t old = m_buffer.size();
        const std::size_t left = total - old;
        const std::size_t step = left <= 2 * std::size_t{ReceiveStep} ? left : ReceiveStep;
        if (!growIncoming(old + step, total))
            throw IException(NetError::MalformedMessage, "No room for the rest of the incoming message");
        m_connection->readFully(m_buffer.data() + old, step);
    }
}

bool Request::getNextMessage()
{
    // The room of the message read before goes back: its request is done with. A
    // message read whole keeps its room until the request goes (its reply sent).
    m_held.release();
    try {
        m_announcedTotal = 0;
        m_cipherFailure.reset();
        if (!getMessageHeader()) {
            // The stream is out of step once a header is refused: nothing behind it can be read.
            if (m_connection)
                m_connection->disconnect();
            return false;
        }
        readBody(m_announcedTotal);
        parseHeader();
        return true;
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "Net", "Request", "getNextMessage",
                          "Caught " << e.toString() << ", disconnecting...");
        MessageBuffers::giveBack(m_buffer);
        m_position = 0;
        m_held.release();
        if (m_connection)
            m_connection->disconnect();
        // A message the session key does not open: the caller of invoke learns that the key is not accepted.
        if (e.code() == CryptoFailure)
            m_cipherFailure = e;
        return false;
    } catch (const std::exception& e) {
        TW_LOG_LIMITED(LogLevel::Debug, "Net", "Request", "getNextMessage",
                       "Caught std::exception " << e.what() << ", rethrowing...");
        m_held.release();
        throw;
    } catch (...) {
        TW_LOG_LIMITED(LogLevel::Debug, "Net", "Request", "getNextMessage",
                       "Caught unknown exception, rethrowing IException.");
        m_held.release();
        throw IException(ErrorCode::General, "unknown: getNextMessage()");
    }
}

bool Request::isTWRequest()
{
    if (!m_connection)
        return false;
    try {
        std::uint8_t bytes[2] = {0, 0};
        const int n = m_connection->peekData(bytes, 2);
        if (n == 2)
            return bytes[0] == 'T' && (bytes[1] == 'W' || bytes[1] == 'X');
        return n == 1 && bytes[0] == 'T';
    } catch (const IException& e) {
        if (e.code() != 3087 && e.code() != 3101 && e.code() != 3104)
            TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "Net", "Request", "isTWRequest",
                              "Caught " << e.toString());
    } catch (...) {
        TW_LOG_LIMITED(LogLevel::Info, "Net", "Request", "isTWRequest", "Caught unknown exception");
    }
    return false;
}

} // namespace TW
