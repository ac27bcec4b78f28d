// The text visual measured by the screen's text renderer (the Skia-named one
// without a screen), its fitting, its highlight range and its stored forms.
#include "graphics/TextRenderers.h"
#include "foundation/IException.h"
#include "scenegraph/FontTables.h"
#include "visuals/IVisualText.h"
#include "visuals/VisualsDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {
using namespace TW;
using namespace VisualsTest;

// What the visual's renderer says of a text in a font.
struct Measured {
    // leading and trailing are the bearings on either side of the text, which the visual adds to
    // its width when they are positive.
    float width = 0, height = 0, leading = 0, trailing = 0;
};
// Asks the same screen renderer as the visual, so the expected sizes follow the renderer in use.
// It leaves the given font set there, so a later direct use has to set its own.
Measured measure(const char16_t* text, const FontDesc& font = FontDesc())
{
    APrimitiveRendererFont* r = screenTextRenderer();
    r->setFont(font);
    Measured m;
    r->measureText(text, m.width, m.height, -1, 0, &m.leading, &m.trailing);
    return m;
}

TEST(TextVisual, NewVisualIsSizedToItsText)
{
    IVisualText text;
    EXPECT_EQ(text.getText(), "Text");
    EXPECT_EQ(text.getFontDescriptor().face, "Arial");
    EXPECT_EQ(text.getFontDescriptor().pointSize, 10);
    EXPECT_TRUE(text.getTextStyle().transparent);
    EXPECT_EQ(text.getSizeTo(), SizeToMode::Content);
    EXPECT_TRUE(text.allowRotation());
    const Measured m = measure(u"Text");
    // A negative bearing counts as zero and does not narrow the visual: -1 and 0.5 add 0.5 in all.
    // The further 2 in each direction is a fixed margin.
    const float bearings = std::max(m.leading, 0.0f) + std::max(m.trailing, 0.0f);
    EXPECT_FLOAT_EQ(text.getWidth(), m.width + 2.0f + bearings);
    EXPECT_FLOAT_EQ(text.getHeight(), m.height + 2.0f);
    EXPECT_FLOAT_EQ(text.getHeight(), 17.0f); // the table's 10-point Arial: 12 + 3, plus 2
    const FloatPoint centre = text.getLocation();
    EXPECT_NEAR(centre.x, 0.0f, 1e-4);
    EXPECT_NEAR(centre.y, 0.0f, 1e-4);
}

// A longer text makes the visual wider on both sides: its centre stays at (100, 50) while the left
// edge moves.
TEST(TextVisual, TextChangesRefitAboutTheCentre)
{
    auto* node = new IVisualText(); // the parent owns it
    Announcements parent(node);
    IVisualText& text = *node;
    text.setLocation({100.0f, 50.0f}, false);
    // Forgets what the move announced, so that the last name below comes from setText.
    parent.names.clear();
    text.setText("A longer line");
    EXPECT_EQ(parent.names.back(), "Text");
    const Measured m = measure(u"A longer line");
    // A lower bound only: bearings may add to the margin of 2, and 1.9 leaves room for rounding.
    EXPECT_GT(text.getWidth(), m.width + 1.9f);
    EXPECT_NEAR(text.getLocation().x, 100.0f, 1e-3);
    EXPECT_NEAR(text.getLocation().y, 50.0f, 1e-3);

    // Dims cannot change the size; a rectangle is fitted about its centre.
    const FRect before = text.getRect(0);
    text.setDims(500.0f, 500.0f, false);
    EXPECT_EQ(text.getRect(0), before);
    // Only the rectangle's centre, (5, 5), is used. Its width of 10 is ignored, since the size
    // follows the text.
    text.setRect({0.0f, 0.0f, 10.0f, 10.0f}, false);
    EXPECT_NEAR(text.getLocation().x, 5.0f, 1e-3);
    EXPECT_FLOAT_EQ(text.getWidth(), before.width());

    // An empty text measures no width, which leaves the margin of 2, but the height falls back to
    // the font's line height so the visual does not collapse.
    text.setText("");
    EXPECT_FLOAT_EQ(text.getWidth(), 2.0f);
    FontMetrics fm;
    screenTextRenderer()->setFont(FontDesc());
    screenTextRenderer()->getFontMetrics(fm);
    EXPECT_FLOAT_EQ(text.getHeight(), fm.height + 2.0f);
}

TEST(TextVisual, HighlightRangeIsClamped)
{
    IVisualText text;
    text.setText("Hello");
    text.setHighlightRange({-3, 999});
    EXPECT_EQ(text.getHighlightRange(), (TSelection{0, 5}));
    // The stored range {0, 5} has to shrink with the text, or it would point past the end of the
    // two characters.
    text.setText("Hi");
    EXPECT_EQ(text.getHighlightRange(), (TSelection{0, 2}));

    text.setText("Hello");
    // The edges are widths of the text before each offset: for {2, 99} the left is the width of
    // "He", and the right, with 99 cut to 5, is that of the whole word.
    const FRect whole = text.getRangeRect({0, 5});
    EXPECT_FLOAT_EQ(whole.left, 0.0f);
    EXPECT_FLOAT_EQ(whole.right, measure(u"Hello").width);
    const FRect tail = text.getRangeRect({2, 99});
    EXPECT_FLOAT_EQ(tail.left, measure(u"He").width);
    EXPECT_FLOAT_EQ(tail.right, whole.right);
    // A start outside the text stays inside it.
    EXPECT_EQ(text.getRangeRect({-4, 2}), text.getRangeRect({0, 2}));
    // Start 9 is cut to 5, which still lies behind the end 3, so the rectangle is empty.
    EXPECT_EQ(text.getRangeRect({9, 3}), FRect{});
}

