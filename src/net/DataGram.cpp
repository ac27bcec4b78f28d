/*
 * Moves single UDP datagrams through one socket and one remembered endpoint. A successful receive
 * overwrites that endpoint with the sender, so a send that follows it answers the peer just heard.
 * Failures of the socket calls are logged through the limiter and do not throw; an oversized send
 * and a short readFully do throw.
 */
#include "net/DataGram.h"

#include "foundation/AppLog.h"
#include "foundation/LimitedLog.h"
#include "net/NetApp.h"
#include "wire/Request.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace TW {

namespace {

TWString lastSocketErrorText()
{
    // The fallback text covers an error for which NetApp yields none, so a log line never ends in
    // an empty reason.
    TWString text;
    int code = 0;
    if (!NetApp::socketErrorText(Platform::WSAGetLastError(), text, code))
        text = "no error";
    return text;
}

} // namespace

DataGram::DataGram(const Endpoint& remote)
{
    // A failed create still leaves a usable object: sendData and recvData test the socket, log a
    // warning and return.
    if (!m_socket.create(ISocket::KindUdp, false))
        TW_LOG(LogLevel::Warning, "Net", "DataGram", "DataGram", "Unable to create a datagram socket");
    setRemoteEndpoint(remote);
}

DataGram::DataGram(const ISocket& socket, bool borrowed) : m_borrowed(borrowed)
{
    m_socket = socket;
}

DataGram::~DataGram()
{
    if (m_socket.valid() && !m_borrowed)
        m_socket.close(false);
}

void DataGram::setRemoteEndpoint(const Endpoint& remote)
{
    if (m_socket.valid()) {
        const bool broadcast = remote.host().empty();
        // An endpoint never set counts as not broadcast. Without the flag, a first endpoint with
        // an empty host could look unchanged against an m_remote that is still empty, and
        // broadcasting would stay off.
        const bool wasBroadcast = m_endpointSet && m_remote.host().empty();
        if (broadcast && !wasBroadcast)
            m_socket.setBroadcast(true);
        else if (!broadcast && wasBroadcast)
            m_socket.setBroadcast(false);
    }
    m_remote = remote;
    m_endpointSet = true;
}

void DataGram::sendData(const void* bytes, std::size_t length)
{
    // The size is tested before the socket, so an oversized message throws even when the socket is
    // invalid.
    if (length > Request::MaxDatagramSize) {
        TW_LOG(LogLevel::Error, "Net", "DataGram", "sendData",
               "Maximum Message Size (" << Request::MaxDatagramSize << " bytes) is too small for Message of " << length
                                        << " bytes");
        throw IException(NetError::MalformedMessage, "Maximum message size exceeded!!!");
    }
    if (!m_socket.valid()) {
        TW_LOG(LogLevel::Warning, "Net", "DataGram", "sendData", "Invalid socket for sendData!!!");
        return;
    }
    // A peer's announce makes us broadcast one: a send that fails fails at its will.
    if (m_socket.sendTo(m_remote, bytes, static_cast<int>(length)) < 0) {
        // Copied first, because the calls that build the log text may change errno.
        const int error = errno;
        TW_LOG_LIMITED_AS(error, LogLevel::Note, "Net", "DataGram", "sendData",
                          "Unable to send to " << m_remote.host() << " (" << m_remote.port()
                                               << ") error is: " << lastSocketErrorText());
    }
}

int DataGram::recvData(void* buffer, int length)
{
    // An invalid socket gives 0, the same answer as an empty datagram; only a failed receive gives
    // -1.
    if (!m_socket.valid()) {
        TW_LOG(LogLevel::Warning, "Net", "DataGram", "recvData", "Invalid socket for recvData!!!");
        return 0;
    }
    Endpoint sender;
    const int n = m_socket.recvFrom(buffer, length, sender);
    if (n < 0) {
        const int error = errno;
        TW_LOG_LIMITED_AS(error, LogLevel::Note, "Net", "DataGram", "recvData",
                          "Unable to recv from " << m_remote.host() << " (" << m_remote.port()
                                                 << ") error is: " << lastSocketErrorText());
        return -1;
    }
    // Reached only after a successful receive: on an error the next send still goes to the old
    // endpoint.
    m_remote = sender;
    m_endpointSet = true;
    // An empty datagram is no error of ours; the reader refuses it as a message.
    if (n == 0 && length != 0)
        TW_LOG_LIMITED(LogLevel::Debug, "Net", "DataGram", "recvData",
                       "Got " << 0 << " bytes from recvData, after asking for " << length);
    return n;
}

void DataGram::readFully(void* buffer, std::size_t length)
{
    // One receive has to bring everything. Asked for 12 bytes, a datagram of 8 throws, and its 8
    // bytes are already consumed. A length above INT_MAX is cut for the call and then fails the
    // test below, as n cannot reach it.
    const int n = recvData(buffer, static_cast<int>(std::min<std::size_t>(length, INT_MAX)));
    if (n < 0 || static_cast<std::size_t>(n) < length)
        throw IException(NetError::MalformedMessage, "Message is not a valid message!!!");
}

bool DataGram::connectIfNeeded()
{
    return m_socket.valid();
}

} // namespace TW
