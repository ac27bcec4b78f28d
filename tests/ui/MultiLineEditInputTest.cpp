// Keys, characters and the pointer reaching a multi-line edit through the
// runtime's event queue, versions 2 and 0: text, caret, selection, script calls,
// notifications, beeps and the clipboard.
#include "EditDoubles.h"
#include "foundation/MemStorage.h"
#include "foundation/ScopedInstall.h"
#include "platform/WindowMessages.h"
#include "runtime/IRuntime.h"
#include "support/KeyedLines.h"
#include "support/PlainRecordFile.h"
#include "support/ScriptCache.h"
#include "support/TestLog.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIMultiLineEdit.h"
#include "visuals/BehaviourDoubles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// Rows joined by '|', tabs as 'T'.
std::string typedText(UIMultiLineEdit& edit)
{
    TWWString text;
    edit.body().getTextWithBreaks(text, true);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A CR LF pair is one row break and becomes a single '|', so the LF is skipped as well:
        // "a\r\nb" gives "a|b". A CR or LF on its own is copied as it is.
        if (c == 13 && i + 1 < text.size() && text[i + 1] == 10) {
            out += '|';
            ++i;
        } else {
            out += c == 9 ? 'T' : static_cast<char>(c);
        }
    }
    return out;
}

// Makes the text to put in from the tables' notation, '|' being a line feed; typedText gives the
// same notation back, so a case can compare the two. The cast to unsigned char keeps bytes above
// 127 from turning into large code units.
TWWString notesText(const char* text)
{
    TWWString out;
    for (const char* p = text; *p; ++p)
        out += static_cast<char16_t>(*p == '|' ? '\n' : static_cast<unsigned char>(*p));
    return out;
}

// A version-0 edit: the stored record of the plain body at the current format.
void readVersionZero(UIMultiLineEdit& edit)
{
    // The records come from a script's cached output, and only what is named current-plain is
    // read. Its version is hexadecimal text, hence the base 16, and is given to the record file
    // that Read works with.
    for (const TWTest::KeyedLine& r : TWTest::keyedLines(
             TWTest::cachedScriptOutput(std::string(TW_TEST_SOURCE_DIR) + "/ui_scenes.py", "mle-records")))
        if (r.name == "current-plain") {
            PlainRecordFile file(static_cast<std::uint32_t>(std::stoul(r["version"], nullptr, 16)));
            const std::string bytes = TWTest::bytesFromHex(r["bytes"]);
            MemStorage in(bytes, false);
            edit.Read(file, in);
        }
}

// The edit "Notes" in an active scene with the keyboard focus, its notifications counted.
struct NotesWorld {
    const ScreenComponentFactories components;
    DragWorld world;
    UIMultiLineEdit* edit = nullptr;
    EditTest::Heard heard;
    // Set by button alone, so after a drag it still holds the place of the last press or release.
    // It supplies the numbers for '@' in the expected calls.
    FloatPoint lastPoint;

    NotesWorld(std::int32_t version, const char* text)
    {
        // The stored record is read before anything else is set, so that whatever settings it
        // carries are replaced by the properties, rectangle, limit and text below, and both
        // versions start alike.
        auto* made = new UIMultiLineEdit("Notes");
        if (version == 0)
            readVersionZero(*made);
        edit = world.add(world.contents, made);
        VDictionary values;
        values["TrackWordClicks"] = IVariant(false);
        values["Prefilter"] = IVariant(false);
        edit->SetPropertiesByName(values);
        edit->setRect(FRect{0.0f, 0.0f, 200.0f, 150.0f}, true);
        edit->setMaxChars(UIMultiLineEdit::kDefaultMaxChars);
        world.scene->onActiveTraversal(true);
        world.activate();
        world.runtime->targets.push_back(edit);
        UpdateFrame frame;
        edit->updateBounds(frame);
        EditTest::Heard::current = &heard;
        for (NameAtom n : {IEditControl::keyEnterAtom(), IEditControl::keyTabAtom(), IEditControl::maxSizeAtom()})
            edit->addListener(n, &heard.listener);
        edit->setReadOnly(false);
        edit->setAcceptCursor(true);
        edit->setText(notesText(text));
        world.script->calls.clear();
    }
    ~NotesWorld() { EditTest::Heard::current = nullptr; }

