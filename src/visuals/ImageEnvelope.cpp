/*
 * Holds a four-cornered shape with texture coordinates and moves, scales, mirrors, measures and
 * stores it. Corners run top left, top right, bottom right, bottom left, and the texture defaults,
 * mirroring, diagonals and edge lengths rely on that order. Changes to x or y mark the bounding
 * box stale, and updateBounds has to run before the box is used. The free functions at the end
 * apply the same steps to a plain rectangle under a transform.
 */
#include "visuals/ImageEnvelope.h"

#include "foundation/Storage.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace TW {

// The texture coordinates span the whole image: (0,0), (1,0), (1,1) and (0,1) in corner order.
void ImageEnvelope::reset()
{
    m_corners = {};
    m_corners[1].u = 1.0f;
    m_corners[2].u = 1.0f;
    m_corners[2].v = 1.0f;
    m_corners[3].v = 1.0f;
    m_bounds = FRect();
    m_boundsDirty = true;
}

void ImageEnvelope::setCorner(int i, float x, float y, float z)
{
    Corner& c = at(i);
    c.x = x;
    c.y = y;
    c.z = z;
    m_boundsDirty = true;
}

void ImageEnvelope::setCorner(int i, float x, float y, float z, float u, float v)
{
    setCorner(i, x, y, z);
    at(i).u = u;
    at(i).v = v;
}

// Sets x and y only; depth and texture coordinates stay as they were.
void ImageEnvelope::setFromRect(const FRect& r)
{
    const float xy[8] = {r.left, r.top, r.right, r.top, r.right, r.bottom, r.left, r.bottom};
    setCorners(xy);
}

void ImageEnvelope::setFromRect(const IRect& r)
{
    setFromRect(r.asFloat());
}

void ImageEnvelope::setCorners(const float xy[8])
{
    for (int i = 0; i < 4; ++i) {
        at(i).x = xy[2 * i];
        at(i).y = xy[2 * i + 1];
    }
    m_boundsDirty = true;
}

void ImageEnvelope::setTexCoords(const float uv[8])
{
    for (int i = 0; i < 4; ++i) {
        at(i).u = uv[2 * i];
        at(i).v = uv[2 * i + 1];
    }
}

// The other's box may itself be stale, so it is recomputed here when needed instead of copied.
void ImageEnvelope::copyCorners(const ImageEnvelope& other)
{
    m_corners = other.m_corners;
    m_boundsDirty = true;
}

void ImageEnvelope::scaleAndOffset(float sx, float sy, float dx, float dy)
{
    // Scaling is about (0, 0) and comes before the offset: x 10 with scale 2 and offset 5 gives
    // 25. A call without effect leaves the box valid.
    if (sx == 1.0f && sy == 1.0f && dx == 0.0f && dy == 0.0f)
        return;
    for (Corner& c : m_corners) {
        c.x = sx * c.x + dx;
        c.y = sy * c.y + dy;
    }
    m_boundsDirty = true;
}

void ImageEnvelope::offset(float dx, float dy)
{
    if (dx == 0.0f && dy == 0.0f)
        return;
    for (Corner& c : m_corners) {
        c.x += dx;
        c.y += dy;
    }
    m_boundsDirty = true;
}

void ImageEnvelope::transform(const AffineTransform2D& t)
{
    for (Corner& c : m_corners) {
        FloatPoint p{c.x, c.y};
        t.transformPoint(p, {c.x, c.y});
        c.x = p.x;
        c.y = p.y;
    }
    m_boundsDirty = true;
}

// Bit 1 negates x and bit 2 negates y, about (0, 0) and not the shape's centre: 0 to 100 becomes
// -100 to 0.
void ImageEnvelope::mirror(std::uint32_t flags)
{
    if (!(flags & 3))
        return;
    for (Corner& c : m_corners) {
        if (flags & 1)
            c.x = -c.x;
        if (flags & 2)
            c.y = -c.y;
    }
    m_boundsDirty = true;
}

// Swaps u between left and right corners, v between upper and lower ones. Positions do not move,
// so the box stays valid.
void ImageEnvelope::mirrorTexture(std::uint32_t flags)
{
    if (flags & 1) {
        std::swap(at(0).u, at(1).u);
        std::swap(at(2).u, at(3).u);
    }
    if (flags & 2) {
        std::swap(at(0).v, at(3).v);
        std::swap(at(1).v, at(2).v);
    }
}

