/*
 * Draws, hit-tests and stores shapes made of joined points, and collects a hand-drawn stroke as
 * such a shape. m_points lie relative to m_origin; updateFromPoints derives the node's rectangle
 * from them, while setRect goes the other way and stretches the points. computeWorldRect turns
 * them into m_screenPoints, which Draw and HitTest read, so changed points take effect there after
 * the next bounds pass. The stroke class fills the same list through addPoint, is driven by
 * setting its location properties, and drops its points on activation, deactivation and loading.
 */
#include "visuals/IVisualPolygon2d.h"

#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/Storage.h"
#include "graphics/IArtistCommune.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/StoredValues.h"
#include "visuals/ImageEnvelope.h"

#include <algorithm>
#include <cmath>

namespace TW {

namespace {

// Squared distance to the straight line through a and b; equal x counts as 1000000.
float polygonEdgeDistanceSquared(float x, float y, IPoint a, IPoint b)
{
    if (a.x == b.x)
        return 1000000.0f;
    // Takes the vertical offset from the line and divides its square by k * k + 1 to get the
    // perpendicular distance squared. For a (0,0), b (4,4) and the point (2,4), k is 1, offset is
    // 2 and the result 4 / 2 = 2.
    const float k = float(b.y - a.y) / float(b.x - a.x);
    const float offset = y - x * k - (float(a.y) - k * float(a.x));
    return offset * offset / (k * k + 1.0f);
}

} // namespace

IVisualPolygon2d::IVisualPolygon2d(const char* name) : AShapeNode(name)
{
    m_points.reserve(10);
    m_baseflags &= static_cast<std::uint16_t>(~VisualFlag::BoxPick);
    m_baseflags |= kShapeClosedFlag | 0x4000;
}

ISceneGNode* makeVisualPolygon2d()
{
    return new IVisualPolygon2d();
}

ISceneGNode* IVisualPolygon2d::Clone() const
{
    return new IVisualPolygon2d(*this);
}

const ISceneGNodeClassDescription* IVisualPolygon2d::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IVisualPolygon2d);
}

void IVisualPolygon2d::accept(IVisitor& visitor)
{
    visitor.visitVisualPolygon2d(this);
}

bool IVisualPolygon2d::getShapeClosed() const
{
    return closedFlag();
}

void IVisualPolygon2d::setShapeClosed(bool closed)
{
    setClosedFlag(closed);
}

void IVisualPolygon2d::setPoints(const std::vector<FloatPoint>& points)
{
    if (pointsEqual(points, m_points))
        return;
    m_points = points;
    updateFromPoints();
}

void IVisualPolygon2d::updateFromPoints()
{
    // A list that ends where it began is taken as closed. The repeated point stays in the list,
    // and an open list does not clear the flag.
    if (m_points.size() >= 3 && m_points.front() == m_points.back() && !getShapeClosed())
        setShapeClosed(true);
    const float half = static_cast<float>(m_pen.width16()) * 0.5f;
    const FRect b = pointsBounds(m_points).moved(m_origin.x, m_origin.y);
    // The base setRect is called because the override would stretch the points again. Points from
    // (-10,-5) to (10,5) with origin (100,50) and pen width 2 give the rectangle 89, 44, 111, 56.
    AVisualRect::setRect({b.left - half, b.top - half, b.right + half, b.bottom + half}, true);
    relayoutParent();
    propertyChanged(PropId::Points);
    markForRedraw();
}

void IVisualPolygon2d::recenterPoints()
{
    if (m_points.empty())
        return;
    const FRect b = pointsBounds(m_points);
    const float cx = (b.left + b.right) * 0.5f, cy = (b.top + b.bottom) * 0.5f;
    // Shifted in a copy, since setPoints compares with m_points and would see no change if they
    // were edited in place. The node is then moved by the amount taken off the points.
    std::vector<FloatPoint> moved = m_points;
    for (FloatPoint& p : moved)
        p = {p.x - cx, p.y - cy};
    setPoints(moved);
    moveBy(cx, cy, false);
}

