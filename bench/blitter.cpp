// A 512 x 512 image with alpha drawn onto a 1024 x 768 canvas: coded with alpha
// (decoded row by row straight into the canvas) and uncoded, beside Cairo
// painting the same pixels from a premultiplied surface onto a canvas of the same
// size. Counters: pixels per second of the image, and the blitter's speed as a share
// of Cairo's: "tw/cairo" from the rows' medians, and "tw/cairo paired" from blocks of
// draws alternating with blocks of Cairo paints in the blitter's own row, which a
// machine whose load changes from second to second still measures fairly.
#include "foundation/MemStorage.h"
#include "graphics/SoftwareBlitters.h"
#include "graphics/TWImage.h"
#include "support/GraphicsDoubles.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {
using namespace TW;

constexpr int kSize = 512;

// A disc with a soft edge over a transparent ground, in palette colours.
std::vector<std::uint32_t> picture()
{
    const auto palette = IPalette::getDefault();
    std::vector<std::uint32_t> px(std::size_t(kSize) * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double d = std::hypot(x - 256.0, y - 256.0);
            const int a = d < 200 ? 255 : d < 204 ? int(255 * (204 - d) / 4) : 0;
            const std::uint8_t index = std::uint8_t(10 + (x / 32 + y / 32) % 200);
            px[std::size_t(y) * kSize + std::size_t(x)] =
                a ? (std::uint32_t(a) << 24) | (palette->entry(index) & 0xFFFFFFu) : 0u;
        }
    return px;
}

std::string header(std::uint32_t version, int bpp, bool rle, std::size_t size)
{
    MemStorage s(true);
    for (std::uint32_t v : {0x43414348u, version, 1u})
        for (int shift = 24; shift >= 0; shift -= 8)
            s.writeByte(char(v >> shift));
    s.writeCompactUInt(kSize);
    s.writeCompactUInt(kSize);
    s.writeCompactInt(0);
    s.writeCompactInt(0);
    s.writeByte(char(bpp));
    s.writeByte(rle ? 1 : 0);
    s.writeCompactUInt(std::uint32_t(size));
    return s.buffer();
}

// Mode 255 rows: runs of one index and alpha, literals with their alpha.
std::string codedRows(const std::vector<std::uint32_t>& px)
{
    const auto palette = IPalette::getDefault();
    std::string out(1, char(255));
    for (int y = 0; y < kSize; ++y) {
        int x = 0;
        while (x < kSize) {
            const std::uint32_t p = px[std::size_t(y) * kSize + std::size_t(x)];
            int run = 1;
            while (x + run < kSize && run < 250 && px[std::size_t(y) * kSize + std::size_t(x + run)] == p)
                ++run;
            std::uint8_t index = 0;
            for (int i = 1; i < 256 && p; ++i)
                if ((palette->entry(i) & 0xFFFFFFu) == (p & 0xFFFFFFu)) {
                    index = std::uint8_t(i);
                    break;
                }
            out += char(run);
            out += char(index);
            if (index)
                out += char(p >> 24);
            out += char(0);
            x += run;
        }
    }
    return out;
}

CountedPointer<TWImage> image(bool coded)
{
    const auto px = picture();
    std::string file;
    if (coded) {
        const std::string rows = codedRows(px);
        file = header(0x10004, 8, true, rows.size()) + rows;
    } else {
        file = header(0x10003, 32, false, px.size() * 4);
        file.append(reinterpret_cast<const char*>(px.data()), px.size() * 4);
    }
    auto out = makeCounted<TWImage>();
    out->readFrom(file);
    return out;
}

