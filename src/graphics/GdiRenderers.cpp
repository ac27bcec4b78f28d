/*
 * Two renderers that draw shapes with Cairo on the surface of the GDI device context a canvas
 * hands out. The GDI+ one keeps its Cairo context from attachTarget until releaseGraphics; the
 * plain GDI one has a context just between the outermost beginDraw and endDraw. Shape methods
 * build a path and pass it to a few helpers, which announce the pixel access to the device
 * context, paint, and leave the path empty for the next shape. Device pens and brushes are cached
 * beside the attributes they came from. Textured polygons go round Cairo, so the surface is
 * flushed before and marked dirty after.
 */
#include "graphics/GdiRenderers.h"

#include "graphics/CairoDraw.h"
#include "graphics/PixelFormat.h"
#include "graphics/PolygonScanConverter.h"
#include "platform/GdiText.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Tarnwick {

using namespace TW;

namespace {

// One NaN, infinite or too large value refuses the whole set. What passes is at most 4194304 in
// size, so the callers' casts to 32-bit integers are well defined.
bool gdiAllUsable(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), CairoDraw::usable);
}

// An elliptical arc around (cx, cy) from one angle to another, in radians.
void gdiEllipseArc(cairo_t* cr, double cx, double cy, double rx, double ry, double from, double to, bool negative)
{
    // A zero scale would put the Cairo context into a lasting error state, so a flat arc becomes a
    // line to its centre.
    if (rx <= 0 || ry <= 0) {
        cairo_line_to(cr, cx, cy);
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    // With y growing downwards, cairo_arc runs clockwise on screen and cairo_arc_negative
    // counter-clockwise.
    if (negative)
        cairo_arc_negative(cr, 0, 0, 1, from, to);
    else
        cairo_arc(cr, 0, 0, 1, from, to);
    // The path is not part of the saved state: the arc stays while the scale goes, so a later
    // stroke has an even width all round.
    cairo_restore(cr);
}

const std::vector<double>& gdiDashUnits(std::int32_t style)
{
    // On and off lengths in turn, in units of the pen width. The empty list at index 0 is a solid
    // line, also used for styles outside 1 to 4.
    static const std::vector<double> kUnits[] = {{}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
    return kUnits[style >= 1 && style <= 4 ? style : 0];
}

void gdiSetDash(cairo_t* cr, std::int32_t style, double width, double offset)
{
    // A copy, because the lengths are scaled in place. Style 3 with width 2 becomes 6, 2, 2, 2;
    // widths below 1 count as 1.
    std::vector<double> dashes = gdiDashUnits(style);
    const double unit = std::max(1.0, width);
    for (double& d : dashes)
        d *= unit;
    // An empty list turns dashing off, which also clears a pattern left by an earlier stroke.
    cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), offset * unit);
}

// Reads the floats one op of a geometry path takes; null when too few are left.
class GdiPathWalk {
public:
    // Keeps a reference, so the path has to outlive the walk.
    explicit GdiPathWalk(const GeoPathView& path) : m_path(path) { }
    const float* take(std::size_t n)
    {
        // Comparing what is left, after checking that m_at is in range, avoids a sum that could
        // overflow.
        if (!m_path.values || m_at > m_path.valueCount || m_path.valueCount - m_at < n)
            return nullptr;
        const float* v = m_path.values + m_at;
        m_at += n;
        return v;
    }
    // Ops a, q and e have their floats counted although neither drawPath here draws them; without
    // that the ops after them would read the wrong values. An unknown op takes none and is passed
    // over.
    static std::size_t floatsOf(char op)
    {
        switch (op) {
        case 'M':
        case 'l':
            return 2;
        case 'c':
        case 'a':
            return 6;
        case 'q':
        case 'e':
            return 4;
        default:
            return 0;
        }
    }

private:
    const GeoPathView& m_path;
    std::size_t m_at = 0;
};

void gdiMap(const AffineTransform2D* transform, float& x, float& y)
{
    if (transform)
        transform->transformInPlace(x, y);
}

} // namespace

// --- The GDI+ set's renderer.

IPrimitiveRenderer2d_GDIPlusPlus::IPrimitiveRenderer2d_GDIPlusPlus() = default;

IPrimitiveRenderer2d_GDIPlusPlus::~IPrimitiveRenderer2d_GDIPlusPlus()
{
    m_devicePen.reset();
    m_deviceBrush.reset();
    releaseGraphics();
}

// Undoes attachTarget. The context goes before endGdi because it draws on the device context's
// surface, and the flush brings pending drawing into the pixels first. m_gdiCanvas is set just
// when beginGdi gave a device context, so the two calls stay paired.
void IPrimitiveRenderer2d_GDIPlusPlus::releaseGraphics()
{
    if (m_graphics) {
        cairo_surface_flush(cairo_get_target(m_graphics));
        cairo_destroy(m_graphics);
    }
    m_graphics = nullptr;
    m_gdiDC = nullptr;
    if (m_gdiCanvas)
        m_gdiCanvas->endGdi();
    m_gdiCanvas.reset();
}

// Call it when the path and, for a stroke, the line settings are complete, but before painting:
// the box is worked out from the context's current path, which painting clears.
void IPrimitiveRenderer2d_GDIPlusPlus::willDraw(bool stroke)
{
    if (m_gdiDC)
        m_gdiDC->willAccessPixels(true, [&] { return Platform::pathDeviceBox(m_graphics, stroke); });
}

// Codes out of range fall back to 0. For the join this is a must, since strokeCurrentPath uses it
// as an array index. The opacity goes into the colour: alpha 128 at opacity 128 gives 16384 / 255
// = 64.
GdiPlusPen IPrimitiveRenderer2d_GDIPlusPlus::devicePenOf(const IPenAttributes& pen, std::int32_t opacity)
{
    GdiPlusPen out;
    out.color = CairoDraw::withOpacity(pen.color, opacity);
    out.width = static_cast<float>(pen.width16());
    out.dashStyle = pen.style >= 1 && pen.style <= 4 ? pen.style : 0;
    const auto cap = [](std::int32_t code) { return code >= 1 && code <= 7 ? code : 0; };
    out.startCap = cap(pen.startCap);
    out.endCap = cap(pen.endCap);
    out.dashOffset = pen.dashOffset;
    out.join = pen.join == 1 || pen.join == 2 ? pen.join : 0;
    out.inset = pen.alignment == 1;
    return out;
}

