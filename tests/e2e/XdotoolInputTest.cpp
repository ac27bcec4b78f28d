// The main window on a real X display: xdotool sends keys, clicks and wheel
// buttons, and the desktop's messages reach the window procedure as the events
// a user makes. Runs under Xvfb (label e2e).
#include "app/MainWindow.h"
#include "platform/Desktop.h"
#include "scenegraph/SceneEvents.h"
#include "support/XWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace TW;

namespace {

struct Seen {
    std::int32_t kind, key;
    std::uint32_t modifiers;
    friend bool operator==(const Seen&, const Seen&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Seen& s)
    {
        return o << "{" << s.kind << "," << s.key << "," << s.modifiers << "}";
    }
};

class XdotoolInput : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Platform::startVideo()) << "no X display";
        window = new IWindowSimpleWin32("XdotoolTarnwick", 400, 300);
        ASSERT_NE(window->handle(), nullptr);
        window->setEventQueue(&queue);
        window->setCallback(&callback);
        window->show(true);
        id = TWTest::findViewableWindow("", "XdotoolTarnwick");
        ASSERT_FALSE(id.empty()) << "the window is not on the screen";
        ASSERT_EQ(run("timeout 60 xdotool windowfocus --sync " + id), 0);
        ASSERT_TRUE(pumpUntil([&] { return window->getActive(); }));
        // From outside (the pointer may be where the last case's window had it): in, then a move.
        ASSERT_EQ(run("xdotool mousemove 1200 1000 mousemove --window " + id + " 100 80"), 0);
        ASSERT_TRUE(pumpUntil([&] { return enteredAndMoved(); }));
        seen.clear();
    }
    void TearDown() override { delete window; }
    static int run(const std::string& command) { return std::system(command.c_str()); }
    // Dispatches the desktop's messages and gathers the window's events into seen until the
    // condition holds, at most a minute.
    bool pumpUntil(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            Platform::DesktopMessage m;
            while (Platform::peekMessage(m)) {
                if (m.kind == Platform::DesktopMessage::Window &&
                    (m.windowId == 0 || m.windowId == window->windowId()))
                    window->wndProc(m.message);
            }
            while (auto e = queue.pop())
                seen.push_back({e->kind(), e->key(), e->modifiers()});
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool enteredAndMoved() const { return gathered(EventKind::MouseEnter) > 0 && seen.back().kind == EventKind::Move; }
    // How many gathered events are of the kind (any kind but moves when negative).
    std::size_t gathered(std::int32_t kind) const
    {
        return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) {
            return kind < 0 ? s.kind != EventKind::Move : s.kind == kind;
        }));
    }

    IWindowCallback callback;
    IEventQueue queue{50};
    IWindowSimpleWin32* window = nullptr;
    std::string id; // the window's X id
    std::vector<Seen> seen;
};

} // namespace

TEST_F(XdotoolInput, KeysBecomeKeyAndCharacterEvents)
{
    ASSERT_EQ(run("xdotool key --delay 30 shift+a Return ctrl+c"), 0);
    // xdotool lets the modifier go before the key. Both control keys carry the
    // right-hand bit; the left Shift does not.
    const std::vector<Seen> expected = {
        {0, 0x10, 2}, {0, 0x41, 2}, {3, 'A', 2}, {1, 0x10, 0}, {1, 0x41, 0}, {0, 0x0D, 0},
        {3, 13, 0},   {1, 0x0D, 0}, {0, 0x11, 4 | 8}, {0, 0x43, 4}, {3, 3, 4}, {1, 0x11, 8}, {1, 0x43, 0},
    };
    pumpUntil([&] { return seen.size() >= expected.size(); });
    EXPECT_EQ(seen, expected);
}

TEST_F(XdotoolInput, ClicksAndWheelButtonsBecomeButtonAndWheelEvents)
{
    ASSERT_EQ(run("xdotool click 1 click 3 click 4 click 5"), 0);
    const std::vector<Seen> expected = {{0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}, {19, -30, 0}, {19, 30, 0}};
    pumpUntil([&] { return gathered(-1) >= expected.size(); });
    std::vector<Seen> got;
    for (const Seen& s : seen)
        if (s.kind != EventKind::Move)
            got.push_back(s);
    EXPECT_EQ(got, expected);
}

TEST_F(XdotoolInput, TheMouseEntersMovesAndLeaves)
{
    ASSERT_EQ(run("xdotool mousemove 1200 1000"), 0);
    ASSERT_TRUE(pumpUntil([&] { return gathered(EventKind::MouseLeave) > 0; }));
    ASSERT_EQ(run("xdotool mousemove --window " + id + " 50 60"), 0);
    pumpUntil([&] { return enteredAndMoved(); });
    // Moves on the way out, then leave, enter and the first move inside.
    std::vector<std::int32_t> kinds;
    for (const Seen& s : seen)
        if (kinds.empty() || s.kind != EventKind::Move || kinds.back() != EventKind::Move)
            kinds.push_back(s.kind);
    const std::vector<std::int32_t> expected = {EventKind::Move, EventKind::MouseLeave, EventKind::MouseEnter,
                                                EventKind::Move};
    EXPECT_EQ(kinds, expected);
}
