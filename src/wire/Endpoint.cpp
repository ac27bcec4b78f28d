/*
 * Parses, prints, orders and transfers endpoints and peer locations. The request operators write
 * and read fields in the same order, and a PeerLocation goes through the Endpoint operators for
 * its two endpoints, so a change to one side needs the same change on the other.
 */
#include "wire/Endpoint.h"
#include "platform/NeverDestroyed.h"
#include "wire/Request.h"

#include <string_view>

namespace TW {

const Endpoint& Endpoint::empty()
{
    static const NeverDestroyed<Endpoint> none;
    return *none;
}

bool operator<(const Endpoint& a, const Endpoint& b)
{
    const int order = std::string_view(a.m_host).compare(std::string_view(b.m_host));
    if (order != 0)
        return order < 0;
    return a.m_port < b.m_port;
}

bool Endpoint::fromText(std::string_view text, Endpoint& out)
{
    // The last colon splits the text, so "a:b:80" gives host "a:b".
    const std::size_t colon = text.rfind(':');
    // At most five digits may follow the colon, which also keeps port from overflowing; out is
    // untouched on failure.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size() || colon + 6 < text.size())
        return false;
    unsigned long port = 0;
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        port = port * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (port > 65535)
        return false;
    out = Endpoint(TWString(text.substr(0, colon)), static_cast<std::uint16_t>(port));
    return true;
}

TWString Endpoint::toString() const
{
    StringStream s;
    s << *this;
    return s.str();
}

StringStream& operator<<(StringStream& s, const Endpoint& e)
{
    return s << e.host() << " (" << static_cast<unsigned>(e.port()) << ")";
}

Request& operator<<(Request& r, const Endpoint& e)
{
    return r << e.host() << e.port();
}

Request& operator>>(Request& r, Endpoint& e)
{
    TWString host;
    std::uint16_t port = 0;
    r >> host >> port;
    e = Endpoint(host, port);
    return r;
}

// The result refers into other, which must outlive it. With first "gw", second "pc7" and id
// "lan1", a caller whose id is "lan1" gets "gw" and one with id "lan2" gets "pc7".
const Endpoint& PeerLocation::reachableEndpoint(const PeerLocation& other) const
{
    if (other.m_first.host() == other.m_id || other.m_id == m_id || other.m_second == Endpoint::empty())
        return other.m_first;
    return other.m_second;
}

bool operator<(const PeerLocation& a, const PeerLocation& b)
{
    if (a.m_first < b.m_first)
        return true;
    if (b.m_first < a.m_first)
        return false;
    const int order = std::string_view(a.m_id).compare(std::string_view(b.m_id));
    if (order != 0)
        return order < 0;
    return a.m_second < b.m_second;
}

Request& operator<<(Request& r, const PeerLocation& p)
{
    return r << p.first() << p.second() << p.id();
}

Request& operator>>(Request& r, PeerLocation& p)
{
    // Read into a local first, so p is replaced only after all three fields have been extracted.
    PeerLocation read;
    r >> read.m_first >> read.m_second >> read.m_id;
    p = std::move(read);
    return r;
}

} // namespace TW
