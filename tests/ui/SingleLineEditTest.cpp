// The single-line edit through the runtime's event queue: key and character
// sequences against the text, the caret, the selection and the notifications;
// copy, cut and paste through the clipboard; its defaults, flags, limits,
// properties and record.
#include "EditDoubles.h"
#include "platform/Desktop.h"
#include "platform/DesktopWindow.h"
#include "platform/WindowMessages.h"
#include "runtime/PlatformUtilities.h"
#include "scenegraph/DebugTrace.h"
#include "runtime/IRuntime.h"
#include "scenegraph/PropertyIds.h"
#include "support/PlainRecordFile.h"
#include "support/TestLog.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIComponents.h"
#include "ui/UISingleLineEdit.h"
#include "visuals/BehaviourDoubles.h"
#include "visuals/VisualsDoubles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;
using EditTest::DummyClipboard;
using EditTest::Heard;
using Platform::clearKeyState;
using Platform::setKeyState;

// Reads the text by its Text property, as UTF-8. Any answer but exactly one value gives "?", which
// none of the expected texts contains, so a failed read shows up as a mismatch.
std::string utf8(const UISingleLineEdit& edit)
{
    PropertyValueList values;
    const_cast<UISingleLineEdit&>(edit).GetProperty(propertyDescriptor(PropId::Text), values);
    return values.size() == 1 ? values[0].value.toString().std() : "?";
}

// One edit in a running world, with what its listeners heard. The member order matters: the
// factories are constructed before the world and destroyed after it, so they are there for as long
// as the runtime is.
struct Field {
    const ScreenComponentFactories components;
    DragWorld world;
    UISingleLineEdit* edit = nullptr;
    Heard heard;

    // The limit and the flags are in place before the text, so the start text is set under them.
    // The caret then stands after the text, and the keyboard focus brings the posted keys to the
    // edit.
    explicit Field(const char* text = "", std::int32_t maxChars = 100, std::int32_t flags = 1)
    {
        edit = world.add(world.contents, new UISingleLineEdit("Name"));
        edit->setMaxChars(maxChars);
        edit->setFlags(flags);
        world.activate();
        // The pointer is shared between fields, so two fields alive at once would take each
        // other's notices; the tests keep to one at a time.
        Heard::current = &heard;
        for (NameAtom n : {IEditControl::keyEnterAtom(), IEditControl::keyTabAtom(), IEditControl::maxSizeAtom()})
            edit->addListener(n, &heard.listener);
        VDictionary values;
        values["Text"] = IVariant(text);
        edit->SetPropertiesByName(values);
        world.runtime->setKeyboardFocus(edit, false);
    }
    // The heard member goes away with the field, so the shared pointer must not keep its address.
    ~Field() { Heard::current = nullptr; }
    // A sequence: "<37>" a key down (with "+S" Shift), "^V" the control
    // character of the letter with Ctrl held, other bytes characters; with
    // update, the edit's frame update after each.
    void play(const std::string& keys, bool update = false)
    {
        // Each item gets its own frame, so a key has taken effect before the next is posted. The
        // sequence "<36+S>Z" runs as two items: Home with Shift, then the character Z.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == '<') {
                const std::size_t close = keys.find('>', i);
                // For "<36+S>" the code is first "36+S"; the suffix is cut off and sets Shift,
                // leaving "36" for stoi. A "<" therefore cannot stand for itself in a sequence.
                std::string code = keys.substr(i + 1, close - i - 1);
                std::uint16_t mods = 0;
                if (code.size() > 2 && code.compare(code.size() - 2, 2, "+S") == 0) {
                    mods = EventModifier::Shift;
                    code.resize(code.size() - 2);
                }
                world.post(std::make_unique<IEvent>(EventKind::ButtonDown, std::stoi(code), mods, false, 0, 0));
                world.post(std::make_unique<IEvent>(EventKind::ButtonUp, std::stoi(code), mods, false, 0, 0));
                i = close;
            } else if (keys[i] == '^' && i + 1 < keys.size()) {
                ++i;
                // The low five bits of a letter are its control character: V is 0x56 and gives
                // 0x16, A is 0x41 and gives 0x01. A "^" at the very end of a sequence is typed as
                // itself.
                world.post(std::make_unique<IEvent>(EventKind::Character, keys[i] & 0x1F, EventModifier::Ctrl, false,
                                                    0, 0));
            } else {
                // The cast goes through unsigned char so that "\x80" arrives as 128 and not as a
                // negative number where char is signed.
                world.post(std::make_unique<IEvent>(EventKind::Character, static_cast<unsigned char>(keys[i]), 0,
                                                    false, 0, 0));
            }
            world.frame();
            // The view test asks for this, as it reads the scroll position; the others read the
            // text, the caret and the selection, which the event alone settles.
            if (update) {
                UpdateFrame frame;
                edit->Update(frame);
            }
        }
    }
};

