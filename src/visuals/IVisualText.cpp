/*
 * Measures, places, draws and stores one run of text. The setters for text, font and style mark
 * the measurements stale and call refit, which goes through setRect and shapes the rectangle
 * around the text unless it fills its actor. computeWorldRect then turns rectangle and transform
 * into the origin, font scale and pixel positions that Draw reads, so it has to run before Draw.
 * m_wide mirrors m_text and must be rebuilt with it, because measuring, drawing and highlight
 * positions all work on the wide form.
 */
#include "visuals/IVisualText.h"

#include "foundation/Storage.h"
#include "foundation/UString.h"
#include "graphics/IArtistCommune.h"
#include "graphics/TextRenderers.h"
#include "scenegraph/FontTables.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "visuals/ImageEnvelope.h"

#include <algorithm>
#include <cmath>

namespace TW {

namespace {

TWWString widened(const TWString& text)
{
    TWWString wide;
    UString::WidenString(wide, text);
    return wide;
}

// Floors before converting, so -0.5 goes to -1 and not to 0.
std::int32_t floorPixel(double v)
{
    return pixelOf(std::floor(v));
}

} // namespace

IVisualText::IVisualText(const char* name) : AVisualRect(name)
{
    m_baseflags = static_cast<std::uint16_t>((m_baseflags & ~VisualFlag::SizeToActor) | VisualFlag::SizeToContent |
                                             VisualFlag::AllowRotation);
    m_wide = widened(m_text);
    refit();
}

// The measurements are copied together with the flag that says whether they still hold. The
// origins and the draw transform are not: they stay at their defaults until computeWorldRect runs
// on the copy.
IVisualText::IVisualText(const IVisualText& other)
    : AVisualRect(other), m_highlight(other.m_highlight), m_highlightText(other.m_highlightText),
      m_highlightBackground(other.m_highlightBackground), m_text(other.m_text), m_style(other.m_style),
      m_font(other.m_font), m_needsMeasuring(other.m_needsMeasuring), m_leadingBearing(other.m_leadingBearing),
      m_trailingBearing(other.m_trailingBearing), m_advanceWidth(other.m_advanceWidth),
      m_totalWidth(other.m_totalWidth), m_lineHeight(other.m_lineHeight), m_fontScale(other.m_fontScale),
      m_wide(other.m_wide)
{
}

ISceneGNode* makeVisualText()
{
    return new IVisualText();
}

void IVisualText::accept(IVisitor& visitor)
{
    visitor.visitVisualText(this);
}

ISceneGNode* IVisualText::Clone() const
{
    return new IVisualText(*this);
}

const ISceneGNodeClassDescription* IVisualText::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IVisualText);
}

void IVisualText::changed(std::uint32_t property)
{
    propertyChanged(property);
    markForRedraw();
}

// --- Size modes.

std::int32_t IVisualText::getSizeTo() const
{
    if (hasVisualFlag(VisualFlag::SizeToContent))
        return SizeToMode::Content;
    return isSizeToEnclosingActor() ? SizeToMode::Actor : SizeToMode::None;
}

// Only switches the flags and announces the mode; fitting the rectangle is left to the caller, as
// setSizeTo does.
void IVisualText::sizeToContent()
{
    m_baseflags = static_cast<std::uint16_t>((m_baseflags | VisualFlag::SizeToContent) & ~VisualFlag::SizeToActor);
    propertyChanged(PropId::SizeTo);
}

void IVisualText::setSizeTo(std::int32_t mode)
{
    if (mode == getSizeTo())
        return;
    if (mode == SizeToMode::Content)
        sizeToContent();
    else
        AVisualRect::setSizeTo(mode);
    refit();
}

// When true, setRect keeps the size it is given and computeWorldRect centres the text inside it.
// Without a parent screen component the flag has no effect and the text is fitted to its content.
bool IVisualText::fillsActor() const
{
    return isSizeToEnclosingActor() && getParentScreenComponent(false) != nullptr;
}