bool IPrimitiveRenderer2d_GDIPlusPlus::attachTarget(ACanvas* canvas)
{
    // Detaching also drops the device pen and brush, so the next attach builds them again from
    // m_pen, m_brush and the opacity.
    if (!canvas) {
        const bool result = APrimitiveRenderer2d::attachTarget(canvas);
        if (m_graphics || m_gdiCanvas) {
            m_devicePen.reset();
            m_deviceBrush.reset();
            releaseGraphics();
        }
        return result;
    }
    const bool result = APrimitiveRenderer2d::attachTarget(canvas);
    if (!result)
        return result;
    // The old context is given up after the base class has accepted the new canvas; a refused
    // canvas leaves the old one in place.
    releaseGraphics();
    auto* dc = static_cast<Platform::GdiDC*>(canvas->beginGdi());
    if (dc) {
        m_gdiCanvas = CountedPointer<ACanvas>::share(canvas);
        m_gdiDC = dc;
    }
    if (dc && dc->surface()) {
        // Tells Cairo that the pixels may have been changed by others since it last used the
        // surface.
        cairo_surface_mark_dirty(dc->surface());
        m_graphics = cairo_create(dc->surface());
        cairo_set_antialias(m_graphics, CAIRO_ANTIALIAS_GOOD);
    }
    // A pen or brush that survived from the previous canvas is kept; it does not depend on the
    // surface.
    if (!m_devicePen)
        m_devicePen = devicePenOf(m_pen, m_opacity);
    if (!m_deviceBrush)
        m_deviceBrush = CairoDraw::withOpacity(m_brush.color, m_opacity);
    applyClip();
    return result;
}

bool IPrimitiveRenderer2d_GDIPlusPlus::setClipRect(const IRect& rect)
{
    const bool result = APrimitiveRenderer2d::setClipRect(rect);
    applyClip();
    return result;
}

void IPrimitiveRenderer2d_GDIPlusPlus::applyClip()
{
    // A clip without width or without height is not applied, and the clip already in the context
    // stays in force.
    if (!m_graphics || m_clip.width() == 0 || m_clip.height() == 0)
        return;
    // cairo_clip intersects with the clip in force, so without the reset the area could only
    // shrink.
    cairo_reset_clip(m_graphics);
    cairo_rectangle(m_graphics, m_clip.left, m_clip.top, m_clip.width(), m_clip.height());
    cairo_clip(m_graphics);
}

void IPrimitiveRenderer2d_GDIPlusPlus::beginDraw()
{
    // Nested passes just count; the outermost one takes in outside changes to the pixels and sets
    // the clip again. Each beginDraw needs its endDraw, or the final flush is not reached.
    if (m_drawNesting++ == 0) {
        if (m_graphics)
            cairo_surface_mark_dirty(cairo_get_target(m_graphics));
        applyClip();
    }
}

void IPrimitiveRenderer2d_GDIPlusPlus::endDraw()
{
    if (m_drawNesting-- == 1 && m_graphics) {
        // The pixels are read directly once a pass ends.
        cairo_surface_flush(cairo_get_target(m_graphics));
    }
}

void IPrimitiveRenderer2d_GDIPlusPlus::setPen(const IPenAttributes& pen)
{
    // The opacity is worked in when the device pen is built, so an equal pen keeps the colour it
    // already has. A missing device pen is built even when the attributes are equal.
    if (!penEquals(pen, m_pen) || !m_devicePen) {
        m_devicePen = devicePenOf(pen, m_opacity);
        m_pen = pen;
    }
    m_pixelColor = pen.color;
}

void IPrimitiveRenderer2d_GDIPlusPlus::setBrush(const IBrushAttributes& brush)
{
    if (brushDiffers(brush, m_brush) || !m_deviceBrush) {
        m_deviceBrush = CairoDraw::withOpacity(brush.color, m_opacity);
        m_brush = brush;
    }
    // Set outside the test, so it follows m_brush whether or not the device brush was rebuilt.
    m_deviceBrushColor = deviceColorOf(m_brush.color);
}

