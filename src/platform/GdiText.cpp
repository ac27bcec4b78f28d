/*
 * Draws and measures UTF-16 text on a Cairo image surface laid over the caller's pixels. A font
 * request is turned into a matched typeface at a pixel size with its metrics, and the context
 * takes glyphs and widths from that. Text is either painted at once or, between beginPath and
 * endPath, gathered as outlines in the Cairo context's current path until a stroke or fill call
 * uses it up. Before pixels change, the access hook gets the device box about to be touched.
 * Measuring needs a font but no surface.
 */
#include "platform/GdiText.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace TW::Platform {

// Red sits in the low byte: 0x000080FF gives red 255/255, green 128/255 and blue 0. The top byte
// is ignored.
void setSourceColorRef(cairo_t* cr, ColorRef c)
{
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// Works out the box in device space, where the transform may have turned the rectangle. The clip
// extents come back in user coordinates, so they take the same way; under a rotation both boxes
// can only come out too large, never too small. With no transform, a left edge of 2.3 and a right
// edge of 5.1 give 1 to 7.
DeviceBox userRectDeviceBox(cairo_t* cr, double x1, double y1, double x2, double y2)
{
    double cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
    cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
    // Corners in device space, each rectangle's own box there.
    const auto deviceBounds = [cr](double ax, double ay, double bx, double by, double out[4]) {
        // All four corners are needed: after a rotation two opposite ones no longer bound the
        // rectangle.
        const double xs[] = {ax, bx, ax, bx}, ys[] = {ay, ay, by, by};
        out[0] = out[1] = HUGE_VAL;
        out[2] = out[3] = -HUGE_VAL;
        for (int i = 0; i < 4; ++i) {
            double x = xs[i], y = ys[i];
            cairo_user_to_device(cr, &x, &y);
            out[0] = std::min(out[0], x);
            out[1] = std::min(out[1], y);
            out[2] = std::max(out[2], x);
            out[3] = std::max(out[3], y);
        }
    };
    double shape[4], clip[4];
    deviceBounds(x1, y1, x2, y2, shape);
    deviceBounds(cx1, cy1, cx2, cy2, clip);
    const double left = std::max(shape[0], clip[0]), top = std::max(shape[1], clip[1]);
    const double right = std::min(shape[2], clip[2]), bottom = std::min(shape[3], clip[3]);
    // Written as a negation so that a NaN edge also ends in the empty box.
    if (!(left < right && top < bottom))
        return {};
    // Within what an int holds (and any surface is far smaller).
    const auto pixel = [](double v) { return static_cast<std::int32_t>(std::clamp(v, -1e9, 1e9)); };
    return {pixel(std::floor(left) - 1), pixel(std::floor(top) - 1), pixel(std::ceil(right) + 1),
            pixel(std::ceil(bottom) + 1)};
}

// The extents ignore the clip, which userRectDeviceBox then applies. For a stroke they depend on
// the line width, so that must be set before the call.
DeviceBox pathDeviceBox(cairo_t* cr, bool stroke)
{
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (stroke)
        cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
    else
        cairo_fill_extents(cr, &x1, &y1, &x2, &y2);
    return userRectDeviceBox(cr, x1, y1, x2, y2);
}

// Matches a face, turns the logical height into an em size in pixels, then derives the metrics
// from the scaled font. Bold and slant are synthesized only where the matched face lacks them.
std::unique_ptr<GdiFont> GdiFont::create(const LogFont& logFont)
{
    char face[32];
    // The name may fill all 32 bytes without a terminator, so the last byte is forced to zero.
    std::memcpy(face, logFont.faceName, sizeof face);
    face[31] = '\0';
    const bool bold = logFont.weight >= 600;
    TypefaceRef typeface = matchTypeface(face, bold, logFont.italic != 0);
    if (!typeface)
        return nullptr;
    // A positive height is the cell: the em is that part of it the face's em takes.
    double pixels = 16.0;
    if (logFont.height < 0)
        pixels = -double(logFont.height);
    else if (logFont.height > 0) {
        const int cell = typeface->ascender() - typeface->descender();
        // For height 20, ascender 1900, descender -500 and 2048 units per em, the cell is 2400
        // units and the em 20 * 2048 / 2400, about 17.07 pixels. A face without a usable cell
        // takes the height as its em.
        pixels = cell > 0 ? double(logFont.height) * typeface->unitsPerEm() / cell : double(logFont.height);
    }
    const bool synthBold = bold && typeface->weight() < 600;
    const bool synthItalic = logFont.italic && !typeface->italic();
    auto font = std::unique_ptr<GdiFont>(new GdiFont());
    font->m_logFont = logFont;
    font->m_scaled = std::make_unique<ScaledFont>(typeface, pixels, synthBold, synthItalic);
    if (!font->m_scaled->valid())
        return nullptr;
    const ScaledFont::SizeMetrics& m = font->m_scaled->sizeMetrics();
    font->m_metrics.ascent = m.ascent;
    font->m_metrics.descent = m.descent;
    font->m_metrics.height = m.ascent + m.descent;
    // The part of the cell beyond the em: ascent 15 and descent 4 at 16 pixels leave 3. It is held
    // at 0 when the em is the larger.
    font->m_metrics.internalLeading = std::max(0, m.ascent + m.descent - int(std::lround(pixels)));
    const double scale = pixels / typeface->unitsPerEm();
    font->m_metrics.externalLeading = int(std::lround(typeface->lineGap() * scale));
    font->m_metrics.maxCharWidth = m.maxAdvance;
    font->m_metrics.weight = bold ? kFontWeightBold : 400;
    return font;
}

GdiDC::GdiDC(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t rowBytes)
{
    rebind(pixels, width, height, rowBytes);
}

// Cairo keeps the pointer and does not copy the pixels, so the buffer must outlive this binding. A
// null buffer, an empty size or too short a row leaves the context measuring only.
void GdiDC::rebind(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t rowBytes)
{
    if (m_cr)
        cairo_destroy(m_cr);
    if (m_surface)
        cairo_surface_destroy(m_surface);
    m_cr = nullptr;
    m_surface = nullptr;
    if (pixels && width > 0 && height > 0 && rowBytes >= width * 4) {
        m_surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, rowBytes);
        if (cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS)
            m_cr = cairo_create(m_surface);
        else {
            // Cairo returns an error surface rather than null; dropping it keeps hasPixels()
            // truthful.
            cairo_surface_destroy(m_surface);
            m_surface = nullptr;
        }
    }
}

