// A frame of the GDI+ set on a 1024 x 768 bitmap: 40 filled rectangles, with the
// blitter filling a rectangle after every fourth (ten hand-overs between the
// device context and direct pixel access), then the pixels read as a present
// does. On 32 bits (the baseline: the context draws into the pixels) and on 24
// bits and palette indices (the context draws into a 32-bit copy that is
// written back and taken again at each hand-over).
#include "graphics/GdiRenderers.h"
#include "graphics/IPalette.h"
#include "graphics/PixelFormat.h"
#include "graphics/RendererManagers.h"
#include "graphics/SoftwareBlitters.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {
using namespace TW;
using namespace Tarnwick;

// The palette's colour-table cache is written under the current folder: the runs
// work in a temporary folder of their own, removed at exit.
class TemporaryWorkingFolder {
public:
    TemporaryWorkingFolder() : m_previous(std::filesystem::current_path())
    {
        char pattern[] = "/tmp/tw-bench-gdi-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        m_folder = pattern;
        std::filesystem::current_path(m_folder);
    }
    ~TemporaryWorkingFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_folder, ignored);
    }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_folder;
};

const TemporaryWorkingFolder workingFolder;

void gdiFrame(benchmark::State& state)
{
    const std::int32_t format = std::int32_t(state.range(0));
    GDIPlusRendererManager manager;
    CountedPointer<ACanvas> canvas;
    if (manager.createCanvas(canvas, 1, 0, 1024, 768, format, 0) != 0) {
        state.SkipWithError("no canvas");
        return;
    }
    if (format == PixelFormat::kPixPalette8)
        canvas->setPalette(IPalette::getDefault());
    IPrimitiveRenderer2d_GDIPlusPlus r;
    CountedPointer<APrimitiveRendererBlitter> blitter = createSoftwareBlitter(format);
    r.attachTarget(canvas.get());
    blitter->attachTarget(canvas.get());
    std::uint32_t sum = 0;
    for (auto _ : state) {
        r.beginDraw();
        for (int i = 0; i < 40; ++i) {
            r.setBrush(IBrushAttributes(0xFF000000u | std::uint32_t(i * 0x050A0F)));
            const float x = float(i % 8) * 120, y = float(i / 8) * 140;
            r.fillRect(x, y, x + 100, y + 120, nullptr);
            if (i % 4 == 3)
                blitter->fillRect(0x336699u, {int(x) + 10, int(y) + 10, int(x) + 40, int(y) + 40});
        }
        r.endDraw();
        sum += canvas->lockPixels()[4 * 1024 + 8];
        canvas->unlockPixels();
    }
    benchmark::DoNotOptimize(sum);
    r.attachTarget(nullptr);
    blitter->attachTarget(nullptr);
}

BENCHMARK(gdiFrame)
    ->Arg(PixelFormat::kPix32)
    ->Arg(PixelFormat::kPix24)
    ->Arg(PixelFormat::kPixPalette8)
    ->ArgName("format")
    ->Unit(benchmark::kMillisecond);

} // namespace
