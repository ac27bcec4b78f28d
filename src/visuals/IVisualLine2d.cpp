/*
 * A line between two points, drawn with the node's pen and kept in step with a rectangle. Setting
 * the points derives the rectangle from them, while moving or resizing the rectangle carries the
 * points along. computeWorldRect turns the points into whole device pixels, and HitTest and Draw
 * work from those pixels, so it has to run after a change before either gives current results.
 * Properties and the stored form use one order: first point x, y, then second point x, y.
 */
#include "visuals/IVisualLine2d.h"

#include "foundation/Storage.h"
#include "graphics/IArtistCommune.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "visuals/ImageEnvelope.h"

#include <cmath>

namespace TW {

IVisualLine2d::IVisualLine2d(const char* name) : AShapeNode(name)
{
    // Without BoxPick, HitTest measures the distance to the line instead of accepting the whole
    // rectangle.
    m_baseflags &= static_cast<std::uint16_t>(~VisualFlag::BoxPick);
    m_rect = m_finalRect = {-100.0f, -100.0f, 100.0f, 100.0f};
}

IVisualLine2d::IVisualLine2d(const IVisualLine2d& other)
    : AShapeNode(other), m_point1(other.m_point1), m_point2(other.m_point2)
{
}

ISceneGNode* makeVisualLine2d()
{
    return new IVisualLine2d();
}

ISceneGNode* IVisualLine2d::Clone() const
{
    return new IVisualLine2d(*this);
}

const ISceneGNodeClassDescription* IVisualLine2d::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IVisualLine2d);
}

void IVisualLine2d::accept(IVisitor& visitor)
{
    visitor.visitVisualLine2d(this);
}

// The ordered bounds of both points: (10, 40) and (30, 20) give left 10, top 20, right 30, bottom
// 40. A NaN in the first point yields an empty box at the second.
FRect IVisualLine2d::pointsBox() const
{
    if (std::isnan(m_point1.x) || std::isnan(m_point1.y))
        return {m_point2.x, m_point2.y, m_point2.x, m_point2.y};
    return FRect{m_point1.x, m_point1.y, m_point2.x, m_point2.y}.normalized();
}

void IVisualLine2d::announcePoints(bool first, bool second)
{
    if (first) {
        propertyChanged(PropId::Point1);
        propertyChanged(PropId::Point1X);
        propertyChanged(PropId::Point1Y);
    }
    if (second) {
        propertyChanged(PropId::Point2);
        propertyChanged(PropId::Point2X);
        propertyChanged(PropId::Point2Y);
    }
    propertyChanged(PropId::Line);
}

void IVisualLine2d::setLine(const FloatPoint& point1, const FloatPoint& point2)
{
    // Compared before the assignment, because announcePoints must know which point really changed.
    const bool first = !(point1 == m_point1);
    const bool second = !(point2 == m_point2);
    if (!first && !second)
        return;
    m_point1 = point1;
    m_point2 = point2;
    // The base version is called on purpose: this class's own setRect would stretch the points
    // that were just set.
    AVisualRect::setRect(pointsBox(), false);
    markForRedraw();
    announcePoints(first, second);
}

void IVisualLine2d::setLocation(const FloatPoint& point, bool force)
{
    const FloatPoint centre = getLocation();
    if (point == centre)
        return;
    const float dx = point.x - centre.x;
    const float dy = point.y - centre.y;
    m_point1 = {m_point1.x + dx, m_point1.y + dy};
    m_point2 = {m_point2.x + dx, m_point2.y + dy};
    // The rectangle visual's own move: the points are already where they go.
    AVisualRect::setRect(m_rect.moved(dx, dy), force);
    announcePoints(true, true);
}

