/*
 * Draws lines, rectangles, ellipses, polygons and op-coded paths with Cairo into an ARGB32 surface
 * in memory that the canvas owns. Attaching a canvas makes a Cairo context on its surface; without
 * a context the Cairo shapes are not drawn. Pen, brush and opacity are turned into two cached
 * paints, and a shape method builds a path and hands it to drawCurrentPath, which applies a paint
 * and uses the path up. Pixels hold premultiplied alpha, so clear and getPixel convert colours,
 * and code that writes pixels directly must lock and unlock them around the work.
 */
#include "graphics/SkiaRenderer.h"

#include "foundation/IPath.h"
#include "graphics/CairoDraw.h"
#include "graphics/PolygonScanConverter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Tarnwick {

using namespace TW;

namespace {

using CairoDraw::usable;
using CairoDraw::withOpacity;

// Scales the colour channels by alpha, as Cairo's ARGB32 words need: alpha 128 turns a channel of
// 100 into (12800 + 127) / 255 = 50.
std::uint32_t premultiply(std::uint32_t argb)
{
    const std::uint32_t a = argb >> 24;
    if (a == 255)
        return argb;
    const auto channel = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (channel((argb >> 16) & 0xFF) << 16) | (channel((argb >> 8) & 0xFF) << 8) |
        channel(argb & 0xFF);
}

// Undoes premultiply up to rounding: alpha 128 turns a stored 50 into (12750 + 64) / 128 = 100. At
// alpha 0 the colour is lost and the division impossible, so the result is 0.
std::uint32_t unpremultiply(std::uint32_t word)
{
    const std::uint32_t a = word >> 24;
    if (a == 255 || a == 0)
        return a == 0 ? 0 : word;
    const auto channel = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (channel((word >> 16) & 0xFF) << 16) | (channel((word >> 8) & 0xFF) << 8) |
        channel(word & 0xFF);
}

// Cairo takes the matrix by columns, so b and c change places: x' = a*x + b*y + tx, y' = c*x + d*y
// + ty. It is multiplied into the current matrix, so callers save the context before and restore
// it after.
void setMatrix(cairo_t* cr, const AffineTransform2D& t)
{
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.c, t.b, t.d, t.tx, t.ty);
    cairo_transform(cr, &m);
}

// Null counts as the identity. A singular matrix puts a Cairo context into a lasting error state
// in which it draws nothing more, so this is tested before setMatrix.
bool invertible(const AffineTransform2D* t)
{
    if (!t)
        return true;
    const double det = double(t->a) * t->d - double(t->b) * t->c;
    return std::isfinite(det) && det != 0.0 && usable(t->tx) && usable(t->ty);
}

// An elliptical arc around (cx, cy); a radius of 0 is the corner point itself.
void ellipseArc(cairo_t* cr, double cx, double cy, double rx, double ry, double from, double to)
{
    if (rx <= 0 || ry <= 0)
        return;
    // The arc is part of a unit circle in a stretched space. Cairo keeps the path in device
    // coordinates and outside the saved state, so it survives the restore.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    // For a smaller end angle cairo_arc would add full turns instead of running backwards.
    if (to >= from)
        cairo_arc(cr, 0, 0, 1, from, to);
    else
        cairo_arc_negative(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
}

} // namespace

// --- The canvas.

twSkiaCanvas::twSkiaCanvas() = default;

twSkiaCanvas::~twSkiaCanvas()
{
    release();
}

// Gives up the canvas's own reference; a Cairo context still attached to the surface holds
// another, so the pixels live until that is destroyed too.
void twSkiaCanvas::release()
{
    if (m_surface)
        cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    setSize(0, 0, 0);
}

