/*
 * Paints a framed box with an optional fill and a centred caption, kept inside its own screen
 * area. Draw works out the covered rectangle, narrows the artist's clip to it and calls drawFrame,
 * which paints by the style's kind and colour words and then passes a rectangle on to drawCaption.
 * HitTest uses the same coveredRect, so the area that reacts matches the area that is painted.
 * setText also measures the caption and updates the content size that getWidth and getHeight
 * report. Write and Read carry the flags and the caption here, not the style words.
 */
#include "visuals/IVisualPanel.h"

#include "foundation/Storage.h"
#include "foundation/UString.h"
#include "graphics/IArtistCommune.h"
#include "graphics/TextRenderers.h"
#include "runtime/GraphicsServices.h"
#include "scenegraph/NodeRecordFile.h"

#include <algorithm>
#include <cmath>

namespace TW {

namespace {

// The style's colour words carry no alpha byte: panels are drawn opaque.
Colour opaquePanelColour(std::uint32_t word)
{
    return word | 0xFF000000u;
}

} // namespace

IVisualPanel::IVisualPanel(const char* name) : AVisualRect(name) { }

ISceneGNode* makeVisualPanel()
{
    return new IVisualPanel();
}

ISceneGNode* IVisualPanel::Clone() const
{
    return new IVisualPanel(*this);
}

const ISceneGNodeClassDescription* IVisualPanel::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IVisualPanel);
}

void IVisualPanel::Write(INodeRecordFile& file, Storage& storage)
{
    AVisualRect::Write(file, storage);
    storage << static_cast<unsigned short>(m_sflags);
    storage << m_text;
}

void IVisualPanel::Read(INodeRecordFile& file, Storage& storage)
{
    // Records up to this version hold no rectangle, so the plain visual's reader is used; the
    // rectangle reader would take the flags and caption for coordinates.
    if (file.formatVersion() > kPanelWithoutRectVersion)
        AVisualRect::Read(file, storage);
    else
        AVisual::Read(file, storage);
    unsigned short flags = 0;
    storage >> flags;
    m_sflags = flags;
    TWString text;
    storage >> text;
    // Stored directly and not through setText, so loading measures nothing here and leaves the
    // content size alone.
    m_text = std::move(text);
}

// --- Caption and style.

void IVisualPanel::setText(const TWString& text)
{
    m_text = text;
    AGraphicsSystem* graphics = graphicsSystem();
    if (!m_text.empty() && graphics && graphics->screenArtist()) {
        APrimitiveRendererFont* renderer = screenTextRenderer();
        const TWWString wide = UString::toUtf16(m_text);
        float width = 0.0f, height = 0.0f;
        renderer->beginDraw();
        renderer->measureText(wide.c_str(), width, height, std::int32_t(wide.size()), 0, nullptr, nullptr);
        renderer->endDraw();
        // The cast drops the fraction after the 10 is added: a measured width of 52.6 gives 62.
        m_contentWidth = static_cast<std::int32_t>(width + 10.0f);
        m_contentHeight = static_cast<std::int32_t>(height + 10.0f);
    } else {
        // The height keeps its earlier value in this case.
        m_contentWidth = 20;
    }
}

void IVisualPanel::setPanelSize(float width, float height)
{
    m_contentWidth = static_cast<std::int32_t>(width);
    m_contentHeight = static_cast<std::int32_t>(height);
}

void IVisualPanel::applyFrameStyle(const TWString& text, const PanelFrameStyle& style)
{
    m_sflags |= kPanelKeptFlag | kPanelFilled;
    m_fillsComponent = false;
    // Set before setText, which is virtual, so that an override already finds the new style.
    m_style = style;
    setText(text);
}

void IVisualPanel::setTextAndStyleKind(const TWString& text, std::uint32_t kind)
{
    m_sflags |= kPanelKeptFlag | kPanelFilled;
    m_fillsComponent = false;
    setText(text);
    setStyleKind(kind);
    // Of the five kinds, the solid frame alone reads the FrameWidth word; the others draw lines of
    // fixed width.
    if (kind == PanelKind::Solid)
        setFrameWidth(1);
}

void IVisualPanel::setFilled(bool filled)
{
    if (filled)
        m_sflags |= kPanelFilled;
    else
        m_sflags &= static_cast<std::uint16_t>(~kPanelFilled);
}

void IVisualPanel::setFillColor(std::uint32_t colour)
{
    m_style.words[PanelWord::Fill] = colour;
    setStyleKind(PanelKind::Solid);
}

void IVisualPanel::setFrameColor(std::uint32_t colour)
{
    m_style.words[PanelWord::Light] = colour;
    setStyleKind(PanelKind::Solid);
}