// --- Measuring and fitting.

void IVisualText::refreshMetrics()
{
    if (!m_needsMeasuring)
        return;
    m_needsMeasuring = false;
    m_leadingBearing = m_trailingBearing = m_advanceWidth = m_totalWidth = m_lineHeight = 0.0f;
    APrimitiveRendererFont* renderer = screenTextRenderer();
    renderer->beginDraw();
    renderer->setFont(m_font);
    renderer->setTextStyle(m_style);
    if (!m_wide.empty()) {
        float width = 0.0f, height = 0.0f, leading = 0.0f, trailing = 0.0f;
        renderer->measureText(m_wide.c_str(), width, height, std::int32_t(m_wide.size()), 0, &leading, &trailing);
        // A negative bearing counts as 0, so it cannot shrink the rectangle. For a measured 50 by
        // 12 with bearings -1 and 3, the advance is 52, the total width 55 and the line height 14.
        m_leadingBearing = std::max(leading, 0.0f);
        m_trailingBearing = std::max(trailing, 0.0f);
        m_advanceWidth = width + 2.0f;
        m_totalWidth = m_advanceWidth + m_leadingBearing + m_trailingBearing;
        m_lineHeight = height + 2.0f;
    } else {
        // Empty text still takes its height from the font and a width of 2, so the rectangle does
        // not collapse.
        FontMetrics metrics;
        renderer->getFontMetrics(metrics);
        m_totalWidth = m_advanceWidth = 2.0f;
        m_lineHeight = metrics.height + 2.0f;
    }
    renderer->endDraw();
}

void IVisualText::setRect(const FRect& rect, bool force)
{
    // An inverted rectangle is refused: the current one stays and only the announcement goes out.
    if (rect.right < rect.left || rect.bottom < rect.top) {
        propertyChanged(PropId::Rect);
        return;
    }
    const bool fill = fillsActor();
    const float cx = (rect.left + rect.right) * 0.5f;
    const float cy = (rect.top + rect.bottom) * 0.5f;
    float width = rect.right - rect.left;
    float height = rect.bottom - rect.top;
    if (!fill) {
        refreshMetrics();
        width = m_totalWidth;
        height = m_lineHeight;
    }
    // Bit 1 holds the left edge and bit 2 the top; otherwise the text is centred on the given
    // rectangle. With 0 to 100 given and a total width of 60, the result is 20 to 80 unlocked and
    // 0 to 60 locked.
    const std::int32_t lock = getLockPosition();
    const float left = (fill || ((lock & 1) && !force)) ? rect.left : cx - width * 0.5f;
    const float top = (fill || ((lock & 2) && !force)) ? rect.top : cy - height * 0.5f;
    // The locks are applied here: the base takes the fitted rectangle as it is.
    AVisualRect::setRect({left, top, left + width, top + height}, true);
}

void IVisualText::setDims(float width, float height, bool)
{
    if (width != getWidth() || height != getHeight())
        propertyChanged(PropId::Dims);
}

void IVisualText::setLockPosition(std::int32_t mode)
{
    AVisualRect::setLockPosition(mode);
    refit();
}

void IVisualText::setLockDimensions(std::int32_t mode)
{
    AVisualRect::setLockDimensions(mode);
    refit();
}

