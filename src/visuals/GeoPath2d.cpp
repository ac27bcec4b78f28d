#include "visuals/GeoPath2d.h"

#include "assets/AssetError.h"
#include "foundation/GraphicAttributes.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "foundation/TWString.h"
#include "scenegraph/NodeRecordFile.h"
#include "visuals/Easing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace TW {

namespace {

constexpr float kFltMax = std::numeric_limits<float>::max();

[[noreturn]] void corruptPath(const char* what)
{
    throw IException(AssetError::CorruptFile, formatString(96, "geometry path: %s", what));
}

float floatFromLE(const unsigned char* b)
{
    const std::uint32_t u = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
        (std::uint32_t(b[3]) << 24);
    return std::bit_cast<float>(u);
}

void floatToLE(float f, unsigned char* b)
{
    const auto u = std::bit_cast<std::uint32_t>(f);
    b[0] = static_cast<unsigned char>(u);
    b[1] = static_cast<unsigned char>(u >> 8);
    b[2] = static_cast<unsigned char>(u >> 16);
    b[3] = static_cast<unsigned char>(u >> 24);
}

// The squared distance from p to the straight line through a and b; a line
// with equal x counts as 1000000 so that it hits only at very large tolerances.
float lineDistanceSquared(FloatPoint p, FloatPoint a, FloatPoint b)
{
    if (a.x == b.x)
        return 1000000.0f;
    const float k = (b.y - a.y) / (b.x - a.x);
    const float offset = p.y - p.x * k - (a.y - k * a.x);
    return offset * offset / (k * k + 1.0f);
}

void crossLine(FloatPoint p, FloatPoint a, FloatPoint b, bool& inside)
{
    if ((a.y > p.y) != (b.y > p.y) && p.x < (p.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x)
        inside = !inside;
}

// Visits each operation with the index of its first operand, as long as its
// operands are all there. A visit answering true ends the walk with true.
template <class Data, class Visit>
bool forEachOperation(const std::string& ops, Data& data, Visit&& visit)
{
    std::size_t at = 0;
    for (const char op : ops) {
        const std::size_t n = GeoPath2d::operandCount(op);
        if (at + n > data.size())
            break;
        if (visit(op, at))
            return true;
        at += n;
    }
    return false;
}

// The lines and cubics of the path, each from the point where it starts:
// line(from, to) and cubic(segment). One answering true ends the walk with true.
template <class Line, class Cubic>
bool forEachEdge(const std::string& ops, const std::vector<float>& data, Line&& line, Cubic&& cubic)
{
    FloatPoint from;
    return forEachOperation(ops, data, [&](char op, std::size_t at) {
        if (op != PathOp::Move && op != PathOp::Line && op != PathOp::Cubic)
            return false;
        const FloatPoint to{data[at], data[at + 1]};
        bool stop = false;
        if (op == PathOp::Line)
            stop = line(from, to);
        else if (op == PathOp::Cubic)
            stop = cubic(CubicSegment{{from, {data[at + 2], data[at + 3]}, {data[at + 4], data[at + 5]}, to}});
        from = to;
        return stop;
    });
}

} // namespace

std::size_t GeoPath2d::operandCount(char op)
{
    switch (op) {
    case PathOp::Move:
    case PathOp::Line:
        return 2;
    case PathOp::Quad:
    case PathOp::Ellipse:
        return 4;
    case PathOp::Cubic:
    case PathOp::Arc:
        return 6;
    default:
        return 0;
    }
}

void GeoPath2d::clear()
{
    m_ops.clear();
    m_data.clear();
    m_bounds = {kFltMax, kFltMax, -kFltMax, -kFltMax};
    m_start = {};
    m_current = {};
}

void GeoPath2d::include(float x, float y)
{
    if (m_bounds.left <= m_bounds.right && m_bounds.top <= m_bounds.bottom) {
        m_bounds.left = std::min(m_bounds.left, x);
        m_bounds.top = std::min(m_bounds.top, y);
        m_bounds.right = std::max(m_bounds.right, x);
        m_bounds.bottom = std::max(m_bounds.bottom, y);
    } else {
        m_bounds = {x, y, x, y};
    }
}

void GeoPath2d::include(const FRect& r)
{
    include(r.left, r.top);
    include(r.right, r.bottom);
}

void GeoPath2d::append(char op, std::initializer_list<float> values)
{
    m_ops.push_back(op);
    m_data.insert(m_data.end(), values);
}

void GeoPath2d::moveTo(float x, float y)
{
    append(PathOp::Move, {x, y});
    include(x, y);
    m_start = m_current = {x, y};
}

void GeoPath2d::lineTo(float x, float y)
{
    append(PathOp::Line, {x, y});
    include(x, y);
    m_current = {x, y};
}

void GeoPath2d::quadTo(float x, float y, float cx, float cy)
{
    append(PathOp::Quad, {x, y, cx, cy});
    include(x, y);
    include(cx, cy);
    m_current = {x, y};
}

void GeoPath2d::cubicTo(float x, float y, float c1x, float c1y, float c2x, float c2y)
{
    append(PathOp::Cubic, {x, y, c1x, c1y, c2x, c2y});
    include(cubicBounds(CubicSegment{{m_current, {c1x, c1y}, {c2x, c2y}, {x, y}}}));
    m_current = {x, y};
}

void GeoPath2d::arc(float left, float top, float width, float height, float start, float sweep)
{
    append(PathOp::Arc, {left, top, width, height, start, sweep});
    include(FRect{left, top, left + width, top + height});
}

void GeoPath2d::ellipse(float left, float top, float width, float height)
{
    append(PathOp::Ellipse, {left, top, width, height});
    include(FRect{left, top, left + width, top + height});
}

void GeoPath2d::fromPoints(const std::vector<FloatPoint>& points, bool relative)
{
    if (points.empty())
        return;
    moveTo(points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (relative)
            lineTo(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
        else
            lineTo(points[i].x, points[i].y);
    }
}

void GeoPath2d::toPoints(std::vector<FloatPoint>& points, bool relative) const
{
    points.clear();
    FloatPoint running;
    GeoPathCursor cursor(this);
    for (; !cursor.atEnd(); cursor.next()) {
        const char op = cursor.op();
        if (op != PathOp::Move && op != PathOp::Line && op != PathOp::Quad && op != PathOp::Cubic)
            continue;
        const FloatPoint pair = cursor.firstPair();
        if (!relative)
            points.push_back(pair);
        else {
            cursor.advance(running);
            points.push_back(running);
        }
    }
}

void GeoPath2d::offset(float dx, float dy)
{
    forEachOperation(m_ops, m_data, [&](char op, std::size_t at) {
        if (op == PathOp::Move) {
            m_data[at] += dx;
            m_data[at + 1] += dy;
        }
        return false;
    });
    m_bounds = m_bounds.moved(dx, dy);
    m_start = {m_start.x + dx, m_start.y + dy};
    m_current = {m_current.x + dx, m_current.y + dy};
}

void GeoPath2d::transform(const AffineTransform2D& m)
{
    if (m_ops.empty())
        return;
    m_bounds = {kFltMax, kFltMax, -kFltMax, -kFltMax};
    const auto map = [&](std::size_t i) {
        FloatPoint p{m_data[i], m_data[i + 1]};
        m.transformInPlace(p);
        m_data[i] = p.x;
        m_data[i + 1] = p.y;
        return p;
    };
    forEachOperation(m_ops, m_data, [&](char op, std::size_t at) {
        switch (op) {
        case PathOp::Move: {
            const FloatPoint p = map(at);
            include(p.x, p.y);
            m_start = m_current = p;
            break;
        }
        case PathOp::Line: {
            const FloatPoint p = map(at);
            include(p.x, p.y);
            m_current = p;
            break;
        }
        case PathOp::Quad: {
            const FloatPoint p = map(at);
            const FloatPoint c = map(at + 2);
            include(p.x, p.y);
            include(c.x, c.y);
            m_current = p;
            break;
        }
        case PathOp::Cubic: {
            const FloatPoint p = map(at);
            const FloatPoint c1 = map(at + 2);
            const FloatPoint c2 = map(at + 4);
            include(p.x, p.y);
            include(c1.x, c1.y);
            include(c2.x, c2.y);
            include(cubicBounds(CubicSegment{{m_current, c1, c2, p}}));
            m_current = p;
            break;
        }
        case PathOp::Arc:
        case PathOp::Ellipse: {
            const FloatPoint p = map(at);
            include(FRect{p.x, p.y, p.x + m_data[at + 2], p.y + m_data[at + 3]});
            break;
        }
        default:
            break;
        }
        return false;
    });
}

bool GeoPath2d::pointInPath(FloatPoint p, bool closed, float tolerance) const
{
    bool inside = false;
    forEachEdge(
        m_ops, m_data,
        [&](FloatPoint a, FloatPoint b) {
            crossLine(p, a, b, inside);
            return false;
        },
        [&](const CubicSegment& segment) {
            cubicRayCrossings(segment, p.x, p.y, tolerance, inside);
            return false;
        });
    if (closed)
        crossLine(p, m_current, m_start, inside);
    return inside;
}

bool GeoPath2d::nearPath(FloatPoint p, bool closed, float tolerance) const
{
    const float t2 = tolerance * tolerance;
    const bool onEdge = forEachEdge(
        m_ops, m_data, [&](FloatPoint a, FloatPoint b) { return lineDistanceSquared(p, a, b) <= t2; },
        [&](const CubicSegment& segment) { return findCubicParameter(segment, p.x, p.y, tolerance) >= 0.0f; });
    return onEdge || (closed && lineDistanceSquared(p, m_current, m_start) <= t2);
}

void GeoPath2d::recomputeEnds()
{
    m_start = m_current = {};
    forEachOperation(m_ops, m_data, [&](char op, std::size_t at) {
        if (op == PathOp::Move)
            m_start = m_current = {m_data[at], m_data[at + 1]};
        else if (op == PathOp::Line || op == PathOp::Quad || op == PathOp::Cubic)
            m_current = {m_data[at], m_data[at + 1]};
        return false;
    });
}

void GeoPath2d::write(Storage& storage) const
{
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_ops.size()));
    if (!m_ops.empty())
        storage.write(m_ops.data(), m_ops.size());
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_data.size()));
    if (!m_data.empty()) {
        std::vector<unsigned char> raw(m_data.size() * 4);
        for (std::size_t i = 0; i < m_data.size(); ++i)
            floatToLE(m_data[i], &raw[i * 4]);
        storage.write(raw.data(), raw.size());
    }
    storage << m_bounds.left << m_bounds.top << m_bounds.right << m_bounds.bottom;
}

