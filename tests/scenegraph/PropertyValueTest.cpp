// Property value lists: compound values flattened and rebuilt, the list that
// ends inside a compound value, and the stored form written by node_records.py.
#include "RecordFixtures.h"
#include "SceneTestDoubles.h"
#include "foundation/MemStorage.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// Checks the functions that turn compound values such as fonts, pens, rectangles and colours into
// flat property lists and read them back, then the stored bytes of such lists. A compound value
// begins with an entry under its own descriptor, and later entries usually carry the continuation
// descriptor. Setters take a cursor by reference, advance it past what they used and return that
// count; 0 means nothing was taken. The helper here gets a record into a list, sets a second
// record from it and expects the cursor to stop at the end. Its sibling feeds the same setters
// lists that are too short.
template <class Record, class Get, class Set>
void roundTrip(std::uint32_t id, const Record& source, Record& target, Get get, Set set, int expected)
{
    SCOPED_TRACE(id);
    PropertyValueList list;
    // A failed ASSERT returns from this helper only, so the calling test goes on to its next
    // check.
    ASSERT_EQ(get(prop(id), list, source), expected);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(expected));
    PropertyValueIter cursor = list.begin();
    EXPECT_EQ(set(cursor, list.end(), target), expected);
    EXPECT_EQ(cursor, list.end());
}

// Each shorter list stops inside the compound value: nothing is taken or changed.
template <class Record, class Get, class Set>
void truncated(std::uint32_t id, const Record& source, Record target, Get get, Set set)
{
    PropertyValueList full;
    const int n = get(prop(id), full, source);
    // With n values the lists tried hold 0 to n - 1 entries, so a nine-value pen is tried with 0
    // to 8. At 0 the cursor already equals the end, and the setter must not read through it.
    for (int keep = 0; keep < n; ++keep) {
        SCOPED_TRACE(std::to_string(id) + " keeping " + std::to_string(keep));
        PropertyValueList cut;
        for (int i = 0; i < keep; ++i)
            cut.append(full[static_cast<std::size_t>(i)]);
        // The same target serves all the passes, so the copy is taken afresh each time to catch a
        // setter that writes some fields before it finds the list too short.
        const Record before = target;
        PropertyValueIter cursor = cut.begin();
        EXPECT_EQ(set(cursor, cut.end(), target), 0);
        EXPECT_EQ(cursor, cut.begin());
        EXPECT_TRUE(target == before);
    }
}

} // namespace

TEST(PropertyValues, AddValueSplitsArraysBySubProperties)
{
    NodeClassRegistry::registerAll();
    PropertyValueList list;
    VArray five{IVariant(1), IVariant(2), IVariant(3), IVariant(4), IVariant(5)};
    // Five elements suit this property, giving five entries. The first holds the descriptor and
    // pin name; the others are marked as continuations and have no pin.
    EXPECT_EQ(list.addValue(atom("pin"), prop(PropId::Joint), IVariant(five)), 5);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].descriptor, prop(PropId::Joint));
    EXPECT_EQ(list[0].pinName.text(), "pin");
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(list[i].descriptor, continuationDescriptor());
        EXPECT_TRUE(list[i].pinName.isNull());
        EXPECT_EQ(list[i].value.toInt(), static_cast<int>(i + 1));
    }
    // Four elements do not match a count the property accepts, so the call returns 0 and the list
    // keeps its five entries.
    five.pop_back();
    EXPECT_EQ(list.addValue(NameAtom(), prop(PropId::Joint), IVariant(five)), 0);
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(list.addValue(NameAtom(), prop(PropId::Visible), IVariant(true)), 1);
    // The argument refers into the list that is growing, so the entry must survive a reallocation
    // of the storage. Five joint entries and one for Visible come first, which puts the copy at
    // index 6.
    list.append(list[0]); // an entry of the same list
    EXPECT_EQ(list[6].descriptor, prop(PropId::Joint));
    // Leaves are counted down through nested compounds, which is why there are 11 here although
    // five values were accepted above. Valid indexes run from 0 to 10, and index 11 yields an
    // empty name.
    EXPECT_EQ(leafSubPropertyCount(prop(PropId::Joint)), 11u);
    EXPECT_EQ(leafSubPropertyName(prop(PropId::Joint), 2), "Location.X");
    EXPECT_EQ(leafSubPropertyName(prop(PropId::Joint), 10), "Rect.Bottom");
    EXPECT_EQ(leafSubPropertyName(prop(PropId::Joint), 11), "");
}

