// Font descriptors and text styles: defaults, the lookup key, equality, the
// stored form with its older versions, the tables and the property forms.
#include "foundation/MemStorage.h"
#include "scenegraph/FontTables.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
using namespace TW;

// Follows two records, FontDesc and FontStyle, from construction through their binary form to id
// tables and property lists. A FontDesc carries a cached key that belongs to its current values:
// copying, assigning, reading or a setter that changes something empties it, and equality ignores
// it. A FontStyle has an extension while its render style is not 0. Tables hand out ids in order
// of insertion, and equality decides whether a record is already there.
TEST(FontRecords, DefaultsAndTheLookupKey)
{
    const FontDesc font;
    EXPECT_EQ(font.face, "Arial");
    EXPECT_EQ(font.pointSize, 10);
    EXPECT_EQ(font.leading, 0);
    EXPECT_EQ(font.angle, 0.0f);
    EXPECT_EQ(font.flags, 0);
    EXPECT_EQ(FontDesc(12, 2, 1, 0.0f, 9).face, "Arial");

    FontDesc keyed("Courier", 10, 0, 0, 0.0f, 0);
    keyed.cacheKey = "key";
    EXPECT_TRUE(FontDesc(keyed).cacheKey.empty()); // never copied
    FontDesc assigned;
    assigned.cacheKey = "old";
    // Assignment must drop the target's own key as well, since it was made for the values now
    // overwritten.
    assigned = keyed;
    EXPECT_TRUE(assigned.cacheKey.empty());
    EXPECT_TRUE(assigned == keyed); // the key takes no part

    // A setter empties the key when the value differs from the present one. Setting size 10 over
    // 10 keeps it; a NaN angle differs from every number and so empties it.
    struct Change {
        const char* what;
        void (*apply)(FontDesc&);
        bool empties;
    } changes[] = {
        {"face", [](FontDesc& f) { f.setFace("Times"); }, true},
        {"same size", [](FontDesc& f) { f.setPointSize(10); }, false},
        {"size", [](FontDesc& f) { f.setPointSize(11); }, true},
        {"angle", [](FontDesc& f) { f.setAngle(5.0f); }, true},
        {"NaN angle", [](FontDesc& f) { f.setAngle(std::nanf("")); }, true},
    };
    for (const Change& c : changes) {
        FontDesc f("Courier", 10, 0, 0, 0.0f, 0);
        f.cacheKey = "key";
        c.apply(f);
        EXPECT_EQ(f.cacheKey.empty(), c.empties) << c.what;
    }

    FontDesc nan;
    nan.angle = std::nanf("");
    // NaN is unequal to itself, which makes a descriptor with a NaN angle unequal even to itself.
    EXPECT_FALSE(nan == nan);

    const FontStyle style;
    EXPECT_EQ(style.textColour, 0xFF000000u);
    EXPECT_EQ(style.backgroundColour, 0xFFFFFFFFu);
    EXPECT_TRUE(style.transparent);
    EXPECT_FALSE(style.extension);
    // The last argument is the render style; being 2 and not 0, it brings the extension that
    // setWidth writes to.
    FontStyle outlined(0xFF000000u, 0xFFFFFFFFu, true, 0, 0, 2);
    outlined.setWidth(5);
    FontStyle copy = outlined;
    ASSERT_TRUE(copy.extension);
    EXPECT_EQ(copy.extension->width, 5);
    // Assigning a style without an extension has to remove the one already held.
    copy = FontStyle();
    EXPECT_FALSE(copy.extension);
    FontStyle styled;
    styled.setStyle(4); // render style 3 first
    // A plain style has no place for the value, so setStyle first switches to render style 3,
    // which creates the extension with width 1.
    EXPECT_EQ(styled.renderStyle, 3);
    EXPECT_EQ(styled.extension->width, 1);
    styled.setRenderStyle(0);
    EXPECT_FALSE(styled.extension);
}

