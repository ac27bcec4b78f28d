// The software blitters and span procedures on small images, pixel by pixel.
#include "graphics/SoftwareBlitters.h"
#include "graphics/SpanProcs.h"
#include "graphics/TWImage.h"
#include "support/GraphicsDoubles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
using namespace TW;
using TWTest::TestCanvas;

// Draws tiny images through the software blitters and compares the resulting pixels with values
// worked out by hand or with the functions for one pixel. The arithmetic is checked first, because
// later tests take blend() and blendOrSeed() as the rule for what a pixel should be. Target
// supplies a canvas with a blitter attached, numbered() an image whose pixels tell their place,
// and coded() a run-length image whose colours tell their index. Clip, opacity, flip and fill
// modes are set on the blitter before the draw call that they affect. The long loops move runs
// across the groups in which the span code handles several pixels at once.
TEST(SpanArithmetic, BlendMixAndSeed)
{
    // Destination, source, weight of the source out of 256, and the expected result.
    struct Case {
        std::uint32_t d, s, k, want;
    };
    // The weight runs to 256, where the source replaces the destination in full. In the first row
    // 255 * 128 / 256 gives 127, or 0x7F; in the last a weight of 1 already takes the blue from
    // 0xFF to 0xFE. The second row shows that the result is opaque whatever the two alphas were.
    const Case cases[] = {
        {0xFF000000u, 0x00FFFFFFu, 128, 0xFF7F7F7Fu},
        {0x12345678u, 0x00ABCDEFu, 256, 0xFFABCDEFu},
        {0xFF0000FFu, 0xFF000000u, 1, 0xFF0000FEu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blend(c.d, c.s, c.k), c.want) << std::hex << c.d << " " << c.s;
    // A destination without colour is not blended: it takes the source's colour, with the given
    // alpha as its top byte. The alpha of 0xFF it had before does not matter.
    EXPECT_EQ(blendOrSeed(0xFF000000u, 0x00112233u, 0x40), 0x40112233u);
    // The 0x10 counts as colour, so this one is blended, and at 255 nothing of it is left.
    EXPECT_EQ(blendOrSeed(0xFF000010u, 0x00000000u, 255), 0xFF000000u);
    // An empty destination takes the whole source word, alpha included.
    EXPECT_EQ(blendPixel(0x00000000u, 0x80112233u), 0x80112233u);
    // The scale here is 255 and not 256, so 255 * 128 / 255 is exactly 128, where blend() gives
    // 127 for the same numbers.
    EXPECT_EQ(mix255(0, 255, 128), 128u);
    // 255 * 51 / 255 = 51, which is 0x33 in each channel.
    EXPECT_EQ(mixColour(0xFF000000u, 0xFFFFFFFFu, 51), 0xFF333333u);
}

TEST(SpanArithmetic, ScalerAndStepper)
{
    const int four[] = {10, 11, 12, 13};
    int out[10] = {};
    scaleRow(four, 2, out, 4); // 2 -> 4 picks 0, 1, 1, then the last pixel
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{10, 11, 11, 11}));
    // Halving picks columns 0 and 2.
    scaleRow(four, 4, out, 2);
    EXPECT_EQ(std::vector<int>(out, out + 2), (std::vector<int>{10, 12}));
    int ten[10], same[10];
    for (int i = 0; i < 10; ++i)
        ten[i] = i;
    // Equal lengths have to give a plain copy, including the last pixel, which is handled apart
    // when stretching.
    scaleRow(ten, 10, same, 10);
    EXPECT_EQ(std::vector<int>(same, same + 10), std::vector<int>(ten, ten + 10));
    // The steps 1, 2, 2 add up to 1, 3 and 5 rows taken in, so the latest row is 0, then 2, then
    // 4. The first step is 1 and not 2, as row 0 itself has to be taken in.
    VerticalStepper halve(8, 4);
    EXPECT_EQ(halve.rows(), 4);
    EXPECT_EQ(halve.next(), 1);
    EXPECT_EQ(halve.next(), 2);
    EXPECT_EQ(halve.next(), 2);
    VerticalStepper equal(3, 3);
    EXPECT_EQ(equal.next(), 1);
    EXPECT_EQ(equal.next(), 1);
}