TEST(PropertyValues, CompoundRecordsRoundTrip)
{
    FontDesc font;
    font.face = "Liberation Serif";
    font.pointSize = 14;
    font.angle = 12.5f;
    font.language = 1033;
    font.flags = 5;
    font.leading = -2;
    FontDesc fontBack;
    // Filled beforehand to show that setting the font clears the key, which would otherwise still
    // describe the old font.
    fontBack.cacheKey = "stale";
    // Read as five values (no leading); set back from them.
    roundTrip(PropId::FontDesc, font, fontBack, getFontDescProperty, setFontDescProperty, 5);
    EXPECT_EQ(fontBack.leading, 0);
    // The five values do not carry the leading, so it is copied by hand before the whole records
    // are compared.
    fontBack.leading = font.leading;
    EXPECT_TRUE(fontBack == font);
    EXPECT_TRUE(fontBack.cacheKey.empty());
    // Set from six: the leading too.
    PropertyValueList six;
    getFontDescProperty(prop(PropId::FontDesc), six, font);
    // A sixth entry marked as a continuation is optional: the setter takes five or six, depending
    // on whether this one follows.
    six.add(continuationDescriptor(), IVariant(7));
    FontDesc withLeading;
    PropertyValueIter at = six.begin();
    EXPECT_EQ(setFontDescProperty(at, six.end(), withLeading), 6);
    EXPECT_EQ(withLeading.leading, 7);
    // Asked for by its own id, each field is a single value, including the leading that the
    // compound form leaves out.
    for (std::uint32_t id : {PropId::FontName, PropId::PointSize, PropId::FontAngle, PropId::Language, PropId::FX,
                             PropId::Leading}) {
        FontDesc single;
        roundTrip(id, font, single, getFontDescProperty, setFontDescProperty, 1);
    }

    FontStyle style;
    style.textColour = makeColour(10, 20, 30, 40);
    style.backgroundColour = makeColour(200, 100, 0);
    style.transparent = false;
    style.horzAlignment = 2;
    style.vertAlignment = 1;
    FontStyle styleBack;
    roundTrip(PropId::FontStyle, style, styleBack, getFontStyleProperty, setFontStyleProperty, 5);
    EXPECT_TRUE(styleBack == style);
    style.setWidth(4); // render style 3 with an extension
    // Both calls below write to this one record, so the width is added to what the render style
    // has already set.
    FontStyle outlined;
    roundTrip(PropId::FontRenderStyle, style, outlined, getFontStyleProperty, setFontStyleProperty, 1);
    roundTrip(PropId::PenWidth, style, outlined, getFontStyleProperty, setFontStyleProperty, 1);
    EXPECT_EQ(outlined.extension->width, 4);
    FontStyle plain;
    PropertyValueList none;
    // A default style has no value to give for this id, so the getter returns 0.
    EXPECT_EQ(getFontStyleProperty(prop(PropId::Style), none, plain), 0);

    IPenAttributes pen;
    pen.color = makeColour(1, 2, 3, 4);
    pen.width = 3;
    pen.style = 1;
    pen.alignment = 1;
    pen.startCap = 2;
    pen.endCap = 3;
    pen.dashCap = 4;
    pen.join = 5;
    pen.dashOffset = 2.75f;
    IPenAttributes penBack;
    roundTrip(PropId::Pen, pen, penBack, getPenProperty, setPenProperty, 9);
    EXPECT_FLOAT_EQ(penBack.dashOffset, 2.0f); // read as the integer 2, stored back as 2.0
    // The fraction of 2.75 is lost on the way through the integer, so it is put back before
    // comparing the other eight fields.
    penBack.dashOffset = pen.dashOffset;
    EXPECT_TRUE(penBack == pen);
    IPenAttributes recoloured;
    roundTrip(PropId::RGB, pen, recoloured, getPenProperty, setPenProperty, 4);
    EXPECT_EQ(recoloured.color, pen.color);

    for (const RectPropertyIds* ids :
         {&RectPropertyIds::Rect, &RectPropertyIds::Insets, &RectPropertyIds::ConstrainToArea, &RectPropertyIds::Borders}) {
        // These numbers are exact in binary floating point, so the rectangles can be compared with
        // == after the trip.
        const FRect rect{1.5f, -2.0f, 30.25f, 40.0f};
        FRect back;
        // The rectangle functions take the id set as a fourth argument; the lambdas bind it so
        // that they fit the helpers' three-argument calls.
        auto get = [ids](const PropertyDescriptor* d, PropertyValueList& l, const FRect& r) {
            return getRectProperty(d, l, r, *ids);
        };
        auto set = [ids](PropertyValueIter& c, PropertyValueIter e, FRect& r) { return setRectProperty(c, e, r, *ids); };
        roundTrip(ids->rect, rect, back, get, set, 4);
        EXPECT_TRUE(back == rect);
        PropertyValueList tags;
        get(prop(ids->rect), tags, rect);
        EXPECT_EQ(tags[0].descriptor, prop(ids->rect));
        EXPECT_EQ(tags[3].descriptor, continuationDescriptor());
        FRect side;
        roundTrip(ids->bottom, rect, side, get, set, 1);
        EXPECT_FLOAT_EQ(side.bottom, 40.0f);
        truncated(ids->rect, rect, FRect{}, get, set);
    }

    truncated(PropId::FontDesc, font, FontDesc{}, getFontDescProperty, setFontDescProperty);
    truncated(PropId::FontStyle, style, FontStyle{}, getFontStyleProperty, setFontStyleProperty);
    truncated(PropId::Pen, pen, IPenAttributes{}, getPenProperty, setPenProperty);
    truncated(PropId::HSL, pen.color, Colour{0}, getColourProperty, setColourProperty);
}

