// The stored records of shapes beyond their pens and paints: points, rectangles,
// polygon point lists and float arrays against the byte tables of
// shape_attributes.py, and the pointer forms of the pen and fill records.
#include "VisualsDoubles.h"
#include "assets/AssetError.h"
#include "assets/KeyAssetFile.h"
#include "scenegraph/StoredValues.h"
#include "support/Python.h"
#include "support/Thrown.h"
#include "visuals/AShapeNode.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {
using namespace VisualsTest;

// Takes two digits at a time, so "01ff" gives the bytes 1 and 255. An odd last digit is dropped,
// an empty text gives no bytes, and std::stoi throws on a pair such as "zz".
std::string bytesFromHex(const std::string& hex)
{
    std::string out;
    // The bound is written i + 1 < size() because size() is unsigned: size() - 1 would wrap to a
    // huge number for an empty text.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// {1, 2.5} reads "1,2.5". %g keeps six significant digits, so values that differ only beyond those
// read the same. An empty list reads "-", which still gives the table a word to compare with.
std::string numbers(const std::vector<float>& values)
{
    std::string out;
    for (float v : values)
        out += (out.empty() ? "" : ",") + std::string(formatString(32, "%g", double(v)));
    return out.empty() ? "-" : out;
}

// {1,2} and {3,4} read "1,2;3,4". The text must hold no space, because the table's lines are split
// at white space.
std::string pointsText(const std::vector<FloatPoint>& points)
{
    std::string out;
    for (const FloatPoint& p : points)
        out += (out.empty() ? "" : ";") + numbers({p.x, p.y});
    return out.empty() ? "-" : out;
}

// Reads the record of the kind and answers its value as the table writes it;
// writes what was read into `rewritten`.
std::string readAndWrite(const std::string& kind, Storage& in, Storage& rewritten)
{
    // In each branch the write follows the read, so a read that throws leaves `rewritten` as it
    // was.
    if (kind == "point") {
        FloatPoint p;
        readPoint(in, p);
        writePoint(rewritten, p);
        return numbers({p.x, p.y});
    }
    if (kind == "rect") {
        FRect r;
        readRect(in, r);
        writeRect(rewritten, r);
        return numbers({r.left, r.top, r.right, r.bottom});
    }
    if (kind == "polygon") {
        // Whatever the list held before goes.
        std::vector<FloatPoint> points{{7, 7}, {8, 8}};
        readPolygonPoints(in, points);
        writePolygonPoints(rewritten, points);
        return pointsText(points);
    }
    // Reached for every kind not named above, so a misspelt kind is read as a float array. The 9
    // must be gone after the read, or it shows up in both the answered text and the rewritten
    // bytes.
    std::vector<float> values{9.0f};
    readFloatArray(in, values);
    writeFloatArray(rewritten, values);
    return numbers(values);
}

// The script prints one record a line, either "kind name bytes value" or "damaged kind name
// bytes". A good record is read, compared as text and written again; a damaged one has to throw.
TEST(ShapeRecordStreams, GeometryAsTheByteTablesHaveIt)
{
    int status = 0;
    const std::string out = TWTest::runCommand(
        "python3 " + TWTest::shellQuote(std::string(TW_TEST_SOURCE_DIR) + "/shape_attributes.py") + " records",
        &status);
    ASSERT_EQ(status, 0);
    std::size_t checked = 0, damaged = 0;
    for (const std::string& line : TWTest::splitLines(out)) {
        SCOPED_TRACE(line.substr(0, 120));
        std::istringstream words(line);
        std::string kind, name, bytesField, valueField;
        words >> kind;
        if (kind == "damaged") {
            // The second read into `kind` replaces the word "damaged" with the kind of the record
            // itself, which readAndWrite needs to pick its reader.
            words >> kind >> name >> bytesField;
            // substr(6) drops the six characters of label before the hex digits; a field shorter
            // than that makes substr throw.
            MemStorage in(bytesFromHex(bytesField.substr(6)), false);
            MemStorage sink;
            const IException e = TWTest::thrownBy([&] { readAndWrite(kind, in, sink); });
            EXPECT_EQ(e.code(), AssetError::CorruptFile);
            ++damaged;
            continue;
        }
        words >> name >> bytesField >> valueField;
        const std::string bytes = bytesFromHex(bytesField.substr(6));
        MemStorage in(bytes, false);
        MemStorage rewritten;
        EXPECT_EQ(readAndWrite(kind, in, rewritten), valueField.substr(6));
        EXPECT_EQ(in.position(), in.size()); // every byte taken
        // Reading the right values is not enough: the writer must give back the very same bytes.
        // Both sides are turned into hex so that a failure can be read.
        EXPECT_EQ(TWTest::hexOf(rewritten.buffer()), TWTest::hexOf(bytes));
        ++checked;
    }
    // Without these totals a script that printed nothing would pass, as the loop would check no
    // line. A record added to the table has to be counted here too.
    EXPECT_EQ(checked, 7u);
    EXPECT_EQ(damaged, 2u);
}

// Each pair is compared in both orders, so an answer that looks only at the length of the first
// list, as with {1,2} against {1,2,3}, is caught.
TEST(ShapeRecordStreams, FloatArraysDiffer)
{
    struct Case {
        std::vector<float> a, b;
        bool differ;
    } cases[] = {
        {{}, {}, false},
        {{1, 2}, {1, 2}, false},
        {{1, 2}, {1, 2, 3}, true},
        {{1, 2}, {1, 2.5f}, true},
        {{}, {0}, true},
        {{-0.0f}, {0.0f}, false}, // compared as numbers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(numbers(c.a) + " / " + numbers(c.b));
        EXPECT_EQ(floatArraysDiffer(c.a, c.b), c.differ);
        EXPECT_EQ(floatArraysDiffer(c.b, c.a), c.differ);
    }
}

// The pen and fill writers below are given no version, while the readers are. The runtime's own
// version therefore has to be at least the one that brought the extended pen form.
TEST(ShapeRecordStreams, TheRuntimeWritesTheExtendedPenForm)
{
    EXPECT_EQ(getRuntimeFormatVersion(), 0x90028u);
    EXPECT_GE(getRuntimeFormatVersion(), kPenExtendedSettings);
    const IPenAttributes& pen = defaultPen();
    EXPECT_EQ(pen.color, 0xFF000000u);
    EXPECT_EQ(pen.width, 1);
    EXPECT_EQ(pen.style, 0);
    EXPECT_TRUE(pen.dashPattern.empty());
    // Both calls must answer the same object, not an equal copy.
    EXPECT_EQ(&pen, &defaultPen());
}

TEST(ShapeRecordStreams, FillRecordsThroughPointers)
{
    const std::uint32_t v = RecordFormat::Current;
    {
        // Nothing given: a fill is made, its colour the stored one.
        MemStorage in(std::string("\x01\x05", 2), false);
        // The first byte is the presence, 1 for a fill that follows; the second is the colour,
        // which takes a single byte when it is as small as 5.
        const std::shared_ptr<IBrushAttributes> made = readFillAttributes(nullptr, in, v);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->color, 5u);
    }
    {
        // Presence 0: nothing answered, the fill given untouched.
        auto given = std::make_shared<IBrushAttributes>(0xFF123456u);
        // The length is given because the literal alone would end at its zero byte and make an
        // empty string.
        MemStorage in(std::string("\x00", 1), false);
        EXPECT_EQ(readFillAttributes(given, in, v), nullptr);
        EXPECT_EQ(given->color, 0xFF123456u);
        EXPECT_EQ(in.position(), 1);
    }
    {
        auto given = std::make_shared<IBrushAttributes>(0xFF123456u);
        MemStorage out;
        writeFillAttributes(nullptr, out);
        writeFillAttributes(given.get(), out);
        // 00 is the missing fill. Then comes presence 01 and the colour: the marker ff followed by
        // 0xFF123456 with its lowest byte first, 56 34 12 ff.
        EXPECT_EQ(TWTest::hexOf(out.buffer()), "0001ff563412ff");
        MemStorage in(out.buffer(), false);
        auto other = std::make_shared<IBrushAttributes>(0u);
        // The two records are read in the order they were written. The first, with presence 0,
        // must take just its one byte, or the second would start in the wrong place.
        EXPECT_EQ(readFillAttributes(other, in, v), nullptr);
        EXPECT_EQ(readFillAttributes(other, in, v), other); // read into the one given
        EXPECT_EQ(other->color, 0xFF123456u);
    }
    {
        // A presence of 2 is corrupt, and the fill given keeps its colour.
        auto given = std::make_shared<IBrushAttributes>(7u);
        MemStorage in(std::string("\x02\x05", 2), false);
        // The presence is judged before anything is stored: the 5 after it must not reach the
        // fill, which stays at 7.
        EXPECT_EQ(TWTest::thrownBy([&] { readFillAttributes(given, in, v); }).code(), AssetError::CorruptFile);
        EXPECT_EQ(given->color, 7u);
    }
}

