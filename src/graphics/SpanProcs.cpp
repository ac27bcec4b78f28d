/*
 * Draws one row of pixels at a time, with one procedure for each pairing of an operation with a
 * source and a destination format. The choosers at the end (spanProc32, spanProc8, spanProc24)
 * return a plain function pointer, or null for a pairing they do not serve, and the caller then
 * runs it with a SpanContext holding the row's pointers, widths, mask, opacity and colour table.
 * Templates fix the format differences when compiled, so the inner loops do not test them for each
 * pixel. Some coded rows are decoded into per-thread buffers first and then drawn or scaled from
 * there.
 */
#include "graphics/SpanProcs.h"

#include "graphics/IPalette.h"
#include "graphics/PixelFormat.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TW {

namespace {

using namespace SpanOp;

inline std::uint32_t load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store32(std::uint8_t* p, std::uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// A four-byte mask counts by its colour bits alone: a mask pixel of 0xFF000000 is unset,
// 0x00000001 is set. With any other maskBytes the mask is read as one byte a pixel.
inline bool maskSet(const SpanContext& c, std::int32_t i)
{
    if (c.maskBytes == 4)
        return (load32(c.mask + 4 * std::size_t(i)) & 0x00FFFFFFu) != 0;
    return c.mask[i] != 0;
}

// Tests colour, not alpha. Black is the transparent key of 32-bit sources, so 0xFF000000 fails
// here despite its full alpha, while 0x00000001 passes.
inline bool opaqueColour(std::uint32_t s)
{
    return (s & 0x00FFFFFFu) != 0;
}

inline std::uint32_t opacityWithAlpha(std::uint32_t d, std::uint32_t s, std::uint32_t o)
{
    // Alpha 0 on a pixel with colour is taken as no alpha given, and the span's opacity counts
    // alone. Otherwise the two multiply: opacity 128 and alpha 128 give 16384 / 255 = 64. The + 1
    // turns 0..255 into a weight out of 256, so 255 becomes the full source.
    const std::uint32_t a = s >> 24;
    const std::uint32_t k = a != 0 ? (o * a) / 255 : o;
    return blend(d, s, k + 1);
}

// ---- 32-bit sources onto 32-bit destinations

void copy32(SpanContext& c)
{
    // The length is srcWidth, not dstWidth as in most loops below, so the destination must have
    // room for srcWidth pixels.
    std::memcpy(c.dst, c.src, 4 * std::size_t(c.srcWidth));
}

template <bool Alpha17>
void maskedCopy32(SpanContext& c)
{
    for (std::int32_t i = 0; i < c.dstWidth; ++i) {
        const std::uint32_t s = load32(c.src + 4 * std::size_t(i));
        if (!maskSet(c, i) || !opaqueColour(s))
            continue;
        const std::uint32_t a = s >> 24;
        std::uint8_t* d = c.dst + 4 * std::size_t(i);
        // Only a partial alpha of a format 17 source is blended. Alpha 0 and 255 both store the
        // source as it is, its alpha byte included.
        store32(d, Alpha17 && a != 0 && a != 255 ? blendPixel(load32(d), s) : s);
    }
}

void inverseMaskedCopy32(SpanContext& c)
{
    for (std::int32_t i = 0; i < c.dstWidth; ++i) {
        const std::uint32_t s = load32(c.src + 4 * std::size_t(i));
        // Draws where the mask is unset. The source's alpha is not weighed here: a
        // half-transparent pixel replaces the destination outright.
        if (!maskSet(c, i) && opaqueColour(s))
            store32(c.dst + 4 * std::size_t(i), s);
    }
}

void opacity32(SpanContext& c)
{
    const auto o = std::uint32_t(c.opacity);
    for (std::int32_t i = 0; i < c.dstWidth; ++i) {
        const std::uint32_t s = load32(c.src + 4 * std::size_t(i));
        if (!opaqueColour(s))
            continue;
        std::uint8_t* d = c.dst + 4 * std::size_t(i);
        store32(d, opacityWithAlpha(load32(d), s, o));
    }
}

template <bool Alpha17>
inline void alphaPixel(std::uint8_t* d, std::uint32_t s)
{
    if (!opaqueColour(s))
        return;
    const std::uint32_t a = s >> 24;
    if (a == 0 || a == 255) {
        store32(d, s);
        return;
    }
    const std::uint32_t dv = load32(d);
    // A format 17 source keeps its own alpha over a destination without colour. Blending there
    // would darken it towards black and make the result opaque.
    if (Alpha17 && (dv & 0x00FFFFFFu) == 0)
        store32(d, s);
    else
        store32(d, blend(dv, s, a + 1));
}

// One pixel of an alpha span. `skipping` holds while a stretch without colour goes
// on: such a stretch takes in opaque pixels without colour too, while one of them
// met elsewhere is drawn as opaque.
template <bool Alpha17>
inline void alphaStep(std::uint8_t* d, std::uint32_t s, bool& skipping)
{
    // From the start of a span, 0xFF000000 is stored as black; straight after 0x00000000 the same
    // pixel is skipped, because the stretch is still running. A colourless pixel with alpha below
    // 255 is skipped either way and starts a stretch.
    const std::uint32_t a = s >> 24;
    if (!opaqueColour(s) && (skipping || a != 255)) {
        skipping = true;
        return;
    }
    skipping = false;
    if (a == 0 || a == 255) {
        store32(d, s);
        return;
    }
    const std::uint32_t dv = load32(d);
    store32(d, Alpha17 && (dv & 0x00FFFFFFu) == 0 ? s : blend(dv, s, a + 1));
}

// The flag is passed by reference so that alpha32 can hand over in the middle of a span and take
// the state back afterwards. Calling this on parts of a row in order gives the same pixels as one
// call on the whole row.
template <bool Alpha17>
void alphaSteps(const std::uint8_t* s, std::uint8_t* d, std::int32_t n, bool& skipping)
{
    for (std::int32_t i = 0; i < n; ++i)
        alphaStep<Alpha17>(d + 4 * std::size_t(i), load32(s + 4 * std::size_t(i)), skipping);
}

template <bool Alpha17>
void alphaScalar32(SpanContext& c)
{
    bool skipping = false;
    alphaSteps<Alpha17>(c.src, c.dst, c.dstWidth, skipping);
}

#if defined(__SSE2__)
// The low 32 bits of x * k in each lane, k below 2^16 and held in both halves of
// its lane: the products of x's halves, the high one's carry added in.
inline __m128i multiplyLow32(__m128i x, __m128i k)
{
    // The 16-bit multiplies treat each half alone. Shifting the high parts left by 16 adds the low
    // half's carry to the upper half and drops the upper half's own overflow. For 0x00028000 * 2
    // the low half gives 0 with carry 1, the upper half 4 + 1, together 0x00050000.
    const __m128i low = _mm_mullo_epi16(x, k);
    const __m128i carry = _mm_mulhi_epu16(x, k);
    return _mm_add_epi32(low, _mm_slli_epi32(carry, 16));
}

// blend() on four pixels, each with its own k: the same 32-bit arithmetic lane by
// lane, wrap-around included, so every result is the scalar one.
inline __m128i blend4(__m128i d, __m128i s, __m128i k)
{
    const __m128i rbMask = _mm_set1_epi32(0x00FF00FF), gMask = _mm_set1_epi32(0x0000FF00);
    // multiplyLow32 wants k in both halves of the lane. This works because k stays far below 2^16:
    // callers pass an alpha plus one, at most 256.
    const __m128i k2 = _mm_or_si128(k, _mm_slli_epi32(k, 16));
    const __m128i drb = _mm_and_si128(d, rbMask), dg = _mm_and_si128(d, gMask);
    // Red and blue share one multiplication, green has its own, so the channels have gaps to grow
    // into. A negative difference wraps and is put right by the mask: from 200 to 100 at weight
    // 129, -12900 shifted by 8 acts as -51, which leaves 149.
    const __m128i rb = _mm_add_epi32(
        drb, _mm_srli_epi32(multiplyLow32(_mm_sub_epi32(_mm_and_si128(s, rbMask), drb), k2), 8));
    const __m128i g =
        _mm_add_epi32(dg, _mm_srli_epi32(multiplyLow32(_mm_sub_epi32(_mm_and_si128(s, gMask), dg), k2), 8));
    // Whatever alphas went in, the blended pixels come out with alpha 255.
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(rb, rbMask), _mm_and_si128(g, gMask)),
                        _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

inline __m128i select4(__m128i mask, __m128i yes, __m128i no)
{
    // Each mask lane has to be all ones or all zeros, as the compare instructions leave it; a
    // mixed lane would mingle bits of both pixels.
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i load4(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Byte masks of the lanes holding pixels of alpha 255, and pixels without colour.
inline int opaqueLanes(__m128i v)
{
    const __m128i alphas = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    // The mask has four bits for each pixel: 0xF is the first pixel, 0xF000 the last, 0xFFFF all
    // four. The tests in alpha32 rely on this layout.
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alphas), alphas));
}

inline int colourlessLanes(__m128i v)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(0x00FFFFFF)), _mm_setzero_si128()));
}
#endif

