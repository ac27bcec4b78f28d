// The polygon scan converter: which pixels a polygon owns, which texel each one
// takes on the affine and the perspective path, the fill modes, the four pixel
// writes, and the input it refuses; and the Skia renderer's textured fill.
#include "graphics/PolygonScanConverter.h"
#include "graphics/SkiaRenderer.h"
#include "support/GraphicsDoubles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace TW;

namespace {

CountedPointer<TWTest::TestCanvas> canvas(std::int32_t w, std::int32_t h, std::int32_t format, std::uint32_t fill = 0)
{
    auto c = makeCounted<TWTest::TestCanvas>();
    c->allocate(w, h, format);
    // The fill is a 32-bit colour, so it applies to four-byte formats alone. For a palette canvas
    // it is ignored, and the test writes the index bytes itself.
    if (bytesPerPixel(format) == 4)
        c->clear(fill);
    return c;
}

std::uint32_t word(IImageBase& image, std::int32_t x, std::int32_t y)
{
    std::uint32_t c = 0;
    // The raw four bytes are read with alpha, using rowBytes so that padded rows work. The caller
    // keeps x and y inside a 32-bit image; nothing is checked here.
    std::memcpy(&c, image.lockPixels() + std::size_t(y) * std::size_t(image.rowBytes()) + std::size_t(x) * 4, 4);
    return c;
}

void setWord(IImageBase& image, std::int32_t x, std::int32_t y, std::uint32_t c)
{
    std::memcpy(image.lockPixels() + std::size_t(y) * std::size_t(image.rowBytes()) + std::size_t(x) * 4, &c, 4);
}

// Covered runs per row: "row:first-last" separated by spaces.
std::string coverage(IImageBase& image)
{
    std::string out;
    for (std::int32_t y = 0; y < image.height(); ++y)
        for (std::int32_t x = 0; x < image.width();) {
            // A word of zero means not covered. This holds because the fixture clears its target
            // to 0 and fills its texture with opaque white, so a written pixel can't be zero.
            if (word(image, x, y) == 0) {
                ++x;
                continue;
            }
            std::int32_t last = x;
            // The bound is tested before the read, so a run that reaches the right edge ends
            // there. A row with gaps gives several entries with the same row number.
            while (last + 1 < image.width() && word(image, last + 1, y) != 0)
                ++last;
            out += (out.empty() ? "" : " ") + std::to_string(y) + ":" + std::to_string(x) + "-" + std::to_string(last);
            x = last + 1;
        }
    return out;
}

struct Fixture {
    CountedPointer<TWTest::TestCanvas> target;
    CountedPointer<TWTest::TestCanvas> texture;
    ScanConvertState state;

    Fixture(std::int32_t w, std::int32_t h, std::int32_t tw, std::int32_t th, std::int32_t format = PixelFormat::kPix32)
        : target(canvas(w, h, format)), texture(canvas(tw, th, PixelFormat::kPix32, 0xFFFFFFFFu))
    {
        // The state holds plain pointers, and the fixture's counted members keep both images alive
        // for as long as it is used. The clip starts as the whole target, so a test narrows it
        // only to check clipping.
        state.clip = {0, 0, w, h};
        state.target = target.get();
        state.texturedFill = true;
        state.source = texture.get();
    }
};

// Texture coordinates that put texel column c at x = c (u' = x), rows likewise.
TexturedVertex at(float x, float y, const IImageBase& texture, float w = 1.0f)
{
    TexturedVertex v;
    v.x = x;
    v.y = y;
    // A u of 1 stands for the last column, so dividing by width - 1 makes the column equal to x:
    // in an 8-wide texture x = 7 gives u = 1. Both coordinates are multiplied by w, as the
    // perspective path expects. The texture needs at least two columns and two rows, or this
    // divides by zero.
    v.u = x / float(texture.width() - 1) * w;
    v.v = y / float(texture.height() - 1) * w;
    v.w = w;
    return v;
}

TEST(ScanConverter, OwnsTopRowsAndLeftColumns)
{
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> points;
        const char* covered;
    } cases[] = {
        {"whole-pixel triangle", {{0, 0}, {4, 0}, {0, 4}}, "0:0-3 1:0-2 2:0-1 3:0-0"},
        {"either winding", {{0, 0}, {0, 4}, {4, 0}}, "0:0-3 1:0-2 2:0-1 3:0-0"},
        // The top vertex is the left one of the flat top; the first row starts at ceil(0.5).
        {"flat top", {{5.5f, 1}, {5.5f, 4}, {0.5f, 4}, {0.5f, 1}}, "1:1-5 2:1-5 3:1-5"},
        {"sub-pixel square", {{1.2f, 1.2f}, {3.2f, 1.2f}, {3.2f, 3.2f}, {1.2f, 3.2f}}, "2:2-3 3:2-3"},
    };
    for (const Case& c : cases) {
        Fixture f(8, 8, 8, 8);
        // Mode 2 wraps texels in both directions, so a pixel missing from the result is one the
        // polygon does not own, not one whose texel fell outside the texture.
        f.state.horizontalFillMode = f.state.verticalFillMode = 2;
        std::vector<TexturedVertex> v;
        for (auto [x, y] : c.points)
            v.push_back(at(x, y, *f.texture));
        // A row owns the columns from ceil(left) up to, but not including, ceil(right), and rows
        // follow the same rule. The square from 1.2 to 3.2 covers 2 and 3, since both ends round
        // up, to 2 and 4. In the triangle, row 3 runs from 0 to 1 and keeps one pixel.
        PolygonScanConverter::scanConvert32(f.state, std::int32_t(v.size()), v.data());
        EXPECT_EQ(coverage(*f.target), c.covered) << c.name;
    }
}