// Without rotation the actor's rectangle is carried back through the transform as a centre and a
// size. setRect gets it unforced, so position locks still apply, and a transform without an
// inverse changes nothing.
void IVisualText::fitToActorRect(const FRect& actorRect, const AffineTransform2D& transform)
{
    if (allowRotation()) {
        AVisualRect::fitToActorRect(actorRect, transform);
        return;
    }
    AffineTransform2D inverse;
    if (!inverse.setToInverse(transform))
        return;
    FloatPoint centre{(actorRect.left + actorRect.right) * 0.5f, (actorRect.top + actorRect.bottom) * 0.5f};
    inverse.transformInPlace(centre);
    const float w = actorRect.right - actorRect.left;
    const float h = actorRect.bottom - actorRect.top;
    FloatPoint edges;
    transformedEdgeLengths(edges, FRect{0.0f, 0.0f, w, h}, transform);
    // The negated test also stops a NaN length before the divisions below.
    if (!(edges.x > 0.0f && edges.y > 0.0f))
        return;
    // w / edges.x undoes the scale along that edge. For 100 by 40 under a scale of 2 the edges are
    // 200 and 80, giving 50 by 20, which the transform enlarges to 100 by 40 again.
    const float nw = w * (w / edges.x);
    const float nh = h * (h / edges.y);
    setRect({centre.x - nw * 0.5f, centre.y - nh * 0.5f, centre.x + nw * 0.5f, centre.y + nh * 0.5f}, false);
}

