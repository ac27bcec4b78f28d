// Font and style natives on the records scripts hold by id: a text visual's and a
// list box's own, the records the natives keep, and a query buffer's elements.
#include "NativeTestSupport.h"
#include "natives/NativeArgs.h"
#include "natives/TextRecords.h"
#include "ovo/JClassLoader.h"
#include "ovo/NativeSupport.h"
#include "support/TestRuntime.h"
#include "ui/UIListBox.h"
#include "ui/UIMultiLineEdit.h"
#include "ui/UISingleLineEdit.h"
#include "foundation/UString.h"
#include "graphics/APrimitiveRenderer.h"
#include "graphics/TextRenderers.h"
#include "ovo/JObject.h"
#include "visuals/IVisualText.h"

#include <memory>

namespace NativesTest {
namespace {

// Checks the natives that give scripts integer ids for font and style records. A visual, a list
// box or an edit control hands out an id, the font and style natives read or change the record
// behind it, and the tests compare their answers with the C++ object itself. Most of the cases run
// in sequence on one record, so a later row can depend on what an earlier one left. The life of
// ids is covered too: an id fails once its node is gone or its buffer is refilled, and dead ids
// must not fill the handle table.
const char* const kFont = "com.tarnwick.FontDesc";
const char* const kStyle = "com.tarnwick.FontStyle";
const char* const kVisual = "com.tarnwick.VisualText";
const char* const kList = "com.tarnwick.ListBox";
const char* const kSle = "com.tarnwick.SingleLineEdit";

// Member order matters: previous is initialised by installing runtime, which must exist by then,
// and the controls are built after that, with the test runtime current. The destructor body runs
// before members are destroyed, so the former runtime is back in place before runtime goes.
struct FontWorld {
    ~FontWorld() { setSceneRuntime(previous); }

    // Loads and initialises the class first, then makes an object that is tied to no native
    // resource.
    std::int32_t object(const char* cls)
    {
        const NameAtom name = NameAtomTable::intern(cls);
        n.vm->loader().initClass(n.vm->loader().LoadClassFile(name, {}), {});
        return n.vm->newObject(name, false, 0);
    }
    std::int32_t field(std::int32_t h, const char* name)
    {
        return getObjectField(*n.vm, h, NameAtomTable::intern(name));
    }
    void setField(std::int32_t h, const char* name, std::int32_t value)
    {
        setObjectField(*n.vm, h, NameAtomTable::intern(name), value);
    }
    // Stores the channels as given, without reducing them, so a test can pass 300 or -1 and see
    // what the native makes of it.
    std::int32_t colour(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t a)
    {
        const std::int32_t h = object("com.tarnwick.Color");
        setField(h, "r", r);
        setField(h, "g", g);
        setField(h, "b", b);
        setField(h, "a", a);
        return h;
    }
    // Joins all four channels in one string, so a single comparison covers them and a failure
    // prints the whole colour.
    std::string channels(std::int32_t colourRecord)
    {
        return std::to_string(field(colourRecord, "r")) + "," + std::to_string(field(colourRecord, "g")) + "," +
               std::to_string(field(colourRecord, "b")) + "," + std::to_string(field(colourRecord, "a"));
    }
    std::int32_t v() { return NativeInterface::valueOf(visual.get()); }
    std::int32_t l() { return NativeInterface::valueOf(list.get()); }