TEST(TextVisual, PropertiesAndSizeModes)
{
    auto* node = new IVisualText(); // the parent owns it
    Announcements parent(node);
    IVisualText& text = *node;
    PropertyValueList values;
    ASSERT_EQ(text.GetProperty(prop(PropId::AutoHLBGColor), values), 1);
    EXPECT_EQ(values[0].value.toString(), "255,255,0,255");
    // The numeric form takes 0 for None and 1 for Content.
    text.setSizeTo(0);
    EXPECT_EQ(text.getSizeTo(), SizeToMode::None);
    text.setSizeTo(1);
    EXPECT_EQ(text.getSizeTo(), SizeToMode::Content);
    text.setAllowRotation(false);
    EXPECT_FALSE(text.allowRotation());
    EXPECT_EQ(parent.names.back(), "AllowRotation");
}

// With rotation allowed the font scale stays 1 whatever the move. Without it the visual is laid
// out in whole screen pixels and the font scale makes up for the rounding.
TEST(TextVisual, LayoutWithAndWithoutRotation)
{
    IVisualText text;
    text.setText("Layout");
    AffineTransform2D moved = AffineTransform2D::translation(40.0f, 30.0f);
    text.computeWorldRect(moved);
    EXPECT_FLOAT_EQ(text.fontScale(), 1.0f);
    EXPECT_FLOAT_EQ(text.textOrigin().x, text.getRect(0).left + text.leadingBearing());

    text.setAllowRotation(false);
    AffineTransform2D scaled = moved;
    scaled.scale(2.0f, 2.0f);
    text.computeWorldRect(scaled);
    // Adds a half and truncates, which rounds to the nearest pixel: a width of 40.3 doubled is
    // 80.6 and gives 81. The font scale is then 81 / 40.3, not exactly 2.
    const float w = std::trunc(text.getWidth() * 2.0f + 0.5f);
    EXPECT_FLOAT_EQ(text.fontScale(), w / text.getWidth());
    EXPECT_EQ(text.getScreenRect().width(), std::int32_t(w));
}

// A record file with font and style tables.
class TableRecordFile : public PlainRecordFile {
public:
    using PlainRecordFile::PlainRecordFile;
    // Fonts and styles travel as ids: writing finds or adds an entry, and reading looks the id up
    // in the tables of the file being read.
    std::int32_t addFont(const FontDesc& f) override { return fonts.findOrAdd(f); }
    std::int32_t findFont(const FontDesc& f) const override { return fonts.find(f); }
    const FontDesc& fontAt(std::int32_t id) const override { return fonts.lookup(id); }
    std::int32_t addStyle(const FontStyle& s) override { return styles.findOrAdd(s); }
    std::int32_t findStyle(const FontStyle& s) const override { return styles.find(s); }
    const FontStyle& styleAt(std::int32_t id) const override { return styles.lookup(id); }
    // Public, so that a reader can be given the writer's tables; the ids in a record mean nothing
    // without them.
    FontDescriptorTable fonts;
    TextStyleTable styles;
};

// Writes one record and reads the same bytes under four file versions. Only the version reported
// by the reading file differs, so the cases show what each version makes of them.
TEST(TextVisual, StoredFormByVersion)
{
    IVisualText original;
    original.setText("Stored");
    FontDesc font;
    font.setFace("Times New Roman");
    font.setPointSize(14);
    original.setFontDescriptor(font);
    original.setHighlightTextColor(0xFF112233u);
    original.setSizeTo(0);
    TableRecordFile writing(0x90028);
    original.registerStrings(writing);
    MemStorage out;
    original.Write(writing, out);

    // The original allows rotation and has size mode None. Rotation survives from 0x90027 up and
    // reads as false below. At 0x90018 the mode reads as Content, while 0x90026 still keeps None.
    struct Case {
        std::uint32_t version;
        bool sizedToContent, rotation;
        Colour highlight;
    } cases[] = {
        {0x90028, false, true, 0xFF112233u},
        {0x90027, false, true, 0xFF112233u},
        {0x90026, false, false, 0xFF112233u},
        {0x90018, true, false, 0xFF112233u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TableRecordFile reading(c.version);
        reading.fonts = writing.fonts;
        reading.styles = writing.styles;
        MemStorage in(out.buffer(), false);
        // The resid and the name come first and are read by the file, so they are skipped before
        // Read.
        in.readCompactUInt();
        in.readCompactUInt();
        IVisualText copy;
        try {
            copy.Read(reading, in);
        } catch (const IException& e) {
            FAIL() << e.message();
        }
        EXPECT_EQ(copy.getText(), "Stored");
        EXPECT_EQ(copy.getFontDescriptor().face, "Times New Roman");
        EXPECT_EQ(copy.getSizeTo() == SizeToMode::Content, c.sizedToContent);
        EXPECT_EQ(copy.allowRotation(), c.rotation);
        EXPECT_EQ(copy.highlightTextColor(), c.highlight);
        EXPECT_NEAR(copy.getWidth(), original.getWidth(), 1e-3);
    }
    // An id the file's table does not hold gives its default font.
    TableRecordFile empty(0x90028);
    MemStorage in(out.buffer(), false);
    in.readCompactUInt();
    in.readCompactUInt();
    IVisualText copy;
    // The tables are empty, so the stored id finds nothing. Reading must still succeed, with
    // 10-point Arial in place of the 14-point Times New Roman that was written.
    copy.Read(empty, in);
    EXPECT_EQ(copy.getFontDescriptor().face, "Arial");
    EXPECT_EQ(copy.getFontDescriptor().pointSize, 10);
}

} // namespace