// Paints and clears the current path; the caller has checked m_graphics. Under the even-odd rule a
// figure drawn inside another leaves a hole, whichever way the two run round.
void IPrimitiveRenderer2d_GDIPlusPlus::fillCurrentPath(std::uint32_t argb)
{
    willDraw(false);
    CairoDraw::setSourceArgb(m_graphics, argb);
    cairo_set_fill_rule(m_graphics, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(m_graphics);
}

// Strokes and clears the current path with the device pen. closedFigure turns on the inset
// handling and flat caps.
void IPrimitiveRenderer2d_GDIPlusPlus::strokeCurrentPath(bool closedFigure)
{
    // The path is dropped even without a pen, or it would become part of the next shape.
    if (!m_devicePen) {
        cairo_new_path(m_graphics);
        return;
    }
    const GdiPlusPen& pen = *m_devicePen;
    cairo_t* cr = m_graphics;
    // Clip, shift and line settings below last for this stroke alone.
    cairo_save(cr);
    double width = pen.width <= 0.0f ? 1.0 : double(pen.width);
    if (pen.inset && closedFigure) {
        // Inside the figure only: twice the width, clipped to the figure.
        cairo_path_t* path = cairo_copy_path(cr);
        // Clipping uses the fill rule in force, and an earlier fillCurrentPath leaves even-odd
        // behind.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_clip_preserve(cr);
        cairo_new_path(cr);
        cairo_append_path(cr, path);
        cairo_path_destroy(path);
        // The clip cuts off the outer half: a width of 3 is stroked as 6, of which 3 remain
        // inside.
        width *= 2;
    }
    // Judged on the truncated width after the doubling above: 1.5 counts as 1 and is shifted,
    // while an inset pen of 3 has become 6 and is not.
    if (static_cast<std::int32_t>(width) % 2) {
        // Integer coordinates are pixel centres to this device: odd widths stay crisp.
        cairo_path_t* path = cairo_copy_path(cr);
        cairo_new_path(cr);
        // Points already in a Cairo path do not move with a later translate. Copying the path out
        // and appending it after the translate is what shifts it by half a pixel.
        cairo_translate(cr, 0.5, 0.5);
        cairo_append_path(cr, path);
        cairo_path_destroy(path);
    }
    CairoDraw::setSourceArgb(cr, pen.color);
    cairo_set_line_width(cr, width);
    static const cairo_line_join_t kJoins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_BEVEL, CAIRO_LINE_JOIN_ROUND};
    cairo_set_line_join(cr, kJoins[pen.join]);
    cairo_set_miter_limit(cr, 10.0);
    // One cap for both ends of a figure: the start cap's nearest Cairo cap.
    const std::int32_t c = pen.startCap;
    cairo_set_line_cap(cr,
                       closedFigure                               ? CAIRO_LINE_CAP_BUTT
                           : c == 2 || c == 6                     ? CAIRO_LINE_CAP_ROUND
                           : c == 1 || c == 3 || c == 5 || c == 7 ? CAIRO_LINE_CAP_SQUARE
                                                                  : CAIRO_LINE_CAP_BUTT);
    gdiSetDash(cr, pen.dashStyle, width, pen.dashOffset);
    // The stroke's box depends on the width, caps and joins, so this follows their setting.
    willDraw(true);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Coordinates are cut towards zero, 3.9 to 3 and -1.7 to -1. The transform is not used.
void IPrimitiveRenderer2d_GDIPlusPlus::drawLine(float x1, float y1, float x2, float y2, const AffineTransform2D*)
{
    if (!m_graphics || !gdiAllUsable({x1, y1, x2, y2}))
        return;
    const auto i = [](float v) { return static_cast<std::int32_t>(v); };
    if (m_opacity >= 255 || !m_devicePen) {
        drawCappedLine(i(x1), i(y1), i(x2), i(y2));
        return;
    }
    const std::uint32_t saved = m_devicePen->color;
    // Starts from the pen's own colour and not the device pen's, which may already have the
    // opacity in it; otherwise it would be applied twice.
    m_devicePen->color = CairoDraw::withOpacity(m_pen.color, m_opacity);
    drawCappedLine(i(x1), i(y1), i(x2), i(y2));
    // The colour is put back for the next shape, provided there is still a pen to hold it.
    if (m_devicePen)
        m_devicePen->color = saved;
}

void IPrimitiveRenderer2d_GDIPlusPlus::drawLineI(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    // The current position moves even when nothing can be drawn.
    m_currentX = x2;
    m_currentY = y2;
    if (!m_graphics || !m_devicePen)
        return;
    // A copy, because m_devicePen is swapped for a flat-ended pen while the body of the line is
    // stroked.
    const GdiPlusPen pen = *m_devicePen;
    const double width = pen.width <= 0.0f ? 1.0 : double(pen.width);
    // The caps are filled directly and miss the shift strokeCurrentPath makes, so the same half
    // pixel is added to their positions here.
    const double o = (static_cast<std::int32_t>(width) % 2) ? 0.5 : 0.0;
    cairo_t* cr = m_graphics;
    // The line with flat ends, then each end's cap as a shape of its own.
    GdiPlusPen flat = pen;
    // Clearing the start cap is enough, as strokeCurrentPath takes both ends from it.
    flat.startCap = 0;
    m_devicePen = flat;
    cairo_new_path(cr);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    strokeCurrentPath(false);
    m_devicePen = pen;
    const double ax = x1 + o, ay = y1 + o, bx = x2 + o, by = y2 + o;
    const double dx = bx - ax, dy = by - ay, length = std::hypot(dx, dy);
    // A line without length has no direction to point its caps in. The form of the test catches
    // NaN as well.
    if (!(length > 0))
        return;
    const double ux = dx / length, uy = dy / length, h = width / 2;
    // Fills one end's shape around (px, py). With h half the line width, codes 1 to 3 stay as wide
    // as the line, while 5 to 7 are twice as wide.
    const auto cap = [&](std::int32_t code, double px, double py, double fx, double fy) {
        // (fx, fy) points outwards along the line; (-fy, fx) across it.
        const double nx = -fy, ny = fx;
        cairo_new_path(cr);
        switch (code) {
        // A square end reaching half a width beyond the point: width 4 at (10, 5) heading right
        // fills x from 10 to 12 and y from 3 to 7.
        case 1:
            cairo_move_to(cr, px + nx * h, py + ny * h);
            cairo_line_to(cr, px + nx * h + fx * h, py + ny * h + fy * h);
            cairo_line_to(cr, px - nx * h + fx * h, py - ny * h + fy * h);
            cairo_line_to(cr, px - nx * h, py - ny * h);
            break;
        case 2:
            cairo_arc(cr, px, py, h, 0, 2 * M_PI);
            break;
        // A triangle whose tip lies half a width beyond the end.
        case 3:
            cairo_move_to(cr, px + nx * h, py + ny * h);
            cairo_line_to(cr, px + fx * h, py + fy * h);
            cairo_line_to(cr, px - nx * h, py - ny * h);
            break;
        // This square stays parallel to the axes, whatever the direction of the line.
        case 5:
            cairo_rectangle(cr, px - width, py - width, 2 * width, 2 * width);
            break;
        case 6:
            cairo_arc(cr, px, py, width, 0, 2 * M_PI);
            break;
        // A diamond with its four points a full width from the end, turned with the line.
        case 7:
            cairo_move_to(cr, px + fx * width, py + fy * width);
            cairo_line_to(cr, px + nx * width, py + ny * width);
            cairo_line_to(cr, px - fx * width, py - fy * width);
            cairo_line_to(cr, px - nx * width, py - ny * width);
            break;
        // Codes without a shape leave the end flat, and the path is still empty.
        default:
            return;
        }
        cairo_close_path(cr);
        fillCurrentPath(pen.color);
    };
    // The start cap looks away from the line, hence the reversed direction.
    cap(pen.startCap, ax, ay, -ux, -uy);
    cap(pen.endCap, bx, by, ux, uy);
}

void IPrimitiveRenderer2d_GDIPlusPlus::frameRect(float left, float top, float right, float bottom,
                                                 const AffineTransform2D*)
{
    if (!m_graphics || !gdiAllUsable({left, top, right, bottom}))
        return;
    const auto i = [](float v) { return static_cast<std::int32_t>(v); };
    cairo_new_path(m_graphics);
    // Size and position are truncated separately: from 0.5 to 10.25 the rectangle starts at 0 and
    // is 9 wide, where truncated edges would give 10.
    cairo_rectangle(m_graphics, i(left), i(top), i(right - left), i(bottom - top));
    strokeCurrentPath(true);
}

void IPrimitiveRenderer2d_GDIPlusPlus::fillRect(float left, float top, float right, float bottom,
                                                const AffineTransform2D*)
{
    if (!m_graphics || !m_deviceBrush || !gdiAllUsable({left, top, right, bottom}))
        return;
    // Right and bottom stop a pixel short: 10 to 20 covers pixels 10 to 18. A box one pixel wide
    // or high, or less, paints nothing.
    const double w = double(right) - left - 1, h = double(bottom) - top - 1;
    if (w <= 0 || h <= 0)
        return;
    cairo_new_path(m_graphics);
    cairo_rectangle(m_graphics, left, top, w, h);
    fillCurrentPath(*m_deviceBrush);
}

// Works out the inner size and the corner arcs of a rounded rectangle, and answers false when no
// usable area is left. It draws nothing itself.
bool IPrimitiveRenderer2d_GDIPlusPlus::roundRectGeometry(float left, float top, float right, float bottom,
                                                         std::int32_t cornerWidth, std::int32_t cornerHeight,
                                                         float penWidth, RoundRectGeometry& out)
{
    const auto w = static_cast<std::int32_t>(penWidth);
    // Odd pen widths take one pixel off each dimension and even ones two: a box 100 wide with a
    // pen of 2 has an inner width of 98.
    const double shrink = (w % 2) ? 1.0 : 2.0;
    const double iw = std::trunc(double(right) - left - shrink), ih = std::trunc(double(bottom) - top - shrink);
    // The upper limit makes the casts below well defined, and the negated tests refuse NaN.
    if (!(iw > 0) || !(ih > 0) || iw > CairoDraw::kMaxCoordinate || ih > CairoDraw::kMaxCoordinate)
        return false;
    out.innerWidth = static_cast<std::int32_t>(iw);
    out.innerHeight = static_cast<std::int32_t>(ih);
    const std::int32_t larger = std::max(cornerWidth, cornerHeight);
    // The larger corner size, made even: 15 by 12 gives a diameter of 14.
    out.diameter = larger - larger % 2;
    out.arcWidth = out.arcHeight = out.diameter;
    // The arcs become ovals in a narrow box: diameter 20 in an inner size of 10 by 40 gives arcs
    // 10 wide and 20 high, and in 40 by 10 it gives 20 by 10.
    if (out.diameter > out.innerWidth)
        out.arcWidth = out.innerWidth;
    else
        out.arcHeight = std::min(out.innerHeight, out.diameter);
    return true;
}

void IPrimitiveRenderer2d_GDIPlusPlus::frameRoundRect(float left, float top, float right, float bottom,
                                                      std::int32_t cornerWidth, std::int32_t cornerHeight,
                                                      std::uint32_t corners, const AffineTransform2D*)
{
    if (!m_graphics || !gdiAllUsable({left, top, right, bottom}))
        return;
    RoundRectGeometry g{};
    if (!roundRectGeometry(left, top, right, bottom, cornerWidth, cornerHeight, m_devicePen ? m_devicePen->width : 1.0f,
                           g))
        return;
    cairo_t* cr = m_graphics;
    const double l = left, t = top, W = g.innerWidth, H = g.innerHeight, aw = g.arcWidth, ah = g.arcHeight;
    cairo_new_path(cr);
    if (g.diameter <= 0) {
        cairo_rectangle(cr, l, t, W, H);
    } else {
        // Takes the top left of the arc's own box and adds a quarter turn clockwise from the given
        // angle.
        const auto arc = [&](double x, double y, double fromDeg) {
            const double from = fromDeg * M_PI / 180;
            gdiEllipseArc(cr, x + aw / 2, y + ah / 2, aw / 2, ah / 2, from, from + M_PI / 2, false);
        };
        const auto line = [cr](double x1, double y1, double x2, double y2) {
            cairo_line_to(cr, x1, y1);
            cairo_line_to(cr, x2, y2);
        };
        cairo_new_sub_path(cr);
        // The outline runs clockwise from the top left, and Cairo joins each arc to the previous
        // point with a straight side. Bits 1, 2, 4 and 8 round the top left, top right, bottom
        // right and bottom left; a corner without its bit gets its sharp point and the start of
        // the next side.
        if (corners & 1u)
            arc(l, t, 180);
        else
            line(l, t, l + aw / 2, t);
        if (corners & 2u)
            arc(l + W - aw, t, 270);
        else
            line(l + W, t, l + W, t + ah / 2);
        if (corners & 4u)
            arc(l + W - aw, t + H - ah, 0);
        else
            line(l + W, t + H, l + W - aw / 2, t + H);
        if (corners & 8u)
            arc(l, t + H - ah, 90);
        else
            line(l, t + H, l, t + H - ah / 2);
        cairo_close_path(cr);
    }
    // The fill clears the path, so the outline is stroked from a copy. Filling comes first to keep
    // the outline on top.
    cairo_path_t* path = cairo_copy_path(cr);
    if (m_deviceBrush && (*m_deviceBrush >> 24) != 0)
        fillCurrentPath(*m_deviceBrush);
    cairo_new_path(cr);
    if (m_devicePen && (m_devicePen->color >> 24) != 0) {
        cairo_append_path(cr, path);
        strokeCurrentPath(true);
    }
    cairo_path_destroy(path);
    cairo_new_path(cr);
}

void IPrimitiveRenderer2d_GDIPlusPlus::framePolygon(const IPoint* points, std::int32_t count, const IPenAttributes& pen,
                                                    bool closed)
{
    // The pen is taken over even if the polygon is then refused.
    setPen(pen);
    if (!m_graphics || !points || count < 2)
        return;
    // On an empty path the first cairo_line_to acts as a move, so the loop needs no special first
    // point.
    cairo_new_path(m_graphics);
    for (std::int32_t i = 0; i < count; ++i)
        cairo_line_to(m_graphics, points[i].x, points[i].y);
    if (closed)
        cairo_close_path(m_graphics);
    strokeCurrentPath(closed);
}

void IPrimitiveRenderer2d_GDIPlusPlus::fillPolygon(const IPoint* points, std::int32_t count,
                                                   const IBrushAttributes& brush)
{
    // As with the pen of framePolygon, the brush stays set when nothing is drawn. Fewer than three
    // points enclose no area.
    setBrush(brush);
    if (!m_graphics || !m_deviceBrush || !points || count < 3)
        return;
    cairo_new_path(m_graphics);
    for (std::int32_t i = 0; i < count; ++i)
        cairo_line_to(m_graphics, points[i].x, points[i].y);
    cairo_close_path(m_graphics);
    fillCurrentPath(*m_deviceBrush);
}

void IPrimitiveRenderer2d_GDIPlusPlus::fillEllipse(float left, float top, float right, float bottom,
                                                   const IBrushAttributes& brush, const AffineTransform2D*)
{
    setBrush(brush);
    if (!m_graphics || !m_deviceBrush || !gdiAllUsable({left, top, right, bottom}))
        return;
    cairo_new_path(m_graphics);
    // A box without area adds nothing to the path, and the fill then paints nothing.
    CairoDraw::ovalPath(m_graphics, left, top, right, bottom);
    fillCurrentPath(*m_deviceBrush);
}

void IPrimitiveRenderer2d_GDIPlusPlus::frameEllipse(float left, float top, float right, float bottom,
                                                    const IPenAttributes& pen, const AffineTransform2D*)
{
    setPen(pen);
    if (!m_graphics || !gdiAllUsable({left, top, right, bottom}))
        return;
    cairo_new_path(m_graphics);
    CairoDraw::ovalPath(m_graphics, left, top, right, bottom);
    // Stroked as a closed figure, so a pen with inset alignment stays inside the oval.
    strokeCurrentPath(true);
}

void IPrimitiveRenderer2d_GDIPlusPlus::fillTexturedPolygon(const TexturedVertex* vertices, std::int32_t count,
                                                           IImageBase* image)
{
    ACanvas* target = m_target.get();
    if (!target)
        return;
    const std::int32_t format = target->pixelFormat();
    const bool indexed = format == PixelFormat::kPixPalette8;
    const bool words = format == PixelFormat::kPix32 || format == PixelFormat::kPix32Alpha;
    if (!indexed && !words)
        return;
    // The scan works on the canvas and not through this context. Earlier Cairo drawing has to be
    // in the pixels before it, and Cairo has to learn of the changes after it.
    if (m_graphics)
        cairo_surface_flush(cairo_get_target(m_graphics));
    scanTexturedPolygon(*target, vertices, count, image, false);
    if (m_graphics)
        cairo_surface_mark_dirty(cairo_get_target(m_graphics));
}

// Strokes the path as an open figure with the device pen; the flag, pen and brush passed in are
// not used.
void IPrimitiveRenderer2d_GDIPlusPlus::drawPath(const GeoPathView& path, bool, const AffineTransform2D* transform,
                                                const IPenAttributes*, const IBrushAttributes*)
{
    if (!m_graphics)
        return;
    // One unusable value refuses the whole path before anything is drawn.
    for (std::size_t i = 0; i < path.valueCount; ++i)
        if (path.values && !CairoDraw::usable(path.values[i]))
            return;
    cairo_t* cr = m_graphics;
    cairo_new_path(cr);
    float cx = 0, cy = 0;
    bool started = false;
    // A path that begins without a move starts at the untransformed origin.
    const auto from = [&] {
        if (!started)
            cairo_move_to(cr, cx, cy);
        started = true;
    };
    GdiPathWalk walk(path);
    for (const char op : path.ops) {
        const float* v = walk.take(GdiPathWalk::floatsOf(op));
        if (!v)
            break;
        if (op == 'M') {
            cx = v[0];
            cy = v[1];
            gdiMap(transform, cx, cy);
            cairo_move_to(cr, cx, cy);
            started = true;
        } else if (op == 'l') {
            from();
            cx = v[0];
            cy = v[1];
            gdiMap(transform, cx, cy);
            cairo_line_to(cr, cx, cy);
        } else if (op == 'c') {
            from();
            // The floats of a curve hold the end point first and then the two control points,
            // while Cairo wants the end point last.
            float p1x = v[2], p1y = v[3], p2x = v[4], p2y = v[5];
            cx = v[0];
            cy = v[1];
            gdiMap(transform, p1x, p1y);
            gdiMap(transform, p2x, p2y);
            gdiMap(transform, cx, cy);
            // The transform can push usable values out of range. The walk ends there, and what was
            // built before is still stroked.
            if (!gdiAllUsable({p1x, p1y, p2x, p2y, cx, cy}))
                break;
            cairo_curve_to(cr, p1x, p1y, p2x, p2y, cx, cy);
        }
    }
    strokeCurrentPath(false);
}

void IPrimitiveRenderer2d_GDIPlusPlus::drawArrowLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    const std::int32_t penWidth = m_devicePen ? static_cast<std::int32_t>(m_devicePen->width) : m_pen.width16();
    ArrowHead head{};
    if (!m_graphics || !m_devicePen || !arrowHead(float(x1), float(y1), float(x2), float(y2), penWidth, head))
        return;
    cairo_t* cr = m_graphics;
    cairo_new_path(cr);
    cairo_move_to(cr, x1, y1);
    // The shaft stops at the base of the head, so a thick line does not stick out around the tip.
    cairo_line_to(cr, head.baseX, head.baseY);
    strokeCurrentPath(false);
    const float savedWidth = m_devicePen->width;
    // The head is outlined one pixel wide so that it keeps its shape under a thick pen; the width
    // is put back at the end.
    m_devicePen->width = 1.0f;
    cairo_new_path(cr);
    cairo_move_to(cr, x2, y2);
    cairo_line_to(cr, head.corner1X, head.corner1Y);
    cairo_line_to(cr, head.corner2X, head.corner2Y);
    cairo_close_path(cr);
    cairo_path_t* triangle = cairo_copy_path(cr);
    fillCurrentPath(m_devicePen->color);
    // The fill has cleared the path, so the triangle is added again for its outline.
    cairo_append_path(cr, triangle);
    cairo_path_destroy(triangle);
    strokeCurrentPath(true);
    m_devicePen->width = savedWidth;
}

