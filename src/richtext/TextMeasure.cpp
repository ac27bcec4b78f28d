#include "richtext/TextMeasure.h"

#include "graphics/TextRenderers.h"

#include <algorithm>

namespace TW {

namespace {
APrimitiveRendererFont* g_measuringRenderer = nullptr;
} // namespace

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

TextMeasure::TextMeasure(const FontDesc& font, const FontStyle& style) : m_renderer(textMeasuringRenderer())
{
    m_renderer->beginDraw();
    m_renderer->setFont(font);
    m_renderer->setTextStyle(style);
}

TextMeasure::~TextMeasure()
{
    m_renderer->endDraw();
}

std::vector<float> TextMeasure::widths(const TWWString& text, std::int32_t start, std::int32_t end)
{
    std::vector<float> out;
    const std::int32_t length = std::int32_t(text.size());
    end = std::clamp(end, 0, length);
    start = std::clamp(start, 0, end);
    if (start < end)
        m_renderer->getCharWidths(text.c_str(), out, start, end);
    // A renderer that answers short leaves the rest unmeasured rather than unread.
    out.resize(std::size_t(end - start), 0.0f);
    return out;
}

float TextMeasure::lineHeight()
{
    float width = 0.0f, height = 0.0f;
    m_renderer->measureText(u"I", width, height, -1, 0, nullptr, nullptr);
    return height;
}

void TextMeasure::extent(const TWWString& text, std::int32_t start, std::int32_t count, float& width, float& height)
{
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
    FontMetrics m;
    m_renderer->getFontMetrics(m);
    return m;
}

} // namespace TW
