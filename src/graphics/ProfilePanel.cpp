/*
 * Shows a translucent panel of counter lines over the screen. Each frame beforePreRender decides
 * whether the panel appears and invalidates its rectangle, and draw acts on that decision. The
 * text is painted into the panel's own artist when a redraw is pending; on other frames the stored
 * canvas is blended onto the screen again.
 */
#include "graphics/ProfilePanel.h"

#include "foundation/UString.h"
#include "graphics/IArtistCommune.h"
#include "graphics/IGraphicsSystem.h"
#include "scenegraph/PropertyRecords.h"

namespace TW {

ProfilePanel::ProfilePanel(IProfileSource* source) : m_source(source) { }

ProfilePanel::~ProfilePanel() = default;

void ProfilePanel::toggle(IGraphicsSystem& graphics)
{
    // Done once, at the first toggle: the default right edge of 260 becomes 5 + 190 = 195, and the
    // name column is the longest name plus 2.
    if (!m_sized) {
        m_sized = true;
        m_nameWidth = (m_source ? m_source->longestNameLength() : 0) + 2;
        m_rect.right = m_rect.left + 190;
    }
    if (m_visible) {
        graphics.invalidateRect(m_rect);
        // Without an artist, the next draw after showing the panel again makes a new one and
        // repaints the text.
        m_artist.reset();
        m_visible = false;
        m_showThisFrame = false;
    } else {
        m_visible = true;
    }
}

bool ProfilePanel::beforePreRender(IGraphicsSystem& graphics, std::int64_t nowMs)
{
    m_showThisFrame = false;
    if (!m_visible)
        return false;
    const std::int64_t interval = m_source ? m_source->refreshIntervalMs() : 0;
    // The start value is tested first, because subtracting the smallest 64-bit number from nowMs
    // would overflow.
    if (m_lastRedrawMs == std::numeric_limits<std::int64_t>::min() || nowMs - m_lastRedrawMs > interval) {
        m_redraw = true;
        m_lastRedrawMs = nowMs;
    } else {
        AUpdateStrategy* strategy = graphics.getUpdateStrategy();
        if (!strategy || !strategy->hasDirtyRects())
            return false;
    }
    graphics.invalidateRect(m_rect);
    m_showThisFrame = true;
    return true;
}

void ProfilePanel::draw(IGraphicsSystem& graphics)
{
    if (!m_visible || !m_showThisFrame)
        return;
    const std::int32_t count = m_source ? m_source->counterCount() : 0;
    if (!m_artist || count != m_lineCount) {
        m_lineCount = count;
        // Four counters give a height of 15 * 4 + 4 = 64; a new height needs a new canvas, hence
        // the reset.
        m_rect.bottom = m_rect.top + kLineHeight * count + 4;
        m_artist.reset();
        m_artist = graphics.createArtist(m_rect.width(), m_rect.height(), PixelFormat::kPix32, RendererKind::All, 1, 2);
        m_redraw = true;
    }
    if (!m_artist)
        return;
    if (m_redraw) {
        m_redraw = false;
        m_artist->beginDraw();
        if (APrimitiveRenderer2d* r2d = m_artist->get2dRenderer()) {
            r2d->setBrush(IBrushAttributes(kBackground));
            r2d->fillRect(0.0f, 0.0f, static_cast<float>(m_rect.width()), static_cast<float>(m_rect.height()), nullptr);
        }
        APrimitiveRendererFont* text = m_artist->getFontRenderer();
        if (text && m_source) {
            FontDesc font;
            font.setFace(kFontFace);
            font.setPointSize(kFontSize);
            text->setFont(font);
            text->setTextStyle(FontStyle(makeColour(0, 0, 0), makeColour(255, 255, 255), true, 0, 0, 0));
            m_source->formatLines(m_nameWidth, [&](std::int32_t i, const TWString& line) {
                const TWWString wide = UString::toUtf16(line);
                text->drawText(2.0f, static_cast<float>(i * kLineHeight + 1), nullptr, wide.c_str(), -1, 0);
            });
        }
        m_artist->endDraw();
    }
    // The panel over the screen, see-through.
    auto* screen = dynamic_cast<IArtistCommune*>(graphics.screenArtist());
    APrimitiveRendererBlitter* blitter = screen ? screen->getBlitter() : nullptr;
    if (!blitter || !m_artist->getCanvas())
        return;
    screen->beginDraw();
    // The screen artist is shared with other drawing, so its opacity and clip are put back
    // afterwards.
    const std::int32_t opacity = screen->getOpacity();
    const IRect clip = screen->getClipRect();
    screen->setOpacity(kOpacity);
    screen->setClipRect(m_rect);
    blitter->drawImage(m_rect, m_artist->getCanvas(), IRect{0, 0, m_rect.width(), m_rect.height()});
    screen->setClipRect(clip);
    screen->setOpacity(opacity);
    screen->endDraw();
}

} // namespace TW