void ImageEnvelope::updateBounds()
{
    if (!m_boundsDirty)
        return;
    m_bounds = {m_corners[0].x, m_corners[0].y, m_corners[0].x, m_corners[0].y};
    for (const Corner& c : m_corners) {
        m_bounds.left = std::min(m_bounds.left, c.x);
        m_bounds.top = std::min(m_bounds.top, c.y);
        m_bounds.right = std::max(m_bounds.right, c.x);
        m_bounds.bottom = std::max(m_bounds.bottom, c.y);
    }
    m_boundsDirty = false;
}

void ImageEnvelope::fitToRect(const FRect& rect)
{
    updateBounds();
    if (m_bounds == rect)
        return;
    const float bw = m_bounds.right - m_bounds.left;
    const float bh = m_bounds.bottom - m_bounds.top;
    // Maps box centre to rectangle centre. From 0 to 10 onto 100 to 140 the scale is 4 and the
    // offset 120 - 5 * 4 = 100. A box without width gets scale 0, which puts its corners on the
    // rectangle's centre line.
    const float sx = bw > 0.0f ? (rect.right - rect.left) / bw : 0.0f;
    const float sy = bh > 0.0f ? (rect.bottom - rect.top) / bh : 0.0f;
    const float dx = (rect.left + rect.right) / 2.0f - (m_bounds.left + m_bounds.right) / 2.0f * sx;
    const float dy = (rect.top + rect.bottom) / 2.0f - (m_bounds.top + m_bounds.bottom) / 2.0f * sy;
    scaleAndOffset(sx, sy, dx, dy);
}

