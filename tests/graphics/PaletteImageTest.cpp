// Palettes, the lookup table and its cache file, cached image files and the
// image cache, read through a real store.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "graphics/IPalette.h"
#include "graphics/RleRowCodec.h"
#include "graphics/TWImage.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "support/TestSceneStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {
using namespace TW;
using TWTest::LogCapture;

// Puts the most significant byte first, so 0x00010003 becomes the bytes 00 01 00 03 whatever the
// byte order of the machine.
std::string be32(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Builds a cached image file in memory: three big-endian words, the compact header fields, then
// the data as given. Nothing is checked, so a test can pass values that contradict each other to
// make a damaged file. The default content version 7 is what a successful readFrom returns.
std::string cach(std::uint32_t formatVersion, std::uint32_t w, std::uint32_t h, int bpp, bool rle,
                 const std::string& data, std::uint32_t contentVersion = 7)
{
    MemStorage s(true);
    s.writeCompactUInt(w);
    s.writeCompactUInt(h);
    s.writeCompactInt(3);
    s.writeCompactInt(-2);
    s.writeByte(char(bpp));
    s.writeByte(rle ? 1 : 0);
    s.writeCompactUInt(std::uint32_t(data.size()));
    return be32(TWImage::kSignature) + be32(formatVersion) + be32(contentVersion) + s.buffer() + data;
}

// Takes ints because a value above 127, such as 253, would be a narrowing error in a list of
// signed chars.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s += char(v);
    return s;
}

// The version decides what stands before the colour count: 0x00010001 puts eight raw bytes there,
// 0x00010002 a compact 64-bit -9, and any other version nothing.
std::string paletteFile(std::uint32_t version, std::int32_t count, std::uint32_t revision = 5)
{
    MemStorage s(true);
    if (version == 0x00010002)
        s.writeCompactInt64(-9);
    s.writeCompactInt(count);
    std::string out = be32(IPalette::kSignature) + be32(version) + be32(revision);
    if (version == 0x00010001)
        out += std::string(8, '\x01');
    out += s.buffer();
    // A negative count writes no entries but still stands in the header. Entry 1 is written as 10
    // 20 31 FF and is expected back as 0xFF312010, the first byte lowest.
    for (std::int32_t i = 0; i < std::max(count, 0) && i < 300; ++i)
        out += bytes({0x10, 0x20, 0x30 + i % 16, 0xFF});
    return out;
}

TEST(Palette, BuiltInAndDefaultByteOrders)
{
    const IPalette web;
    EXPECT_EQ(web.name(), "Web");
    EXPECT_EQ(web.count(), 256);
    EXPECT_EQ(web.revision(), 1u);
    EXPECT_EQ(web.sourceKind(), 4);
    EXPECT_EQ(web.entry(0), 0x00000000u);
    EXPECT_EQ(web.entry(1), 0xFF800000u); // red 128
    EXPECT_EQ(web.entry(10), 0xFFFFFFFFu);
    EXPECT_EQ(web.entry(224), 0xFF000033u); // the cube's last: 0, 0, 51
    EXPECT_EQ(web.entry(225), 0xFF010000u);
    EXPECT_EQ(web.entry(255), 0xFFFFFFFFu);
    // The shared default keeps the table's own order: index 1 is blue 128.
    EXPECT_EQ(IPalette::getDefault()->entry(1), 0xFF000080u);
    // Two calls give the same object, so a change made through one holder would be seen by the
    // others.
    EXPECT_EQ(IPalette::getDefault().get(), IPalette::getDefault().get());
    const IPalette copy(web);
    EXPECT_EQ(copy.entry(1), web.entry(1));
    EXPECT_EQ(copy.lookupTable(), nullptr);
}