// Cairo painting the picture from a premultiplied surface onto a canvas of the
// blitters' size, at the same place.
class CairoPainter {
public:
    CairoPainter()
    {
        const auto px = picture();
        m_source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
        cairo_surface_flush(m_source);
        auto* data = cairo_image_surface_get_data(m_source);
        const int stride = cairo_image_surface_get_stride(m_source);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const std::uint32_t p = px[std::size_t(y) * kSize + std::size_t(x)];
                const std::uint32_t a = p >> 24;
                const auto pre = [&](int shift) { return (((p >> shift) & 0xFF) * a + 127) / 255; };
                const std::uint32_t v = (a << 24) | (pre(16) << 16) | (pre(8) << 8) | pre(0);
                std::memcpy(data + std::size_t(y) * std::size_t(stride) + 4 * std::size_t(x), &v, 4);
            }
        cairo_surface_mark_dirty(m_source);
        m_canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
        m_cairo = cairo_create(m_canvas);
        cairo_set_source_rgb(m_cairo, 0.125, 0.25, 0.375);
        cairo_paint(m_cairo);
    }
    ~CairoPainter()
    {
        cairo_destroy(m_cairo);
        cairo_surface_destroy(m_canvas);
        cairo_surface_destroy(m_source);
    }
    CairoPainter(const CairoPainter&) = delete;
    CairoPainter& operator=(const CairoPainter&) = delete;

    void paint()
    {
        cairo_set_source_surface(m_cairo, m_source, 256, 128);
        cairo_paint(m_cairo);
        cairo_surface_flush(m_canvas);
        benchmark::ClobberMemory();
    }

private:
    cairo_surface_t* m_source = nullptr;
    cairo_surface_t* m_canvas = nullptr;
    cairo_t* m_cairo = nullptr;
};

// Draws paired with Cairo's: after every block of draws, as many Cairo paints run
// outside the timing, each block timed by the clock; "tw/cairo paired" is the median
// of the blocks' speed ratios, both sides having met the same load.
constexpr int kPairedBlock = 8;

void drawTW(benchmark::State& state, bool coded)
{
    using Clock = std::chrono::steady_clock;
    const auto source = image(coded);
    auto canvas = makeCounted<TWTest::TestCanvas>();
    canvas->allocate(1024, 768, PixelFormat::kPix32);
    canvas->clear(0xFF204060u);
    auto blitter = createSoftwareBlitter(PixelFormat::kPix32);
    blitter->attachTarget(canvas.get());
    CairoPainter cairo;
    std::vector<double> paired;
    const IRect dst{256, 128, 256 + kSize, 128 + kSize}, src{0, 0, kSize, kSize};
    int inBlock = 0;
    auto blockStart = Clock::now();
    for (auto _ : state) {
        const bool drawn =
            coded ? blitter->drawCompressedImage(dst, source.get(), src) : blitter->drawImage(dst, source.get(), src);
        benchmark::DoNotOptimize(drawn);
        benchmark::ClobberMemory();
        if (++inBlock < kPairedBlock)
            continue;
        const auto blockEnd = Clock::now();
        state.PauseTiming();
        const auto cairoStart = Clock::now();
        for (int k = 0; k < kPairedBlock; ++k)
            cairo.paint();
        const std::chrono::duration<double> cairoTime = Clock::now() - cairoStart, ownTime = blockEnd - blockStart;
        if (ownTime.count() > 0)
            paired.push_back(cairoTime / ownTime);
        state.ResumeTiming();
        inBlock = 0;
        blockStart = Clock::now();
    }
    state.counters["pixels/s"] = benchmark::Counter(double(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
    TW::BenchRatios::setPairedMedian(state, "tw/cairo paired", paired);
}

void BM_BlitCodedAlpha(benchmark::State& state)
{
    drawTW(state, true);
}

void BM_BlitUncodedAlpha(benchmark::State& state)
{
    drawTW(state, false);
}

void BM_CairoPaint(benchmark::State& state)
{
    CairoPainter cairo;
    for (auto _ : state)
        cairo.paint();
    state.counters["pixels/s"] = benchmark::Counter(double(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_CairoPaint);
BENCHMARK(BM_BlitCodedAlpha);
BENCHMARK(BM_BlitUncodedAlpha);

} // namespace

TW_BENCH_RATIOS({"tw/cairo", "BM_BlitCodedAlpha", "BM_CairoPaint"}, {"tw/cairo", "BM_BlitUncodedAlpha", "BM_CairoPaint"})