TEST(ScanConverter, ClipCutsRowsAndColumns)
{
    Fixture f(8, 8, 8, 8);
    f.state.clip = {2, 2, 5, 4};
    const TexturedVertex v[] = {at(0, 0, *f.texture), at(7, 0, *f.texture), at(7, 7, *f.texture),
                                at(0, 7, *f.texture)};
    PolygonScanConverter::scanConvert32(f.state, 4, v);
    // The clip's right and bottom are exclusive: 2 to 5 leaves columns 2 to 4, and 2 to 4 leaves
    // rows 2 and 3.
    EXPECT_EQ(coverage(*f.target), "2:2-4 3:2-4");
}

// One row of a texture whose column c is the colour c + 1.
struct RowTexture : Fixture {
    explicit RowTexture(std::int32_t mode) : Fixture(4, 1, 4, 1)
    {
        for (std::int32_t c = 0; c < 4; ++c)
            setWord(*texture, c, 0, 0xFF000000u | std::uint32_t(c + 1));
        state.horizontalFillMode = mode;
    }
};

TEST(ScanConverter, WrapsOrClipsTexelColumns)
{
    for (std::int32_t mode : {2, 0}) {
        RowTexture f(mode);
        f.target->clear(0xFF0000AAu);
        // u' runs from -1 at x = 0 to 3 at x = 4: pixel 0 reads column -1.
        TexturedVertex v[4] = {{0, 0, 0, -1.0f / 3, 0, 1}, {4, 0, 0, 1, 0, 1}, {4, 1, 0, 1, 0, 1}, {0, 1, 0, -1.0f / 3, 0, 1}};
        PolygonScanConverter::scanConvert32(f.state, 4, v);
        // Pixel x reads column x - 1. For pixel 0, mode 2 wraps column -1 round to column 3, whose
        // colour is 4, while mode 0 leaves the background as it was.
        const std::uint32_t first = mode == 2 ? 0xFF000004u : 0xFF0000AAu;
        EXPECT_EQ(word(*f.target, 0, 0), first) << mode;
        EXPECT_EQ(word(*f.target, 1, 0), 0xFF000001u) << mode;
        EXPECT_EQ(word(*f.target, 3, 0), 0xFF000003u) << mode;
    }
}

TEST(ScanConverter, PerspectiveWithEvenWeightsMatchesAffine)
{
    // The same quad with w = 1 (affine path) and w = 2 (perspective path, u and v
    // premultiplied): every pixel takes the same texel.
    std::vector<std::uint32_t> results[2];
    for (int pass = 0; pass < 2; ++pass) {
        Fixture f(16, 16, 16, 16);
        for (std::int32_t y = 0; y < 16; ++y)
            for (std::int32_t x = 0; x < 16; ++x)
                setWord(*f.texture, x, y, 0xFF000000u | std::uint32_t(y << 8 | x));
        const float w = pass == 0 ? 1.0f : 2.0f;
        const TexturedVertex v[] = {at(0, 0, *f.texture, w), at(15, 0, *f.texture, w), at(15, 15, *f.texture, w),
                                    at(0, 15, *f.texture, w)};
        PolygonScanConverter::scanConvert32(f.state, 4, v);
        for (std::int32_t y = 0; y < 16; ++y)
            for (std::int32_t x = 0; x < 16; ++x)
                results[pass].push_back(word(*f.target, x, y));
    }
    EXPECT_EQ(results[0], results[1]);
    // Pixel 7,5 holds row 5 and column 7. This guards against two passes that agree on the same
    // wrong result.
    EXPECT_EQ(results[0][std::size_t(5 * 16 + 7)], 0xFF000507u);
}

