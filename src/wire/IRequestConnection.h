#pragma once
// What a request needs of the connection it is sent on and read from. The network
// layer implements it (stream connections and datagram sockets); the request format
// itself knows nothing of sockets.
#include "foundation/CountedBody.h"
#include "wire/Endpoint.h"
#include "wire/SecureAlgorithm.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TW {

class IRequestConnection : public CountedBody {
public:
    ~IRequestConnection() override = default;

    // Sends every byte (a stream connection may reconnect once and retry).
    virtual void sendData(const void* bytes, std::size_t length) = 0;
    // The same for a buffer its caller is done with: a connection whose bytes may wait
    // to go takes the buffer over rather than copying it (leaving it empty).
    virtual void sendBuffer(std::vector<std::uint8_t>& bytes) { sendData(bytes.data(), bytes.size()); }
    // Reads exactly length bytes or throws.
    virtual void readFully(void* buffer, std::size_t length) = 0;
    // One receive: a datagram connection answers one whole datagram.
    virtual int recvData(void* buffer, int length) = 0;
    virtual int peekData(void* buffer, int length) = 0;
    // True when data waits within the time.
    virtual bool waitForData(long seconds, long microseconds) = 0;
    // Seconds; below 1 means none.
    virtual int timeout() const = 0;
    virtual void disconnect() = 0;
    virtual const Endpoint& remoteEndpoint() const = 0;
    // Counts a failure against the remote endpoint.
    virtual void reportFailure() = 0;
    // Counts the failure, drops the connection and throws the time-out error (3106).
    [[noreturn]] virtual void failTimedOut() = 0;
    // Recursive: a request holds it from its send until its reply is read.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // The session cipher secure messages on this connection are read with; none
    // until a key was negotiated (or received).
    virtual SecureAlgorithm* sessionCipher() { return nullptr; }
    // Room for more bytes of an incomplete incoming message, asked before the reader's
    // buffer grows; false: no room, the message is refused. Every byte held is given
    // back once the message is complete or given up.
    virtual bool holdIncoming(std::size_t) { return true; }
    virtual void releaseIncoming(std::size_t) { }
    // After a reply was sent: true when part of it still waits to go, the connection
    // then holding the request's room (bytes) until it has gone.
    virtual bool keepRoomWhileSending(std::size_t) { return false; }
};

using RequestConnectionPtr = CountedPointer<IRequestConnection>;

} // namespace TW