TEST(SingleLineEdit, KeysAndCharactersThroughTheQueue)
{
    struct Case {
        const char* what;
        const char* start;
        std::int32_t maxChars;
        std::int32_t flags;
        std::string keys;
        const char* text;
        std::int32_t caret;
        // The start is the lower end whichever way the selection was made: two Shift+Left from 4
        // give {2, 4} with the caret at 2. In the Enter and Tab row the selection is {0, 0}
        // although the caret stays at 2.
        TSelection selection;
        int maxSize, enter, tab;
    };
    // Typed bytes are taken as code page 1252 and read back as UTF-8: 0xE9 is e acute, is raised
    // to U+00C9 by flag 4 and reads back as C3 89. In a full field of 5, "xy" is refused with two
    // notices, but after ctrl+a the selection makes room, so "x" replaces the five characters
    // without one.
    const Case cases[] = {
        {"typing at the end", "", 100, 1, "abc", "abc", 3, {3, 3}, 0, 0, 0},
        {"left then insert", "ab", 100, 1, "<37>X", "aXb", 2, {2, 2}, 0, 0, 0},
        {"home and end", "abc", 100, 1, "<36>1<35>2", "1abc2", 5, {5, 5}, 0, 0, 0},
        {"backspace", "abc", 100, 1, "\b\b", "a", 1, {1, 1}, 0, 0, 0},
        {"backspace at 0 is dropped", "abc", 100, 1, "<36>\b", "abc", 0, {0, 0}, 0, 0, 0},
        {"delete", "abc", 100, 1, "<36><46>", "bc", 0, {0, 0}, 0, 0, 0},
        {"delete at the end is dropped", "abc", 100, 1, "<46>", "abc", 3, {3, 3}, 0, 0, 0},
        {"a full field: one notice per character", "abcde", 5, 1, "xy", "abcde", 5, {5, 5}, 2, 0, 0},
        {"Enter and Tab never change the text", "ab", 100, 1, "\r\t\r", "ab", 2, {0, 0}, 0, 2, 1},
        {"shift+home selects, typing replaces", "abc", 100, 1, "<36+S>Z", "Z", 1, {1, 1}, 0, 0, 0},
        {"shift+left twice", "abcd", 100, 1, "<37+S><37+S>", "abcd", 2, {2, 4}, 0, 0, 0},
        {"backspace deletes a selection", "abcd", 100, 1, "<37+S><37+S>\b", "ab", 2, {2, 2}, 0, 0, 0},
        {"upper case", "", 100, 4, "ab", "AB", 2, {2, 2}, 0, 0, 0},
        {"lower case", "", 100, 8, "AB", "ab", 2, {2, 2}, 0, 0, 0},
        {"upper case of e acute", "", 100, 4, "\xE9", "\xC3\x89", 1, {1, 1}, 0, 0, 0},
        {"code page 1252's 0x80 is the euro sign", "", 100, 1, "\x80", "\xE2\x82\xAC", 1, {1, 1}, 0, 0, 0},
        {"escape does nothing", "ab", 100, 1, "\x1B", "ab", 2, {2, 2}, 0, 0, 0},
        {"ctrl+a selects all, the caret at the end", "abc", 100, 1, "<36>^A", "abc", 3, {0, 3}, 0, 0, 0},
        {"typing after ctrl+a replaces the whole text", "learner", 100, 1, "^Abob", "bob", 3, {3, 3}, 0, 0, 0},
        {"backspace after ctrl+a empties the field", "abc", 100, 1, "^A\b", "", 0, {0, 0}, 0, 0, 0},
        {"ctrl+a in an empty field", "", 100, 1, "^A", "", 0, {0, 0}, 0, 0, 0},
        {"a full field takes a character after ctrl+a", "abcde", 5, 1, "^Ax", "x", 1, {1, 1}, 0, 0, 0},
        {"a character typed over a selection of a full field takes its place", "abcde", 5, 1, "<37+S>x", "abcdx",
         5, {5, 5}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Field f(c.start, c.maxChars, c.flags);
        f.play(c.keys);
        EXPECT_EQ(utf8(*f.edit), c.text);
        EXPECT_EQ(f.edit->caretX(), c.caret);
        TSelection s;
        f.edit->getSelection(s);
        EXPECT_EQ(s.start, c.selection.start);
        EXPECT_EQ(s.end, c.selection.end);
        EXPECT_EQ(f.heard.counts["SLEditMaxSize"], c.maxSize);
        EXPECT_EQ(f.heard.counts["SLEditKeyEnter"], c.enter);
        EXPECT_EQ(f.heard.counts["SLEditKeyTab"], c.tab);
    }
}

TEST(SingleLineEdit, CopyCutAndPasteThroughTheClipboard)
{
    DummyClipboard clipboard;
    ASSERT_TRUE(clipboard.ready()) << "no dummy display";
    struct Case {
        const char* what;
        const char* start;
        std::int32_t maxChars;
        bool masked, readOnly;
        const char* clipBefore; // code page 1252
        std::string keys;
        const char* text; // UTF-8
        std::int32_t caret;
        // In the rows that start with "zz", finding "zz" again means the clipboard was left alone,
        // and "" that it was emptied. A masked copy empties it, a read-only one does not touch it.
        const char* clipAfter;
        // The two counts differ: a paste into a full field gives one notice and one beep, while
        // typing two characters there gives two notices and no beep.
        int maxSize, beeps;
    };
    // A paste is cut to the room left, counting a selection as room. "ab" with a limit of 5 has
    // room for 3, so "123" goes in at 1 and the caret ends at 1 + 3 = 4. With 2 of 5 characters
    // selected in a full field, "XY" of "XYZ" takes their place. Such a cut sends no notice.
    const Case cases[] = {
        {"a paste that fits", "ab", 100, false, false, "xy", "<36>^V", "xyab", 2, "xy", 0, 0},
        {"a paste cut to the room", "ab", 5, false, false, "123456", "<36><39>^V", "a123b", 4, "123456", 0, 0},
        {"a paste into a full field beeps", "abcde", 5, false, false, "12", "^V", "abcde", 5, "12", 1, 1},
        {"typing into a full field does not beep", "abcde", 5, false, false, "12", "xy", "abcde", 5, "12", 2, 0},
        {"a paste over a selection leaves the caret after it", "abcdef", 100, false, false, "XY",
         "<36><39><39+S><39+S>^V", "aXYdef", 3, "XY", 0, 0},
        {"a paste over a selection of a full field keeps the selection's length", "abcde", 5, false, false, "XYZ",
         "<36><39+S><39+S>^V", "XYcde", 2, "XYZ", 0, 0},
        {"code page 1252 widened", "", 100, false, false, "\x80 caf\xE9", "^V", "\xE2\x82\xAC caf\xC3\xA9", 6,
         "\x80 caf\xE9", 0, 0},
        {"no clipboard text: dropped", "ab", 100, false, false, "", "^V", "ab", 2, "", 0, 0},
        {"copy", "abc", 100, false, false, "zz", "<36+S>^C", "abc", 0, "abc", 0, 0},
        {"copy narrows to code page 1252", "", 100, false, false, "\x80", "^V<36+S>^C", "\xE2\x82\xAC", 0, "\x80",
         0, 0},
        {"cut", "abc", 100, false, false, "zz", "<37+S><37+S>^X", "a", 1, "bc", 0, 0},
        {"a masked copy empties the clipboard", "abc", 100, true, false, "zz", "<36+S>^C", "abc", 0, "", 0, 0},
        {"a masked cut empties the clipboard and keeps the text", "abc", 100, true, false, "zz", "<36+S>^X", "abc",
         0, "", 0, 0},
        {"read-only: no copying", "abc", 100, false, true, "zz", "<36+S>^C^V", "abc", 0, "zz", 0, 0},
        {"ctrl+a and a copy take the whole text", "abc", 100, false, false, "zz", "<36>^A^C", "abc", 3, "abc", 0, 0},
        {"ctrl+a and a paste replace the whole text", "abc", 100, false, false, "xy", "^A^V", "xy", 2, "xy", 0, 0},
        {"read-only: ctrl+a selects nothing to copy", "abc", 100, false, true, "zz", "<36>^A^C", "abc", 0, "zz", 0,
         0},
        {"a masked field: ctrl+a and a cut keep the text", "abc", 100, true, false, "zz", "^A^X", "abc", 3, "", 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TWTest::LogCapture log;
        Field f(c.start, c.maxChars);
        VDictionary masked;
        masked["AsPassword"] = IVariant(c.masked);
        f.edit->SetPropertiesByName(masked);
        // Set after the start text is in place. Home still moves the caret of a read-only field,
        // so these rows expect the caret at 0 with the clipboard and the text unchanged.
        f.edit->setReadOnly(c.readOnly);
        clipboard.attach();
        ASSERT_TRUE(setClipboardText(c.clipBefore));
        f.play(c.keys);
        EXPECT_EQ(utf8(*f.edit), c.text);
        EXPECT_EQ(f.edit->caretX(), c.caret);
        EXPECT_EQ(DummyClipboard::text(), c.clipAfter);
        EXPECT_EQ(f.heard.counts["SLEditMaxSize"], c.maxSize);
        EXPECT_EQ(log->countOf("Beep."), std::size_t(c.beeps));
    }
}

// The screen x at which the edit's hit test gives the position.
std::int32_t screenXOf(UISingleLineEdit& edit, std::int32_t position)
{
    const IRect r = edit.getScreenRect();
    // Tries one pixel after the other from the left and gives back the first that hits, so the
    // edit's own measuring decides and no glyph width is written into the tests.
    for (std::int32_t x = 0; x < r.right - r.left; ++x) {
        TCursor at;
        // The hit test takes points where the text is laid out: the bounds.
        edit.hitTest(FloatPoint{edit.getBounds().left + float(x), edit.getBounds().top + 5.0f}, at, false);
        if (at.x == position)
            return r.left + x;
    }
    ADD_FAILURE() << "no x for position " << position;
    return r.left;
}

TEST(SingleLineEdit, DraggingSelectsFromTheClick)
{
    struct Case {
        const char* what;
        std::vector<std::int32_t> path; // the press, then the pointer's positions
        bool held;
        std::int32_t caret;
        TSelection selection;
    };
    // The selection runs between the click and the last position, not over the furthest reach:
    // pressed at 2 and moved over 5 and 3 to 1, it ends as {1, 2}. Returning to 2 leaves it empty.
    const Case cases[] = {
        {"rightwards", {2, 3, 5}, true, 5, {2, 5}},
        {"leftwards", {4, 3, 1}, true, 1, {1, 4}},
        {"back across the click", {2, 5, 3, 1}, true, 1, {1, 2}},
        {"back onto the click", {2, 5, 2}, true, 2, {2, 2}},
        {"without the button: a hover", {2, 5}, false, 2, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Field f("abcdefg");
        // Laid out at (20, 10)-(220, 35) of the screen.
        f.edit->setActorLocationIsCenter(false);
        f.edit->setRect(FRect{20, 10, 220, 35}, true);
        UpdateFrame layout;
        // The layout must be brought up to date before screenXOf, which works from the bounds and
        // the screen rectangle.
        f.edit->invalidateLayout();
        f.edit->updateBounds(layout);
        const std::int32_t y = (f.edit->getScreenRect().top + f.edit->getScreenRect().bottom) / 2;
        IEvent press(EventKind::ButtonDown, 1, 0, false, screenXOf(*f.edit, c.path[0]), y);
        f.edit->HandleEvent(&press);
        ASSERT_EQ(f.edit->caretX(), c.path[0]) << "the press puts the caret";
        // The key state set here is what tells a drag from a hover. With the button up, the same
        // move from 2 to 5 leaves the caret at 2.
        setKeyState(1, c.held);
        for (std::size_t i = 1; i < c.path.size(); ++i) {
            IEvent moved(screenXOf(*f.edit, c.path[i]), y, 0);
            moved.setKind(EventKind::BrowseOver);
            f.edit->HandleEvent(&moved);
        }
        // The key state is not part of the field, so it would otherwise reach into the next row.
        clearKeyState();
        EXPECT_EQ(f.edit->caretX(), c.caret);
        TSelection s;
        f.edit->getSelection(s);
        EXPECT_EQ(s.start, c.selection.start);
        EXPECT_EQ(s.end, c.selection.end);
        EXPECT_EQ(utf8(*f.edit), "abcdefg") << "dragging never edits";
    }
}

TEST(SingleLineEdit, AClickPutsTheCaretUnderThePointer)
{
    // Placed as in a scene: around the origin of contents centred in a 400 x 200 view.
    const FRect rect{-100, -12.5f, 100, 12.5f};
    AffineTransform2D turned;
    turned.composePivot({200, 100}, {0, 0}, 90.0f, 1.0f, 1.0f);
    struct Case {
        const char* what;
        const char* text;
        bool masked;
        bool scaling;
        AffineTransform2D world;
    };
    // The masked row holds wide W's that are shown as the default "*": measuring the text instead
    // of the mask would put another position under the same point.
    const Case cases[] = {
        {"upright", "abcdef", false, true, AffineTransform2D::translation(200, 100)},
        {"masked: the mask's widths", "WWWWWW", true, true, AffineTransform2D::translation(200, 100)},
        {"turned with its parent", "abcdef", false, true, turned},
        {"turned parent, kept upright", "abcdef", false, false, turned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Field f(c.text);
        f.edit->setActorLocationIsCenter(false);
        f.edit->setAllowScalingAndRotation(c.scaling);
        VDictionary masked;
        masked["AsPassword"] = IVariant(c.masked);
        f.edit->SetPropertiesByName(masked);
        f.edit->setRect(rect, true);
        UpdateFrame layout;
        layout.transform = c.world;
        f.edit->invalidateLayout();
        f.edit->updateBounds(layout);
        // Just right of the third character shown, halfway down the line.
        const FRect three = f.edit->rangeRect(TSelection(0, 3));
        // One unit past the right edge of the third character is still in the near half of the
        // fourth, so position 3 is the closest.
        FloatPoint at{three.right + 1.0f, (three.top + three.bottom) / 2.0f};
        // rangeRect answers in the edit's own coordinates. With scaling allowed the full transform
        // takes the point to the screen; otherwise the edit stays upright and is just shifted by
        // the way its top-left corner moved: from -100 to 100 across, a shift of 200.
        if (c.scaling) {
            c.world.transformInPlace(at);
        } else {
            at.x += float(f.edit->getScreenRect().left) - rect.left;
            at.y += float(f.edit->getScreenRect().top) - rect.top;
        }
        IEvent press(EventKind::ButtonDown, 1, 0, false, std::int32_t(at.x), std::int32_t(at.y));
        f.edit->HandleEvent(&press);
        EXPECT_EQ(f.edit->caretX(), 3);
    }
}

TEST(SingleLineEdit, TheViewFollowsTheCaret)
{
    Field f("abcdefghijklmnopqrstuvwxyz");
    f.edit->setActorLocationIsCenter(false);
    // At 60 wide the 26 letters do not fit, so the view has to scroll.
    f.edit->setRect(FRect{20, 10, 80, 35}, true);
    UpdateFrame layout;
    f.edit->invalidateLayout();
    f.edit->updateBounds(layout);
    auto origin = [&] {
        TCursor o;
        f.edit->getScrollOrigin(o);
        return o.x;
    };
    auto caretInside = [&] {
        FloatPoint at;
        float height = 0;
        f.edit->caretGeometry(at, height);
        const FRect b = f.edit->getBounds();
        return at.x > b.left && at.x <= b.right;
    };
    f.play("<35>", true);
    const std::int32_t scrolled = origin();
    // More than 10 also leaves room for the four characters that come back below.
    EXPECT_GT(scrolled, 10) << "the end of a long text is shown";
    EXPECT_TRUE(caretInside());
    // Left until the caret reaches the first shown character: four come back.
    std::string lefts;
    // The caret starts at 26, so 26 - scrolled steps bring it to the first shown character: with
    // 16 scrolled, ten steps lead to 16, and the view then starts at 12.
    for (std::int32_t i = 0; i < 26 - scrolled; ++i)
        lefts += "<37>";
    f.play(lefts, true);
    EXPECT_EQ(f.edit->caretX(), scrolled);
    EXPECT_EQ(origin(), scrolled - 4);
    EXPECT_TRUE(caretInside());
    f.play("<36>", true);
    EXPECT_EQ(origin(), 0) << "Home shows the start";
    EXPECT_TRUE(caretInside());
    f.play("abc", true);
    EXPECT_EQ(origin(), 0) << "typing at the start keeps it";
    auto* cursor = dynamic_cast<UITextCursor*>(f.world.runtime->getTextCursor());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->parent(), f.edit);
}

TEST(SingleLineEdit, BoundsOnlyMoveWithoutScalingAndRotation)
{
    const FRect rect{-100, -12.5f, 100, 12.5f};
    AffineTransform2D turned;
    turned.composePivot({50, 20}, {0, 0}, 90.0f, 1.0f, 1.0f);
    AffineTransform2D doubled;
    doubled.composePivot({10, 0}, {0, 0}, 0.0f, 2.0f, 2.0f);
    struct Case {
        const char* what;
        bool scaling;
        AffineTransform2D transform;
        FRect expected;
    };
    // The rectangle reaches 100 and 12.5 from its centre. When fixed, just the centre is mapped:
    // turned, it goes to (50, 20) and the rectangle to -50..150 by 7.5..32.5. With scaling allowed
    // the corners are mapped, so the extents swap: 50 plus or minus 12.5 across, 20 plus or minus
    // 100 down.
    const Case cases[] = {
        {"translation, fixed", false, AffineTransform2D::translation(30, 40), {-70, 27.5f, 130, 52.5f}},
        {"turned, fixed: the centre moves, the size stays", false, turned, {-50, 7.5f, 150, 32.5f}},
        {"doubled, fixed", false, doubled, {-90, -12.5f, 110, 12.5f}},
        {"turned, scaling allowed: the mapped corners' bounds", true, turned, {37.5f, -80, 62.5f, 120}},
        {"doubled, scaling allowed", true, doubled, {-190, -25, 210, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UISingleLineEdit edit;
        edit.setAllowScalingAndRotation(c.scaling);
        FRect out;
        edit.getTransformedBounds(out, rect, c.transform);
        EXPECT_NEAR(out.left, c.expected.left, 1e-3);
        EXPECT_NEAR(out.top, c.expected.top, 1e-3);
        EXPECT_NEAR(out.right, c.expected.right, 1e-3);
        EXPECT_NEAR(out.bottom, c.expected.bottom, 1e-3);
    }
}

TEST(SingleLineEdit, RangeRectangleOfWhatIsShown)
{
    UISingleLineEdit edit;
    edit.setText(u"iiii");
    const FRect plain = edit.rangeRect({1, 3});
    EXPECT_GT(plain.right, plain.left);
    EXPECT_GT(plain.bottom, plain.top);
    // {0, 4} covers four equal glyphs and {1, 3} two, so the width must double, within one unit
    // for rounding.
    EXPECT_NEAR(edit.rangeRect({0, 4}).right - edit.rangeRect({0, 4}).left, 2 * (plain.right - plain.left), 1.0f)
        << "twice the characters, twice the width";
    VDictionary masked;
    masked["AsPassword"] = IVariant(true);
    // The text stays "iiii", so a wider rectangle can come only from measuring the mask.
    masked["PasswordChar"] = IVariant(std::int32_t('W'));
    edit.SetPropertiesByName(masked);
    const FRect shown = edit.rangeRect({1, 3});
    EXPECT_GT(shown.right - shown.left, plain.right - plain.left) << "masked: measured in the wider mask";
}

TEST(SingleLineEdit, ReadOnlyRefusesEverythingOutsideRunMode1)
{
    struct Case {
        std::int32_t mode;
        const char* text;
    };
    for (const Case& c : {Case{0, "abc"}, Case{1, "bcx"}}) {
        SCOPED_TRACE(c.mode);
        // Installed before the field and taken back after it is gone, so the edit sees one mode
        // for its whole life and the check after the loop finds 0 again.
        const ScopedInstall<std::int32_t> mode(&setRunMode, c.mode);
        Field f("abc");
        f.edit->setReadOnly(true);
        // In mode 1, x is typed and removed, Home and Delete take the a, and End and x add one:
        // "bcx". In mode 0 the same keys leave "abc".
        f.play("x\b<36><46><35>x");
        EXPECT_EQ(utf8(*f.edit), c.text);
        f.edit->SetInputEnabled(false);
        EXPECT_EQ(f.edit->GetCursorType() == 5, c.mode == 1) << "the text cursor shape in run mode 1";
    }
    EXPECT_EQ(runMode(), 0) << "0 in the program";
    DragWorld world;
    EXPECT_FALSE(world.runtime->onscreenKeyboard().isAvailable()) << "the runtime holds the null keyboard";
}

TEST(SingleLineEdit, DefaultsFlagsAndLimits)
{
    UISingleLineEdit edit;
    EXPECT_EQ(edit.name().text(), "SLE");
    EXPECT_EQ(edit.getFlags(), 1);
    EXPECT_EQ(edit.getMaxChars(), 100);
    EXPECT_TRUE(edit.hasComponentFlag(ComponentFlag::TabStop));
    EXPECT_EQ(edit.getLockDimensions(), 2);
    EXPECT_EQ(edit.getFinalRect(), (FRect{0, 0, 200, 25}));
    EXPECT_EQ(edit.getFontDesc()->pointSize, 14);
    EXPECT_EQ(edit.passwordChar(), u'*');
    EXPECT_TRUE(edit.allowScalingAndRotation());
    EXPECT_EQ(edit.autoHLTextColor(), 0xFFFFFFFFu);
    EXPECT_EQ(edit.autoHLBGColor(), 0xFF000000u);

    VDictionary flags;
    // 12 is 4 and 8, the upper and the lower case bit together; neither is kept, and the earlier 1
    // is replaced too, so 0 remains.
    flags["SLEFlags"] = IVariant(12);
    edit.SetPropertiesByName(flags);
    EXPECT_EQ(edit.getFlags(), 0) << "both case bits are stored as neither";

    edit.setText(u"abcdef");
    EXPECT_EQ(edit.caretX(), 6) << "the caret after the new text";
    // Lowering the limit cuts the text already there and brings the caret from 6 back to the new
    // end.
    edit.setMaxChars(3);
    EXPECT_EQ(utf8(edit), "abc");
    EXPECT_EQ(edit.caretX(), 3);
    EXPECT_EQ(edit.getLength(), 3);
}

TEST(SingleLineEdit, SizedToItsText)
{
    UISingleLineEdit edit;
    edit.setSizeToChildren(true);
    EXPECT_EQ(edit.sizeTo(), ComponentSizeTo::Children);
    edit.setText(u"A");
    EXPECT_FLOAT_EQ(edit.getWidth(), 32.0f) << "under two characters: 30 wide, plus 2";
    edit.setText(u"A much longer text");
    EXPECT_GT(edit.getWidth(), 32.0f);
    const float height = edit.getHeight();
    FontDesc bigger = *edit.getFontDesc();
    bigger.pointSize = 40;
    edit.setFontDesc(bigger);
    EXPECT_GT(edit.getHeight(), height) << "the height follows the font";
}

TEST(SingleLineEdit, PropertiesAndWhatTheyAnnounce)
{
    struct Case {
        const char* what;
        const char* property;
        IVariant value;
        const char* readBack;
        const char* announced;
    };
    const Case cases[] = {
        {"Text, in UTF-8", "Text", IVariant("h\xC3\xA9llo \xE2\x82\xAC"), "h\xC3\xA9llo \xE2\x82\xAC", "Text"},
        {"EditDirections", "EditDirections", IVariant("Type here"), "Type here", "EditDirections"},
        {"EditDirections differing only in case: kept", "EditDirections", IVariant("TYPE HERE"), "Type here", ""},
        {"AllowScalingAndRotation", "AllowScalingAndRotation", IVariant(false), "0", "AllowScalingAndRotation"},
        {"SLEFlags, both case bits", "SLEFlags", IVariant(12), "0", ""},
        {"MaxChars", "MaxChars", IVariant(7), "7", ""},
        {"ReadOnly", "ReadOnly", IVariant(true), "1", ""},
        {"AsPassword", "AsPassword", IVariant(true), "1", ""},
        {"PasswordChar, code page 1252's bullet", "PasswordChar", IVariant(char(0x95)), "\x95", ""},
        {"NextWord: 99, writes ignored", "NextWord", IVariant(true), "99", ""},
    };
    // One edit serves the whole table, so a row starts from what the rows above left: the row that
    // differs only in case needs the "Type here" of the row before it.
    auto* edit = new UISingleLineEdit("Name");
    VisualsTest::Announcements parent(edit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        parent.names.clear();
        VDictionary in;
        in[c.property] = c.value;
        edit->SetPropertiesByName(in);
        EXPECT_EQ(parent.joined(), c.announced);
        VDictionary out;
        edit->GetPropertiesByName(out, true);
        ASSERT_TRUE(out.contains(c.property));
        const IVariant& got = out[c.property];
        // The boolean is spelt out as "1" or "0", so that the readBack column can be a string for
        // the other types as well.
        EXPECT_EQ(got.type() == IVariant::TBool ? std::string(got.toBool() ? "1" : "0") : got.toString().std(),
                  c.readBack);
    }
    EXPECT_EQ(edit->passwordChar(), u'\u2022') << "widened from code page 1252";

    struct StyleCase {
        const char* what;
        Colour text, background;
        bool transparent;
        const char* announced;
    };
    const FontStyle before = *edit->getFontStyle();
    // The rows build on each other, and a row announces what differs from the row above. The last
    // puts the transparency back to its start value, which after the flip is a change, so three
    // names come out, with BG first.
    const StyleCase styles[] = {
        {"the same style", before.textColour, before.backgroundColour, before.transparent, ""},
        {"background", before.textColour, 0xFF0000FFu, before.transparent, "BG"},
        {"text", 0xFF00FF00u, 0xFF0000FFu, before.transparent, "FG"},
        {"transparency", 0xFF00FF00u, 0xFF0000FFu, !before.transparent, "Transparent"},
        {"all three", 0xFF112233u, 0xFF445566u, before.transparent, "BG FG Transparent"},
    };
    for (const StyleCase& c : styles) {
        SCOPED_TRACE(c.what);
        parent.names.clear();
        FontStyle style = *edit->getFontStyle();
        style.textColour = c.text;
        style.backgroundColour = c.background;
        style.transparent = c.transparent;
        edit->setFontStyle(style);
        EXPECT_EQ(parent.joined(), c.announced);
    }
}

TEST(SingleLineEdit, EveryChangeOfTheTextCallsTheScript)
{
    struct Case {
        const char* what;
        std::string keys;
        int calls;
    };
    // Typing over a selection removes and inserts but calls the script once. Keys that are dropped
    // at either end of the text do not call it.
    const Case cases[] = {
        {"typing", "xy", 2},
        {"backspace", "\b", 1},
        {"backspace at 0", "<36>\b", 0},
        {"delete", "<36><46>", 1},
        {"delete at the end", "<46>", 0},
        {"moving the caret", "<36><39><37><35>", 0},
        {"selecting", "<37+S><37+S>", 0},
        {"Enter, Tab and Escape", "\r\t\x1B", 0},
        {"typing over a selection", "<37+S>z", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Field f("abc");
        // Setting the start text in the Field constructor has already called the script, as the
        // last check here shows for "new"; without the clear the count would be one too high.
        f.world.script->calls.clear();
        f.play(c.keys);
        int calls = 0;
        for (const std::string& call : f.world.script->calls)
            calls += call == "OnTextChanged Name";
        EXPECT_EQ(calls, c.calls);
    }
    Field f("abc");
    f.world.script->calls.clear();
    VDictionary text;
    text["Text"] = IVariant("new");
    f.edit->SetPropertiesByName(text);
    EXPECT_EQ(f.world.script->calls, std::vector<std::string>{"OnTextChanged Name"}) << "setting the text";
}

TEST(SingleLineEdit, DumpAndTheDeleteCharacterGoToTheDebugTrace)
{
    std::vector<std::string> traces;
    // The traces vector is declared before the hook that writes to it, so it outlives the hook,
    // which is taken out at the end of the test.
    const ScopedInstall<DebugTraceHook> hook(&setDebugTraceHook,
                                             [&](const TWString& t) { traces.push_back(t.std()); });
    Field f("abc", 9);
    // Character 127 is not the Delete key, which is played as "<46>": it goes to the trace and
    // leaves the text alone.
    f.play("\x7F");
    EXPECT_EQ(utf8(*f.edit), "abc") << "the character 127 changes nothing";
    f.edit->Dump(2);
    EXPECT_EQ(traces, (std::vector<std::string>{"DELETE KEY: 127", "   SC 'UISingleLineEdit' [Name] maxChars=9"}));
}

TEST(SingleLineEdit, RecordRoundTrip)
{
    UISingleLineEdit edit;
    // The upper case flag is set before the text, and "hello" is expected back as "HELLO".
    edit.setFlags(4);
    edit.setMaxChars(12);
    edit.setText(u"hello");
    edit.setEditDirections(u"Your name");
    VDictionary values;
    values["AsPassword"] = IVariant(true);
    edit.SetPropertiesByName(values);
    // A new edit has flags 1 and a limit of 100, so the 4 and the 12 checked below can come only
    // from the record.
    UISingleLineEdit back;
    EXPECT_EQ(copyRecord(edit, back), 0u);
    EXPECT_EQ(back.getFlags(), 4);
    EXPECT_EQ(back.getMaxChars(), 12);
    EXPECT_EQ(utf8(back), "HELLO");
    EXPECT_TRUE(back.asPassword());
    EXPECT_EQ(back.editDirections(), TWWString(u"Your name"));
    EXPECT_TRUE(back.allowScalingAndRotation());
}

TEST(SingleLineEdit, FocusBringsTheTextCursor)
{
    // The Field constructor gives the edit the keyboard focus; nothing more is needed for the
    // cursor to become its child.
    Field f("ab");
    auto* cursor = dynamic_cast<UITextCursor*>(f.world.runtime->getTextCursor());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->parent(), f.edit);
    EXPECT_EQ(f.world.runtime->getKeyEditControl(), f.edit);
    f.edit->SetInputEnabled(false);
    EXPECT_EQ(cursor->parent(), nullptr) << "disabled: the cursor goes back";
}

} // namespace
