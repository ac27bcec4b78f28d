#include "graphics/IPalette.h"

namespace TW {

IPalette::IPalette(TWString name, std::initializer_list<std::uint32_t> colours) : m_name(std::move(name))
{
    for (std::uint32_t c : colours) {
        if (m_count == kMaxColours)
            break;
        m_colours[static_cast<std::size_t>(m_count++)] = c;
    }
}

void IPalette::setEntry(std::int32_t index, std::uint32_t colour)
{
    if (index < 0 || index >= kMaxColours)
        return;
    m_colours[static_cast<std::size_t>(index)] = colour;
    if (index >= m_count)
        m_count = index + 1;
}

} // namespace TW