// A canvas of the format with the blitter attached.
struct Target {
    // Declared before the blitter, so it is released after the blitter that draws on it.
    CountedPointer<TestCanvas> canvas = makeCounted<TestCanvas>();
    CountedPointer<APrimitiveRendererBlitter> blitter;
    Target(std::int32_t w, std::int32_t h, std::int32_t format = PixelFormat::kPix32)
    {
        canvas->allocate(w, h, format);
        blitter = createSoftwareBlitter(format);
        // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(blitter->attachTarget(canvas.get()));
    }
    // For 32-bit canvases with unpadded rows: it steps 4 bytes a pixel and width() pixels a row.
    // Tests on 24-bit and 8-bit canvases read the bytes themselves. The coordinates are not
    // checked.
    std::uint32_t at(std::int32_t x, std::int32_t y)
    {
        std::uint32_t v = 0;
        std::memcpy(&v, canvas->lockPixels() + 4 * std::size_t(y * canvas->width() + x), 4);
        return v;
    }
    // The row's pixels, low bytes (the test images number their columns there).
    std::vector<int> row(std::int32_t y)
    {
        // The numbers in the test images start at 1, so a 0 in this list is a pixel that was left
        // as it was.
        std::vector<int> out;
        for (std::int32_t x = 0; x < canvas->width(); ++x)
            out.push_back(int(at(x, y) & 0xFF));
        return out;
    }
};

// Pixel (x, y) = 0xFF000000 | y << 8 | (x + 1): every pixel tells where it came from.
CountedPointer<MemoryImage> numbered(std::int32_t w, std::int32_t h, std::int32_t format = PixelFormat::kPix32)
{
    auto image = makeCounted<MemoryImage>();
    image->allocate(w, h, format);
    // The last argument is the length of a row in bytes; the loop below relies on rows without
    // padding.
    image->setSize(w, h, w * 4);
    image->setPixelFormat(format);
    auto* p = image->lockPixels();
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            // The column must stay below 255, or x + 1 would spill into the byte that holds the
            // row.
            const std::uint32_t v = 0xFF000000u | std::uint32_t(y) << 8 | std::uint32_t(x + 1);
            std::memcpy(p + 4 * std::size_t(y * w + x), &v, 4);
        }
    return image;
}

TEST(Blitter, FillRectClipsAndKeepsAlpha)
{
    Target t(4, 3);
    t.blitter->setOpacity(10);
    // Clip and rectangle share columns 1 to 2 and rows 0 to 1. The four pixels read below are left
    // of the clip, inside both, right of the rectangle and below the clip.
    t.blitter->setClipRect({1, 0, 4, 2});
    t.blitter->fillRect(0x40ABCDEFu, {0, 0, 3, 3});
    EXPECT_EQ(t.at(0, 0), 0u);
    // The word arrives unchanged although the opacity is 10: filling does not apply the opacity,
    // and the alpha of 0x40 is stored as given.
    EXPECT_EQ(t.at(1, 1), 0x40ABCDEFu);
    EXPECT_EQ(t.at(3, 0), 0u);
    EXPECT_EQ(t.at(1, 2), 0u);

    Target t24(2, 1, PixelFormat::kPix24);
    t24.blitter->fillRect(0xFF112233u, {0, 0, 2, 1});
    const std::uint8_t* p = t24.canvas->lockPixels();
    // Three bytes a pixel, blue first, with the alpha dropped.
    EXPECT_EQ(std::vector<int>(p, p + 6), (std::vector<int>{0x33, 0x22, 0x11, 0x33, 0x22, 0x11}));

    Target t8(2, 1, PixelFormat::kPixPalette8);
    t8.blitter->fillRect(0xFFFF0000u, {0, 0, 2, 1}); // the default palette's order: blue 255 there
    // Looks the stored index up again and compares colours without their top byte, so the check
    // does not depend on which entry was chosen.
    EXPECT_EQ(IPalette::getDefault()->entry(t8.canvas->lockPixels()[0]) & 0xFFFFFFu, 0xFF0000u);
}

