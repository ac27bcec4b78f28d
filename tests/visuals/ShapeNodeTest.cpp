// The shape base: its pen and paint as properties, with announcements, and their
// stored forms against the byte tables of shape_attributes.py.
#include "VisualsDoubles.h"
#include "assets/AssetError.h"
#include "scenegraph/NodeOwner.h"
#include "support/Python.h"
#include "support/Thrown.h"
#include "visuals/AShapeNode.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {
using namespace VisualsTest;

// Writes a pen as ten parts divided by slashes, with the dashes last and divided by commas.
// penFrom reads the same order, so the two must change together.
std::string penText(const IPenAttributes& p)
{
    std::string dashes;
    for (float d : p.dashPattern)
        dashes += (dashes.empty() ? "" : ",") + std::string(formatString(32, "%g", double(d)));
    return std::string(formatString(160, "%x/%d/%d/%d/%d/%d/%d/%d/%g/", p.color, int(p.width16()), p.style, p.alignment,
                                    p.startCap, p.endCap, p.dashCap, p.join, double(p.dashOffset))) +
        dashes;
}

IPenAttributes penFrom(const std::string& text)
{
    IPenAttributes p;
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, '/');)
        parts.push_back(part);
    // getline gives no part after a final slash, so a pen without dashes yields only nine.
    // Resizing adds the empty tenth part, which the dash loop then reads as no dashes.
    parts.resize(10);
    p.color = static_cast<std::uint32_t>(std::stoul(parts[0], nullptr, 16));
    // These follow the order of parts 1 to 7 in penText; part 0 is the colour and part 8 the dash
    // offset. A swap here would fill the wrong field without an error.
    std::int32_t* ints[] = {&p.width, &p.style, &p.alignment, &p.startCap, &p.endCap, &p.dashCap, &p.join};
    for (std::size_t i = 0; i < 7; ++i)
        *ints[i] = std::stoi(parts[i + 1]);
    p.dashOffset = std::stof(parts[8]);
    std::istringstream dashes(parts[9]);
    for (std::string d; std::getline(dashes, d, ',');)
        p.dashPattern.push_back(std::stof(d));
    return p;
}

// Takes two digits per byte, so "0aff" becomes the bytes 10 and 255. A single digit left at the
// end is dropped.
std::string bytesOfHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// One line of the script's output: two leading words, then key=value words. The tests fetch fields
// with at(), so a missing key throws instead of passing as empty.
struct Fixture {
    std::string kind, name;
    std::map<std::string, std::string> fields;
};

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> out;
    int status = 0;
    std::string script = TW_TEST_SOURCE_DIR;
    script += "/shape_attributes.py";
    std::string command = "python3 ";
    command += TWTest::shellQuote(script);
    const std::string text = TWTest::runCommand(command, &status);
    // ASSERT can't be used in a function that returns a value, so a failed script is only noted
    // here. The caller's check on the number of fixtures is what stops the test.
    EXPECT_EQ(status, 0);
    for (const std::string& line : TWTest::splitLines(text)) {
        std::istringstream words(line);
        Fixture f;
        words >> f.kind >> f.name;
        for (std::string w; words >> w;) {
            // Splits at the first '=', so a value may contain further ones. It can't contain
            // spaces, because the line is already divided into words at them.
            const std::size_t eq = w.find('=');
            f.fields[w.substr(0, eq)] = w.substr(eq + 1);
        }
        out.push_back(f);
    }
    return out;
}

TEST(ShapeAttributes, PensAndPaintsAsTheByteTablesHaveThem)
{
    const std::vector<Fixture> all = fixtures();
    ASSERT_GE(all.size(), 15u);
    for (const Fixture& f : all) {
        SCOPED_TRACE(f.kind + " " + f.name);
        const auto version = static_cast<std::uint32_t>(std::stoul(f.fields.at("version"), nullptr, 16));
        MemStorage in(bytesOfHex(f.fields.at("bytes")), false);
        // Damaged records have to be refused with CorruptFile. They have no result to compare, so
        // the loop moves on before the fields for that are looked up.
        if (f.kind == "damaged") {
            const IException e = TWTest::thrownBy([&] {
                IPenAttributes pen;
                IBrushAttributes paint;
                if (f.fields.at("what") == "pen")
                    readPen(in, version, pen);
                else
                    readPaint(in, version, paint);
            });
            EXPECT_EQ(e.code(), AssetError::CorruptFile);
            continue;
        }
        const std::string rewrite = f.fields.at("rewrite");
        MemStorage out;
        if (f.kind == "pen") {
            // The pen starts with the values of "before" and not with defaults, so the "after"
            // text also shows which fields a record leaves as they were.
            IPenAttributes pen = penFrom(f.fields.at("before"));
            const std::uint8_t kind = readPen(in, version, pen);
            EXPECT_EQ(kind, std::stoi(f.fields.at("kind")));
            EXPECT_EQ(penText(pen), f.fields.at("after"));
            // A kind of 0 is written back as a null pointer, the form for no pen; the paint branch
            // does the same.
            writePen(out, kind ? &pen : nullptr);
        } else {
            IBrushAttributes paint(static_cast<std::uint32_t>(std::stoul(f.fields.at("before"), nullptr, 16)));
            const std::uint8_t kind = readPaint(in, version, paint);
            EXPECT_EQ(kind, std::stoi(f.fields.at("kind")));
            EXPECT_EQ(std::string(formatString(16, "%x", paint.color)), f.fields.at("after"));
            writePaint(out, kind ? &paint : nullptr);
        }
        EXPECT_EQ(in.position(), in.size()); // every byte taken
        // A "-" in the table means that the rewritten bytes are not compared for this fixture.
        if (rewrite != "-") {
            EXPECT_EQ(TWTest::hexOf(out.buffer()), rewrite);
        }
    }
}

