// Pixel formats, pixel reads of uncoded images and decoded planes, buffers, and
// the canvas's ownership of its update strategy.
#include "support/GraphicsDoubles.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
using namespace TWTest;

TEST(PixelFormats, NamesBytesAndDepths)
{
    // A depth does not imply a byte size: kPix555 and kPix565 have 15 and 16 bits but 0 bytes per
    // pixel. Codes that are not in use, such as 3 and -1, give an empty name and zeros.
    struct Case {
        std::int32_t code;
        const char* name;
        std::int32_t bytes, bits;
    } cases[] = {
        {0, "kPixUseCurrent", 0, 0},
        {1, "kPixPalette8", 1, 8},
        {2, "kPix555", 0, 15},
        {4, "kPix565", 0, 16},
        {8, "kPix24", 3, 24},
        {16, "kPix32", 4, 32},
        {17, "kPix32Alpha", 4, 32},
        {32, "kPixRLE8", 0, 0},
        {64, "kPixRLEAlpha8", 0, 0},
        {128, "kOtherPixelFormat", 0, 0},
        {3, "", 0, 0},
        {-1, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(pixelFormatName(c.code), c.name);
        EXPECT_EQ(bytesPerPixel(c.code), c.bytes);
        EXPECT_EQ(displayBitsOfFormat(c.code), c.bits);
    }
    // Not the exact inverse of the table above: 32 bits gives 16 and never 17, and 15 bits gives
    // 128 although code 2 has that depth.
    const std::pair<std::int32_t, std::int32_t> depths[] = {{8, 1}, {16, 4}, {24, 8}, {32, 16}, {15, 128}, {0, 128}};
    for (auto [bits, code] : depths)
        EXPECT_EQ(formatOfDisplayBits(bits), code) << bits;
}

// A 3 × 2 image whose rows are padded to 16 bytes.
CountedPointer<MemoryImage> image(std::int32_t format, const std::vector<std::uint8_t>& bytes)
{
    auto img = makeCounted<MemoryImage>();
    // Nothing here deletes the buffer: with false, setPixelData is given the array itself, where
    // true makes a copy.
    auto* buffer = new std::uint8_t[bytes.size()];
    // An empty vector may return a null data(), which memcpy must not be given even for 0 bytes.
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    img->setPixelData(buffer, bytes.size(), false);
    img->setSize(3, 2, 16);
    img->setPixelFormat(format);
    return img;
}

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> w)
{
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : w) {
        // Copies each value in the byte order of the machine, so that reading four bytes back as a
        // 32-bit number gives the same value everywhere.
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

TEST(Images, PixelsOfPaletteAnd32BitImages)
{
    const auto palette = CountedPointer<IPalette>::adopt(new IPalette("test", {0xFF112233u, 0x80445566u, 0xFF778899u}));
    // Row 1 starts at byte 16, after three indexes and 13 bytes of padding. The padding is 9,
    // beyond the three palette entries, so it cannot pass for a pixel.
    auto indexed = image(PixelFormat::kPixPalette8, {0, 1, 2, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 2, 1, 0});
    indexed->setPaletteReference(palette);
    auto opaque =
        image(PixelFormat::kPix32, words({0x00FF0000u, 0x12345678u, 0xFF000001u, 0, 0x80FFFFFFu, 0, 0, 0, 0, 0}));
    // Five words are 20 bytes. Pixel (0, 1) would take bytes 16 to 19, and pixel (1, 1) would
    // start at byte 20, just past the end.
    auto alpha = image(PixelFormat::kPix32Alpha, words({0x01000000u, 0, 0, 0, 0xFFABCDEFu}));
    struct Case {
        const char* what;
        MemoryImage* img;
        std::int32_t x, y;
        bool opaque;
        std::uint32_t colour;
    } cases[] = {
        {"index 0 is transparent whatever its colour", indexed.get(), 0, 0, false, 0xFF112233u},
        {"index 1", indexed.get(), 1, 0, true, 0x80445566u},
        {"second row", indexed.get(), 0, 1, true, 0xFF778899u},
        {"second row, index 0", indexed.get(), 2, 1, false, 0xFF112233u},
        {"alpha 0 is transparent", opaque.get(), 0, 0, false, 0x00FF0000u},
        {"opaque", opaque.get(), 2, 0, true, 0xFF000001u},
        {"half", opaque.get(), 0, 1, true, 0x80FFFFFFu},
        {"alpha 1", alpha.get(), 0, 0, true, 0x01000000u},
        {"beyond the buffer: nothing read", alpha.get(), 1, 1, false, 0xDEADBEEFu},
        {"x = width", indexed.get(), 3, 0, false, 0xDEADBEEFu},
        {"y = height", opaque.get(), 0, 2, false, 0xDEADBEEFu},
        {"negative", opaque.get(), -1, 0, false, 0xDEADBEEFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker value: where a read falls outside the image or the buffer, it must still be
        // there afterwards.
        std::uint32_t colour = 0xDEADBEEFu;
        EXPECT_EQ(c.img->getPixelAt(c.x, c.y, &colour), c.opaque);
        EXPECT_EQ(colour, c.colour);
        // The colour is optional; without a place to put it the answer is the same.
        EXPECT_EQ(c.img->getPixelAt(c.x, c.y, nullptr), c.opaque);
    }
    // A format without an uncoded layout: colour 0, opaque.
    auto other = image(PixelFormat::kPix565, {1, 2, 3});
    // Starts at 7 to show that the 0 is written and not just left over.
    std::uint32_t colour = 7;
    EXPECT_TRUE(other->getPixelAt(1, 1, &colour));
    EXPECT_EQ(colour, 0u);
}

TEST(Images, DecodedPlanesOfCodedImages)
{
    const auto palette = CountedPointer<IPalette>::adopt(new IPalette("test", {0xFF000000u, 0xFF0000FFu}));
    auto coded = image(PixelFormat::kPixRLE8, {1, 2, 3});
    coded->setRleCoded(true);
    coded->setPaletteReference(palette);
    std::uint32_t colour = 5;
    EXPECT_FALSE(coded->getPixelAt(0, 0, &colour)); // coded rows without a plane
    EXPECT_EQ(coded->dataSize(), 3u);

    // Index plane: rows padded to 4 pixels; every pixel found is opaque.
    EXPECT_TRUE(coded->addProperty(
        std::make_unique<IImageProp>(ImagePropKind::IndexPlane, std::vector<std::uint8_t>{0, 1, 0, 0, 1, 1, 0, 0}, 4)));
    // This second, empty index plane is refused, and the reads below still come from the first
    // one.
    EXPECT_FALSE(
        coded->addProperty(std::make_unique<IImageProp>(ImagePropKind::IndexPlane, std::vector<std::uint8_t>{}, 4)));
    // Index 0 is opaque here, unlike in an uncoded palette image, where it is transparent.
    EXPECT_TRUE(coded->getPixelAt(0, 0, &colour));
    EXPECT_EQ(colour, 0xFF000000u);
    // Pixel (1, 1) is at 1 × 4 + 1 = 5 in the plane, which holds index 1, the second palette
    // entry.
    EXPECT_TRUE(coded->getPixelAt(1, 1, &colour));
    EXPECT_EQ(colour, 0xFF0000FFu);

    auto colours = image(PixelFormat::kPixRLEAlpha8, {});
    colours->setRleCoded(true);
    // The row length is in bytes: 16 makes four words, so pixel (2, 1) is word 1 × 4 + 2 = 6,
    // whose value is 6.
    colours->addProperty(std::make_unique<IImageProp>(ImagePropKind::ColorPlane, words({1, 2, 3, 0, 4, 5, 6, 0}), 16));
    EXPECT_TRUE(colours->getPixelAt(2, 1, &colour));
    EXPECT_EQ(colour, 6u);
    // A plane shorter than the image: nothing read there.
    auto shortPlane = image(PixelFormat::kPixRLE8, {});
    shortPlane->setRleCoded(true);
    shortPlane->addProperty(std::make_unique<IImageProp>(ImagePropKind::IndexPlane, std::vector<std::uint8_t>{1}, 4));
    colour = 9;
    EXPECT_FALSE(shortPlane->getPixelAt(2, 1, &colour));
    EXPECT_EQ(colour, 9u);
}

TEST(Images, BuffersAndSizes)
{
    MemoryImage img;
    EXPECT_TRUE(img.allocate(10, 10, PixelFormat::kPix32Alpha));
    EXPECT_EQ(img.bufferSize(), 400u);
    EXPECT_EQ(img.width(), 0); // the caller sets the size fields
    img.setPixelFormat(PixelFormat::kPix32Alpha);
    EXPECT_EQ(img.dataSize(), 400u);
    EXPECT_TRUE(img.allocate(10, 10, PixelFormat::kPixPalette8));
    EXPECT_EQ(img.bufferSize(), 100u);
    EXPECT_FALSE(img.allocate(-1, 10, PixelFormat::kPix32));
    // The byte count, nearly 2^64, is beyond a signed 64-bit number.
    EXPECT_FALSE(img.allocate(0x7FFFFFFF, 0x7FFFFFFF, PixelFormat::kPix32));
    // 2^32 pixels of 4 bytes are 2^34 bytes, which 32-bit arithmetic would wrap round to 0.
    EXPECT_FALSE(img.allocate(65536, 65536, PixelFormat::kPix32)); // 16 GiB
    // The failed calls leave no buffer behind, not even the 100 bytes allocated before them.
    EXPECT_EQ(img.bufferSize(), 0u);

    const std::uint8_t bytes[] = {1, 2, 3};
    // The const_cast does no harm because true asks for a copy; the checks below confirm that the
    // image has its own buffer.
    EXPECT_TRUE(img.setPixelData(const_cast<std::uint8_t*>(bytes), 3, true));
    EXPECT_EQ(img.bufferSize(), 3u);
    EXPECT_NE(img.getData(), bytes);
    EXPECT_EQ(img.getData()[2], 3);

    // rowBytes and height claim more than the buffer holds: reported, not read.
    img.setSize(4, 4, 16);
    img.setPixelFormat(PixelFormat::kPix32);
    LogCapture log;
    // Four rows of 16 bytes claim 64 bytes and the buffer has 3. The result is still true, so the
    // log is where the problem shows.
    EXPECT_TRUE(img.checkPixels());
    EXPECT_TRUE(log->contains("Invalid read pointer"));
}

// Counts its own destruction through a pointer to the test's counter, which must outlive the
// strategy.
struct CountedStrategy : IFrameUpdateStrategy {
    explicit CountedStrategy(int* deleted) : deleted(deleted) { }
    ~CountedStrategy() override { ++*deleted; }
    int* deleted;
};

TEST(Images, ACanvasOwnsItsStrategy)
{
    int deleted = 0;
    {
        auto canvas = makeCounted<TestCanvas>();
        auto* first = new CountedStrategy(&deleted);
        EXPECT_EQ(canvas->setUpdateStrategy(std::unique_ptr<AUpdateStrategy>(first)), nullptr);
        // The same one again: nothing changes and nobody gets it back.
        EXPECT_EQ(canvas->setUpdateStrategy(std::unique_ptr<AUpdateStrategy>(first)), nullptr);
        // The second call wrapped a pointer that the canvas already owned, so two owners existed
        // for a moment. The canvas has to let go of the duplicate without deleting it, or first
        // would be destroyed while still in use.
        EXPECT_EQ(canvas->updateStrategy(), first);
        std::unique_ptr<AUpdateStrategy> back = canvas->setUpdateStrategy(std::make_unique<CountedStrategy>(&deleted));
        EXPECT_EQ(back.get(), first);
        // The caller owns the strategy it got back, so this reset deletes it and brings the count
        // to 1.
        back.reset();
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 2); // the canvas deleted the one it held
}

} // namespace
