#pragma once
// The two-dimensional geometry path: a string of one-letter operations with a
// parallel array of float operands, its cached bounds, the start of the current
// figure and the current point. Custom shapes draw one as their outline; motion
// paths read the operands of 'l', 'q' and 'c' as offsets from the current point.
#include "foundation/AffineTransform2D.h"
#include "foundation/Geometry.h"
#include "graphics/APrimitiveRenderer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TW {

class Storage;

namespace PathOp {
inline constexpr char Move = 'M';
inline constexpr char Line = 'l';
inline constexpr char Quad = 'q';
inline constexpr char Cubic = 'c';
inline constexpr char Arc = 'a';
inline constexpr char Ellipse = 'e';
} // namespace PathOp

// Files before this version hold the 9-byte point records instead of the
// operation and operand arrays.
inline constexpr std::uint32_t kPathArraysVersion = 0x90028;
// Files before this version hold the bounds as four compact integers.
inline constexpr std::uint32_t kPathFloatBoundsVersion = 0x8000E;

class GeoPath2d {
public:
    GeoPath2d() { clear(); }

    // Number of operands of an operation; unknown bytes take none.
    static std::size_t operandCount(char op);

    void clear();
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void quadTo(float x, float y, float cx, float cy);
    void cubicTo(float x, float y, float c1x, float c1y, float c2x, float c2y);
    void arc(float left, float top, float width, float height, float start, float sweep);
    void ellipse(float left, float top, float width, float height);

    // A move to the first point, then a line to each further point (or, when
    // relative, to its difference from the previous one).
    void fromPoints(const std::vector<FloatPoint>& points, bool relative);
    // The end point of every 'M', 'l', 'q' and 'c'; relative sums the offsets.
    void toPoints(std::vector<FloatPoint>& points, bool relative) const;
    // Moves every 'M', the bounds, start and current (relative paths move whole).
    void offset(float dx, float dy);
    // Maps every point through the transform; the bounds follow the curves exactly.
    void transform(const AffineTransform2D& m);
    // Even-odd test against lines and cubics (and the closing segment when closed).
    bool pointInPath(FloatPoint p, bool closed, float tolerance) const;
    // Within the tolerance of a line or cubic (or the closing segment when closed).
    bool nearPath(FloatPoint p, bool closed, float tolerance) const;

    // "opssize", "primops", "datasize", "primdata", "rectbounds".
    void write(Storage& storage) const;
    // Reads the form of the file version. False when a legacy record list ends
    // badly (the path keeps what was read, the bounds are not read). Operand
    // arrays shorter than the operations need, or counts longer than the bytes
    // left, throw IException as a corrupt file.
    [[nodiscard]] bool read(Storage& storage, std::uint32_t version);

    bool empty() const { return m_ops.empty(); }
    const std::string& ops() const { return m_ops; }
    const std::vector<float>& data() const { return m_data; }
    const FRect& bounds() const { return m_bounds; }
    FloatPoint start() const { return m_start; }
    FloatPoint current() const { return m_current; }
    GeoPathView view() const { return {m_ops, m_data.data(), m_data.size()}; }

    friend bool operator==(const GeoPath2d&, const GeoPath2d&) = default;

private:
    void include(float x, float y);
    void include(const FRect& r);
    void append(char op, std::initializer_list<float> values);
    void recomputeEnds();

    std::string m_ops;
    std::vector<float> m_data;
    FRect m_bounds;
    FloatPoint m_start;
    FloatPoint m_current;
};

// A position in a path: the operation and the index of its first operand.
class GeoPathCursor {
public:
    explicit GeoPathCursor(const GeoPath2d* path = nullptr) : m_path(path) { }

    void rewind() { m_op = 0; m_operand = 0; }
    bool atEnd() const { return !m_path || m_op >= m_path->ops().size(); }
    char op() const { return atEnd() ? '\0' : m_path->ops()[m_op]; }
    std::size_t index() const { return m_op; }
    // Steps to the next operation (over its operands).
    void next();

    // 'M' sets the point; 'l', 'q' and 'c' add their first pair; others nothing.
    void advance(FloatPoint& point) const;
    // As advance, answering the step's length ('c' measured along the curve).
    float advanceMeasured(FloatPoint& point) const;
    // Direction of an 'l' or 'c' step in degrees; 0 for the others.
    float segmentAngle() const;
    // The first operand pair of the current operation ((0, 0) without one).
    FloatPoint firstPair() const;

private:
    float operand(std::size_t i) const;

    const GeoPath2d* m_path = nullptr;
    std::size_t m_op = 0;
    std::size_t m_operand = 0;
};

// Sum of the chords between the curve's points at t = i / steps.
float cubicLength(FloatPoint start, FloatPoint c1, FloatPoint c2, FloatPoint end, int steps);

bool pointsEqual(const std::vector<FloatPoint>& a, const std::vector<FloatPoint>& b);
// Even-odd rule in integer arithmetic.
bool pointInPolygon(IPoint p, const std::vector<IPoint>& polygon);

// --- Helpers of the shapes drawn from points and paths.

class IPenAttributes;
// A pen or paint colour whose alpha is 0 is not drawn.
inline bool colourShows(std::uint32_t colour)
{
    return (colour >> 24) != 0;
}
// The pen width x 1.5, rounded up: how far a stroked outline reaches past its points.
std::int32_t penMargin(const IPenAttributes& pen);
// The rectangle less half the pen width on every side, right and bottom not
// below left and top: where a shape fitted into the rectangle puts its points.
FRect penInsetRect(const FRect& rect, const IPenAttributes& pen);

} // namespace TW
