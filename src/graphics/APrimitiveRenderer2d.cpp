/*
 * Draws lines, rectangles, polylines and arrow-ended lines for the 2D renderer by reducing them to
 * single pixels in m_pixelColor. The span helpers go through drawLine, which turns floats into
 * integers, then drawLineI and lineNoClip, which walks the line and hands each pixel to plot,
 * where the clip is tested before setPixel. Lines leave out their end pixel, so joined segments do
 * not plot a shared point twice and rectangles are half-open. The current position is shared
 * state: lineNoClip moves it to the line's end, and lineTo and lineToI start from it.
 */
#include "graphics/APrimitiveRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace TW {

namespace {

// Coordinates beyond this are refused rather than truncated into nonsense.
constexpr float kMaxCoordinate = 1 << 30;

// The bound keeps the later cast to int32 defined, and NaN and infinity fail as well. Two accepted
// values can still lie 2^31 apart, more than an int32 holds, so lineNoClip takes its differences
// in 64 bits.
bool usable(float v)
{
    return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate;
}

} // namespace

APrimitiveRenderer2d::APrimitiveRenderer2d(ACanvas* target) : APrimitiveRenderer(RendererKind::TwoD, "2d_GDI", target)
{
    // Both caps round, as a pen starts.
    m_pen.startCap = PenCap::Round;
    m_pen.endCap = PenCap::Round;
}

void APrimitiveRenderer2d::setOpacity(std::int32_t opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    // No real pen or brush equals these, so the next ones are rebuilt.
    m_pen.width = -1;
    m_brush.fillOption4 = -1;
}

void APrimitiveRenderer2d::plot(std::int32_t x, std::int32_t y, std::uint32_t colour)
{
    if (x >= m_clip.left && x < m_clip.right && y >= m_clip.top && y < m_clip.bottom)
        setPixel(x, y, colour);
}

void APrimitiveRenderer2d::hLine(std::int32_t y, std::int32_t x1, std::int32_t x2)
{
    if (y < m_clip.top || y >= m_clip.bottom)
        return;
    x1 = std::max(x1, m_clip.left);
    // Clamped to the clip's right edge itself and not one less, because the line stops before x2:
    // with a clip of 0 to 100 the last pixel is column 99.
    x2 = std::min(x2, m_clip.right);
    if (x2 >= x1)
        hLineNoClip(y, x1, x2);
}

void APrimitiveRenderer2d::vLine(std::int32_t x, std::int32_t y1, std::int32_t y2)
{
    if (x < m_clip.left || x >= m_clip.right)
        return;
    y1 = std::max(y1, m_clip.top);
    y2 = std::min(y2, m_clip.bottom);
    if (y2 >= y1)
        vLineNoClip(x, y1, y2);
}

void APrimitiveRenderer2d::drawLine(float x1, float y1, float x2, float y2, const AffineTransform2D*)
{
    if (!usable(x1) || !usable(y1) || !usable(x2) || !usable(y2))
        return;
    // The casts drop the fraction towards zero, so 2.9 becomes 2 and -2.9 becomes -2. The
    // transform argument is not applied.
    drawLineI(static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1), static_cast<std::int32_t>(x2),
              static_cast<std::int32_t>(y2));
}

void APrimitiveRenderer2d::frameRect(float left, float top, float right, float bottom, const AffineTransform2D*)
{
    if (!usable(left) || !usable(top) || !usable(right) || !usable(bottom))
        return;
    const auto l = static_cast<std::int32_t>(left), t = static_cast<std::int32_t>(top);
    const auto r = static_cast<std::int32_t>(right), b = static_cast<std::int32_t>(bottom);
    hLine(t, l, r);
    hLine(b, l, r);
    // The top row is already drawn, so the sides start one below it. When the rectangle is less
    // than two rows high, b - 1 is above t + 1 and vLine draws nothing.
    vLine(l, t + 1, b - 1);
    vLine(r, t + 1, b - 1);
}

void APrimitiveRenderer2d::fillRect(float left, float top, float right, float bottom, const AffineTransform2D*)
{
    if (!usable(left) || !usable(top) || !usable(right) || !usable(bottom))
        return;
    const auto l = std::max(static_cast<std::int32_t>(left), m_clip.left);
    const auto t = std::max(static_cast<std::int32_t>(top), m_clip.top);
    const auto r = std::min(static_cast<std::int32_t>(right), m_clip.right);
    const auto b = std::min(static_cast<std::int32_t>(bottom), m_clip.bottom);
    // Empty and inverted rectangles stop here. This matters because fillRectI with left equal to
    // right would plot one dot per row, as a zero-length line is a point. A left of 2.7 and a
    // right of 5.9 fill columns 2, 3 and 4.
    if (l < r && t < b)
        fillRectI(l, t, r, b);
}

