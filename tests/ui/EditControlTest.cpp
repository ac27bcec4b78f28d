// The edit base over a plain text double: properties, the record's colours,
// caret moves and selection extension; and input-method composition on the
// caret and the span, with a recording input-method handler and a recording
// "ImeCandidate" tool.
#include "runtime/Extensions.h"
#include "runtime/IRuntime.h"
#include "runtime/Tools.h"
#include "scenegraph/PropertyIds.h"
#include "support/PlainRecordFile.h"
#include "ui/IEditControl.h"
#include "visuals/BehaviourDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace TW;

// Widens char by char without decoding, so it is meant for ASCII literals: a multi-byte UTF-8
// character would come out as several units.
TWWString wide(const char* text)
{
    TWWString out;
    for (const char* p = text; *p; ++p)
        out += static_cast<char16_t>(*p);
    return out;
}

// The reverse of wide(): each unit is cut down to one char, so text survives the round trip if it
// is ASCII.
std::string narrow(const TWWString& text)
{
    std::string out;
    for (char16_t c : text)
        out += static_cast<char>(c);
    return out;
}

// The editing operations over a plain string; the caret kept inside the text.
class TextEdit : public IEditControl {
public:
    // The parameter hides the member of the same name: wide(text) reads the argument, while the
    // text being initialised is the member.
    explicit TextEdit(const char* text = "") : IEditControl("Edit"), text(wide(text)) {}
    ISceneGNode* Clone() const override { return new TextEdit(*this); }
    std::int32_t getLength() const override { return static_cast<std::int32_t>(text.size()); }
    const FontDesc* getFontDesc() const override { return &font; }
    void setFontDesc(const FontDesc& f) override { font = f; }
    const FontStyle* getFontStyle() const override { return &style; }
    void setFontStyle(const FontStyle& s) override { style = s; }
    std::int32_t getMaxChars() const override { return maxChars; }
    void setMaxChars(std::int32_t n) override { maxChars = n; }
    void setReadOnly(bool on) override { readOnly = on; }
    bool isReadOnly() const override { return readOnly; }
    std::int32_t getFlags() const override { return flags; }
    void setFlags(std::int32_t f) override { flags = f; }
    // Limits the caret to 0 through the length, where the length itself is the place after the
    // last character. Just x is set, as the text is a single line.
    void setCaret(const TCursor& c) override { m_caret.x = std::clamp(c.x, 0, getLength()); }
    void setScrollOrigin(const TCursor& origin, bool) override { m_scrollOrigin = origin; }
    // Both ends are clamped, and high never falls below low, so a range beyond the text turns into
    // an insertion at its end. Putting "ab" on the empty range 1 to 1 of "xy" gives "xaby". The
    // caret is not moved here; that is left to the caller.
    void replaceRange(const TWWString& t, const TSelection& range) override
    {
        const std::int32_t low = std::clamp(range.low(), 0, getLength());
        const std::int32_t high = std::clamp(range.high(), low, getLength());
        text.replace(static_cast<std::size_t>(low), static_cast<std::size_t>(high - low), t);
    }
    // Clamps as replaceRange does, so a range reaching past the end yields the part that exists,
    // and substr never gets a start beyond the text.
    void getRangeText(TWWString& out, const TSelection& range) const override
    {
        const std::int32_t low = std::clamp(range.low(), 0, getLength());
        const std::int32_t high = std::clamp(range.high(), low, getLength());
        out = text.substr(static_cast<std::size_t>(low), static_cast<std::size_t>(high - low));
    }
    // Made-up metrics, 8 units per character and a height of 20: a caret at 3 lies at x = 24.
    void caretGeometry(FloatPoint& topLeft, float& height) override
    {
        topLeft = {static_cast<float>(m_caret.x) * 8.0f, 0.0f};
        height = 20.0f;
    }
    bool hitTest(const FloatPoint&, TCursor&, bool) override { return false; }

    // Sets the caret directly, without the clamping of setCaret, so the tests can arrange a
    // starting position. The caller has to keep it inside the text.
    void placeCaret(std::int32_t x) { m_caret.x = x; }
    std::int32_t caret() const { return m_caret.x; }

    TWWString text;
    FontDesc font;
    FontStyle style;
    std::int32_t maxChars = 100;
    bool readOnly = false;
    std::int32_t flags = 0;
};

// Returns the number of values the node gave and hands out the first, whatever its type. When
// there are none, out keeps its former value, so callers check the count before reading it.
int readInt(ISceneGNode& node, std::uint32_t id, IVariant& out)
{
    PropertyValueList values;
    const int n = node.GetProperty(propertyDescriptor(id), values);
    if (n > 0)
        out = values[0].value;
    return n;
}