FRect IVisualPolygon2d::pointsBounds(const std::vector<FloatPoint>& points)
{
    if (points.empty())
        return {};
    // Starts from the first point and not from zero, which would pull the origin into the box of a
    // shape lying away from it.
    FRect b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const FloatPoint& p : points)
        b = {std::min(b.left, p.x), std::min(b.top, p.y), std::max(b.right, p.x), std::max(b.bottom, p.y)};
    return b;
}

void IVisualPolygon2d::fitPointsToRect(std::vector<FloatPoint>& points, const FRect& rect)
{
    const FRect box = pointsBounds(points);
    // A box without extent on an axis keeps scale 1 there and is just centred. Otherwise a box
    // from 0 to 10 fitted onto 20 to 40 gets scale 2 and 30 - 5 * 2 + 2x, so 0 goes to 20 and 10
    // to 40.
    const float sx = box.width() > 0.0f ? rect.width() / box.width() : 1.0f;
    const float sy = box.height() > 0.0f ? rect.height() / box.height() : 1.0f;
    const float rcx = (rect.left + rect.right) * 0.5f, rcy = (rect.top + rect.bottom) * 0.5f;
    const float bcx = (box.left + box.right) * 0.5f, bcy = (box.top + box.bottom) * 0.5f;
    for (FloatPoint& p : points)
        p = {rcx - bcx * sx + p.x * sx, rcy - bcy * sy + p.y * sy};
}

void IVisualPolygon2d::setLocation(const FloatPoint& point, bool)
{
    if (point == m_origin)
        return;
    // The points are relative to the origin and need no change; the rectangle alone shifts,
    // through the base setRect so that nothing is stretched.
    const FRect moved = m_rect.moved(point.x - m_origin.x, point.y - m_origin.y);
    m_origin = point;
    propertyChanged(PropId::Location);
    AVisualRect::setRect(moved, true);
}

void IVisualPolygon2d::setRect(const FRect& rect, bool force)
{
    if (rect == m_rect)
        return;
    // An inverted rectangle is refused and the old one kept, but the property is still announced.
    if (rect.right < rect.left || rect.bottom < rect.top) {
        propertyChanged(PropId::Rect);
        return;
    }
    const FRect before = m_rect;
    AVisualRect::setRect(rect, force);
    if (m_rect == before || m_points.empty())
        return;
    // The points live relative to the origin, so the origin is taken off the target rectangle
    // before fitting.
    fitPointsToRect(m_points, penInsetRect(m_rect, m_pen).moved(-m_origin.x, -m_origin.y));
    propertyChanged(PropId::Points);
}

// --- Bounds, hits and drawing.

void IVisualPolygon2d::computeWorldRect(const AffineTransform2D& transform)
{
    m_screenPoints.clear();
    if (m_points.empty()) {
        m_worldRect = FRect();
        m_screenRect = IRect();
        return;
    }
    FRect bounds;
    transformRectBounds(bounds, m_finalRect, transform);
    m_worldRect = bounds.moved(-transform.tx, -transform.ty);
    m_screenRect = IRect::roundedOut(bounds);
    m_screenPoints.reserve(m_points.size());
    for (const FloatPoint& p : m_points) {
        FloatPoint s{p.x + m_origin.x, p.y + m_origin.y};
        transform.transformInPlace(s);
        // Floor instead of truncation keeps the steps even across zero: -0.5 becomes -1, not 0.
        m_screenPoints.push_back({pixelOf(std::floor(double(s.x))), pixelOf(std::floor(double(s.y)))});
    }
}

void IVisualPolygon2d::addToParentBounds(UpdateFrame& frame)
{
    AVisualRect::addToParentBounds(frame);
    if (!m_points.empty()) {
        // The margin is added to what m_screenRect holds at this point, so it relies on
        // computeWorldRect having set that afresh.
        const std::int32_t m = penMargin(m_pen);
        m_screenRect = {m_screenRect.left - m, m_screenRect.top - m, m_screenRect.right + m, m_screenRect.bottom + m};
    }
}