void APrimitiveRenderer2d::drawTexturedQuad(const TexturedVertex* quad, IImageBase* image, bool perspective)
{
    if (!quad)
        return;
    // Works on a copy, so the caller's four vertices stay as they were. In both modes u and v
    // leave here as the coordinate times w: with perspective, u 0.5 and w 0.25 give 0.125; without
    // it, w is 1 and u is unchanged.
    TexturedVertex copy[4];
    for (int i = 0; i < 4; ++i) {
        copy[i] = quad[i];
        if (perspective) {
            copy[i].u *= copy[i].w;
            copy[i].v *= copy[i].w;
        } else {
            copy[i].w = 1.0f;
        }
    }
    fillTexturedPolygon(copy, 4, image);
}

CountedPointer<CountedBody> APrimitiveRenderer2d::swapSharedObject(CountedPointer<CountedBody> object)
{
    // The argument is held by value, so after the swap it carries the previous object, whose
    // reference passes to the caller.
    std::swap(object, m_sharedObject);
    return object;
}

void APrimitiveRenderer2d::drawPolyline(const IPoint* points, std::int32_t count, bool closed)
{
    if (!points || count < 1)
        return;
    const auto f = [](std::int32_t v) { return static_cast<float>(v); };
    for (std::int32_t i = 0; i + 1 < count; ++i)
        drawLine(f(points[i].x), f(points[i].y), f(points[i + 1].x), f(points[i + 1].y), nullptr);
    // A closed list of one point becomes a zero-length line and so one dot; an open one draws
    // nothing.
    if (closed)
        drawLine(f(points[count - 1].x), f(points[count - 1].y), f(points[0].x), f(points[0].y), nullptr);
}

void APrimitiveRenderer2d::drawCappedLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    const bool startArrow = m_pen.startCap == PenCap::Arrow, endArrow = m_pen.endCap == PenCap::Arrow;
    if (startArrow && endArrow) {
        // drawArrowLine puts the head at its second point, so an arrow at the start is drawn by
        // exchanging the ends. With two arrows the shaft is drawn once in each direction.
        drawArrowLine(x1, y1, x2, y2);
        drawArrowLine(x2, y2, x1, y1);
    } else if (endArrow) {
        drawArrowLine(x1, y1, x2, y2);
    } else if (startArrow) {
        drawArrowLine(x2, y2, x1, y1);
    } else {
        drawLineI(x1, y1, x2, y2);
    }
}

bool APrimitiveRenderer2d::arrowHead(float x1, float y1, float x2, float y2, std::int32_t penWidth, ArrowHead& head)
{
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Written as a negation so that a NaN length is refused too. Coinciding ends give no direction
    // and would divide by zero below.
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    const auto size = static_cast<float>(arrowHeadSize(penWidth));
    // Dividing by length makes dx * k a distance along the line. For size 10 on (0,0) to (100,0),
    // k is about 0.0866, so the base is at x 91.34; h is 0.05, so the corners are at y 5 and -5,
    // giving three sides of 10. On a line shorter than the head the base falls behind the start.
    const float k = size / (2.0f * std::tan(0.5235987901687622f) * length);
    head.baseX = x2 - dx * k;
    head.baseY = y2 - dy * k;
    const float h = size / (2.0f * length);
    head.corner1X = head.baseX - dy * h;
    head.corner1Y = head.baseY + dx * h;
    head.corner2X = head.baseX + dy * h;
    head.corner2Y = head.baseY - dx * h;
    return true;
}

void APrimitiveRenderer2d::drawArrowLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    ArrowHead head{};
    if (!arrowHead(float(x1), float(y1), float(x2), float(y2), m_pen.width16(), head)) {
        m_currentX = x2;
        m_currentY = y2;
        return;
    }
    const auto i = [](float v) { return static_cast<std::int32_t>(v); };
    // The shaft ends at the head's base and must be drawn before the pen is replaced by the thin
    // one.
    drawLineI(x1, y1, i(head.baseX), i(head.baseY));
    const IPenAttributes savedPen = m_pen;
    const IBrushAttributes savedBrush = m_brush;
    IPenAttributes thin = savedPen;
    thin.width = 1;
    setPen(thin);
    const IBrushAttributes fill(savedPen.color);
    setBrush(fill);
    const IPoint triangle[3] = {{x2, y2}, {i(head.corner1X), i(head.corner1Y)}, {i(head.corner2X), i(head.corner2Y)}};
    fillPolygon(triangle, 3, fill);
    framePolygon(triangle, 3, thin, false);
    // The head borrowed the renderer's own pen and brush, so both are put back for later drawing.
    setPen(savedPen);
    setBrush(savedBrush);
}

void APrimitiveRenderer2d::drawLineI(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    if (x1 >= m_clip.left && y1 >= m_clip.top && x2 <= m_clip.right && y2 <= m_clip.bottom) {
        lineNoClip(x1, y1, x2, y2);
        return;
    }
    // A line refused here still moves the current position, so a following lineTo continues from
    // its end.
    m_currentX = x2;
    m_currentY = y2;
}