// The former pixels are gone whatever the result: on failure the canvas keeps the new format but
// has no surface and size 0.
bool twSkiaCanvas::allocate(std::int32_t esfc, std::int32_t eloc, std::int32_t width, std::int32_t height,
                            std::int32_t pixelFormat)
{
    release();
    setCreationWords(esfc, eloc);
    setPixelFormat(pixelFormat);
    m_alphaFormat = pixelFormat == PixelFormat::kPix32Alpha;
    setHasAlpha(m_alphaFormat);
    if (width < 0 || height < 0)
        return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo returns an error surface rather than null, so the status decides.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    m_surface = surface;
    setSize(width, height, cairo_image_surface_get_stride(surface));
    // Gives opaque black, or full transparency in the alpha format, where clear ignores its
    // colour.
    clear(0xFF000000u);
    return true;
}

// The flush completes pending Cairo drawing before the bytes are touched. After writing,
// unlockPixels must follow to tell Cairo that the surface changed.
std::uint8_t* twSkiaCanvas::lockPixels(std::int32_t, std::int32_t)
{
    if (!m_surface)
        return nullptr;
    cairo_surface_flush(m_surface);
    return cairo_image_surface_get_data(m_surface);
}

const std::uint8_t* twSkiaCanvas::getPixelsEnd() const
{
    if (!m_surface)
        return nullptr;
    return cairo_image_surface_get_data(m_surface) + std::size_t(m_rowBytes) * std::size_t(m_height);
}

void twSkiaCanvas::unlockPixels()
{
    if (m_surface)
        cairo_surface_mark_dirty(m_surface);
}

void twSkiaCanvas::clear(std::uint32_t colour)
{
    std::uint8_t* pixels = lockPixels();
    if (!pixels)
        return;
    const std::uint32_t word = m_alphaFormat ? 0u : premultiply(colour);
    for (std::int32_t y = 0; y < m_height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * std::size_t(m_rowBytes));
        std::fill(row, row + m_width, word);
    }
    unlockPixels();
}