TEST(Blitter, RectangleClassesAndNormalising)
{
    Target t(6, 2);
    const auto image = numbered(3, 2);
    // An empty destination draws nothing and says so.
    EXPECT_FALSE(t.blitter->drawImage({2, 1, 2, 1}, image.get(), {0, 0, 3, 2}));
    // Begins at column 6, just past the right edge of a canvas 6 wide.
    EXPECT_FALSE(t.blitter->drawImage({6, 0, 9, 2}, image.get(), {0, 0, 3, 2}));
    // The corners are swapped on both axes. They are put in order, giving {1, 0, 4, 2}, and the
    // image is not mirrored by it: row 0 still reads 1, 2, 3.
    EXPECT_TRUE(t.blitter->drawImage({4, 2, 1, 0}, image.get(), {0, 0, 3, 2}));
    EXPECT_EQ(t.row(0), (std::vector<int>{0, 1, 2, 3, 0, 0}));
    // Clipped on the left: the source moves with it.
    EXPECT_TRUE(t.blitter->drawImage({-1, 0, 2, 2}, image.get(), {0, 0, 3, 2}));
    // Column -1 is cut off, so the source starts at its second column and puts 2, 3 in columns 0
    // and 1. The 2, 3 after them are left from the previous draw.
    EXPECT_EQ(t.row(1), (std::vector<int>{2, 3, 2, 3, 0, 0}));
}

TEST(Blitter, MirrorFlipAndTiles)
{
    const auto image = numbered(4, 3);
    {
        Target t(2, 1);
        t.blitter->flipFlags = 1; // columns 1-2 mirrored: the reflection inside the image, backwards
        EXPECT_TRUE(t.blitter->drawImage({0, 0, 2, 1}, image.get(), {0, 0, 2, 1}));
        // Mirrored within the whole image and not within the source rectangle: columns 0 and 1 of
        // 4 become columns 3 and 2, numbered 4 and 3.
        EXPECT_EQ(t.row(0), (std::vector<int>{4, 3}));
    }
    {
        Target t(1, 3);
        // Bit 2 turns the rows over: the top row of the target comes from row 2 of the image and
        // the bottom one from row 0.
        t.blitter->flipFlags = 2;
        EXPECT_TRUE(t.blitter->drawImage({0, 0, 1, 3}, image.get(), {0, 0, 1, 3}));
        EXPECT_EQ(t.at(0, 0) >> 8 & 0xFF, 2u);
        EXPECT_EQ(t.at(0, 2) >> 8 & 0xFF, 0u);
    }
    {
        Target t(8, 5);
        // Mode 2 repeats the source and cuts the last tile: 8 columns are two tiles of 3 and two
        // columns of a third, and 5 rows are two tiles of 2 and one row.
        t.blitter->horizontalFillMode = 2;
        t.blitter->verticalFillMode = 2;
        const auto narrow = numbered(3, 2);
        EXPECT_TRUE(t.blitter->drawImage({0, 0, 8, 5}, narrow.get(), {0, 0, 3, 2}));
        EXPECT_EQ(t.row(0), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2}));
        std::vector<int> rows;
        for (int y = 0; y < 5; ++y)
            rows.push_back(int(t.at(0, y) >> 8 & 0xFF));
        EXPECT_EQ(rows, (std::vector<int>{0, 1, 0, 1, 0}));
    }
}

