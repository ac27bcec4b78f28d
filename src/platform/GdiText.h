#pragma once
// A GDI-style device context for text over Cairo: fonts made from a logical font
// record, selected into a context that holds a text colour, a background colour and
// mode, a text alignment, a rectangular clip and a path bracket, and draws into a
// 32-bit pixel buffer (premultiplied BGRA words, as DIB sections hold them). A
// context without pixels measures but draws nothing. Colours are 0x00BBGGRR.
#include "platform/Fonts.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace TW::Platform {

using ColorRef = std::uint32_t;

inline constexpr int kFontWeightDontCare = 0;
inline constexpr int kFontWeightBold = 700;
inline constexpr std::uint8_t kDefaultCharset = 1;
inline constexpr std::uint8_t kShiftJisCharset = 128;
inline constexpr std::uint8_t kAntialiasedQuality = 4;
inline constexpr int kBackgroundTransparent = 1;
inline constexpr int kBackgroundOpaque = 2;
inline constexpr unsigned kAlignTopLeft = 0;

// A logical font: a negative height is the character (em) height in pixels, a
// positive one the cell height; the escapement turns the baseline, in tenths of a
// degree counter-clockwise.
struct LogFont {
    std::int32_t height = 0;
    std::int32_t width = 0;
    std::int32_t escapement = 0;
    std::int32_t orientation = 0;
    std::int32_t weight = 0;
    std::uint8_t italic = 0;
    std::uint8_t underline = 0;
    std::uint8_t strikeOut = 0;
    std::uint8_t charSet = 0;
    std::uint8_t outPrecision = 0;
    std::uint8_t clipPrecision = 0;
    std::uint8_t quality = 0;
    std::uint8_t pitchAndFamily = 0;
    char faceName[32] = {};
};

struct TextMetric {
    std::int32_t height = 0;
    std::int32_t ascent = 0;
    std::int32_t descent = 0;
    std::int32_t internalLeading = 0;
    std::int32_t externalLeading = 0;
    std::int32_t maxCharWidth = 0;
    std::int32_t weight = 0;
};

struct AbcWidth {
    std::int32_t a = 0;
    std::uint32_t b = 0;
    std::int32_t c = 0;
};

struct TextExtent {
    std::int32_t cx = 0;
    std::int32_t cy = 0;
};

// A font made from a logical font; fontconfig substitutes a face it does not have.
class GdiFont {
public:
    // Null when no face at all can be opened.
    static std::unique_ptr<GdiFont> create(const LogFont& logFont);

    const LogFont& logFont() const { return m_logFont; }
    ScaledFont& scaled() const { return *m_scaled; }
    const TextMetric& metrics() const { return m_metrics; }
    const std::string& family() const { return m_scaled->typeface().family(); }

private:
    GdiFont() = default;
    LogFont m_logFont;
    std::unique_ptr<ScaledFont> m_scaled;
    TextMetric m_metrics;
};

struct GdiPen {
    std::int32_t style = 0;
    std::int32_t width = 1;
    ColorRef color = 0;
};

// The context's source: an opaque COLORREF (0x00BBGGRR).
void setSourceColorRef(cairo_t* cr, ColorRef colour);

// Device pixels from (left, top) to (right, bottom), right and bottom excluded.
struct DeviceBox {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    // The box around both; an empty one adds nothing.
    DeviceBox united(const DeviceBox& o) const
    {
        if (empty())
            return o;
        if (o.empty())
            return *this;
        return {left < o.left ? left : o.left, top < o.top ? top : o.top, right > o.right ? right : o.right,
                bottom > o.bottom ? bottom : o.bottom};
    }
    friend bool operator==(const DeviceBox&, const DeviceBox&) = default;
};
// The pixels a rectangle in the context's user coordinates covers on the device,
// cut to the clip, widened to whole pixels and one more around (anti-aliased edges).
DeviceBox userRectDeviceBox(cairo_t* cr, double x1, double y1, double x2, double y2);
// The same for what filling, or stroking with the context's line settings, the
// current path can touch.
DeviceBox pathDeviceBox(cairo_t* cr, bool stroke);