TEST(ScanConverter, UnevenWeightsFollowThePerspective)
{
    // Far side (w = 4) on the right: the texture is squeezed there, so the middle
    // pixel reads a column well left of the affine half-way column.
    Fixture f(16, 1, 16, 1);
    for (std::int32_t x = 0; x < 16; ++x)
        setWord(*f.texture, x, 0, 0xFF000000u | std::uint32_t(x + 1));
    const float wl = 1.0f, wr = 4.0f;
    // u is given already multiplied by its weight: the right side means u = 1 and is stored as 1 ×
    // 4.
    TexturedVertex v[4] = {{0, 0, 0, 0, 0, wl}, {16, 0, 0, wr, 0, wr}, {16, 1, 0, wr, 0, wr}, {0, 1, 0, 0, 0, wl}};
    PolygonScanConverter::scanConvert32(f.state, 4, v);
    // Exact: at x, t = x / 16; u = (t * wr) / ((1 - t) * wl + t * wr) of 15 columns.
    for (std::int32_t x : {2, 8, 13}) {
        const double t = x / 16.0;
        // At x = 8, t is 0.5 and u = 15 × 2 / (0.5 + 2) = 12, where an affine fill would be at
        // 7.5. The tolerance of one column leaves room for turning u into a whole column.
        const double u = 15.0 * (t * wr) / ((1 - t) * wl + t * wr);
        // Taking off 1 undoes the offset in the texture's colours and gives back the column
        // number.
        const auto got = std::int32_t(word(*f.target, x, 0) & 0xFF) - 1;
        EXPECT_NEAR(got, u, 1.0) << x;
    }
}

TEST(ScanConverter, PixelWrites)
{
    struct Case {
        const char* name;
        void (*fill)(const ScanConvertState&, std::int32_t, const TexturedVertex*);
        std::int32_t opacity;
        std::uint32_t texel;
        std::uint32_t before;
        std::uint32_t after;
    } cases[] = {
        {"opaque texel", PolygonScanConverter::scanConvert32, 255, 0xFFFF0000u, 0xFF0000FFu, 0xFFFF0000u},
        {"black texel skipped", PolygonScanConverter::scanConvert32, 255, 0xFF000000u, 0xFF0000FFu, 0xFF0000FFu},
        // e = 128 blends half-way; the result is opaque.
        {"half alpha", PolygonScanConverter::scanConvert32, 255, 0x80FF0000u, 0xFF000000u, 0xFF800000u},
        {"alpha onto transparent", PolygonScanConverter::scanConvert32Alpha, 255, 0x80FF0000u, 0x00123456u,
         0x80FF0000u},
        {"alpha onto opaque", PolygonScanConverter::scanConvert32Alpha, 255, 0x80FF0000u, 0xFF000000u, 0xFF800000u},
        {"alpha onto partial", PolygonScanConverter::scanConvert32Alpha, 255, 0x80FF0000u, 0x40000000u, 0x80800000u},
        {"zero texel skipped", PolygonScanConverter::scanConvert32Alpha, 255, 0u, 0x00123456u, 0x00123456u},
    };
    for (const Case& c : cases) {
        Fixture f(2, 2, 2, 2, PixelFormat::kPix32Alpha);
        f.texture->clear(c.texel);
        f.target->clear(c.before);
        f.state.opacity = c.opacity;
        const TexturedVertex v[] = {at(0, 0, *f.texture), at(2, 0, *f.texture), at(2, 2, *f.texture),
                                    at(0, 2, *f.texture)};
        c.fill(f.state, 4, v);
        // Pixel 1,1 is inside the quad and reads texel 1,1, so the check does not depend on fill
        // modes at the far edges.
        EXPECT_EQ(word(*f.target, 1, 1), c.after) << c.name;
    }
}