TEST(ShapeRecordStreams, PenRecordsThroughPointers)
{
    const std::uint32_t v = RecordFormat::Current;
    struct Case {
        const char* what;
        IPenAttributes pen;
        const char* bytes;
    };
    IPenAttributes dashed(0xFF000000u, 1, PenStyle::Custom);
    dashed.dashPattern = {3, 1};
    // Style 0 with a join and a dash cap that are not the defaults: these alone call for the
    // extended form, with no dash list behind the offset.
    IPenAttributes joined(0xFF0000FFu, 4, 0);
    joined.join = 2;
    joined.dashCap = 1;
    IPenAttributes styleFiveAlone(0xFF000000u, 1, PenStyle::Custom);
    // In the basic form the last byte is the style, 00 or 05. In the dashed pen four zero bytes of
    // offset are followed by the count 02 and the floats 3 (00004040) and 1 (0000803f). In the
    // last case 01 is the dash cap and 02 the join.
    const Case cases[] = {
        {"the default pen: basic", defaultPen(), "01ff000000ff010000"},
        {"style 5 without dashes: basic", styleFiveAlone, "01ff000000ff010005"},
        {"style 5 with dashes: extended, dash list after the offset", dashed,
         "02ff000000ff01000500020200000000000002000040400000803f"},
        {"dash cap before join", joined, "02ffff0000ff040000000202010200000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemStorage out;
        writePenAttributes(&c.pen, out);
        EXPECT_EQ(TWTest::hexOf(out.buffer()), c.bytes);
        // Read into nothing: a pen is made and takes every stored field.
        MemStorage in(out.buffer(), false);
        // The basic form stores no join or caps, so for the first two cases the comparisons below
        // also show that a pen made here starts with the usual defaults.
        const std::shared_ptr<IPenAttributes> made = readPenAttributes(nullptr, in, v);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->color, c.pen.color);
        EXPECT_EQ(made->width, c.pen.width);
        EXPECT_EQ(made->style, c.pen.style);
        EXPECT_EQ(made->join, c.pen.join);
        EXPECT_EQ(made->dashCap, c.pen.dashCap);
        EXPECT_EQ(made->startCap, c.pen.startCap);
        EXPECT_FALSE(floatArraysDiffer(made->dashPattern, c.pen.dashPattern));
        EXPECT_EQ(in.position(), in.size());
    }
    {
        MemStorage out;
        writePenAttributes(nullptr, out);
        EXPECT_EQ(TWTest::hexOf(out.buffer()), "00");
        auto given = std::make_shared<IPenAttributes>(0xFF00FF00u, 3, 1);
        MemStorage in(out.buffer(), false);
        EXPECT_EQ(readPenAttributes(given, in, v), nullptr);
        EXPECT_EQ(given->color, 0xFF00FF00u);
        EXPECT_EQ(given->width, 3);
    }
    {
        // Before 0x90017 a presence of 2 is followed by the next record at once.
        MemStorage in(bytesFromHex("02ff0000ff00020001" "0105"), false);
        auto given = std::make_shared<IPenAttributes>();
        given->join = 2;
        // The pen ends after colour, width 2 and style 1. A reader that went on to the extended
        // fields would swallow the 01 05 of the fill behind it.
        EXPECT_EQ(readPenAttributes(given, in, 0x90016), given);
        EXPECT_EQ(given->width, 2);
        EXPECT_EQ(given->style, 1);
        EXPECT_EQ(given->join, 2); // not stored: kept
        IBrushAttributes paint;
        // The fill's presence, 1, is the answer; its two bytes are the last in the storage, so the
        // position check proves that the pen stopped in the right place.
        EXPECT_EQ(readPaint(in, 0x90016, paint), 1);
        EXPECT_EQ(in.position(), in.size());
    }
}

} // namespace