bool GeoPath2d::read(Storage& storage, std::uint32_t version)
{
    clear();
    if (version < kPathArraysVersion) {
        (void)storage.readCompactUInt();
        const std::uint32_t n = storage.readCompactUInt();
        checkStoredCount(storage, n, 1, "geometry path point list");
        std::vector<unsigned char> raw(n);
        if (n)
            storage.read(raw.data(), n);
        for (std::size_t at = 0; at < raw.size(); at += 9) {
            const char op = static_cast<char>(raw[at]);
            if (op == 0)
                break;
            if ((op != PathOp::Move && op != PathOp::Line) || at + 9 > raw.size())
                return false;
            const float x = floatFromLE(&raw[at + 1]);
            const float y = floatFromLE(&raw[at + 5]);
            append(op, {x, y});
            include(x, y);
        }
    } else {
        const std::uint32_t opsSize = storage.readCompactUInt();
        checkStoredCount(storage, opsSize, 1, "geometry path operations");
        m_ops.resize(opsSize);
        if (opsSize)
            storage.read(m_ops.data(), opsSize);
        const std::uint32_t dataSize = storage.readCompactUInt();
        checkStoredCount(storage, dataSize, 4, "geometry path operands");
        if (dataSize) {
            std::vector<unsigned char> raw(std::size_t(dataSize) * 4);
            storage.read(raw.data(), raw.size());
            m_data.resize(dataSize);
            for (std::size_t i = 0; i < dataSize; ++i)
                m_data[i] = floatFromLE(&raw[i * 4]);
        }
        std::size_t needed = 0;
        for (const char op : m_ops)
            needed += operandCount(op);
        if (needed > m_data.size())
            corruptPath("fewer operands than its operations need");
    }
    if (version < kPathFloatBoundsVersion) {
        const auto l = storage.readCompactInt();
        const auto t = storage.readCompactInt();
        const auto r = storage.readCompactInt();
        const auto b = storage.readCompactInt();
        m_bounds = {float(l), float(t), float(r), float(b)};
    } else {
        storage >> m_bounds.left >> m_bounds.top >> m_bounds.right >> m_bounds.bottom;
    }
    recomputeEnds();
    return true;
}

