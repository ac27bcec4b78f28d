#pragma once
// Where the text model measures: every width, line height and font metric is
// taken on the screen artist's text renderer (whatever canvas the text is drawn
// into), so that a text lays out alike on screen and offscreen. Tests put a
// renderer of their own in its place through setTextMeasuringRenderer, installed
// with ScopedInstall.
#include "foundation/TWString.h"
#include "graphics/APrimitiveRenderer.h"

#include <cstdint>
#include <vector>

namespace TW {

// Installs the renderer that measures in place of the screen's (null: the
// screen's again); answers the one installed before. Main thread only.
APrimitiveRendererFont* setTextMeasuringRenderer(APrimitiveRendererFont* renderer);
// The installed renderer, else the screen artist's (screenTextRenderer).
APrimitiveRendererFont* textMeasuringRenderer();

// One measurement: the renderer's beginDraw, the run's font and style, and its
// endDraw when the object ends. On the "Skia" renderer, whose advances and metrics
// come from the font alone, the widths of the first 256 characters, the line
// height and the metrics are kept per font, and the renderer is only asked (and
// begun) for what is not known yet.
struct TextMeasureCache;
class TextMeasure {
public:
    TextMeasure(const FontDesc& font, const FontStyle& style);
    ~TextMeasure();
    TextMeasure(const TextMeasure&) = delete;
    TextMeasure& operator=(const TextMeasure&) = delete;

    // One width per UTF-16 unit of [start, end), clamped into the text (the
    // second unit of a surrogate pair measures 0).
    std::vector<float> widths(const TWWString& text, std::int32_t start, std::int32_t end);
    // The height of a line: the measured height of "I".
    float lineHeight();
    // Width and height of count units from start.
    void extent(const TWWString& text, std::int32_t start, std::int32_t count, float& width, float& height);
    FontMetrics metrics();
    APrimitiveRendererFont& renderer()
    {
        begin();
        return *m_renderer;
    }

private:
    void begin();

    APrimitiveRendererFont* m_renderer;
    const FontDesc& m_font;
    const FontStyle& m_style;
    TextMeasureCache* m_cache = nullptr;
    bool m_begun = false;
};

} // namespace TW