TEST(PropertyValues, ColoursByComponentAndText)
{
    const Colour orange = makeColour(255, 128, 0, 200);
    EXPECT_EQ(colorToString(orange), "255,128,0,200");
    EXPECT_EQ(stringToColor("255,128,0,200"), orange);
    EXPECT_EQ(stringToColor("1 2 3"), makeColour(1, 2, 3, 255));
    // 999 less 3 * 256 is 231. The minus sign has no effect, since -5 modulo 256 would give 251. A
    // missing blue becomes 0 and a missing alpha 255.
    EXPECT_EQ(stringToColor("999;-5"), makeColour(231, 5, 0, 255)); // each number modulo 256

    Colour back = 0;
    roundTrip(PropId::Paint, orange, back, getPaintProperty, setPaintProperty, 1);
    EXPECT_EQ(back, orange);
    // Starts with other colour parts to show that only the alpha is replaced: 1, 2, 3 stay and 4
    // becomes 200.
    Colour alpha = makeColour(1, 2, 3, 4);
    roundTrip(PropId::PaintAlpha, orange, alpha, getPaintProperty, setPaintProperty, 1);
    EXPECT_EQ(alpha, makeColour(1, 2, 3, 200));
    back = 0;
    roundTrip(PropId::ColorComponents, orange, back, getColourProperty, setColourProperty, 4);
    EXPECT_EQ(back, orange);

    // HSL: four values; setting ignores the first and keeps alpha.
    PropertyValueList hsl;
    ASSERT_EQ(getColourProperty(prop(PropId::HSL), hsl, makeColour(255, 0, 0)), 4);
    EXPECT_FLOAT_EQ(hsl[1].value.toFloat(), 0.0f);
    EXPECT_FLOAT_EQ(hsl[2].value.toFloat(), 1.0f);
    EXPECT_FLOAT_EQ(hsl[3].value.toFloat(), 0.5f);
    PropertyValueList blue;
    // All four entries carry the HSL descriptor here, so the setter does not insist on
    // continuations after the first.
    blue.add(prop(PropId::HSL), IVariant(short(0)));
    blue.add(prop(PropId::HSL), IVariant(240.0f));
    blue.add(prop(PropId::HSL), IVariant(1.0f));
    blue.add(prop(PropId::HSL), IVariant(0.5f));
    Colour c = makeColour(9, 9, 9, 77);
    PropertyValueIter cursor = blue.begin();
    EXPECT_EQ(setColourProperty(cursor, blue.end(), c), 4);
    EXPECT_EQ(c, makeColour(0, 0, 255, 77));
    // Grey has equal components, so the usual hue formula would divide by zero; hue and saturation
    // are defined as 0 instead.
    EXPECT_FLOAT_EQ(getHue(makeColour(128, 128, 128)), 0.0f);
    EXPECT_FLOAT_EQ(getSaturation(makeColour(128, 128, 128)), 0.0f);
    // At full saturation, lightness 0.25 gives a red of 0.5, and 0.5 * 255 = 127.5 is cut to 127.
    // The alpha of 9 stays.
    EXPECT_EQ(setLightness(makeColour(255, 0, 0, 9), 0.25f), makeColour(127, 0, 0, 9)); // truncated

    // Entries without a descriptor are nobody's.
    PropertyValueList anonymous;
    anonymous.add(nullptr, IVariant(1));
    cursor = anonymous.begin();
    EXPECT_EQ(setColourProperty(cursor, anonymous.end(), c), 0);
    IPenAttributes untouched;
    // The cursor is used again without a reset, because the refused call before it must have left
    // it at the first entry.
    EXPECT_EQ(setPenProperty(cursor, anonymous.end(), untouched), 0);
}