std::uint32_t twSkiaCanvas::getPixel(std::int32_t x, std::int32_t y)
{
    if (!m_surface || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    cairo_surface_flush(m_surface);
    const std::uint8_t* row = cairo_image_surface_get_data(m_surface) + std::size_t(y) * std::size_t(m_rowBytes);
    std::uint32_t word;
    std::memcpy(&word, row + std::size_t(x) * 4, 4);
    return unpremultiply(word);
}

bool twSkiaCanvas::saveToFile(const TWString& path, const IRect*)
{
    if (!m_surface)
        return false;
    cairo_surface_flush(m_surface);
    return cairo_surface_write_to_png(m_surface, pngPathOf(path).c_str()) == CAIRO_STATUS_SUCCESS;
}

TWString twSkiaCanvas::pngPathOf(const TWString& path)
{
    return IPath::append(IPath::directory(path), IPath::baseName(path) + ".png", "/");
}

// A width or height of 0 stands for this canvas's own: (0, 50) on a 200 by 100 canvas gives 200 by
// 50. Null when allocation fails.
CountedPointer<ACanvas> twSkiaCanvas::createCompatible(std::int32_t width, std::int32_t height)
{
    auto copy = makeCounted<twSkiaCanvas>();
    copy->setPaletteReference(getPalette());
    if (!copy->allocate(m_esfc, m_eloc, width ? width : m_width, height ? height : m_height, m_pixelFormat))
        return nullptr;
    return copy;
}

// --- The renderer.

IPrimitiveRenderer2d_Skia::IPrimitiveRenderer2d_Skia()
{
    rebuildStrokePaint();
    rebuildFillPaint();
}

IPrimitiveRenderer2d_Skia::~IPrimitiveRenderer2d_Skia()
{
    if (m_canvas)
        cairo_destroy(m_canvas);
}

// A null canvas drops the context, and one the base class refuses leaves the former context in
// place. A canvas of another class, or without a surface, leaves the renderer with no context.
bool IPrimitiveRenderer2d_Skia::attachTarget(ACanvas* canvas)
{
    const bool result = APrimitiveRenderer2d::attachTarget(canvas);
    if (!canvas) {
        if (m_canvas)
            cairo_destroy(m_canvas);
        m_canvas = nullptr;
        return result;
    }
    if (!result)
        return result;
    auto* skia = dynamic_cast<twSkiaCanvas*>(canvas);
    cairo_t* made = skia && skia->surface() ? cairo_create(skia->surface()) : nullptr;
    if (m_canvas)
        cairo_destroy(m_canvas);
    m_canvas = made;
    applyClip();
    return result;
}

bool IPrimitiveRenderer2d_Skia::setClipRect(const IRect& rect)
{
    const bool result = APrimitiveRenderer2d::setClipRect(rect);
    applyClip();
    return result;
}

void IPrimitiveRenderer2d_Skia::applyClip()
{
    if (!m_canvas)
        return;
    // cairo_clip intersects with the clip in force, so without the reset the region could shrink
    // but not grow again.
    cairo_reset_clip(m_canvas);
    // An empty clip draws nothing (the whole canvas would be wrong).
    cairo_rectangle(m_canvas, m_clip.left, m_clip.top, std::max(0, m_clip.width()), std::max(0, m_clip.height()));
    cairo_clip(m_canvas);
}

void IPrimitiveRenderer2d_Skia::setOpacity(std::int32_t opacity)
{
    if (opacity == m_opacity)
        return;
    APrimitiveRenderer2d::setOpacity(opacity);
    m_strokePaint.color = withOpacity(m_pen.color, m_opacity);
    m_fillPaint.color = withOpacity(m_brush.color, m_opacity);
}

void IPrimitiveRenderer2d_Skia::beginDraw()
{
    applyClip();
    ++m_drawNesting;
}

void IPrimitiveRenderer2d_Skia::endDraw()
{
    // Acts on the outermost end: after two beginDraw calls the first endDraw sees 2, the second
    // sees 1 and calls endGdi.
    if (m_drawNesting-- == 1 && m_target)
        m_target->endGdi();
}

// The cap and join numbers index kCaps and kJoins in drawCurrentPath, so those tables and the
// mappings here must change together. Antialiasing is set by rebuildStrokePaint.
SkiaPaint IPrimitiveRenderer2d_Skia::strokePaintOf(const IPenAttributes& pen, std::int32_t opacity)
{
    SkiaPaint paint;
    paint.style = SkiaPaint::Stroke;
    paint.color = withOpacity(pen.color, opacity);
    paint.strokeWidth = static_cast<float>(pen.width16());
    switch (pen.startCap) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        paint.cap = 2;
        break;
    case 2:
        paint.cap = 1;
        break;
    default:
        paint.cap = 0;
    }
    paint.join = pen.join == 1 ? 2 : pen.join == 2 ? 1 : 0;
    static const std::vector<double> kIntervals[] = {{3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
    // Styles above 4 have no interval list: solid.
    if (pen.style >= 1 && pen.style <= 4) {
        paint.phase = pen.dashOffset != 0.0f ? double(pen.dashOffset) * 4.0 : 0.0;
        paint.intervals = kIntervals[pen.style - 1];
        // Style 1 at width 3 turns the list 3, 1 into 9 drawn and 3 skipped; widths 0 and 1 use
        // the lists unscaled.
        const double width = pen.width16() == 0 ? 1.0 : double(pen.width16());
        if (width > 1)
            for (double& interval : paint.intervals)
                interval *= width;
    }
    return paint;
}

SkiaPaint IPrimitiveRenderer2d_Skia::fillPaintOf(const IBrushAttributes& brush, std::int32_t opacity)
{
    SkiaPaint paint;
    paint.style = SkiaPaint::Fill;
    paint.color = withOpacity(brush.color, opacity);
    return paint;
}

void IPrimitiveRenderer2d_Skia::rebuildStrokePaint()
{
    m_strokePaint = strokePaintOf(m_pen, m_opacity);
    m_strokePaint.antiAlias = m_antiAlias != 0;
}

void IPrimitiveRenderer2d_Skia::rebuildFillPaint()
{
    m_fillPaint = fillPaintOf(m_brush, m_opacity);
    m_fillPaint.antiAlias = m_antiAlias != 0;
}

void IPrimitiveRenderer2d_Skia::setPen(const IPenAttributes& pen)
{
    m_pen = pen;
    m_pixelColor = pen.color;
    rebuildStrokePaint();
}

void IPrimitiveRenderer2d_Skia::setBrush(const IBrushAttributes& brush)
{
    if (brushDiffers(brush, m_brush)) {
        m_brush = brush;
        m_deviceBrushColor = deviceColorOf(brush.color);
    }
    // Needed even for an equal brush: polygon leaves its mode in the fill paint's style, and the
    // rebuild sets it back to Fill.
    rebuildFillPaint();
}

// Uses up the path built on m_canvas, which must not be null; a caller that needs the path twice
// copies it first. Cairo measures pen width and dashes under the matrix in force at the stroke, so
// callers that draw before restoring their transform get a scaled pen, while drawPath restores
// first and gets an unscaled one.
void IPrimitiveRenderer2d_Skia::drawCurrentPath(const SkiaPaint& paint)
{
    cairo_t* cr = m_canvas;
    CairoDraw::setSourceArgb(cr, paint.color);
    cairo_set_antialias(cr, paint.antiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    if (paint.style != SkiaPaint::Stroke) {
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        if (paint.style == SkiaPaint::Fill) {
            cairo_fill(cr);
            return;
        }
        cairo_fill_preserve(cr);
    }
    static const cairo_line_cap_t kCaps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
    static const cairo_line_join_t kJoins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
    cairo_set_line_cap(cr, kCaps[paint.cap]);
    cairo_set_line_join(cr, kJoins[paint.join]);
    // The miter is 1 / sin(angle / 2) line widths long, so corners sharper than about 29 degrees
    // pass 4 and are bevelled.
    cairo_set_miter_limit(cr, 4.0);
    const bool hairline = paint.strokeWidth <= 0.0f;
    if (hairline) {
        // A hairline is one device pixel whatever the transform.
        cairo_save(cr);
        cairo_identity_matrix(cr);
    }
    cairo_set_line_width(cr, hairline ? 1.0 : paint.strokeWidth);
    // An empty list switches dashing off, which clears the pattern an earlier pen left on the
    // context.
    cairo_set_dash(cr, paint.intervals.data(), static_cast<int>(paint.intervals.size()), paint.phase);
    cairo_stroke(cr);
    if (hairline)
        cairo_restore(cr);
}

// Arrow caps go through drawArrowLine on coordinates truncated to integers, so 10.9 becomes 10.
// That method calls back here with flat caps to draw the shaft.
void IPrimitiveRenderer2d_Skia::drawLine(float x1, float y1, float x2, float y2, const AffineTransform2D* transform)
{
    if (!usable(x1) || !usable(y1) || !usable(x2) || !usable(y2))
        return;
    const auto i = [](float v) { return static_cast<std::int32_t>(v); };
    if (m_pen.endCap == PenCap::Arrow) {
        drawArrowLine(i(x1), i(y1), i(x2), i(y2));
        // drawArrowLine has put the pen back, so its start cap can still be read. The reversed
        // line lands the second head on the first point.
        if (m_pen.startCap == PenCap::Arrow)
            drawArrowLine(i(x2), i(y2), i(x1), i(y1));
        return;
    }
    if (m_pen.startCap == PenCap::Arrow) {
        drawArrowLine(i(x2), i(y2), i(x1), i(y1));
        return;
    }
    m_strokePaint.style = SkiaPaint::Stroke;
    if (!m_canvas || !invertible(transform))
        return;
    cairo_save(m_canvas);
    if (transform)
        setMatrix(m_canvas, *transform);
    cairo_new_path(m_canvas);
    cairo_move_to(m_canvas, x1, y1);
    cairo_line_to(m_canvas, x2, y2);
    drawCurrentPath(m_strokePaint);
    cairo_restore(m_canvas);
}

void IPrimitiveRenderer2d_Skia::frameRect(float left, float top, float right, float bottom,
                                          const AffineTransform2D* transform)
{
    if (!m_canvas || !usable(left) || !usable(top) || !usable(right) || !usable(bottom) || !invertible(transform))
        return;
    cairo_save(m_canvas);
    if (transform)
        setMatrix(m_canvas, *transform);
    cairo_new_path(m_canvas);
    cairo_rectangle(m_canvas, left, top, right - left, bottom - top);
    drawCurrentPath(m_strokePaint);
    cairo_restore(m_canvas);
}

void IPrimitiveRenderer2d_Skia::fillRect(float left, float top, float right, float bottom,
                                         const AffineTransform2D* transform)
{
    if (!m_canvas || !usable(left) || !usable(top) || !usable(right) || !usable(bottom) || !invertible(transform))
        return;
    cairo_save(m_canvas);
    if (transform)
        setMatrix(m_canvas, *transform);
    cairo_new_path(m_canvas);
    // Swapped edges are put in order: left 30 and right 10 give x = 10 and width 20.
    cairo_rectangle(m_canvas, std::min(left, right), std::min(top, bottom), std::fabs(right - left),
                    std::fabs(bottom - top));
    drawCurrentPath(m_fillPaint);
    cairo_restore(m_canvas);
}

// Bits 0 to 3 of corners round the top-left, top-right, bottom-right and bottom-left; a cleared
// bit leaves that corner square. cornerWidth and cornerHeight are whole ellipse diameters, halved
// in integers, so 9 gives a radius of 4.
void IPrimitiveRenderer2d_Skia::roundRect(float left, float top, float right, float bottom, std::int32_t cornerWidth,
                                          std::int32_t cornerHeight, std::uint32_t corners,
                                          const AffineTransform2D* transform, bool fill)
{
    if (!m_canvas || !usable(left) || !usable(top) || !usable(right) || !usable(bottom) || !invertible(transform))
        return;
    const std::uint32_t alpha = (fill ? m_brush.color : m_pen.color) >> 24;
    if (alpha == 0)
        return;
    const double l = std::min(left, right), r = std::max(left, right);
    const double t = std::min(top, bottom), b = std::max(top, bottom);
    const double rx = std::max(0, cornerWidth / 2), ry = std::max(0, cornerHeight / 2);
    double cx[4], cy[4]; // top-left, top-right, bottom-right, bottom-left
    for (int i = 0; i < 4; ++i) {
        const bool on = (corners >> i) & 1u;
        cx[i] = on ? rx : 0;
        cy[i] = on ? ry : 0;
    }
    // Radii that do not fit are scaled down together, as a rounded rectangle keeps them.
    double scale = 1.0;
    // One factor for all corners keeps their proportions. On a 20 by 40 rectangle with radii of
    // 15, the top needs 30 of its 20, so scale is 2/3 and the radii become 10.
    const auto fit = [&scale](double sum, double side) {
        if (sum > side && sum > 0)
            scale = std::min(scale, side / sum);
    };
    fit(cx[0] + cx[1], r - l);
    fit(cx[3] + cx[2], r - l);
    fit(cy[0] + cy[3], b - t);
    fit(cy[1] + cy[2], b - t);
    for (int i = 0; i < 4; ++i) {
        cx[i] *= scale;
        cy[i] *= scale;
    }
    cairo_save(m_canvas);
    if (transform)
        setMatrix(m_canvas, *transform);
    cairo_new_path(m_canvas);
    // Runs clockwise on the screen: Cairo's angles grow from +x towards +y, which points down, so
    // the top-right arc goes from -90 degrees to 0.
    cairo_move_to(m_canvas, l + cx[0], t);
    cairo_line_to(m_canvas, r - cx[1], t);
    if (cx[1] > 0 && cy[1] > 0)
        ellipseArc(m_canvas, r - cx[1], t + cy[1], cx[1], cy[1], -M_PI / 2, 0);
    cairo_line_to(m_canvas, r, b - cy[2]);
    if (cx[2] > 0 && cy[2] > 0)
        ellipseArc(m_canvas, r - cx[2], b - cy[2], cx[2], cy[2], 0, M_PI / 2);
    cairo_line_to(m_canvas, l + cx[3], b);
    if (cx[3] > 0 && cy[3] > 0)
        ellipseArc(m_canvas, l + cx[3], b - cy[3], cx[3], cy[3], M_PI / 2, M_PI);
    cairo_line_to(m_canvas, l, t + cy[0]);
    if (cx[0] > 0 && cy[0] > 0)
        ellipseArc(m_canvas, l + cx[0], t + cy[0], cx[0], cy[0], M_PI, 3 * M_PI / 2);
    cairo_close_path(m_canvas);
    drawCurrentPath(fill ? m_fillPaint : m_strokePaint);
    cairo_restore(m_canvas);
}

void IPrimitiveRenderer2d_Skia::frameRoundRect(float left, float top, float right, float bottom,
                                               std::int32_t cornerWidth, std::int32_t cornerHeight,
                                               std::uint32_t corners, const AffineTransform2D* transform)
{
    roundRect(left, top, right, bottom, cornerWidth, cornerHeight, corners, transform, false);
}

void IPrimitiveRenderer2d_Skia::fillRoundRect(float left, float top, float right, float bottom,
                                              std::int32_t cornerWidth, std::int32_t cornerHeight,
                                              std::uint32_t corners, const AffineTransform2D* transform)
{
    roundRect(left, top, right, bottom, cornerWidth, cornerHeight, corners, transform, true);
}

// Mode 0 fills, 1 strokes and 2 does both, in device coordinates with the current paints.
void IPrimitiveRenderer2d_Skia::polygon(const FloatPoint* points, std::int32_t count, int mode)
{
    if (!points || count < 2)
        return;
    m_fillPaint.style = static_cast<SkiaPaint::Style>(mode);
    if (!m_canvas)
        return;
    // Tested before the path starts, so one bad point suppresses the whole shape rather than part
    // of it.
    for (std::int32_t i = 0; i < count; ++i)
        if (!usable(points[i].x) || !usable(points[i].y))
            return;
    cairo_new_path(m_canvas);
    cairo_move_to(m_canvas, points[0].x, points[0].y);
    for (std::int32_t i = 1; i < count; ++i)
        cairo_line_to(m_canvas, points[i].x, points[i].y);
    // Drawing uses the path up, so the stroke of mode 2 works from this copy, which must be freed
    // with cairo_path_destroy.
    cairo_path_t* path = cairo_copy_path(m_canvas);
    if (mode == 0 || mode == 2)
        drawCurrentPath(m_fillPaint);
    if (mode == 1 || mode == 2) {
        cairo_new_path(m_canvas);
        cairo_append_path(m_canvas, path);
        drawCurrentPath(m_strokePaint);
    }
    cairo_path_destroy(path);
    // A path left behind would join the rectangle of the next applyClip.
    cairo_new_path(m_canvas);
}

void IPrimitiveRenderer2d_Skia::framePolygon(const IPoint* points, std::int32_t count, const IPenAttributes& pen,
                                             bool closed)
{
    setPen(pen);
    if (!points || count < 1)
        return;
    std::vector<FloatPoint> fp;
    fp.reserve(std::size_t(count) + 1);
    for (std::int32_t i = 0; i < count; ++i)
        fp.push_back({float(points[i].x), float(points[i].y)});
    // A stroke does not close the outline by itself, so the first point is repeated: three corners
    // become four points.
    if (closed)
        fp.push_back(fp.front());
    polygon(fp.data(), static_cast<std::int32_t>(fp.size()), 1);
}

// The brush stays selected, even when the points are rejected. The first point need not be
// repeated, since Cairo closes subpaths when it fills.
void IPrimitiveRenderer2d_Skia::fillPolygon(const IPoint* points, std::int32_t count, const IBrushAttributes& brush)
{
    setBrush(brush);
    if (!points || count < 1)
        return;
    std::vector<FloatPoint> fp;
    fp.reserve(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i)
        fp.push_back({float(points[i].x), float(points[i].y)});
    polygon(fp.data(), count, 0);
}

// The brush is set before the checks, so it becomes current even when nothing is drawn;
// frameEllipse treats its pen alike.
void IPrimitiveRenderer2d_Skia::fillEllipse(float left, float top, float right, float bottom,
                                            const IBrushAttributes& brush, const AffineTransform2D* transform)
{
    setBrush(brush);
    if (!m_canvas || !usable(left) || !usable(top) || !usable(right) || !usable(bottom) || !invertible(transform))
        return;
    cairo_save(m_canvas);
    if (transform)
        setMatrix(m_canvas, *transform);
    cairo_new_path(m_canvas);
    CairoDraw::ovalPath(m_canvas, left, top, right, bottom);
    drawCurrentPath(m_fillPaint);
    cairo_restore(m_canvas);
}

void IPrimitiveRenderer2d_Skia::frameEllipse(float left, float top, float right, float bottom,
                                             const IPenAttributes& pen, const AffineTransform2D* transform)
{
    setPen(pen);
    if (!m_canvas || !usable(left) || !usable(top) || !usable(right) || !usable(bottom) || !invertible(transform))
        return;
    cairo_save(m_canvas);
    if (transform)
        setMatrix(m_canvas, *transform);
    cairo_new_path(m_canvas);
    CairoDraw::ovalPath(m_canvas, left, top, right, bottom);
    drawCurrentPath(m_strokePaint);
    cairo_restore(m_canvas);
}

void IPrimitiveRenderer2d_Skia::fillTexturedPolygon(const TexturedVertex* vertices, std::int32_t count,
                                                    IImageBase* image)
{
    if (ACanvas* target = m_target.get())
        scanTexturedPolygon(*target, vertices, count, image, true);
}

// Each op letter takes its floats from path.values in order, and the path they build is filled,
// then stroked. A given pen or brush replaces the current one, even when the transform or a value
// stops the drawing.
void IPrimitiveRenderer2d_Skia::drawPath(const GeoPathView& path, bool closed, const AffineTransform2D* transform,
                                         const IPenAttributes* pen, const IBrushAttributes* brush)
{
    if (!pen && !brush)
        return;
    if (brush) {
        m_brush = *brush;
        m_deviceBrushColor = deviceColorOf(brush->color);
        rebuildFillPaint();
    }
    if (pen) {
        m_pen = *pen;
        rebuildStrokePaint();
    }
    if (!m_canvas || !invertible(transform))
        return;
    for (std::size_t i = 0; i < path.valueCount; ++i)
        if (!usable(path.values[i]))
            return;
    cairo_t* cr = m_canvas;
    cairo_save(cr);
    // The path itself is transformed; the paints stroke it untransformed.
    if (transform)
        setMatrix(cr, *transform);
    cairo_new_path(cr);
    std::size_t at = 0;
    // Hands out the next n floats, or null without moving when fewer are left. With 7 values, M
    // takes 2 and leaves 5, so a following c, which needs 6, gets null.
    const auto take = [&](std::size_t n) -> const float* {
        if (!path.values || path.valueCount - at < n || at > path.valueCount)
            return nullptr;
        const float* v = path.values + at;
        at += n;
        return v;
    };
    // A path that begins with a curve starts at the origin; without the move Cairo would start it
    // at the first control point.
    const auto current = [cr](double& x, double& y) {
        if (cairo_has_current_point(cr)) {
            cairo_get_current_point(cr, &x, &y);
        } else {
            x = y = 0;
            cairo_move_to(cr, 0, 0);
        }
    };
    for (const char op : path.ops) {
        const float* v = nullptr;
        switch (op) {
        case 'M':
            if ((v = take(2)))
                cairo_move_to(cr, v[0], v[1]);
            break;
        case 'l':
            if ((v = take(2)))
                cairo_line_to(cr, v[0], v[1]);
            break;
        case 'c':
            if ((v = take(6))) {
                double x, y;
                current(x, y);
                // The floats hold the end point first and the two control points after it, while
                // Cairo wants the end last.
                cairo_curve_to(cr, v[2], v[3], v[4], v[5], v[0], v[1]);
            }
            break;
        case 'q':
            if ((v = take(4))) {
                double x0, y0;
                current(x0, y0);
                // Cairo's curves are cubic, so the control point becomes two, each two thirds of
                // the way from an end towards it. From (0, 0) by (3, 3) to (6, 0) the controls are
                // (2, 2) and (4, 2).
                const double qx = v[2], qy = v[3], ex = v[0], ey = v[1];
                cairo_curve_to(cr, x0 + 2.0 / 3 * (qx - x0), y0 + 2.0 / 3 * (qy - y0), ex + 2.0 / 3 * (qx - ex),
                               ey + 2.0 / 3 * (qy - ey), ex, ey);
            }
            break;
        case 'e':
            if ((v = take(4)))
                CairoDraw::ovalPath(cr, v[0], v[1], double(v[0]) + v[2], double(v[1]) + v[3]);
            break;
        case 'a':
            // A box as left, top, width and height, then a start angle and a sweep in degrees: 90
            // and -90 run back to 0. An empty box adds nothing, yet its floats are used up.
            if ((v = take(6))) {
                const double w = v[2], h = v[3];
                if (w > 0 && h > 0) {
                    const double from = v[4] * M_PI / 180, to = (double(v[4]) + v[5]) * M_PI / 180;
                    ellipseArc(cr, v[0] + w / 2, v[1] + h / 2, w / 2, h / 2, from, to);
                }
            }
            break;
        default:
            // An unknown letter takes no floats; continue passes over the test below, which would
            // end the walk because v is null.
            continue;
        }
        if (!v) {
            // Fewer floats than the op needs: the walk ends here.
            break;
        }
    }
    if (closed)
        cairo_close_path(cr);
    // Copied once the transform is undone, so the path keeps its device coordinates.
    cairo_restore(cr);
    cairo_path_t* built = cairo_copy_path(cr);
    cairo_new_path(cr);
    // Filled first so that the outline lies on top. Each pass appends the copy again because
    // drawing uses the path up.
    if (brush) {
        cairo_append_path(cr, built);
        drawCurrentPath(m_fillPaint);
    }
    if (pen) {
        cairo_new_path(cr);
        cairo_append_path(cr, built);
        drawCurrentPath(m_strokePaint);
    }
    cairo_path_destroy(built);
    cairo_new_path(cr);
}

// Draws a shaft and a filled triangle with its tip at (x2, y2), switching pen and brush for the
// time. When arrowHead returns false, nothing is drawn.
void IPrimitiveRenderer2d_Skia::drawArrowLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    ArrowHead head{};
    if (!arrowHead(float(x1), float(y1), float(x2), float(y2), m_pen.width16(), head)) {
        m_currentX = x2;
        m_currentY = y2;
        return;
    }
    const IPenAttributes savedPen = m_pen;
    const IBrushAttributes savedBrush = m_brush;
    // Flat caps are required: drawLine would otherwise see the arrow cap and call this method
    // again without end.
    IPenAttributes flat = savedPen;
    flat.startCap = PenCap::Flat;
    flat.endCap = PenCap::Flat;
    setPen(flat);
    // The shaft stops at the base of the head, so a wide pen does not show beside the tip.
    drawLine(float(x1), float(y1), head.baseX, head.baseY, nullptr);
    flat.width = 1;
    setPen(flat);
    IBrushAttributes fill(savedPen.color);
    setBrush(fill);
    const FloatPoint triangle[3] = {
        {float(x2), float(y2)}, {head.corner1X, head.corner1Y}, {head.corner2X, head.corner2Y}};
    polygon(triangle, 3, 2);
    // Restored through the setters, which rebuild both paints and so also reset the fill style
    // that polygon left.
    setPen(savedPen);
    setBrush(savedBrush);
}

} // namespace Tarnwick