// Sends a single value through the list interface and returns the node's answer; the tests expect
// 1 for a property that was accepted.
int write(ISceneGNode& node, std::uint32_t id, IVariant value)
{
    PropertyValueList values;
    values.add(propertyDescriptor(id), std::move(value));
    PropertyValueIter cursor = values.begin();
    return node.SetProperty(cursor, values.end());
}

TEST(EditControlBase, Properties)
{
    TextEdit edit("hello");
    IVariant v;
    // These four read as 99 whatever the text, here one of five characters. Writing 5 is answered
    // with 1 although the text stays as it was, so that answer is no proof of a change.
    for (std::uint32_t id : {PropId::NextWord, PropId::PrevWord, PropId::GetDimensionsOfWord, PropId::HiLiteWord}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(readInt(edit, id, v), 1);
        EXPECT_EQ(v.toInt(), 99);
        EXPECT_EQ(write(edit, id, IVariant(5)), 1) << "accepted";
        EXPECT_EQ(edit.text, wide("hello")) << "and nothing changes";
    }
    // Pairs each property with its getter, so one loop can compare the colour the getter returns
    // with the text the property reads as. The alpha is the top byte: 0xFFFFFF00 is opaque yellow.
    struct Colours {
        std::uint32_t id;
        Colour (IEditControl::*read)() const;
        Colour defaults;
    };
    const Colours colours[] = {{PropId::AutoHLTextColor, &IEditControl::autoHLTextColor, 0xFF000000u},
                               {PropId::AutoHLBGColor, &IEditControl::autoHLBGColor, 0xFFFFFF00u},
                               {PropId::SelectionBGColor, &IEditControl::selectionBGColor, 0xFF000000u}};
    for (const Colours& c : colours) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ((edit.*c.read)(), c.defaults);
        ASSERT_EQ(readInt(edit, c.id, v), 1);
        EXPECT_EQ(v.toString().std(), colorToString(c.defaults).std()) << "read as colour text";
        EXPECT_EQ(write(edit, c.id, IVariant("10,20,30,255")), 1);
        ASSERT_EQ(readInt(edit, c.id, v), 1);
        EXPECT_EQ(v.toString().std(), "10,20,30,255");
    }
    EXPECT_EQ(write(edit, PropId::ReadOnly, IVariant(true)), 1);
    EXPECT_TRUE(edit.readOnly);
    EXPECT_EQ(write(edit, PropId::MaxChars, IVariant(7)), 1);
    ASSERT_EQ(readInt(edit, PropId::MaxChars, v), 1);
    EXPECT_EQ(v.toInt(), 7);
    PropertyValueList font;
    EXPECT_GT(edit.GetProperty(propertyDescriptor(PropId::FontDesc), font), 1) << "the font and its parts";
    PropertyValueList rect;
    EXPECT_GT(edit.GetProperty(propertyDescriptor(PropId::Rect), rect), 0) << "the rest goes to the component";
}

TEST(EditControlBase, RecordColoursComeBackOpaque)
{
    TextEdit edit;
    // The alphas 16 and 0 are chosen to differ from opaque. After the copy through the record the
    // top byte is 0xFF for both, while the lower 24 bits still match the source.
    write(edit, PropId::AutoHLTextColor, IVariant("1,2,3,16"));
    write(edit, PropId::AutoHLBGColor, IVariant("4,5,6,0"));
    TextEdit back;
    EXPECT_EQ(copyRecord(edit, back), 0u);
    EXPECT_EQ(back.autoHLTextColor() >> 24, 0xFFu);
    EXPECT_EQ(back.autoHLBGColor() >> 24, 0xFFu);
    EXPECT_EQ(back.autoHLTextColor() & 0xFFFFFFu, edit.autoHLTextColor() & 0xFFFFFFu);
    EXPECT_EQ(back.autoHLBGColor() & 0xFFFFFFu, edit.autoHLBGColor() & 0xFFFFFFu);
    EXPECT_EQ(back.selectionBGColor(), IEditControl::kDefaultSelectionBG) << "not stored";
}

TEST(EditControlBase, MoveCursorStaysInsideTheText)
{
    TextEdit edit("abcdefgh");
    struct Case {
        std::int32_t from, delta, to;
    };
    // The sum is limited at both ends of the eight characters: 3 - 5 = -2 stops at 0, and 6 + 5 =
    // 11 stops at 8.
    const Case cases[] = {{3, -5, 0}, {6, 5, 8}, {4, 0, 4}, {2, 3, 5}, {8, -1, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " by " << c.delta);
        TCursor cursor(c.from);
        edit.moveCursor(cursor, c.delta);
        EXPECT_EQ(cursor.x, c.to);
    }
}

