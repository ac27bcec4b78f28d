/*
 * Reads lists of IPv4 networks and decides with them whether a host may call. An item becomes a
 * masked network and its mask, stored at the same index of two vectors, so a match is one AND and
 * one comparison. RestrictedHost resolves a caller to its addresses, asks the deny list first and
 * the allow list second. Items that cannot be read are skipped, so a list can be given and yet
 * empty, and the two states are kept apart.
 */
#include "net/HostList.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "net/ISocket.h"
#include "wire/NetError.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace TW {

namespace {

constexpr std::string_view kHostListSeparators = ", \t\r\n";

bool skipHostListItem(const TWString& item, const char* reason)
{
    TW_LOG(LogLevel::Warning, "Net", "HostList", "add", "Skipping host list item '" << item << "': " << reason);
    return false;
}

} // namespace

void HostList::parse(const TWString& text)
{
    // A further text is joined to the first with a blank, so that text() shows all that was
    // parsed.
    m_text = m_given && !m_text.empty() ? TWString(m_text + " " + text) : text;
    m_given = true;
    const std::string_view all(text);
    std::size_t start = 0;
    while (start < all.size()) {
        // Skips a whole run of separators: "a,, b" gives two items, and trailing separators end
        // the loop.
        start = all.find_first_not_of(kHostListSeparators, start);
        if (start == std::string_view::npos)
            break;
        std::size_t end = all.find_first_of(kHostListSeparators, start);
        if (end == std::string_view::npos)
            end = all.size();
        // The answer is ignored on purpose: one bad item does not stop those after it.
        add(TWString(all.substr(start, end - start)));
        start = end;
    }
}

bool HostList::add(const TWString& item)
{
    const std::string_view text(item);
    const std::size_t slash = text.find('/');
    // Without a slash the position is npos, which takes the whole item as the host and leaves 32
    // bits.
    const std::string_view host = text.substr(0, slash);
    int bits = 32;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        // Nine digits always fit an int, so stoi below cannot throw. Testing each character also
        // refuses "+8", which stoi would accept.
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return skipHostListItem(item, "the prefix is not a number of bits");
        bits = std::stoi(std::string(digits));
        if (bits > 32)
            return skipHostListItem(item, "more than 32 bits");
    }
    if (host.empty())
        return skipHostListItem(item, "no address");
    std::uint32_t address = 0;
    // The cast is needed because isalpha is undefined for negative char values.
    if (std::isalpha(static_cast<unsigned char>(host[0]))) {
        address = ISocket::resolveHost(TWString(host));
        if (address == 0)
            return skipHostListItem(item, "the name does not resolve");
    } else if (!Platform::parseDottedAddress(std::string(host), address)) {
        return skipHostListItem(item, "not an address");
    }
    const std::uint32_t mask = Platform::hostToNet32(ISocket::prefixMask(bits));
    m_networks.push_back(address & mask);
    // Both vectors must grow together, since matches reads them by one index.
    m_masks.push_back(mask);
    return true;
}

bool HostList::matches(std::uint32_t address) const
{
    for (std::size_t i = 0; i < m_networks.size(); ++i)
        if ((address & m_masks[i]) == m_networks[i])
            return true;
    return false;
}

bool HostList::matchesAny(const std::vector<std::uint32_t>& addresses) const
{
    return std::any_of(addresses.begin(), addresses.end(), [this](std::uint32_t a) { return matches(a); });
}

bool HostList::containsHost(const TWString& host) const
{
    std::vector<std::uint32_t> addresses;
    return ISocket::resolveHostAll(host, addresses) && matchesAny(addresses);
}

RestrictedHost::RestrictedHost(const HostList& allow, const HostList& deny) : m_allow(allow), m_deny(deny)
{
    // Logged once here, since afterwards each refusal names only the operation and the host.
    if (m_allow.given() && m_allow.empty())
        TW_LOG(LogLevel::Error, "Net", "RestrictedHost", "RestrictedHost",
               "The allow list '" << m_allow.text() << "' has no usable item: every caller is refused");
}

bool RestrictedHost::allows(const TWString& host) const
{
    std::vector<std::uint32_t> addresses;
    // An empty host is not resolved and has no addresses, so it passes only while the allow list
    // is neither given nor filled. A name that does not resolve is refused even without any list.
    if (!host.empty() && !ISocket::resolveHostAll(host, addresses))
        return false;
    if (m_deny.matchesAny(addresses))
        return false;
    // A list that was given fails closed: a typo must not open the door.
    if (m_allow.empty())
        return !m_allow.given();
    // Here too a single matching address decides, this time in the caller's favour.
    return m_allow.matchesAny(addresses);
}

bool RestrictedHost::verify(const TWString& operation, const TWString& host) const
{
    if (allows(host))
        return true;
    // A refused caller asks again at will.
    TW_LOG_LIMITED(LogLevel::Note, "Net", "RestrictedHost", "verify", operation << " denied to " << host);
    // A refusal leaves by this exception, so verify never returns false.
    throw IException(NetError::NotAuthorized, operation + " - Not Authorized");
}

} // namespace TW