bool IVisualPolygon2d::HitTest(const HitPoint& point, HitTestResult& result)
{
    if (!isInputEnabled() || !m_screenRect.contains(point.x, point.y))
        return false;
    bool hit = (point.flags & 1) != 0 || hasVisualFlag(VisualFlag::BoxPick);
    if (!hit && colourShows(m_paint.color) && getShapeClosed())
        hit = pointInPolygon({pixelOf(std::floor(double(point.x))), pixelOf(std::floor(double(point.y)))},
                             m_screenPoints);
    if (!hit && colourShows(m_pen.color) && !m_screenPoints.empty()) {
        // Thin lines get a reach of at least 3 pixels: pen width 1 gives t 3, width 10 gives t 5.
        const float t = std::max(static_cast<float>(m_pen.width16()) * 0.5f, 3.0f);
        const std::size_t n = m_screenPoints.size();
        // A closed shape has one more edge, from the last point back to the first through the
        // modulo. The empty check above keeps n - 1 from wrapping around.
        const std::size_t pairs = getShapeClosed() ? n : n - 1;
        for (std::size_t i = 0; i < pairs && !hit; ++i)
            hit = polygonEdgeDistanceSquared(point.x, point.y, m_screenPoints[i], m_screenPoints[(i + 1) % n]) <= t * t;
    }
    if (hit)
        result.hit = this;
    return hit;
}

bool IVisualPolygon2d::Draw(DrawContext& context)
{
    if (m_screenPoints.size() < 2)
        return true;
    APrimitiveRenderer2d* r2d = artistOf(context) ? artistOf(context)->get2dRenderer() : nullptr;
    if (!r2d)
        return true;
    // The offset goes into a copy, because HitTest reads m_screenPoints without it.
    std::vector<IPoint> shifted(m_screenPoints);
    for (IPoint& p : shifted)
        p = {p.x + context.offsetX, p.y + context.offsetY};
    const auto count = static_cast<std::int32_t>(shifted.size());
    r2d->beginDraw();
    r2d->setPen(m_pen);
    r2d->setBrush(m_paint);
    // The fill comes before the outline so that the outline stays on top.
    if (colourShows(m_paint.color) && getShapeClosed())
        r2d->fillPolygon(shifted.data(), count, m_paint);
    if (colourShows(m_pen.color))
        r2d->framePolygon(shifted.data(), count, m_pen, getShapeClosed());
    r2d->endDraw();
    return true;
}

// --- Properties.

int IVisualPolygon2d::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::ShapeClosed:
        return values.addOne(d, IVariant(getShapeClosed()));
    case PropId::Points: {
        MemStorage out;
        writePolygonPoints(out, m_points);
        const std::string& bytes = out.buffer();
        return values.addOne(d, IVariant(Blob(bytes.begin(), bytes.end())));
    }
    default:
        return AShapeNode::GetProperty(d, values, flags);
    }
}

int IVisualPolygon2d::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::ShapeClosed:
        ++cursor;
        setShapeClosed(value.toBool());
        return 1;
    case PropId::Points: {
        ++cursor;
        const Blob bytes = value.toBlob();
        MemStorage in(std::string(bytes.begin(), bytes.end()), false);
        // Parsed into a local list, so that a failure halfway cannot touch m_points. A failed
        // value still returns 1, as the cursor has already passed it.
        std::vector<FloatPoint> points;
        try {
            readPolygonPoints(in, points);
        } catch (const IException&) {
            // A damaged list leaves the points as they were.
            return 1;
        }
        setPoints(points);
        return 1;
    }
    default:
        return AShapeNode::SetProperty(cursor, end);
    }
}

// --- Stored form.

