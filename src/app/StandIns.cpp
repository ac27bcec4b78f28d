/*
 * Holds the state of a graphics system with nothing drawn: start takes over the video card and
 * reads the desktop size from it, and shutdown frees the card.
 */
#include "app/StandIns.h"

#include "graphics/IGraphicsSystem.h"

namespace TW {

// --- Graphics.

bool StandInGraphicsSystem::start(const std::vector<TWString>&, std::unique_ptr<AVideoCard> card)
{
    m_card = std::move(card);
    if (m_card) {
        m_width = m_card->desktopWidth();
        m_height = m_card->desktopHeight();
    }
    m_running = true;
    return true;
}

bool StandInGraphicsSystem::setDesktopSize(std::int32_t width, std::int32_t height)
{
    // An unchanged size answers false too.
    if (width < 1 || height < 1 || (width == m_width && height == m_height))
        return false;
    m_width = width;
    m_height = height;
    return true;
}

void StandInGraphicsSystem::shutdown()
{
    if (!m_running)
        return;
    m_card.reset();
    m_running = false;
}

} // namespace TW
