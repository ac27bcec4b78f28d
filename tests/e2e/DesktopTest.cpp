// The desktop services on a real X server (run under Xvfb): a message box
// answered from the keyboard by xdotool, and clipboard text that xclip reads
// and writes, in code page 1252 on the program's side.
#include "platform/Desktop.h"
#include "platform/DesktopWindow.h"
#include "runtime/PlatformUtilities.h"
#include "support/Run.h"
#include "support/XWindows.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace TW;

namespace {

// Runs the command on a thread while this thread keeps SDL's events going (the
// clipboard is served from them); its output.
std::string whilePumping(const std::string& command)
{
    auto result = std::async(std::launch::async, [command] { return TWTest::runCommand(command); });
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        SDL_PumpEvents();
    return result.get();
}

} // namespace

TEST(Desktop, ABoxIsAnsweredFromTheKeyboard)
{
    ASSERT_TRUE(Platform::startVideo()) << SDL_GetError();
    struct Case {
        int kind;
        const char* key;
        int answer;
    };
    for (const Case& c : {Case{MessageBoxKinds::YesNo, "Escape", MessageBoxAnswer::No},
                          Case{MessageBoxKinds::OkCancel, "Escape", MessageBoxAnswer::Cancel},
                          Case{MessageBoxKinds::Error, "Return", MessageBoxAnswer::Ok}}) {
        SCOPED_TRACE(c.key);
        const std::string caption = "Box " + std::to_string(c.kind) + c.key;
        // One press once the box is on the screen: a box that does not take it is ended
        // by a quit, so that the test fails rather than hangs.
        auto presser = std::async(std::launch::async, [&] {
            const std::string id = TWTest::findViewableWindow("", caption);
            if (!id.empty()) {
                TWTest::pressKeys("", id, c.key);
                if (TWTest::windowGone("", id))
                    return std::string("answered");
            }
            Platform::postQuitMessage();
            return id.empty() ? std::string("no box") : "the box did not take " + std::string(c.key);
        });
        EXPECT_EQ(showMessageBox(caption, "Answer me, caf\xE9.", c.kind), c.answer);
        EXPECT_EQ(presser.get(), "answered");
        Platform::clearQuitRequest();
        SDL_FlushEvent(SDL_QUIT);
    }
}

TEST(Desktop, ClipboardTextGoesBothWaysInCodePage1252)
{
    ASSERT_TRUE(Platform::startVideo());
    Platform::DesktopWindow window("Clipboard", 200, 100);
    ASSERT_TRUE(window.native());
    setMainWindowHandle(window.native());
    ASSERT_TRUE(setClipboardText("caf\xE9 \x80 5"));
    EXPECT_EQ(whilePumping("xclip -o -selection clipboard"), "caf\xC3\xA9 \xE2\x82\xAC 5");

    TWTest::runCommand("printf 'na\\303\\257ve \\342\\200\\234q\\342\\200\\235' | xclip -i -selection clipboard >/dev/null 2>&1");
    // xclip takes the selection from a child it forks: ownership can change just after it returns.
    TWString text;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(getClipboardText(text));
        if (text == "na\xEFve \x93q\x94")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(text, "na\xEFve \x93q\x94");
    setMainWindowHandle(nullptr);
}