TEST(FontRecords, ReadersFillTheRecordTheyAreGiven)
{
    FontDesc written("Verdana", 14, -3, 5, 12.5f, 1033);
    MemStorage out;
    writeFontDescriptor(out, written);
    // Face, 16-bit size, compact leading, flags, float angle.
    EXPECT_EQ(out.buffer().size(), 1 + 7 + 2 + 1 + 1 + 4u);

    // Version 0x9000E has no leading, so the reader leaves the preset 77 and consumes one byte
    // less. Version 0 is read like the newest form.
    struct Case {
        std::uint32_t version;
        std::int32_t leading;
        std::size_t consumed;
    } cases[] = {{0x9000E, 77, 15}, {0x9000F, -3, 16}, {0x90028, -3, 16}, {0, -3, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::string bytes = out.buffer();
        // Offset 10 is the leading byte: one length byte, seven letters and two bytes of size come
        // before it.
        if (c.consumed == 15)
            bytes.erase(10, 1); // an old record has no leading
        MemStorage in(bytes, false);
        FontDesc read;
        // These presets differ from what was written, which shows the fields the reader leaves
        // alone and that it empties the key.
        read.leading = 77;
        read.language = 9;
        read.cacheKey = "key";
        readFontDescriptor(in, c.version, read);
        EXPECT_EQ(in.position(), c.consumed);
        EXPECT_EQ(read.face, "Verdana");
        EXPECT_EQ(read.pointSize, 14);
        EXPECT_EQ(read.leading, c.leading);
        EXPECT_EQ(read.flags, 5);
        EXPECT_EQ(read.angle, 12.5f);
        EXPECT_EQ(read.language, 9); // not stored
        EXPECT_TRUE(read.cacheKey.empty());
    }
    // A negative size is stored in 16 bits and read back sign-extended.
    FontDesc small("A", -2, 0, 0, 0.0f, 0);
    MemStorage tiny;
    writeFontDescriptor(tiny, small);
    MemStorage tinyIn(tiny.buffer(), false);
    FontDesc back;
    readFontDescriptor(tinyIn, 0x90028, back);
    // -2 is stored as 0xFFFE; without sign extension it would come back as 65534.
    EXPECT_EQ(back.pointSize, -2);

    // A default descriptor round-trips at the current version.
    MemStorage plain;
    writeFontDescriptor(plain, FontDesc());
    MemStorage plainIn(plain.buffer(), false);
    FontDesc fresh;
    readFontDescriptor(plainIn, 0x90028, fresh);
    EXPECT_TRUE(fresh == FontDesc());

    FontStyle style(0x80102030u, 0xFFFFFFFFu, false, 2, 1, 3);
    MemStorage styleOut;
    writeTextStyle(styleOut, style);
    MemStorage styleIn(styleOut.buffer(), false);
    FontStyle styleBack;
    // Set beforehand to show that reading a style keeps the render style of its target.
    styleBack.setRenderStyle(4);
    readTextStyle(styleIn, 0x90028, styleBack);
    EXPECT_EQ(styleBack.textColour, 0x80102030u);
    EXPECT_FALSE(styleBack.transparent);
    EXPECT_EQ(styleBack.horzAlignment, 2);
    EXPECT_EQ(styleBack.vertAlignment, 1);
    EXPECT_EQ(styleBack.renderStyle, 4); // not stored
    EXPECT_EQ(styleIn.position(), styleOut.buffer().size());
}

TEST(FontRecords, TablesFindAddAndLookUp)
{
    FontDescriptorTable fonts;
    EXPECT_EQ(fonts.find(FontDesc()), -1);
    const FontDesc bold(12, 0, 1, 0.0f, 0);
    // Ids count up from 0, and adding an equal record again returns the id it already has.
    EXPECT_EQ(fonts.findOrAdd(FontDesc()), 0);
    EXPECT_EQ(fonts.findOrAdd(bold), 1);
    EXPECT_EQ(fonts.findOrAdd(FontDesc()), 0);
    EXPECT_EQ(fonts.size(), 2u);
    FontDesc keyed = bold;
    keyed.cacheKey = "other key";
    EXPECT_EQ(fonts.find(keyed), 1);
    FontDesc nan;
    nan.angle = std::nanf("");
    // Because of the NaN the search never finds a match, so the same descriptor is added twice and
    // the table grows to four entries.
    EXPECT_EQ(fonts.findOrAdd(nan), 2);
    EXPECT_EQ(fonts.findOrAdd(nan), 3); // a NaN angle equals nothing
    // -1 lies below the table and 4 just past its last id, 3; such ids give a default descriptor
    // instead of failing.
    for (std::int32_t id : {-1, 4, 99})
        EXPECT_TRUE(fonts.lookup(id) == FontDesc()) << id;
    EXPECT_TRUE(fonts.lookup(1) == bold);

    // A file's table keeps a duplicate at its own id.
    TextStyleTable styles;
    const FontStyle red(0xFFFF0000u, 0xFFFFFFFFu, true, 0, 0, 0);
    // append does not search first, unlike findOrAdd. Dropping the second copy would shift the ids
    // after it, and references stored in the file would then name the wrong style.
    styles.append(red);
    styles.append(red);
    styles.append(FontStyle());
    EXPECT_EQ(styles.size(), 3u);
    EXPECT_TRUE(styles.lookup(2) == FontStyle());
    // With duplicates present, find returns the lowest id.
    EXPECT_EQ(styles.find(red), 0);
    styles.clear();
    EXPECT_TRUE(styles.lookup(0) == FontStyle());
}

TEST(FontRecords, PropertyForms)
{
    FontDesc font("Courier", 9, 4, 2, 30.0f, 7);
    PropertyValueList values;
    // The group id expands into five values with the face first and the flags last; a member id
    // such as Leading yields its own value alone.
    ASSERT_EQ(getFontDescProperty(propertyDescriptor(PropId::FontDesc), values, font), 5);
    EXPECT_EQ(values[0].value.toString(), "Courier");
    EXPECT_EQ(values[4].value.toInt(), 2);
    PropertyValueList leading;
    ASSERT_EQ(getFontDescProperty(propertyDescriptor(PropId::Leading), leading, font), 1);
    EXPECT_EQ(leading[0].value.toInt(), 4);

    FontStyle style(0xFF102030u, 0xFF405060u, true, 1, 2, 0);
    PropertyValueList styleValues;
    ASSERT_EQ(getFontStyleProperty(propertyDescriptor(PropId::FontStyle), styleValues, style), 5);
    // The colour is held as alpha, red, green, blue from the top byte down but written with alpha
    // last: 0xFF102030 becomes 16, 32, 48, 255.
    EXPECT_EQ(styleValues[0].value.toString(), "16,32,48,255");
    // Width and Style only while the render style is not 0.
    PropertyValueList none;
    EXPECT_EQ(getFontStyleProperty(propertyDescriptor(PropId::PenWidth), none, style), 0);
    style.setRenderStyle(2);
    EXPECT_EQ(getFontStyleProperty(propertyDescriptor(PropId::PenWidth), none, style), 1);
}

} // namespace