// Maps the box of the points onto the new rectangle, scaling and shifting each axis on its own.
// The scale is never negative here, so the line keeps its diagonal. With x values 0 and 10 and a
// target from 100 to 120, the scale is 2 and the shift 110 - 5 * 2 = 100, giving 100 and 120.
void IVisualLine2d::setRect(const FRect& rect, bool force)
{
    if (rect == m_rect)
        return;
    // An inverted rectangle changes nothing, but "Rect" is still announced.
    if (rect.right < rect.left || rect.bottom < rect.top) {
        propertyChanged(PropId::Rect);
        return;
    }
    const FRect box = pointsBox();
    const float rcx = (rect.left + rect.right) * 0.5f, rcy = (rect.top + rect.bottom) * 0.5f;
    const float bcx = (box.left + box.right) * 0.5f, bcy = (box.top + box.bottom) * 0.5f;
    const float bw = box.right - box.left, bh = box.bottom - box.top;
    const auto stretch = [](float v, float extent, float target, float centre, float boxCentre) {
        // A horizontal or vertical line has no extent on one axis. Both points go to the middle of
        // the target there, which avoids dividing by zero; the rectangle can then be wider or
        // taller than the points' box.
        if (extent == 0.0f)
            return centre;
        const float s = target / extent;
        return v * s + (centre - boxCentre * s);
    };
    for (FloatPoint* p : {&m_point1, &m_point2}) {
        p->x = stretch(p->x, bw, rect.right - rect.left, rcx, bcx);
        p->y = stretch(p->y, bh, rect.bottom - rect.top, rcy, bcy);
    }
    AVisualRect::setRect(rect, force);
    markForRedraw();
    announcePoints(true, true);
}

// --- Bounds, hits and drawing.

void IVisualLine2d::computeWorldRect(const AffineTransform2D& transform)
{
    // Half the pen width plus half a unit, tripled for an arrow cap: width 4 gives 2.5, or 7.5
    // with an arrow.
    float margin = static_cast<float>(m_pen.width16() + 1) / 2.0f;
    if (m_pen.startCap == PenCap::Arrow || m_pen.endCap == PenCap::Arrow)
        margin *= 3.0f;
    // Growing relies on ordered edges; on a flipped rectangle the margin would shrink it instead.
    const FRect r = m_finalRect.normalized();
    const FRect grown{r.left - margin, r.top - margin, r.right + margin, r.bottom + margin};
    FRect bounds;
    transformRectBounds(bounds, grown, transform);
    // The world rectangle leaves out the translation, while the screen rectangle below includes
    // it.
    m_worldRect = bounds.moved(-transform.tx, -transform.ty);
    m_screenRect = IRect::roundedOut(bounds);
    FloatPoint p1, p2;
    transform.transformPoint(p1, m_point1);
    transform.transformPoint(p2, m_point2);
    m_screenPoints = {pixelOf(std::round(double(p1.x))), pixelOf(std::round(double(p1.y))),
                      pixelOf(std::round(double(p2.x))), pixelOf(std::round(double(p2.y)))};
}

bool IVisualLine2d::HitTest(const HitPoint& point, HitTestResult& result)
{
    if (!isInputEnabled() || !m_screenRect.contains(point.x, point.y))
        return false;
    // Bit 0 of the point's flags, or BoxPick, accepts any point inside the screen rectangle.
    bool hit = (point.flags & 1) != 0 || hasVisualFlag(VisualFlag::BoxPick);
    if (!hit) {
        const float t = static_cast<float>(m_pen.width16() / 2 + 3);
        const float x1 = float(m_screenPoints[0]), y1 = float(m_screenPoints[1]);
        const float x2 = float(m_screenPoints[2]), y2 = float(m_screenPoints[3]);
        // A vertical line gives no slope: the comparison with NaN fails.
        const float k = (x2 == x1) ? std::nanf("") : (y2 - y1) / (x2 - x1);
        // The vertical distance to the endless line through both points; the screen rectangle test
        // above is what limits hits near the ends. Dividing its square by k * k + 1 gives the
        // squared perpendicular distance. For (0, 0) to (40, 30) and the point (20, 20), k is
        // 0.75, the offset 5 and the result 25 / 1.5625 = 16, a hit at pen width 4, where t * t is
        // 25.
        const float offset = point.y - point.x * k - (y1 - x1 * k);
        hit = t * t > offset * offset / (k * k + 1.0f);
    }
    if (hit)
        result.hit = this;
    return hit;
}