// --- Hits and drawing.

IRect IVisualPanel::coveredRect(ISceneGNode* component) const
{
    if (m_fillsComponent)
        if (const MSizeMove* enclosing = querySizeMove(component))
            return enclosing->getScreenRect();
    return m_screenRect;
}

bool IVisualPanel::HitTest(const HitPoint& point, HitTestResult& result)
{
    const IRect r = coveredRect(m_fillsComponent ? getParentScreenComponent(false) : nullptr);
    if (!r.contains(point.x, point.y))
        return false;
    result.hit = this;
    return true;
}

bool IVisualPanel::Draw(DrawContext& context)
{
    ISceneArtist* artist = context.artist;
    if (!artist)
        return false;
    const IRect world =
        coveredRect(m_fillsComponent ? getParentScreenComponent(false) : nullptr).moved(context.offsetX, context.offsetY);
    // Kept so that the caller's clip can be put back on the shared artist after drawing.
    const IRect previousClip = artist->getClipRect();
    if (!world.overlaps(previousClip))
        return false;
    DrawContext own(context);
    // The new clip is the overlap of the panel and the current clip: a panel from 10 to 110 under
    // a clip from 50 to 200 gives 50 to 110. Top and bottom stay 0 when no width is left.
    IRect clip{std::max(world.left, previousClip.left), 0, std::min(world.right, previousClip.right), 0};
    if (clip.left < clip.right) {
        clip.top = std::max(world.top, previousClip.top);
        clip.bottom = std::min(world.bottom, previousClip.bottom);
    }
    if (own.setClipRect(clip)) {
        drawFrame(own, world);
    }
    artist->setClipRect(previousClip);
    return true;
}