    Natives n;
    SceneTest::TestRuntime runtime;
    ISceneRuntime* previous = setSceneRuntime(&runtime);
    std::unique_ptr<IVisualText> visual = std::make_unique<IVisualText>("Words");
    std::unique_ptr<UIListBox> list = std::make_unique<UIListBox>("List");
};

TEST(FontNatives, FontDescFieldsOnAVisualsOwnRecord)
{
    FontWorld w;
    const std::int32_t f = w.n.one(kVisual, "getFontDesc", {w.v()});
    ASSERT_NE(f, 0);
    // Asking again must give the same id, since scripts hold on to it.
    EXPECT_EQ(w.n.one(kVisual, "getFontDesc", {w.v()}), f);
    // The rows build on each other. 0x1FF reads back as 0xFF because only the low eight bits are
    // kept. From 0x0F, clearing bold, italic, underline and strikeout in turn gives 0x0E, 0x0C,
    // 0x08 and 0, which ties them to bits 1, 2, 4 and 8. The last row sets 0x30, which holds none
    // of these, so bold reads 0 again.
    struct Case {
        const char* setter;
        std::int32_t value;
        const char* getter;
        std::int32_t want;
    } cases[] = {
        {"setAngle", 45, "getAngle", 45},
        {"setPointSize", 31, "getPointSize", 31},
        {"setLeading", -3, "getLeading", -3},
        {"setLanguage", 1033, "getLanguage", 1033},
        {"setFontEffectBits", 0x1FF, "getFontEffectBits", 0xFF},
        {"setFontEffectBits", 0x0F, "getFontEffectBits", 0x0F},
        {"setBold", 0, "getFontEffectBits", 0x0E},
        {"setItalic", 0, "getFontEffectBits", 0x0C},
        {"setUnderline", 0, "getFontEffectBits", 0x08},
        {"setStrikeout", 0, "getFontEffectBits", 0x00},
        {"setStrikeout", 1, "isStrikeout", 1},
        {"setUnderline", 1, "isUnderline", 1},
        {"setItalic", 1, "isItalic", 1},
        {"setBold", 1, "isBold", 1},
        {"setFontEffectBits", 0x30, "isBold", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setter) + " " + std::to_string(c.value));
        w.n.none(kFont, c.setter, {f, c.value});
        EXPECT_EQ(w.n.one(kFont, c.getter, {f}), c.want);
    }
    w.n.none(kFont, "setFontName", {f, w.n.str("DejaVu Serif")});
    EXPECT_EQ(w.n.text(kFont, "getFontName", {f}), "DejaVu Serif");
    // The visual itself holds what went through the id.
    EXPECT_EQ(w.visual->getFontDescriptor().face.std(), "DejaVu Serif");
    // Still the value from the second row: the language, leading and effect rows after it left the
    // size alone.
    EXPECT_EQ(w.visual->getFontDescriptor().pointSize, 31);
    EXPECT_EQ(w.visual->getFontDescriptor().angle, 45.0f);
    // An angle stored elsewhere reads truncated toward zero; a record set by setFontDesc shows through the id.
    const std::pair<float, std::int32_t> angles[] = {{-2.7f, -2}, {2.7f, 2}, {-0.5f, 0}, {1e12f, 2147483647}};
    // Truncation makes -0.5 read as 0, not -1. 1e12 does not fit in 32 bits and must read as the
    // largest int; a plain cast of it would be undefined.
    for (const auto& [angle, want] : angles) {
        SCOPED_TRACE(angle);
        FontDesc font = w.visual->getFontDescriptor();
        font.setAngle(angle);
        w.visual->setFontDescriptor(font);
        EXPECT_EQ(w.n.one(kFont, "getAngle", {f}), want);
    }
}

TEST(FontNatives, TheCachedKeyGoesWithAChangedFaceSizeOrAngle)
{
    FontWorld w;
    // A record the natives keep is changed in place, so its key is seen going or staying.
    Natives& n = w.n;
    // Built by hand over the VM's natives and argument slots, so that the test can call the record
    // helpers directly.
    NativeArgs args(n.vm->natives(), n.slots);
    const std::int32_t f = keptRecordId<FontDesc>(args, "test.font", FontDesc());
    // The cast holds because the handle is looked up by its kind, FontDesc. The reference is used
    // to the end of the test, so the natives must change this record where it stands.
    auto& place = *static_cast<FontRecordPlace<FontDesc>*>(
        n.vm->natives().handles().owned(f, NativeHandleTable::Kind::FontDesc));
    // A fresh record already has point size 10 and angle 0, so setting those again keeps the key,
    // while 12 and 30 differ and drop it. Effect bits never touch it: setting 3 turns bold on, and
    // the last row turns it off with the key still kept.
    struct Case {
        const char* setter;
        std::int32_t value;
        bool kept;
    } cases[] = {
        {"setLeading", 4, true},      {"setLanguage", 7, true},  {"setFontEffectBits", 3, true},
        {"setPointSize", 10, true},   {"setAngle", 0, true},     {"setPointSize", 12, false},
        {"setAngle", 30, false},      {"setBold", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setter) + " " + std::to_string(c.value));
        // Filled anew in each round, because the call before may have emptied it.
        place.update([](FontDesc& r) { r.cacheKey = "key"; });
        n.none(kFont, c.setter, {f, c.value});
        EXPECT_EQ(place.get()->cacheKey.empty(), !c.kept);
    }
    place.update([](FontDesc& r) { r.cacheKey = "key"; });
    n.none(kFont, "setFontName", {f, n.str("Arial")});
    EXPECT_TRUE(place.get()->cacheKey.empty());
}