// --- The plain GDI set's renderer.

IPrimitiveRenderer2d_GDI::IPrimitiveRenderer2d_GDI()
{
    // Built here because setPen skips a pen equal to m_pen, which would leave the first device pen
    // unset.
    m_devicePen = devicePenOf(m_pen);
    // Just the colour word 0 means no brush. 0x00FFFFFF still gets a device brush, though
    // brushUnlessClear holds it back because its alpha is 0.
    m_deviceBrush = m_brush.color ? std::optional<std::uint32_t>(deviceColorOf(m_brush.color)) : std::nullopt;
}

// Ends a pass that is still open, with the context destroyed before the canvas gets its device
// context back.
IPrimitiveRenderer2d_GDI::~IPrimitiveRenderer2d_GDI()
{
    if (m_cr)
        cairo_destroy(m_cr);
    if (m_dcCanvas)
        m_dcCanvas->endGdi();
}

GdiGeometricPen IPrimitiveRenderer2d_GDI::devicePenOf(const IPenAttributes& pen)
{
    GdiGeometricPen out;
    out.colorRef = deviceColorOf(pen.color);
    out.width = pen.width16();
    out.dashStyle = pen.style >= 1 && pen.style <= 4 ? pen.style : 0;
    // The result indexes kCaps in stroke: 0 flat, 1 square, 2 round. Codes 1 and 3 to 9 become
    // square, and others flat.
    out.endCap = pen.endCap == 0 ? 0 : pen.endCap == 2 ? 2 : (pen.endCap >= 1 && pen.endCap <= 9 ? 1 : 0);
    out.join = pen.join == 1 || pen.join == 2 ? 1 : 0;
    return out;
}