TEST(Palette, LookupTableNearestLowestOnTies)
{
    PaletteLookupTable t;
    t.count = 3;
    t.colours[0] = 0xFF000000u;
    t.colours[1] = 0xFF100000u; // channel 2 at 16
    t.colours[2] = 0xFF000010u; // channel 0 at 16
    // The colours and the count must be set before this call, which derives both the keys and the
    // inverse table from them.
    t.compute();
    EXPECT_EQ(t.keys[1], colourKey15(0xFF100000u));
    EXPECT_EQ(t.inverse[0], 0);
    // Key for channel 0 = 8 and channel 2 = 8: equally near 1 and 2 (and nearer than 0? no: 128 each vs 128).
    EXPECT_EQ(t.inverse[(1u << 10) | 1u], 0); // ties among all three: the lowest
    // By squared distance, colours 1 and 2 are each 16 * 16 = 256 away and colour 0 is 512 away,
    // so the lower index of the tied pair wins.
    EXPECT_EQ(t.inverse[(2u << 10) | 2u], 1); // 16,0,16: 1 and 2 tie, 0 is farther
    // Five bits per channel drop the low three, so 2 stands for 16. This key is colour 2 exactly,
    // which shows that the colour's lowest byte fills the key's top five bits.
    EXPECT_EQ(t.inverse[2u << 10], 2);
}

TEST(Palette, ReadsFilesAndRefusesBadOnesWhole)
{
    struct Case {
        const char* name;
        std::string file;
        int code;
        const char* message;
    };
    // A code of 0 marks a file that must read. The truncated file has 12 bytes of fixed words and
    // at least one of count, which leaves at most 7 of the 16 bytes its four entries need; it
    // fails with code 1 instead of 4101, and its message is not compared.
    const Case cases[] = {
        {"no stamp", paletteFile(0x00010000, 2), 0, ""},
        {"fixed stamp", paletteFile(0x00010001, 3), 0, ""},
        {"compact stamp", paletteFile(0x00010002, 256), 0, ""},
        {"signature", "XXXX" + paletteFile(0x00010000, 2).substr(4), 4101, "IPalette::readCache: filesig is wrong."},
        {"version", paletteFile(0x00010003, 2), 4101, "IPalette::readCache: version is wrong."},
        {"count", paletteFile(0x00010000, 257), 4101, "IPalette::readCache: colour count is wrong."},
        {"negative", paletteFile(0x00010000, -1), 4101, "IPalette::readCache: colour count is wrong."},
        {"truncated", paletteFile(0x00010000, 4).substr(0, 20), 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPalette p;
        try {
            p.readFrom(c.file);
            // Reached only when nothing was thrown, so a bad file that is accepted fails here.
            EXPECT_EQ(c.code, 0);
            EXPECT_EQ(p.revision(), 5u);
            EXPECT_EQ(p.entry(1), 0xFF312010u);
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), c.code);
            if (c.message) {
                EXPECT_EQ(e.message(), c.message);
            }
            // Nothing of a failed read is kept.
            EXPECT_EQ(p.revision(), 1u);
            EXPECT_EQ(p.count(), 256);
            // A palette that was never read still has the built-in colours, so a partly applied
            // file would show as a difference.
            EXPECT_EQ(p.entry(1), IPalette().entry(1));
        }
    }
    IPalette stamped;
    stamped.readFrom(paletteFile(0x00010002, 1));
    // The compact stamp is signed, and -9 shows that the sign survives the read.
    EXPECT_EQ(stamped.stamp(), -9);
}