// Four pixels at a time: opaque stretches stored as they are read, stretches
// without colour skipped, other groups blended together; groups holding an opaque
// pixel without colour, drawn as the pixels before it say, go one pixel at a time.
template <bool Alpha17>
void alpha32(SpanContext& c)
{
#if defined(__SSE2__)
    const std::uint8_t* s = c.src;
    std::uint8_t* d = c.dst;
    const std::int32_t n = c.dstWidth;
    bool skipping = false;
    std::int32_t i = 0;
    while (i + 4 <= n) {
        std::size_t at = 4 * std::size_t(i);
        __m128i v = load4(s + at);
        const int opaque = opaqueLanes(v), colourless = colourlessLanes(v);
        // While a stretch is being skipped, the first pixel must have colour. It then ends the
        // stretch, and the opaque pixels after it are drawn whether they have colour or not. If
        // the first one had none, it would still belong to the stretch and the group could not be
        // stored whole.
        if (opaque == 0xFFFF && (!skipping || (colourless & 0xF) == 0)) {
            do {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at), v);
                i += 4;
                // The bound is tested before load4 runs, so no group is read that reaches past the
                // span. The loaded group stays in v for the next store.
                at += 16;
            } while (i + 4 <= n && opaqueLanes(v = load4(s + at)) == 0xFFFF);
            skipping = false;
            continue;
        }
        // The mirror case: if the first pixel is skipped, the other three follow it. An opaque
        // first pixel outside a stretch would have to be drawn, so such a group goes on to the
        // checks below.
        if (colourless == 0xFFFF && (skipping || (opaque & 0xF) == 0)) {
            do {
                i += 4;
                at += 16;
            } while (i + 4 <= n && colourlessLanes(load4(s + at)) == 0xFFFF);
            skipping = true;
            continue;
        }
        // Both masks are set for an opaque pixel without colour, whose fate hangs on the pixel
        // before it. alphaSteps decides it and leaves the flag right for the next group.
        if ((opaque & colourless) != 0) {
            alphaSteps<Alpha17>(s + at, d + at, 4, skipping);
            i += 4;
            continue;
        }
        // No opaque pixel without colour: every pixel is drawn alike whatever came before.
        skipping = (colourless & 0xF000) != 0;
        const __m128i colours = _mm_set1_epi32(0x00FFFFFF), zero = _mm_setzero_si128();
        const __m128i dv = load4(d + at);
        const __m128i a = _mm_srli_epi32(v, 24);
        // Lanes that take the source unblended, as in alphaStep: alpha 0, alpha 255 and, for
        // format 17 sources, a destination without colour.
        __m128i source = _mm_or_si128(_mm_cmpeq_epi32(a, _mm_set1_epi32(255)), _mm_cmpeq_epi32(a, zero));
        if constexpr (Alpha17)
            source = _mm_or_si128(source, _mm_cmpeq_epi32(_mm_and_si128(dv, colours), zero));
        const __m128i drawn = select4(source, v, blend4(dv, v, _mm_add_epi32(a, _mm_set1_epi32(1))));
        // All four lanes are stored at once, so pixels without colour get their old destination
        // value written back instead of being left out.
        const __m128i keep = _mm_cmpeq_epi32(_mm_and_si128(v, colours), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at), select4(keep, dv, drawn));
        i += 4;
    }
    // The last one to three pixels, with the state the groups left. A tail starting with
    // 0xFF000000 is skipped or drawn according to the group before it. With n - i at 0 nothing
    // happens.
    alphaSteps<Alpha17>(s + 4 * std::size_t(i), d + 4 * std::size_t(i), n - i, skipping);
