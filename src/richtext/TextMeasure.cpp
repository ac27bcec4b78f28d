/*
 * Measures character widths, line height, text extents and font metrics for one font and style
 * through a text renderer. The constructor picks the renderer and, if it is named "Skia", looks up
 * a per-font cache that outlives the measure. Without a cache the drawing session opens at once;
 * with one it opens only when a value has to be asked for. The destructor closes a session that
 * was opened.
 */
#include "richtext/TextMeasure.h"

#include "graphics/TextRenderers.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace TW {

namespace {
APrimitiveRendererFont* g_measuringRenderer = nullptr;
} // namespace

// Returns the renderer it replaces so that the caller can put it back; null selects the screen
// renderer again.
APrimitiveRendererFont* setTextMeasuringRenderer(APrimitiveRendererFont* renderer)
{
    APrimitiveRendererFont* previous = g_measuringRenderer;
    g_measuringRenderer = renderer;
    return previous;
}

APrimitiveRendererFont* textMeasuringRenderer()
{
    return g_measuringRenderer ? g_measuringRenderer : screenTextRenderer();
}

struct TextMeasureCache {
    const APrimitiveRendererFont* renderer = nullptr;
    FontDesc font;
    // Indexed by character code; a negative entry has not been measured yet.
    std::array<float, 256> widths;
    std::optional<float> lineHeight;
    std::optional<FontMetrics> metrics;
};

namespace {

// The fonts measured last, the most recent first.
std::vector<std::unique_ptr<TextMeasureCache>>& measureCaches()
{
    static std::vector<std::unique_ptr<TextMeasureCache>> caches;
    return caches;
}

// Returns null for a renderer with another name, and the measure then asks that renderer every
// time.
TextMeasureCache* cacheFor(const APrimitiveRendererFont& renderer, const FontDesc& font)
{
    if (renderer.name() != "Skia")
        return nullptr;
    constexpr std::size_t kMostFonts = 16;
    auto& caches = measureCaches();
    auto found = std::find_if(caches.begin(), caches.end(), [&](const std::unique_ptr<TextMeasureCache>& c) {
        return c->renderer == &renderer && c->font == font;
    });
    if (found == caches.end()) {
        if (caches.size() >= kMostFonts)
            caches.pop_back();
        auto made = std::make_unique<TextMeasureCache>();
        made->renderer = &renderer;
        made->font = font;
        made->widths.fill(-1.0f);
        caches.insert(caches.begin(), std::move(made));
        return caches.front().get();
    }
    // Moves the hit to the front: A B C with C found becomes C A B. Only the owning pointers move,
    // so entries keep their addresses.
    std::rotate(caches.begin(), found, found + 1);
    return caches.front().get();
}

} // namespace

// The cache lookup dereferences m_renderer, so that member must be declared before m_cache.
TextMeasure::TextMeasure(const FontDesc& font, const FontStyle& style)
    : m_renderer(textMeasuringRenderer()), m_font(font), m_style(style), m_cache(cacheFor(*m_renderer, font))
{
    if (!m_cache)
        begin();
}

TextMeasure::~TextMeasure()
{
    if (m_begun)
        m_renderer->endDraw();
}

// Can be called before every renderer query: the flag lets one beginDraw through, matching the
// single endDraw in the destructor.
void TextMeasure::begin()
{
    if (m_begun)
        return;
    m_begun = true;
    m_renderer->beginDraw();
    m_renderer->setFont(m_font);
    m_renderer->setTextStyle(m_style);
}

std::vector<float> TextMeasure::widths(const TWWString& text, std::int32_t start, std::int32_t end)
{
    std::vector<float> out;
    const std::int32_t length = std::int32_t(text.size());
    end = std::clamp(end, 0, length);
    // Clamped against the already clamped end, so a reversed range is empty: start 4 and end 2
    // give no widths.
    start = std::clamp(start, 0, end);
    if (start == end)
        return out;
    const std::u16string_view part = text.view().substr(std::size_t(start), std::size_t(end - start));
    // The renderer reads the text up to its first NUL: such a text is its to measure.
    const bool plain = std::all_of(part.begin(), part.end(), [](char16_t c) { return c != 0 && c < 256; }) &&
                       text.view().substr(0, std::size_t(start)).find(u'\0') == std::u16string_view::npos;
    // A single character from 256 up sends the whole range to the renderer, and none of its widths
    // are stored.
    if (m_cache && plain) {
        out.reserve(part.size());
        for (char16_t c : part) {
            float& known = m_cache->widths[c];
            if (known < 0.0f) {
                begin();
                const char16_t one[2] = {c, 0};
                std::vector<float> measured;
                m_renderer->getCharWidths(one, measured, 0, 1);
                // A missing answer is stored as 0, which counts as known and is not asked for
                // again.
                known = measured.empty() ? 0.0f : measured.front();
            }
            out.push_back(known);
        }
        return out;
    }
    begin();
    m_renderer->getCharWidths(text.c_str(), out, start, end);
    // A renderer that answers short leaves the rest unmeasured rather than unread.
    out.resize(std::size_t(end - start), 0.0f);
    return out;
}

float TextMeasure::lineHeight()
{
    if (m_cache && m_cache->lineHeight)
        return *m_cache->lineHeight;
    begin();
    float width = 0.0f, height = 0.0f;
    m_renderer->measureText(u"I", width, height, -1, 0, nullptr, nullptr);
    if (m_cache)
        m_cache->lineHeight = height;
    return height;
}

// Bypasses the cache. An empty range is still measured for its height, and only the width is
// forced to 0.
void TextMeasure::extent(const TWWString& text, std::int32_t start, std::int32_t count, float& width, float& height)
{
    begin();
    width = 0.0f;
    height = 0.0f;
    const std::int32_t length = std::int32_t(text.size());
    start = std::clamp(start, 0, length);
    count = std::clamp(count, 0, length - start);
    m_renderer->measureText(text.c_str(), width, height, count, start, nullptr, nullptr);
    if (count == 0)
        width = 0.0f;
}

FontMetrics TextMeasure::metrics()
{
    if (m_cache && m_cache->metrics)
        return *m_cache->metrics;
    begin();
    FontMetrics m;
    m_renderer->getFontMetrics(m);
    if (m_cache)
        m_cache->metrics = m;
    return m;
}

} // namespace TW