GdiDC::~GdiDC()
{
    if (m_cr)
        cairo_destroy(m_cr);
    if (m_surface)
        cairo_surface_destroy(m_surface);
}

// The font is borrowed: it must stay alive while selected.
GdiFont* GdiDC::selectFont(GdiFont* font)
{
    GdiFont* previous = m_font;
    m_font = font;
    return previous;
}

// The default font is made on first need and kept; if making it fails, the next call tries again.
GdiFont* GdiDC::font()
{
    if (m_font)
        return m_font;
    if (!m_defaultFont) {
        LogFont system;
        system.height = -16;
        std::strcpy(system.faceName, "sans-serif");
        m_defaultFont = GdiFont::create(system);
    }
    return m_defaultFont.get();
}

ColorRef GdiDC::setTextColor(ColorRef color)
{
    return std::exchange(m_textColor, color & 0x00FFFFFFu);
}

ColorRef GdiDC::setBkColor(ColorRef color)
{
    return std::exchange(m_bkColor, color & 0x00FFFFFFu);
}

int GdiDC::setBkMode(int mode)
{
    return std::exchange(m_bkMode, mode);
}

unsigned GdiDC::setTextAlign(unsigned align)
{
    return std::exchange(m_textAlign, align);
}

// The rectangle is in untransformed coordinates, so this must run before any translate or rotate.
// cairo_clip consumes the current path, so a path still wanted must be saved first. An inverted
// rectangle becomes an empty clip that hides everything.
void GdiDC::applyClip()
{
    cairo_reset_clip(m_cr);
    if (m_clip) {
        const auto& r = *m_clip;
        cairo_rectangle(m_cr, r[0], r[1], std::max(0, r[2] - r[0]), std::max(0, r[3] - r[1]));
        cairo_clip(m_cr);
    }
}

// Lays the run out from the cell's top-left, with the baseline one ascent down, then moves and
// turns the context so that this origin lands on (x, y). Without pixels or characters it succeeds
// and does nothing.
bool GdiDC::textOut(std::int32_t x, std::int32_t y, const char16_t* text, std::size_t count)
{
    GdiFont* f = font();
    if (!f || !text)
        return false;
    if (!m_cr || count == 0)
        return true;
    ScaledFont& scaled = f->scaled();
    const TextMetric& tm = f->metrics();
    const LogFont& lf = f->logFont();
    const double width = scaled.layout(text, count, 0.0, double(tm.ascent), m_glyphs);

    cairo_save(m_cr);
    if (!m_inPath)
        applyClip();
    cairo_translate(m_cr, x, y);
    // Cairo's positive angles turn clockwise with y pointing down, hence the minus: 900 tenths
    // become -pi/2, a quarter turn counter-clockwise about (x, y).
    if (lf.escapement != 0)
        cairo_rotate(m_cr, -lf.escapement * M_PI / 1800.0);
    cairo_set_scaled_font(m_cr, scaled.cairo());
    const Typeface& face = scaled.typeface();
    const double unit = scaled.pixelSize() / face.unitsPerEm();
    auto decorations = [&] {
        if (lf.underline) {
            const double thick = std::max(1.0, std::round(face.underlineThickness() * unit));
            // The position is the line's centre, negative below the baseline. With ascent 15,
            // position -1.56 pixels and thickness 1, the top is round(15 + 1.56 - 0.5) = 16.
            const double top = std::round(tm.ascent - face.underlinePosition() * unit - thick / 2);
            cairo_rectangle(m_cr, 0, top, width, thick);
        }
        if (lf.strikeOut) {
            const double thick = std::max(1.0, std::round(face.strikeoutSize() * unit));
            const double top = std::round(tm.ascent - face.strikeoutPosition() * unit);
            cairo_rectangle(m_cr, 0, top, width, thick);
        }
    };
    // cairo_restore does not bring back an earlier path, so the outlines outlast it. The clip was
    // left alone above because setting it would have eaten the path.
    if (m_inPath) {
        glyphPath(m_cr, m_glyphs);
        decorations();
        cairo_restore(m_cr);
        m_hasPath = true;
        return true;
    }
    // Asked after the transform is set, so the box follows turned text, and before the first pixel
    // is painted.
    willAccessPixels(true, [&] {
        // The cell, and as much again around it for overhanging glyphs.
        const double h = tm.height;
        return userRectDeviceBox(m_cr, -h, -h, width + h, 2 * h);
    });
    if (m_bkMode == kBackgroundOpaque) {
        setSourceColorRef(m_cr, m_bkColor);
        cairo_rectangle(m_cr, 0, 0, width, tm.height);
        cairo_fill(m_cr);
    }
    setSourceColorRef(m_cr, m_textColor);
    showGlyphs(m_cr, m_glyphs);
    decorations();
    cairo_fill(m_cr);
    cairo_restore(m_cr);
    cairo_surface_mark_dirty(m_surface);
    return true;
}