#else
    alphaScalar32<Alpha17>(c);
#endif
}

void mirrorCopy32(SpanContext& c)
{
    // The width comes from srcWidth: destination column 0 takes source pixel n - 1, and the last
    // column takes pixel 0. Source and destination must not overlap, as early stores would alter
    // pixels still to be read.
    const std::int32_t n = c.srcWidth;
    for (std::int32_t i = 0; i < n; ++i)
        store32(c.dst + 4 * std::size_t(i), load32(c.src + 4 * std::size_t(n - 1 - i)));
}

template <bool Alpha17>
void mirrorAlpha32(SpanContext& c)
{
    // Uses alphaPixel, which has no memory of earlier pixels. A colourless pixel is left out here
    // even at alpha 255, unlike in alpha32, which draws it outside a skipped stretch.
    const std::int32_t n = c.srcWidth;
    for (std::int32_t i = 0; i < n; ++i)
        alphaPixel<Alpha17>(c.dst + 4 * std::size_t(i), load32(c.src + 4 * std::size_t(n - 1 - i)));
}

template <bool Alpha17>
void inverseMaskedOpacity32(SpanContext& c)
{
    const auto o = std::uint32_t(c.opacity);
    for (std::int32_t i = 0; i < c.dstWidth; ++i) {
        const std::uint32_t s = load32(c.src + 4 * std::size_t(i));
        if (maskSet(c, i) || !opaqueColour(s))
            continue;
        std::uint8_t* d = c.dst + 4 * std::size_t(i);
        // The weight is the span's opacity alone; the source's alpha byte is not multiplied in as
        // opacity32 does. Format 17 sources go through blendOrSeed, the others through blend.
        store32(d, Alpha17 ? blendOrSeed(load32(d), s, o) : blend(load32(d), s, o + 1));
    }
}

void maskedOpacity32(SpanContext& c)
{
    const auto o = std::uint32_t(c.opacity);
    for (std::int32_t i = 0; i < c.dstWidth; ++i) {
        const std::uint32_t s = load32(c.src + 4 * std::size_t(i));
        if (!maskSet(c, i) || !opaqueColour(s))
            continue;
        std::uint8_t* d = c.dst + 4 * std::size_t(i);
        // Here too the opacity alone is the weight, whichever of the two source formats is drawn.
        store32(d, blend(load32(d), s, o + 1));
    }
}

// Tiling: the span once, then whole rows from the row base, then the rest.
template <std::size_t Bytes>
void tileBytes(SpanContext& c)
{
    // The first piece runs from c.src to the end of the image row, later pieces start at the row
    // base. With a 10-pixel image entered at column 7, srcWidth is 3 and a span of 25 is filled
    // with 3 + 10 + 10 + 2 pixels.
    std::int32_t left = c.dstWidth;
    std::uint8_t* d = c.dst;
    if (c.srcWidth >= left) {
        std::memcpy(d, c.src, Bytes * std::size_t(left));
        return;
    }
    std::memcpy(d, c.src, Bytes * std::size_t(c.srcWidth));
    d += Bytes * std::size_t(c.srcWidth);
    left -= c.srcWidth;
    // Without an image width the repeat length falls back to srcWidth.
    const std::int32_t whole = c.imageWidth > 0 ? c.imageWidth : c.srcWidth;
    while (left >= whole) {
        std::memcpy(d, c.srcRowBase, Bytes * std::size_t(whole));
        d += Bytes * std::size_t(whole);
        left -= whole;
    }
    std::memcpy(d, c.srcRowBase, Bytes * std::size_t(left));
}

// ---- palette sources; Dst is the destination element writer

