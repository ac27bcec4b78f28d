#pragma once
// The two text renderers. "Skia" draws with typefaces at 96/72 pixels per point
// into a Skia-named canvas (a Cairo image surface) and reports metrics from the
// face, replaced for the faces of the built-in table; "NativeOS" draws with the
// GDI-style fonts of the font manager into the device context of a DIB-section
// canvas. Both take positions at the top-left of the text.
#include "graphics/APrimitiveRenderer.h"
#include "graphics/FontManager.h"
#include "platform/Fonts.h"

#include <memory>
#include <optional>
#include <vector>

typedef struct _cairo cairo_t;

namespace TW {

// The built-in metrics of a face: ascent and descent in pixels at the point
// size, from its per-size row (8 to 72 points) or from its units per em with the
// pixel size floor(P x 96 / 72 + 0.5). Nothing for a face outside the table
// (compared without case).
struct TableMetrics {
    std::int32_t ascent = 0;
    std::int32_t descent = 0;
};
std::optional<TableMetrics> builtInFontMetrics(std::string_view face, std::int32_t pointSize);

// The text renderer of the graphics system's screen drawing context, or, without
// one, a process-wide "Skia" renderer without a target that measures.
APrimitiveRendererFont* screenTextRenderer();

} // namespace TW

namespace Tarnwick {

class IPrimitiveRendererFont_Skia : public TW::APrimitiveRendererFont {
public:
    explicit IPrimitiveRendererFont_Skia(TW::ACanvas* target = nullptr);
    ~IPrimitiveRendererFont_Skia() override;

    bool attachTarget(TW::ACanvas* canvas) override;
    bool setClipRect(const TW::IRect& rect) override;
    bool supportsPixelFormat(std::int32_t) const override { return true; }
    void beginDraw() override;
    void endDraw() override;

    bool setFont(const TW::FontDesc& font) override;
    void setTextColor(TW::Colour colour) override;
    void setBackgroundColor(TW::Colour colour) override;
    void drawText(float x, float y, const TW::AffineTransform2D* transform, const char16_t* text,
                  std::int32_t count, std::int32_t start) override;
    bool measureText(const char16_t* text, float& width, float& height, std::int32_t count, std::int32_t start,
                     float* leading, float* trailing) override;
    bool getCharWidths(const char16_t* text, std::vector<float>& widths, std::int32_t start,
                       std::int32_t end) override;
    bool getFontMetrics(TW::FontMetrics& metrics) override
    {
        metrics = m_metrics;
        return true;
    }

    // The text paint as Skia holds it.
    struct TextPaint {
        std::uint32_t color = 0xFF000000u; // alpha already multiplied by the opacity
        bool stroke = false;
        float strokeWidth = 0.0f;
        bool underline = false;
        bool strikeThrough = false;
        bool fakeBold = false;
        float textSize = 0.0f;
        TW::Platform::TypefaceRef typeface;
    };
    const TextPaint& textPaint() const { return m_textPaint; }
    std::uint32_t backgroundPaintColor() const { return m_backgroundColor; }
    std::int32_t drawNesting() const { return m_drawNesting; }

private:
    void applyClip();
    void drawRun(const char16_t* text, std::size_t count, double x, double y, std::uint32_t fill, bool stroke,
                 std::uint32_t strokeColour, float strokeWidth);

    cairo_t* m_canvas = nullptr;
    TextPaint m_textPaint;
    std::uint32_t m_backgroundColor = 0xFFFFFFFFu;
    std::int32_t m_drawNesting = 0;
    TW::FontMetrics m_metrics;
    std::shared_ptr<TW::Platform::ScaledFont> m_scaled;
    bool m_fontSet = false;
    std::vector<TW::Platform::GlyphPosition> m_glyphs;
};

class IPrimitiveRendererFont_GDI : public TW::APrimitiveRendererFont {
public:
    explicit IPrimitiveRendererFont_GDI(TW::ACanvas* target = nullptr);
    ~IPrimitiveRendererFont_GDI() override;

    bool attachTarget(TW::ACanvas* canvas) override;
    bool setClipRect(const TW::IRect& rect) override;
    bool supportsPixelFormat(std::int32_t) const override { return true; }
    void beginDraw() override;
    void endDraw() override;

    // Selects the manager's font; answers false whatever happened.
    bool setFont(const TW::FontDesc& font) override;
    void setTextColor(TW::Colour colour) override;
    void setBackgroundColor(TW::Colour colour) override;
    void setTransparentBackground(bool transparent) override;
    void drawText(float x, float y, const TW::AffineTransform2D* transform, const char16_t* text,
                  std::int32_t count, std::int32_t start) override;
    bool measureText(const char16_t* text, float& width, float& height, std::int32_t count, std::int32_t start,
                     float* leading, float* trailing) override;
    bool getCharWidths(const char16_t* text, std::vector<float>& widths, std::int32_t start,
                       std::int32_t end) override;
    bool getFontMetrics(TW::FontMetrics& metrics) override
    {
        metrics = m_metrics;
        return true;
    }

    TW::Platform::GdiDC* deviceContext() const { return m_dc; }
    std::int32_t drawNesting() const { return m_drawNesting; }

private:
    TW::Platform::GdiDC* m_dc = nullptr;
    std::int32_t m_drawNesting = 0;
    TW::FontMetrics m_metrics;
    // Kept while selected: the manager may drop it from its cache meanwhile.
    std::shared_ptr<TW::Platform::GdiFont> m_selected;
};

} // namespace Tarnwick