void APrimitiveRenderer2d::hLineNoClip(std::int32_t y, std::int32_t x1, std::int32_t x2)
{
    drawLine(float(x1), float(y), float(x2), float(y), nullptr);
}

void APrimitiveRenderer2d::vLineNoClip(std::int32_t x, std::int32_t y1, std::int32_t y2)
{
    drawLine(float(x), float(y1), float(x), float(y2), nullptr);
}

void APrimitiveRenderer2d::moveTo(std::int32_t x, std::int32_t y)
{
    m_currentX = x;
    m_currentY = y;
}

void APrimitiveRenderer2d::drawPolylineI(const IPoint* points, std::int32_t count, bool closed)
{
    if (!points || count < 1)
        return;
    // Unlike drawPolyline this skips drawLine and drawLineI, leaving the clipping to lineNoClip
    // and plot.
    for (std::int32_t i = 0; i + 1 < count; ++i)
        lineNoClip(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y);
    if (closed)
        lineNoClip(points[count - 1].x, points[count - 1].y, points[0].x, points[0].y);
}

void APrimitiveRenderer2d::lineNoClip(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    m_currentX = x2;
    m_currentY = y2;
    const std::int64_t dx = std::int64_t(x2) - x1, dy = std::int64_t(y2) - y1;
    if (std::llabs(dy) > std::llabs(dx)) {
        // Only the steps that can land inside the clip are walked; each pixel is
        // where the stepped line puts it.
        const double slope = double(dx) / double(std::llabs(dy));
        const std::int64_t step = dy > 0 ? 1 : -1;
        // The end row is left out, hence y2 - 1 going down and y2 + 1 going up. From y -5 to 100
        // with a clip of 0 to 50, rows 0 to 49 are walked. Each x is computed from the distance to
        // y1, not accumulated, so skipped rows do not shift the line.
        const std::int64_t lo = dy > 0 ? std::max<std::int64_t>(y1, m_clip.top) : std::max<std::int64_t>(y2 + 1, m_clip.top);
        const std::int64_t hi = dy > 0 ? std::min<std::int64_t>(y2 - 1, m_clip.bottom - 1) : std::min<std::int64_t>(y1, m_clip.bottom - 1);
        for (std::int64_t y = dy > 0 ? lo : hi; dy > 0 ? y <= hi : y >= lo; y += step) {
            const double x = double(x1) + slope * double(std::llabs(y - y1));
            plot(static_cast<std::int32_t>(x + 0.5), static_cast<std::int32_t>(y), m_pixelColor);
        }
        return;
    }
    // Steep lines have returned above, so dx can be 0 here only if dy is 0 too. Without the flag,
    // vLineNoClip and this method would call each other without end.
    if (dx == 0) {
        // A zero-length line is its one point. The base's vertical line comes
        // back here through drawLine, so that second visit plots it.
        if (m_inZeroLine) {
            plot(x1, y1, m_pixelColor);
            return;
        }
        m_inZeroLine = true;
        vLineNoClip(x1, y1, y2);
        m_inZeroLine = false;
        return;
    }
    // Per column walked, whichever the direction. From (0,0) to (4,2) the slope is 0.5 and the
    // pixels are (0,0), (1,1), (2,1) and (3,2).
    const double slope = double(dy) / double(std::llabs(dx));
    const std::int64_t step = dx > 0 ? 1 : -1;
    const std::int64_t lo = dx > 0 ? std::max<std::int64_t>(x1, m_clip.left) : std::max<std::int64_t>(x2 + 1, m_clip.left);
    const std::int64_t hi = dx > 0 ? std::min<std::int64_t>(x2 - 1, m_clip.right - 1) : std::min<std::int64_t>(x1, m_clip.right - 1);
    for (std::int64_t x = dx > 0 ? lo : hi; dx > 0 ? x <= hi : x >= lo; x += step) {
        const double y = double(y1) + slope * double(std::llabs(x - x1));
        plot(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y + 0.5), m_pixelColor);
    }
}

void APrimitiveRenderer2d::lineTo(std::int32_t x, std::int32_t y)
{
    // Through drawLine, so a point beyond the coordinate limit draws nothing and leaves the
    // current position where it was.
    drawLine(float(m_currentX), float(m_currentY), float(x), float(y), nullptr);
}

void APrimitiveRenderer2d::lineToI(std::int32_t x, std::int32_t y)
{
    lineNoClip(m_currentX, m_currentY, x, y);
}

void APrimitiveRenderer2d::frameRectI(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    hLineNoClip(top, left, right);
    hLineNoClip(bottom, left, right);
    vLineNoClip(left, top + 1, bottom - 1);
    vLineNoClip(right, top + 1, bottom - 1);
}

void APrimitiveRenderer2d::fillRectI(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    for (std::int32_t y = top; y < bottom; ++y)
        hLineNoClip(y, left, right);
}

} // namespace TW
