// The main window's procedure with messages injected as the desktop sends them
// (headless: the dummy video driver), and SDL's events as the messages they
// become: the events queued, key codes and modifier bits, clicks, the wheel,
// copy data and the notifications the callback hears.
#include "app/MainWindow.h"
#include "platform/Desktop.h"
#include "scenegraph/SceneEvents.h"
#include "support/TestLog.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace TW;
using namespace TW::Platform;

namespace {

// A plain copy of the fields the tests care about, so a whole run of events can be compared in one
// go and gtest can print the difference.
struct Record {
    std::int32_t kind, key;
    std::uint32_t modifiers;
    bool repeat;
    std::int32_t x, y;
    friend bool operator==(const Record&, const Record&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Record& r)
    {
        return o << "{" << r.kind << "," << r.key << "," << r.modifiers << "," << r.repeat << "," << r.x << ","
                 << r.y << "}";
    }
};

class RecordingCallback : public IWindowCallback {
public:
    void onPaint(void*, const IRect& r) override
    {
        heard("paint " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
              std::to_string(r.bottom));
    }
    // The journal entry is made before the answer, so a refused close is recorded as well.
    bool onClose() override
    {
        heard("close");
        return allowClose;
    }
    void onDestroy() override { heard("destroy"); }
    void onActivate(bool a) override { heard(a ? "activate" : "deactivate"); }
    void onSize(std::int32_t w, std::int32_t h) override { heard("size " + std::to_string(w) + "x" + std::to_string(h)); }
    bool onAppCommand(int c, int m, int, int) override
    {
        heard("command " + std::to_string(c) + " " + std::to_string(m));
        return handleCommands;
    }
    void onPause(bool p) override { heard(p ? "pause" : "resume"); }
    int OnPowerNotification(int k) override
    {
        heard("power " + std::to_string(k));
        return allowSuspend ? 1 : 0;
    }
    // Records just the length, which is enough to tell the size limits apart.
    void onCopyData(const TWString& t) override { heard("copy " + std::to_string(t.size())); }
    bool allowTaskSwitch() override { return taskSwitch; }
    void heard(const std::string& s) { journal.push_back(s); }

    std::vector<std::string> journal;
    // These answers start out permissive, except that no command is handled. A test changes one to
    // steer how the window reacts to the callback's reply.
    bool allowClose = true;
    bool handleCommands = false;
    bool allowSuspend = true;
    bool taskSwitch = true;
};

class WindowMessages : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startVideo());
        // The key state and the quit request live outside the window, so a key left down by one
        // test would otherwise show up as a modifier in the next.
        clearKeyState();
        clearQuitRequest();
        // Held by a bare pointer because an allowed close makes the window delete itself. Such a
        // test must set the pointer to null afterwards.
        window = new IWindowSimpleWin32("Tarnwick", 640, 480);
        ASSERT_NE(window->handle(), nullptr);
        window->setEventQueue(&queue);
        window->setCallback(&callback);
    }
    void TearDown() override
    {
        // Does nothing when a test has set the pointer to null after closing the window.
        delete window;
        clearKeyState();
        clearQuitRequest();
        // Drops events SDL still holds, so they cannot reach the next test.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // Goes straight to the window procedure, past the translator. Sending a key this way does not
    // record it as held, so tests that need modifiers use sdlKey.
    std::intptr_t send(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0)
    {
        WindowMessage m;
        m.message = message;
        m.wParam = wParam;
        m.lParam = lParam;
        return window->wndProc(m);
    }
    // Keys as the translator gives them, so the key state follows.
    void sdlKey(bool down, SDL_Keycode sym, SDL_Scancode sc, bool repeat = false)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = sc;
        e.key.repeat = repeat ? 1 : 0;
        deliver(e);
    }
    void deliver(const SDL_Event& e)
    {
        // One SDL event can turn into several messages or none, so the translator fills a list and
        // the window gets them in that order.
        std::vector<WindowMessage> out;
        std::uint32_t id = 0;
        translator.translate(e, out, id);
        for (const WindowMessage& m : out)
            window->wndProc(m);
    }
    // Empties the queue as it reads, so each call returns just what arrived since the one before.
    std::vector<Record> drain()
    {
        std::vector<Record> got;
        while (auto e = queue.pop())
            got.push_back({e->kind(), e->key(), e->modifiers(), e->repeat(), e->x(), e->y()});
        return got;
    }
    // Key events are placed at the pointer, which the dummy driver keeps at the
    // screen's origin: the negated client position.
    std::vector<Record> atPointer(std::vector<Record> records)
    {
        std::int32_t x = 0, y = 0;
        window->getCursorPosition(x, y);
        for (Record& r : records) {
            r.x = x;
            r.y = y;
        }
        return records;
    }
    std::vector<std::int32_t> kinds()
    {
        std::vector<std::int32_t> got;
        for (const Record& r : drain())
            got.push_back(r.kind);
        return got;
    }

    IEventQueue queue{50};
    RecordingCallback callback;
    IWindowSimpleWin32* window = nullptr;
    SdlMessageTranslator translator;
};

} // namespace