    // The screen point at three quarters of the character before the position:
    // its nearer boundary is the position.
    FloatPoint pointAt(std::int32_t position)
    {
        FRect r;
        std::int32_t lineHeight = 0;
        TCursor origin;
        edit->getScrollOrigin(origin);
        edit->body().charRect(origin, TCursor(position, 0), r, lineHeight);
        // With a character from x 10 to 18 this is 10 + 8 * 0.75 = 16: 2 from the right edge and 6
        // from the left, so a click there puts the caret after the character.
        FloatPoint p{r.left + (r.right - r.left) * 0.75f, (r.top + r.bottom) / 2.0f};
        edit->cachedTransform().transformInPlace(p);
        return p;
    }
    void button(std::int32_t kind, const FloatPoint& p, std::uint16_t mods)
    {
        lastPoint = p;
        world.post(std::make_unique<IEvent>(kind, 1, mods, false, static_cast<std::int32_t>(p.x),
                                            static_cast<std::int32_t>(p.y)));
        world.frame();
    }
    // Press and release are queued together and handled in one frame. No character event goes with
    // them, so Ctrl+V, for instance, arrives as key 86 with a modifier and not as a typed letter.
    void key(std::int32_t code, std::uint16_t mods)
    {
        world.post(std::make_unique<IEvent>(EventKind::ButtonDown, code, mods, false, 0, 0));
        world.post(std::make_unique<IEvent>(EventKind::ButtonUp, code, mods, false, 0, 0));
        world.frame();
    }

    // Space-separated steps: 'text (characters; '_' a space), Enter, Bksp, Tab and
    // Esc (their characters), a key name with
    // S- (Shift) or C- (Ctrl) (a press and a release), click:N or S-click:N (the
    // left button at body position N), press:N, drag:N, release:N.
    void play(const std::string& steps)
    {
        // Each step is handled before the next is looked at, so it sees the text, caret and
        // scrolling the one before it left. A step is tried as typed text, then as a control
        // character, then as a pointer step with a colon, and last as a key name.
        std::istringstream in(steps);
        std::string step;
        while (in >> step) {
            if (step[0] == '\'') {
                // One event goes in for each character, but the frame runs after the last, so 'ab
                // is two characters queued at once. The steps are split at spaces, which is why a
                // typed space is written '_'.
                for (std::size_t i = 1; i < step.size(); ++i) {
                    const char c = step[i] == '_' ? ' ' : step[i];
                    world.post(std::make_unique<IEvent>(EventKind::Character, static_cast<unsigned char>(c), 0,
                                                        false, 0, 0));
                }
                world.frame();
                continue;
            }
            // These arrive as characters 13, 8, 9 and 27, unlike Del and the arrows, which are key
            // presses from the table further down.
            static const std::map<std::string, char> controls = {{"Enter", 13}, {"Bksp", 8}, {"Tab", 9}, {"Esc", 27}};
            if (const auto c = controls.find(step); c != controls.end()) {
                world.post(std::make_unique<IEvent>(EventKind::Character, c->second, 0, false, 0, 0));
                world.frame();
                continue;
            }
            std::uint16_t mods = 0;
            if (step.rfind("S-", 0) == 0) {
                mods = EventModifier::Shift;
                step = step.substr(2);
            } else if (step.rfind("C-", 0) == 0) {
                mods = EventModifier::Ctrl;
                step = step.substr(2);
            }
            const std::size_t colon = step.find(':');
            if (colon != std::string::npos) {
                const std::string what = step.substr(0, colon);
                const FloatPoint p = pointAt(std::stoi(step.substr(colon + 1)));
                // A click is a press and a release at the same point. When press, drag and release
                // are separate steps, the key state of button 1 is held down in between, and it is
                // let go before the release event is posted.
                if (what == "click" || what == "press")
                    button(EventKind::ButtonDown, p, mods);
                if (what == "click" || what == "release") {
                    Platform::setKeyState(1, false);
                    button(EventKind::ButtonUp, p, mods);
                }
                if (what == "press")
                    Platform::setKeyState(1, true);
                if (what == "drag")
                    world.moveTo(static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y));
                continue;
            }
            static const std::map<std::string, std::int32_t> keys = {
                {"End", 35}, {"Home", 36}, {"Left", 37}, {"Up", 38}, {"Right", 39}, {"Down", 40}, {"Del", 46},
                {"A", 65},   {"C", 67},    {"V", 86},    {"X", 88}};
            const auto it = keys.find(step);
            // ASSERT_NE returns from play only. An unknown key name thus fails the test and drops
            // the remaining steps, but the caller still runs its checks.
            ASSERT_NE(it, keys.end()) << step;
            key(it->second, mods);
        }
    }
};

