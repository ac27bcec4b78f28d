// A 512 x 512 image with alpha drawn onto a 1024 x 768 canvas: coded with alpha
// (decoded row by row straight into the canvas) and uncoded, beside Cairo
// painting the same pixels from a premultiplied surface onto a canvas of the same
// size. Counters: pixels per second of the image, and "tw/cairo", the blitter's
// speed as a share of Cairo's.
#include "foundation/MemStorage.h"
#include "graphics/SoftwareBlitters.h"
#include "graphics/TWImage.h"
#include "support/GraphicsDoubles.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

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

void drawTW(benchmark::State& state, bool coded)
{
    const auto source = image(coded);
    auto canvas = makeCounted<TWTest::TestCanvas>();
    canvas->allocate(1024, 768, PixelFormat::kPix32);
    canvas->clear(0xFF204060u);
    auto blitter = createSoftwareBlitter(PixelFormat::kPix32);
    blitter->attachTarget(canvas.get());
    const IRect dst{256, 128, 256 + kSize, 128 + kSize}, src{0, 0, kSize, kSize};
    for (auto _ : state) {
        const bool drawn =
            coded ? blitter->drawCompressedImage(dst, source.get(), src) : blitter->drawImage(dst, source.get(), src);
        benchmark::DoNotOptimize(drawn);
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] = benchmark::Counter(double(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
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
    const auto px = picture();
    cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_surface_flush(src);
    auto* data = cairo_image_surface_get_data(src);
    const int stride = cairo_image_surface_get_stride(src);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const std::uint32_t p = px[std::size_t(y) * kSize + std::size_t(x)];
            const std::uint32_t a = p >> 24;
            const auto pre = [&](int shift) { return (((p >> shift) & 0xFF) * a + 127) / 255; };
            const std::uint32_t v = (a << 24) | (pre(16) << 16) | (pre(8) << 8) | pre(0);
            std::memcpy(data + std::size_t(y) * std::size_t(stride) + 4 * std::size_t(x), &v, 4);
        }
    cairo_surface_mark_dirty(src);
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
    cairo_t* cr = cairo_create(canvas);
    cairo_set_source_rgb(cr, 0.125, 0.25, 0.375);
    cairo_paint(cr);
    for (auto _ : state) {
        cairo_set_source_surface(cr, src, 256, 128);
        cairo_paint(cr);
        cairo_surface_flush(canvas);
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] = benchmark::Counter(double(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
    cairo_destroy(cr);
    cairo_surface_destroy(canvas);
    cairo_surface_destroy(src);
}

BENCHMARK(BM_CairoPaint);
BENCHMARK(BM_BlitCodedAlpha);
BENCHMARK(BM_BlitUncodedAlpha);

} // namespace

TW_BENCH_RATIOS({"tw/cairo", "BM_BlitCodedAlpha", "BM_CairoPaint"}, {"tw/cairo", "BM_BlitUncodedAlpha", "BM_CairoPaint"})