TEST(Blitter, AlphaOpacityAndMasks)
{
    auto image = numbered(3, 1);
    auto* p = image->lockPixels();
    // The three cases that alpha drawing tells apart: colour with half alpha, alpha without
    // colour, and colour with alpha 0.
    const std::uint32_t half = 0x80FF0000u, none = 0x80000000u, noAlpha = 0x00123456u;
    std::memcpy(p, &half, 4);
    std::memcpy(p + 4, &none, 4);
    std::memcpy(p + 8, &noAlpha, 4);
    image->setHasAlpha(true);
    image->setPixelFormat(PixelFormat::kPix32Alpha);
    {
        Target t(3, 1, PixelFormat::kPix32Alpha);
        t.canvas->clear(0xFF000000u);
        t.blitter->fillRect(0, {0, 0, 1, 1}); // an empty pixel takes the source as it is
        EXPECT_TRUE(t.blitter->drawImage({0, 0, 3, 1}, image.get(), {0, 0, 3, 1}));
        EXPECT_EQ(t.at(0, 0), half);
        EXPECT_EQ(t.at(1, 0), 0xFF000000u); // black with alpha is transparent
        // Alpha 0 with a colour does not mean transparent: the pixel is written as it stands.
        EXPECT_EQ(t.at(2, 0), noAlpha);
    }
    {
        Target t(3, 1);
        t.canvas->clear(0xFF0000FFu);
        t.blitter->setOpacity(51);
        EXPECT_TRUE(t.blitter->drawImage({0, 0, 3, 1}, image.get(), {0, 0, 3, 1}));
        EXPECT_EQ(t.at(2, 0), blend(0xFF0000FFu, noAlpha, 52)); // alpha 0: the opacity alone
        // Opacity and alpha are multiplied first: 51 * 128 / 255 = 25, and adding 1 gives a weight
        // of 26 out of 256.
        EXPECT_EQ(t.at(0, 0), blend(0xFF0000FFu, half, 51 * 128 / 255 + 1));
    }
    {
        auto mask = makeCounted<MemoryImage>();
        mask->allocate(3, 1, PixelFormat::kPixPalette8);
        mask->setSize(3, 1, 3);
        // The middle pixel is the one that is set; the test counts on the others being 0 after
        // allocate().
        mask->lockPixels()[1] = 1;
        const auto plain = numbered(3, 1);
        for (std::uint8_t inverted : {0, 1}) {
            Target t(3, 1);
            t.blitter->applyImageState(ArtistImageState(mask, 0, 0, inverted));
            EXPECT_TRUE(t.blitter->drawImage({0, 0, 3, 1}, plain.get(), {0, 0, 3, 1}));
            // Pixels pass where the mask is not 0, so just the middle one is drawn; inverted, the
            // two outer ones are.
            EXPECT_EQ(t.row(0), inverted ? (std::vector<int>{1, 0, 3}) : (std::vector<int>{0, 2, 0}));
        }
    }
}

// Rows of stretches (opaque, colourless, half alpha) of every length from 1 to 9 at
// every start, drawn with alpha: each pixel as the rule for one pixel says, whatever
// the stretch scanning does four or two at a time.
TEST(Blitter, AlphaStretchesOfEveryLengthAndPlace)
{
    struct Case {
        const char* what;
        std::uint32_t stretch;
    } cases[] = {
        {"opaque", 0xFF336699u},
        {"colourless with half alpha", 0x80000000u},
        {"colourless without alpha", 0u},
        {"half alpha", 0x80CC8844u},
        {"alpha 0 with colour", 0x00123456u},
    };
    // Wide enough for the longest stretch at the last start, which ends at column 13, with other
    // pixels following it.
    constexpr std::int32_t kWidth = 24;
    for (const Case& c : cases)
        for (std::int32_t length = 1; length <= 9; ++length)
            for (std::int32_t start = 0; start < 5; ++start) {
                SCOPED_TRACE(testing::Message() << c.what << ", " << length << " from " << start);
                auto image = makeCounted<MemoryImage>();
                image->allocate(kWidth, 1, PixelFormat::kPix32);
                image->setSize(kWidth, 1, kWidth * 4);
                image->setPixelFormat(PixelFormat::kPix32Alpha);
                image->setHasAlpha(true);
                std::vector<std::uint32_t> source(kWidth);
                // Outside the stretch the columns cycle through translucent red, opaque green and
                // empty, so moving the start changes which kinds of pixel border the stretch.
                for (std::int32_t x = 0; x < kWidth; ++x)
                    source[std::size_t(x)] = x >= start && x < start + length ? c.stretch
                        : (x % 3 == 0) ? 0x40FF0000u : (x % 3 == 1) ? 0xFF00FF00u : 0u;
                std::memcpy(image->lockPixels(), source.data(), 4 * source.size());
                Target t(kWidth, 1);
                t.canvas->clear(0xFF101010u);
                ASSERT_TRUE(t.blitter->drawImage({0, 0, kWidth, 1}, image.get(), {0, 0, kWidth, 1}));
                for (std::int32_t x = 0; x < kWidth; ++x) {
                    const std::uint32_t s = source[std::size_t(x)], a = s >> 24;
                    // The order of the tests matters: a pixel without colour leaves the ground
                    // whatever its alpha, so it has to be sorted out before alpha 0 and 255, which
                    // copy the source word. The rest is blended with alpha + 1 as weight.
                    const std::uint32_t expected = (s & 0xFFFFFFu) == 0 ? 0xFF101010u
                        : (a == 0 || a == 255)                     ? s
                                                                   : blend(0xFF101010u, s, a + 1);
                    EXPECT_EQ(t.at(x, 0), expected) << "at " << x;
                }
            }
}