TEST(ScanConverter, IndexedVariants)
{
    auto indices = canvas(2, 1, PixelFormat::kPixPalette8);
    indices->lockPixels()[0] = 0;
    indices->lockPixels()[1] = 249; // the palette's red
    const TexturedVertex v[] = {{0, 0, 0, 0, 0, 1}, {2, 0, 0, 1, 0, 1}, {2, 1, 0, 1, 1, 1}, {0, 1, 0, 0, 1, 1}};

    auto colours = canvas(2, 1, PixelFormat::kPix32, 0xFF010203u);
    // The state is filled in field order: clip, opacity, the two fill modes, target, the textured
    // flag and the source, which here is the index image.
    ScanConvertState state{{0, 0, 2, 1}, 255, 0, 0, colours.get(), true, indices.get()};
    PolygonScanConverter::scanConvertIndexed32(state, 4, v);
    EXPECT_EQ(word(*colours, 0, 0), 0xFF010203u); // index 0 is skipped
    // u reaches 1 at x = 2, so pixel 1 lies at column position 0.5 and takes column 1, index 249.
    // The 32-bit variant writes that index's palette colour.
    EXPECT_EQ(word(*colours, 1, 0), IPalette::getDefault()->entry(249));

    auto bytes = canvas(2, 1, PixelFormat::kPixPalette8);
    // The target starts with a 7 where the source has index 0, which shows that index 0 is skipped
    // here as well. The 8-bit variant stores the index itself and needs no palette lookup.
    bytes->lockPixels()[0] = 7;
    state.target = bytes.get();
    PolygonScanConverter::scanConvertIndexed8(state, 4, v);
    EXPECT_EQ(bytes->lockPixels()[0], 7);
    EXPECT_EQ(bytes->lockPixels()[1], 249);
}

TEST(ScanConverter, RefusedInputDrawsNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<TexturedVertex> vertices;
        bool texture;
    } cases[] = {
        {"no vertices", {}, true},
        {"501 vertices", std::vector<TexturedVertex>(501, TexturedVertex{1, 1, 0, 0, 0, 1}), true},
        {"collinear first three", {{0, 0, 0, 0, 0, 1}, {2, 2, 0, 1, 0, 1}, {4, 4, 0, 1, 1, 1}, {0, 4, 0, 0, 1, 1}}, true},
        {"not a number", {{0, 0, 0, 0, 0, 1}, {nan, 0, 0, 1, 0, 1}, {4, 4, 0, 1, 1, 1}}, true},
        {"far beyond", {{0, 0, 0, 0, 0, 1}, {1e9f, 0, 0, 1, 0, 1}, {4, 4, 0, 1, 1, 1}}, true},
        {"no texture", {{0, 0, 0, 0, 0, 1}, {4, 0, 0, 1, 0, 1}, {0, 4, 0, 0, 1, 1}}, false},
    };
    for (const Case& c : cases) {
        Fixture f(8, 8, 4, 4);
        // The textured flag stays set while the source is null, so the converter has to check the
        // pointer itself.
        if (!c.texture)
            f.state.source = nullptr;
        PolygonScanConverter::scanConvert32(f.state, std::int32_t(c.vertices.size()), c.vertices.data());
        EXPECT_EQ(coverage(*f.target), "") << c.name;
    }
}

TEST(ScanConverter, SkiaRendererFillsThroughTheConverter)
{
    auto target = makeCounted<Tarnwick::twSkiaCanvas>();
    ASSERT_TRUE(target->allocate(1, 0, 4, 4, PixelFormat::kPix32));
    Tarnwick::IPrimitiveRenderer2d_Skia renderer;
    ASSERT_TRUE(renderer.attachTarget(target.get()));
    auto texture = canvas(2, 2, PixelFormat::kPix32, 0xFF00FF00u);
    const TexturedVertex quad[] = {{0, 0, 0, 0, 0, 1}, {4, 0, 0, 1, 0, 1}, {4, 4, 0, 1, 1, 1}, {0, 4, 0, 0, 1, 1}};
    // With false the weights are set to 1, so this takes the affine path.
    renderer.drawTexturedQuad(quad, texture.get(), false);
    EXPECT_EQ(target->getPixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(target->getPixel(3, 3), 0xFF00FF00u);
    // The renderer sets the textured flag and the source just for the one fill and takes them
    // back, so it keeps no pointer to a texture its caller may release.
    EXPECT_FALSE(renderer.texturedFill);
    EXPECT_EQ(renderer.sourceImage(), nullptr);

    // An 8-bit image on a 32-bit target goes through the default palette.
    auto indices = canvas(2, 2, PixelFormat::kPixPalette8);
    std::memset(indices->lockPixels(), 252, 4); // the palette's blue
    renderer.drawTexturedQuad(quad, indices.get(), true);
    EXPECT_EQ(target->getPixel(2, 2), IPalette::getDefault()->entry(252) | 0xFF000000u);
}

} // namespace