bool IVisualLine2d::Draw(DrawContext& context)
{
    // The replacement stays in the node's pen, so a later Write stores the new cap.
    if (m_pen.endCap == kLegacyArrowCap)
        m_pen.endCap = PenCap::Arrow;
    APrimitiveRenderer2d* r2d = artistOf(context) ? artistOf(context)->get2dRenderer() : nullptr;
    if (!r2d)
        return true;
    // The context offset is added only here; the stored screen points stay as HitTest needs them.
    const auto f = [](std::int32_t v, std::int32_t offset) { return static_cast<float>(v + offset); };
    r2d->beginDraw();
    r2d->setPen(m_pen);
    r2d->drawLine(f(m_screenPoints[0], context.offsetX), f(m_screenPoints[1], context.offsetY),
                  f(m_screenPoints[2], context.offsetX), f(m_screenPoints[3], context.offsetY), nullptr);
    r2d->endDraw();
    return true;
}

// --- Properties.

int IVisualLine2d::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // Returns the number of entries added. In a group the first entry carries the descriptor and
    // the others the continuation descriptor, the layout SetProperty takes back.
    switch (d ? d->id() : 0) {
    case PropId::Line:
        values.add(d, IVariant(m_point1.x));
        values.add(continuationDescriptor(), IVariant(m_point1.y));
        values.add(continuationDescriptor(), IVariant(m_point2.x));
        values.add(continuationDescriptor(), IVariant(m_point2.y));
        return 4;
    case PropId::Point1:
        values.add(d, IVariant(m_point1.x));
        values.add(continuationDescriptor(), IVariant(m_point1.y));
        return 2;
    case PropId::Point2:
        values.add(d, IVariant(m_point2.x));
        values.add(continuationDescriptor(), IVariant(m_point2.y));
        return 2;
    case PropId::Point1X:
        return values.addOne(d, IVariant(m_point1.x));
    case PropId::Point1Y:
        return values.addOne(d, IVariant(m_point1.y));
    case PropId::Point2X:
        return values.addOne(d, IVariant(m_point2.x));
    case PropId::Point2Y:
        return values.addOne(d, IVariant(m_point2.y));
    default:
        return AShapeNode::GetProperty(d, values, flags);
    }
}

int IVisualLine2d::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const auto available = std::distance(cursor, end);
    // Reads relative to the cursor, which is captured by reference, so the values must be taken
    // before the cursor advances.
    const auto at = [&](int i) { return (cursor + i)->value.toFloat(); };
    // Starting from the current points lets a single coordinate change while the others stay.
    FloatPoint p1 = m_point1, p2 = m_point2;
    int used = 0;
    switch (cursor->descriptor->id()) {
    case PropId::Line:
        // With too few values nothing is consumed: the cursor stays and 0 is returned.
        if (available < 4)
            return 0;
        p1 = {at(0), at(1)};
        p2 = {at(2), at(3)};
        used = 4;
        break;
    case PropId::Point1:
        if (available < 2)
            return 0;
        p1 = {at(0), at(1)};
        used = 2;
        break;
    case PropId::Point2:
        if (available < 2)
            return 0;
        p2 = {at(0), at(1)};
        used = 2;
        break;
    case PropId::Point1X:
        p1.x = at(0);
        used = 1;
        break;
    case PropId::Point1Y:
        p1.y = at(0);
        used = 1;
        break;
    case PropId::Point2X:
        p2.x = at(0);
        used = 1;
        break;
    case PropId::Point2Y:
        p2.y = at(0);
        used = 1;
        break;
    default:
        return AShapeNode::SetProperty(cursor, end);
    }
    cursor += used;
    setLine(p1, p2);
    return used;
}

// --- Stored form.

void IVisualLine2d::Write(INodeRecordFile& file, Storage& storage)
{
    // Rectangle data, four coordinates, then the pen: Read depends on exactly this order.
    AVisualRect::Write(file, storage);
    storage << m_point1.x << m_point1.y << m_point2.x << m_point2.y;
    writePen(storage, &m_pen);
}

void IVisualLine2d::Read(INodeRecordFile& file, Storage& storage)
{
    AVisualRect::Read(file, storage);
    // Assigned directly, without the announcements and redraw that setLine makes.
    storage >> m_point1.x >> m_point1.y >> m_point2.x >> m_point2.y;
    readPen(storage, file.formatVersion(), m_pen);
    // The finalized rectangle keeps what the rectangle visual read.
    m_rect = pointsBox();
}

} // namespace TW
