#pragma once
// The colour table of 8-bit images and canvases: up to 256 colour words
// (0xAARRGGBB). The built-in palette, palette files and the colour lookup table
// of 8-bit targets build on this record.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace TW {

class IPalette : public CountedBody {
public:
    static constexpr std::int32_t kMaxColours = 256;

    // The colours given, in order (at most 256 are kept); the rest are 0.
    IPalette(TWString name, std::initializer_list<std::uint32_t> colours);

    const TWString& name() const { return m_name; }
    std::int32_t count() const { return m_count; }
    // The colour of an index; an index the palette does not hold gives 0.
    std::uint32_t entry(std::int32_t index) const
    {
        return index >= 0 && index < kMaxColours ? m_colours[static_cast<std::size_t>(index)] : 0u;
    }
    void setEntry(std::int32_t index, std::uint32_t colour);

private:
    TWString m_name;
    std::int32_t m_count = 0;
    std::array<std::uint32_t, kMaxColours> m_colours{};
};

} // namespace TW
