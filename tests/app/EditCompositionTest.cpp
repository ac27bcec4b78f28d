// An input method's composition from SDL's event queue (the dummy display) to the
// focused edit: SDL's text editing and text input become the main window's
// composition messages, the runtime's input-method events and the program's
// input-method handler's calls on the edit. The pre-edit text shows in the edit,
// the committed text goes in once, an abandoned composition leaves the text as it
// was; composed characters stay what they are inside the edit and cross its 8-bit
// border whole or, where its code page has none, as '?'.
#include "app/MainWindow.h"
#include "foundation/ScopedInstall.h"
#include "foundation/UString.h"
#include "platform/Desktop.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "ui/PlatformImeHandler.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIMultiLineEdit.h"
#include "ui/UISingleLineEdit.h"
#include "visuals/BehaviourDoubles.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// "ab" in a focused edit of an active scene, the caret at its end; SDL's events
// go through the desktop's queue to the main window, whose events the runtime
// delivers.
class Composition {
public:
    explicit Composition(bool multiLine)
    {
        EXPECT_TRUE(Platform::startVideo());
        Platform::clearKeyState();
        window = std::make_unique<IWindowSimpleWin32>("Tarnwick", 640, 480);
        window->setEventQueue(&world.runtime->eventQueue());
        if (multiLine) {
            auto* notes = world.add(world.contents, new UIMultiLineEdit("Notes"));
            VDictionary values;
            values["TrackWordClicks"] = IVariant(false);
            values["Prefilter"] = IVariant(false);
            notes->SetPropertiesByName(values);
            notes->setMaxChars(UIMultiLineEdit::kDefaultMaxChars);
            notes->setAcceptCursor(true);
            notes->setReadOnly(false);
            edit = notes;
        } else {
            edit = world.add(world.contents, new UISingleLineEdit("Name"));
        }
        edit->setActorLocationIsCenter(false);
        edit->setRect(FRect{20.0f, 30.0f, 320.0f, 130.0f}, true);
        world.activate();
        UpdateFrame frame;
        edit->updateBounds(frame);
        edit->setText(u"ab");
        world.runtime->setKeyboardFocus(edit, false);
        EXPECT_EQ(world.runtime->getKeyEditControl(), edit);
        caretAt(2);
        EXPECT_TRUE(SDL_IsTextInputActive());
    }
    ~Composition()
    {
        // The desktop's translator outlives the case: a composition left open ends.
        focusLost();
        deliver();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        Platform::clearKeyState();
    }

    void caretAt(std::int32_t x) { edit->setCaret(TCursor(x, 0)); }
    std::uint32_t windowId() const { return SDL_GetWindowID(window->handle()); }
    // SDL's text editing: the composition as it stands, the cursor in code points.
    void editing(const char* utf8, std::int32_t cursor)
    {
        SDL_Event e{};
        e.type = SDL_TEXTEDITING;
        e.edit.windowID = windowId();
        SDL_strlcpy(e.edit.text, utf8, sizeof e.edit.text);
        e.edit.start = cursor;
        EXPECT_EQ(SDL_PushEvent(&e), 1);
    }
    // The form SDL gives a composition too long for the event's own buffer.
    void editingLong(const char* utf8, std::int32_t cursor)
    {
        SDL_Event e{};
        e.type = SDL_TEXTEDITING_EXT;
        e.editExt.windowID = windowId();
        e.editExt.text = SDL_strdup(utf8);
        e.editExt.start = cursor;
        EXPECT_EQ(SDL_PushEvent(&e), 1);
    }
    void input(const char* utf8)
    {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = windowId();
        SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
        EXPECT_EQ(SDL_PushEvent(&e), 1);
    }
    void key(bool down, SDL_Keycode sym, SDL_Scancode scancode)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = windowId();
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scancode;
        EXPECT_EQ(SDL_PushEvent(&e), 1);
    }
    void focusLost()
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = windowId();
        e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        EXPECT_EQ(SDL_PushEvent(&e), 1);
    }
    // What is queued reaches the window, then the runtime delivers it.
    void deliver()
    {
        Platform::DesktopMessage m;
        while (Platform::peekMessage(m))
            if (m.kind == Platform::DesktopMessage::Window && (m.windowId == 0 || m.windowId == windowId()))
                window->wndProc(m.message);
        world.frame();
    }
    std::string text() const
    {
        TWWString wide;
        edit->getText(wide);
        return UString::toUtf8(wide).std();
    }
    std::int32_t caret() const
    {
        TCursor c;
        edit->getCaret(c);
        return c.x;
    }

    const ScreenComponentFactories components;
    DragWorld world;
    PlatformImeHandler handler;
    ScopedInstall<IImeHandler*> installed{&setImeHandler, &handler};
    std::unique_ptr<IWindowSimpleWin32> window;
    IEditControl* edit = nullptr;
};

// U+4F60, U+597D ("ni hao"), U+4E00 to U+4E09 ("one" to "three").
const char* const kNi = "\xE4\xBD\xA0";
const char* const kHao = "\xE5\xA5\xBD";
const char* const kOneTwoThree = "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89";

