// The X display going away under the desktop services, on X servers of the tests' own
// that the tests end: the loss comes as the quit message, and afterwards nothing waits
// on the dead connection (windows shown, hidden, re-bordered and destroyed, message
// boxes, the end of video), nor does a window made after a loss nobody noticed yet; a
// box up at that moment answers as a quit does. And a
// message to a window that is gone (as SDL's wake-up of the main loop can be), or the
// keyboard asked for a window not viewable yet, does not end the process.
#include "platform/DisplayLoss.h"
#include "platform/Desktop.h"
#include "platform/DesktopWindow.h"
#include "platform/MessageBoxWindow.h"
#include "support/WaitUntil.h"
#include "support/XServer.h"
#include "support/XWindows.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

// Last: Xlib's macros (None, Status) would reach the headers above.
#include <SDL_syswm.h>

using namespace TW;
using TWTest::XServer;

namespace {

// Video on the server, as the program starts it.
void startVideoOn(const XServer& x)
{
    ASSERT_FALSE(x.display().empty());
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_TRUE(Platform::startVideo()) << SDL_GetError();
}

// Takes messages until the quit message comes (at most 20 s).
bool quitArrives()
{
    return TWTest::waitUntil(
        [] {
            Platform::DesktopMessage message;
            while (Platform::peekMessage(message))
                if (message.kind == Platform::DesktopMessage::Quit)
                    return true;
            return false;
        },
        20);
}

} // namespace

TEST(DisplayLoss, NothingWaitsOnADisplayThatWentAway)
{
    XServer x(false);
    startVideoOn(x);
    Platform::DesktopWindow window("Going", 320, 200);
    ASSERT_TRUE(window.native());
    window.show(true);
    ASSERT_TRUE(Platform::displayAlive());
    EXPECT_FALSE(Platform::displayLost());
    EXPECT_EQ(Platform::lostDisplayName(), "");

    x.end();
    ASSERT_TRUE(quitArrives());
    EXPECT_TRUE(Platform::displayLost());
    EXPECT_FALSE(Platform::displayAlive());
    EXPECT_TRUE(Platform::quitRequested());
    EXPECT_EQ(Platform::lostDisplayName(), x.display());
    // The window answers as one without a display; each of these would have SDL wait.
    EXPECT_EQ(window.native(), nullptr);
    window.show(false);
    window.setBordered(false);
    window.minimize(false);
    window.show(true);
    EXPECT_EQ(Platform::showMessageBox(nullptr, "Gone", "No display.", 2), -1);
    EXPECT_NE(Platform::messageBoxError().find("the display " + x.display() + " went away"), std::string::npos)
        << Platform::messageBoxError();
    std::string error;
    EXPECT_EQ(Platform::showOwnMessageBox(nullptr, "Gone", "No display.", 2, error), -1);
    EXPECT_NE(error.find("went away"), std::string::npos) << error;
    Platform::DesktopWindow late("Late", 100, 100);
    EXPECT_EQ(late.native(), nullptr);
    window.destroy();
    Platform::stopVideo();
}

TEST(DisplayLoss, AWindowMadeAfterTheServerEndedUnnoticedIsNone)
{
    // The server ends while nothing talks to it (the start between two steps): the next
    // window is the first to meet the loss, and SDL would go on with the failed answers.
    XServer x(false);
    startVideoOn(x);
    x.end();
    EXPECT_FALSE(Platform::displayLost());
    Platform::DesktopWindow window("Made late", 320, 200);
    EXPECT_EQ(window.native(), nullptr);
    EXPECT_TRUE(Platform::displayLost());
    EXPECT_TRUE(quitArrives());
    window.destroy();
    Platform::stopVideo();
}

TEST(DisplayLoss, ABoxUpWhenTheDisplayGoesAnswersAsAQuit)
{
    XServer x(false);
    startVideoOn(x);
    const std::string caption = "Still there";
    auto ender = std::async(std::launch::async, [&] {
        const std::string id = TWTest::findViewableWindow(x.display(), caption);
        x.end();
        return !id.empty();
    });
    std::string error;
    // Yes, No and Cancel: the quit answers Cancel.
    EXPECT_EQ(Platform::showOwnMessageBox(nullptr, caption, "The server ends under this box.", 4, error),
              Platform::ButtonId::Cancel)
        << error;
    EXPECT_TRUE(ender.get()) << "the box was not seen";
    EXPECT_TRUE(Platform::displayLost());
    EXPECT_TRUE(Platform::quitRequested());
    Platform::stopVideo();
}

TEST(DisplayLoss, AMessageToAWindowGoneDoesNotEndTheProcess)
{
    XServer x(false);
    startVideoOn(x);
    SDL_Window* window = SDL_CreateWindow("Brief", 0, 0, 10, 10, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWindowWMInfo(window, &info), SDL_TRUE);
    Display* display = info.info.x11.display;
    const Window gone = info.info.x11.window;
    SDL_DestroyWindow(window);
    // The error comes back when SDL closes the connection; Xlib's own handler would end
    // the process there with "BadWindow (invalid Window parameter)".
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = gone;
    message.xclient.format = 32;
    XSendEvent(display, gone, False, NoEventMask, &message);
    XFlush(display);
    Platform::stopVideo();
    EXPECT_FALSE(Platform::displayLost());
}

TEST(DisplayLoss, TheKeyboardAskedForAWindowNotViewableDoesNotEndTheProcess)
{
    XServer x(false);
    startVideoOn(x);
    SDL_Window* window = SDL_CreateWindow("Unmapped", 0, 0, 10, 10, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWindowWMInfo(window, &info), SDL_TRUE);
    // What SDL's focus on a box just shown meets under a window manager that has not
    // mapped the box's frame yet: Xlib's own handler ends the process with BadMatch here.
    XSetInputFocus(info.info.x11.display, info.info.x11.window, RevertToParent, CurrentTime);
    XSync(info.info.x11.display, False);
    SDL_DestroyWindow(window);
    Platform::stopVideo();
    EXPECT_FALSE(Platform::displayLost());
}