struct To32 {
    static constexpr std::size_t kBytes = 4;
    static void put(const SpanContext& c, std::uint8_t* d, std::uint8_t i) { store32(d, c.colours[i]); }
    static void mix(const SpanContext& c, std::uint8_t* d, std::uint8_t i)
    {
        store32(d, mixColour(load32(d), c.colours[i], std::uint32_t(c.opacity)));
    }
};

struct To24 {
    static constexpr std::size_t kBytes = 3;
    static void putColour(std::uint8_t* d, std::uint32_t v)
    {
        // Lowest byte first, the same order in which the 24-bit blitter fills rectangles, so spans
        // and fills of one colour match.
        d[0] = std::uint8_t(v);
        d[1] = std::uint8_t(v >> 8);
        d[2] = std::uint8_t(v >> 16);
    }
    static void put(const SpanContext& c, std::uint8_t* d, std::uint8_t i) { putColour(d, c.colours[i]); }
    static void mix(const SpanContext& c, std::uint8_t* d, std::uint8_t i)
    {
        const std::uint32_t s = c.colours[i];
        const auto o = std::uint32_t(c.opacity);
        for (int k = 0; k < 3; ++k)
            d[k] = std::uint8_t(mix255(d[k], (s >> (8 * k)) & 0xFF, o));
    }
};

struct To8 {
    static constexpr std::size_t kBytes = 1;
    // The index is stored untranslated, so it shows the intended colour only if source and target
    // mean the same palette.
    static void put(const SpanContext&, std::uint8_t* d, std::uint8_t i) { *d = i; }
    static void mix(const SpanContext& c, std::uint8_t* d, std::uint8_t i)
    {
        // Indices cannot be mixed as numbers. Both are turned into colours through the same table,
        // mixed there, and the result is brought back to an index through the inverse table.
        const std::uint32_t mixed = mixColour(c.colours[*d], c.colours[i], std::uint32_t(c.opacity));
        *d = c.inverse[colourKey15(mixed)];
    }
};

template <class Dst>
void paletteCopy(SpanContext& c)
{
    // Index targets need no translation and copy srcWidth bytes in one go; the wider targets look
    // up dstWidth pixels one by one.
    if constexpr (Dst::kBytes == 1) {
        std::memcpy(c.dst, c.src, std::size_t(c.srcWidth));
    } else {
        for (std::int32_t i = 0; i < c.dstWidth; ++i)
            Dst::put(c, c.dst + Dst::kBytes * std::size_t(i), c.src[i]);
    }
}

template <class Dst>
void paletteMasked(SpanContext& c)
{
    for (std::int32_t i = 0; i < c.dstWidth; ++i)
        if (maskSet(c, i) && c.src[i] != 0)
            Dst::put(c, c.dst + Dst::kBytes * std::size_t(i), c.src[i]);
}

template <class Dst>
void paletteInverseMasked(SpanContext& c)
{
    // No test for index 0 here, in contrast to paletteMasked: wherever the mask is unset the pixel
    // is written.
    for (std::int32_t i = 0; i < c.dstWidth; ++i)
        if (!maskSet(c, i))
            Dst::put(c, c.dst + Dst::kBytes * std::size_t(i), c.src[i]);
}

template <class Dst>
void paletteOpacity(SpanContext& c)
{
    for (std::int32_t i = 0; i < c.dstWidth; ++i)
        if (c.src[i] != 0)
            Dst::mix(c, c.dst + Dst::kBytes * std::size_t(i), c.src[i]);
}

template <class Dst>
void paletteAlpha(SpanContext& c)
{
    // Indices carry no alpha, so this operation comes down to a copy that leaves out index 0.
    for (std::int32_t i = 0; i < c.dstWidth; ++i)
        if (c.src[i] != 0)
            Dst::put(c, c.dst + Dst::kBytes * std::size_t(i), c.src[i]);
}

template <class Dst>
void paletteMirror(SpanContext& c)
{
    // Index 0 is written as well. spanProc32 uses this for both mirror operations, so mirrored
    // palette rows on 32-bit targets come out without gaps.
    const std::int32_t n = c.srcWidth;
    for (std::int32_t i = 0; i < n; ++i)
        Dst::put(c, c.dst + Dst::kBytes * std::size_t(i), c.src[n - 1 - i]);
}

template <class Dst, bool IndexZeroToo>
void paletteInverseMaskedOpacity(SpanContext& c)
{
    // IndexZeroToo splits the targets: spanProc8 passes true and mixes index 0 in like any colour,
    // spanProc32 passes false and leaves it out.
    for (std::int32_t i = 0; i < c.dstWidth; ++i)
        if (!maskSet(c, i) && (IndexZeroToo || c.src[i] != 0))
            Dst::mix(c, c.dst + Dst::kBytes * std::size_t(i), c.src[i]);
}

template <class Dst>
void paletteMaskedOpacity(SpanContext& c)
{
    for (std::int32_t i = 0; i < c.dstWidth; ++i)
        if (maskSet(c, i) && c.src[i] != 0)
            Dst::mix(c, c.dst + Dst::kBytes * std::size_t(i), c.src[i]);
}

template <class Dst>
void paletteTile(SpanContext& c)
{
    // Guards the modulo below against a division by zero. Unlike tileBytes, the repeat starts
    // again at c.src and not at the row base, so the pattern is the srcWidth pixels given.
    if (c.srcWidth <= 0)
        return;
    for (std::int32_t i = 0; i < c.dstWidth; ++i)
        Dst::put(c, c.dst + Dst::kBytes * std::size_t(i), c.src[i % c.srcWidth]);
}