// Each case builds a fresh world, sets the limit, read-only parts, properties, caret and
// selection, plays its steps and then compares text, caret, selection, script calls, clipboard,
// notifications and beeps. The order of the setup matters: the text goes in before the limit and
// the read-only settings are applied.
TEST(MultiLineEditInput, KeysCharactersAndPointerThroughTheQueue)
{
    EditTest::DummyClipboard clipboard;
    ASSERT_TRUE(clipboard.ready()) << "no dummy display";
    struct Case {
        const char* what;
        std::int32_t version;
        const char* text; // '|' a line break
        const char* setup; // w read-only control, 1 run mode 1, t TabStop off, k word clicks, p prefilter, f it fails
        TSelection readOnly;
        // A paste is cut to the room left: limit 8 with 5 held takes 3 of 8 characters. With a
        // selection the cut is different: under limit 10, replacing 2 of 5 by 8 would make 11, so
        // only 2 go in, as many as were selected, and abcde becomes a12de.
        std::int32_t maxChars;
        std::int32_t caret;
        TSelection selection;
        const char* answer; // the prefilter's
        const char* clipBefore;
        const char* steps;
        const char* result;
        std::int32_t caretAfter;
        // An empty one only says that nothing may be selected; its position is not compared.
        // Otherwise the ends are compared as low and high, and which end the caret is at shows in
        // caretAfter.
        TSelection selectionAfter;
        // For click:7 on "one two" the point lies on the last 'o', so the call names the word two
        // and the character o and ends with 4 7, where the word starts and ends. The point for
        // click:4 lies on the space before that word, so no word is hit and OnClicked is called
        // instead.
        const char* calls; // ';' between calls; '@' the last point's x and y
        const char* clipAfter;
        int maxSize, tab, beeps;
    };
    const TSelection none(0, 0);
    const char* changed = "OnTextChanged Notes";
    // Positions run through the whole body and a line break takes one: in "ab|cd" c is at 3 and
    // the end at 5, so Ctrl+A selects {0, 5}, while the clipboard gets the break as CR LF, two
    // characters. Version 0 differs: Backspace at a row start and Delete call no script, Shift+End
    // goes to the end of the text, Tab goes in nowhere even with TabStop off, and a full text
    // gives a notification but no beep.
    const Case cases[] = {
        {"a read-only control ignores typing", 2, "", "w", none, 10240, 0, none, "", "", "'ab", "", 0, none, "", "", 0,
         0, 0},
        {"ab calls OnTextChanged twice", 2, "", "", none, 10240, 0, none, "", "", "'ab", "ab", 2, {2, 2},
         "OnTextChanged Notes;OnTextChanged Notes", "", 0, 0, 0},
        {"Enter is a line break", 2, "ab", "", none, 10240, 1, none, "", "", "Enter", "a|b", 2, {2, 2}, changed, "", 0,
         0, 0},
        {"Backspace", 2, "abc", "", none, 10240, 2, none, "", "", "Bksp", "ac", 1, {1, 1}, changed, "", 0, 0, 0},
        {"a full text takes nothing and beeps", 2, "abc", "", none, 3, 3, none, "", "", "'d", "abc", 3, {3, 3}, "", "",
         1, 0, 1},
        {"Ctrl+End and Ctrl+Home", 2, "ab|cd", "", none, 10240, 1, none, "", "", "C-End 'x C-Home 'y", "yab|cdx", 1,
         {1, 1}, "OnTextChanged Notes;OnTextChanged Notes", "", 0, 0, 0},
        {"End stops before the line break, Down keeps the column, Home", 2, "ab|cd", "", none, 10240, 0, none, "", "",
         "End 'x Down Home 'y", "abx|ycd", 5, {5, 5}, "OnTextChanged Notes;OnTextChanged Notes", "", 0, 0, 0},
        {"Up at the first row stays", 2, "ab|cd", "", none, 10240, 1, none, "", "", "Up", "ab|cd", 1, {1, 1}, "", "",
         0, 0, 0},
        {"Shift+Down twice selects to the same place two rows down", 2, "1|2|3|4", "", none, 10240, 0, none, "", "",
         "S-Down S-Down", "1|2|3|4", 4, {0, 4}, "", "", 0, 0, 0},
        {"Shift+Left moves the caret's end of the selection", 2, "abcd", "", none, 10240, 2, none, "", "",
         "Right S-Left S-Left", "abcd", 1, {1, 3}, "", "", 0, 0, 0},
        {"Ctrl+A selects all", 2, "ab|cd", "", none, 10240, 3, none, "", "", "C-A", "ab|cd", 0, {0, 5}, "", "", 0, 0,
         0},
        {"Delete removes the next character", 2, "abc", "", none, 10240, 1, none, "", "", "Del", "ac", 1, {1, 1},
         changed, "", 0, 0, 0},
        {"Delete removes the selection", 2, "abcd", "", none, 10240, 0, none, "", "", "S-Right S-Right Del", "cd", 0,
         {0, 0}, changed, "", 0, 0, 0},
        {"Delete before a read-only character does nothing", 2, "abc", "", {1, 2}, 10240, 1, none, "", "", "Del", "abc",
         1, {1, 1}, "", "", 0, 0, 0},
        {"Escape collapses the selection", 2, "abcd", "", none, 10240, 0, none, "", "", "S-Right Esc", "abcd", 1,
         {1, 1}, "", "", 0, 0, 0},
        {"Ctrl+C copies with CR LF", 2, "ab|cd", "", none, 10240, 0, none, "", "before", "C-A C-C", "ab|cd", 0, {0, 5},
         "", "ab\r\ncd", 0, 0, 0},
        {"Ctrl+C of two whole rows takes their line breaks", 2, "1|2|3", "", none, 10240, 0, none, "", "before",
         "S-Down S-Down C-C", "1|2|3", 4, {0, 4}, "", "1\r\n2\r\n", 0, 0, 0},
        {"Ctrl+C of part of a row takes no line break", 2, "ab|cd", "", none, 10240, 0, none, "", "before",
         "S-Right C-C", "ab|cd", 1, {0, 1}, "", "a", 0, 0, 0},
        {"version 0: Ctrl+C across rows", 0, "ab|cd", "", none, 10240, 1, none, "", "before", "S-End C-C", "ab|cd", 5,
         {1, 5}, "", "b\r\ncd", 0, 0, 0},
        {"Ctrl+C in a read-only control copies nothing", 2, "ab|cd", "w", none, 10240, 0, none, "", "before",
         "C-A C-C", "ab|cd", 0, {0, 5}, "", "before", 0, 0, 0},
        {"Ctrl+X cuts", 2, "abcd", "", none, 10240, 0, none, "", "before", "S-Right S-Right C-X", "cd", 0, {0, 0},
         changed, "ab", 0, 0, 0},
        {"Ctrl+V pastes at the caret", 2, "ab", "", none, 10240, 1, none, "", "xy", "C-V", "axyb", 3, {3, 3}, changed,
         "xy", 0, 0, 0},
        {"a paste of 8 into MaxChars 10 holding 5 replaces a selection of 2 by 2", 2, "abcde", "", none, 10, 1,
         {1, 3}, "", "12345678", "C-V", "a12de", 3, {3, 3}, changed, "12345678", 0, 0, 0},
        {"a paste without room is cut to it", 2, "abcde", "", none, 8, 5, none, "", "12345678", "C-V", "abcde123", 8,
         {8, 8}, changed, "12345678", 0, 0, 0},
        {"a paste into a full control beeps", 2, "abcde", "", none, 5, 5, none, "", "12", "C-V", "abcde", 5, {5, 5},
         "", "12", 1, 0, 1},
        {"Backspace at the start of a read-only span does nothing", 2, "abcdef", "", {2, 4}, 10240, 4, none, "", "",
         "Bksp", "abcdef", 4, {4, 4}, "", "", 0, 0, 0},
        {"inside a read-only span nothing goes in", 2, "abcdef", "", {2, 4}, 10240, 3, none, "", "", "'x", "abcdef",
         3, {3, 3}, "", "", 0, 0, 0},
        {"beside a read-only span it does", 2, "abcdef", "", {2, 4}, 10240, 2, none, "", "", "'x", "abxcdef", 3,
         {3, 3}, changed, "", 0, 0, 0},
        {"run mode 1: Backspace at a read-only span", 2, "abcdef", "1", {2, 4}, 10240, 4, none, "", "", "Bksp",
         "abcef", 3, {3, 3}, changed, "", 0, 0, 0},
        {"run mode 1: typing inside a read-only span", 2, "abcdef", "1", {2, 4}, 10240, 3, none, "", "", "'x",
         "abcxdef", 4, {4, 4}, changed, "", 0, 0, 0},
        {"run mode 1: a read-only control takes typing", 2, "", "w1", none, 10240, 0, none, "", "", "'a", "a", 1,
         {1, 1}, changed, "", 0, 0, 0},
        {"with TabStop on, Tab only notifies", 2, "ab", "", none, 10240, 1, none, "", "", "Tab", "ab", 1, {1, 1}, "",
         "", 0, 1, 0},
        {"with TabStop off, Tab goes in", 2, "ab", "t", none, 10240, 1, none, "", "", "Tab", "aTb", 2, {2, 2}, changed,
         "", 0, 1, 0},
        {"the prefilter's first character goes in", 2, "", "p", none, 10240, 0, none, "Zq", "", "'a", "Z", 1, {1, 1},
         "PrefilterKeys 97 E;OnTextChanged Notes", "", 0, 0, 0},
        {"an empty prefilter answer inserts nothing", 2, "ab", "p", none, 10240, 2, none, "", "", "'c", "ab", 2,
         {2, 2}, "PrefilterKeys 99 E", "", 0, 0, 0},
        {"a failing prefilter leaves the selected text", 2, "abcd", "pf", none, 10240, 3, {1, 3}, "Z", "", "'c",
         "abcd", 3, {1, 3}, "PrefilterKeys 99 E", "", 0, 0, 0},
        {"a click on a word calls the node's own handler", 2, "one two", "k", none, 10240, 0, none, "", "", "click:7",
         "one two", 0, {0, 0}, "<own> Notes two o 2 2 4 7", "", 0, 0, 0},
        {"a click beside the words calls OnClicked", 2, "one two", "k", none, 10240, 0, none, "", "", "click:4",
         "one two", 0, {0, 0}, "OnClicked Notes 4 0 @", "", 0, 0, 0},
        {"a failing word handler changes nothing", 2, "one two", "kf", none, 10240, 0, none, "", "", "click:2",
         "one two", 0, {0, 0}, "<own> Notes one n 1 1 0 3", "", 0, 0, 0},
        {"a click puts the caret, Shift+click extends", 2, "one two", "", none, 10240, 0, none, "", "",
         "click:2 S-click:5", "one two", 5, {2, 5}, "", "", 0, 0, 0},
        {"a drag selects", 2, "one two", "", none, 10240, 0, none, "", "", "press:1 drag:3 drag:6 release:6",
         "one two", 6, {1, 6}, "", "", 0, 0, 0},
        {"version 0: typing and Enter", 0, "ab", "", none, 10240, 1, none, "", "", "'x Enter", "ax|b", 3, {3, 3},
         "OnTextChanged Notes;OnTextChanged Notes", "", 0, 0, 0},
        {"version 0: Backspace at a row start joins the rows, quietly", 0, "ab|cd", "", none, 10240, 3, none, "", "",
         "Bksp", "abcd", 2, {2, 2}, "", "", 0, 0, 0},
        {"version 0: Delete, quietly", 0, "abc", "", none, 10240, 0, none, "", "", "Del", "bc", 0, {0, 0}, "", "", 0, 0,
         0},
        {"version 0: Shift+End selects to the very end", 0, "ab|cd", "", none, 10240, 1, none, "", "", "S-End",
         "ab|cd", 5, {1, 5}, "", "", 0, 0, 0},
        {"version 0: a full text notifies without a beep", 0, "abc", "", none, 3, 3, none, "", "", "'d", "abc", 3,
         {3, 3}, "", "", 1, 0, 0},
        {"version 0: Tab only notifies", 0, "ab", "t", none, 10240, 1, none, "", "", "Tab", "ab", 1, {1, 1}, "", "", 0,
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string setup = c.setup;
        const ScopedInstall<std::int32_t> mode(&setRunMode, setup.find('1') != std::string::npos ? 1 : 0);
        TWTest::LogCapture log;
        NotesWorld notes(c.version, c.text);
        UIMultiLineEdit& edit = *notes.edit;
        clipboard.attach();
        ASSERT_TRUE(setClipboardText(c.clipBefore));
        edit.setMaxChars(c.maxChars);
        // Two different locks: this one covers a span of the body, and edit.setReadOnly below the
        // whole control. Both come after the text is in, and run mode 1 lets typing through
        // either.
        if (!c.readOnly.isEmpty())
            edit.body().setReadOnly(c.readOnly, true);
        if (setup.find('w') != std::string::npos)
            edit.setReadOnly(true);
        if (setup.find('t') != std::string::npos)
            edit.setTabStop(false);
        VDictionary values;
        values["TrackWordClicks"] = IVariant(setup.find('k') != std::string::npos);
        values["Prefilter"] = IVariant(setup.find('p') != std::string::npos);
        edit.SetPropertiesByName(values);
        // Methods without "On" keep the edit's handler prefix.
        const std::string prefix = edit.handlerPrefix().text();
        // The answer is set up in every case but is asked for only when Prefilter is on. Its first
        // character replaces the typed one: Zq for a puts in Z, and an empty answer puts in
        // nothing.
        notes.world.script->answers[prefix + "PrefilterKeys"] = IVariant(c.answer);
        // With f the prefilter, the node's own handler and OnClicked all fail, and the case then
        // expects text, caret and selection unchanged.
        if (setup.find('f') != std::string::npos)
            notes.world.script->failing = {prefix + "PrefilterKeys", "<own>", "OnClicked"};
        edit.setCaret(TCursor(c.caret, 0));
        // This has to come before setSelection, since afterwards it would undo the selection the
        // case asks for.
        edit.collapseSelection();
        if (!c.selection.isEmpty())
            edit.setSelection(c.selection);
        notes.world.runtime->setKeyboardFocus(&edit, false);
        notes.world.script->calls.clear();
        notes.play(c.steps);

        EXPECT_EQ(typedText(edit), c.result);
        TCursor caret;
        edit.getCaret(caret);
        EXPECT_EQ(caret.x, c.caretAfter);
        TSelection s;
        edit.getSelection(s);
        if (c.selectionAfter.isEmpty()) {
            EXPECT_TRUE(s.isEmpty()) << s.low() << "," << s.high();
        } else {
            EXPECT_EQ(s.low(), c.selectionAfter.start);
            EXPECT_EQ(s.high(), c.selectionAfter.end);
        }
        // The edit's calls; the scene's own input handlers get what the edit let travel on.
        std::string calls;
        // Calls naming Lesson are left out. The edit's prefix is cut off the rest, so the table
        // can say PrefilterKeys without it, and the calls are joined with ';' in the order they
        // were made.
        for (const std::string& call : notes.world.script->calls)
            if (call.find(" Lesson") == std::string::npos)
                calls += (calls.empty() ? "" : ";") + (call.rfind(prefix, 0) == 0 ? call.substr(prefix.size()) : call);
        std::string expected = c.calls;
        if (const std::size_t at = expected.find('@'); at != std::string::npos) {
            // The script gets the click point in the edit's own coordinates, so the screen point
            // goes back through the inverse transform, is cut to whole numbers and is written out
            // by IVariant as the two doubles x and y.
            FloatPoint p = notes.lastPoint;
            AffineTransform2D toLocal;
            ASSERT_TRUE(toLocal.setToInverse(edit.cachedTransform()));
            toLocal.transformInPlace(p);
            expected.replace(at, 1,
                             IVariant(static_cast<double>(static_cast<std::int32_t>(p.x))).toString().std() + " " +
                                 IVariant(static_cast<double>(static_cast<std::int32_t>(p.y))).toString().std());
        }
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(EditTest::DummyClipboard::text(), c.clipAfter);
        EXPECT_EQ(notes.heard.counts["SLEditMaxSize"], c.maxSize);
        EXPECT_EQ(notes.heard.counts["SLEditKeyTab"], c.tab);
        EXPECT_EQ(log->countOf("Beep."), std::size_t(c.beeps));
        EXPECT_FALSE(edit.history().size() > 0) << "limit 0 keeps nothing";
        // The key state lives in Platform and not in the case's world, so a button left down here
        // would still be down for the next case.
        Platform::clearKeyState();
    }
}

} // namespace

