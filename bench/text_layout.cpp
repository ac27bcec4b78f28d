// 1,000 strings of 20 to 60 characters laid out and drawn by text visuals
// through the Skia-named text renderer, beside Cairo converting the same strings
// to glyphs and showing them in the same font on the same surface. Both report
// glyphs per second; the visuals should reach at least 0.7 of the baseline.
#include "foundation/UString.h"
#include "graphics/IArtistCommune.h"
#include "graphics/RendererManagers.h"
#include "graphics/SkiaRenderer.h"
#include "graphics/TextRenderers.h"
#include "platform/Fonts.h"
#include "visuals/IVisualText.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
using namespace TW;

// Times the drawing of one fixed set of random strings by two routes, each onto a 1024 by 768
// canvas. The strings come from a generator with a constant seed, so both benchmarks draw the same
// texts on every run, each 20 + (0 to 40) characters long. One route sets, places and draws a
// visual per string; the other asks Cairo for glyphs and shows them. Setup stays outside the timed
// loops, and both rates divide the same character count by the elapsed time.
std::vector<std::string> strings()
{
    std::mt19937 random(46);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.";
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
        std::string s(20 + random() % 41, ' ');
        for (char& c : s)
            c = letters[random() % letters.size()];
        out.push_back(s);
    }
    return out;
}

// Counts one glyph per byte, which holds because the alphabet in strings() is plain ASCII. Spaces
// count too, though they leave no mark.
std::int64_t glyphCount(const std::vector<std::string>& texts)
{
    std::int64_t n = 0;
    for (const std::string& s : texts)
        n += std::int64_t(s.size());
    return n;
}

void TextVisuals(benchmark::State& state)
{
    const std::vector<std::string> texts = strings();
    Tarnwick::SkiaRendererManager manager;
    std::unique_ptr<IArtistCommune> artist;
    manager.createArtist(PixelFormat::kPix32, RendererKind::All, artist);
    CountedPointer<ACanvas> canvas;
    manager.createCanvas(canvas, 1, 0, 1024, 768, PixelFormat::kPix32, 0);
    artist->setCanvas(canvas.get());
    std::vector<std::unique_ptr<IVisualText>> visuals;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        visuals.push_back(std::make_unique<IVisualText>());
        // Strings wrap over 40 rows of 18 pixels, so string 40 lands on the row of string 0 and
        // the lowest row starts at 8 + 39 * 18 = 710, inside the 768 pixel height.
        visuals.back()->computeWorldRect(AffineTransform2D::translation(8.0f, float(8 + (i % 40) * 18)));
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            IVisualText& v = *visuals[i];
            v.setText(texts[i]); // measured and fitted again
            // The x offset uses half the width of the text just set, so this has to come after
            // setText and cannot be worked out once before the loop.
            v.computeWorldRect(AffineTransform2D::translation(8.0f + v.getWidth() * 0.5f, float(16 + (i % 40) * 18)));
            DrawContext context(artist.get());
            v.Draw(context);
            v.setText(""); // the next pass lays it out anew
        }
    }
    state.counters["glyphs"] = benchmark::Counter(double(glyphCount(texts)) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(TextVisuals)->Unit(benchmark::kMillisecond);

void CairoGlyphs(benchmark::State& state)
{
    const std::vector<std::string> texts = strings();
    Tarnwick::twSkiaCanvas canvas;
    canvas.allocate(1, 0, 1024, 768, PixelFormat::kPix32);
    cairo_t* cr = cairo_create(canvas.surface());
    Platform::TypefaceRef face = Platform::matchTypeface("Arial", false, false);
    Platform::ScaledFont scaled(face, 10 * 1.3333334, false, false);
    cairo_set_scaled_font(cr, scaled.cairo());
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (auto _ : state) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // A null pointer and a zero count make Cairo allocate the glyph array itself. Each
            // string therefore gets a fresh array, which must go back through cairo_glyph_free
            // before the next one.
            cairo_glyph_t* glyphs = nullptr;
            int count = 0;
            cairo_scaled_font_text_to_glyphs(scaled.cairo(), 8.0, double(20 + (i % 40) * 18), texts[i].data(),
                                             int(texts[i].size()), &glyphs, &count, nullptr, nullptr, nullptr);
            cairo_show_glyphs(cr, glyphs, count);
            cairo_glyph_free(glyphs);
        }
    }
    // The context holds a reference to the canvas's surface, so it is released here while the
    // canvas is still in scope.
    cairo_destroy(cr);
    state.counters["glyphs"] = benchmark::Counter(double(glyphCount(texts)) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(CairoGlyphs)->Unit(benchmark::kMillisecond);

} // namespace
