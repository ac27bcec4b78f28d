// The polygon scan converter filling a 256 x 256 textured quad, affine and with
// perspective, beside a plain per-pixel mapper that does less (no edges, no perspective):
// for every pixel of the quad, the texel of its position computed in floating point.
// "cost/floor": the converter's cost over the mapper's.
#include "graphics/PolygonScanConverter.h"
#include "support/GraphicsDoubles.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace {
using namespace TW;

constexpr std::int32_t kSize = 256;

struct Scene {
    CountedPointer<TWTest::TestCanvas> target = makeCounted<TWTest::TestCanvas>();
    CountedPointer<TWTest::TestCanvas> texture = makeCounted<TWTest::TestCanvas>();
    ScanConvertState state;
    Scene()
    {
        target->allocate(kSize, kSize, PixelFormat::kPix32);
        texture->allocate(64, 64, PixelFormat::kPix32);
        auto* t = reinterpret_cast<std::uint32_t*>(texture->lockPixels());
        for (std::int32_t i = 0; i < 64 * 64; ++i)
            t[i] = 0xFF000000u | std::uint32_t(i * 2654435761u >> 8);
        state.clip = {0, 0, kSize, kSize};
        state.target = target.get();
        state.texturedFill = true;
        state.source = texture.get();
    }
};

// The floor: every pixel of the bounds tested and mapped in floating point.
void BM_PlainPerPixelMapperLessWorkFloor(benchmark::State& s)
{
    Scene scene;
    for (auto _ : s) {
        auto* dst = reinterpret_cast<std::uint32_t*>(scene.target->lockPixels());
        const auto* tex = reinterpret_cast<const std::uint32_t*>(scene.texture->lockPixels());
        for (std::int32_t y = 0; y < kSize; ++y)
            for (std::int32_t x = 0; x < kSize; ++x) {
                const float u = float(x) / kSize * 63.0f, v = float(y) / kSize * 63.0f;
                if (u < 0 || v < 0 || u > 63 || v > 63)
                    continue;
                const std::uint32_t t = tex[std::int32_t(v + 0.5f) * 64 + std::int32_t(u + 0.5f)];
                if (t & 0x00FFFFFFu)
                    dst[y * kSize + x] = t;
            }
        benchmark::ClobberMemory();
    }
    s.SetItemsProcessed(s.iterations() * kSize * kSize);
}
BENCHMARK(BM_PlainPerPixelMapperLessWorkFloor);

void BM_ScanConverterAffine(benchmark::State& s)
{
    Scene scene;
    const TexturedVertex quad[4] = {{0, 0, 0, 0, 0, 1}, {256, 0, 0, 1, 0, 1}, {256, 256, 0, 1, 1, 1}, {0, 256, 0, 0, 1, 1}};
    for (auto _ : s) {
        PolygonScanConverter::scanConvert32(scene.state, 4, quad);
        benchmark::ClobberMemory();
    }
    s.SetItemsProcessed(s.iterations() * kSize * kSize);
}
BENCHMARK(BM_ScanConverterAffine);

void BM_ScanConverterPerspective(benchmark::State& s)
{
    Scene scene;
    const TexturedVertex quad[4] = {{0, 0, 0, 0, 0, 1}, {256, 0, 0, 2, 0, 2}, {256, 256, 0, 2, 2, 2}, {0, 256, 0, 0, 1, 1}};
    for (auto _ : s) {
        PolygonScanConverter::scanConvert32(scene.state, 4, quad);
        benchmark::ClobberMemory();
    }
    s.SetItemsProcessed(s.iterations() * kSize * kSize);
}
BENCHMARK(BM_ScanConverterPerspective);

} // namespace

TW_BENCH_RATIOS({"cost/floor", "BM_ScanConverterAffine", "BM_PlainPerPixelMapperLessWorkFloor", TW::BenchRatios::Ratio::Growth},
                {"cost/floor", "BM_ScanConverterPerspective", "BM_PlainPerPixelMapperLessWorkFloor",
                 TW::BenchRatios::Ratio::Growth})
