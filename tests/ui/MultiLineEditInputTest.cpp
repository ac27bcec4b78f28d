// Characters typed into a version-2 multi-line edit through the runtime's
// event queue: text, caret, read-only spans, MaxChars and Tab.
#include "runtime/IRuntime.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIMultiLineEdit.h"
#include "visuals/BehaviourDoubles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

std::string typedText(UIMultiLineEdit& edit)
{
    TWWString text;
    edit.body().getTextWithBreaks(text, true);
    std::string out;
    for (char16_t c : text)
        out += c == 9 ? 'T' : static_cast<char>(c);
    return out;
}

TEST(MultiLineEditInput, CharactersThroughTheQueue)
{
    struct Case {
        const char* what;
        const char* text;
        bool writable;
        std::int32_t caret;
        TSelection readOnly;
        std::int32_t maxChars;
        const char* keys; // \b Backspace, \r Enter, \t Tab
        const char* result;
        std::int32_t caretAfter;
    };
    const Case cases[] = {
        {"a new control ignores typing", "", false, 0, TSelection(0, 0), 10240, "ab", "", 0},
        {"typing into an empty writable control", "", true, 0, TSelection(0, 0), 10240, "ab", "ab", 2},
        {"Enter is a line break", "ab", true, 1, TSelection(0, 0), 10240, "\r", "a\r\nb", 2},
        {"Backspace", "abc", true, 2, TSelection(0, 0), 10240, "\b", "ac", 1},
        {"a full text takes nothing", "abc", true, 3, TSelection(0, 0), 3, "d", "abc", 3},
        {"inside a read-only span nothing goes in", "abcdef", true, 3, TSelection(2, 4), 10240, "x", "abcdef", 3},
        {"beside a read-only span it does", "abcdef", true, 2, TSelection(2, 4), 10240, "x", "abxcdef", 3},
        {"Backspace at the start of a read-only span's end does nothing", "abcdef", true, 4, TSelection(2, 4),
         10240, "\b", "abcdef", 4},
        {"with TabStop on, Tab inserts nothing", "ab", true, 1, TSelection(0, 0), 10240, "\t", "ab", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScreenComponentFactories components;
        DragWorld world;
        auto* edit = world.add(world.contents, new UIMultiLineEdit("Notes"));
        world.activate();
        edit->setText(TWWString(std::u16string(c.text, c.text + std::char_traits<char>::length(c.text))));
        edit->setMaxChars(c.maxChars);
        if (!c.readOnly.isEmpty())
            edit->body().setReadOnly(c.readOnly, true);
        if (c.writable) {
            edit->setReadOnly(false);
            edit->setAcceptCursor(true);
        }
        edit->setCaret(TCursor(c.caret, 0));
        edit->collapseSelection();
        world.runtime->setKeyboardFocus(edit, false);
        for (const char* k = c.keys; *k; ++k)
            world.post(std::make_unique<IEvent>(EventKind::Character, static_cast<unsigned char>(*k), 0, false, 0, 0));
        world.frame();
        EXPECT_EQ(typedText(*edit), c.result);
        TCursor caret;
        edit->getCaret(caret);
        EXPECT_EQ(caret.x, c.caretAfter);
    }
}

} // namespace