bool IPrimitiveRenderer2d_GDI::setClipRect(const IRect& rect)
{
    const bool result = APrimitiveRenderer2d::setClipRect(rect);
    applyClip();
    return result;
}

void IPrimitiveRenderer2d_GDI::applyClip()
{
    // Unlike the GDI+ renderer, this skips a clip just when both sides are 0. With one side 0 the
    // clip is applied and nothing shows.
    if (!m_cr || (m_clip.width() == 0 && m_clip.height() == 0))
        return;
    cairo_reset_clip(m_cr);
    // Cairo accepts negative sizes and would turn a reversed rectangle into a real area; the limit
    // makes it empty.
    cairo_rectangle(m_cr, m_clip.left, m_clip.top, std::max(0, m_clip.width()), std::max(0, m_clip.height()));
    cairo_clip(m_cr);
}

void IPrimitiveRenderer2d_GDI::beginDraw()
{
    // The nesting is counted even without a target, so endDraw stays in step.
    if (m_drawNesting++ != 0 || !m_target)
        return;
    m_dc = static_cast<Platform::GdiDC*>(m_target->beginGdi());
    if (!m_dc)
        return;
    // Remembers the canvas that gave the device context, so endDraw returns it there even if
    // m_target has changed in between.
    m_dcCanvas = m_target;
    if (cairo_surface_t* surface = m_dc->surface()) {
        cairo_surface_mark_dirty(surface);
        m_cr = cairo_create(surface);
        // Edges are hard, without blended pixels.
        cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
    }
    applyClip();
}

