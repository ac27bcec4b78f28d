#pragma once
// A list of IPv4 networks from settings text: items separated by commas or blanks,
// each an address or address/bits (0 to 32, 32 when absent). An address beginning
// with a letter is a host name, resolved to its first address. Servants allow or
// deny calling hosts with such lists. A list built from a text remembers that it was
// given, so that an allow list whose text yields no usable item (a typo, an empty
// value) refuses everybody rather than letting everybody in.
#include "foundation/TWString.h"

#include <cstdint>
#include <vector>

namespace TW {

class HostList {
public:
    // No list: given() is false.
    HostList() = default;
    explicit HostList(const TWString& text) { parse(text); }
    HostList(const HostList&) = default;
    HostList& operator=(const HostList&) = default;
    virtual ~HostList() = default;

    // Adds every item of the text; the list counts as given from here on.
    void parse(const TWString& text);
    // Adds one item; an item that cannot be read (more than 32 bits, stray
    // characters, an address that does not parse or resolve) is skipped with a
    // level-4 line, and the answer is false.
    bool add(const TWString& item);

    // Addresses in network byte order. An empty list matches nothing.
    bool matches(std::uint32_t address) const;
    bool matchesAny(const std::vector<std::uint32_t>& addresses) const;
    // Every address of the host (a name, or a dotted address) tested; false when
    // nothing resolves.
    bool containsHost(const TWString& host) const;

    std::size_t size() const { return m_networks.size(); }
    bool empty() const { return m_networks.empty(); }
    // Network byte order, each network already masked.
    const std::vector<std::uint32_t>& networks() const { return m_networks; }
    const std::vector<std::uint32_t>& masks() const { return m_masks; }
    // Built from a text (even an empty one), and that text as given.
    bool given() const { return m_given; }
    const TWString& text() const { return m_text; }

private:
    std::vector<std::uint32_t> m_networks;
    std::vector<std::uint32_t> m_masks;
    TWString m_text;
    bool m_given = false;
};

// Lets a servant refuse an operation to callers outside its allow list or inside
// its deny list. Without an allow list every host that resolves is allowed; an allow
// list that was given but holds no usable item allows nobody, which the constructor
// logs at level 3 with the text as given.
class RestrictedHost {
public:
    RestrictedHost() = default;
    RestrictedHost(const HostList& allow, const HostList& deny);

    bool allows(const TWString& host) const;
    // True when allowed; otherwise a level-5 line and IException 4 "<operation> - Not Authorized".
    bool verify(const TWString& operation, const TWString& host) const;

    HostList& allowList() { return m_allow; }
    HostList& denyList() { return m_deny; }

private:
    HostList m_allow;
    HostList m_deny;
};

} // namespace TW
