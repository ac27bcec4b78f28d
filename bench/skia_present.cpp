// One frame of the Skia-named back-end: 200 mixed primitives drawn into ten
// dirty rectangles of a 1024 × 768 canvas and those rectangles presented to a
// window on SDL's dummy driver, beside the same primitives drawn and presented
// over the whole frame. Budget: 8.3 ms (a quarter of a core at 30 frames a second).
#include "graphics/IArtistCommune.h"
#include "graphics/RenderWindow.h"
#include "graphics/RendererManagers.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {
using namespace TW;

// Holds the renderer, canvas and hidden window for a benchmark, built before its loop so that
// set-up is not timed. The manager makes the artist and canvas, draw() fills the canvas, and the
// benchmark itself calls present().
struct Frame {
    Frame()
    {
        // The last argument, 0, keeps a driver already named in the environment. Both are set
        // ahead of the SDL calls that read them.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_RENDER_DRIVER", "software", 0);
        SDL_InitSubSystem(SDL_INIT_VIDEO);
        sdl = SDL_CreateWindow("bench", 0, 0, 1024, 768, SDL_WINDOW_HIDDEN);
        window = std::make_unique<SdlRenderWindow>(sdl);
        manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist);
        manager->createScreenCanvas(canvas, window.get(), 1024, 768, PixelFormat::kPix32);
        artist->setCanvas(canvas.get());
        // Two rows of five boxes, each 160 wide and 120 high: i = 7 is column 2, row 1, hence
        // {410, 400, 570, 520}.
        for (int i = 0; i < 10; ++i)
            dirty.push_back({(i % 5) * 200 + 10, (i / 5) * 380 + 20, (i % 5) * 200 + 170, (i / 5) * 380 + 140});
    }
    ~Frame()
    {
        // The artist was handed the canvas as a plain pointer, so it goes first. The members' own
        // destruction, in reverse order of declaration, would release the canvas before it.
        artist.reset();
        canvas.reset();
        manager.reset();
        SDL_DestroyWindow(sdl);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // 200 primitives, 20 in each rectangle, each drawn under that rectangle's clip.
    void draw(const std::vector<IRect>& clips)
    {
        APrimitiveRenderer2d* r = artist->get2dRenderer();
        r->beginDraw();
        for (std::size_t k = 0; k < 10; ++k) {
            const IRect& box = dirty[k];
            // A single clip serves all ten groups; otherwise clips pair with boxes by index, so
            // the list needs ten entries. Positions come from dirty either way, so both benchmarks
            // draw the same shapes.
            artist->setClipRect(clips.size() == 1 ? clips[0] : clips[k]);
            for (int i = 0; i < 20; ++i) {
                // Offsets reach at most 133 across and 99 down, which keeps each shape's
                // coordinates inside its box: i = 9 starts 99 down and its triangle ends at 113 of
                // 120.
                const float x = float(box.left + (i * 7) % 140), y = float(box.top + (i * 11) % 100);
                // Each byte of the multiplier times at most 19 stays below 256 (0x0C gives 228),
                // so nothing carries into the alpha byte.
                r->setPen(IPenAttributes(0xFF000000u | std::uint32_t(i * 0x0A0B0C), 1 + i % 4, i % 3));
                r->setBrush(IBrushAttributes(0xFF000000u | std::uint32_t(i * 0x0C0B0A)));
                switch (i % 5) {
                case 0:
                    r->fillRect(x, y, x + 20, y + 15, nullptr);
                    break;
                case 1:
                    r->fillEllipse(x, y, x + 18, y + 12, r->currentBrush(), nullptr);
                    break;
                case 2:
                    r->drawLine(x, y, x + 25, y + 18, nullptr);
                    break;
                case 3:
                    r->fillRoundRect(x, y, x + 22, y + 16, 6, 6, 0xF, nullptr);
                    break;
                default: {
                    const IPoint tri[] = {{int(x), int(y)}, {int(x) + 15, int(y) + 4}, {int(x) + 5, int(y) + 14}};
                    r->fillPolygon(tri, 3, r->currentBrush());
                }
                }
            }
        }
        r->endDraw();
    }

    SDL_Window* sdl = nullptr;
    std::unique_ptr<SdlRenderWindow> window;
    CountedPointer<Tarnwick::SkiaRendererManager> manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> artist;
    CountedPointer<ACanvas> canvas;
    std::vector<IRect> dirty;
};

void BM_DirtyRectsDrawnAndPresented(benchmark::State& state)
{
    Frame f;
    const AffineTransform2D identity;
    for (auto _ : state) {
        f.draw(f.dirty);
        f.manager->present(f.canvas.get(), f.dirty, identity, {0, 0, 1024, 768}, {0, 0, 1024, 768}, nullptr, nullptr);
    }
}
BENCHMARK(BM_DirtyRectsDrawnAndPresented)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Baseline: the same primitives, the whole frame cleared, drawn and presented.
void BM_WholeFrameDrawnAndPresented(benchmark::State& state)
{
    Frame f;
    const AffineTransform2D identity;
    // One entry, so draw() takes it as the clip for all ten groups.
    const std::vector<IRect> whole{{0, 0, 1024, 768}};
    for (auto _ : state) {
        f.canvas->clear(0xFF000000u);
        f.draw(whole);
        f.manager->present(f.canvas.get(), whole, identity, {0, 0, 1024, 768}, {0, 0, 1024, 768}, nullptr, nullptr);
    }
}
BENCHMARK(BM_WholeFrameDrawnAndPresented)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