void IPrimitiveRenderer2d_GDI::endDraw()
{
    if (m_drawNesting-- != 1)
        return;
    // Flush, destroy, then endGdi: the pixels have to be complete, and the context gone, before
    // the device context is returned.
    if (m_cr) {
        cairo_surface_flush(cairo_get_target(m_cr));
        cairo_destroy(m_cr);
    }
    m_cr = nullptr;
    m_dc = nullptr;
    if (m_dcCanvas)
        m_dcCanvas->endGdi();
    m_dcCanvas.reset();
}

void IPrimitiveRenderer2d_GDI::setPen(const IPenAttributes& pen)
{
    if (!penEquals(pen, m_pen)) {
        m_devicePen = devicePenOf(pen);
        m_pen = pen;
    }
    m_pixelColor = pen.color;
}

void IPrimitiveRenderer2d_GDI::setBrush(const IBrushAttributes& brush)
{
    if (brushDiffers(brush, m_brush)) {
        m_deviceBrush = brush.color ? std::optional<std::uint32_t>(deviceColorOf(brush.color)) : std::nullopt;
        m_brush = brush;
    }
    m_deviceBrushColor = deviceColorOf(m_brush.color);
}

// No pen when the colour's alpha is 0. Rounded rectangles and drawEllipse ask this way; lines and
// polygons use the device pen directly.
std::optional<GdiGeometricPen> IPrimitiveRenderer2d_GDI::penUnlessClear() const
{
    if ((m_pen.color >> 24) == 0)
        return std::nullopt;
    return m_devicePen;
}

std::optional<std::uint32_t> IPrimitiveRenderer2d_GDI::brushUnlessClear() const
{
    if ((m_brush.color >> 24) == 0)
        return std::nullopt;
    return m_deviceBrush;
}

// The box comes as a callable, so it is worked out when the device context calls for it.
template <class BoxOf>
void IPrimitiveRenderer2d_GDI::willAccess(bool write, BoxOf&& boxOf)
{
    if (m_dc)
        m_dc->willAccessPixels(write, boxOf);
}

// With preserve the path survives for the outline, even when there is no brush; otherwise it is
// cleared.
void IPrimitiveRenderer2d_GDI::fill(const std::optional<std::uint32_t>& brush, bool preserve)
{
    if (brush) {
        willAccess(true, [this] { return Platform::pathDeviceBox(m_cr, false); });
        Platform::setSourceColorRef(m_cr, *brush);
        cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill_preserve(m_cr);
    }
    if (!preserve)
        cairo_new_path(m_cr);
}

// No state is saved here. Width, cap, join and dash are set anew for each stroke, so nothing
// carries over from the last one.
void IPrimitiveRenderer2d_GDI::stroke(const std::optional<GdiGeometricPen>& pen, bool closedFigure)
{
    if (!pen) {
        cairo_new_path(m_cr);
        return;
    }
    cairo_t* cr = m_cr;
    Platform::setSourceColorRef(cr, pen->colorRef);
    // Width 0 is drawn as 1, matching gdiPenOffset.
    const double width = std::max(1, pen->width);
    cairo_set_line_width(cr, width);
    static const cairo_line_cap_t kCaps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_CAP_ROUND};
    cairo_set_line_cap(cr, closedFigure ? CAIRO_LINE_CAP_BUTT : kCaps[pen->endCap]);
    cairo_set_line_join(cr, pen->join ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10.0);
    gdiSetDash(cr, pen->dashStyle, width, 0);
    willAccess(true, [cr] { return Platform::pathDeviceBox(cr, true); });
    cairo_stroke(cr);
}

// Fills first so the outline lies on top; stroke then clears the path, with or without a pen.
void IPrimitiveRenderer2d_GDI::shape(const std::optional<GdiGeometricPen>& pen,
                                     const std::optional<std::uint32_t>& brush)
{
    fill(brush, true);
    stroke(pen, true);
}

namespace {

// A one-pixel-wide pen's path runs through pixel centres.
double gdiPenOffset(std::int32_t width)
{
    // Widths 0, 1 and 3 give 0.5 and width 2 gives 0, which puts the stroke's edges on pixel
    // borders.
    return (std::max(1, width) % 2) ? 0.5 : 0.0;
}

} // namespace

std::uint32_t IPrimitiveRenderer2d_GDI::getPixel(std::int32_t x, std::int32_t y)
{
    // The failure value cannot be mistaken for a colour, as real results have their top byte
    // cleared.
    if (!m_cr)
        return 0xFFFFFFFFu;
    willAccess(false, [x, y] { return Platform::DeviceBox{x, y, x + 1, y + 1}; });
    cairo_surface_t* s = cairo_get_target(m_cr);
    cairo_surface_flush(s);
    // The pixel memory is read directly below, so the position has to be inside the surface.
    if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) || y >= cairo_image_surface_get_height(s))
        return 0xFFFFFFFFu;
    std::uint32_t word;
    // Rows are a stride apart: with a stride of 400, pixel (3, 2) begins at byte 812. Copying the
    // bytes avoids reading them through a pointer of another type.
    std::memcpy(&word,
                cairo_image_surface_get_data(s) + std::size_t(y) * std::size_t(cairo_image_surface_get_stride(s)) +
                    std::size_t(x) * 4,
                4);
    return deviceColorOf(word) & 0x00FFFFFFu;
}

void IPrimitiveRenderer2d_GDI::setPixel(std::int32_t x, std::int32_t y, std::uint32_t colour)
{
    if (!m_cr)
        return;
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, x, y, 1, 1);
    // The alpha is forced to full, so the pixel replaces what was there. As a Cairo fill it still
    // obeys the clip.
    CairoDraw::setSourceArgb(m_cr, colour | 0xFF000000u);
    willAccess(true, [this] { return Platform::pathDeviceBox(m_cr, false); });
    cairo_fill(m_cr);
}

void IPrimitiveRenderer2d_GDI::moveTo(std::int32_t x, std::int32_t y)
{
    m_currentX = x;
    m_currentY = y;
    m_position = {x, y};
}

void IPrimitiveRenderer2d_GDI::lineToI(std::int32_t x, std::int32_t y)
{
    // drawLineI moves m_position to the new end, so calls in a row form a connected line.
    drawLineI(m_position.x, m_position.y, x, y);
}