// --- Cursor.

float GeoPathCursor::operand(std::size_t i) const
{
    const auto& data = m_path->data();
    return m_operand + i < data.size() ? data[m_operand + i] : 0.0f;
}

void GeoPathCursor::next()
{
    if (atEnd())
        return;
    m_operand += GeoPath2d::operandCount(op());
    ++m_op;
}

FloatPoint GeoPathCursor::firstPair() const
{
    if (GeoPath2d::operandCount(op()) < 2)
        return {};
    return {operand(0), operand(1)};
}

void GeoPathCursor::advance(FloatPoint& point) const
{
    switch (op()) {
    case PathOp::Move:
        point = firstPair();
        break;
    case PathOp::Line:
    case PathOp::Quad:
    case PathOp::Cubic: {
        const FloatPoint d = firstPair();
        point = {point.x + d.x, point.y + d.y};
        break;
    }
    default:
        break;
    }
}

float GeoPathCursor::advanceMeasured(FloatPoint& point) const
{
    switch (op()) {
    case PathOp::Move:
        point = firstPair();
        return 0.0f;
    case PathOp::Line: {
        const FloatPoint d = firstPair();
        point = {point.x + d.x, point.y + d.y};
        return std::sqrt(d.x * d.x + d.y * d.y);
    }
    case PathOp::Cubic: {
        const FloatPoint s = point;
        const auto rel = [&](std::size_t i) { return FloatPoint{s.x + operand(i), s.y + operand(i + 1)}; };
        const float length = cubicLength(s, rel(2), rel(4), rel(0), 10);
        point = rel(0);
        return length;
    }
    default:
        return 0.0f;
    }
}