// ---- coded sources

enum class Placement { Whole, Clipped, Mirrored };

// Maps a run [x, x + n) of the coded row to destination columns; false when
// nothing of it is drawn.
template <Placement P>
inline bool place(const SpanContext& c, std::int32_t x, std::int32_t n, std::int32_t& at, std::int32_t& count)
{
    if constexpr (P == Placement::Whole) {
        at = x;
        count = n;
    } else if constexpr (P == Placement::Clipped) {
        // The run is cut to [spanStart, spanEnd) and shifted so that spanStart lands on column 0.
        // A run of 5 at column 8 in a span from 10 to 20 gives a = 10 and b = 13, hence 3 pixels
        // at column 0. An empty cut leaves at and count unset, so callers must check the result
        // first.
        const std::int32_t a = x > c.spanStart ? x : c.spanStart;
        const std::int32_t b = x + n < c.spanEnd ? x + n : c.spanEnd;
        if (a >= b)
            return false;
        at = a - c.spanStart;
        count = b - a;
    } else {
        // The run's last column becomes its first: in a row of 100, columns 10 to 14 land on 85 to
        // 89. Since a run has a single value, its inner order need not be turned.
        at = c.srcWidth - x - n;
        count = n;
    }
    return count > 0;
}

// Plain coded rows: runs of index 0 skipped, literals written whatever their index.
template <class Dst, Placement P>
void rle8Row(SpanContext& c)
{
    // walkRow calls the first function for runs and the second for single literals, each with its
    // column in the coded row. Only place() knows how that column maps to the destination.
    c.rle8->walkRow(
        [&](std::int32_t x, std::int32_t n, std::uint8_t i, std::uint32_t, bool) {
            std::int32_t at, count;
            if (i == 0 || !place<P>(c, x, n, at, count))
                return;
            if constexpr (Dst::kBytes == 1) {
                std::memset(c.dst + at, i, std::size_t(count));
            } else if constexpr (Dst::kBytes == 4) {
                const std::uint32_t v = c.colours[i];
                auto* d = c.dst + 4 * std::size_t(at);
                for (std::int32_t k = 0; k < count; ++k)
                    store32(d + 4 * std::size_t(k), v);
            } else {
                for (std::int32_t k = 0; k < count; ++k)
                    Dst::put(c, c.dst + Dst::kBytes * std::size_t(at + k), i);
            }
        },
        [&](std::int32_t x, std::uint8_t i, std::uint32_t, bool) {
            std::int32_t at, count;
            if (place<P>(c, x, 1, at, count))
                Dst::put(c, c.dst + Dst::kBytes * std::size_t(at), i);
        });
}

template <class Dst>
void rle8Opacity(SpanContext& c)
{
    // Differs from rle8Row in two ways: literals of index 0 are left out too, and columns are used
    // without place(), so the destination must hold the full coded row.
    c.rle8->walkRow(
        [&](std::int32_t x, std::int32_t n, std::uint8_t i, std::uint32_t, bool) {
            if (i != 0)
                for (std::int32_t k = 0; k < n; ++k)
                    Dst::mix(c, c.dst + Dst::kBytes * std::size_t(x + k), i);
        },
        [&](std::int32_t x, std::uint8_t i, std::uint32_t, bool) {
            if (i != 0)
                Dst::mix(c, c.dst + Dst::kBytes * std::size_t(x), i);
        });
}

// Scratch rows kept for each thread, so that drawing a row does not allocate once they are large
// enough. Pixels and their scaled copy are in use together and therefore need separate buffers.
thread_local std::vector<std::uint8_t> t_indexRow;
thread_local std::vector<std::uint32_t> t_pixelRow;
thread_local std::vector<std::uint32_t> t_scaledRow;
thread_local std::vector<std::uint8_t> t_scaledIndexRow;

template <class T>
T* rowBuffer(std::vector<T>& v, std::int32_t n)
{
    // Buffers only grow, and old contents stay in them. Users must clear or overwrite the part
    // they read, and a pointer from an earlier call may dangle after a larger request on the same
    // buffer.
    if (v.size() < std::size_t(n))
        v.resize(std::size_t(n));
    return v.data();
}

// The mirrored row decoded into a zeroed buffer, then its span drawn with the
// transparent-skipping procedure.
template <class Dst>
void rle8MirrorClipped(SpanContext& c)
{
    std::uint8_t* row = rowBuffer(t_indexRow, c.srcWidth);
    std::memset(row, 0, std::size_t(c.srcWidth));
    SpanContext into = c;
    into.dst = row;
    rle8Row<To8, Placement::Mirrored>(into);
    SpanContext draw = c;
    // The span bounds count columns of the already mirrored row. Because the buffer was zeroed,
    // columns the coded row skips read as index 0 and paletteAlpha leaves the destination alone
    // there; literals of index 0 vanish in the same way.
    draw.src = row + c.spanStart;
    draw.dstWidth = std::min(c.dstWidth, c.spanEnd - c.spanStart);
    paletteAlpha<Dst>(draw);
}

template <class Dst>
void rle8Scaled(SpanContext& c)
{
    std::uint8_t* row = rowBuffer(t_indexRow, c.srcWidth);
    c.rle8->decodeRowToIndices(row, true);
    std::uint8_t* scaled = rowBuffer(t_scaledIndexRow, c.dstWidth);
    // Only [spanStart, spanEnd) is stretched to dstWidth. The loop after it writes each scaled
    // pixel, index 0 included, so nothing of the old destination shows through.
    scaleRow(row + c.spanStart, c.spanEnd - c.spanStart, scaled, c.dstWidth);
    for (std::int32_t i = 0; i < c.dstWidth; ++i)
        Dst::put(c, c.dst + Dst::kBytes * std::size_t(i), scaled[i]);
}