void IPrimitiveRenderer2d_GDI::drawLineI(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    // The position moves even outside a drawing pass.
    m_position = {x2, y2};
    m_currentX = x2;
    m_currentY = y2;
    if (!m_cr)
        return;
    const double o = gdiPenOffset(m_devicePen.width);
    cairo_new_path(m_cr);
    cairo_move_to(m_cr, x1 + o, y1 + o);
    cairo_line_to(m_cr, x2 + o, y2 + o);
    stroke(m_devicePen, false);
}

void IPrimitiveRenderer2d_GDI::drawLine(float x1, float y1, float x2, float y2, const AffineTransform2D*)
{
    if (!gdiAllUsable({x1, y1, x2, y2}))
        return;
    const auto i = [](float v) { return static_cast<std::int32_t>(v); };
    drawCappedLine(i(x1), i(y1), i(x2), i(y2));
}

void IPrimitiveRenderer2d_GDI::frameRectI(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    if (!m_cr || right - left < 1 || bottom - top < 1)
        return;
    const double o = gdiPenOffset(m_devicePen.width);
    cairo_new_path(m_cr);
    // Right and bottom are exclusive: 0 to 10 with a one-pixel pen runs from 0.5 to 9.5 and covers
    // pixels 0 to 9.
    cairo_rectangle(m_cr, left + o, top + o, right - left - 1, bottom - top - 1);
    stroke(m_devicePen, true);
}

void IPrimitiveRenderer2d_GDI::fillRectI(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    if (!m_cr || right <= left || bottom <= top)
        return;
    cairo_new_path(m_cr);
    // No pen offset, as a fill follows pixel borders: 10 to 20 covers pixels 10 to 19.
    cairo_rectangle(m_cr, left, top, right - left, bottom - top);
    fill(m_deviceBrush, false);
}

void IPrimitiveRenderer2d_GDI::frameRect(float left, float top, float right, float bottom, const AffineTransform2D*)
{
    if (gdiAllUsable({left, top, right, bottom}))
        frameRectI(std::int32_t(left), std::int32_t(top), std::int32_t(right), std::int32_t(bottom));
}

void IPrimitiveRenderer2d_GDI::fillRect(float left, float top, float right, float bottom, const AffineTransform2D*)
{
    if (gdiAllUsable({left, top, right, bottom}))
        fillRectI(std::int32_t(left), std::int32_t(top), std::int32_t(right), std::int32_t(bottom));
}

// Each corner is rounded here; the corner mask is not used.
void IPrimitiveRenderer2d_GDI::frameRoundRect(float left, float top, float right, float bottom,
                                              std::int32_t cornerWidth, std::int32_t cornerHeight, std::uint32_t,
                                              const AffineTransform2D*)
{
    if (!m_cr || !gdiAllUsable({left, top, right, bottom}))
        return;
    const double o = gdiPenOffset(m_devicePen.width);
    const double l = std::int32_t(left) + o, t = std::int32_t(top) + o;
    const double r = std::int32_t(right) - 1 + o, b = std::int32_t(bottom) - 1 + o;
    if (r <= l || b <= t)
        return;
    // Corner sizes are diameters, so 12 gives a radius of 6. Half the side is the limit: a box 8
    // wide has an outline of 7 and a radius of at most 3.5.
    const double rx = std::min(std::max(0, cornerWidth) / 2.0, (r - l) / 2);
    const double ry = std::min(std::max(0, cornerHeight) / 2.0, (b - t) / 2);
    cairo_new_path(m_cr);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(m_cr, l, t, r - l, b - t);
    } else {
        cairo_new_sub_path(m_cr);
        // Clockwise from the top right corner; Cairo adds the straight sides between the arcs.
        gdiEllipseArc(m_cr, r - rx, t + ry, rx, ry, -M_PI / 2, 0, false);
        gdiEllipseArc(m_cr, r - rx, b - ry, rx, ry, 0, M_PI / 2, false);
        gdiEllipseArc(m_cr, l + rx, b - ry, rx, ry, M_PI / 2, M_PI, false);
        gdiEllipseArc(m_cr, l + rx, t + ry, rx, ry, M_PI, 3 * M_PI / 2, false);
        cairo_close_path(m_cr);
    }
    shape(penUnlessClear(), brushUnlessClear());
}

void IPrimitiveRenderer2d_GDI::framePolygon(const IPoint* points, std::int32_t count, const IPenAttributes& pen,
                                            bool closed)
{
    // Outside a drawing pass the pen is not taken over, unlike in the GDI+ renderer.
    if (!m_cr)
        return;
    setPen(pen);
    drawPolylineI(points, count, closed);
}

void IPrimitiveRenderer2d_GDI::fillPolygon(const IPoint* points, std::int32_t count, const IBrushAttributes& brush)
{
    if (!m_cr)
        return;
    setBrush(brush);
    // The closed polygon also gets an outline from the current device pen.
    drawPolylineI(points, count, true);
}

void IPrimitiveRenderer2d_GDI::drawPolylineI(const IPoint* points, std::int32_t count, bool closed)
{
    if (!m_cr || !points || count < 2)
        return;
    const double o = gdiPenOffset(m_devicePen.width);
    cairo_new_path(m_cr);
    for (std::int32_t i = 0; i < count; ++i)
        cairo_line_to(m_cr, points[i].x + o, points[i].y + o);
    if (closed) {
        // Polygon: filled with the device brush, outlined with the device pen.
        cairo_close_path(m_cr);
        shape(m_devicePen, m_deviceBrush);
    } else {
        stroke(m_devicePen, false);
    }
}

void IPrimitiveRenderer2d_GDI::drawEllipse(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    if (!m_cr)
        return;
    const double o = gdiPenOffset(m_devicePen.width);
    cairo_new_path(m_cr);
    // A box one pixel wide or high has no extent left after the subtraction, so ovalPath adds
    // nothing.
    CairoDraw::ovalPath(m_cr, left + o, top + o, right - 1 + o, bottom - 1 + o);
    shape(penUnlessClear(), brushUnlessClear());
}

void IPrimitiveRenderer2d_GDI::fillEllipse(float left, float top, float right, float bottom,
                                           const IBrushAttributes& brush, const AffineTransform2D*)
{
    if (!m_cr || !gdiAllUsable({left, top, right, bottom}))
        return;
    setBrush(brush);
    const double o = gdiPenOffset(m_devicePen.width);
    cairo_new_path(m_cr);
    CairoDraw::ovalPath(m_cr, std::int32_t(left) + o, std::int32_t(top) + o, std::int32_t(right) - 1 + o,
                        std::int32_t(bottom) - 1 + o);
    // The empty pen makes stroke drop the path that fill has kept.
    shape(std::nullopt, m_deviceBrush);
}