// The alpha span four pixels at a time against the same span one pixel at a time:
// sources mixing alphas 0, 1, 127, 128, 254 and 255 with colours (none among them)
// over destinations with and without colour, rows 1 to 17 pixels wide, so that every
// kind of pixel stands at every place of a group of four and in the tail.
TEST(SpanProcs, FourPixelAlphaSpanDrawsAsOnePixelAtATime)
{
    const std::uint32_t alphas[] = {0, 1, 127, 128, 254, 255};
    const std::uint32_t colours[] = {0x000000u, 0x000001u, 0x123456u, 0xFF00FFu, 0xFFFFFFu, 0x80FF01u};
    const std::uint32_t grounds[] = {0xFF101010u, 0xFF000000u, 0x00000000u, 0xFFFFFFFFu, 0x7F0080FFu};
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t a : alphas)
        for (std::uint32_t c : colours)
            pixels.push_back(a << 24 | c);
    for (std::int32_t format : {PixelFormat::kPix32, PixelFormat::kPix32Alpha}) {
        // The first procedure is the one normally chosen for these formats, the second the plain
        // reference it has to match.
        const SpanProc fast = spanProc32(SpanOp::kSpanAlpha, format, PixelFormat::kPix32);
        const SpanProc byPixel = alphaSpanByPixel32(format);
        ASSERT_TRUE(fast && byPixel);
        for (std::int32_t width = 1; width <= 17; ++width)
            for (std::size_t pattern = 0; pattern < 3 * pixels.size(); ++pattern) {
                SCOPED_TRACE(testing::Message() << "format " << format << ", width " << width << ", pattern " << pattern);
                // Strides prime to the table's size walk every pixel past every other.
                const std::size_t stride = 1 + pattern / pixels.size() * 6;
                // One pixel more than the span is told about, to catch a write past the end of the
                // row.
                std::vector<std::uint32_t> source(std::size_t(width) + 1), ground(std::size_t(width) + 1);
                for (std::size_t x = 0; x < source.size(); ++x) {
                    source[x] = pixels[(pattern + x * stride) % pixels.size()];
                    ground[x] = grounds[(pattern + x) % std::size(grounds)];
                }
                // Spans blend into their destination in place, so both procedures need their own
                // copy of the same ground.
                std::vector<std::uint32_t> a = ground, b = ground;
                SpanContext context;
                context.src = reinterpret_cast<const std::uint8_t*>(source.data());
                context.dstWidth = context.srcWidth = width;
                context.dst = reinterpret_cast<std::uint8_t*>(a.data());
                fast(context);
                context.dst = reinterpret_cast<std::uint8_t*>(b.data());
                byPixel(context);
                EXPECT_EQ(a, b);
                EXPECT_EQ(a.back(), ground.back()); // nothing past the row
            }
    }
}

