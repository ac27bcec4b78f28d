/*
 * Draws one primitive shape in the node's rectangle, filled with its paint and outlined with its
 * pen. Each frame addToParentBounds widens the screen rectangle and keeps the frame's transform;
 * HitTest works on the widened rectangle, while Draw takes the margin off again and reuses the
 * kept transform, so bounds have to be updated before either runs. Property writes go through the
 * setters, which request a redraw and announce the change. Read fills the fields directly and does
 * neither.
 */
#include "visuals/ISimpleShape2d.h"

#include "foundation/Storage.h"
#include "graphics/IArtistCommune.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "visuals/GeoPath2d.h"
#include "visuals/ImageEnvelope.h"

#include <algorithm>
#include <cmath>

namespace TW {

ISimpleShape2d::ISimpleShape2d(const char* name) : AShapeNode(name)
{
    // Draw and HitTest go by the pen and paint colours, not by these two bits; Read turns the bits
    // into alpha for old files.
    m_baseflags |= ShapeVisualFlag::Frame | ShapeVisualFlag::Fill;
}

ISceneGNode* makeSimpleShape2d()
{
    return new ISimpleShape2d();
}

ISceneGNode* ISimpleShape2d::Clone() const
{
    return new ISimpleShape2d(*this);
}

const ISceneGNodeClassDescription* ISimpleShape2d::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::ISimpleShape2d);
}

void ISimpleShape2d::accept(IVisitor& visitor)
{
    visitor.visitSimpleShape2d(this);
}

// --- Setters.

void ISimpleShape2d::setGeoType(std::int32_t code)
{
    if (code == m_geoType)
        return;
    // A change of type overwrites the corner mask: 3 sets 15 (all four low bits), other codes set
    // 0. A caller that wants its own mask has to set it after the type. Setting the type it
    // already has returns above and leaves the mask alone.
    m_geoType = code;
    markForRedraw();
    m_roundedCorners = code == GeoType::RoundedRect ? 15u : 0u;
    propertyChanged(PropId::GeoType);
    propertyChanged(PropId::RoundedCorners);
    propertyChanged(PropId::CornerRadius);
}

void ISimpleShape2d::setCornerRadius(float radius)
{
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    propertyChanged(PropId::CornerRadius);
    markForRedraw();
}

void ISimpleShape2d::setRoundedCorners(std::uint32_t corners)
{
    // There is no test for an equal value here, so each call redraws and notifies. Write stores
    // only the low byte of the mask.
    m_roundedCorners = corners;
    markForRedraw();
    propertyChanged(PropId::RoundedCorners);
}

void ISimpleShape2d::setPen(const IPenAttributes& pen)
{
    if (pen == m_pen)
        return;
    markForRedraw();
    m_pen = pen;
    propertyChanged(PropId::Pen);
}

void ISimpleShape2d::setPaint(const IBrushAttributes& paint)
{
    if (paint == m_paint)
        return;
    markForRedraw();
    m_paint = paint;
    propertyChanged(PropId::Paint);
}

// --- Bounds, hits and drawing.

void ISimpleShape2d::addToParentBounds(UpdateFrame& frame)
{
    AVisualRect::addToParentBounds(frame);
    // The margin has to match the 2 pixels that Draw takes off each side; change both together.
    m_screenRect = {m_screenRect.left - 2, m_screenRect.top - 2, m_screenRect.right + 2, m_screenRect.bottom + 2};
    m_shapeTransform = frame.transform;
}

bool ISimpleShape2d::HitTest(const HitPoint& point, HitTestResult& result)
{
    if (!m_screenRect.contains(point.x, point.y))
        return false;
    // The paint colour decides, whatever the shape: the corners outside an ellipse count as hit
    // too.
    bool hit = (point.flags & 1) != 0 || hasVisualFlag(VisualFlag::BoxPick) || colourShows(m_paint.color);
    if (!hit && colourShows(m_pen.color)) {
        const std::int32_t w = m_pen.width16();
        // The band is measured inwards from the widened rectangle. With a left edge at 98 and a
        // pen width of 5, the inner rectangle starts at 103. A width of 0 makes inner equal to the
        // screen rectangle, so the pen gives no hit.
        const IRect inner{m_screenRect.left + w, m_screenRect.top + w, m_screenRect.right - w,
                          m_screenRect.bottom - w};
        hit = !inner.contains(point.x, point.y);
    }
    // On a miss the result is left untouched.
    if (hit)
        result.hit = this;
    return hit;
}