bool GdiDC::getTextExtent(const char16_t* text, std::size_t count, TextExtent& out)
{
    GdiFont* f = font();
    if (!f || (!text && count))
        return false;
    out.cx = count ? std::int32_t(f->scaled().advance(text, count)) : 0;
    out.cy = f->metrics().height;
    return true;
}

// Both ends are included, so out needs last - first + 1 entries. The values are taken as code
// points, and a negative ink width is stored as 0 because the field is unsigned.
bool GdiDC::getCharAbcWidths(std::uint32_t first, std::uint32_t last, AbcWidth* out)
{
    GdiFont* f = font();
    if (!f || last < first)
        return false;
    for (std::uint32_t c = first; c <= last; ++c) {
        const ScaledFont::Glyph& g = f->scaled().glyph(c);
        out[c - first] = {g.a, std::uint32_t(std::max(0, g.b)), g.c};
    }
    return true;
}

bool GdiDC::getCharWidths(std::uint32_t first, std::uint32_t last, std::int32_t* out)
{
    GdiFont* f = font();
    if (!f || last < first)
        return false;
    for (std::uint32_t c = first; c <= last; ++c)
        out[c - first] = std::int32_t(f->scaled().glyph(c).advance);
    return true;
}

bool GdiDC::getTextMetrics(TextMetric& out)
{
    GdiFont* f = font();
    if (!f)
        return false;
    out = f->metrics();
    return true;
}

// Discards any earlier path; m_hasPath turns true only once textOut has added outlines.
void GdiDC::beginPath()
{
    m_inPath = true;
    m_hasPath = false;
    if (m_cr)
        cairo_new_path(m_cr);
}

void GdiDC::endPath()
{
    m_inPath = false;
}

// Paints the gathered path under the clip and uses it up, so a second call draws nothing. The fill
// goes first, leaving the stroke on top.
void GdiDC::drawPath(bool fill, bool stroke)
{
    if (!m_cr || !m_hasPath) {
        if (m_cr)
            cairo_new_path(m_cr);
        return;
    }
    // Setting the clip takes the current path: the path is set aside meanwhile.
    cairo_path_t* path = cairo_copy_path(m_cr);
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    applyClip();
    cairo_new_path(m_cr);
    cairo_append_path(m_cr, path);
    cairo_path_destroy(path);
    const bool stroking = stroke && m_pen;
    // A pen width of 0 still draws one pixel. The width is set before the box is asked for, since
    // the stroke extents depend on it.
    if (stroking)
        cairo_set_line_width(m_cr, std::max(1, m_pen->width));
    // A stroke's box holds the fill's.
    willAccessPixels(true, [&] { return pathDeviceBox(m_cr, stroking); });
    if (fill && m_brush) {
        setSourceColorRef(m_cr, *m_brush);
        cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
        stroke ? cairo_fill_preserve(m_cr) : cairo_fill(m_cr);
    }
    if (stroking) {
        setSourceColorRef(m_cr, m_pen->color);
        cairo_stroke(m_cr);
    }
    // Needed before the restore, which would leave a remaining path in place, as when a stroke was
    // asked for without a pen.
    cairo_new_path(m_cr);
    cairo_restore(m_cr);
    cairo_surface_mark_dirty(m_surface);
    m_hasPath = false;
}

bool GdiDC::strokePath()
{
    drawPath(false, true);
    return true;
}

bool GdiDC::fillPath()
{
    drawPath(true, false);
    return true;
}

bool GdiDC::strokeAndFillPath()
{
    drawPath(true, true);
    return true;
}

} // namespace TW::Platform