// count pixels of one value, four at a time where the machine has the registers;
// the last four of a run of four or more overlap the ones before rather than end
// in a loop of single pixels.
inline void fill32(std::uint8_t* d, std::uint32_t v, std::int32_t count)
{
    std::int32_t k = 0;
#if defined(__SSE2__)
    if (count >= 4) {
        const __m128i four = _mm_set1_epi32(static_cast<int>(v));
        // Stops while at least one pixel remains for the store after the loop. For count 10 it
        // writes 0 to 7, then the last store covers 6 to 9. Writing 6 and 7 twice is harmless
        // because the value is the same.
        for (; k + 4 < count; k += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * std::size_t(k)), four);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * std::size_t(count - 4)), four);
        return;
    }
#endif
    for (; k < count; ++k)
        store32(d + 4 * std::size_t(k), v);
}

// Coded rows with alpha onto 32-bit destinations; Seed for destination 17.
template <bool Seed>
inline std::uint32_t alphaOnto(std::uint32_t d, std::uint32_t s, std::uint32_t a)
{
    return Seed ? blendOrSeed(d, s, a) : blend(d, s, a + 1);
}

// A run of one colour at one alpha below 255, four pixels at a time where the
// machine has the registers.
template <bool Seed>
inline void alphaRun(std::uint8_t* d, std::uint32_t s, std::uint32_t a, std::int32_t count)
{
    std::int32_t k = 0;
#if defined(__SSE2__)
    // Mostly single pixels at the edges of shapes: those go straight to the tail.
    if (count >= 4) {
        const __m128i source = _mm_set1_epi32(static_cast<int>(s)), weight = _mm_set1_epi32(static_cast<int>(a + 1));
        // What a destination pixel without colour receives when Seed is on: the source colour with
        // the run's alpha in the top byte, not a blend against black.
        const __m128i seed = _mm_set1_epi32(static_cast<int>((a << 24) | (s & 0x00FFFFFFu)));
        const __m128i colours = _mm_set1_epi32(0x00FFFFFF);
        // Unlike fill32, the groups must not overlap, since a pixel blended twice would take too
        // much of the source. For count 10 two groups cover 0 to 7 and the plain loop does 8 and
        // 9.
        for (; k + 3 < count; k += 4) {
            auto* at = reinterpret_cast<__m128i*>(d + 4 * std::size_t(k));
            const __m128i dv = _mm_loadu_si128(at);
            __m128i out = blend4(dv, source, weight);
            if constexpr (Seed)
                out = select4(_mm_cmpeq_epi32(_mm_and_si128(dv, colours), _mm_setzero_si128()), seed, out);
            _mm_storeu_si128(at, out);
        }
    }
#endif
    for (; k < count; ++k)
        store32(d + 4 * std::size_t(k), alphaOnto<Seed>(load32(d + 4 * std::size_t(k)), s, a));
}

template <bool Seed, Placement P>
void rleAlphaRow(SpanContext& c)
{
    // Kept apart from c, which the pixel stores could otherwise change for all the
    // compiler knows.
    std::uint8_t* const dst = c.dst;
    const std::uint32_t* const colourTable = c.colours;
    c.rleAlpha->walkRow(
        [&](std::int32_t x, std::int32_t n, std::uint8_t i, std::uint32_t a, bool hasAlpha) {
            std::int32_t at, count;
            if (i == 0 || !place<P>(c, x, n, at, count))
                return;
            const std::uint32_t s = colourTable[i];
            std::uint8_t* d = dst + 4 * std::size_t(at);
            // Nothing to blend. Without alpha the table's entry is stored unchanged; at alpha 255
            // its top byte is replaced by 255.
            if (!hasAlpha || a == 255) {
                const std::uint32_t v = hasAlpha ? (a << 24) | (s & 0xFFFFFFu) : s;
                fill32(d, v, count);
            } else {
                alphaRun<Seed>(d, s, a, count);
            }
        },
        [&](std::int32_t x, std::uint8_t i, std::uint32_t a, bool hasAlpha) {
            // Literals do not test for index 0, so one is drawn with the table's first colour,
            // while a run of index 0 is skipped.
            std::int32_t at, count;
            if (!place<P>(c, x, 1, at, count))
                return;
            std::uint8_t* d = dst + 4 * std::size_t(at);
            const std::uint32_t s = colourTable[i];
            store32(d, hasAlpha ? alphaOnto<Seed>(load32(d), s, a) : s);
        });
}

template <bool Seed>
void rleAlphaOpacity(SpanContext& c)
{
    const auto o = std::uint32_t(c.opacity);
    c.rleAlpha->walkRow(
        [&](std::int32_t x, std::int32_t n, std::uint8_t i, std::uint32_t a, bool) {
            if (i == 0)
                return;
            // Run alpha and span opacity join into one alpha: opacity 128 and alpha 200 give 25600
            // / 255 = 100. Worked out once for the run, since it is the same for all its pixels.
            const std::uint32_t f = (o * a) / 255;
            for (std::int32_t k = 0; k < n; ++k) {
                std::uint8_t* d = c.dst + 4 * std::size_t(x + k);
                store32(d, alphaOnto<Seed>(load32(d), c.colours[i], f));
            }
        },
        [&](std::int32_t x, std::uint8_t i, std::uint32_t a, bool) {
            std::uint8_t* d = c.dst + 4 * std::size_t(x);
            store32(d, alphaOnto<Seed>(load32(d), c.colours[i], (o * a) / 255));
        });
}

