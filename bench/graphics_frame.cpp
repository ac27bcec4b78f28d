// The per-frame paths of the graphics system: damage merged by the dirty-rectangle
// strategy, and the artist's clip (set by every node that draws), each beside a
// floor that does less (clips without merging, clamps without telling the renderers),
// named so. "per rect/8": the merge's cost per rectangle over its cost at 8, for each
// pattern of damage ("goal_max" beside it: at most 1.3 at 2,048); "cost/floor": its
// cost over the floor's. The patterns: rows of node rectangles that merge into strips
// (BM_DirtyRectFrame), and rectangles that stay apart, on a lattice
// (BM_DirtyRectFrameLattice) or at seeded random places, each drawn again while it
// would overlap one before it (BM_DirtyRectFrameScattered).
// Each merge's result is checked entry by entry against a walk over every entry
// before it is timed.
#include "graphics/AUpdateStrategy.h"
#include "graphics/IArtistCommune.h"
#include "support/DamagePatterns.h"

#include "BenchRatios.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

using namespace TW;

namespace {

using TWTest::Damage;

std::vector<IRect> damage(std::int64_t n, Damage pattern = Damage::Rows)
{
    return TWTest::damagePattern(pattern, n, 640, 480);
}

class Canvas : public ACanvas {
public:
    Canvas() { setSize(640, 480, 640 * 4); }
    const std::uint8_t* getData() const override { return nullptr; }
    const std::uint8_t* getDataEnd() const override { return nullptr; }
    std::uint8_t* lockPixels(std::int32_t, std::int32_t) override { return nullptr; }
    const std::uint8_t* getPixelsEnd() const override { return nullptr; }
    void unlockPixels() override { }
    bool allocate(std::int32_t, std::int32_t, std::int32_t) override { return true; }
    bool setPixelData(std::uint8_t*, std::size_t, bool) override { return true; }
    void clear(std::uint32_t) override { }
    std::uint32_t getPixel(std::int32_t, std::int32_t) override { return 0; }
    void setPalette(const CountedPointer<IPalette>&) override { }
    CountedPointer<ACanvas> createCompatible(std::int32_t, std::int32_t) override { return nullptr; }
};

class Renderer : public APrimitiveRenderer2d {
public:
    bool supportsPixelFormat(std::int32_t) const override { return true; }
    void setPen(const IPenAttributes&) override { }
    void setBrush(const IBrushAttributes&) override { }
    void drawLine(float, float, float, float, const AffineTransform2D*) override { }
    void frameRect(float, float, float, float, const AffineTransform2D*) override { }
    void fillRect(float, float, float, float, const AffineTransform2D*) override { }
    void readPixel(std::int32_t, std::int32_t, std::uint32_t& colour) override { colour = 0; }
    std::uint32_t getPixel(std::int32_t, std::int32_t) override { return 0; }
    void setPixel(std::int32_t, std::int32_t, std::uint32_t) override { }
    void framePolygon(const IPoint*, std::int32_t, const IPenAttributes&, bool) override { }
    void fillPolygon(const IPoint*, std::int32_t, const IBrushAttributes&) override { }
    void fillEllipse(float, float, float, float, const IBrushAttributes&, const AffineTransform2D*) override { }
    void frameEllipse(float, float, float, float, const IPenAttributes&, const AffineTransform2D*) override { }
    std::uint32_t toDeviceColor(std::uint32_t colour) const override { return colour; }
};

struct Artist {
    Artist() : artist(PixelFormat::kPix32, nullptr)
    {
        for (int i = 0; i < 3; ++i)
            artist.addRenderer(makeCounted<Renderer>().get());
        artist.setCanvas(canvas.get());
    }
    CountedPointer<Canvas> canvas{makeCounted<Canvas>()};
    IArtistCommune artist;
};

// Clipping each rectangle to the window and keeping it, without merging: less work.
void BM_ClipOnlyLessWorkFloor(benchmark::State& state)
{
    const std::vector<IRect> rects = damage(state.range(0));
    const IRect window{0, 0, 640, 480};
    std::vector<IRect> out;
    out.reserve(rects.size());
    for (auto _ : state) {
        out.clear();
        for (const IRect& r : rects) {
            const IRect c{std::max(r.left, window.left), std::max(r.top, window.top), std::min(r.right, window.right),
                          std::min(r.bottom, window.bottom)};
            if (c.left < c.right && c.top < c.bottom)
                out.push_back(c);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClipOnlyLessWorkFloor)->Arg(8)->Arg(32)->Arg(128)->Arg(512)->Arg(2048);

// Registered after the floor: its ratios need the floor's figures.
void dirtyRectFrame(benchmark::State& state, Damage pattern)
{
    const std::vector<IRect> rects = damage(state.range(0), pattern);
    Artist a;
    IFrameUpdateStrategy strategy;
    DrawContext context(&a.artist);
    strategy.beginFrame(context, nullptr, &a.artist);
    // What is timed gives what the walk gives.
    strategy.clearDirtyRects();
    for (const IRect& r : rects)
        strategy.addDirtyRect(r);
    const auto walked = TWTest::walkedMerge(rects, a.artist.getWindowRect());
    const auto& merged = strategy.pending();
    for (std::size_t i = 0; i < std::max(walked.size(), merged.size()); ++i)
        if (i >= walked.size() || i >= merged.size() || !(walked[i].rect == merged[i].rect) ||
            walked[i].done != merged[i].done) {
            state.SkipWithError("the merge differs from the walk over every entry");
            return;
        }
    std::vector<IRect> out;
    out.reserve(rects.size());
    for (auto _ : state) {
        strategy.clearDirtyRects();
        for (const IRect& r : rects)
            strategy.addDirtyRect(r);
        out.clear();
        strategy.getDirtyRects(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["goal_max"] = 1.3;
}

void BM_DirtyRectFrame(benchmark::State& state)
{
    dirtyRectFrame(state, Damage::Rows);
}
BENCHMARK(BM_DirtyRectFrame)->Arg(8)->Arg(32)->Arg(128)->Arg(512)->Arg(2048);

void BM_DirtyRectFrameLattice(benchmark::State& state)
{
    dirtyRectFrame(state, Damage::Lattice);
}
BENCHMARK(BM_DirtyRectFrameLattice)->Arg(8)->Arg(32)->Arg(128)->Arg(512)->Arg(2048);

void BM_DirtyRectFrameScattered(benchmark::State& state)
{
    dirtyRectFrame(state, Damage::Scattered);
}
BENCHMARK(BM_DirtyRectFrameScattered)->Arg(8)->Arg(32)->Arg(128)->Arg(512)->Arg(2048);

// Clamping a rectangle to the canvas and comparing it with the last one: less work.
void BM_ClampAndCompareLessWorkFloor(benchmark::State& state)
{
    const IRect clips[2] = {{10, 10, 200, 100}, {-5, 20, 700, 300}};
    IRect last;
    int i = 0;
    for (auto _ : state) {
        const IRect& r = clips[i ^= 1];
        const IRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, 640), std::min(r.bottom, 480)};
        const bool same = c == last;
        last = c;
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(BM_ClampAndCompareLessWorkFloor);

// Every node sets its clip; most of them the one already in force.
void BM_ArtistClipUnchanged(benchmark::State& state)
{
    Artist a;
    const IRect clip{10, 10, 200, 100};
    a.artist.setClipRect(clip);
    for (auto _ : state)
        benchmark::DoNotOptimize(a.artist.setClipRect(clip));
}
BENCHMARK(BM_ArtistClipUnchanged);

void BM_ArtistClipChanged(benchmark::State& state)
{
    Artist a;
    const IRect clips[2] = {{10, 10, 200, 100}, {-5, 20, 700, 300}};
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(a.artist.setClipRect(clips[i ^= 1]));
}
BENCHMARK(BM_ArtistClipChanged);

} // namespace

namespace {

std::vector<TW::BenchRatios::Ratio> frameRatios()
{
    using TW::BenchRatios::Ratio;
    std::vector<Ratio> out;
    for (const char* n : {"8", "32", "128", "512", "2048"}) {
        out.push_back({"cost/floor", std::string("BM_DirtyRectFrame/") + n, std::string("BM_ClipOnlyLessWorkFloor/") + n,
                       Ratio::Growth});
        for (const char* merge : {"BM_DirtyRectFrame", "BM_DirtyRectFrameLattice", "BM_DirtyRectFrameScattered"})
            out.push_back({"per rect/8", std::string(merge) + "/" + n, std::string(merge) + "/8", Ratio::Growth});
    }
    out.push_back({"cost/floor", "BM_ArtistClipChanged", "BM_ClampAndCompareLessWorkFloor", Ratio::Growth});
    return out;
}

} // namespace

TW_BENCH_RATIO_LIST(frameRatios())
