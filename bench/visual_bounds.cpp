// The bounds pass of a rectangle visual (every visible visual, every frame it
// moves) and the transform of a joint, beside plain arithmetic doing the same work.
#include "visuals/AVisual.h"
#include "visuals/IJointNode.h"
#include "visuals/ImageEnvelope.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>

using namespace TW;

namespace {

// Times two pieces of per-frame geometry, a rectangle's bounds and a joint's matrix, each beside
// the arithmetic written out by hand. Both bounds benchmarks take their transform from here:
// argument 0 gives a translation, anything else adds a rotation of 30, so rows with the same
// argument match. The joint benchmarks step their angle in the same way.
AffineTransform2D transformOf(std::int64_t kind)
{
    AffineTransform2D t = AffineTransform2D::translation(120, 80);
    if (kind)
        t.rotate(30);
    return t;
}

void BM_VisualRectUpdateBounds(benchmark::State& state)
{
    AVisualRect visual;
    visual.setRect({0, 0, 40, 20}, true);
    UpdateFrame frame;
    frame.transform = transformOf(state.range(0));
    for (auto _ : state) {
        // Clears the bounds so that nothing from the previous iteration carries over.
        frame.bounds = FRect();
        benchmark::DoNotOptimize(visual.updateBounds(frame));
    }
}
BENCHMARK(BM_VisualRectUpdateBounds)->Arg(0)->Arg(1);

// The four corners mapped and bounded, floored into a pixel rectangle.
void BM_CornerBoundsBaseline(benchmark::State& state)
{
    const AffineTransform2D t = transformOf(state.range(0));
    const FRect r{0, 0, 40, 20};
    for (auto _ : state) {
        float xs[4] = {r.left, r.right, r.right, r.left};
        float ys[4] = {r.top, r.top, r.bottom, r.bottom};
        for (int i = 0; i < 4; ++i) {
            // The new x waits in a local because the next line still needs the old xs[i].
            const float x = t.a * xs[i] + t.b * ys[i] + t.tx;
            ys[i] = t.c * xs[i] + t.d * ys[i] + t.ty;
            xs[i] = x;
        }
        // The maxima are floored too, not rounded up. Flooring differs from a plain cast below
        // zero: -0.5 becomes -1, not 0.
        const IRect out{static_cast<std::int32_t>(std::floor(*std::min_element(xs, xs + 4))),
                        static_cast<std::int32_t>(std::floor(*std::min_element(ys, ys + 4))),
                        static_cast<std::int32_t>(std::floor(*std::max_element(xs, xs + 4))),
                        static_cast<std::int32_t>(std::floor(*std::max_element(ys, ys + 4)))};
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CornerBoundsBaseline)->Arg(0)->Arg(1);

void BM_JointTransform(benchmark::State& state)
{
    MJoint joint;
    float angle = 0.0f;
    for (auto _ : state) {
        // A new angle each time keeps the inputs from repeating. All setters come before
        // updateTransform, so the matrix read afterwards reflects them.
        joint.setAngle(angle += 1.0f);
        joint.setPosition(10, 20);
        joint.setScale(2, 2);
        joint.setPivot(1, 0);
        joint.updateTransform(false);
        benchmark::DoNotOptimize(joint.transform());
    }
}
BENCHMARK(BM_JointTransform);

// The same matrix from its closed form.
void BM_JointClosedFormBaseline(benchmark::State& state)
{
    float angle = 0.0f;
    for (auto _ : state) {
        const double r = static_cast<double>((angle += 1.0f) * 0.017453292f);
        const auto c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
        // Rows of the matrix for scale 2, pivot (1, 0) and position (10, 20). At 90 degrees it is
        // {0, -2, 10, 2, 0, 18}, which takes the pivot to (10, 20) as it should.
        const float m[6] = {2 * c, -2 * s, 10 - 2 * c, 2 * s, 2 * c, 20 - 2 * s};
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_JointClosedFormBaseline);

} // namespace