namespace {

float distance3(const ImageEnvelope::Corner& c, float px, float py)
{
    const float dx = c.x - px, dy = c.y - py, dz = c.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

// Gives each corner a weight for perspective-correct texturing from where the diagonals cross.
// Halves of 30 and 10 give 40 / 10 = 4 at the far corner and 40 / 30 at the near one. Setting q to
// 1 first leaves usable weights at each early return.
void ImageEnvelope::computeQFactors()
{
    for (Corner& c : m_corners)
        c.q = 1.0f;
    // Diagonals 0 → 2 and 1 → 3, in x and y.
    const Corner &a = m_corners[0], &b = m_corners[2], &c = m_corners[1], &d = m_corners[3];
    const float rx = b.x - a.x, ry = b.y - a.y;
    const float sx = d.x - c.x, sy = d.y - c.y;
    const float denominator = rx * sy - ry * sx;
    if (denominator == 0.0f)
        return;
    const float t = ((c.x - a.x) * sy - (c.y - a.y) * sx) / denominator;
    const float u = ((c.x - a.x) * ry - (c.y - a.y) * rx) / denominator;
    // The crossing must lie within both diagonals; a NaN fails this test too.
    if (!(t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f))
        return;
    const float px = a.x + t * rx, py = a.y + t * ry;
    float dist[4];
    for (int i = 0; i < 4; ++i)
        dist[i] = distance3(m_corners[static_cast<std::size_t>(i)], px, py);
    // A crossing on a corner would mean dividing by zero below.
    for (float di : dist)
        if (di == 0.0f)
            return;
    m_corners[0].q = (dist[0] + dist[2]) / dist[2];
    m_corners[1].q = (dist[1] + dist[3]) / dist[3];
    m_corners[2].q = (dist[0] + dist[2]) / dist[0];
    m_corners[3].q = (dist[1] + dist[3]) / dist[1];
}

namespace {

struct Vec3 {
    float x, y, z;
};

Vec3 between(const ImageEnvelope::Corner& from, const ImageEnvelope::Corner& to)
{
    return {to.x - from.x, to.y - from.y, to.z - from.z};
}

float dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A vector shorter than 1e-7 is used as it is.
Vec3 unit(const Vec3& v)
{
    const float length = std::sqrt(dot(v, v));
    if (length < 1e-7f)
        return v;
    return {v.x / length, v.y / length, v.z / length};
}

} // namespace

// Compares how far the two sides lean along their adjoining edges. For (0,0), (10,0), (13,5),
// (3,5) both projections are 3, so it passes; with the lower corners at (8,5) and (2,5) they are 2
// and -2.
bool ImageEnvelope::testParallelogram() const
{
    const Vec3 a = unit(between(m_corners[0], m_corners[1]));
    const Vec3 b = unit(between(m_corners[2], m_corners[3]));
    const float first = dot(between(m_corners[0], m_corners[3]), a);
    const float second = dot(between(m_corners[2], m_corners[1]), b);
    return std::fabs(first - second) < 0.01f;
}

// Compares exactly and by corner position, so a rectangle turned a quarter fails although its
// edges are still upright and level.
bool ImageEnvelope::testAxisAligned() const
{
    const auto& c = m_corners;
    return c[0].x == c[3].x && c[1].x == c[2].x && c[0].y == c[1].y && c[2].y == c[3].y;
}

// Two edges suffice for a transformed rectangle, since an affine transform keeps opposite edges
// equal.
FloatPoint ImageEnvelope::edgeLengths() const
{
    const Vec3 across = between(m_corners[0], m_corners[1]);
    const Vec3 down = between(m_corners[0], m_corners[3]);
    return {std::sqrt(dot(across, across)), std::sqrt(dot(down, down))};
}

void ImageEnvelope::write(Storage& storage) const
{
    for (const Corner& c : m_corners)
        storage << c.x << c.y << c.u << c.v;
}

// Depth and q are not stored; the reset gives them defaults and marks the box stale.
void ImageEnvelope::read(Storage& storage)
{
    reset();
    for (Corner& c : m_corners)
        storage >> c.x >> c.y >> c.u >> c.v;
}

void transformRectBounds(FRect& out, const FRect& rect, const AffineTransform2D& transform)
{
    static const AffineTransform2D identity;
    if (transform == identity) {
        out = rect;
        return;
    }
    if (transform.kind == AffineTransform2D::kTranslation) {
        // What the envelope gives for a plain move, without building one.
        const float x1 = rect.left + transform.tx, x2 = rect.right + transform.tx;
        const float y1 = rect.top + transform.ty, y2 = rect.bottom + transform.ty;
        // Puts inverted edges in order, as the envelope does; the identity case above copies them
        // as given.
        out = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
        return;
    }
    ImageEnvelope envelope;
    envelope.setFromRect(rect);
    envelope.transform(transform);
    envelope.updateBounds();
    out = envelope.bounds();
}

// Lengths follow the turned edges, not the surrounding box: 100 by 40 rotated and scaled by 2
// gives 200 and 80 at whatever angle.
void transformedEdgeLengths(FloatPoint& out, const FRect& rect, const AffineTransform2D& transform)
{
    ImageEnvelope envelope;
    envelope.setFromRect(rect);
    envelope.transform(transform);
    out = envelope.edgeLengths();
}

// True means only bounds was written, from two corners and without sorting them. False means the
// box spans four transformed corners, which are also stored when corners is not null.
bool transformRectCorners(const FRect& rect, const AffineTransform2D& transform, FRect& bounds, FloatPoint* corners)
{
    if (transform.axisAligned) {
        FloatPoint topLeft, bottomRight;
        transform.transformPoint(topLeft, {rect.left, rect.top});
        transform.transformPoint(bottomRight, {rect.right, rect.bottom});
        bounds = {topLeft.x, topLeft.y, topLeft.x + (bottomRight.x - topLeft.x),
                  topLeft.y + (bottomRight.y - topLeft.y)};
        return true;
    }
    const FloatPoint source[4] = {
        {rect.left, rect.top}, {rect.right, rect.top}, {rect.right, rect.bottom}, {rect.left, rect.bottom}};
    bounds = {3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    for (int i = 0; i < 4; ++i) {
        FloatPoint p;
        transform.transformPoint(p, source[i]);
        if (corners)
            corners[i] = p;
        bounds.left = std::min(bounds.left, p.x);
        bounds.top = std::min(bounds.top, p.y);
        bounds.right = std::max(bounds.right, p.x);
        bounds.bottom = std::max(bounds.bottom, p.y);
    }
    return false;
}

} // namespace TW