// m_origin has two meanings. With rotation allowed it is in the node's own coordinates with a
// scale of 1, because Draw applies the transform; without it the origin already includes the
// transform, and the scale goes into the font size.
void IVisualText::computeWorldRect(const AffineTransform2D& transform)
{
    const FRect& r = m_finalRect;
    const bool fill = fillsActor();
    if (allowRotation()) {
        AVisualRect::computeWorldRect(transform);
        m_fontScale = 1.0f;
        if (fill)
            m_origin = {(r.left + r.right) * 0.5f - m_totalWidth * 0.5f, (r.top + r.bottom) * 0.5f - m_lineHeight * 0.5f};
        else
            m_origin = {r.left, r.top};
        m_origin.x += m_leadingBearing;
    } else {
        FRect placed;
        float s = 1.0f;
        if (m_font.angle != 0.0f || transform.scalesOrRotates()) {
            FloatPoint edges;
            transformedEdgeLengths(edges, r, transform);
            // The width is rounded to whole pixels and the scale derived from it, so height and
            // font follow one factor. A 60 by 14 rectangle scaled by 1.5 becomes 90 wide, s is 1.5
            // and the height 21. An empty width gives scale 1 instead of a division by zero.
            const float w = std::trunc(edges.x + 0.5f);
            const float width = r.right - r.left;
            s = width > 0.0f ? w / width : 1.0f;
            const float h = std::round((r.bottom - r.top) * s);
            FloatPoint centre{(r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f};
            transform.transformInPlace(centre);
            placed = {centre.x - w * 0.5f, centre.y - h * 0.5f, centre.x + w * 0.5f, centre.y + h * 0.5f};
        } else {
            placed = r.moved(transform.tx, transform.ty);
        }
        FloatPoint origin{placed.left, placed.top};
        if (fill)
            origin = {(placed.left + placed.right) * 0.5f - m_totalWidth * s * 0.5f,
                      (placed.top + placed.bottom) * 0.5f - m_lineHeight * s * 0.5f};
        origin.x += m_leadingBearing * s;
        m_origin = origin;
        m_fontScale = s;
        // Kept without the transform's translation, which the screen rectangle below does include.
        m_worldRect = placed.moved(-transform.tx, -transform.ty);
        m_screenRect = {floorPixel(placed.left), floorPixel(placed.top), floorPixel(placed.right),
                        floorPixel(placed.bottom)};
        m_intOriginX = floorPixel(origin.x);
        m_intOriginY = floorPixel(origin.y);
    }
    m_drawTransform = transform;
}

// --- Drawing.

bool IVisualText::Draw(DrawContext& context)
{
    // Every path returns true, even when nothing is drawn. The early returns come before beginDraw
    // and the clip change, so they have nothing to undo.
    if (m_wide.empty())
        return true;
    IArtistCommune* artist = artistOf(context);
    APrimitiveRendererFont* renderer = artist ? artist->getFontRenderer() : nullptr;
    if (!renderer)
        return true;
    const IRect previousClip = renderer->getClipRect();
    const IRect clip = m_screenRect.moved(context.offsetX, context.offsetY).intersected(previousClip);
    if (clip.isEmpty())
        return true;
    // A copy is scaled so that m_font keeps its own size. Fractions are dropped: 13 points at 1.5
    // give 19.
    FontDesc font(m_font);
    if (m_fontScale != 1.0f)
        font.setPointSize(static_cast<std::int32_t>(float(m_font.pointSize) * m_fontScale));
    renderer->beginDraw();
    renderer->setClipRect(clip);
    renderer->setFont(font);
    renderer->setTextStyle(m_style);

    const bool rotation = allowRotation();
    const AffineTransform2D& t = m_drawTransform;
    const bool transformed = rotation && t.scalesOrRotates();
    AffineTransform2D shifted;
    // The renderer gets untransformed positions in this case, so the context offset has to travel
    // inside the matrix.
    if (transformed) {
        shifted = AffineTransform2D::translation(float(context.offsetX), float(context.offsetY)) * t;
    }
    // Plain and highlighted runs share this, so both are rounded alike. Unrotated text adds up
    // whole pixels, a scaled or turned one leaves placement to the matrix, and a pure move adds
    // the translation and floors.
    auto drawAt = [&](float penX, float penY, const char16_t* run, std::int32_t count) {
        if (!rotation) {
            const float x = float(std::trunc(penX + 0.5f)) + float(m_intOriginX + context.offsetX);
            const float y = float(std::trunc(penY + 0.5f)) + float(m_intOriginY + context.offsetY);
            renderer->drawText(x, y, nullptr, run, count, 0);
        } else if (transformed) {
            renderer->drawText(penX + m_origin.x, penY + m_origin.y, &shifted, run, count, 0);
        } else {
            const float x = std::floor(penX + m_origin.x + t.tx) + float(context.offsetX);
            const float y = std::floor(penY + m_origin.y + t.ty) + float(context.offsetY);
            renderer->drawText(x, y, nullptr, run, count, 0);
        }
    };
    const std::int32_t length = std::int32_t(m_wide.size());
    drawAt(0.0f, 0.0f, m_wide.c_str(), length);

    // The highlighted run is drawn again over the plain one, with an opaque background covering
    // what lies beneath.
    if (m_highlight.end > m_highlight.start) {
        const std::int32_t start = std::clamp(m_highlight.start, 0, length);
        const std::int32_t end = std::clamp(m_highlight.end, start, length);
        float penX = 0.0f;
        // The run starts after the width of the characters before it, measured while the plain
        // style is still set.
        if (start > 0) {
            float height = 0.0f;
            renderer->measureText(m_wide.c_str(), penX, height, start, 0, nullptr, nullptr);
        }
        FontStyle highlight(m_style);
        highlight.textColour = m_highlightText;
        highlight.backgroundColour = m_highlightBackground;
        highlight.transparent = false;
        renderer->setTextStyle(highlight);
        const TWWString run = m_wide.substr(std::size_t(start), std::size_t(end - start));
        if (!run.empty())
            drawAt(penX, 0.0f, run.c_str(), std::int32_t(run.size()));
    }
    renderer->setClipRect(previousClip);
    renderer->endDraw();
    return true;
}

// --- Properties of the class.

void IVisualText::clampHighlight()
{
    // Only the outer limits are enforced, so 8 to 20 on five characters becomes 8 to 5, which Draw
    // treats as no highlight.
    const std::int32_t length = std::int32_t(m_wide.size());
    m_highlight.start = std::max(m_highlight.start, 0);
    m_highlight.end = std::min(m_highlight.end, length);
}

void IVisualText::setText(const TWString& text)
{
    // The wide copy must be current before refit measures it and the highlight is cut to its
    // length. A later, longer text does not restore a shortened highlight.
    m_text = text;
    m_wide = widened(text);
    m_needsMeasuring = true;
    refit();
    clampHighlight();
    changed(PropId::Text);
}

void IVisualText::setFontDescriptor(const FontDesc& font)
{
    m_font = font;
    m_font.cacheKey.clear();
    m_needsMeasuring = true;
    refit();
    changed(PropId::FontDesc);
}

void IVisualText::setTextStyle(const FontStyle& style)
{
    m_style = style;
    m_needsMeasuring = true;
    refit();
    changed(PropId::FontStyle);
}

void IVisualText::setHighlightRange(const TSelection& range)
{
    // Range and highlight colours enter no measurement, so a redraw is enough without a refit.
    m_highlight = range;
    clampHighlight();
    markForRedraw();
}

void IVisualText::setHighlightTextColor(Colour colour)
{
    m_highlightText = colour;
    markForRedraw();
}

void IVisualText::setHighlightBackgroundColor(Colour colour)
{
    m_highlightBackground = colour;
    markForRedraw();
}

void IVisualText::setAllowRotation(bool on)
{
    if (on == allowRotation())
        return;
    // The check above ensures the flag differs, so toggling gives the wanted state. The parent is
    // laid out again because computeWorldRect places the text differently in each mode.
    m_baseflags ^= VisualFlag::AllowRotation;
    relayoutParent();
    changed(PropId::AllowRotation);
}

// The left edge is the width of the characters before the range, without bearings or the 2 that
// refreshMetrics adds. It uses m_font unscaled, so m_fontScale has no part in it. A reversed range
// such as 5 to 2 collapses to an empty rectangle.
FRect IVisualText::getRangeRect(const TSelection& range)
{
    const std::int32_t length = std::int32_t(m_wide.size());
    const std::int32_t end = std::clamp(range.end, 0, length);
    // Also the start: every measurement stays inside the text.
    const std::int32_t start = std::clamp(range.start, 0, end);
    if (end == start)
        return FRect{};
    APrimitiveRendererFont* renderer = screenTextRenderer();
    renderer->beginDraw();
    renderer->setFont(m_font);
    renderer->setTextStyle(m_style);
    float before = 0.0f, height = 0.0f, width = 0.0f;
    if (start != 0)
        renderer->measureText(m_wide.c_str(), before, height, start, 0, nullptr, nullptr);
    renderer->measureText(m_wide.c_str(), width, height, end - start, start, nullptr, nullptr);
    renderer->endDraw();
    return FRect{before, 0.0f, before + width, height};
}

int IVisualText::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::Text:
        return values.addOne(d, IVariant(m_text));
    case PropId::AutoHLTextColor:
        return values.addOne(d, IVariant(colorToString(m_highlightText)));
    case PropId::AutoHLBGColor:
        return values.addOne(d, IVariant(colorToString(m_highlightBackground)));
    case PropId::SizeTo:
        return values.addOne(d, IVariant(getSizeTo()));
    case PropId::AllowRotation:
        return values.addOne(d, IVariant(allowRotation()));
    default:
        break;
    }
    if (const int n = getFontStyleProperty(d, values, m_style))
        return n;
    if (const int n = getFontDescProperty(d, values, m_font))
        return n;
    return AVisualRect::GetProperty(d, values, flags);
}

