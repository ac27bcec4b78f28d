/*
 * Fills textured polygons into an image, row by row, with perspective-correct mapping. fill()
 * checks its input, derives the texture gradients from the first three vertices and walks two
 * chains of edges down from the top vertex. For each row the span between the two edges is stepped
 * in 16.16 fixed point, and PixelWriter puts each texel on its pixel in the way the variant asks.
 * Both images may be locked during the work, so each exit after a lock has to release what was
 * taken.
 */
#include "graphics/PolygonScanConverter.h"

#include "graphics/IImageBase.h"
#include "graphics/IPalette.h"
#include "graphics/SpanProcs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace TW::PolygonScanConverter {

namespace {

// The float position serves the gradients and clip tests; the integer one keeps the edge stepping
// exact.
struct EdgeTableVertex {
    float x, y, z;
    std::int32_t X, Y; // 1/16 pixel
    float u, v, w;     // u and v in texels
};

struct Gradients {
    float dx[3]; // d(u, v, w)/dx
    float dy[3];
    std::int32_t uRound, vRound;
};

// One polygon side, walked a pixel row at a time. X is the first whole pixel at or right of the
// exact crossing, and error / denominator holds the fraction that later turns into a carry.
// setUpEdge() establishes 0 <= error < denominator, and advance() keeps it.
struct Edge {
    std::int64_t Y = 0;
    std::int64_t rows = 0;
    std::int64_t X = 0;
    std::int64_t XStep = 0;
    std::int64_t error = 0;
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    float value[3] = {};
    float step[3] = {};
    float extra[3] = {};

    void advance()
    {
        X += XStep;
        ++Y;
        --rows;
        for (int i = 0; i < 3; ++i)
            value[i] += step[i];
        error += numerator;
        // The numerator is below the denominator, so one row can carry at most once. The carry
        // moves X one pixel further, and the texture values follow by one x gradient.
        if (error >= denominator) {
            ++X;
            error -= denominator;
            for (int i = 0; i < 3; ++i)
                value[i] += extra[i];
        }
    }
};

// Floor division with a non-negative remainder (b > 0).
void floorDivMod(std::int64_t a, std::int64_t b, std::int64_t& q, std::int64_t& r)
{
    // C++ division rounds towards zero: -7 / 4 gives -1 remainder -3, corrected here to -2
    // remainder 1.
    q = a / b;
    r = a % b;
    if (r < 0) {
        --q;
        r += b;
    }
}

// The first whole pixel at or after a position in sixteenths: 16 gives 1, 17 gives 2, -17 gives
// -1.
std::int64_t ceil16(std::int64_t n)
{
    std::int64_t q, r;
    floorDivMod(n + 15, 16, q, r);
    return q;
}

void setUpEdge(Edge& e, const EdgeTableVertex& t, const EdgeTableVertex& b, const Gradients& g, const IRect& clip)
{
    // An edge rejected below keeps 0 rows, which makes fill() go on to the next one.
    e.rows = 0;
    if (!(t.y < float(clip.bottom) && b.y > float(clip.top)))
        return;
    e.Y = ceil16(t.Y);
    const std::int64_t yEnd = ceil16(b.Y);
    // The end row is excluded and belongs to the edge that starts there, so no row is covered
    // twice. Horizontal and rising edges get no rows.
    e.rows = yEnd - e.Y;
    if (e.rows < 1) {
        e.rows = 0;
        return;
    }
    const std::int64_t dN = std::int64_t(b.Y) - t.Y;
    const std::int64_t dM = std::int64_t(b.X) - t.X;
    e.denominator = 16 * dN;
    // The added 16 * dN - 1 turns the floor into a ceiling. An edge from (0, 0) to (2, 4) pixels
    // has denominator 1024, X = 0, error = 1023 and numerator 512. The next row reaches 1535,
    // carries to X = 1 and leaves 511, matching the exact crossing at 0.5 rounded up.
    floorDivMod(dM * (16 * e.Y - t.Y) + dN * (std::int64_t(t.X) + 16) - 1, e.denominator, e.X, e.error);
    floorDivMod(16 * dM, e.denominator, e.XStep, e.numerator);

    // The vertex seldom lies on a whole pixel, so its texture values are moved to the first pixel
    // of the edge.
    const float yPre = float(16 * e.Y - t.Y) / 16.0f;
    const float xPre = float(16 * e.X - t.X) / 16.0f;
    const float start[3] = {t.u, t.v, t.w};
    for (int i = 0; i < 3; ++i) {
        e.value[i] = start[i] + yPre * g.dy[i] + xPre * g.dx[i];
        e.step[i] = g.dy[i] + float(e.XStep) * g.dx[i];
        e.extra[i] = g.dx[i];
    }
    if (t.y < float(clip.top) && e.Y < clip.top) {
        // Jump to the clip's top row at once, carries included.
        const std::int64_t k = std::min<std::int64_t>(clip.top - e.Y, e.rows);
        std::int64_t carries, error;
        floorDivMod(e.error + k * e.numerator, e.denominator, carries, error);
        e.X += k * e.XStep + carries;
        e.error = error;
        for (int i = 0; i < 3; ++i)
            e.value[i] += float(k) * e.step[i] + float(carries) * e.extra[i];
        e.rows -= k;
        e.Y += k;
    }
}

// Where the texels come from: rows of stride bytes, texelBytes each.
struct Texture {
    const std::uint8_t* base = nullptr;
    std::int64_t stride = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// One texel coordinate after the fill mode: false outside the texture.
inline bool texelCoordinate(std::int32_t& c, std::int32_t size, bool wrap)
{
    if (wrap) {
        // With size 64, 130 becomes 2, and -3 stays -3 after the remainder and becomes 61.
        const float f = float(c);
        const float s = float(size);
        float m = f - s * std::trunc(f / s);
        if (m < 0)
            m += s;
        c = std::int32_t(m);
    }
    return c >= 0 && c <= size - 1;
}

inline std::int16_t high16(std::int64_t fixed)
{
    // The whole part of a 16.16 number, cut to 16 signed bits: 0x28000, which is 2.5, gives 2.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((static_cast<std::uint64_t>(fixed) >> 16) & 0xFFFFu));
}

inline std::int16_t bits32to47(std::int64_t z, std::int64_t q)
{
    // The product of two 16.16 numbers has its whole part from bit 32 up. For w = 0.5 the
    // reciprocal z is 131072, and with u = 10 (655360) the result is 20.
    const std::uint64_t product = static_cast<std::uint64_t>(z) * static_cast<std::uint64_t>(q);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((product >> 32) & 0xFFFFu));
}

// A float in 16.16, saturated far beyond any texel coordinate (NaN gives 0).
inline std::uint64_t toFixed(float f)
{
    // The bound keeps the cast to a 64-bit integer defined for huge or infinite input.
    constexpr double kLimit = double(std::int64_t(1) << 46);
    double d = double(f) * 65536.0;
    // Only NaN differs from itself.
    if (!(d == d))
        d = 0.0;
    d = std::clamp(d, -kLimit, kLimit);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
}

enum class Variant { Rgb32, Alpha32, Indexed32, Indexed8 };

struct PixelWriter {
    Variant variant;
    std::uint32_t opacity;
    const std::uint32_t* palette;

