#pragma once
// The font and style tables of a file body: descriptors numbered 0, 1, 2 ... in
// order of addition, through which the file's nodes refer to fonts and styles;
// and the stored forms of both descriptors.
#include "scenegraph/PropertyRecords.h"

#include <cstdint>
#include <vector>

namespace TW {

class Storage;

// Format versions at which the stored descriptors changed.
namespace FontFormat {
inline constexpr std::uint32_t AlphaStored = 0x9000A;   // before: the alpha byte is a "transparent" flag
inline constexpr std::uint32_t LastWithoutLeading = 0x9000E; // the font leading is stored after this one
inline constexpr std::uint32_t ColourOrder = 0x90010;   // before: red and blue exchanged
} // namespace FontFormat

// Throws the corrupt-file IException for a stored font or style id beyond its table.
[[noreturn]] void throwBadDescriptorId(const char* table, std::int32_t id, std::size_t size);

template <class Descriptor>
class DescriptorTable {
public:
    // The id of an equal entry, else the entry is appended with the next id.
    std::int32_t add(const Descriptor& d)
    {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i] == d)
                return static_cast<std::int32_t>(i);
        return append(d);
    }
    // Appended with the next id even when an equal entry exists: a table read from
    // a file keeps the ids the file's records use.
    std::int32_t append(const Descriptor& d)
    {
        m_entries.push_back(d);
        return static_cast<std::int32_t>(m_entries.size() - 1);
    }
    const Descriptor& at(std::int32_t id, const char* table) const
    {
        if (id < 0 || static_cast<std::size_t>(id) >= m_entries.size())
            throwBadDescriptorId(table, id, m_entries.size());
        return m_entries[static_cast<std::size_t>(id)];
    }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    void clear() { m_entries.clear(); }
    const std::vector<Descriptor>& entries() const { return m_entries; }

private:
    std::vector<Descriptor> m_entries;
};

using FontTable = DescriptorTable<FontDesc>;
using StyleTable = DescriptorTable<FontStyle>;

// FontDesc: name (string), point size (16 bits), leading (compact signed; absent in
// files of 0x9000E and below, other than 0), flags (one byte), angle (32-bit float).
FontDesc readFontDesc(Storage& storage, std::uint32_t formatVersion);
void writeFontDesc(Storage& storage, const FontDesc& font);

// FontStyle: text and background colour (compact unsigned each), transparent,
// horizontal and vertical alignment (one byte each).
FontStyle readFontStyle(Storage& storage, std::uint32_t formatVersion);
void writeFontStyle(Storage& storage, const FontStyle& style);

// A colour as stored by a file of that format version, in this runtime's form.
Colour storedColour(std::uint32_t stored, std::uint32_t formatVersion);

} // namespace TW
