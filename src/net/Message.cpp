/*
 * Carries requests that fit whole into one UDP datagram. The receiving constructor runs
 * getNextMessage, which has getMessageHeader take in the datagram and check its fixed header
 * before parseHeader reads on. The header step reports a refusal only as false, so the reason is
 * kept in m_refusal for the constructor to throw.
 */
#include "net/Message.h"

#include "foundation/AppLog.h"
#include "foundation/LimitedLog.h"

namespace TW {

namespace {

[[noreturn]] void refuseDatagram(const char* text)
{
    throw IException(NetError::MalformedMessage, text);
}

} // namespace

Message::Message(const DataGramPtr& connection) : Request(RequestConnectionPtr(connection)), m_datagram(connection)
{
    if (!getNextMessage())
        throw m_refusal;
}

Message::Message(const TWString& interfaceName, const TWString& commandName, const DataGramPtr& connection)
    : Request(interfaceName, commandName, RequestConnectionPtr(connection)), m_datagram(connection)
{
}

void Message::broadcast()
{
    if (!m_datagram)
        return;
    // An empty host makes the send a broadcast, and only the port is carried over. The datagram
    // keeps this endpoint after the call.
    const Endpoint& remote = m_datagram->remoteEndpoint();
    if (!remote.host().empty())
        m_datagram->setRemoteEndpoint(Endpoint(TWString(), remote.port()));
    sendOneWay();
}

bool Message::getMessageHeader()
{
    if (!m_datagram)
        refuseDatagram("Attempting to read message header from NULL connection.");
    try {
        std::vector<std::uint8_t>& buffer = mutableBuffer();
        buffer.assign(MaxDatagramSize, 0);
        const int received = m_datagram->recvData(buffer.data(), static_cast<int>(MaxDatagramSize));
        // The cast keeps the comparison signed, so a negative result is refused here too instead
        // of turning into a huge size in the resize below.
        if (received < static_cast<int>(HeaderSize))
            refuseDatagram("Message is not a valid message!!!");
        buffer.resize(static_cast<std::size_t>(received));
        seek(buffer.size());
        if (buffer[1] != 'W')
            refuseDatagram("Not valid header on incoming request.");
        const std::uint32_t total = parseConstantHeader();
        if (total > MaxDatagramSize) {
            TW_LOG_LIMITED(LogLevel::Error, "Net", "Message", "getMessageHeader",
                           "Maximum Message Size (" << MaxDatagramSize << " bytes) is too small for Message of "
                                                    << total << " bytes");
            refuseDatagram("Maximum message size exceeded!!!");
        }
        // A datagram that carries less than it announces lost its end.
        if (total > buffer.size())
            refuseDatagram("Message size specified is invalid!!!");
        // Bytes after the announced total are cut off: of 100 received with 80 announced, 80 stay.
        buffer.resize(total);
        return true;
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "Net", "Message", "getMessageHeader",
                          "Caught " << e.toString());
        m_refusal = e;
        return false;
    }
}

bool Message::getNextMessage()
{
    if (!getMessageHeader())
        return false;
    try {
        parseHeader();
    } catch (const IException& e) {
        // Unlike a bad header, which gives false, a failure here leaves as an exception; the copy
        // keeps the reason in the message as well.
        m_refusal = e;
        throw;
    }
    return true;
}

} // namespace TW
