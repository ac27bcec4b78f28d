// The stored forms of the shared value types: sizes, points and rectangles
// written and read back byte for byte, the integer rectangles of old files, and
// colours, font descriptions and text styles read at each format version.
#include "foundation/MemStorage.h"
#include "scenegraph/FontTables.h"
#include "scenegraph/StoredValues.h"

#include <gtest/gtest.h>

using namespace TW;

TEST(StoredValues, GeometryRoundTripsInTheStoragesEncodings)
{
    MemStorage out;
    writeSize(out, IntSize{640, -480});
    writePoint(out, FloatPoint{1.5f, -2.25f});
    writeRect(out, FRect{0.0f, 1.0f, 100.5f, 200.0f});
    // Compact sizes (3 bytes each here), then six floats.
    EXPECT_EQ(out.buffer().size(), 3u + 3u + 2 * 4u + 4 * 4u);

    MemStorage in(out.buffer(), false);
    IntSize size;
    FloatPoint point;
    FRect rect;
    readSize(in, size);
    readPoint(in, point);
    readRect(in, rect);
    EXPECT_EQ(size, (IntSize{640, -480}));
    EXPECT_EQ(point, (FloatPoint{1.5f, -2.25f}));
    EXPECT_EQ(rect, (FRect{0.0f, 1.0f, 100.5f, 200.0f}));
    EXPECT_EQ(in.position(), in.size());

    MemStorage old;
    for (std::int32_t v : {-5, 10, 3000, 70000})
        old.writeCompactInt(v);
    MemStorage oldIn(old.buffer(), false);
    IRect r;
    readIntRect(oldIn, r);
    EXPECT_EQ(r, (IRect{-5, 10, 3000, 70000}));
}

TEST(StoredValues, ColoursReadByFormatVersion)
{
    struct Case {
        std::uint32_t stored;
        std::uint32_t version;
        Colour read;
    } cases[] = {
        {0x00FF0000, 0, 0xFF0000FF},        // exchanged, opaque at version 0
        {0x00FF0000, 0x90005, 0xFF0000FF},  // exchanged, alpha 0 was "not transparent"
        {0x80FF0000, 0x90005, 0x000000FF},  // any other alpha byte was "transparent"
        {0x00FF0000, 0x90009, 0xFF0000FF},
        {0x00FF0000, 0x9000A, 0x000000FF},  // exchanged, alpha kept
        {0x00FF0000, 0x9000F, 0x000000FF},
        {0x00FF0000, 0x90010, 0x00FF0000},  // stored as it is read
        {0x12345678, 0x90028, 0x12345678},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.stored << " at " << c.version);
        MemStorage out;
        out.writeCompactUInt(c.stored);
        MemStorage in(out.buffer(), false);
        EXPECT_EQ(readColor(in, c.version), c.read);
        EXPECT_EQ(storedColour(c.stored, c.version), c.read);
    }
}

TEST(StoredValues, FontLeadingFromVersion9000F)
{
    FontDesc written("Verdana", 14, -3, 0x5, 12.5f, 0);
    MemStorage out;
    writeFontDescriptor(out, written);
    const std::string full = out.buffer();
    // Without the leading byte: the form of files before 0x9000F.
    std::string old = full;
    old.erase(1 + 7 + 2, 1);
    struct Case {
        std::uint32_t version;
        const std::string* bytes;
        std::int32_t leading;
    } cases[] = {{0x9000E, &old, 77}, {0x9000F, &full, -3}, {0x90028, &full, -3}, {0, &full, -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        MemStorage in(*c.bytes, false);
        FontDesc read;
        read.leading = 77;
        read.cacheKey = "looked-up";
        readFontDescriptor(in, c.version, read);
        EXPECT_EQ(in.position(), in.size());
        EXPECT_EQ(read.face, "Verdana");
        EXPECT_EQ(read.pointSize, 14);
        EXPECT_EQ(read.leading, c.leading);
        EXPECT_EQ(read.flags, 0x5);
        EXPECT_EQ(read.angle, 12.5f);
        EXPECT_TRUE(read.cacheKey.empty()) << "a new face is looked up again";
    }
}

TEST(StoredValues, TextStylesReadTheirColoursByVersionAndAnyTransparentByte)
{
    struct Case {
        std::uint32_t version;
        std::uint8_t transparent;
        Colour text;
        bool readTransparent;
    } cases[] = {{0x90028, 2, 0x00FF0000, true}, {0x90028, 0, 0x00FF0000, false}, {0x9000A, 1, 0x000000FF, true},
                 {0x90005, 0, 0xFF0000FF, false}, {0, 2, 0xFF0000FF, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        MemStorage out;
        out.writeCompactUInt(0x00FF0000);
        out.writeCompactUInt(0x00FF0000);
        out.writeByte(static_cast<char>(c.transparent));
        out.writeByte(2);
        out.writeByte(1);
        MemStorage in(out.buffer(), false);
        FontStyle style;
        readTextStyle(in, c.version, style);
        EXPECT_EQ(style.textColour, c.text);
        EXPECT_EQ(style.backgroundColour, c.text);
        EXPECT_EQ(style.transparent, c.readTransparent);
        EXPECT_EQ(style.horzAlignment, 2);
        EXPECT_EQ(style.vertAlignment, 1);
    }
    // Written back as plain compact values and a 0 or 1 byte.
    FontStyle style;
    style.textColour = 0x80102030;
    style.transparent = true;
    MemStorage out;
    writeTextStyle(out, style);
    MemStorage in(out.buffer(), false);
    FontStyle back;
    readTextStyle(in, 0x90028, back);
    EXPECT_EQ(back, style);
}