TEST(Palette, NamedPalettesThroughTheStoreWithOneRefetch)
{
    SceneTest::SceneStore store;
    store.put("pal/good.pal", 3, paletteFile(0x00010000, 2, 3));
    // The revision goes in as the one wanted and comes back as the one found: 2 is asked for and 3
    // is returned.
    std::uint32_t revision = 2;
    auto good = IPalette::getNamed("pal/good.pal", revision);
    EXPECT_EQ(revision, 3u);
    EXPECT_EQ(good->entry(1), 0xFF312010u);
    revision = 2;
    // The same pointer shows that the second call reused the palette already read.
    EXPECT_EQ(IPalette::getNamed("pal/good.pal", revision).get(), good.get());
    EXPECT_EQ(revision, 3u);

    LogCapture log("RT", 0x1FF);
    store.put("pal/bad.pal", 1, "XXXX" + paletteFile(0x00010000, 2).substr(4));
    // The replacement on offer is damaged too, so the single refetch also fails and the call has
    // to give up instead of fetching again.
    store.offer("pal/bad.pal", 2, "YYYY" + paletteFile(0x00010000, 2).substr(4));
    revision = 1;
    auto bad = IPalette::getNamed("pal/bad.pal", revision);
    // Revision 0 reports the failure, while the caller still gets a usable palette with the
    // built-in colours.
    EXPECT_EQ(revision, 0u);
    EXPECT_EQ(store.fetched.size(), 1u);
    EXPECT_EQ(bad->entry(1), IPalette().entry(1));
    ASSERT_GE(log->lines().size(), 3u);
    EXPECT_NE(log->lines()[0].find("Corrupt Palette: pal/bad.pal (1). Caught"), std::string::npos);
    EXPECT_NE(log->lines()[1].find("Attempting to read new Palette: pal/bad.pal (1)"), std::string::npos);
}

TEST(Palette, LookupTableCacheFile)
{
    TWTest::TempFolder dir("tw-lut-");
    const auto before = std::filesystem::current_path();
    // The table file is looked up from the current folder, so the test moves into a temporary one
    // and goes back at the end.
    std::filesystem::current_path(dir.path());
    {
        IPalette web;
        web.buildLookupTable();
        ASSERT_NE(web.lookupTable(), nullptr);
        EXPECT_EQ(std::filesystem::file_size(IPalette::kCacheFile), 34312u);
        // Indices 45 and 249 are both pure red, and the tie goes to the lower index.
        EXPECT_EQ(web.lookupTable()->nearestIndex(0xFFFF0000u), 45); // pure red: the cube's, before 249
        // A palette of other colours never takes the file's table.
        IPalette other("other", {0xFF000000u, 0xFFFF0000u});
        other.buildLookupTable();
        // The colour is close to this palette's entry 1. Taking the table saved for the built-in
        // palette would give an index that belongs to other colours.
        EXPECT_EQ(other.lookupTable()->nearestIndex(0xFFEE1111u), 1);
        // A damaged file is computed over and never thrown out.
        std::filesystem::resize_file(IPalette::kCacheFile, 100);
        IPalette again;
        again.buildLookupTable();
        EXPECT_EQ(again.lookupTable()->nearestIndex(0xFFFF0000u), 45);
        // Back at the full size, so the damaged file was replaced and not just ignored.
        EXPECT_EQ(std::filesystem::file_size(IPalette::kCacheFile), 34312u);
    }
    std::filesystem::current_path(before);
}