// Decoded through the colour table into 32-bit pixels, transparent pixels 0.
void decodeAlphaRow(SpanContext& c, std::uint32_t* row)
{
    std::memset(row, 0, 4 * std::size_t(c.srcWidth));
    c.rleAlpha->decodeRowToColors(c.colours, row, false);
}

void rleAlphaMirrorClipped(SpanContext& c)
{
    std::uint32_t* row = rowBuffer(t_pixelRow, c.srcWidth);
    // Cleared because the buffer may hold an earlier row. Columns the coded row does not touch
    // stay 0, and alpha32 skips them.
    std::memset(row, 0, 4 * std::size_t(c.srcWidth));
    SpanContext into = c;
    into.dst = reinterpret_cast<std::uint8_t*>(row);
    rleAlphaRow<false, Placement::Mirrored>(into);
    SpanContext draw = c;
    draw.src = reinterpret_cast<const std::uint8_t*>(row + c.spanStart);
    draw.dstWidth = std::min(c.dstWidth, c.spanEnd - c.spanStart);
    alpha32<false>(draw);
}

void rleAlphaScaled(SpanContext& c)
{
    std::uint32_t* row = rowBuffer(t_pixelRow, c.srcWidth);
    decodeAlphaRow(c, row);
    std::uint32_t* scaled = rowBuffer(t_scaledRow, c.dstWidth);
    scaleRow(row + c.spanStart, c.spanEnd - c.spanStart, scaled, c.dstWidth);
    // The scaled row replaces the destination whole; pixels that decoded as transparent are copied
    // as well.
    std::memcpy(c.dst, scaled, 4 * std::size_t(c.dstWidth));
}

template <class Dst>
SpanProc rle8Proc(std::int32_t op)
{
    switch (op) {
    case kSpanRleCopy:
        return rle8Row<Dst, Placement::Whole>;
    case kSpanRleCopyClipped:
        return rle8Row<Dst, Placement::Clipped>;
    case kSpanRleMirror:
        return rle8Row<Dst, Placement::Mirrored>;
    case kSpanRleMirrorClipped:
        return rle8MirrorClipped<Dst>;
    case kSpanRleScaled:
        return rle8Scaled<Dst>;
    case kSpanRleOpacity:
        return rle8Opacity<Dst>;
    default:
        return nullptr;
    }
}

template <bool Seed>
SpanProc rleAlphaProc(std::int32_t op)
{
    // The operations chosen here are the coded-row ones only; asking for a plain copy or alpha
    // span of a coded source yields null. Mirrored-clipped and scaled rows use the same procedure
    // for both destination formats.
    switch (op) {
    case kSpanRleCopy:
        return rleAlphaRow<Seed, Placement::Whole>;
    case kSpanRleCopyClipped:
        return rleAlphaRow<Seed, Placement::Clipped>;
    case kSpanRleMirror:
        return rleAlphaRow<Seed, Placement::Mirrored>;
    case kSpanRleMirrorClipped:
        return rleAlphaMirrorClipped;
    case kSpanRleScaled:
        return rleAlphaScaled;
    case kSpanRleOpacity:
        return rleAlphaOpacity<Seed>;
    default:
        return nullptr;
    }
}

template <bool Alpha17>
SpanProc source32Proc(std::int32_t op)
{
    // Alpha17 follows the source format: spanProc32 passes true for kPix32Alpha sources and does
    // not consult the destination. Copies, plain opacity and masked opacity are the same for both.
    switch (op) {
    case kSpanCopy:
        return copy32;
    case kSpanMaskedCopy:
        return maskedCopy32<Alpha17>;
    case kSpanInverseMaskedCopy:
        return inverseMaskedCopy32;
    case kSpanOpacity:
        return opacity32;
    case kSpanAlpha:
        return alpha32<Alpha17>;
    case kSpanMirrorCopy:
        return mirrorCopy32;
    case kSpanMirrorAlpha:
        return mirrorAlpha32<Alpha17>;
    case kSpanInverseMaskedOpacity:
        return inverseMaskedOpacity32<Alpha17>;
    case kSpanMaskedOpacity:
        return maskedOpacity32;
    case kSpanTile:
        return tileBytes<4>;
    default:
        return nullptr;
    }
}

// ---- 24-bit sources onto 32-bit destinations: the row is widened to opaque
// 32-bit pixels and handed to the 32-bit procedure of the same operation.

template <SpanProc Proc>
void from24(SpanContext& c)
{
    thread_local std::vector<std::uint8_t> row;
    // The full image row is widened, not just the span, because tiling goes back to the row base
    // and the span may start anywhere in the row.
    const std::int32_t n = c.imageWidth;
    row.resize(4 * std::size_t(n));
    const std::uint8_t* p = c.srcRowBase;
    // Alpha 255 throughout means alpha32 never starts a skipped stretch, so black pixels are drawn
    // there. The procedures that test colour alone, such as opacity32 and mirrorAlpha32, still
    // leave black out.
    for (std::int32_t i = 0; i < n; ++i, p += 3)
        store32(row.data() + 4 * std::size_t(i),
                0xFF000000u | p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16));
    SpanContext wide = c;
    wide.srcRowBase = row.data();
    // The byte offset is turned into a pixel offset and back: 21 bytes into the 24-bit row is
    // pixel 7, which is 28 bytes into the widened one.
    wide.src = row.data() + 4 * std::size_t((c.src - c.srcRowBase) / 3);
    Proc(wide);
}