float GeoPathCursor::segmentAngle() const
{
    const char o = op();
    if (o != PathOp::Line && o != PathOp::Cubic)
        return 0.0f;
    const FloatPoint d = firstPair();
    return static_cast<float>(std::atan2(d.y, d.x)) * 57.295776f;
}

// --- Free functions.

float cubicLength(FloatPoint start, FloatPoint c1, FloatPoint c2, FloatPoint end, int steps)
{
    if (steps <= 0)
        return 0.0f;
    float length = 0.0f;
    const CubicSegment segment{{start, c1, c2, end}};
    FloatPoint previous = start;
    for (int i = 1; i <= steps; ++i) {
        const FloatPoint p = cubicPoint(segment, float(i) / float(steps));
        length += std::sqrt((p.x - previous.x) * (p.x - previous.x) + (p.y - previous.y) * (p.y - previous.y));
        previous = p;
    }
    return length;
}

bool pointsEqual(const std::vector<FloatPoint>& a, const std::vector<FloatPoint>& b)
{
    return a == b;
}

bool pointInPolygon(IPoint p, const std::vector<IPoint>& polygon)
{
    bool inside = false;
    if (polygon.empty())
        return false;
    IPoint prev = polygon.back();
    for (const IPoint& cur : polygon) {
        if ((p.y < cur.y) != (p.y < prev.y)) {
            const std::int64_t x = std::int64_t(p.y - cur.y) * (std::int64_t(prev.x) - cur.x) /
                    (std::int64_t(prev.y) - cur.y) + cur.x;
            if (p.x < x)
                inside = !inside;
        }
        prev = cur;
    }
    return inside;
}

// --- Shape helpers.

std::int32_t penMargin(const IPenAttributes& pen)
{
    return static_cast<std::int32_t>(std::ceil(double(pen.width16()) * 1.5));
}

FRect penInsetRect(const FRect& rect, const IPenAttributes& pen)
{
    const float half = static_cast<float>(pen.width16()) * 0.5f;
    FRect inset{rect.left + half, rect.top + half, rect.right - half, rect.bottom - half};
    inset.right = std::max(inset.right, inset.left);
    inset.bottom = std::max(inset.bottom, inset.top);
    return inset;
}

} // namespace TW