TEST_F(WindowMessages, TheWindowIsMadeAtTheClientSizeWithTheWholeViewport)
{
    std::int32_t w = 0, h = 0;
    window->getClientSize(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(window->viewport(), (IRect{0, 0, 640, 480}));
    EXPECT_EQ(window->getCursor(), 1);
    EXPECT_FALSE(window->getFullscreen());
    // Centred on the dummy display's 1024 x 768.
    std::int32_t x = 0, y = 0;
    window->getPosition(x, y);
    EXPECT_EQ(x, (1024 - 640) / 2);
    EXPECT_EQ(y, (768 - 480) / 2);
    // The saved rectangle holds edges, not a size: 192 + 640 = 832 and 144 + 480 = 624.
    EXPECT_EQ(window->savedRect(), (IRect{192, 144, 832, 624}));
    EXPECT_STREQ(SDL_GetWindowTitle(window->handle()), "Tarnwick");
}

TEST_F(WindowMessages, KeysCarryTheirCodesModifiersAndTheScanCodeQuirk)
{
    struct Step {
        bool down;
        SDL_Keycode sym;
        SDL_Scancode sc;
        bool repeat;
    };
    // Left Ctrl carries 8 as the right one does; left Shift does not, right Shift does.
    const Step steps[] = {
        {true, SDLK_LCTRL, SDL_SCANCODE_LCTRL, false},   {false, SDLK_LCTRL, SDL_SCANCODE_LCTRL, false},
        {true, SDLK_RCTRL, SDL_SCANCODE_RCTRL, false},   {false, SDLK_RCTRL, SDL_SCANCODE_RCTRL, false},
        {true, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, false}, {true, SDLK_a, SDL_SCANCODE_A, false},
        {true, SDLK_a, SDL_SCANCODE_A, true},            {false, SDLK_a, SDL_SCANCODE_A, false},
        {false, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, false}, {true, SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, false},
        {false, SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, false}, {true, SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, false},
        {true, SDLK_F5, SDL_SCANCODE_F5, false},
    };
    for (const Step& s : steps)
        sdlKey(s.down, s.sym, s.sc, s.repeat);
    // Kind 0 is a key going down and 1 is a key coming up. A key's own modifier is present on its
    // press and already gone on its release: Ctrl gives 4 | 8, then 8. Page Up carries no 8, and a
    // held key differs only in the repeat flag.
    const std::vector<Record> expected = {
        {0, 0x11, 4 | 8, false, 0, 0}, {1, 0x11, 8, false, 0, 0},     {0, 0x11, 4 | 8, false, 0, 0},
        {1, 0x11, 8, false, 0, 0},     {0, 0x10, 2, false, 0, 0},     {0, 0x41, 2, false, 0, 0},
        {0, 0x41, 2, true, 0, 0},      {1, 0x41, 2, false, 0, 0},     {1, 0x10, 0, false, 0, 0},
        {0, 0x10, 2 | 8, false, 0, 0}, {1, 0x10, 8, false, 0, 0},     {0, 0x21, 0, false, 0, 0},
        {0, 0x74, 0, false, 0, 0},
    };
    EXPECT_EQ(drain(), atPointer(expected));
}

TEST_F(WindowMessages, CharactersComeFromTextAndFromTheKeysSdlSendsNoTextFor)
{
    // The text is copied into the event's fixed buffer, with the buffer's size as the limit.
    auto text = [&](const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
        deliver(e);
    };
    text("a\xC3\xA9\xE2\x82\xAC"); // a, e acute, euro sign
    text("\xE4\xB8\xAD");          // outside the code page: nothing
    sdlKey(true, SDLK_RETURN, SDL_SCANCODE_RETURN);
    sdlKey(true, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
    sdlKey(true, SDLK_TAB, SDL_SCANCODE_TAB);
    sdlKey(true, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    // With Ctrl held, a letter gives its place in the alphabet: C is 3 and Z is 26.
    sdlKey(true, SDLK_LCTRL, SDL_SCANCODE_LCTRL);
    sdlKey(true, SDLK_c, SDL_SCANCODE_C);
    sdlKey(true, SDLK_z, SDL_SCANCODE_Z);
    text("c"); // SDL's own text with Ctrl held makes nothing more
    sdlKey(false, SDLK_LCTRL, SDL_SCANCODE_LCTRL);
    std::vector<std::int32_t> chars;
    // The queue also holds the key-down events of these presses, so just the character events are
    // picked out.
    for (const Record& r : drain())
        if (r.kind == EventKind::Character)
            chars.push_back(r.key);
    // The accented letter keeps its code 0xE9, while the euro sign, U+20AC, becomes 0x80. Nothing
    // stands for the character outside the code page or for the last "c".
    EXPECT_EQ(chars, (std::vector<std::int32_t>{'a', 0xE9, 0x80, 13, 8, 9, 27, 3, 26}));
}

TEST_F(WindowMessages, SystemKeysGoThroughTheKeyMap)
{
    EXPECT_EQ(IWindowSimpleWin32::keyToCommand(VK::TAB, 1), 9);
    // The second argument is the modifier mask, where 1 is Alt. The extra 8 does not stop the
    // match, but Ctrl (4) in place of Alt does.
    EXPECT_EQ(IWindowSimpleWin32::keyToCommand(VK::RETURN, 1 | 8), 1);
    EXPECT_EQ(IWindowSimpleWin32::keyToCommand(VK::F4, 1), 4);
    EXPECT_EQ(IWindowSimpleWin32::keyToCommand(VK::F4, 4), 0);
    EXPECT_EQ(IWindowSimpleWin32::keyToCommand('A', 1), 0);

    // Alt+Enter handled: the key is queued as a key-down with Alt.
    callback.handleCommands = true;
    sdlKey(true, SDLK_LALT, SDL_SCANCODE_LALT);
    // Throws away whatever the Alt press itself queued, so the next drain shows Return alone.
    drain();
    sdlKey(true, SDLK_RETURN, SDL_SCANCODE_RETURN);
    EXPECT_EQ(drain(), atPointer({{0, VK::RETURN, 1, false, 0, 0}}));
    EXPECT_EQ(callback.journal.back(), "command 1 1");
    // Alt+F4 not handled: the system closes the window through WM_CLOSE.
    callback.handleCommands = false;
    // The close is refused at first so that the window survives for the steps that follow.
    callback.allowClose = false;
    sdlKey(true, SDLK_F4, SDL_SCANCODE_F4);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(callback.journal, (std::vector<std::string>{"command 1 1", "command 4 1", "close"}));
    EXPECT_FALSE(quitRequested());
    // A refused close answers 1; an allowed one posts the quit message and
    // destroys the window, which deletes itself.
    EXPECT_EQ(send(WM::CLOSE), 1);
    callback.allowClose = true;
    callback.journal.clear();
    // This message bypasses the translator, yet the journal shows modifier 1, because Alt was
    // pressed through sdlKey above and has not been released.
    send(WM::SYSKEYDOWN, VK::F4, 0);
    EXPECT_EQ(callback.journal, (std::vector<std::string>{"command 4 1", "close", "destroy"}));
    EXPECT_TRUE(quitRequested());
    // The window has deleted itself, so TearDown must not delete it again.
    window = nullptr;
}

TEST_F(WindowMessages, ADoubleClickGivesTheFourKindsAndTheNextClickStartsAgain)
{
    // Sends a press and a release with the click count SDL would report, 2 marking the second
    // click of a pair.
    auto click = [&](std::uint8_t clicks) {
        for (bool down : {true, false}) {
            SDL_Event e{};
            e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.clicks = clicks;
            e.button.x = 10;
            e.button.y = 20;
            deliver(e);
        }
    };
    click(1);
    click(2);
    click(1);
    // The second click gives 10 and 18 in place of 0 and 1, and the third goes back to 0 and 1.
    EXPECT_EQ(kinds(), (std::vector<std::int32_t>{0, 1, 10, 18, 0, 1}));
    // Right and middle buttons by their codes, at the mapped position.
    AffineTransform2D half(0.5f, 0, 0, 0, 0.5f, 0);
    window->setViewport(IRect{0, 0, 640, 480}, half);
    send(WM::RBUTTONDOWN, MK::RBUTTON, makeLParam(101, 49));
    send(WM::MBUTTONUP, 0, makeLParam(3, 3));
    EXPECT_EQ(drain(), (std::vector<Record>{{0, 2, 0, false, 51, 25}, {1, 4, 0, false, 2, 2}}));
}

TEST_F(WindowMessages, TheWheelAccumulatesUntilAStepAndStartsAfreshOnAReversal)
{
    // Wheel messages carry screen positions, unlike the other mouse messages here. Adding the
    // window's origin is what makes the events come out at 7, 9.
    std::int32_t cx = 0, cy = 0;
    SDL_GetWindowPosition(window->handle(), &cx, &cy);
    auto wheel = [&](int delta) {
        // The delta goes in the high word. The cast to 16 bits comes first, so that a negative
        // delta such as -120 does not spread its sign bits above that word.
        send(WM::MOUSEWHEEL, static_cast<std::uintptr_t>(static_cast<std::uint16_t>(delta)) << 16,
             makeLParam(cx + 7, cy + 9));
    };
    std::vector<std::int32_t> keys;
    // Drains the queue, checks the kind and position of each event, and returns the keys. The
    // shared vector is cleared first so rounds do not mix.
    auto steps = [&] {
        keys.clear();
        for (const Record& r : drain()) {
            EXPECT_EQ(r.kind, EventKind::Wheel);
            EXPECT_EQ(r.x, 7);
            EXPECT_EQ(r.y, 9);
            keys.push_back(r.key);
        }
        return keys;
    };
    wheel(120);
    // The key is the delta divided by 4 with its sign turned: 120 gives -30, and 40 gives -10.
    EXPECT_EQ(steps(), std::vector<std::int32_t>{-30});
    wheel(40);
    wheel(40);
    wheel(40);
    EXPECT_EQ(steps(), (std::vector<std::int32_t>{-10, -10, -10}));
    wheel(-120);
    EXPECT_EQ(steps(), std::vector<std::int32_t>{30});
    // Too small for a step: kept; a reversal drops what was kept.
    wheel(2);
    EXPECT_TRUE(steps().empty());
    // Turns the direction while 2 is still held. The held amount is dropped, and -2 alone is again
    // too small for an event.
    wheel(-2);
    EXPECT_TRUE(steps().empty());
    wheel(120);
    EXPECT_EQ(steps(), std::vector<std::int32_t>{-30});
    // SDL's notches become 120 each.
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = 1;
    e.wheel.preciseY = 1.0f;
    // The translator is given a position inside the window, yet the events must still come out at
    // 7, 9, so it has to supply the screen position the window procedure expects.
    e.wheel.windowID = window->windowId();
    e.wheel.mouseX = 7;
    e.wheel.mouseY = 9;
    deliver(e);
    EXPECT_EQ(steps(), std::vector<std::int32_t>{-30});
}

TEST_F(WindowMessages, EnterComesBeforeTheFirstMoveAndLeaveOnlyWhileTracked)
{
    // The pointer has not entered yet, so this leave makes no event.
    send(WM::MOUSELEAVE);
    send(WM::MOUSEMOVE, MK::LBUTTON | MK::CONTROL, makeLParam(5, 6));
    send(WM::MOUSEMOVE, 0, makeLParam(7, 8));
    send(WM::MOUSELEAVE);
    send(WM::MOUSEMOVE, MK::MBUTTON, makeLParam(1, 2));
    // A move carries the message's button and key mask: MK::LBUTTON | MK::CONTROL is 1 | 8 = 9, so
    // 8 means Ctrl here. Enter and leave carry 0. The leave reports the last known position, 7, 8,
    // and the next move has to enter again.
    EXPECT_EQ(drain(), (std::vector<Record>{{20, 0, 0, false, 5, 6},
                                            {2, 0, 9, false, 5, 6},
                                            {2, 0, 0, false, 7, 8},
                                            {21, 0, 0, false, 7, 8},
                                            {20, 0, 0, false, 1, 2},
                                            {2, 0, 0x10, false, 1, 2}}));
}

TEST_F(WindowMessages, TheActivatingClickMakesNoEventsAndIsLogged)
{
    TWTest::LogCapture log;
    send(WM::ACTIVATE, WA_CLICKACTIVE);
    EXPECT_TRUE(window->getActive());
    // This press and its release belong to the activating click and are swallowed as a pair.
    // Dropping the press alone would leave a stray release in the queue.
    send(WM::LBUTTONDOWN, MK::LBUTTON, makeLParam(1, 1));
    send(WM::LBUTTONUP, 0, makeLParam(1, 1));
    send(WM::LBUTTONDOWN, MK::LBUTTON, makeLParam(1, 1));
    EXPECT_EQ(kinds(), std::vector<std::int32_t>{0});
    send(WM::ACTIVATE, WA_INACTIVE);
    // A repeated deactivation is not reported again: the journal holds a single "deactivate".
    send(WM::ACTIVATE, WA_INACTIVE);
    EXPECT_EQ(callback.journal, (std::vector<std::string>{"activate", "deactivate"}));
    EXPECT_TRUE(log->contains("WM_ACTIVATE  bActive=true"));
    EXPECT_TRUE(log->contains("WM_ACTIVATE  bActive=false"));
}

TEST_F(WindowMessages, WithoutAQueueInputIsDroppedAndWithoutACallbackCloseCloses)
{
    window->setEventQueue(nullptr);
    EXPECT_EQ(window->setEventQueue(nullptr), nullptr);
    sdlKey(true, SDLK_a, SDL_SCANCODE_A);
    send(WM::MOUSEMOVE, 0, makeLParam(1, 1));
    // Input that comes without a queue is lost, not kept for a later one. The fixture's queue
    // stays empty because the window no longer uses it.
    EXPECT_EQ(queue.size(), 0u);
    window->setCallback(nullptr);
    // With nobody to ask, a suspension is allowed.
    EXPECT_EQ(send(WM::POWERBROADCAST, PBT_APMQUERYSUSPEND), 1);
    send(WM::CLOSE);
    EXPECT_TRUE(quitRequested());
    EXPECT_TRUE(callback.journal.empty());
    // With no callback to refuse it, the close deleted the window, so TearDown must find null.
    window = nullptr;
}

TEST_F(WindowMessages, CopyDataUnder1024BytesTaggedOurlReachesTheCallback)
{
    struct Row {
        std::uintptr_t tag;
        std::size_t bytes;
        std::intptr_t answer;
        bool heard;
    };
    // The limit is exclusive: 1023 bytes pass and 1024 do not. An empty text with the right tag is
    // still delivered, while a wrong tag is refused even at 10 bytes.
    const Row rows[] = {{kCopyDataUrlTag, 1023, 1, true}, {kCopyDataUrlTag, 1024, 0, false},
                        {0x12345678, 10, 0, false},       {kCopyDataUrlTag, 0, 1, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bytes);
        callback.journal.clear();
        CopyData data{r.tag, std::string(r.bytes, 'u')};
        WindowMessage m;
        m.message = WM::COPYDATA;
        // The message just points at the data, which therefore has to live until the window
        // procedure returns.
        m.copyData = &data;
        EXPECT_EQ(window->wndProc(m), r.answer);
        EXPECT_EQ(callback.journal.size(), r.heard ? 1u : 0u);
        if (r.heard) {
            EXPECT_EQ(callback.journal[0], "copy " + std::to_string(r.bytes));
        }
    }
    // A copy message without data is answered with 0, like a refused one.
    WindowMessage none;
    none.message = WM::COPYDATA;
    EXPECT_EQ(window->wndProc(none), 0);
}

TEST_F(WindowMessages, MinimisingPausesAndRestoringResumesInPairs)
{
    send(WM::SIZE, SIZE_MINIMIZED, 0);
    EXPECT_TRUE(window->getMinimized());
    // The resume is reported before the size, so the callback is already running again when it
    // hears about the new size.
    send(WM::SIZE, SIZE_RESTORED, makeLParam(640, 480));
    EXPECT_FALSE(window->getMinimized());
    // The sizing and menu loops block the normal run, and each reports its own pause and resume.
    // The size has not changed since the last check, so it is not reported again.
    send(WM::ENTERSIZEMOVE);
    send(WM::EXITSIZEMOVE);
    send(WM::ENTERMENULOOP);
    send(WM::EXITMENULOOP);
    // The first size check records the client size and tells the callback.
    EXPECT_EQ(callback.journal, (std::vector<std::string>{"pause", "resume", "size 640x480", "pause", "resume",
                                                          "pause", "resume"}));
}

TEST_F(WindowMessages, PaintPassesTheLogicalRectangleAndPowerAndSystemCommandsFollowTheTable)
{
    // A rectangle without width is passed on as it is. Just the paint message that brings no
    // rectangle, sent below, is turned into the whole 640 x 480.
    PaintRect tall{0, 10, 0, 50};
    WindowMessage paint;
    paint.message = WM::PAINT;
    paint.paint = &tall;
    EXPECT_EQ(window->wndProc(paint), 0);
    send(WM::PAINT);
    EXPECT_EQ(callback.journal, (std::vector<std::string>{"paint 0,10,0,50", "paint 0,0,640,480"}));
    callback.journal.clear();

    callback.allowSuspend = false;
    // The callback's 0 becomes a refusal for the query alone. The suspend and resume messages
    // answer 1 whatever the callback says.
    EXPECT_EQ(send(WM::POWERBROADCAST, PBT_APMQUERYSUSPEND), BROADCAST_QUERY_DENY);
    EXPECT_EQ(send(WM::POWERBROADCAST, PBT_APMSUSPEND), 1);
    EXPECT_EQ(send(WM::POWERBROADCAST, PBT_APMRESUMEAUTOMATIC), 1);
    // Answered but not passed on, which is why the journal ends at "power 2".
    EXPECT_EQ(send(WM::POWERBROADCAST, PBT_APMBATTERYLOW), 1);
    EXPECT_EQ(callback.journal, (std::vector<std::string>{"power 0", "power 1", "power 2"}));

    callback.taskSwitch = false;
    // With task switching forbidden, the window answers 0 itself and so keeps the system from
    // acting on the command.
    EXPECT_EQ(send(WM::SYSCOMMAND, SC_NEXTWINDOW), 0);
    EXPECT_EQ(send(WM::NCHITTEST), HTCLIENT);
    EXPECT_EQ(send(WM::MENUCHAR), 0x10000);
    // Full screen takes the dummy display's 1024 x 768, and a move command is then swallowed.
    // Going back to windowed must restore both the old client size and the viewport.
    window->SwitchToFullscreen();
    EXPECT_TRUE(window->getFullscreen());
    EXPECT_EQ(send(WM::SYSCOMMAND, SC_MOVE), 0);
    EXPECT_EQ(send(WM::ERASEBKGND), 1);
    std::int32_t w = 0, h = 0;
    window->getClientSize(w, h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    window->SwitchToWindowed();
    window->getClientSize(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(window->viewport(), (IRect{0, 0, 640, 480}));
}

TEST_F(WindowMessages, BorderBandsSurroundTheViewport)
{
    window->setViewport(IRect{20, 10, 620, 470}, AffineTransform2D());
    IRect bands[4];
    ASSERT_EQ(window->borderBands(bands), 4);
    // The top and bottom bands take the full width, and the side bands only fill the height
    // between them, 10 to 470, so no corner is covered twice.
    EXPECT_EQ(bands[0], (IRect{0, 0, 640, 10}));
    EXPECT_EQ(bands[1], (IRect{0, 470, 640, 480}));
    EXPECT_EQ(bands[2], (IRect{0, 10, 20, 470}));
    EXPECT_EQ(bands[3], (IRect{620, 10, 640, 470}));
    window->setViewport(IRect{0, 0, 640, 480}, AffineTransform2D());
    // A viewport that fills the client area leaves no border, and the count is 0. Only as many
    // entries as the count says may be read.
    EXPECT_EQ(window->borderBands(bands), 0);
}

TEST(WindowMessagesTranslation, CodePage1252AndVirtualKeys)
{
    EXPECT_EQ(codePage1252FromUnicode('A'), 'A');
    EXPECT_EQ(codePage1252FromUnicode(0xFF), 0xFF);
    EXPECT_EQ(codePage1252FromUnicode(0x20AC), 0x80);
    EXPECT_EQ(codePage1252FromUnicode(0x0178), 0x9F);
    // 0x81 has no character in code page 1252, so it gives -1 even though it would fit in a byte.
    // 0x20AC and 0x0178 are far above a byte, yet they have places at 0x80 and 0x9F.
    EXPECT_EQ(codePage1252FromUnicode(0x81), -1);
    EXPECT_EQ(codePage1252FromUnicode(0x4E2D), -1);
    EXPECT_EQ(virtualKeyFromSdl(SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN), 0x22);
    // The function keys run on from F1 at 0x70, so F24 is 0x70 + 23 = 0x87. The keypad digits
    // start at 0x60 and stay apart from the top row, whose codes are the digit characters
    // themselves.
    EXPECT_EQ(virtualKeyFromSdl(SDLK_F24, SDL_SCANCODE_F24), 0x87);
    EXPECT_EQ(virtualKeyFromSdl(SDLK_KP_5, SDL_SCANCODE_KP_5), 0x65);
    EXPECT_EQ(virtualKeyFromSdl(SDLK_9, SDL_SCANCODE_9), '9');
}