void IVisualPolygon2d::Write(INodeRecordFile& file, Storage& storage)
{
    const FRect real = m_rect;
    // The stored rectangle carries the origin: it shrinks to that one point while the base writes,
    // and Read takes its centre back. Origin (100,50) goes out as 100, 50, 100, 50. The real
    // rectangle is restored even if writing throws.
    m_rect = {m_origin.x, m_origin.y, m_origin.x, m_origin.y};
    try {
        AVisualRect::Write(file, storage);
    } catch (...) {
        m_rect = real;
        throw;
    }
    m_rect = real;
    writePolygonPoints(storage, m_points);
    writePen(storage, &m_pen);
    writePaint(storage, &m_paint);
}

void IVisualPolygon2d::Read(INodeRecordFile& file, Storage& storage)
{
    AVisualRect::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    readPolygonPoints(storage, m_points);
    readPen(storage, version, m_pen);
    readPaint(storage, version, m_paint);
    if (version > kPolygonOriginVersion) {
        m_origin = {(m_rect.left + m_rect.right) * 0.5f, (m_rect.top + m_rect.bottom) * 0.5f};
    } else {
        // Older records hold no separate origin, so the centre of the points' bounds becomes it: x
        // from 10 to 30 gives origin 20 and points from -10 to 10.
        const FRect b = pointsBounds(m_points);
        m_origin = {(b.left + b.right) * 0.5f, (b.top + b.bottom) * 0.5f};
        for (FloatPoint& p : m_points)
            p = {p.x - m_origin.x, p.y - m_origin.y};
    }
    // Comes last because the rectangle depends on the points, the origin and the pen width just
    // read.
    updateFromPoints();
}

// --- Pen.

IVisualPen::IVisualPen(const char* name) : IVisualPolygon2d(name)
{
    // Clearing the alpha byte makes the fill fully transparent, and dropping the closed flag keeps
    // the stroke an open line.
    m_paint.color &= 0x00FFFFFFu;
    m_baseflags &= static_cast<std::uint16_t>(~kShapeClosedFlag);
    m_baseflags |= 0x4000;
}

IVisualPen::IVisualPen(const IVisualPen& other)
    : IVisualPolygon2d(other), m_anchor(other.m_anchor), m_runSlope(other.m_runSlope), m_runDirX(other.m_runDirX),
      m_runDirY(other.m_runDirY)
{
}

ISceneGNode* makeVisualPen()
{
    return new IVisualPen();
}

ISceneGNode* IVisualPen::Clone() const
{
    return new IVisualPen(*this);
}

const ISceneGNodeClassDescription* IVisualPen::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IVisualPen);
}

void IVisualPen::startStroke(FloatPoint point)
{
    m_points.push_back(point);
    m_anchor = point;
    m_runSlope = 0.0f;
    // Makes addPoint append the next point without comparing runs, as a single point has no slope
    // yet.
    m_strokeStarting = true;
}

void IVisualPen::addPoint(FloatPoint point)
{
    if (m_points.size() >= kPenStrokeMaxPoints)
        return;
    if (m_points.empty()) {
        startStroke(point);
    } else {
        FloatPoint& last = m_points.back();
        if (point == last)
            return;
        // Slope from the start of the run to the new point; 1e20 stands for a vertical run and
        // avoids dividing by nearly zero.
        const float s = std::fabs(m_anchor.x - point.x) < 1e-7f ? 1e20f : (m_anchor.y - point.y) / (m_anchor.x - point.x);
        if (m_strokeStarting) {
            m_points.push_back(point);
        } else {
            const float dx = point.x < last.x ? -1.0f : 1.0f;
            const float dy = point.y < last.y ? -1.0f : 1.0f;
            const bool sameRun = (s == 1e20f && m_runSlope == 1e20f) || std::fabs(s - m_runSlope) < 0.001f;
            // A point that continues a straight run moves the last point instead of adding one:
            // with anchor (0,0), last (2,2) and slope 1, (3,3) replaces (2,2). The direction must
            // match too, since going back to (1,1) has the same slope and would lose the turning
            // point.
            if (sameRun && dx == m_runDirX && dy == m_runDirY) {
                last = point;
            } else {
                // Copied before push_back, which may reallocate the list and leave the reference
                // last dangling.
                m_anchor = last;
                m_points.push_back(point);
                m_runDirX = dx;
                m_runDirY = dy;
            }
        }
        m_runSlope = s;
        markForRedraw();
        m_strokeStarting = false;
    }
    // Half the pen width plus 1: width 4 and a first point (10,10) give 7, 7, 13, 13. The
    // rectangles are set directly, as setRect would stretch the stroke's points.
    const float m = static_cast<float>(m_pen.width16()) * 0.5f + 1.0f;
    const FRect grown{point.x - m, point.y - m, point.x + m, point.y + m};
    if (m_points.size() == 1)
        m_rect = grown;
    else
        m_rect = {std::min(m_rect.left, grown.left), std::min(m_rect.top, grown.top),
                  std::max(m_rect.right, grown.right), std::max(m_rect.bottom, grown.bottom)};
    m_finalRect = m_rect;
    relayoutParent();
}