SpanProc source24Proc(std::int32_t op)
{
    switch (op) {
    case kSpanCopy:
        return from24<copy32>;
    case kSpanMaskedCopy:
        return from24<maskedCopy32<false>>;
    case kSpanInverseMaskedCopy:
        return from24<inverseMaskedCopy32>;
    case kSpanOpacity:
        return from24<opacity32>;
    case kSpanAlpha:
        return from24<alpha32<false>>;
    case kSpanMirrorCopy:
        return from24<mirrorCopy32>;
    case kSpanMirrorAlpha:
        return from24<mirrorAlpha32<false>>;
    case kSpanInverseMaskedOpacity:
        return from24<inverseMaskedOpacity32<false>>;
    case kSpanMaskedOpacity:
        return from24<maskedOpacity32>;
    case kSpanTile:
        return from24<tileBytes<4>>;
    default:
        return nullptr;
    }
}

} // namespace

SpanProc alphaSpanByPixel32(std::int32_t srcFormat)
{
    // Gives the one-pixel-at-a-time form of alpha32, whose results must equal those of the
    // four-pixel form. Other source formats get null.
    if (srcFormat == PixelFormat::kPix32Alpha)
        return alphaScalar32<true>;
    return srcFormat == PixelFormat::kPix32 ? alphaScalar32<false> : nullptr;
}

SpanProc spanProc32(std::int32_t op, std::int32_t srcFormat, std::int32_t dstFormat)
{
    switch (srcFormat) {
    case PixelFormat::kPix24:
        return source24Proc(op);
    case PixelFormat::kPix32Alpha:
        return source32Proc<true>(op);
    case PixelFormat::kPix32:
        return source32Proc<false>(op);
    case PixelFormat::kPixPalette8:
        switch (op) {
        case kSpanCopy:
            return paletteCopy<To32>;
        case kSpanMaskedCopy:
            return paletteMasked<To32>;
        case kSpanInverseMaskedCopy:
            return paletteInverseMasked<To32>;
        case kSpanOpacity:
            return paletteOpacity<To32>;
        case kSpanAlpha:
            return paletteAlpha<To32>;
        case kSpanMirrorCopy:
        case kSpanMirrorAlpha:
            return paletteMirror<To32>;
        case kSpanInverseMaskedOpacity:
            return paletteInverseMaskedOpacity<To32, false>;
        case kSpanMaskedOpacity:
            return paletteMaskedOpacity<To32>;
        case kSpanTile:
            return paletteTile<To32>;
        default:
            return nullptr;
        }
    case PixelFormat::kPixRLE8:
        return rle8Proc<To32>(op);
    case PixelFormat::kPixRLEAlpha8:
        // Only this source format looks at the destination format: format 17 seeds pixels without
        // colour, format 16 blends, and any other destination is refused.
        if (dstFormat == PixelFormat::kPix32Alpha)
            return rleAlphaProc<true>(op);
        if (dstFormat == PixelFormat::kPix32)
            return rleAlphaProc<false>(op);
        return nullptr;
    default:
        return nullptr;
    }
}

SpanProc spanProc8(std::int32_t op, std::int32_t srcFormat)
{
    if (srcFormat == PixelFormat::kPixRLE8)
        return rle8Proc<To8>(op);
    if (srcFormat != PixelFormat::kPixPalette8)
        return nullptr;
    // kSpanMirrorAlpha has no case here and gives null, though spanProc32 serves it for palette
    // sources; callers have to test the result.
    switch (op) {
    case kSpanCopy:
        return paletteCopy<To8>;
    case kSpanMaskedCopy:
        return paletteMasked<To8>;
    case kSpanInverseMaskedCopy:
        return paletteInverseMasked<To8>;
    case kSpanOpacity:
        return paletteOpacity<To8>;
    case kSpanAlpha:
        return paletteAlpha<To8>;
    case kSpanMirrorCopy:
        return paletteMirror<To8>;
    case kSpanInverseMaskedOpacity:
        return paletteInverseMaskedOpacity<To8, true>;
    case kSpanMaskedOpacity:
        return paletteMaskedOpacity<To8>;
    case kSpanTile:
        return paletteTile<To8>;
    default:
        return nullptr;
    }
}

SpanProc spanProc24(std::int32_t op, std::int32_t srcFormat)
{
    if (srcFormat == PixelFormat::kPixRLE8)
        return rle8Proc<To24>(op);
    if (srcFormat != PixelFormat::kPixPalette8)
        return nullptr;
    // The smallest set: mirrored alpha and both masked opacity operations give null for 24-bit
    // targets.
    switch (op) {
    case kSpanCopy:
        return paletteCopy<To24>;
    case kSpanMaskedCopy:
        return paletteMasked<To24>;
    case kSpanInverseMaskedCopy:
        return paletteInverseMasked<To24>;
    case kSpanOpacity:
        return paletteOpacity<To24>;
    case kSpanAlpha:
        return paletteAlpha<To24>;
    case kSpanMirrorCopy:
        return paletteMirror<To24>;
    case kSpanTile:
        return paletteTile<To24>;
    default:
        return nullptr;
    }
}

} // namespace TW
