#pragma once
// A connection that carries one datagram over UDP. Its remote endpoint is the
// destination of sends and, after each receive, the sender of the datagram read; an
// empty host means the limited broadcast address. It never connects and never
// throws on the network's account: failures are logged.
#include "net/Connection.h"

namespace TW {

class DataGram : public Connection {
public:
    // A new UDP socket sending to the endpoint.
    explicit DataGram(const Endpoint& remote);
    // The handle of an existing socket; a borrowed one is left open at the end.
    DataGram(const ISocket& socket, bool borrowed);
    ~DataGram() override;

    // Broadcasting is on exactly while the endpoint's host is empty.
    void setRemoteEndpoint(const Endpoint& remote);
    bool borrowed() const { return m_borrowed; }

    // One datagram to the endpoint. Above 512 bytes it is refused with 3072, since
    // every receiver would refuse it.
    void sendData(const void* bytes, std::size_t length) override;
    // One datagram of at most length bytes; -1 on error. The sender becomes the endpoint.
    int recvData(void* buffer, int length) override;
    // A datagram is never read in parts: the first one whole, cut to length.
    void readFully(void* buffer, std::size_t length) override;
    // Whether the socket is valid.
    bool connectIfNeeded() override;

protected:
    void close() override {}

private:
    bool m_borrowed = false;
    bool m_endpointSet = false;
};

using DataGramPtr = CountedPointer<DataGram>;

} // namespace TW