TEST(CachedImage, FormatsAndExpansion)
{
    TWImage plain;
    // The data is run-length coded although the flag is false: 2 of 5 and 1 of 7 fill the first
    // row of three, 2 of 0 and 1 of 9 the second. Without the flag the image is expanded while
    // loading; with it, as below, the pixel format stays a coded one.
    EXPECT_EQ(plain.readFrom(cach(0x10003, 3, 2, 8, false, bytes({2, 5, 1, 7, 2, 0, 1, 9}))), 7u);
    EXPECT_EQ(plain.pixelFormat(), PixelFormat::kPixPalette8);
    EXPECT_EQ(plain.offsetX(), 3);
    EXPECT_EQ(plain.offsetY(), -2);
    const std::uint8_t* p = plain.lockPixels();
    // The length is passed because the pixels contain zeros, which would end a plain C string
    // early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 6), bytes({5, 5, 7, 0, 0, 9}));

    TWImage rle8, rleAlpha;
    rle8.readFrom(cach(0x10003, 3, 1, 8, true, bytes({2, 5, 1, 7})));
    EXPECT_EQ(rle8.pixelFormat(), PixelFormat::kPixRLE8);
    // The same flag under format 0x10004 gives the coded format with alpha.
    rleAlpha.readFrom(cach(0x10004, 2, 1, 8, true, bytes({253, 1, 4, 1, 6, 0})));
    EXPECT_EQ(rleAlpha.pixelFormat(), PixelFormat::kPixRLEAlpha8);
    std::uint32_t colour = 0;
    EXPECT_TRUE(rleAlpha.getPixelAt(0, 0, &colour));
    EXPECT_EQ(colour, IPalette::getDefault()->entry(4));
    EXPECT_FALSE(rleAlpha.getPixelAt(1, 0, &colour)); // literal alpha 0: transparent
    // Pixel 2 lies past the run of two 5s, so the lookup has to step over that run to reach the 7.
    EXPECT_TRUE(rle8.getPixelAt(2, 0, &colour));
    EXPECT_EQ(colour, IPalette::getDefault()->entry(7));

    TWImage argb;
    // 32-bit pixels are stored plainly, lowest byte first, so 01 02 03 80 becomes 0x80030201.
    argb.readFrom(cach(0x10003, 1, 1, 32, false, bytes({1, 2, 3, 0x80})));
    EXPECT_EQ(argb.pixelFormat(), PixelFormat::kPix32);
    EXPECT_TRUE(argb.hasAlpha());
    EXPECT_TRUE(argb.getPixelAt(0, 0, &colour));
    EXPECT_EQ(colour, 0x80030201u);

    TWImage empty;
    // A file with no pixel data is not an error: nothing is thrown, but the result is 0 instead of
    // the file's content version, and the image stays without data.
    EXPECT_EQ(empty.readFrom(cach(0x10003, 3, 2, 8, false, "")), 0u);
    EXPECT_EQ(empty.getData(), nullptr);
}

TEST(CachedImage, ModeCodingHeldAcrossRows)
{
    // Mode 253 from the first row on: every literal carries an alpha byte.
    const std::string data = bytes({253, 0, 2, 4, 200, 5, 0, 0, 2, 6, 255, 7, 10});
    RleRowCodec codec(reinterpret_cast<const std::uint8_t*>(data.data()),
                      reinterpret_cast<const std::uint8_t*>(data.data()) + data.size(), 2, 2, true);
    std::uint32_t colours[256] = {};
    // Each colour carries its own index in the low byte, so a decoded pixel shows both the index
    // and the alpha it was given.
    for (int i = 0; i < 256; ++i)
        colours[i] = 0xFF000000u | std::uint32_t(i);
    std::uint32_t row[2] = {};
    // After the mode byte, 0 2 announces two literals: index 4 with alpha 200 (0xC8), then index 5
    // with alpha 0.
    codec.decodeRowToColors(colours, row, false);
    EXPECT_EQ(row[0], 0xC8000004u);
    EXPECT_EQ(row[1], 0x00000005u);
    // This row has no mode byte of its own, so its literals 6 255 and 7 10 come out right only if
    // the codec keeps the mode from the row before. Rows must therefore be decoded in order on one
    // codec.
    codec.decodeRowToColors(colours, row, false);
    EXPECT_EQ(row[0], 0xFF000006u);
    EXPECT_EQ(row[1], 0x0A000007u);
    EXPECT_FALSE(codec.bad());
    std::uint8_t index = 0;
    // The lookup must also honour the mode set in the first row; read without alpha bytes, the
    // second literal here would be 255 instead of 7.
    EXPECT_TRUE(codec.indexAt(1, 1, index));
    EXPECT_EQ(index, 7);
}

