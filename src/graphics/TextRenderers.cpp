/*
 * Measures and draws UTF-16 text through two renderers: one lays out glyphs with scaled fonts and
 * paints them through Cairo, the other drives a GDI-style device context borrowed from its canvas.
 * A font has to be set first, since it fixes the metrics that placing and measuring rely on; the
 * style then decides colours, background and whether text is filled, outlined or both. Drawing
 * needs an attached canvas, while the Cairo renderer can measure without one and so serves as the
 * process-wide fallback. Nested begin and end calls are counted, so only the outermost pair
 * touches the target.
 */
#include "graphics/TextRenderers.h"

#include "foundation/CountedBody.h"
#include "graphics/CairoDraw.h"
#include "graphics/IArtistCommune.h"
#include "graphics/SkiaRenderer.h"
#include "runtime/GraphicsServices.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <strings.h>
#include <tuple>

namespace TW {

// --- The base.

std::size_t utf16Length(const char16_t* text)
{
    // Counts code units, not characters: a surrogate pair adds 2. Null counts as empty.
    std::size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

bool APrimitiveRendererFont::setFont(const FontDesc& font)
{
    m_font = font;
    return true;
}

// Goes through the setters so that a derived renderer can pass each value on to its paint or
// device context. The whole style is stored last, which also brings in renderStyle and extension,
// read later by drawText.
void APrimitiveRendererFont::setTextStyle(const FontStyle& style)
{
    setTextColor(style.textColour);
    setBackgroundColor(style.backgroundColour);
    setTransparentBackground(style.transparent);
    m_textStyle = style;
}

// --- The built-in metrics table.

namespace {

// One point size's metrics in pixels, found at index pointSize - 8. The descent is stored negated,
// and an ascent of 0 marks a size that has to be scaled from the design units instead.
struct SizeRow {
    std::int32_t negDescent;
    std::int32_t ascent;
};

#include "graphics/FontMetricRows.inc"

// Metrics in design units, divided by unitsPerEm when scaled. The second pair counts only if
// ascent1 is 0, and null rows mean that every size is scaled.
struct TableFace {
    const char* face;
    std::int32_t unitsPerEm;
    std::int32_t ascent1, descent1, ascent2, descent2;
    const SizeRow* rows;
};

constexpr std::array<TableFace, 6> kTableFaces{{
    {"Arial", 2048, 1854, 434, 1854, 434, kArialRows},
    {"Times New Roman", 2048, 1825, 443, 1825, 443, kTimesNewRomanRows},
    {"Verdana", 2048, 2059, 430, 2059, 430, kVerdanaRows},
    {"Report School Rg", 1000, 947, 253, 947, 253, nullptr},
    {"tarnwickMuli", 2048, 1960, 1025, 1960, 1025, nullptr},
    {"ZB Manuscript Bold", 1000, 680, 347, 668, 334, nullptr},
}};

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, where std::round would give
// -3.
std::int32_t roundHalfUp(double v)
{
    return static_cast<std::int32_t>(std::floor(v + 0.5));
}

} // namespace

std::optional<TableMetrics> builtInFontMetrics(std::string_view face, std::int32_t pointSize)
{
    for (const TableFace& t : kTableFaces) {
        // The lengths must agree first, because strncasecmp looks at face.size() characters only:
        // without that test "Ari" would match "Arial". It also keeps the comparison within a view
        // that need not end in a null.
        if (face.size() != std::strlen(t.face) || strncasecmp(face.data(), t.face, face.size()) != 0)
            continue;
        // The range test has to come before the index, since the rows begin at 8 points.
        if (pointSize >= 8 && pointSize <= 72 && t.rows && t.rows[pointSize - 8].ascent != 0) {
            const SizeRow& row = t.rows[pointSize - 8];
            return TableMetrics{row.ascent, -row.negDescent};
        }
        // The pixel size is rounded before scaling. For "Report School Rg" at 12 points it is 16,
        // so the ascent is 947 x 16 / 1000 = 15.152, rounded to 15, and the descent 4.048, rounded
        // to 4.
        const double pixels = std::floor(double(pointSize) * 96.0 / 72.0 + 0.5);
        const bool first = t.ascent1 != 0;
        const double ascent = double(first ? t.ascent1 : t.ascent2) * pixels / t.unitsPerEm;
        const double descent = double(first ? t.descent1 : t.descent2) * pixels / t.unitsPerEm;
        return TableMetrics{roundHalfUp(ascent), roundHalfUp(descent)};
    }
    return std::nullopt;
}

// Each step towards the screen's renderer may come back null, and any such gap leads to the
// fallback. The caller gets a borrowed pointer and must not release it.
APrimitiveRendererFont* screenTextRenderer()
{
    if (AGraphicsSystem* system = graphicsSystem())
        if (auto* artist = dynamic_cast<IArtistCommune*>(system->screenArtist()))
            if (APrimitiveRendererFont* renderer = artist->getFontRenderer())
                return renderer;
    // Made on first need and kept for the life of the process. Having no target it has no Cairo
    // context, so drawText returns at once, while measureText works from the scaled font.
    static auto measuring = CountedPointer<APrimitiveRendererFont>::adopt(new Tarnwick::IPrimitiveRendererFont_Skia());
    return measuring.get();
}

} // namespace TW

namespace Tarnwick {

using namespace TW;

namespace {

// The run [start, start + count) of the text, clamped to it; false when empty.
bool runOf(const char16_t* text, std::int32_t count, std::int32_t start, std::size_t& from, std::size_t& n)
{
    // Null text returns before from and n are written, so callers set both to 0 beforehand.
    if (!text)
        return false;
    const std::size_t length = utf16Length(text);
    from = std::min<std::size_t>(std::size_t(std::max(start, 0)), length);
    const std::size_t left = length - from;
    // A negative count means the rest of the text. For "Hello" with start 3 and count 10, from is
    // 3, two units are left and n becomes 2.
    n = count < 0 ? left : std::min<std::size_t>(std::size_t(count), left);
    return n > 0;
}

// Scaled fonts shared by every Skia-named renderer, by typeface, size and bold.
std::shared_ptr<Platform::ScaledFont> sharedScaledFont(const Platform::TypefaceRef& typeface, float size,
                                                       bool fakeBold)
{
    static std::map<std::tuple<const Platform::Typeface*, float, bool>, std::shared_ptr<Platform::ScaledFont>> fonts;
    const auto key = std::make_tuple(typeface.get(), size, fakeBold);
    auto it = fonts.find(key);
    if (it != fonts.end())
        return it->second;
    // The whole map is dropped at 256 entries, which bounds it without tracking use. Renderers
    // hold their font by shared_ptr, so those in use survive the clearing.
    if (fonts.size() >= 256)
        fonts.clear();
    auto made = std::make_shared<Platform::ScaledFont>(typeface, double(size), fakeBold, false);
    fonts.emplace(key, made);
    return made;
}

} // namespace

// --- IPrimitiveRendererFont_Skia.

IPrimitiveRendererFont_Skia::IPrimitiveRendererFont_Skia(ACanvas* target) : APrimitiveRendererFont("Skia")
{
    if (target)
        attachTarget(target);
    // Set even without a target, so that measuring works at once. m_fontSet is still false here,
    // which lets the default font through although it may equal the m_font already held.
    setFont(FontDesc());
    setTextStyle(FontStyle());
}

IPrimitiveRendererFont_Skia::~IPrimitiveRendererFont_Skia()
{
    // Only the context is given up; the surface belongs to the canvas.
    if (m_canvas)
        cairo_destroy(m_canvas);
}

bool IPrimitiveRendererFont_Skia::attachTarget(ACanvas* canvas)
{
    const bool result = APrimitiveRendererFont::attachTarget(canvas);
    if (!result)
        return result;
    // A canvas of another kind, or one without a surface, leaves m_canvas null: attaching still
    // succeeds, but drawText then draws nothing.
    auto* skia = dynamic_cast<twSkiaCanvas*>(canvas);
    cairo_t* made = skia && skia->surface() ? cairo_create(skia->surface()) : nullptr;
    if (m_canvas)
        cairo_destroy(m_canvas);
    m_canvas = made;
    // A fresh Cairo context is unclipped, so the clip kept from before has to be applied again.
    applyClip();
    return result;
}

void IPrimitiveRendererFont_Skia::applyClip()
{
    // An empty clip rectangle leaves the context's present clip in force.
    if (!m_canvas || m_clip.width() <= 0 || m_clip.height() <= 0)
        return;
    // cairo_clip intersects with the clip already set, so without the reset successive rectangles
    // could only shrink the area.
    cairo_reset_clip(m_canvas);
    cairo_rectangle(m_canvas, m_clip.left, m_clip.top, m_clip.width(), m_clip.height());
    cairo_clip(m_canvas);
}

bool IPrimitiveRendererFont_Skia::setClipRect(const IRect& rect)
{
    const bool result = APrimitiveRendererFont::setClipRect(rect);
    // Must follow the base call, as applyClip reads m_clip and not the argument.
    applyClip();
    return result;
}

void IPrimitiveRendererFont_Skia::beginDraw()
{
    if (m_drawNesting++ == 0)
        applyClip();
}

void IPrimitiveRendererFont_Skia::endDraw()
{
    // Tests the count before the decrement: after two beginDraw calls the first endDraw sees 2 and
    // does nothing, the second sees 1 and ends the canvas's GDI access.
    if (m_drawNesting-- == 1 && m_target)
        m_target->endGdi();
}

bool IPrimitiveRendererFont_Skia::setFont(const FontDesc& font)
{
    // Text nodes set their font before every draw: an unchanged one costs a comparison.
    if (m_fontSet && font == m_font)
        return true;
    m_fontSet = true;
    APrimitiveRendererFont::setFont(font);
    // Of the flag bits, 1 asks for bold, 4 for underline and 8 for strike-through. The last two
    // are drawn as rectangles in drawRun and play no part in choosing the typeface.
    m_textPaint.underline = (font.flags & 4) != 0;
    m_textPaint.strikeThrough = (font.flags & 8) != 0;
    const bool bold = (font.flags & 1) != 0;
    m_textPaint.typeface = Platform::matchTypeface(font.face.view(), bold, (font.flags & 2) != 0);
    const Platform::Typeface* face = m_textPaint.typeface.get();
    // Bold is synthesised when the matched face is lighter than 600, and for "tarnwickMuli"
    // whatever its weight.
    m_textPaint.fakeBold = bold && face && (face->weight() < 600 || face->family() == "tarnwickMuli");
    m_textPaint.textSize = float(font.pointSize) * 1.3333334f;
    m_scaled = face ? sharedScaledFont(m_textPaint.typeface, m_textPaint.textSize, m_textPaint.fakeBold) : nullptr;

    FontMetrics m;
    // Descenders below the baseline are negative in the face and turn positive here. With 2000
    // units per em, ascender 1500, descender -500 and line gap 100, 12 points (16 pixels) give
    // ascent 12, descent 4, gap 0.8, baseline 13.8, height 17.8 and line spacing 18.6.
    if (face) {
        const double scale = double(m_textPaint.textSize) / face->unitsPerEm();
        const float a = float(-face->ascender() * scale);
        const float d = float(-face->descender() * scale);
        const float l = float(face->lineGap() * scale);
        m.ascent = -a;
        m.descent = d;
        m.lineGap = l;
        m.baseline = -a + l + 1.0f;
        m.height = m.baseline + d;
        m.lineSpacing = m.height + l;
    }
    // Looked up by the name asked for, not by the face matched, so a substituted typeface still
    // reports the table's metrics. The baseline becomes the plain ascent, without gap or extra
    // pixel; the face's line gap stays in the line spacing.
    if (auto table = builtInFontMetrics(font.face.view(), font.pointSize)) {
        m.baseline = m.ascent = float(table->ascent);
        m.descent = float(table->descent);
        m.height = float(table->ascent + table->descent);
        m.lineSpacing = m.height + m.lineGap;
    }
    m_metrics = m;
    return true;
}

void IPrimitiveRendererFont_Skia::setTextColor(Colour colour)
{
    m_textStyle.textColour = colour;
    // The style keeps the colour as given, while the paint gets it with the opacity in force at
    // this call.
    m_textPaint.color = CairoDraw::withOpacity(colour, m_opacity);
}

void IPrimitiveRendererFont_Skia::setBackgroundColor(Colour colour)
{
    m_textStyle.backgroundColour = colour;
    m_backgroundColor = CairoDraw::withOpacity(colour, m_opacity);
}

// Draws one run with its origin on the baseline, unlike drawText, whose y is the top. The caller
// must have checked m_canvas and m_scaled, as neither is tested here.
void IPrimitiveRendererFont_Skia::drawRun(const char16_t* text, std::size_t count, double x, double y,
                                          std::uint32_t fill, bool stroke, std::uint32_t strokeColour,
                                          float strokeWidth)
{
    // Layout fills m_glyphs for both passes below and returns the x where the run ends, which
    // gives the decorations their width.
    const double end = m_scaled->layout(text, count, x, y, m_glyphs);
    cairo_set_scaled_font(m_canvas, m_scaled->cairo());
    const Platform::Typeface& face = m_scaled->typeface();
    const double unit = m_scaled->pixelSize() / face.unitsPerEm();
    // Only adds rectangles to the path; a fill or stroke must follow to show them. With 1000 units
    // per em at 16 pixels, an underline position of -150 and thickness of 100 give a bar 1.6 thick
    // whose top lies 1.6 below the baseline. Bars are never thinner than one unit.
    auto decorations = [&] {
        if (m_textPaint.underline) {
            const double thick = std::max(1.0, face.underlineThickness() * unit);
            cairo_rectangle(m_canvas, x, y - face.underlinePosition() * unit - thick / 2, end - x, thick);
        }
        if (m_textPaint.strikeThrough) {
            const double thick = std::max(1.0, face.strikeoutSize() * unit);
            cairo_rectangle(m_canvas, x, y - face.strikeoutPosition() * unit - thick / 2, end - x, thick);
        }
    };
    if (fill >> 24) {
        CairoDraw::setSourceArgb(m_canvas, fill);
        Platform::showGlyphs(m_canvas, m_glyphs);
        decorations();
        cairo_fill(m_canvas);
    }
    // Comes after the fill so that the outline lies on top of it.
    if (stroke && (strokeColour >> 24)) {
        CairoDraw::setSourceArgb(m_canvas, strokeColour);
        cairo_set_line_width(m_canvas, strokeWidth > 0.0f ? strokeWidth : 1.0);
        cairo_set_line_join(m_canvas, CAIRO_LINE_JOIN_MITER);
        Platform::glyphPath(m_canvas, m_glyphs);
        decorations();
        cairo_stroke(m_canvas);
    }
}

void IPrimitiveRendererFont_Skia::drawText(float x, float y, const AffineTransform2D* transform,
                                           const char16_t* text, std::int32_t count, std::int32_t start)
{
    std::size_t from = 0, n = 0;
    if (!m_canvas || !m_scaled || !m_scaled->valid() || !runOf(text, count, start, from, n))
        return;
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    // Keeps the transform and source colour of this call from reaching the next; every path from
    // here on must reach cairo_restore.
    cairo_save(m_canvas);
    if (transform) {
        cairo_matrix_t m;
        // Cairo takes the x column of the matrix before the y column, hence a, c, b, d: x' = a x +
        // b y + tx and y' = c x + d y + ty.
        cairo_matrix_init(&m, transform->a, transform->c, transform->b, transform->d, transform->tx, transform->ty);
        cairo_transform(m_canvas, &m);
    }
    // The position belongs to the start of the whole text, so the skipped part still takes up
    // room: with start 2, "Hello" begins its "llo" after the width of "He".
    if (from != 0)
        x += float(m_scaled->advance(text, from));
    const char16_t* run = text + from;
    if (!m_textStyle.transparent) {
        float width = 0, height = 0, leading = 0, trailing = 0;
        measureText(run, width, height, std::int32_t(n), 0, &leading, &trailing);
        // The background grows to cover ink that overhangs the advance width but never shrinks: x
        // 10, width 30, leading 2 and trailing -1 fill from 8 to 40.
        const float left = x - std::max(leading, 0.0f);
        const float right = x + width + std::max(trailing, 0.0f);
        CairoDraw::setSourceArgb(m_canvas, m_backgroundColor);
        cairo_rectangle(m_canvas, left, y, right - left, height);
        cairo_fill(m_canvas);
    }
    // The baseline is snapped to a whole number: y 20 with a baseline of 13.8 gives 34. The x
    // position is snapped only for styles 1 to 3; ordinary text keeps its fraction.
    const double baseline = std::trunc(double(m_metrics.baseline) + y + 0.5);
    const double rounded = std::trunc(double(x) + 0.5);
    const float width = m_textStyle.extension ? float(m_textStyle.extension->width) : 1.0f;
    switch (m_textStyle.renderStyle) {
    case 1:
        drawRun(run, n, rounded, baseline, 0, true, m_textPaint.color, width);
        break;
    case 2:
        drawRun(run, n, rounded, baseline, m_textStyle.backgroundColour, false, 0, 0);
        break;
    case 3:
        drawRun(run, n, rounded, baseline, m_textStyle.backgroundColour, true, m_textStyle.textColour, width);
        break;
    default:
        drawRun(run, n, x, baseline, m_textPaint.color, false, 0, 0);
        break;
    }
    cairo_restore(m_canvas);
}

bool IPrimitiveRendererFont_Skia::measureText(const char16_t* text, float& width, float& height, std::int32_t count,
                                              std::int32_t start, float* leading, float* trailing)
{
    if (leading)
        *leading = 0.0f;
    if (trailing)
        *trailing = 0.0f;
    width = 0.0f;
    // Set before the early return, so an empty run still reports the font's height with width 0.
    height = m_metrics.height;
    std::size_t from = 0, n = 0;
    if (!m_scaled || !runOf(text, count, start, from, n))
        return true;
    width = float(m_scaled->advance(text + from, n));
    const Platform::ScaledFont::Glyph* first = nullptr;
    const Platform::ScaledFont::Glyph* last = nullptr;
    // Both values are signed, positive for overhang: inkLeft -2 gives leading 2, and inkRight 9
    // with advance 8 gives trailing 1. Ink that stays inside gives negative values, which drawText
    // raises to 0.
    if (m_scaled->endGlyphs(text + from, n, first, last)) {
        if (leading)
            *leading = float(-first->inkLeft);
        if (trailing)
            *trailing = float(last->inkRight - last->advance);
    }
    return true;
}

bool IPrimitiveRendererFont_Skia::getCharWidths(const char16_t* text, std::vector<float>& widths, std::int32_t start,
                                                std::int32_t end)
{
    widths.clear();
    if (!text || !*text)
        return false;
    const std::int32_t length = std::int32_t(utf16Length(text));
    if (end < 0 || end > length)
        end = length;
    // The clamp needs end to be at least 0, which the lines above ensure. A start beyond end gives
    // an empty result, not a swapped range.
    const std::int32_t from = std::clamp(std::min(start, end), 0, end);
    for (std::int32_t i = from; i < end; ++i) {
        const char16_t c = text[i];
        // The pair is measured as one character, with its width on the first unit and 0 on the
        // second, so there is still one entry per code unit. A pair cut by end is measured as a
        // lone unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < end && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            widths.push_back(m_scaled ? float(m_scaled->advance(text + i, 2)) : 0.0f);
            widths.push_back(0.0f);
            ++i;
            continue;
        }
        widths.push_back(m_scaled ? float(m_scaled->advance(text + i, 1)) : 0.0f);
    }
    return true;
}

// --- IPrimitiveRendererFont_GDI.

IPrimitiveRendererFont_GDI::IPrimitiveRendererFont_GDI(ACanvas* target) : APrimitiveRendererFont("NativeOS")
{
    if (target)
        attachTarget(target);
}

IPrimitiveRendererFont_GDI::~IPrimitiveRendererFont_GDI()
{
    if (m_dc) {
        // The font is deselected before m_selected is destroyed, so the context is not left
        // pointing at a freed font. endGdi then answers the beginGdi of attachTarget.
        m_dc->selectFont(nullptr);
        if (m_target)
            m_target->endGdi();
    }
}

bool IPrimitiveRendererFont_GDI::attachTarget(ACanvas* canvas)
{
    ACanvas* previous = m_target.get();
    if (!APrimitiveRendererFont::attachTarget(canvas))
        return false;
    // The same canvas keeps its context; another beginGdi here would have no matching endGdi.
    if (previous == canvas)
        return true;
    // The previous canvas's context is given back: the renderer holds one at a time.
    if (m_dc) {
        m_dc->selectFont(nullptr);
        if (previous)
            previous->endGdi();
    }
    m_dc = canvas ? static_cast<Platform::GdiDC*>(canvas->beginGdi()) : nullptr;
    // A font chosen before the canvas was attached, or for the previous one, is carried over to
    // the new context.
    if (m_dc && m_selected)
        m_dc->selectFont(m_selected.get());
    return true;
}

bool IPrimitiveRendererFont_GDI::setClipRect(const IRect& rect)
{
    const bool result = APrimitiveRendererFont::setClipRect(rect);
    if (m_dc && m_clip.width() > 0 && m_clip.height() > 0)
        m_dc->selectClipRect(std::array<std::int32_t, 4>{m_clip.left, m_clip.top, m_clip.right, m_clip.bottom});
    return result;
}

void IPrimitiveRendererFont_GDI::beginDraw()
{
    // Sends the colours and background mode to the context, since values set while there was none
    // were only recorded in m_textStyle.
    if (m_drawNesting++ == 0 && m_dc) {
        m_dc->setTextColor(deviceColorOf(m_textStyle.textColour));
        m_dc->setBkColor(deviceColorOf(m_textStyle.backgroundColour));
        m_dc->setBkMode(m_textStyle.transparent ? Platform::kBackgroundTransparent : Platform::kBackgroundOpaque);
    }
}

void IPrimitiveRendererFont_GDI::endDraw()
{
    // The context is not given back here; it is held until another canvas is attached or the
    // renderer is destroyed.
    --m_drawNesting;
}

bool IPrimitiveRendererFont_GDI::setFont(const FontDesc& font)
{
    APrimitiveRendererFont::setFont(font);
    FontDesc asked(font);
    asked.cacheKey = font.cacheKey;
    std::shared_ptr<Platform::GdiFont> made = iGDIFontManager::instance().createFont(m_target.get(), asked, &m_metrics);
    // If the manager returns no font, the one selected earlier stays in use.
    if (made) {
        m_selected = std::move(made);
        if (m_dc)
            m_dc->selectFont(m_selected.get());
    }
    return false;
}

void IPrimitiveRendererFont_GDI::setTextColor(Colour colour)
{
    m_textStyle.textColour = colour;
    if (m_dc)
        m_dc->setTextColor(deviceColorOf(colour));
}

void IPrimitiveRendererFont_GDI::setBackgroundColor(Colour colour)
{
    m_textStyle.backgroundColour = colour;
    if (m_dc)
        m_dc->setBkColor(deviceColorOf(colour));
}

void IPrimitiveRendererFont_GDI::setTransparentBackground(bool transparent)
{
    m_textStyle.transparent = transparent;
    if (m_dc)
        m_dc->setBkMode(transparent ? Platform::kBackgroundTransparent : Platform::kBackgroundOpaque);
}

void IPrimitiveRendererFont_GDI::drawText(float x, float y, const AffineTransform2D*, const char16_t* text,
                                          std::int32_t count, std::int32_t start)
{
    std::size_t from = 0, n = 0;
    if (!m_dc || !runOf(text, count, start, from, n) || !std::isfinite(x) || !std::isfinite(y))
        return;
    const auto savedClip = m_dc->clipRect();
    m_dc->selectClipRect(std::array<std::int32_t, 4>{m_clip.left, m_clip.top, m_clip.right, m_clip.bottom});
    // With top-left alignment y goes to textOut as it is, with no baseline added as in the Cairo
    // renderer.
    const unsigned oldAlign = m_dc->setTextAlign(Platform::kAlignTopLeft);
    const std::int32_t style = m_textStyle.renderStyle;
    int oldMode = 0;
    // For a style other than 0, textOut records outlines in a path instead of painting. The
    // background must be transparent meanwhile, or the character cells would become part of the
    // path.
    if (style != 0) {
        oldMode = m_dc->setBkMode(Platform::kBackgroundTransparent);
        m_dc->beginPath();
    }
    if (from != 0) {
        float before = 0, h = 0;
        measureText(text, before, h, std::int32_t(from), 0, nullptr, nullptr);
        x += before;
    }
    // Clamping keeps the conversion to a 32-bit integer defined for huge positions: 1e12 becomes
    // 1000000000.
    m_dc->textOut(std::int32_t(std::clamp(std::trunc(double(x) + 0.5), -1e9, 1e9)),
                  std::int32_t(std::clamp(std::trunc(double(y) + 0.5), -1e9, 1e9)), text + from, n);
    if (style != 0) {
        m_dc->endPath();
        const std::int32_t width = m_textStyle.extension ? m_textStyle.extension->width : 1;
        const std::int32_t penStyle = m_textStyle.extension ? m_textStyle.extension->style : 0;
        if (style == 1 || style == 3)
            m_dc->selectPen(Platform::GdiPen{penStyle, width, deviceColorOf(m_textStyle.textColour)});
        if (style == 2 || style == 3) {
            m_dc->selectBrush(deviceColorOf(m_textStyle.backgroundColour));
            m_dc->setBkColor(deviceColorOf(m_textStyle.backgroundColour));
            m_dc->setBkMode(Platform::kBackgroundOpaque);
        }
        if (style == 1)
            m_dc->strokePath();
        else if (style == 2)
            m_dc->fillPath();
        else
            m_dc->strokeAndFillPath();
        // Restores the mode returned by the first setBkMode, from before the path was begun, not
        // the one replaced while filling.
        m_dc->setBkMode(oldMode);
        m_dc->selectPen(std::nullopt);
        m_dc->selectBrush(std::nullopt);
    }
    m_dc->setTextAlign(oldAlign);
    m_dc->selectClipRect(savedClip);
}

bool IPrimitiveRendererFont_GDI::measureText(const char16_t* text, float& width, float& height, std::int32_t count,
                                             std::int32_t start, float* leading, float* trailing)
{
    if (leading)
        *leading = 0.0f;
    if (trailing)
        *trailing = 0.0f;
    if (!m_dc)
        return false;
    std::size_t from = 0, n = 0;
    // The result is not needed: an empty run leaves n at 0, which skips the overhang step below.
    runOf(text, count, start, from, n);
    Platform::TextExtent extent;
    m_dc->getTextExtent(text ? text + from : nullptr, n, extent);
    width = float(extent.cx);
    height = float(extent.cy);
    if (n > 0) {
        Platform::AbcWidth abc;
        // The trailing overhang comes from the last unit and the leading one from the first. Only
        // negative bearings count, so c = -2 gives 2 and a positive c leaves 0.
        if (m_dc->getCharAbcWidths(text[from + n - 1], text[from + n - 1], &abc) && abc.c < 0 && trailing)
            *trailing = float(-abc.c);
        if (m_dc->getCharAbcWidths(text[from], text[from], &abc) && abc.a < 0 && leading)
            *leading = float(-abc.a);
    }
    return true;
}

bool IPrimitiveRendererFont_GDI::getCharWidths(const char16_t* text, std::vector<float>& widths, std::int32_t start,
                                               std::int32_t end)
{
    if (!text)
        return true;
    widths.clear();
    const std::int32_t length = std::int32_t(utf16Length(text));
    if (end < 0 || end > length)
        end = length;
    start = std::clamp(start, 0, end);
    if (length == 0 || end == start)
        return true;
    // Finds the span of code units in use, to decide whether one table can hold all their widths.
    std::uint32_t lowest = 0xFFFFu, highest = 0;
    for (std::int32_t i = start; i < end; ++i) {
        lowest = std::min<std::uint32_t>(lowest, text[i]);
        highest = std::max<std::uint32_t>(highest, text[i]);
    }
    APrimitiveRendererFont* screen = screenTextRenderer();
    screen->beginDraw();
    Platform::GdiDC measuring;
    // Without a canvas a local context measures with the selected font, which m_selected keeps
    // alive longer than that context.
    Platform::GdiDC* dc = m_dc ? m_dc : &measuring;
    if (!m_dc && m_selected)
        measuring.selectFont(m_selected.get());
    // A table entry takes 4 bytes, and 512 of them make 2048. Text from 'A' (65) to 'z' (122)
    // needs 57 x 4 + 4 = 232, so one call fetches all the widths; a wider span is asked for unit
    // by unit, which avoids a large table.
    if ((highest - lowest) * 4 + 4 <= 2048) {
        std::array<std::int32_t, 512> table{};
        dc->getCharWidths(lowest, highest, table.data());
        for (std::int32_t i = start; i < end; ++i)
            widths.push_back(float(table[text[i] - lowest]));
    } else {
        for (std::int32_t i = start; i < end; ++i) {
            std::int32_t w = 0;
            dc->getCharWidths(text[i], text[i], &w);
            widths.push_back(float(w));
        }
    }
    // Balances the beginDraw above; a return added between the two would leave the screen
    // renderer's nesting count raised.
    screen->endDraw();
    return true;
}

} // namespace Tarnwick