TEST(FontNatives, FontStyleFieldsAndColoursModulo256)
{
    FontWorld w;
    const std::int32_t s = w.n.one(kVisual, "getFontStyle", {w.v()});
    // The default style: an opaque white background.
    EXPECT_EQ(w.channels(w.n.one(kStyle, "getBGColor", {s})), "255,255,255,255");
    // Channels are taken modulo 256: 300 gives 44, -1 gives 255, 256 gives 0 and 511 gives 255.
    struct Case {
        const char* setter;
        std::int32_t r, g, b, a;
        const char* getter;
        const char* want;
    } cases[] = {
        {"setTextColor", 300, 1, 2, 255, "getTextColor", "44,1,2,255"},
        {"setTextColor", -1, 256, 511, 128, "getTextColor", "255,0,255,128"},
        {"setBGColor", 10, 20, 30, 40, "getBGColor", "10,20,30,40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        w.n.none(kStyle, c.setter, {s, w.colour(c.r, c.g, c.b, c.a)});
        EXPECT_EQ(w.channels(w.n.one(kStyle, c.getter, {s})), c.want);
    }
    // The second row was the last to write the text colour; the third changed only the background.
    EXPECT_EQ(w.visual->getTextStyle().textColour, makeColour(255, 0, 255, 128));
    // Both values are set and read, so a getter stuck at one of them would be noticed.
    w.n.none(kStyle, "setBGTransparency", {s, 0});
    EXPECT_EQ(w.n.one(kStyle, "isBGTransparent", {s}), 0);
    w.n.none(kStyle, "setBGTransparency", {s, 1});
    EXPECT_EQ(w.n.one(kStyle, "isBGTransparent", {s}), 1);
    // The horizontal alignment comes first, then the vertical one; the different numbers would
    // show a swap.
    w.n.none(kStyle, "setTextAlignment", {s, 2, 1});
    EXPECT_EQ(w.n.one(kStyle, "getHorzAlignment", {s}), 2);
    EXPECT_EQ(w.n.one(kStyle, "getVertAlignment", {s}), 1);
    // A null colour record fails and changes nothing.
    EXPECT_TRUE(w.n.fails(kStyle, "setTextColor", {s, 0}));
    EXPECT_EQ(w.channels(w.n.one(kStyle, "getTextColor", {s})), "255,0,255,128");
}

TEST(FontNatives, IdsOfNoneAnotherKindOrAGonePlaceFail)
{
    FontWorld w;
    const std::int32_t f = w.n.one(kVisual, "getFontDesc", {w.v()});
    const std::int32_t s = w.n.one(kVisual, "getFontStyle", {w.v()});
    // A live id of another kind: it exists in the handle table, so only a check of the kind can
    // turn it down.
    const std::int32_t dictionary = w.n.one("com.tarnwick.Dictionary", "Create", {});
    // Each bad id is tried on two ways in: a native that works on the record itself, and the
    // visual's setter that takes a record id as its argument.
    struct Case {
        const char* what;
        const char* cls;
        const char* method;
        std::int32_t id;
        const char* visualSetter;
    } cases[] = {
        {"none", kFont, "getPointSize", 0, "setFontDesc"},
        {"a style id as a font", kFont, "getPointSize", s, "setFontDesc"},
        {"a font id as a style", kStyle, "isBGTransparent", f, "setFontStyle"},
        {"a dictionary id", kFont, "setPointSize", dictionary, "setFontDesc"},
        {"a forged id", kFont, "getLeading", f + 1000, "setFontDesc"},
        {"a negative id", kStyle, "getHorzAlignment", -5, "setFontStyle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trailing 1 is the size for the setPointSize row; the getters need only the id.
        EXPECT_TRUE(w.n.fails(c.cls, c.method, {c.id, 1}));
        EXPECT_TRUE(w.n.fails(kVisual, c.visualSetter, {w.v(), c.id}));
    }
    // The record of a node that went: its id fails from then on.
    w.visual.reset();
    EXPECT_TRUE(w.n.fails(kFont, "getPointSize", {f}));
    EXPECT_TRUE(w.n.fails(kStyle, "setTextAlignment", {s, 1, 1}));
    // Asked a second time, to show that an earlier failed lookup does not bring the id back to
    // life.
    EXPECT_TRUE(w.n.fails(kFont, "getPointSize", {f}));

    // A buffer's elements go with its next refill; the new ones are others.
    NativeArgs args(w.n.vm->natives(), w.n.slots);
    // The refill returns one id for each record given, in order, and each id works with the
    // ordinary font natives.
    const std::vector<std::int32_t> first = refillRecordBuffer<FontDesc>(args, "test.runs", {FontDesc(), FontDesc()});
    ASSERT_EQ(first.size(), 2u);
    w.n.none(kFont, "setPointSize", {first[1], 17});
    EXPECT_EQ(w.n.one(kFont, "getPointSize", {first[1]}), 17);
    const std::vector<std::int32_t> second = refillRecordBuffer<FontDesc>(args, "test.runs", {FontDesc()});
    ASSERT_EQ(second.size(), 1u);
    for (const std::int32_t old : first) {
        SCOPED_TRACE(old);
        EXPECT_TRUE(w.n.fails(kFont, "getPointSize", {old}));
        // The old number must not be used again, or a script holding it would silently reach the
        // new element.
        EXPECT_NE(old, second[0]);
    }
    // The new element starts from the record passed in, at the default size 10, and not with the
    // 17 written before.
    EXPECT_EQ(w.n.one(kFont, "getPointSize", {second[0]}), 10);
}

TEST(FontNatives, AListBoxsFontAndTheCellStyleItKeeps)
{
    FontWorld w;
    w.list->numberOfColumns(2);
    // The tab parts the two columns, so two items give a grid of two rows by two columns.
    w.list->appendItem("a\tb", 0);
    w.list->appendItem("c\td", 0);
    const std::int32_t f = w.n.one(kList, "getFontDesc", {w.l()});
    EXPECT_EQ(w.n.one(kList, "getFontDesc", {w.l()}), f);
    w.n.none(kFont, "setPointSize", {f, 22});
    EXPECT_EQ(w.list->fontDesc().pointSize, 22);

    const std::int32_t visualStyle = w.n.one(kVisual, "getFontStyle", {w.v()});
    w.n.none(kStyle, "setTextAlignment", {visualStyle, 2, 0});
    w.n.none(kList, "setFontStyle", {w.l(), 1, 0, visualStyle});
    // Changes the source style after the list box took it for row 1, column 0. That cell must
    // still show 2, which proves that the list box holds a copy; column 1 is then given the
    // changed style with 1.
    w.n.none(kStyle, "setTextAlignment", {visualStyle, 1, 0});
    w.n.none(kList, "setColFontStyle", {w.l(), 1, visualStyle});
    // getFontStyle returns nothing: it writes the style's id into the m_resource field of this
    // object.
    const std::int32_t holder = w.object(kStyle);
    // Row 1, column 0 has its own style with 2, both cells of column 1 take 1 from the column, and
    // row 0, column 0 was given none and reads 0.
    struct Case {
        std::int32_t row, column, alignment;
    } cases[] = {{1, 0, 2}, {0, 1, 1}, {1, 1, 1}, {0, 0, 0}};
    std::int32_t kept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
        w.n.none(kList, "getFontStyle", {w.l(), c.row, c.column, holder});
        const std::int32_t id = w.field(holder, "m_resource");
        // One kept record serves every cell and is refilled by each call, so its alignment has to
        // be read before the next cell is asked for.
        EXPECT_TRUE(kept == 0 || id == kept);
        kept = id;
        EXPECT_EQ(w.n.one(kStyle, "getHorzAlignment", {id}), c.alignment);
    }
    EXPECT_TRUE(w.n.fails(kList, "getFontStyle", {w.l(), 0, 0, 0}));
    EXPECT_TRUE(w.n.fails(kList, "setRowFontStyle", {w.l(), 0, 0}));
    // The list box's font id is not a style.
    EXPECT_TRUE(w.n.fails(kList, "setRowFontStyle", {w.l(), 0, f}));
}

TEST(FontNatives, ASingleLineEditsRecordsAndAutomaticHighlight)
{
    FontWorld w;
    auto edit = std::make_unique<UISingleLineEdit>("Line");
    const std::int32_t e = NativeInterface::valueOf(edit.get());
    const std::int32_t f = w.n.one(kSle, "getFontDesc", {e});
    EXPECT_EQ(w.n.one(kSle, "getFontDesc", {e}), f);
    w.n.none(kFont, "setPointSize", {f, 19});
    EXPECT_EQ(edit->getFontDesc()->pointSize, 19);
    // Takes the font of another node by id. The edit's own id stays the same and must show the new
    // face, since the record is filled and not swapped.
    const std::int32_t visualFont = w.n.one(kVisual, "getFontDesc", {w.v()});
    w.n.none(kFont, "setFontName", {visualFont, w.n.str("DejaVu Sans Mono")});
    w.n.none(kSle, "setFontDesc", {e, visualFont});
    EXPECT_EQ(w.n.text(kFont, "getFontName", {f}), "DejaVu Sans Mono");

    // The four highlight natives take an object whose "m_resource" is the control.
    const NameAtom cls = NameAtomTable::intern(kSle);
    w.n.vm->loader().initClass(w.n.vm->loader().LoadClassFile(cls, {}), {});
    // Passing true and the control's id ties the new object to the control through m_resource.
    const std::int32_t self = w.n.vm->newObject(cls, true, e);
    ASSERT_NE(self, 0);
    w.n.none(kSle, "setAutoHLBGColor", {self, w.colour(255, 0, 0, 128)});
    // The alpha lies in the top byte, then red, green and blue: 128 is 0x80 and 255 is 0xFF, which
    // gives 0x80FF0000.
    EXPECT_EQ(edit->autoHLBGColor(), 0x80FF0000u);
    EXPECT_EQ(w.channels(w.n.one(kSle, "getAutoHLBGColor", {self})), "255,0,0,128");
    w.n.none(kSle, "setAutoHLTextColor", {self, w.colour(257, 2, 3, 4)});
    EXPECT_EQ(w.channels(w.n.one(kSle, "getAutoHLTextColor", {self})), "1,2,3,4");
    // An object that has lost its control must fail just like a null object.
    w.setField(self, "m_resource", 0);
    EXPECT_TRUE(w.n.fails(kSle, "getAutoHLTextColor", {self}));
    EXPECT_TRUE(w.n.fails(kSle, "getAutoHLTextColor", {0}));
    edit.reset();
    EXPECT_TRUE(w.n.fails(kFont, "getPointSize", {f}));
}

TEST(FontNatives, AMultiLineEditThroughTheSingleLineNativesGivesAKeptCopy)
{
    FontWorld w;
    auto edit = std::make_unique<UIMultiLineEdit>("Notes");
    const std::int32_t e = NativeInterface::valueOf(edit.get());
    // The control may have no font record of its own; the expected size is then that of a default
    // FontDesc.
    const std::int32_t own = edit->getFontDesc() ? edit->getFontDesc()->pointSize : FontDesc().pointSize;
    const std::int32_t f = w.n.one(kSle, "getFontDesc", {e});
    EXPECT_EQ(w.n.one(kFont, "getPointSize", {f}), own);
    // Counted from the control's size, so the written value differs from it whatever that is.
    w.n.none(kFont, "setPointSize", {f, own + 5});
    EXPECT_EQ(w.n.one(kFont, "getPointSize", {f}), own + 5);
    // The control is untouched; the next call refills the same record from it.
    EXPECT_EQ(edit->getFontDesc() ? edit->getFontDesc()->pointSize : FontDesc().pointSize, own);
    EXPECT_EQ(w.n.one(kSle, "getFontDesc", {e}), f);
    EXPECT_EQ(w.n.one(kFont, "getPointSize", {f}), own);
    // The copy outlives the control: it is the natives' own.
    edit.reset();
    EXPECT_EQ(w.n.one(kFont, "getPointSize", {f}), own);
}

TEST(VisualTextNatives, TextDimensionsAgainstTheRenderersOwnMeasure)
{
    FontWorld w;
    // The native returns the height and writes the width to the first element of this array.
    const std::int32_t out = w.n.vm->newArray(1, JType::Int);
    // Looks the array entry up on each call and copies the four bytes out, so no pointer into the
    // VM is held while natives run.
    auto widthOut = [&] {
        std::int32_t v;
        std::memcpy(&v, static_cast<JArray*>(w.n.vm->entryOf(out)->data)->bytes(), 4);
        return v;
    };
    const std::int32_t f = w.n.one(kVisual, "getFontDesc", {w.v()});
    // By the effect bits, 2 is italic and 1 is bold. The empty string is there because it has a
    // height but no width.
    struct Case {
        const char* text;
        std::int32_t points;
        std::int32_t flags;
    } cases[] = {{"Hello", 12, 0}, {"fjord WAVE", 30, 2}, {"", 10, 0}, {"iiii", 48, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        w.visual->setText(c.text);
        w.n.none(kFont, "setPointSize", {f, c.points});
        w.n.none(kFont, "setFontEffectBits", {f, c.flags});
        const std::int32_t height = w.n.one(kVisual, "getTextDimensions", {w.v(), out});
        // The renderer's own measure of the same text in the same font and style.
        APrimitiveRendererFont* renderer = screenTextRenderer();
        const TWWString wide = UString::toUtf16(TWString(c.text));
        float width = 0, h = 0, leading = 0, trailing = 0;
        // Measuring is bracketed by beginDraw and endDraw, and font and style are set first
        // because the measure depends on them.
        renderer->beginDraw();
        renderer->setFont(w.visual->getFontDescriptor());
        renderer->setTextStyle(w.visual->getTextStyle());
        renderer->measureText(wide.c_str(), width, h, std::int32_t(wide.size()), 0, &leading, &trailing);
        renderer->endDraw();
        EXPECT_EQ(height, std::int32_t(h));
        // Only positive overhangs widen the result, and the sum is truncated once at the end: a
        // width of 50.4 with leading -1 and trailing 2.3 makes 52.7 and so 52.
        EXPECT_EQ(widthOut(), std::int32_t(width + std::max(leading, 0.0f) + std::max(trailing, 0.0f)));
        EXPECT_GT(height, 0);
        EXPECT_EQ(widthOut() > 0, *c.text != '\0');
    }
    // The output array needs room for one int: an empty array, a null one and a float array all
    // fail.
    EXPECT_TRUE(w.n.fails(kVisual, "getTextDimensions", {w.v(), w.n.vm->newArray(0, JType::Int)}));
    EXPECT_TRUE(w.n.fails(kVisual, "getTextDimensions", {w.v(), 0}));
    EXPECT_TRUE(w.n.fails(kVisual, "getTextDimensions", {w.v(), w.n.vm->newArray(2, JType::Float)}));
}

TEST(FontNatives, IdsOfNodesThatWentDoNotPileUp)
{
    FontWorld w;
    const std::uint32_t before = w.n.vm->natives().handles().liveCount();
    // Each visual dies at the end of its round, so 1000 ids go dead one after another.
    for (int round = 0; round < 1000; ++round) {
        IVisualText visual("Passing");
        const std::int32_t f = w.n.one(kVisual, "getFontDesc", {NativeInterface::valueOf(&visual)});
        ASSERT_NE(f, 0);
    }
    // Dead ids may wait for a sweep, hence the margin of 256; if none were dropped, about 1000
    // would be left over.
    EXPECT_LE(w.n.vm->natives().handles().liveCount(), before + 256);
    // A live node's id stays through the sweeps.
    const std::int32_t kept = w.n.one(kVisual, "getFontDesc", {w.v()});
    // Two ids in each of 600 rounds make 1200 more dead ones, enough to go past that margin
    // several times while the kept id is in use.
    for (int round = 0; round < 600; ++round) {
        IVisualText visual("Passing");
        w.n.one(kVisual, "getFontStyle", {NativeInterface::valueOf(&visual)});
        w.n.one(kVisual, "getFontDesc", {NativeInterface::valueOf(&visual)});
    }
    EXPECT_EQ(w.n.one(kVisual, "getFontDesc", {w.v()}), kept);
    EXPECT_EQ(w.n.one(kFont, "getPointSize", {kept}), w.visual->getFontDescriptor().pointSize);
}

} // namespace
} // namespace NativesTest
