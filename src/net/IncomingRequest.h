#pragma once
// An incoming message read by a reader that never waits (the completion port's
// workers, the socket monitor's thread): the header, then the body in steps that grow
// the buffer only as bytes arrive, each growth held against the serving budget until
// the request goes or starts over for its next message. The reader reads what is there
// into the piece the request asks for, reports it, and reads again while it wants more.
// The served connection learns when the message is whole.
#include "net/Connection.h"
#include "wire/Request.h"

#include <cstdint>
#include <optional>

namespace TW {

class IncomingRequest : public Request {
public:
    // A piece never asks for more than this at once.
    static constexpr std::uint32_t ReceiveStep = 64 * 1024;

    enum class Progress {
        // The next piece is wanted.
        More,
        // The message is in the buffer whole; its request is being served.
        Whole,
        // The bytes do not begin a message of the protocol.
        Foreign,
        // A header refused, or no room in the budget: the stream cannot be read on.
        Refused,
    };

    // Ready for the first header.
    explicit IncomingRequest(const ConnectionPtr& served);

    // Ready for the next message's header; the room of the last one goes back.
    void restart();
    std::uint8_t* pieceStart() { return mutableBuffer().data() + m_offset; }
    std::uint32_t pieceLength() const { return m_length; }
    // The bytes arrived where pieceStart pointed. The reader tells the connection of
    // them itself (messageBytesArrived) as it reads them, under the connection's lock.
    Progress took(std::uint32_t bytes);
    // Whether the next message has begun.
    bool begun() const { return m_filled != 0; }
    // Why took refused the message: its header, or no room in the budget.
    const std::optional<IException>& refusal() const { return m_refusal; }
    bool headerRefused() const { return m_headerRefused; }

    // Reads the names of the whole message (deciphering a secure one); throws the
    // IException that makes it unreadable.
    void parseWhole();

    const ConnectionPtr& served() const { return m_served; }

protected:
    void setServed(const ConnectionPtr& served);

    ConnectionPtr m_served;

private:
    bool startsWithMagic() const;

    // The piece being read: where in the buffer it begins and how many bytes it still wants.
    std::size_t m_offset = 0;
    std::uint32_t m_length = 0;
    // Bytes of the message in the buffer, and the total its header announced (0: header not read).
    std::size_t m_filled = 0;
    std::uint32_t m_total = 0;
    std::optional<IException> m_refusal;
    bool m_headerRefused = false;
};

} // namespace TW