bool ISimpleShape2d::Draw(DrawContext& context)
{
    IRect target{m_screenRect.left + 2, m_screenRect.top + 2, m_screenRect.right - 2, m_screenRect.bottom - 2};
    // Taking off the margin must not turn a small rectangle inside out; its size stops at zero.
    target.right = std::max(target.right, target.left);
    target.bottom = std::max(target.bottom, target.top);

    FRect draw;
    AffineTransform2D transform;
    bool useTransform = false;
    if (!hasVisualFlag(VisualFlag::Transformed)) {
        draw = {float(target.left + context.offsetX), float(target.top + context.offsetY),
                float(target.right + context.offsetX), float(target.bottom + context.offsetY)};
    } else {
        FloatPoint edges;
        transformedEdgeLengths(edges, m_finalRect, m_shapeTransform);
        // Both lengths are divisors below. If either is zero, draw keeps its default value.
        if (edges.x != 0.0f && edges.y != 0.0f) {
            const float cx = (m_finalRect.left + m_finalRect.right) * 0.5f;
            const float cy = (m_finalRect.top + m_finalRect.bottom) * 0.5f;
            // The rectangle gets its transformed size around the centre of the untransformed one.
            draw = {cx - edges.x * 0.5f, cy - edges.y * 0.5f, cx + edges.x * 0.5f, cy + edges.y * 0.5f};
            transform = m_shapeTransform;
            // The size is already in draw, so it is divided out of the transform. For a width of
            // 100 shown at double scale, the edge is 200 long and the factor is 100 / 200 = 0.5.
            transform.scale(m_finalRect.width() / edges.x, m_finalRect.height() / edges.y);
            transform.clearTranslation();
            // The old translation is dropped and a new one worked out from the mapped bounds. If
            // box.left is -20 and the target starts at 130, the shift is 150.
            const FRect box = transform.mapRectBounds(draw);
            transform = AffineTransform2D::translation(float(target.left + context.offsetX) - box.left,
                                                       float(target.top + context.offsetY) - box.top) *
                        transform;
            useTransform = !transform.isIdentity();
        }
    }
    // Both extents must be zero to skip drawing, so a flat horizontal or vertical line is still
    // drawn.
    if (draw.width() == 0.0f && draw.height() == 0.0f)
        return true;
    APrimitiveRenderer2d* r2d = artistOf(context) ? artistOf(context)->get2dRenderer() : nullptr;
    if (!r2d)
        return true;

    const bool stroke = colourShows(m_pen.color) && m_pen.width16() != 0;
    const bool fill = colourShows(m_paint.color);
    // The inset rectangle serves the fill as well as the outline.
    if (stroke)
        draw = penInsetRect(draw, m_pen);
    const AffineTransform2D* t = useTransform ? &transform : nullptr;
    // The early returns all come before this call, and every case below breaks out to endDraw, so
    // the pair stays matched.
    r2d->beginDraw();
    r2d->setPen(m_pen);
    r2d->setBrush(m_paint);
    switch (m_geoType) {
    // The fill goes first so that the outline lies on top of it.
    case GeoType::Rect:
        if (fill)
            r2d->fillRect(draw.left, draw.top, draw.right, draw.bottom, t);
        if (stroke)
            r2d->frameRect(draw.left, draw.top, draw.right, draw.bottom, t);
        break;
    case GeoType::Ellipse:
        if (fill)
            r2d->fillEllipse(draw.left, draw.top, draw.right, draw.bottom, m_paint, t);
        if (stroke)
            r2d->frameEllipse(draw.left, draw.top, draw.right, draw.bottom, m_pen, t);
        break;
    case GeoType::Line:
        r2d->drawLine(draw.left, draw.top, draw.right, draw.bottom, t);
        break;
    case GeoType::RoundedRect: {
        // The radius is rounded to a whole number, halves away from zero: 10.5 gives 11. Both axes
        // use it.
        const auto r = static_cast<std::int32_t>(std::lround(m_cornerRadius));
        if (fill)
            r2d->fillRoundRect(draw.left, draw.top, draw.right, draw.bottom, r, r, m_roundedCorners, t);
        if (stroke)
            r2d->frameRoundRect(draw.left, draw.top, draw.right, draw.bottom, r, r, m_roundedCorners, t);
        break;
    }
    default:
        break;
    }
    r2d->endDraw();
    return true;
}