namespace {

TEST(MultiLineEditInput, ATypedTabIsOneUndoableCommand)
{
    NotesWorld notes(2, "ab");
    UIMultiLineEdit& edit = *notes.edit;
    edit.setTabStop(false);
    // The history keeps nothing at limit 0, so undo needs a limit first. TabStop is off because
    // otherwise Tab would only notify and leave no command to undo.
    edit.history().setLimit(3);
    edit.setCaret(TCursor(1, 0));
    edit.collapseSelection();
    notes.world.runtime->setKeyboardFocus(&edit, false);
    notes.play("Tab");
    EXPECT_EQ(typedText(edit), "aTb");
    EXPECT_EQ(edit.history().size(), 1u);
    edit.undo();
    EXPECT_EQ(typedText(edit), "ab");
    edit.redo();
    EXPECT_EQ(typedText(edit), "aTb");
}

TEST(MultiLineEditInput, TheViewFollowsUpAndDown)
{
    // Two rows show: Down from the second scrolls a row, Up from the top row back.
    NotesWorld notes(2, "1|2|3|4|5|6");
    UIMultiLineEdit& edit = *notes.edit;
    const float rowHeight = static_cast<float>(edit.body().rowAtOrNull(0)->getRowHeight());
    edit.setRect(FRect{0.0f, 0.0f, 200.0f, 2.0f * rowHeight}, true);
    UpdateFrame frame;
    edit.updateBounds(frame);
    edit.setCaret(TCursor(0, 0));
    edit.collapseSelection();
    notes.world.runtime->setKeyboardFocus(&edit, false);
    struct Step {
        const char* keys;
        std::int32_t caret, originRow;
    };
    // Each step goes on from the one before. A row is a digit and its break, so row n starts at
    // position 2n. The second Down goes to row 2, below the two shown, and the origin moves to 1.
    // The first Up goes from row 3 to row 2, the top row of the view, so nothing scrolls; the next
    // one leaves the view and pulls the origin back to 1.
    const Step steps[] = {{"Down", 2, 0}, {"Down", 4, 1}, {"Down", 6, 2}, {"Up", 4, 2}, {"Up", 2, 1}, {"Up", 0, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        notes.play(s.keys);
        TCursor caret, origin;
        edit.getCaret(caret);
        edit.getScrollOrigin(origin);
        EXPECT_EQ(caret.x, s.caret);
        EXPECT_EQ(origin.y, s.originRow);
    }
}

} // namespace

namespace {

TEST(MultiLineEditInput, TheCursorOverTheEdit)
{
    struct Case {
        const char* what;
        bool acceptCursor, wordClicks;
        std::int32_t runMode;
        bool own; // the component's cursor
        std::int32_t cursor;
    };
    // The caret wins: with both a caret and word clicks the answer is 5, not 3. Run mode 1 gives a
    // caret even where setAcceptCursor is off.
    const Case cases[] = {
        {"a caret: the text cursor", true, true, 0, false, 5},
        {"run mode 1 gives a caret", false, false, 1, false, 5},
        {"word clicks: the pointing hand", false, true, 0, false, 3},
        {"neither: the component's", false, false, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedInstall<std::int32_t> mode(&setRunMode, c.runMode);
        UIMultiLineEdit edit("Notes");
        edit.setAcceptCursor(c.acceptCursor);
        VDictionary values;
        values["TrackWordClicks"] = IVariant(c.wordClicks);
        edit.SetPropertiesByName(values);
        // The qualified call skips the edit's override and asks the base class, so the check holds
        // whatever cursor the component has. The case's cursor number is not read then.
        if (c.own)
            EXPECT_EQ(edit.GetCursorType(), edit.UIScreenComponent::GetCursorType());
        else
            EXPECT_EQ(edit.GetCursorType(), c.cursor);
    }
}

} // namespace