TEST(EditControlBase, ExtendSelection)
{
    struct Case {
        const char* what;
        std::int32_t caret;
        TSelection before;
        std::int32_t delta;
        TSelection after;
    };
    // An empty selection is anchored at the caret, not at its own 0: caret 4 moved by -1 gives {3,
    // 4}. Otherwise the end where the caret stands moves, so {2, 6} with the caret at 2 and +2
    // becomes {4, 6}. From the end, 6 - 5 = 1 passes the start, and the expected result is {1, 6}:
    // the start drops to 1 and the end stays. A caret at neither end changes nothing.
    const Case cases[] = {
        {"empty, backwards", 4, {0, 0}, -1, {3, 4}},
        {"empty, forwards", 4, {0, 0}, 1, {4, 5}},
        {"empty, nothing to move", 4, {0, 0}, 0, {4, 4}},
        {"empty at the start, backwards, limited", 0, {0, 0}, -2, {0, 0}},
        {"empty at the end, forwards, limited", 8, {0, 0}, 3, {8, 8}},
        {"at the start, shrinking", 2, {2, 6}, 2, {4, 6}},
        {"at the start, past the end", 2, {2, 6}, 6, {2, 8}},
        {"at the end, growing", 6, {2, 6}, 1, {2, 7}},
        {"at the end, before the start", 6, {2, 6}, -5, {1, 6}},
        {"at neither end", 4, {2, 6}, 1, {2, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextEdit edit("abcdefgh");
        edit.placeCaret(c.caret);
        edit.setSelection(c.before);
        edit.extendSelection(c.delta);
        TSelection got;
        edit.getSelection(got);
        EXPECT_EQ(got.start, c.after.start);
        EXPECT_EQ(got.end, c.after.end);
    }
    // The caret is put outside the selection on purpose: collapsing goes to the caret at 5, not to
    // either end of {1, 3}.
    TextEdit edit("abcdefgh");
    edit.placeCaret(5);
    edit.setSelection({1, 3});
    edit.collapseSelection();
    TSelection got;
    edit.getSelection(got);
    EXPECT_EQ(got.start, 5);
    EXPECT_EQ(got.end, 5);
    edit.setText(wide("new text"));
    TWWString all;
    edit.getText(all);
    EXPECT_EQ(narrow(all), "new text");
}

// Writes down what the input method is handed.
class RecordingIme : public IImeHandler {
public:
    // Records a null event as -1 rather than reading its kind. The result of 1 tells the edit that
    // the event was taken, which HandleEvent then reports by returning the edit itself.
    std::int32_t handle(MImeScreenComponent& edit, IEvent* event) override
    {
        seen.push_back(&edit);
        kinds.push_back(event ? event->kind() : -1);
        return 1;
    }
    std::vector<MImeScreenComponent*> seen;
    std::vector<std::int32_t> kinds;
};

TEST(ImeComposition, EventsGoToTheInstalledHandlerOnly)
{
    TextEdit edit("xy");
    IEvent ime(EventKind::InputMethod, 0, 0, false, 0, 0);
    EXPECT_EQ(edit.handleImeEvent(&ime), 0) << "no handler: ignored";
    EXPECT_EQ(edit.HandleEvent(&ime), nullptr);
    EXPECT_EQ(edit.text, wide("xy"));
    RecordingIme handler;
    // Declared after the handler, so it is destroyed first and the handler outlives its
    // installation.
    const ScopedInstall<IImeHandler*> installed(&setImeHandler, &handler);
    EXPECT_EQ(edit.HandleEvent(&ime), &edit);
    ASSERT_EQ(handler.seen.size(), 1u);
    // The handler is given the MImeScreenComponent part of the edit, whose address may differ from
    // that of the edit as a whole. Asking QueryInterface for that part gives the pointer to
    // compare with.
    void* part = nullptr;
    ASSERT_EQ(edit.QueryInterface(MImeScreenComponent::kQueryKind, &part), 0);
    EXPECT_EQ(handler.seen[0], part);
    EXPECT_EQ(handler.kinds[0], EventKind::InputMethod);
}

TEST(ImeComposition, UpdatesReplaceTheSpanAndResultsCloseIt)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::int32_t>> updates; // text, cursor offset
        const char* result; // null: no result
        const char* text;
        std::int32_t caret;
        std::int32_t spanLength;
    };
    // Each case starts from "xy" with the caret at 1. "ab" makes "xaby" with a span of 2; "abc"
    // then replaces that span, not the caret's place, giving "xabcy" with the caret at 1 + 3 = 4.
    // An empty update leaves text, caret and span alone. A result replaces the span whatever its
    // length and puts the caret behind itself, so "abcd" ends at 1 + 4 = 5.
    const Case cases[] = {
        {"ab then abc: once, span 3", {{"ab", 2}, {"abc", 3}}, nullptr, "xabcy", 4, 3},
        {"the cursor offset places the caret", {{"abc", 1}}, nullptr, "xabcy", 2, 3},
        {"an empty update changes nothing", {{"ab", 2}, {"", 0}}, nullptr, "xaby", 3, 2},
        {"a result as long as the span", {{"ab", 2}}, "ab", "xaby", 3, 0},
        {"a longer result", {{"ab", 2}}, "abcd", "xabcdy", 5, 0},
        {"a shorter result", {{"abc", 3}}, "Z", "xZy", 2, 0},
        {"a result without a composition", {}, "Q", "xQy", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextEdit edit("xy");
        edit.placeCaret(1);
        edit.beginComposition();
        EXPECT_TRUE(edit.composing());
        for (const auto& [text, offset] : c.updates)
            edit.updateComposition(ImeComposition{wide(text), offset});
        // The offset is 0 here, yet the caret is expected after the result: the cursor offset
        // counts for updates, not for results.
        if (c.result)
            edit.commitResult(ImeComposition{wide(c.result), 0});
        EXPECT_EQ(narrow(edit.text), c.text);
        EXPECT_EQ(edit.caret(), c.caret);
        EXPECT_EQ(edit.compositionLength(), c.spanLength);
        // A result closes the span and moves its start to the caret, so that text composed next
        // goes behind the committed text instead of over it.
        if (c.result) {
            EXPECT_EQ(edit.compositionStart().x, edit.caret());
        }
    }
    // Ending without a result also leaves an empty span at the caret, and in addition composing()
    // turns false.
    TextEdit edit("xy");
    edit.placeCaret(2);
    edit.beginComposition();
    edit.updateComposition(ImeComposition{wide("ab"), 2});
    edit.endComposition();
    EXPECT_FALSE(edit.composing());
    EXPECT_EQ(edit.compositionLength(), 0);
    EXPECT_EQ(edit.compositionStart().x, edit.caret());
}

// The candidate tool of the runtime: every command it runs, with its sender.
std::vector<std::string> g_candidateCommands;

// The tool is created by the module's factory, so the test has no pointer to it; what it runs goes
// into the global list instead.
class RecordingCandidateTool : public ITool {
public:
    using ITool::ITool;
    // A null command is skipped but still answered with true. A command without a sender is
    // written with "-" in place of the name, so the entry keeps its two-part form.
    bool run(const ToolCommand* command) override
    {
        if (command)
            g_candidateCommands.push_back(command->command.std() + " " +
                                          (command->sender ? command->sender->name().text().std() : std::string("-")));
        return true;
    }
    void reactivate(std::int32_t) override {}
};

TEST(ImeComposition, CandidateCommandsReachTheTool)
{
    // Made before the world: the runtime detaches the modules it holds when it goes.
    ApplicationModule module(ApplicationDescriptor{
        "ImeCandidate", "ImeCandidate Tool", "", ApplicationDescriptor::Tool,
        [](IRuntime* owner, ApplicationModule* m) -> std::unique_ptr<ITool> {
            return std::make_unique<RecordingCandidateTool>(owner, m);
        },
        nullptr});
    BehaviourTest::DragWorld world;
    world.runtime->extensions().addModule(module);
    // The list is global and outlives the test, so entries from an earlier run in the same process
    // have to go first.
    g_candidateCommands.clear();
    auto* edit = world.add(world.contents, new TextEdit("xy"));
    const std::vector<TWWString> list{wide("one"), wide("two")};
    // The three numbers are the selection, the page start and the page size, as the reading back
    // at the end confirms.
    edit->setCandidates(list, 1, 0, 9);
    edit->showCandidates();
    EXPECT_TRUE(edit->candidatesShown());
    edit->hideCandidates();
    EXPECT_FALSE(edit->candidatesShown());
    // The senders differ: the change of candidates is sent in the name of the edit, while Show and
    // Hide carry the name of the scene.
    const std::string scene = world.scene->name().text();
    EXPECT_EQ(g_candidateCommands,
              (std::vector<std::string>{"CandidateChange Edit", "Show " + scene, "Hide " + scene}));
    // Read after hideCandidates(), so this also checks that hiding keeps the list, the selection
    // and the page.
    std::vector<TWWString> got;
    std::int32_t selection = 0, pageStart = 0, pageSize = 0;
    edit->getCandidates(got, selection, pageStart, pageSize);
    EXPECT_EQ(got, list);
    EXPECT_EQ(selection, 1);
    EXPECT_EQ(pageStart, 0);
    EXPECT_EQ(pageSize, 9);
}

} // namespace