class GdiDC {
public:
    // Over 32-bit pixels of the size and row length, or over none (measuring only).
    GdiDC(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t rowBytes);
    GdiDC() : GdiDC(nullptr, 0, 0, 0) { }
    ~GdiDC();
    // Draws into other pixels from now on (none: measuring only); the rest of the
    // context stays.
    void rebind(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t rowBytes);
    GdiDC(const GdiDC&) = delete;
    GdiDC& operator=(const GdiDC&) = delete;

    // The previous font (null: the context's default).
    GdiFont* selectFont(GdiFont* font);
    GdiFont* currentFont() const { return m_font; }
    ColorRef setTextColor(ColorRef color);
    ColorRef setBkColor(ColorRef color);
    int setBkMode(int mode);
    unsigned setTextAlign(unsigned align);
    ColorRef textColor() const { return m_textColor; }
    ColorRef bkColor() const { return m_bkColor; }
    int bkMode() const { return m_bkMode; }
    // The clip region: a rectangle (left, top, right, bottom) or none.
    std::optional<std::array<std::int32_t, 4>> clipRect() const { return m_clip; }
    void selectClipRect(const std::optional<std::array<std::int32_t, 4>>& rect) { m_clip = rect; }

    // The text with its cell's top-left at (x, y); in a path bracket its outlines
    // join the path instead.
    bool textOut(std::int32_t x, std::int32_t y, const char16_t* text, std::size_t count);
    bool getTextExtent(const char16_t* text, std::size_t count, TextExtent& out);
    bool getCharAbcWidths(std::uint32_t first, std::uint32_t last, AbcWidth* out);
    bool getCharWidths(std::uint32_t first, std::uint32_t last, std::int32_t* out);
    bool getTextMetrics(TextMetric& out);

    void beginPath();
    void endPath();
    void selectPen(const std::optional<GdiPen>& pen) { m_pen = pen; }
    void selectBrush(const std::optional<ColorRef>& brush) { m_brush = brush; }
    bool strokePath();
    bool fillPath();
    bool strokeAndFillPath();

    bool hasPixels() const { return m_surface != nullptr; }
    // The Cairo surface over the pixels (null without them), for the shape renderers.
    cairo_surface_t* surface() const { return m_surface; }
    // Told before the surface's pixels in a box are drawn into (true) or read
    // (false): a context over a 32-bit copy of pixels of another form brings that
    // part of the copy up to date first. Whoever draws on surface() directly calls
    // willAccessPixels with a function giving the box (called only when hooked).
    void setPixelAccessHook(std::function<void(bool write, const DeviceBox& box)> hook)
    {
        m_accessHook = std::move(hook);
    }
    template <class BoxOf>
    void willAccessPixels(bool write, BoxOf&& boxOf)
    {
        if (m_accessHook && m_surface)
            m_accessHook(write, boxOf());
    }

private:
    // The context's font, or the default face when none is selected.
    GdiFont* font();
    void applyClip();
    void drawPath(bool fill, bool stroke);

    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
    GdiFont* m_font = nullptr;
    std::unique_ptr<GdiFont> m_defaultFont;
    ColorRef m_textColor = 0;
    ColorRef m_bkColor = 0x00FFFFFFu;
    int m_bkMode = kBackgroundOpaque;
    unsigned m_textAlign = kAlignTopLeft;
    std::optional<std::array<std::int32_t, 4>> m_clip;
    std::optional<GdiPen> m_pen;
    std::optional<ColorRef> m_brush;
    bool m_inPath = false;
    bool m_hasPath = false;
    std::vector<GlyphPosition> m_glyphs;
    std::function<void(bool, const DeviceBox&)> m_accessHook;
};

} // namespace TW::Platform