    void write(std::uint8_t* dst, const std::uint8_t* texel) const
    {
        switch (variant) {
        case Variant::Rgb32: {
            std::uint32_t t, d;
            std::memcpy(&t, texel, 4);
            // Black texels count as holes here, whatever their alpha.
            if ((t & 0x00FFFFFFu) == 0)
                return;
            std::memcpy(&d, dst, 4);
            const std::uint32_t ta = t >> 24;
            std::uint32_t e = opacity;
            // Alpha 0 and 255 both mean the plain opacity. Other values scale it: 128 at opacity
            // 128 gives 64.
            if (ta != 0 && ta != 255)
                e = opacity == 255 ? ta : (ta * opacity) / 255;
            d = blend(d, t, e + 1);
            std::memcpy(dst, &d, 4);
            return;
        }
        case Variant::Alpha32: {
            std::uint32_t t, d;
            std::memcpy(&t, texel, 4);
            // Only an all-zero word is a hole, so opaque black is drawn, unlike in Rgb32.
            if (t == 0)
                return;
            std::memcpy(&d, dst, 4);
            const std::uint32_t da = d >> 24;
            // Nothing lies underneath to blend with, so the texel is stored with its own alpha.
            if (da == 0) {
                std::memcpy(dst, &t, 4);
                return;
            }
            const std::uint32_t ta = t >> 24;
            std::uint32_t e = opacity;
            if (ta != 255)
                e = opacity == 255 ? ta : (ta * opacity) / 255;
            // An opaque destination stays opaque; otherwise the blend weight becomes the new
            // alpha.
            const std::uint32_t alpha = da == 255 ? 255u : e;
            d = (blend(d, t, e + 1) & 0x00FFFFFFu) | (alpha << 24);
            std::memcpy(dst, &d, 4);
            return;
        }
        case Variant::Indexed32: {
            const std::uint8_t index = *texel;
            // Index 0 is a hole in both indexed variants.
            if (index == 0)
                return;
            std::memcpy(dst, &palette[index], 4);
            return;
        }
        case Variant::Indexed8:
            if (*texel != 0)
                *dst = *texel;
            return;
        }
    }
};

bool finite(const TexturedVertex& v)
{
    // Checked before any conversion, since casting NaN or an out-of-range float to an integer is
    // undefined.
    return std::isfinite(v.x) && std::isfinite(v.y) && std::fabs(v.x) <= kMaxCoordinate &&
        std::fabs(v.y) <= kMaxCoordinate && std::isfinite(v.u) && std::isfinite(v.v) && std::isfinite(v.w);
}

// The texels of the source for the variant; false when there are none to read.
bool textureOf(IImageBase* source, Variant variant, std::int32_t texelBytes, Texture& out, bool& locked)
{
    // locked tells the caller whether to unlock the source, and it can be true even when the
    // result is false.
    locked = false;
    if (!source || source->width() <= 0 || source->height() <= 0)
        return false;
    out.width = source->width();
    out.height = source->height();
    const std::uint8_t* end = nullptr;
    if (source->rleCoded()) {
        // Coded rows cannot be addressed: the decoded plane of the texel size.
        const bool wantColours = variant == Variant::Rgb32 || variant == Variant::Alpha32;
        auto* plane = static_cast<const IImageProp*>(
            source->findProperty(wantColours ? ImagePropKind::ColorPlane : ImagePropKind::IndexPlane));
        if (!plane || plane->stride <= 0)
            return false;
        out.base = plane->buffer.data();
        out.stride = plane->stride;
        end = plane->buffer.data() + plane->buffer.size();
    } else {
        out.base = source->lockPixels(1, 0);
        locked = true;
        out.stride = source->rowBytes();
        end = source->getPixelsEnd();
    }
    if (!out.base || out.stride <= 0 || !end)
        return false;
    // Every texel a span may read must lie in the buffer.
    const std::uint64_t needed =
        std::uint64_t(out.stride) * std::uint64_t(out.height - 1) + std::uint64_t(out.width) * std::uint64_t(texelBytes);
    // The last row needs only its texels, not a full stride: 10 x 4 texels of 4 bytes at stride 48
    // need 3 * 48 + 40 = 184 bytes.
    return end >= out.base && std::uint64_t(end - out.base) >= needed &&
        std::int64_t(out.width) * texelBytes <= out.stride;
}

void fill(const ScanConvertState& state, std::int32_t count, const TexturedVertex* vertices, Variant variant)
{
    if (count < 1 || count > kMaxVertices || !vertices || !state.target)
        return;
    for (std::int32_t i = 0; i < count; ++i)
        if (!finite(vertices[i]))
            return;
    IImageBase* target = state.target;
    // Only textured fills have colours to write; one without its image has nothing to map.
    IImageBase* source = state.texturedFill ? state.source : nullptr;
    if (!source)
        return;

    const bool indexedTexels = variant == Variant::Indexed32 || variant == Variant::Indexed8;
    const std::int32_t texelBytes = indexedTexels ? 1 : 4;
    const std::int32_t pixelBytes = variant == Variant::Indexed8 ? 1 : 4;
    // u = 1 stands for the last texel and not one past it: at width 64 it maps to 63.
    const float sw = float(source->width() - 1);
    const float sh = float(source->height() - 1);

    std::vector<EdgeTableVertex> table(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const TexturedVertex& v = vertices[i];
        EdgeTableVertex& e = table[std::size_t(i)];
        e.x = v.x;
        e.y = v.y;
        e.z = v.z;
        e.X = static_cast<std::int32_t>(v.x * 16.0f);
        e.Y = static_cast<std::int32_t>(v.y * 16.0f);
        e.u = v.u * sw;
        e.v = v.v * sh;
        // Keeps each vertex weight above 0, because the perspective path divides by the
        // interpolated weight.
        e.w = std::max(v.w, 0.0001f);
    }

    Gradients g{};
    if (count >= 3) {
        const EdgeTableVertex &p0 = table[0], &p1 = table[1], &p2 = table[2];
        // Twice the signed area of the first triangle. With (0, 0), (10, 0), (0, 10) and u = 0,
        // 20, 0, det is -100 and the loop below finds du/dx = 2 and du/dy = 0. The gradients serve
        // the whole polygon, so further vertices should lie on the same plane.
        const float det = (p1.x - p2.x) * (p0.y - p2.y) - (p0.x - p2.x) * (p1.y - p2.y);
        const float d = 1.0f / det;
        // Vertices 0 to 2 on one line give no plane to interpolate on.
        if (det == 0.0f || !std::isfinite(d))
            return;
        const float q0[3] = {p0.u, p0.v, p0.w}, q1[3] = {p1.u, p1.v, p1.w}, q2[3] = {p2.u, p2.v, p2.w};
        for (int i = 0; i < 3; ++i) {
            g.dx[i] = d * ((q1[i] - q2[i]) * (p0.y - p2.y) - (q0[i] - q2[i]) * (p1.y - p2.y));
            g.dy[i] = -d * ((q1[i] - q2[i]) * (p0.x - p2.x) - (q0[i] - q2[i]) * (p1.x - p2.x));
            if (!std::isfinite(g.dx[i]) || !std::isfinite(g.dy[i]))
                return;
        }
    } else {
        return; // fewer than three vertices cover no area
    }
    // Decides which way an exact half goes: 2.5 plus 0x8000 gives texel 3, plus 0x7FFF gives texel
    // 2. A coordinate that falls along x, or is constant in x and falls along y, rounds its halves
    // down.
    const auto roundingOf = [](float ddx, float ddy) -> std::int32_t {
        if (ddx > 0)
            return 0x8000;
        if (ddx < 0)
            return 0x7FFF;
        return ddy >= 0 ? 0x8000 : 0x7FFF;
    };
    g.uRound = roundingOf(g.dx[0], g.dy[0]);
    g.vRound = roundingOf(g.dx[1], g.dy[1]);

    IRect clip = state.clip;
    // The writes in drawSpan are bounded by this rectangle alone, so it must lie inside the
    // target.
    clip.left = std::max(clip.left, 0);
    clip.top = std::max(clip.top, 0);
    clip.right = std::min(clip.right, target->width());
    clip.bottom = std::min(clip.bottom, target->height());
    if (clip.left >= clip.right || clip.top >= clip.bottom)
        return;

    std::uint8_t* pixels = target->lockPixels(1, 0);
    if (!pixels)
        return;
    const std::int64_t targetStride = target->rowBytes();
    const std::uint8_t* targetEnd = target->getPixelsEnd();
    // Rows must hold the full width, and the buffer must reach the last pixel of the last row.
    if (targetStride < std::int64_t(target->width()) * pixelBytes || !targetEnd ||
        std::uint64_t(targetEnd - pixels) <
            std::uint64_t(targetStride) * std::uint64_t(target->height() - 1) +
                std::uint64_t(target->width()) * std::uint64_t(pixelBytes)) {
        target->unlockPixels();
        return;
    }

    Texture texture;
    bool textureLocked = false;
    // The target is already locked here, so a texture that fails the checks must release both.
    if (!textureOf(source, variant, texelBytes, texture, textureLocked)) {
        if (textureLocked)
            source->unlockPixels();
        target->unlockPixels();
        return;
    }

    // The bare colour pointer stays valid because getDefault() holds its palette in a static
    // pointer.
    const PixelWriter writer{variant, std::uint32_t(std::clamp(state.opacity, 0, 255)),
                             IPalette::getDefault()->colours()};
    // Without mode 2, pixels whose texel falls outside the image are left untouched.
    const bool wrapU = state.horizontalFillMode == 2;
    const bool wrapV = state.verticalFillMode == 2;

    // Top vertex: the smallest y, then the smallest x, then the first.
    std::int32_t top = 0;
    for (std::int32_t i = 1; i < count; ++i) {
        const EdgeTableVertex &a = table[std::size_t(i)], &b = table[std::size_t(top)];
        if (a.y < b.y || (a.y == b.y && a.x < b.x))
            top = i;
    }

    const auto drawSpan = [&](const Edge& a, const Edge& b) {
        // The chains are named by their direction through the vertices, so which edge is on the
        // left is decided anew for each row.
        const Edge& start = a.X <= b.X ? a : b;
        const Edge& end = a.X <= b.X ? b : a;
        const std::int64_t x0 = std::max<std::int64_t>(start.X, clip.left);
        // The right end is excluded: crossings at 2.3 and 5.6 become 3 and 6 and fill pixels 3, 4
        // and 5, so polygons sharing an edge do not overlap.
        const std::int64_t x1 = std::min<std::int64_t>(end.X, clip.right);
        // Edges of a polygon that is not convex can fall out of step.
        if (x0 >= x1 || start.Y != end.Y || start.Y < clip.top || start.Y >= clip.bottom)
            return;
        std::uint8_t* dst = pixels + start.Y * targetStride + x0 * pixelBytes;
        // Unsigned, so that far-off coordinates wrap instead of overflowing.
        std::uint64_t u = toFixed(start.value[0]) + std::uint64_t(g.uRound);
        std::uint64_t v = toFixed(start.value[1]) + std::uint64_t(g.vRound);
        std::uint64_t w = toFixed(start.value[2]);
        const std::uint64_t du = toFixed(g.dx[0]);
        const std::uint64_t dv = toFixed(g.dx[1]);
        const std::uint64_t dw = toFixed(g.dx[2]);
        // Brings the values forward over the pixels cut off by the left clip edge.
        if (x0 > start.X) {
            const auto k = std::uint64_t(x0 - start.X);
            u += k * du;
            v += k * dv;
            w += k * dw;
        }
        // A weight of exactly 1.0 along the whole span makes u and v plain texel coordinates, and
        // the division per pixel can be left out.
        const bool affine = w == 65536 && dw == 0;
        for (std::int64_t x = x0; x < x1; ++x, dst += pixelBytes, u += du, v += dv, w += dw) {
            std::int32_t tu, tv;
            if (affine) {
                tu = high16(std::int64_t(u));
                tv = high16(std::int64_t(v));
            } else {
                // A weight at or below 0 lies behind the eye: nothing to map.
                const auto sw64 = std::int64_t(w);
                if (sw64 <= 0)
                    continue;
                // The reciprocal of w in 16.16. Since u and v are divided by w here, the vertices
                // must bring them already multiplied by w.
                const std::int64_t z = (std::int64_t(1) << 32) / sw64;
                tu = bits32to47(z, std::int64_t(u));
                tv = bits32to47(z, std::int64_t(v));
            }
            if (!texelCoordinate(tu, texture.width, wrapU) || !texelCoordinate(tv, texture.height, wrapV))
                continue;
            writer.write(dst, texture.base + std::int64_t(tv) * texture.stride + std::int64_t(tu) * texelBytes);
        }
    };

    Edge left, right;
    std::int32_t leftIndex = top, rightIndex = top;
    // Both chains draw on this one count, so each edge is handed out at most once and the walk
    // ends even for odd shapes.
    std::int32_t edgesLeft = count;
    while (edgesLeft > 0) {
        // Passes over edges without rows, such as horizontal ones or those outside the clip.
        while (left.rows <= 0 && edgesLeft > 0) {
            const std::int32_t next = leftIndex == 0 ? count - 1 : leftIndex - 1;
            setUpEdge(left, table[std::size_t(leftIndex)], table[std::size_t(next)], g, clip);
            leftIndex = next;
            --edgesLeft;
        }
        while (right.rows <= 0 && edgesLeft > 0) {
            const std::int32_t next = rightIndex == count - 1 ? 0 : rightIndex + 1;
            setUpEdge(right, table[std::size_t(rightIndex)], table[std::size_t(next)], g, clip);
            rightIndex = next;
            --edgesLeft;
        }
        bool done = false;
        // Runs until one edge is used up; the outer loop then replaces that edge while the other
        // goes on from where it stands.
        while (left.rows > 0 && right.rows > 0) {
            if (left.Y >= clip.bottom) {
                done = true;
                break;
            }
            drawSpan(left, right);
            left.advance();
            right.advance();
        }
        if (done)
            break;
    }

    if (textureLocked)
        source->unlockPixels();
    target->unlockPixels();
}

} // namespace

// Expects four bytes per texel and per pixel; black texels are holes.
void scanConvert32(const ScanConvertState& state, std::int32_t count, const TexturedVertex* vertices)
{
    fill(state, count, vertices, Variant::Rgb32);
}

void scanConvert32Alpha(const ScanConvertState& state, std::int32_t count, const TexturedVertex* vertices)
{
    fill(state, count, vertices, Variant::Alpha32);
}

// One-byte texels are looked up in the default palette and written as four-byte pixels; the
// opacity is not used.
void scanConvertIndexed32(const ScanConvertState& state, std::int32_t count, const TexturedVertex* vertices)
{
    fill(state, count, vertices, Variant::Indexed32);
}

// Indexes are copied unchanged into a target of one byte per pixel, so source and target need to
// share a palette for the colours to match.
void scanConvertIndexed8(const ScanConvertState& state, std::int32_t count, const TexturedVertex* vertices)
{
    fill(state, count, vertices, Variant::Indexed8);
}

} // namespace TW::PolygonScanConverter