void IPrimitiveRenderer2d_GDI::frameEllipse(float left, float top, float right, float bottom, const IPenAttributes& pen,
                                            const AffineTransform2D*)
{
    if (!m_cr || !gdiAllUsable({left, top, right, bottom}))
        return;
    setPen(pen);
    const double o = gdiPenOffset(m_devicePen.width);
    cairo_new_path(m_cr);
    CairoDraw::ovalPath(m_cr, std::int32_t(left) + o, std::int32_t(top) + o, std::int32_t(right) - 1 + o,
                        std::int32_t(bottom) - 1 + o);
    // Without a brush the inside is left untouched.
    shape(m_devicePen, std::nullopt);
}

// Shared by drawChord and drawPie, which differ just in where the figure begins.
void IPrimitiveRenderer2d_GDI::arcShape(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                                        std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, bool pie)
{
    // From two pixels up both radii are at least 0.5, so the divisions below cannot be by zero.
    if (!m_cr || right - left < 2 || bottom - top < 2)
        return;
    const double o = gdiPenOffset(m_devicePen.width);
    // A box from 0 to 11 covers pixels 0 to 10, so its centre is 5 plus the pen offset and its
    // radius 5.
    const double cx = (left + right - 1) / 2.0 + o, cy = (top + bottom - 1) / 2.0 + o;
    const double rx = (right - left - 1) / 2.0, ry = (bottom - top - 1) / 2.0;
    // The radials through the two points; GDI goes counter-clockwise on screen.
    const double from = std::atan2((y1 + o - cy) / ry, (x1 + o - cx) / rx);
    // Dividing by the radii turns the point's direction into an angle on the unit circle, which
    // gdiEllipseArc then stretches.
    double to = std::atan2((y2 + o - cy) / ry, (x2 + o - cx) / rx);
    // Makes the sweep run backwards: from 0 to a quarter turn becomes minus three quarters. Equal
    // angles become a full turn, where Cairo would otherwise draw no arc.
    if (to >= from)
        to -= 2 * M_PI;
    cairo_new_path(m_cr);
    // Starting at the centre makes the closing line a radius; a chord starts on the arc and is
    // closed straight across.
    if (pie)
        cairo_move_to(m_cr, cx, cy);
    else
        cairo_new_sub_path(m_cr);
    gdiEllipseArc(m_cr, cx, cy, rx, ry, from, to, true);
    cairo_close_path(m_cr);
    shape(m_devicePen, m_deviceBrush);
}

void IPrimitiveRenderer2d_GDI::drawChord(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                                         std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    arcShape(left, top, right, bottom, x1, y1, x2, y2, false);
}

void IPrimitiveRenderer2d_GDI::drawPie(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                                       std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    arcShape(left, top, right, bottom, x1, y1, x2, y2, true);
}

void IPrimitiveRenderer2d_GDI::fillTexturedPolygon(const TexturedVertex* vertices, std::int32_t count,
                                                   IImageBase* image)
{
    ACanvas* target = m_target.get();
    if (!target)
        return;
    // Just the 32-bit formats are drawn; the palette format the GDI+ renderer accepts is refused
    // here.
    const std::int32_t format = target->pixelFormat();
    if (format != PixelFormat::kPix32 && format != PixelFormat::kPix32Alpha)
        return;
    if (m_cr)
        cairo_surface_flush(cairo_get_target(m_cr));
    scanTexturedPolygon(*target, vertices, count, image, false);
    if (m_cr)
        cairo_surface_mark_dirty(cairo_get_target(m_cr));
}

// Turns the path into typed points in whole pixels, with three points for a curve. A point out of
// range ends the list, and what came before is kept.
std::vector<IPrimitiveRenderer2d_GDI::PolyDrawPoint>
IPrimitiveRenderer2d_GDI::polyDrawPoints(const GeoPathView& path, const AffineTransform2D* transform)
{
    std::vector<PolyDrawPoint> out;
    const auto add = [&](float x, float y, PointType type) {
        gdiMap(transform, x, y);
        if (!gdiAllUsable({x, y}))
            return false;
        // Adding a half before the cast rounds to the nearest pixel: 3.6 becomes 4 and 3.4 becomes
        // 3.
        out.push_back({{static_cast<std::int32_t>(x + 0.5f), static_cast<std::int32_t>(y + 0.5f)}, type});
        return true;
    };
    GdiPathWalk walk(path);
    for (const char op : path.ops) {
        const float* v = walk.take(GdiPathWalk::floatsOf(op));
        if (!v)
            break;
        bool ok = true;
        if (op == 'M')
            ok = add(v[0], v[1], MoveTo);
        else if (op == 'l')
            ok = add(v[0], v[1], LineTo);
        else if (op == 'c')
            ok = add(v[2], v[3], BezierTo) && add(v[4], v[5], BezierTo) && add(v[0], v[1], BezierTo);
        if (!ok)
            break;
    }
    // A Bézier run that was cut short cannot be drawn.
    while (!out.empty() && out.back().type == BezierTo) {
        // A curve can fail after one or two of its points were added. Points are taken off until
        // the last run is a multiple of three: 5 shrinks to 3.
        std::size_t run = 0;
        for (auto it = out.rbegin(); it != out.rend() && it->type == BezierTo; ++it)
            ++run;
        if (run % 3 == 0)
            break;
        out.pop_back();
    }
    return out;
}

void IPrimitiveRenderer2d_GDI::drawPath(const GeoPathView& path, bool, const AffineTransform2D* transform,
                                        const IPenAttributes*, const IBrushAttributes*)
{
    if (!m_cr)
        return;
    const std::vector<PolyDrawPoint> points = polyDrawPoints(path, transform);
    const double o = gdiPenOffset(m_devicePen.width);
    cairo_new_path(m_cr);
    // A path that does not begin with a move goes on from the current position.
    cairo_move_to(m_cr, m_position.x + o, m_position.y + o);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const IPoint& p = points[i].point;
        if (points[i].type == MoveTo) {
            cairo_move_to(m_cr, p.x + o, p.y + o);
        } else if (points[i].type == LineTo) {
            cairo_line_to(m_cr, p.x + o, p.y + o);
        } else if (i + 2 < points.size()) {
            const IPoint& q = points[i + 1].point;
            const IPoint& e = points[i + 2].point;
            cairo_curve_to(m_cr, p.x + o, p.y + o, q.x + o, q.y + o, e.x + o, e.y + o);
            // Skips the other two points of the curve, so the position below becomes its end
            // point.
            i += 2;
        }
        // Leaves the position at the last point drawn, where a later lineToI or drawPath picks it
        // up.
        m_position = points[i].point;
    }
    stroke(m_devicePen, false);
}

} // namespace Tarnwick
