#pragma once
// What the text model's tests share: a text renderer that measures every
// character 10 wide and "I" 20 high, installed as the model's measuring
// renderer for as long as the object lives, and an artist over recording
// renderers for drawing.
#include "foundation/ScopedInstall.h"
#include "graphics/IArtistCommune.h"
#include "graphics/PixelFormat.h"
#include "graphics/RendererManagers.h"
#include "richtext/TextMeasure.h"
#include "support/GraphicsDoubles.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace RichTextTest {
using namespace TW;
using namespace TWTest;

// A recording text renderer that also notes colour and background changes.
class NotingFontRenderer : public RecordingFontRenderer {
public:
    explicit NotingFontRenderer(Journal* journal) : RecordingFontRenderer(journal)
    {
        charWidth = 10.0f;
        lineHeight = 20.0f;
    }
    void setTextColor(Colour colour) override
    {
        RecordingFontRenderer::setTextColor(colour);
        note("setTextColor " + hexColour(colour));
    }
    void setBackgroundColor(Colour colour) override
    {
        RecordingFontRenderer::setBackgroundColor(colour);
        note("setBackgroundColor " + hexColour(colour));
    }
    void setTransparentBackground(bool transparent) override
    {
        RecordingFontRenderer::setTransparentBackground(transparent);
        note(std::string("setTransparentBackground ") + (transparent ? "1" : "0"));
    }
};

// Characters 10 wide, "I" 20 high: every measurement of the model while it lives.
class FixedWidthMeasuring {
public:
    FixedWidthMeasuring()
        : m_renderer(makeCounted<NotingFontRenderer>(&journal)), m_installed(&setTextMeasuringRenderer, m_renderer.get())
    {
    }
    // The renderer outlives the test: the measurements kept for a renderer are found by its
    // address, which a later test's renderer must not take over with them.
    ~FixedWidthMeasuring()
    {
        static std::vector<CountedPointer<NotingFontRenderer>> spent;
        m_renderer->journal = nullptr;
        spent.push_back(m_renderer);
    }
    FixedWidthMeasuring(const FixedWidthMeasuring&) = delete;
    FixedWidthMeasuring& operator=(const FixedWidthMeasuring&) = delete;
    NotingFontRenderer& renderer() { return *m_renderer; }
    Journal journal;

private:
    CountedPointer<NotingFontRenderer> m_renderer;
    ScopedInstall<APrimitiveRendererFont*> m_installed;
};

// An artist whose text and 2-D renderers note what they are asked, in one journal.
class RecordingArtist {
public:
    RecordingArtist() : artist(PixelFormat::kPix32, nullptr)
    {
        const auto drawing = makeCounted<NotingFontRenderer>(&journal);
        const auto drawing2d = makeCounted<RecordingRenderer2d>(&journal);
        font = drawing.get();
        font->tag = "draw";
        renderer2d = drawing2d.get();
        artist.setRenderers({drawing2d, drawing});
    }
    Journal journal;
    IArtistCommune artist;
    NotingFontRenderer* font = nullptr;
    RecordingRenderer2d* renderer2d = nullptr;
};

// A white canvas of the "Skia" renderers, clipped to itself; null when none can be made.
inline std::unique_ptr<IArtistCommune> whiteSkiaCanvas(std::int32_t width, std::int32_t height)
{
    auto manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> artist;
    if (manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist) != 0 || !artist ||
        !artist->createOwnCanvas(width, height, 1, 0))
        return nullptr;
    artist->getCanvas()->clear(0xFFFFFFFFu);
    artist->setClipRect({0, 0, width, height});
    return artist;
}

// The pixels of the colour (0xRRGGBB) in the first width x height of the canvas.
inline std::int32_t canvasPixelsOf(ACanvas& canvas, std::int32_t width, std::int32_t height, std::uint32_t rgb)
{
    std::int32_t n = 0;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            n += (canvas.getPixel(x, y) & 0xFFFFFFu) == rgb;
    return n;
}

// The pixels whose channels differ by more than a little.
inline std::int32_t canvasPixelsDiffering(ACanvas& a, ACanvas& b, std::int32_t width, std::int32_t height)
{
    std::int32_t n = 0;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t p = a.getPixel(x, y) & 0xFFFFFFu, q = b.getPixel(x, y) & 0xFFFFFFu;
            for (int shift : {0, 8, 16})
                if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > 24) {
                    ++n;
                    break;
                }
        }
    return n;
}

inline TWWString wide(const char16_t* text)
{
    return TWWString(text);
}

} // namespace RichTextTest
