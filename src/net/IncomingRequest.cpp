#include "net/IncomingRequest.h"

#include "wire/MessageBuffers.h"
#include "wire/NetError.h"

#include <algorithm>
#include <vector>

namespace TW {

IncomingRequest::IncomingRequest(const ConnectionPtr& served) : Request(RequestConnectionPtr(served)), m_served(served)
{
    restart();
}

void IncomingRequest::setServed(const ConnectionPtr& served)
{
    m_served = served;
    setConnection(RequestConnectionPtr(served));
}

void IncomingRequest::restart()
{
    releaseIncoming();
    std::vector<std::uint8_t>& buffer = mutableBuffer();
    // The room of an ordinary message stays for the next one; a large message's is
    // given back, so that idle connections do not keep it.
    if (buffer.capacity() > ReceiveStep)
        MessageBuffers::giveBack(buffer);
    buffer.resize(HeaderSize);
    m_offset = 0;
    m_length = HeaderSize;
    m_filled = 0;
    m_total = 0;
    m_refusal.reset();
    m_headerRefused = false;
}

bool IncomingRequest::startsWithMagic() const
{
    const std::vector<std::uint8_t>& b = buffer();
    if (m_filled >= 1 && b[0] != 'T')
        return false;
    return m_filled < 2 || b[1] == 'W' || b[1] == 'X';
}

IncomingRequest::Progress IncomingRequest::took(std::uint32_t bytes)
{
    const std::uint32_t taken = std::min(bytes, m_length);
    m_offset += taken;
    m_length -= taken;
    m_filled += taken;
    if (m_total == 0 && !startsWithMagic())
        return Progress::Foreign;
    if (m_length > 0)
        return Progress::More;
    if (m_total == 0) {
        try {
            m_total = parseConstantHeader();
        } catch (const IException& e) {
            // The stream is out of step: nothing behind a refused header can be read.
            m_refusal = e;
            m_headerRefused = true;
            return Progress::Refused;
        }
    }
    if (m_filled < m_total) {
        // The buffer grows only as bytes arrive, so a forged total costs nothing until they do.
        const std::uint32_t step = std::min<std::uint32_t>(ReceiveStep, m_total - static_cast<std::uint32_t>(m_filled));
        if (!growIncoming(m_filled + step, m_total)) {
            m_refusal = IException(NetError::MalformedMessage, "No room for the rest of the incoming message");
            return Progress::Refused;
        }
        m_offset = m_filled;
        m_length = step;
        return Progress::More;
    }
    if (m_served)
        m_served->messageWhole();
    return Progress::Whole;
}

void IncomingRequest::parseWhole()
{
    std::vector<std::uint8_t> bytes;
    bytes.swap(mutableBuffer());
    setFromBuffer(std::move(bytes));
}

} // namespace TW