void IVisualPen::clearStroke()
{
    // Requested while the old rectangles still stand, before they are reset below.
    markForRedraw();
    m_points.clear();
    m_screenPoints.clear();
    m_rect = m_finalRect = FRect();
    m_screenRect = IRect();
    clearDrawnRect();
    relayoutParent();
}

bool IVisualPen::onActiveTraversal(bool active)
{
    const bool result = IVisualPolygon2d::onActiveTraversal(active);
    clearStroke();
    return result;
}

int IVisualPen::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // The pen reports the last stroke point as its location, or a default point when there is no
    // stroke.
    const FloatPoint last = m_points.empty() ? FloatPoint() : m_points.back();
    switch (d ? d->id() : 0) {
    case PropId::Location:
        values.add(d, IVariant(last.x));
        values.add(continuationDescriptor(), IVariant(last.y));
        return 2;
    case PropId::LocationX:
        return values.addOne(d, IVariant(last.x));
    case PropId::LocationY:
        return values.addOne(d, IVariant(last.y));
    default:
        return IVisualPolygon2d::GetProperty(d, values, flags);
    }
}

int IVisualPen::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const float value = cursor->value.toFloat();
    switch (cursor->descriptor->id()) {
    case PropId::Location: {
        // Location takes two entries, x then y; with just one left, nothing is consumed and 0 is
        // returned.
        if (std::distance(cursor, end) < 2)
            return 0;
        const FloatPoint p{value, (cursor + 1)->value.toFloat()};
        cursor += 2;
        addPoint(p);
        return 2;
    }
    case PropId::LocationX:
        ++cursor;
        addPoint({value, m_points.empty() ? 0.0f : m_points.back().y});
        return 1;
    case PropId::LocationY:
        ++cursor;
        if (m_points.empty())
            addPoint({0.0f, value});
        else
            m_points.back().y = value;
        return 1;
    case 185:
        ++cursor;
        return 1;
    default:
        return IVisualPolygon2d::SetProperty(cursor, end);
    }
}

void IVisualPen::Write(INodeRecordFile& file, Storage& storage)
{
    // Skips the polygon's record: the pen follows the plain visual's data, and the stroke is not
    // saved. Read has to mirror this order.
    AVisual::Write(file, storage);
    writePen(storage, &m_pen);
}

void IVisualPen::Read(INodeRecordFile& file, Storage& storage)
{
    AVisual::Read(file, storage);
    readPen(storage, file.formatVersion(), m_pen);
    m_points.clear();
    m_screenPoints.clear();
    // Applied again after the base record, as in the constructor, so that a loaded pen stays
    // unfilled and open.
    m_paint.color &= 0x00FFFFFFu;
    m_baseflags &= static_cast<std::uint16_t>(~kShapeClosedFlag);
    m_rect = m_finalRect = FRect();
    m_screenRect = IRect();
}

} // namespace TW