TEST(ShapeNode, PenAndPaintProperties)
{
    auto* shape = new AShapeNode("shape");
    Announcements parent(shape);
    PropertyValueList pen;
    ASSERT_EQ(shape->GetProperty(prop(PropId::Pen), pen), 9);
    const char* expected[] = {"0,0,0,255", "1", "0", "0", "2", "2", "0", "0", "0"};
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(pen[i].value.toString(), expected[i]) << i;
    PropertyValueList paint;
    ASSERT_EQ(shape->GetProperty(prop(PropId::Paint), paint), 1);
    EXPECT_EQ(paint[0].value.toString(), "255,255,255,255");

    PropertyValueList set;
    // Values added in a row under one property form a single setting. Hue 120 with full saturation
    // and half lightness is pure green, (0, 255, 0), and the leading 10 must leave the pen's alpha
    // at 255.
    set.add(prop(PropId::HSL), IVariant(short(10)));
    set.add(prop(PropId::HSL), IVariant(120.0f));
    set.add(prop(PropId::HSL), IVariant(1.0f));
    set.add(prop(PropId::HSL), IVariant(0.5f));
    set.add(prop(PropId::DashOffset), IVariant(2));
    set.add(prop(PropId::PaintAlpha), IVariant(short(7)));
    set.add(prop(PropId::PaintColor), IVariant(TWString("1,2,3")));
    set.add(prop(PropId::Rect), IVariant(0.0f));
    // The rectangle's first number goes under Rect and the other three under the continuation
    // descriptor, in order, which together give (0, 0, 4, 4).
    set.add(continuationDescriptor(), IVariant(0.0f));
    set.add(continuationDescriptor(), IVariant(4.0f));
    set.add(continuationDescriptor(), IVariant(4.0f));
    shape->SetVisible(true);
    EXPECT_TRUE(shape->applyValues(set));
    EXPECT_EQ(shape->pen().color, makeColour(0, 255, 0, 255)); // alpha not applied
    EXPECT_EQ(shape->pen().dashOffset, 2.0f);
    EXPECT_EQ(shape->paint().color, makeColour(1, 2, 3, 255));
    EXPECT_EQ(shape->getRect(0), (FRect{0, 0, 4, 4}));
    // HSL and DashOffset each announce Pen, and the two paint properties each announce Paint, in
    // the order they were added. The rectangle also announces the properties that depend on it.
    EXPECT_EQ(parent.joined(), "Pen Pen Paint Paint Rect Dims FinalizedWorldRect Location");
    EXPECT_TRUE(shape->needsRedraw());

    PropertyValueList alpha;
    ASSERT_EQ(shape->GetProperty(prop(PropId::PaintAlpha), alpha), 1);
    // The alpha of 7 set above doesn't remain: the paint still reads as 255.
    EXPECT_EQ(alpha[0].value.toInt(), 255);
    EXPECT_TRUE(shape->getShapeClosed());

    // A dash pattern is a list and not a plain number, so setting one makes the clone comparison
    // cover its contents too.
    shape->pen().style = PenStyle::Custom;
    shape->pen().dashPattern = {1, 2};
    NodeOwner clone(shape->Clone());
    auto* copy = static_cast<AShapeNode*>(clone.get());
    EXPECT_TRUE(penEquals(copy->pen(), shape->pen()));
    EXPECT_TRUE(brushEquals(copy->paint(), shape->paint()));
    EXPECT_EQ(copy->getRect(0), shape->getRect(0));
}

TEST(ShapeNode, PanelFrameStyleDefault)
{
    const PanelFrameStyle& style = PanelFrameStyle::defaultStyle();
    const std::array<std::uint32_t, 11> expected = {4,         1, 1,         2, 0xC0C0C0u, 0xFFFBF0u,
                                                    0xD8D8D8u, 0, 0x808080u, 0, 0x800000u};
    EXPECT_EQ(style.words, expected);
    PanelFrameStyle copy;
    // Assigns to an object that already exists, so this checks assignment and not copy
    // construction.
    copy = style;
    EXPECT_EQ(copy, style);
}

} // namespace