void IVisualPanel::drawFrame(DrawContext& context, const IRect& r)
{
    IArtistCommune* commune = artistOf(context);
    APrimitiveRenderer2d* r2d = commune ? commune->get2dRenderer() : nullptr;
    const std::uint32_t kind = m_style.words[PanelWord::Kind];
    // Returns before beginDraw, so the begin and end calls stay paired. A kind outside the known
    // range draws no caption either.
    if (!r2d || kind < PanelKind::Solid || kind > PanelKind::Etched)
        return;
    const auto& w = m_style.words;
    const std::int32_t L = r.left, T = r.top, R = r.right, B = r.bottom;
    IRect caption = r;
    r2d->beginDraw();
    auto fill = [&](std::int32_t l, std::int32_t t, std::int32_t rr, std::int32_t b) {
        if (!filled())
            return;
        r2d->setBrush(IBrushAttributes(opaquePanelColour(w[PanelWord::Fill])));
        r2d->fillRect(float(l), float(t), float(rr), float(b), nullptr);
    };
    // Sets the brush as well as the pen, because line paints with fillRect. It must follow fill,
    // which leaves the fill colour in the brush.
    auto pen = [&](std::uint32_t colour) {
        r2d->setPen(IPenAttributes(opaquePanelColour(colour), 1, PenStyle::Solid));
        r2d->setBrush(IBrushAttributes(opaquePanelColour(colour)));
    };
    // A one-pixel line without its last point, filled pixel for pixel: a stroke
    // would straddle the pixel edges and blur into its neighbours.
    auto line = [&](std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
        // The start pixel is painted and the end pixel is not, in either direction: x from 2 to 5
        // fills 2, 3 and 4, while 5 to 2 fills 5, 4 and 3. Slanted and zero-length lines draw
        // nothing.
        IRect px;
        if (y1 == y2 && x1 != x2)
            px = x2 > x1 ? IRect{x1, y1, x2, y1 + 1} : IRect{x2 + 1, y1, x1 + 1, y1 + 1};
        else if (x1 == x2 && y1 != y2)
            px = y2 > y1 ? IRect{x1, y1, x1 + 1, y2} : IRect{x1, y2 + 1, x1 + 1, y1 + 1};
        else
            return;
        r2d->fillRect(float(px.left), float(px.top), float(px.right), float(px.bottom), nullptr);
    };
    // The eight lines of the raised, sunken and button frames, outer then inner.
    auto bevel = [&](std::uint32_t c1, std::uint32_t c2, std::uint32_t c3, std::uint32_t c4) {
        // R1 and B1 are the last column and row of the rectangle. c1 and c2 colour the outer and
        // inner top and left, c3 and c4 the inner and outer bottom and right. The c1 lines stop
        // short, so c4 takes the top right and bottom left corners.
        const std::int32_t R1 = R - 1, B1 = B - 1;
        pen(c1);
        line(L, T, R1, T);
        line(L, T + 1, L, B1);
        pen(c2);
        line(L + 1, T + 1, R1 - 1, T + 1);
        line(L + 1, T + 1, L + 1, B1 - 1);
        pen(c3);
        line(L + 1, B1 - 1, R1, B1 - 1);
        line(R1 - 1, T + 1, R1 - 1, B1 - 1);
        pen(c4);
        line(L, B1, R1, B1);
        line(R1, T, R1, B1 + 1);
    };
    switch (kind) {
    case PanelKind::Solid: {
        fill(L, T, R, B);
        const std::int32_t n = static_cast<std::int32_t>(w[PanelWord::FrameWidth] & 0xFFFFu);
        pen(w[PanelWord::Light]);
        // The horizontal lines take the corners and the sides run between them. With T 0, B 20 and
        // n 2, rows 0, 1, 19 and 20 are full lines and the sides cover rows 2 to 18.
        for (std::int32_t i = 0; i < n; ++i) {
            line(L, T + i, R + 1, T + i);
            line(L, B - i, R + 1, B - i);
        }
        for (std::int32_t i = 0; i < n; ++i) {
            line(L + i, T + n, L + i, B - n + 1);
            line(R - i, T + n, R - i, B - n + 1);
        }
        break;
    }
    case PanelKind::Raised:
        fill(L + 2, T + 2, R - 2, B - 2);
        bevel(w[PanelWord::Highlight], w[PanelWord::Light], w[PanelWord::Shadow], w[PanelWord::Dark]);
        break;
    case PanelKind::Sunken:
        fill(L + 2, T + 2, R - 2, B - 2);
        // The light pair of words moves to the bottom and right, which makes the box look pressed
        // in.
        bevel(w[PanelWord::Shadow], w[PanelWord::Dark], w[PanelWord::Highlight], w[PanelWord::Light]);
        break;
    case PanelKind::Button:
        if (filled()) {
            // This fill reaches under the inner bevel lines, so it has to come before bevel.
            fill(L + 1, T + 1, R - 1, B - 1);
            caption = {L + 1, T + 1, R - 1, B - 1};
        }
        bevel(w[PanelWord::Light], w[PanelWord::Highlight], w[PanelWord::Shadow], w[PanelWord::Dark]);
        break;
    default: // etched
        fill(L + 2, T + 2, R - 2, B - 2);
        // Two one-pixel outlines, the Light one shifted a pixel right and down from the Shadow
        // one, give the look of a groove.
        pen(w[PanelWord::Shadow]);
        line(L, T, R + 1, T);
        line(L, T + 1, L, B);
        line(L + 1, B - 1, R, B - 1);
        line(R - 1, T + 1, R - 1, B);
        pen(w[PanelWord::Light]);
        line(L + 1, T + 1, R + 1, T + 1);
        line(L + 1, T + 1, L + 1, B - 1);
        line(L, B, R + 1, B);
        line(R, T + 1, R, B);
        break;
    }
    r2d->endDraw();
    drawCaption(context, caption);
}

void IVisualPanel::drawCaption(DrawContext& context, const IRect& r)
{
    if (m_text.empty())
        return;
    IArtistCommune* commune = artistOf(context);
    APrimitiveRendererFont* renderer = commune ? commune->getFontRenderer() : nullptr;
    if (!renderer)
        return;
    const TWWString wide = UString::toUtf16(m_text);
    renderer->beginDraw();
    renderer->setFont(FontDesc());
    renderer->setTextColor(opaquePanelColour(m_style.words[PanelWord::Text]));
    renderer->setBackgroundColor(opaquePanelColour(m_style.words[PanelWord::Fill]));
    renderer->setTransparentBackground(true);
    float width = 0.0f, height = 0.0f;
    renderer->measureText(wide.c_str(), width, height, std::int32_t(wide.size()), 0, nullptr, nullptr);
    // Centred by the halves of the rectangle (integer) and of the text, each
    // coordinate truncated; the renderer draws in device pixels, so the
    // rectangle's corner is added.
    const auto x = static_cast<std::int32_t>(float(r.width() / 2) - width * 0.5f);
    const auto y = static_cast<std::int32_t>(float(r.height() / 2) - height * 0.5f);
    // Text wider than the panel gives a negative offset: a width of 20 and a text of 50 give 10 -
    // 25 = -15, and the clip set in Draw cuts the overhang.
    renderer->drawText(float(r.left + x), float(r.top + y), nullptr, wide.c_str(), std::int32_t(wide.size()), 0);
    renderer->endDraw();
}

} // namespace TW