TEST(EditComposition, PreEditShownCommittedOnceAbandonedLeavesTheText)
{
    struct Case {
        const char* what;
        std::function<void(Composition&)> steps;
        std::string text;
        std::int32_t caret;
        bool composing;
    };
    const std::string ni = kNi, nihao = std::string(kNi) + kHao;
    // Ten characters of 3 bytes: SDL hands a longer commit over in pieces.
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += kNi;
    const std::string longPreEdit = ten + ten;
    const Case cases[] = {
        {"the pre-edit shows at the caret", [](Composition& c) { c.editing("ni", 2); }, "abni", 4, true},
        {"the pre-edit is replaced as it changes; its cursor places the caret",
         [&](Composition& c) {
             c.editing("ni", 2);
             c.editing("nihao", 1);
         },
         "abnihao", 3, true},
        {"the committed text goes in once, in place of the pre-edit",
         [&](Composition& c) {
             c.editing("nihao", 5);
             c.editing(nihao.c_str(), 2);
             c.input(nihao.c_str());
             c.editing("", 0);
         },
         "ab" + nihao, 4, false},
        {"the pre-edit emptied, then the text committed",
         [&](Composition& c) {
             c.editing("ni", 2);
             c.editing("", 0);
             c.input(ni.c_str());
         },
         "ab" + ni, 3, false},
        {"abandoned: the text as it was",
         [](Composition& c) {
             c.editing("nihao", 5);
             c.editing("", 0);
             c.key(true, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT);
             c.key(false, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT);
         },
         "ab", 2, false},
        {"the window loses the focus: the text as it was",
         [](Composition& c) {
             c.editing("ni", 2);
             c.focusLost();
         },
         "ab", 2, false},
        {"a composition in the middle of the text",
         [&](Composition& c) {
             c.caretAt(1);
             c.editing("ni", 2);
             c.input(ni.c_str());
         },
         "a" + ni + "b", 2, false},
        {"a long commit in two pieces goes in whole",
         [&](Composition& c) {
             c.editing("yi", 2);
             c.input(ten.c_str());
             c.input(kOneTwoThree);
         },
         "ab" + ten + kOneTwoThree, 15, false},
        {"a long pre-edit comes whole", [&](Composition& c) { c.editingLong(longPreEdit.c_str(), 20); },
         "ab" + longPreEdit, 22, true},
        {"typing without an input method: characters as before",
         [](Composition& c) {
             c.key(true, SDLK_x, SDL_SCANCODE_X);
             c.input("x");
             c.key(false, SDLK_x, SDL_SCANCODE_X);
         },
         "abx", 3, false},
        {"malformed bytes become U+FFFD, never other letters",
         [](Composition& c) {
             c.editing("\xFF", 1);
             c.input("\xC3z");
         },
         "ab\xEF\xBF\xBDz", 4, false},
    };
    for (bool multiLine : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(multiLine ? "multi-line: " : "single-line: ") + c.what);
            Composition world(multiLine);
            c.steps(world);
            world.deliver();
            EXPECT_EQ(world.text(), c.text);
            EXPECT_EQ(world.caret(), c.caret);
            EXPECT_EQ(world.edit->composing(), c.composing);
        }
    }
}

TEST(EditComposition, ComposedCharactersCrossTheEightBitBorderWholeOrAsAQuestionMark)
{
    // The edit keeps U+4F60 and e acute as they are; its Text property is 8-bit:
    // the single-line edit's in the program's code page (UTF-8), the multi-line
    // edit's in code page 1252, which has no U+4F60 and e acute as 0xE9.
    const std::pair<bool, std::string> cases[] = {{false, std::string("ab") + kNi + "\xC3\xA9"}, {true, "ab?\xE9"}};
    for (const auto& [multiLine, property] : cases) {
        SCOPED_TRACE(multiLine ? "multi-line" : "single-line");
        Composition world(multiLine);
        world.editing("e", 1);
        world.input((std::string(kNi) + "\xC3\xA9").c_str());
        world.deliver();
        EXPECT_EQ(world.text(), std::string("ab") + kNi + "\xC3\xA9");
        PropertyValueList values;
        ASSERT_EQ(world.edit->GetProperty(propertyDescriptor(PropId::Text), values), 1);
        EXPECT_EQ(values[0].value.toString().std(), property);
    }
}

TEST(EditComposition, ReadOnlyEditsTakeNoneAndTheLimitHoldsForCommittedText)
{
    {
        Composition world(false);
        world.edit->setReadOnly(true);
        world.editing("ni", 2);
        world.input("ni");
        world.deliver();
        EXPECT_EQ(world.text(), "ab");
        EXPECT_FALSE(world.edit->composing());
    }
    Composition world(false);
    auto* field = dynamic_cast<UISingleLineEdit*>(world.edit);
    ASSERT_NE(field, nullptr);
    static int full;
    full = 0;
    NotifyViaFunction heard{[](const Notification&) { ++full; }};
    field->addListener(IEditControl::maxSizeAtom(), &heard);
    field->setMaxChars(3);
    world.editing((std::string(kNi) + kHao).c_str(), 2);
    world.input((std::string(kNi) + kHao).c_str());
    world.deliver();
    EXPECT_EQ(world.text(), std::string("ab") + kNi) << "one character had room";
    EXPECT_EQ(full, 1);
}

TEST(EditComposition, TheInputMethodsWindowFollowsTheCaret)
{
    Composition world(false);
    const IRect field = world.edit->getScreenRect();
    std::vector<Platform::TextInputRect> rects;
    for (std::int32_t cursor : {0, 5}) {
        world.editing("nihao", cursor);
        world.deliver();
        rects.push_back(Platform::textInputRect());
    }
    for (const Platform::TextInputRect& r : rects) {
        EXPECT_GE(r.x, field.left);
        EXPECT_LE(r.x, field.right);
        EXPECT_GE(r.y, field.top);
        EXPECT_GT(r.height, 0);
        EXPECT_LE(r.y + r.height, field.bottom);
    }
    EXPECT_LT(rects[0].x, rects[1].x) << "five characters further right";
}

} // namespace