TEST(PropertyValues, SizesAndPoints)
{
    PropertyValueList dims;
    dims.add(prop(PropId::Dims), IVariant(640));
    dims.add(continuationDescriptor(), IVariant(480));
    IntSize size;
    PropertyValueIter cursor = dims.begin();
    EXPECT_EQ(setSizeProperty(cursor, dims.end(), size), 2);
    EXPECT_EQ(size, (IntSize{640, 480}));
    PropertyValueList height;
    // The height alone can be set from a float, which is cut rather than rounded: 10.9 becomes 10.
    height.add(prop(PropId::DimsHeight), IVariant(10.9f));
    cursor = height.begin();
    EXPECT_EQ(setSizeProperty(cursor, height.end(), size), 1);
    EXPECT_EQ(size.height, 10);

    PropertyValueList point;
    // Points are read by position: neither the null descriptor nor the unrelated one matters, and
    // the double and the integer both convert to float.
    point.add(nullptr, IVariant(1.5));
    point.add(prop(PropId::Visible), IVariant(-2));
    FloatPoint p;
    cursor = point.begin();
    EXPECT_EQ(setPointProperty(cursor, point.end(), p), 2);
    EXPECT_EQ(p, (FloatPoint{1.5f, -2.0f}));
    // Only one value is left from here, and a point needs two.
    cursor = point.begin() + 1;
    EXPECT_EQ(setPointProperty(cursor, point.end(), p), 0);
}

TEST(PropertyValues, StoredListsReadAndWriteBack)
{
    ISceneGraphFactory factory;
    const std::vector<std::string> strings = fixtureStrings();
    PropertyValueList compact;
    for (const Fixture& f : fixtures("values")) {
        SCOPED_TRACE(f.name);
        RecordFile file(factory, f.hexNumber("version"), strings);
        MemStorage in(bytesOf(f["bytes"]), false);
        PropertyValueList list;
        // A dash in place of the expected bytes marks a list that must be refused while reading.
        if (f["rewrite"] == "-") {
            EXPECT_THROW(list.read(file, in), IException);
            continue;
        }
        list.read(file, in);
        EXPECT_TRUE(in.remaining().empty());
        // Written in the current format whatever version was read, so the expected bytes may
        // differ from the input.
        RecordFile out(factory, RecordFormat::Current, strings);
        MemStorage written;
        list.write(out, written);
        EXPECT_EQ(TWTest::hexOf(written.buffer()), f["rewrite"]);
        if (f.name == "compact")
            compact = list;
        // Needs the "compact" fixture to come earlier in the file, since its list is what this one
        // is compared with.
        if (f.name == "bytewide") {
            ASSERT_EQ(list.size(), compact.size());
            for (std::size_t i = 0; i < list.size(); ++i) {
                EXPECT_EQ(list[i].descriptor, compact[i].descriptor);
                EXPECT_EQ(list[i].value, compact[i].value);
            }
        }
    }
    ASSERT_EQ(compact.size(), 7u);
    EXPECT_EQ(compact[0].descriptor, prop(PropId::GroupLocation));
    EXPECT_EQ(compact[1].descriptor, continuationDescriptor());
    EXPECT_EQ(compact[2].pinName.text(), "Pin");
    EXPECT_EQ(compact[2].value.toInt(), 300);
    EXPECT_EQ(compact[3].descriptor, nullptr); // an id without a descriptor
    EXPECT_EQ(compact[3].value.toString(), "kept");
    EXPECT_EQ(compact[6].descriptor, prop(PropId::NumRows));

    // A list read from a file feeds a group directly; the unknown entry stops it.
    MGroup g("g");
    // The entries before the unknown one stay applied, so the location has changed even though the
    // call returns false.
    EXPECT_FALSE(g.applyValues(compact));
    EXPECT_FLOAT_EQ(g.locationX(), 2.5f);
    EXPECT_FLOAT_EQ(g.locationY(), -4.0f);

    // Appending reads after what the list holds; a list too long for its count is refused.
    RecordFile file(factory, RecordFormat::Current, strings);
    MemStorage again(bytesOf(fixtures("values")[0]["bytes"]), false);
    compact.read(file, again);
    // Seven entries were held and seven more are read.
    EXPECT_EQ(compact.size(), 14u);
    PropertyValueList huge;
    // The bound is inclusive, which makes the list exactly one entry longer than the largest that
    // can be stored.
    for (std::size_t i = 0; i <= PropertyValueList::kMaxStored; ++i)
        huge.add(prop(PropId::Visible), IVariant(true));
    MemStorage sink;
    EXPECT_THROW(huge.write(file, sink), IException);
}