std::string be32(std::uint32_t v)
{
    // Built from a list of characters, so zero bytes stay in the string instead of ending it.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A coded image whose palette numbers the indices: colour i = 0xFF0000ii.
CountedPointer<TWImage> coded(std::uint32_t version, std::int32_t w, std::int32_t h, const std::string& rows)
{
    std::string file = be32(TWImage::kSignature) + be32(version) + be32(1);
    file += char(w);
    file += char(h);
    // The length is given because a plain C string would end at its first zero byte.
    file += std::string("\0\0\x08\x01", 4);
    // Width, height and this length take one byte each, which limits the rows to 255 bytes in
    // total.
    file += char(rows.size());
    file += rows;
    auto image = makeCounted<TWImage>();
    image->readFrom(file);
    auto palette = makeCounted<IPalette>("numbers", std::initializer_list<std::uint32_t>{});
    for (int i = 0; i < 256; ++i)
        palette->setEntry(i, 0xFF000000u | std::uint32_t(i));
    // With this palette the low byte of a drawn pixel is the index it came from, so row() can read
    // indices straight from a 32-bit target.
    image->setPaletteReference(palette);
    return image;
}

TEST(Blitter, CodedImages)
{
    // Rows of 3: [run 0 x1, literals 5 6] and [run 7 x3].
    const std::string rows = {1, 0, 2, 5, 6, 3, 7, 0};
    const auto image = coded(0x10003, 3, 2, rows);
    {
        Target t(5, 3);
        t.canvas->clear(0xFF000009u);
        // The destination is one column wider than the source. Without a fill mode nothing is
        // stretched, so column 4 keeps its 9.
        EXPECT_TRUE(t.blitter->drawCompressedImage({1, 1, 5, 3}, image.get(), {0, 0, 3, 2}));
        EXPECT_EQ(t.row(0), (std::vector<int>{9, 9, 9, 9, 9}));
        EXPECT_EQ(t.row(1), (std::vector<int>{9, 9, 5, 6, 9})); // the run of 0 is skipped
        EXPECT_EQ(t.row(2), (std::vector<int>{9, 7, 7, 7, 9}));
    }
    {
        Target t(3, 1);
        t.blitter->flipFlags = 1;
        EXPECT_TRUE(t.blitter->drawCompressedImage({0, 0, 3, 1}, image.get(), {0, 0, 3, 1}));
        EXPECT_EQ(t.row(0), (std::vector<int>{6, 5, 0}));
    }
    {
        Target t(6, 2);
        // Mode 1 stretches the source over the destination, where mode 2 repeats it.
        t.blitter->horizontalFillMode = 1;
        EXPECT_TRUE(t.blitter->drawCompressedImage({0, 0, 6, 2}, image.get(), {0, 0, 3, 2}));
        EXPECT_EQ(t.row(0), (std::vector<int>{0, 5, 5, 6, 6, 6})); // picks 0, 1, 1, 2, 2, then the last
        EXPECT_EQ(t.row(1), (std::vector<int>{7, 7, 7, 7, 7, 7}));
    }
    {
        // Tiled, the destination 10 rows above the clip with a source 8 rows high: row 2 first.
        std::string tall;
        for (int y = 0; y < 8; ++y)
            tall += std::string{1, char(10 + y), 0};
        const auto stripes = coded(0x10003, 1, 8, tall);
        Target t(1, 3);
        t.blitter->verticalFillMode = 2;
        // Ten rows lie above the canvas. 10 mod 8 = 2, so the first visible row is source row 2,
        // index 10 + 2 = 12, and the third is index 14.
        EXPECT_TRUE(t.blitter->drawCompressedImage({0, -10, 1, 3}, stripes.get(), {0, 0, 1, 8}));
        EXPECT_EQ(t.at(0, 0) & 0xFF, 12u);
        EXPECT_EQ(t.at(0, 2) & 0xFF, 14u);
    }
    {
        // Mode-coded with alpha: a run at alpha 0x40 seeds an empty pixel, blends onto a full one.
        const std::string alphaRows = {(char)254, 2, 5, 0x40, 0};
        const auto translucent = coded(0x10004, 2, 1, alphaRows);
        Target t(2, 1, PixelFormat::kPix32Alpha);
        // Fills the second pixel and leaves the first at 0, so that one run meets both kinds of
        // destination.
        t.blitter->fillRect(0xFF0000FFu, {1, 0, 2, 1});
        EXPECT_TRUE(t.blitter->drawCompressedImage({0, 0, 2, 1}, translucent.get(), {0, 0, 2, 1}));
        EXPECT_EQ(t.at(0, 0), 0x40000005u);
        EXPECT_EQ(t.at(1, 0), blend(0xFF0000FFu, 0xFF000005u, 0x41));
    }
}

// Coded runs with alpha of every length from 1 to 17 over grounds with and without
// colour: each pixel blended (or seeded, on targets with alpha) as one pixel alone.
TEST(Blitter, CodedAlphaRunsOfEveryLength)
{
    constexpr std::int32_t kWidth = 17;
    const std::uint32_t grounds[] = {0xFF000000u, 0xFF102030u, 0xFFFFFFFFu};
    for (std::int32_t format : {PixelFormat::kPix32, PixelFormat::kPix32Alpha})
        for (std::uint32_t alpha : {0u, 1u, 127u, 128u, 254u})
            for (std::int32_t length = 1; length <= kWidth; ++length) {
                SCOPED_TRACE(testing::Message() << "format " << format << ", alpha " << alpha << ", length " << length);
                std::string row = {char(254), char(length), 5, char(alpha), 0};
                // The rest of the row is a run of index 0, which is skipped, so the ground must
                // show through there.
                if (length < kWidth)
                    row += std::string{char(kWidth - length), 0, 0};
                const auto image = coded(0x10004, kWidth, 1, row);
                Target t(kWidth, 1, format);
                // One fill for each pixel, so that neighbours differ and a group handled together
                // mixes grounds with and without colour.
                for (std::int32_t x = 0; x < kWidth; ++x)
                    t.blitter->fillRect(grounds[std::size_t(x) % std::size(grounds)], {x, 0, x + 1, 1});
                ASSERT_TRUE(t.blitter->drawCompressedImage({0, 0, kWidth, 1}, image.get(), {0, 0, kWidth, 1}));
                for (std::int32_t x = 0; x < kWidth; ++x) {
                    const std::uint32_t ground = grounds[std::size_t(x) % std::size(grounds)];
                    // Past the run the ground stays. Targets with alpha seed the colourless
                    // ground, while plain ones blend it like the others. On plain targets alpha 0
                    // still has a weight of 1 and not 0, so it can change a pixel slightly.
                    const std::uint32_t expected = x >= length                     ? ground
                        : format == PixelFormat::kPix32Alpha ? blendOrSeed(ground, 0xFF000005u, alpha)
                                                             : blend(ground, 0xFF000005u, alpha + 1);
                    EXPECT_EQ(t.at(x, 0), expected) << "at " << x;
                }
            }
}

TEST(Blitter, PaletteTargetsAndMissingProcedures)
{
    Target t(3, 1, PixelFormat::kPixPalette8);
    auto image = makeCounted<MemoryImage>();
    image->allocate(3, 1, PixelFormat::kPixPalette8);
    image->setSize(3, 1, 3);
    image->lockPixels()[0] = 0;
    image->lockPixels()[1] = 20;
    image->lockPixels()[2] = 30;
    EXPECT_TRUE(t.blitter->drawImage({0, 0, 3, 1}, image.get(), {0, 0, 3, 1}));
    const std::uint8_t* p = t.canvas->lockPixels();
    // The indices arrive unchanged on a target of the same format.
    EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{0, 20, 30}));
    // No procedure for 32-bit sources on 8-bit targets: nothing is drawn.
    EXPECT_FALSE(t.blitter->drawImage({0, 0, 3, 1}, numbered(3, 1).get(), {0, 0, 3, 1}));
}

} // namespace

namespace {

TEST(Blitter, TilingWithOpacityStaysInsideTheSource)
{
    const auto image = TW::makeCounted<TW::MemoryImage>();
    image->allocate(2, 1, TW::PixelFormat::kPix32);
    image->setSize(2, 1, 8);
    image->setPixelFormat(TW::PixelFormat::kPix32);
    const std::uint32_t px[2] = {0xFF0000FFu, 0x00000000u};
    std::memcpy(image->lockPixels(), px, 8);
    Target t(5, 1);
    t.canvas->clear(0xFF000000u);
    t.blitter->horizontalFillMode = 2;
    t.blitter->setOpacity(255 - 1);
    EXPECT_TRUE(t.blitter->drawImage({0, 0, 5, 1}, image.get(), {0, 0, 2, 1}));
    // Each piece from the one source row: the transparent column stays untouched.
    EXPECT_EQ(t.row(0), (std::vector<int>{254, 0, 254, 0, 254}));
}

} // namespace
