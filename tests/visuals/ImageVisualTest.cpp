// The image visual: its size from the image, the warp and its stored and property
// forms (against the byte tables of image_scenes.py), hits on opaque pixels only,
// and drawing by blit or by textured quad.
#include "VisualsDoubles.h"
#include "graphics/IArtistCommune.h"
#include "graphics/RendererManagers.h"
#include "scenegraph/NodeClassRegistry.h"
#include "support/Python.h"
#include "visuals/IVisualImage.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

namespace {
using namespace VisualsTest;

// 0xAARRGGBB pixels, row by row, as an uncoded image of format 17.
CountedPointer<TWImage> imageOf(std::int32_t w, std::int32_t h, const std::vector<std::uint32_t>& pixels)
{
    // The copy length comes from pixels and not from w and h, so callers pass exactly w * h
    // values. The row stride is w * 4 with no padding, which is what lets a single memcpy fill
    // every row.
    auto image = makeCounted<TWImage>();
    EXPECT_TRUE(image->allocate(w, h, PixelFormat::kPix32Alpha));
    image->setSize(w, h, w * 4);
    image->setPixelFormat(PixelFormat::kPix32Alpha);
    image->setHasAlpha(true);
    std::memcpy(image->lockPixels(), pixels.data(), pixels.size() * 4);
    return image;
}

// A record file whose file table is a vector: the index of a file is its position there. Entries
// are appended and never removed or reordered, so an index written into a record still names the
// same file when that record is read back.
class FileTableRecordFile : public PlainRecordFile {
public:
    FileTableRecordFile(std::uint32_t version, std::vector<std::pair<TWString, std::int32_t>> files)
        : PlainRecordFile(version), m_files(std::move(files))
    {
    }
    std::uint32_t indexOfFile(const TWString& name) const override
    {
        for (std::size_t i = 0; i < m_files.size(); ++i)
            if (m_files[i].first == name)
                return std::uint32_t(i);
        return kNoFileIndex;
    }
    bool fileAt(std::uint32_t index, TWString& name, std::int32_t& version) const override
    {
        // An index past the end of the table leaves name and version as the caller had them.
        if (index >= m_files.size())
            return false;
        name = m_files[index].first;
        version = m_files[index].second;
        return true;
    }
    void addFile(const TWString& name, std::int32_t version) override
    {
        // The name alone decides whether an entry exists. Adding a known name with another version
        // keeps the version stored first.
        if (indexOfFile(name) == kNoFileIndex)
            m_files.emplace_back(name, version);
    }

private:
    std::vector<std::pair<TWString, std::int32_t>> m_files;
};

// Takes two digits per byte: "0aff" gives 0x0a from position 0 and 0xff from position 2. A single
// digit left at the end is dropped by the loop condition, and an empty text gives no bytes.
std::string bytesOfHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// %g keeps six significant digits and drops trailing zeros, so 2.0f becomes "2" and 0.5f stays
// "0.5". The expected texts rely on this form.
std::string fmt(float v)
{
    return std::string(formatString(32, "%g", double(v)));
}

// Puts the state that a record restores into one line of text, to be compared as a whole with the
// text the script expects. The order, spelling and spacing of the parts are therefore shared with
// the script, and a change here needs the same change there.
std::string describe(IVisualImage& node)
{
    const FRect r = node.getRect(0);
    std::string out = "rect=" + fmt(r.left) + "," + fmt(r.top) + "," + fmt(r.right) + "," + fmt(r.bottom);
    out += " pivot=" + fmt(node.pivot().x) + "," + fmt(node.pivot().y);
    out += " file=" + std::string(node.imageFile().name.c_str()) + " palette=" + node.paletteFile().name.c_str();
    const bool warped = !node.envelope().testAxisAligned();
    out += std::string(" warped=") + (warped ? "1" : "0");
    // The corners are listed for a warped envelope alone; for an upright one the rectangle already
    // gives them.
    if (warped) {
        out += " corners=";
        for (int i = 0; i < 4; ++i) {
            float x, y, z, u, v;
            EXPECT_TRUE(node.getWarpPoint(i, x, y, z, u, v));
            // Rounded to thousandths so that float noise in a stored corner does not break the
            // text comparison: 1.23456 is printed as 1.235. z, u and v are fetched because the
            // call returns them together, but they are not compared.
            out += (i ? ";" : "") + fmt(std::round(x * 1000) / 1000) + "," + fmt(std::round(y * 1000) / 1000);
        }
    }
    return out;
}

// Each line of the script's output is one case: a kind, a name, key=value words (version, files
// and bytes are used here) and finally the expected description. The record is built from the hex
// bytes, read, and described again.
TEST(ImageVisual, ReadsTheRecordsOfEachVersion)
{
    int status = 0;
    const std::string text =
        TWTest::runCommand("python3 " + TWTest::shellQuote(std::string(TW_TEST_SOURCE_DIR) + "/image_scenes.py") +
                               " records",
                           &status);
    // Stops here if the script failed, since its output would then be no basis for the cases
    // below.
    ASSERT_EQ(status, 0);
    int seen = 0;
    for (const std::string& line : TWTest::splitLines(text)) {
        std::istringstream words(line);
        std::string kind, name;
        words >> kind >> name;
        std::map<std::string, std::string> f;
        std::string rest;
        std::getline(words, rest);
        // The expected text is split off before the rest is cut at blanks, because the text of
        // describe() contains blanks itself. The 8 skips the length of " expect=".
        const std::size_t expect = rest.find(" expect=");
        f["expect"] = rest.substr(expect + 8);
        std::istringstream head(rest.substr(0, expect));
        for (std::string w; head >> w;)
            f[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
        SCOPED_TRACE(name);
        // A list such as "a.cmp:3,b.cmp:1" becomes two pairs of name and version. Their order
        // matters, since the position in the list is the index under which a record finds its
        // file. An empty list gives an empty table.
        std::vector<std::pair<TWString, std::int32_t>> files;
        std::istringstream list(f["files"]);
        for (std::string entry; std::getline(list, entry, ',');)
            files.emplace_back(entry.substr(0, entry.find(':')).c_str(), std::stoi(entry.substr(entry.find(':') + 1)));
        FileTableRecordFile file(std::uint32_t(std::stoul(f["version"])), files);
        MemStorage in(bytesOfHex(f["bytes"]), false);
        in.readCompactUInt(); // resid and name: the file's
        in.readCompactUInt();
        IVisualImage node;
        node.Read(file, in);
        // Read has to consume the record to its last byte. Taking the wrong layout for a version
        // shows up here even when the fields happen to look right.
        EXPECT_EQ(in.position(), in.size());
        EXPECT_EQ(describe(node), f["expect"]);
        // WarpStored must not stay set on the node once the record has been read.
        EXPECT_FALSE(node.hasVisualFlag(VisualFlag::WarpStored));
        ++seen;
    }
    // Without this count the test would pass with no checks at all if the script printed nothing.
    EXPECT_EQ(seen, 6);
}

TEST(ImageVisual, WritesWarpDataOnlyWhenWarped)
{
    IVisualImage node;
    node.setImageFile(FileRef("a.cmp", 3));
    node.setImage(imageOf(4, 2, std::vector<std::uint32_t>(8, 0xFFFFFFFFu)));
    // An empty rectangle takes the image's size about (0, 0).
    EXPECT_EQ(node.getRect(0), (FRect{-2, -1, 2, 1}));
    EXPECT_EQ(node.pivot(), (FloatPoint{0, 0}));

    // The table starts empty, so the node registers its strings before its record is written. The
    // same file object serves the reads below, which keeps indexes in the records matched to the
    // table.
    FileTableRecordFile file(RecordFormat::Current, {});
    node.registerStrings(file);
    MemStorage plain;
    node.Write(file, plain);
    // Corner 0 moves from (-2, -1) to (-3, -2) while the others stay. The rectangle reported
    // afterwards is the box around all four corners, so just its left and top change.
    ASSERT_TRUE(node.warpPoint(0, -3.0f, -2.0f, 0.0f));
    EXPECT_EQ(node.getRect(0), (FRect{-3, -2, 2, 1}));
    MemStorage warped;
    node.Write(file, warped);
    // The warp adds 2 * 4 + 16 * 4 = 72 bytes. An unwarped node must not write them, which is why
    // the plain record serves as the measure.
    EXPECT_EQ(warped.size(), plain.size() + 2 * 4 + 16 * 4);
    EXPECT_FALSE(node.hasVisualFlag(VisualFlag::WarpStored));

    for (MemStorage* stored : {&plain, &warped}) {
        MemStorage in(stored->buffer(), false);
        in.readCompactUInt();
        in.readCompactUInt();
        IVisualImage back;
        back.Read(file, in);
        EXPECT_EQ(in.position(), in.size());
        EXPECT_EQ(back.imageFile().name, TWString("a.cmp"));
        EXPECT_EQ(back.imageFile().version, 3);
        // The plain record has to come back upright and the warped one warped, so the reader must
        // tell the two layouts apart.
        EXPECT_EQ(back.envelope().testAxisAligned(), stored == &plain);
        // What was read writes the same bytes again.
        MemStorage again;
        back.Write(file, again);
        EXPECT_EQ(again.buffer(), stored->buffer());
        // The condition in the loop header skips the plain record, whose corners differ from those
        // of node, as node has been warped since it was written.
        for (int i = 0; stored == &warped && i < 4; ++i) {
            float x1, y1, z1, u1, v1, x2, y2, z2, u2, v2;
            ASSERT_TRUE(back.getWarpPoint(i, x1, y1, z1, u1, v1));
            ASSERT_TRUE(node.getWarpPoint(i, x2, y2, z2, u2, v2));
            EXPECT_FLOAT_EQ(x1, x2) << i;
            EXPECT_FLOAT_EQ(y1, y2) << i;
        }
    }
}

// 4 is the first index past the corners and -1 tests the other side, which a check for the upper
// limit alone would let through.
TEST(ImageVisual, WarpPointsOutsideZeroToThreeChangeNothing)
{
    IVisualImage node;
    node.setRect({0, 0, 10, 10}, true);
    // A copy, not a reference, so that it keeps the corners as they were before the calls.
    const ImageEnvelope before = node.envelope();
    // Preset to 7 to show that a refused getWarpPoint does not write to its outputs.
    float x = 7, y = 7, z = 7, u = 7, v = 7;
    for (int index : {4, -1}) {
        EXPECT_FALSE(node.warpPoint(index, 1, 1, 0));
        EXPECT_FALSE(node.warpPointTexture(index, 1, 1, 0, 0, 0));
        EXPECT_FALSE(node.getWarpPoint(index, x, y, z, u, v));
    }
    EXPECT_EQ(x, 7.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(node.envelope().corner(i), before.corner(i));
    EXPECT_EQ(node.getRect(0), (FRect{0, 0, 10, 10}));
}

// The property is a single value, yet it has to carry rectangle, pivot and corners together: the
// receiving node is fresh and gets nothing else.
TEST(ImageVisual, EnvelopeTravelsAsAProperty)
{
    IVisualImage from;
    from.setRect({0, 0, 10, 10}, true);
    ASSERT_TRUE(from.warpPoint(2, 14.0f, 12.0f, 0.0f));
    PropertyValueList values;
    ASSERT_EQ(from.GetProperty(prop(PropId::Envelope), values), 1);
    IVisualImage to;
    ASSERT_TRUE(to.applyValues(values));
    EXPECT_EQ(to.getRect(0), from.getRect(0));
    EXPECT_EQ(to.pivot(), from.pivot());
    float x, y, z, u, v;
    ASSERT_TRUE(to.getWarpPoint(2, x, y, z, u, v));
    EXPECT_FLOAT_EQ(x, 14.0f);
    EXPECT_FLOAT_EQ(y, 12.0f);

    // A negative size is only announced.
    auto* node = new IVisualImage();
    Announcements parent(node);
    node->setRect({0, 0, 4, 4}, true);
    // Forgets what setRect announced, so that the names compared below come from setDims alone.
    parent.names.clear();
    node->setDims(-1.0f, 3.0f, false);
    EXPECT_EQ(node->getRect(0), (FRect{0, 0, 4, 4}));
    EXPECT_EQ(parent.joined(), "Dims");
}

// Sets the flag by way of the property and confirms that it arrived. A failed ASSERT in here
// returns from this helper and not from the test that called it.
void setBoxPick(IVisualImage& node, bool on)
{
    PropertyValueList values;
    values.add(prop(PropId::BoxPick), IVariant(on));
    ASSERT_TRUE(node.applyValues(values));
    ASSERT_EQ(node.hasVisualFlag(VisualFlag::BoxPick), on);
}

TEST(ImageVisual, HitsOnlyOpaquePixels)
{
    IVisualImage node;
    node.SetInputEnabled(true);
    // The left pixel is opaque and the right one has alpha 0. The rectangle below is 2 by 1 as
    // well, so one unit covers one pixel: x = 10.2 falls 0.2 into the left pixel and x = 11.2
    // falls 1.2 in, on the right one.
    node.setImage(imageOf(2, 1, {0xFF112233u, 0x00000000u}));
    node.setRect({10, 10, 12, 11}, true);
    setBoxPick(node, false);
    UpdateFrame frame;
    // The bounds are brought up to date before the hit tests. The frame is a default one, so the
    // test points can be given in the coordinates of the rectangle.
    node.updateBounds(frame);
    HitTestResult result;
    EXPECT_TRUE(node.HitTest({10.2f, 10.2f}, result));
    EXPECT_EQ(result.hit, &node);
    HitTestResult none;
    EXPECT_FALSE(node.HitTest({11.2f, 10.2f}, none));
    EXPECT_EQ(none.hit, nullptr);
    // With "BoxPick" the rectangle alone decides.
    setBoxPick(node, true);
    EXPECT_TRUE(node.HitTest({11.2f, 10.2f}, none));
}

// A Skia artist with a canvas of its own, from which single pixels can be read back. The artist is
// declared after the manager that creates it and is therefore destroyed first.
struct SkiaArtist {
    CountedPointer<Tarnwick::SkiaRendererManager> manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> artist;
    SkiaArtist(std::int32_t w, std::int32_t h)
    {
        EXPECT_EQ(manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist), 0);
        EXPECT_TRUE(artist->createOwnCanvas(w, h, 1, 0));
        // Cleared to opaque black, so a pixel that was never drawn cannot pass for red or green.
        artist->getCanvas()->clear(0xFF000000u);
        artist->setClipRect({0, 0, w, h});
    }
    std::uint32_t at(std::int32_t x, std::int32_t y) { return artist->getCanvas()->getPixel(x, y); }
};

TEST(ImageVisual, DrawsByBlitOrByQuad)
{
    const std::uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u;
    {
        // Unwarped and unscaled: a straight copy, mirrored by the flipping flags.
        SkiaArtist s(8, 8);
        IVisualImage node;
        node.setImage(imageOf(2, 1, {red, green}));
        // The same 2 by 1 size as the image, at whole coordinates: this keeps the drawing on the
        // blit path, where drawWarped() is false.
        node.setRect({2, 2, 4, 3}, true);
        node.setFlipAxis(true);
        node.setFlippingFlags(1);
        UpdateFrame frame;
        node.updateBounds(frame);
        EXPECT_FALSE(node.drawWarped());
        DrawContext context(s.artist.get());
        node.Draw(context);
        // The source row is red, green. Mirrored left to right it lands as green at x = 2 and red
        // at x = 3.
        EXPECT_EQ(s.at(2, 2), green);
        EXPECT_EQ(s.at(3, 2), red);
    }
    {
        // Turned a quarter: drawn through the envelope.
        SkiaArtist s(8, 8);
        IVisualImage node;
        node.setImage(imageOf(2, 1, {red, green}));
        // Centred on the origin, so that the quarter turn goes about the middle of the image.
        node.setRect({-1, -0.5f, 1, 0.5f}, true);
        UpdateFrame frame;
        // A point (x, y) goes to (4 - y, 4 + x). The corner (-1, -0.5) lands at (4.5, 3) and (1,
        // 0.5) at (3.5, 5), which makes the box one pixel wide and two high.
        frame.transform.composePlacement(4, 4, 90, 1, 1);
        node.updateBounds(frame);
        EXPECT_TRUE(node.drawWarped());
        DrawContext context(s.artist.get());
        node.Draw(context);
        // x runs down the screen now: red above green.
        const IRect r = node.getScreenRect();
        EXPECT_EQ(r.width(), 1);
        EXPECT_EQ(r.height(), 2);
        EXPECT_EQ(s.at(r.left, r.top), red);
        EXPECT_EQ(s.at(r.left, r.top + 1), green);
    }
}

TEST(ImageVisual, ComesFromTheNodeFactory)
{
    // Never used by name, but it is constructed before the class is looked up and lives until the
    // test ends.
    const VisualNodeFactories factories;
    ISceneGNode* made = nodeClassDescription(NodeClass::IVisualImage).createInstance();
    ASSERT_NE(dynamic_cast<IVisualImage*>(made), nullptr);
    // The clone is owned separately from the original and outlives it: made is deleted first, then
    // the clone as the scope closes.
    std::unique_ptr<ISceneGNode> clone(made->Clone());
    EXPECT_NE(dynamic_cast<IVisualImage*>(clone.get()), nullptr);
    delete made;
}

} // namespace
