#pragma once
// Host and port of a server, a peer or a listener, and a peer-group member's
// location. Both travel in requests: an Endpoint as its host (string) and port
// (short, untagged inside a vector), a PeerLocation as first, second and id.
#include "foundation/StringStream.h"
#include "foundation/TWString.h"
#include "foundation/CountedBody.h"

#include <cstdint>
#include <string_view>

namespace TW {

class Request;

class Endpoint {
public:
    Endpoint() = default;
    Endpoint(const TWString& host, std::uint16_t port) : m_host(host), m_port(port) {}
    Endpoint(const Endpoint&) = default;
    Endpoint& operator=(const Endpoint&) = default;
    virtual ~Endpoint() = default;

    // The process-wide empty endpoint (empty host, port 0): "no endpoint".
    static const Endpoint& empty();

    const TWString& host() const { return m_host; }
    std::uint16_t port() const { return m_port; }
    void setHost(const TWString& host) { m_host = host; }
    void setPort(std::uint16_t port) { m_port = port; }
    bool isEmpty() const { return m_host.empty() && m_port == 0; }

    // Hosts byte for byte, then ports.
    friend bool operator==(const Endpoint& a, const Endpoint& b) { return a.m_host == b.m_host && a.m_port == b.m_port; }
    // By host (byte-wise, a prefix first), then by port.
    friend bool operator<(const Endpoint& a, const Endpoint& b);

    // "server1 (12500)"
    TWString toString() const;
    // Reads "HOST:PORT" (a non-empty host, a decimal port up to 65535).
    static bool fromText(std::string_view text, Endpoint& out);

private:
    TWString m_host;
    std::uint16_t m_port = 0;
};

StringStream& operator<<(StringStream& s, const Endpoint& e);
Request& operator<<(Request& r, const Endpoint& e);
Request& operator>>(Request& r, Endpoint& e);

class PeerLocation {
public:
    PeerLocation() = default;
    // first = the endpoint, no second, id = its host.
    explicit PeerLocation(const Endpoint& endpoint) : m_first(endpoint), m_id(endpoint.host()) {}
    PeerLocation(const Endpoint& first, const Endpoint& second, const TWString& id)
        : m_first(first), m_second(second), m_id(id)
    {
    }
    PeerLocation(const PeerLocation&) = default;
    PeerLocation& operator=(const PeerLocation&) = default;
    virtual ~PeerLocation() = default;

    const Endpoint& first() const { return m_first; }
    const Endpoint& second() const { return m_second; }
    const TWString& id() const { return m_id; }

    // Called on this member's own location: where to reach the other member. Its
    // first endpoint when it announces itself under its id, shares our id or has no
    // second endpoint; else its second.
    const Endpoint& reachableEndpoint(const PeerLocation& other) const;

    friend bool operator==(const PeerLocation& a, const PeerLocation& b)
    {
        return a.m_first == b.m_first && a.m_second == b.m_second && a.m_id == b.m_id;
    }
    // By first, then id, then second.
    friend bool operator<(const PeerLocation& a, const PeerLocation& b);

private:
    Endpoint m_first;
    Endpoint m_second;
    TWString m_id;

    friend Request& operator>>(Request& r, PeerLocation& p);
};

Request& operator<<(Request& r, const PeerLocation& p);
Request& operator>>(Request& r, PeerLocation& p);

} // namespace TW