int IVisualText::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    // Bound before the cursor advances, so it still refers to the entry being set.
    const IVariant& value = cursor->value;
    auto colourOf = [](const IVariant& v) {
        return (v.type() == IVariant::TString || v.type() == IVariant::TAtom) ? stringToColor(v.toString().view())
                                                                               : Colour(v.toInt());
    };
    switch (cursor->descriptor->id()) {
    case PropId::Text:
        ++cursor;
        setText(value.toString());
        return 1;
    case PropId::AutoHLTextColor:
        ++cursor;
        setHighlightTextColor(colourOf(value));
        return 1;
    case PropId::AutoHLBGColor:
        ++cursor;
        setHighlightBackgroundColor(colourOf(value));
        return 1;
    case PropId::AllowRotation:
        ++cursor;
        setAllowRotation(value.toBool());
        return 1;
    default:
        break;
    }
    // The helpers work on copies of the style, the font and the cursor. Only a nonzero count
    // commits them, through the setter that refits; otherwise the next helper starts from the same
    // entry.
    FontStyle style(m_style);
    PropertyValueIter at = cursor;
    if (const int n = setFontStyleProperty(at, end, style)) {
        cursor = at;
        setTextStyle(style);
        return n;
    }
    FontDesc font(m_font);
    at = cursor;
    if (const int n = setFontDescProperty(at, end, font)) {
        cursor = at;
        setFontDescriptor(font);
        return n;
    }
    return AVisualRect::SetProperty(cursor, end);
}