TEST(CachedImage, DamagedFilesAreRefused)
{
    struct Case {
        const char* name;
        std::string file;
    };
    // Each file breaks one rule. For example, two 32-bit pixels need 8 bytes and get 4, runs of 2
    // and 2 overrun a row of 3, and 65536 by 1025 asks for 67174400 pixels. The last file is cut
    // short after its header has already promised the full data length.
    const Case cases[] = {
        {"bits", cach(0x10003, 1, 1, 16, false, bytes({1, 2}))},
        {"zero width", cach(0x10003, 0, 1, 8, false, bytes({0, 0, 0}))},
        {"too many pixels", cach(0x10003, 65536, 1025, 8, true, bytes({0}))},
        {"short pixels", cach(0x10003, 2, 1, 32, false, bytes({1, 2, 3, 4}))},
        {"row overrun", cach(0x10003, 3, 1, 8, true, bytes({2, 5, 2, 7, 7}))},
        {"rows missing", cach(0x10003, 3, 2, 8, false, bytes({2, 5, 1, 7}))},
        {"mode overrun", cach(0x10004, 2, 1, 8, true, bytes({255, 1, 4, 9, 2, 6, 0, 6}))},
        {"data past end", cach(0x10003, 3, 1, 8, true, bytes({3, 5, 0})).substr(0, 21)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWImage image;
        try {
            image.readFrom(c.file);
            ADD_FAILURE() << "read";
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), 4101);
        }
        // A refused file must leave no half-decoded pixels behind.
        EXPECT_EQ(image.getData(), nullptr);
    }
    TWImage wrong;
    try {
        wrong.readFrom("XXXX" + cach(0x10003, 1, 1, 8, false, bytes({1, 1, 0})).substr(4));
    } catch (const IException& e) {
        EXPECT_EQ(e.message(), "Image::readCache: filesig is wrong.");
    }
}

TEST(CachedImage, CacheReadsOnceAndRefetchesOnce)
{
    SceneTest::SceneStore store;
    store.put("img/a.cmp", 1, cach(0x10003, 3, 2, 8, false, bytes({2, 5, 1, 7, 2, 0, 1, 9})));
    std::uint32_t version = 1;
    auto a = IImageCache::Get("img/a.cmp", version);
    // The store holds the file as version 1, but the version returned is the content version 7
    // written inside it.
    EXPECT_EQ(version, 7u);
    EXPECT_EQ(a->width(), 3);
    // An image that is already loaded answers with the version asked for; reading the file again
    // would have given 7.
    EXPECT_EQ(a->load("img/a.cmp", 9), 9u); // loaded once
    version = 9;
    EXPECT_EQ(IImageCache::Get("img/a.cmp", version).get(), a.get());
    EXPECT_EQ(version, 9u);
    IImageCache::remove("img/a.cmp");
    version = 1;
    // The first image is still held, so a newly made one cannot have its address and the
    // comparison is sound.
    EXPECT_NE(IImageCache::Get("img/a.cmp", version).get(), a.get());
    // The cache outlives the test, so the entry is dropped before it can answer for a later one.
    IImageCache::remove("img/a.cmp");

    LogCapture log("RT", 0x1FF);
    const std::string bad = "XXXX" + cach(0x10003, 1, 1, 8, false, bytes({1, 1, 0})).substr(4);
    store.put("img/bad.cmp", 1, bad);
    store.offer("img/bad.cmp", 2, bad);
    version = 1;
    auto b = IImageCache::Get("img/bad.cmp", version);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(b->getData(), nullptr);
    EXPECT_EQ(store.fetched.size(), 1u);
    // Stops the test before the lines are indexed. Exactly three lines also means there was no
    // second attempt to refetch.
    ASSERT_EQ(log->lines().size(), 3u);
    EXPECT_NE(log->lines()[0].find("Corrupt Image: img/bad.cmp (1). Caught"), std::string::npos);
    EXPECT_NE(log->lines()[1].find("Attempting to read new image: img/bad.cmp (1)"), std::string::npos);
    IImageCache::remove("img/bad.cmp");
}

} // namespace