// --- Properties.

int ISimpleShape2d::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // A null descriptor is looked up as id 0 instead of being dereferenced.
    switch (d ? d->id() : 0) {
    case PropId::GeoType:
        return values.addOne(d, IVariant(m_geoType));
    case PropId::CornerRadius:
        return values.addOne(d, IVariant(m_cornerRadius));
    case PropId::RoundedCorners:
        return values.addOne(d, IVariant(static_cast<std::int32_t>(m_roundedCorners)));
    default:
        return AShapeNode::GetProperty(d, values, flags);
    }
}

int ISimpleShape2d::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    // The base class gets the first chance; a nonzero result means it took the entry.
    if (const int n = AShapeNode::SetProperty(cursor, end))
        return n;
    if (cursor == end || !cursor->descriptor)
        return 0;
    // Bound before the cursor moves on, so the setters still get this entry's value.
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::GeoType:
        ++cursor;
        setGeoType(value.toInt());
        return 1;
    case PropId::CornerRadius:
        ++cursor;
        setCornerRadius(value.toFloat());
        return 1;
    case PropId::RoundedCorners:
        ++cursor;
        setRoundedCorners(static_cast<std::uint32_t>(value.toInt()));
        return 1;
    default:
        return 0;
    }
}

// --- Stored form.

void ISimpleShape2d::Write(INodeRecordFile& file, Storage& storage)
{
    AVisualRect::Write(file, storage);
    // Read takes the fields in exactly this order. Radius and corners are stored for rounded
    // rectangles only, so other types lose them on saving.
    storage.writeByte(static_cast<char>(m_geoType));
    writePen(storage, &m_pen);
    writePaint(storage, &m_paint);
    if (m_geoType == GeoType::RoundedRect) {
        storage << m_cornerRadius;
        storage.writeByte(static_cast<char>(m_roundedCorners));
    }
}

void ISimpleShape2d::Read(INodeRecordFile& file, Storage& storage)
{
    AVisualRect::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    // The unsigned cast keeps bytes from 0x80 up from becoming negative codes.
    m_geoType = static_cast<std::uint8_t>(storage.readByte());
    readPen(storage, version, m_pen);
    readPaint(storage, version, m_paint);
    if (version <= kShapeAlphaFromFlags) {
        // Only the top byte is replaced: 0x80123456 becomes 0xFF123456 when the flag is set and
        // 0x00123456 when it is not.
        const auto alpha = [](std::uint32_t colour, bool on) { return (colour & 0x00FFFFFFu) | (on ? 0xFF000000u : 0u); };
        m_paint.color = alpha(m_paint.color, hasVisualFlag(ShapeVisualFlag::Fill));
        m_pen.color = alpha(m_pen.color, hasVisualFlag(ShapeVisualFlag::Frame));
    }
    if (m_geoType == GeoType::RoundedRect) {
        storage >> m_cornerRadius;
        // Older files hold no corner byte. Reading one anyway would shift everything stored after
        // it, so all four corners are taken as round.
        m_roundedCorners = version >= kShapeRoundedCorners ? static_cast<std::uint8_t>(storage.readByte()) : 15u;
    }
}

} // namespace TW