// --- Stored form.

void IVisualText::registerStrings(INodeRecordFile& file)
{
    AVisualRect::registerStrings(file);
    // Write stores only table ids, so font and style must be registered before it looks them up.
    file.addFont(m_font);
    file.addStyle(m_style);
}

void IVisualText::Write(INodeRecordFile& file, Storage& storage)
{
    AVisualRect::Write(file, storage);
    storage << m_text;
    storage.writeCompactUInt(static_cast<std::uint32_t>(file.findFont(m_font)));
    storage.writeCompactUInt(static_cast<std::uint32_t>(file.findStyle(m_style)));
    storage.writeCompactUInt(m_highlightText);
    storage.writeCompactUInt(m_highlightBackground);
}

// Reads in the order Write stores, then adapts older records. The highlight range is not stored:
// the current one stays and is clamped to the loaded text.
void IVisualText::Read(INodeRecordFile& file, Storage& storage)
{
    m_text.clear();
    m_style = FontStyle();
    m_font = FontDesc();
    m_leadingBearing = m_trailingBearing = m_advanceWidth = m_totalWidth = m_lineHeight = 0.0f;
    m_needsMeasuring = true;
    AVisualRect::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    storage >> m_text;
    if (version >= TextFormat::TableIds) {
        const auto fontId = static_cast<std::int32_t>(storage.readCompactUInt());
        const auto styleId = static_cast<std::int32_t>(storage.readCompactUInt());
        m_font = file.fontAt(fontId);
        m_style = file.styleAt(styleId);
    } else {
        readFontDescriptor(storage, version, m_font);
        readTextStyle(storage, version, m_style);
    }
    // Strictly above: a 0x90008 record has no colours, and reading them would consume the data
    // that follows.
    if (version > TextFormat::Highlight) {
        m_highlightText = readColor(storage, version);
        m_highlightBackground = readColor(storage, version);
    }
    m_wide = widened(m_text);
    m_font.cacheKey.clear();
    // Raised again because anything measured while the base was reading would rest on the default
    // font.
    m_needsMeasuring = true;
    clampHighlight();
    if (version <= TextFormat::SizeToContent)
        m_baseflags = static_cast<std::uint16_t>((m_baseflags | VisualFlag::SizeToContent) & ~VisualFlag::SizeToActor);
    // The overhangs are added to the older, narrower rectangle. With 10 to 60 and bearings 2 and 3
    // it becomes 8 to 63, and the pen, which starts at left plus 2, is still at 10.
    if (version < TextFormat::Bearings) {
        refreshMetrics();
        m_rect.left -= m_leadingBearing;
        m_rect.right += m_trailingBearing;
        m_finalRect = m_rect;
    }
    if (version < TextFormat::Rotation)
        m_baseflags &= static_cast<std::uint16_t>(~VisualFlag::AllowRotation);
    // Comes last, once text, font, flags and rectangle are settled.
    refit();
    markForRedraw();
}

} // namespace TW
