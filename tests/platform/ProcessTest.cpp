// The process helpers: the program file, memory figures from /proc, detached
// starts, and the desktop's answers without video.
#include "platform/Desktop.h"
#include "platform/DesktopWindow.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace TW::Platform;

TEST(Process, TheProgramFileAndItsMemory)
{
    const std::string exe = executablePath();
    EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "test_platform");
    ProcessMemory m;
    ASSERT_TRUE(readProcessMemory(currentProcessId(), m));
    EXPECT_GT(m.resident, 0u);
    EXPECT_GE(m.peakResident, m.resident);
    EXPECT_GE(m.peakVirtualSize, m.virtualSize);
    EXPECT_GT(m.pageFaults, 0u);
    EXPECT_FALSE(readProcessMemory(0x7ffffff0, m));
}

TEST(Process, ADetachedStartPassesEachArgumentAsItIs)
{
    char dir[] = "/tmp/tw-spawn-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string out = std::string(dir) + "/out";
    // One argument with blanks and quotes reaches the program whole; nothing is a shell.
    ASSERT_TRUE(spawnDetached("sh", {"-c", "printf '%s' \"$1\" >\"$2\"", "sh", "a 'b' $(c); d", out}));
    std::string text;
    for (int i = 0; i < 100 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(out);
        std::getline(in, text);
    }
    EXPECT_EQ(text, "a 'b' $(c); d");
    EXPECT_FALSE(spawnDetached("/no/such/program", {}));
    std::remove(out.c_str());
    ::rmdir(dir);
}

TEST(Desktop, WithoutVideoAWindowHasNoNativeWindowAndNoBoxIsShown)
{
    // The test's environment names the dummy driver; "none" names no driver at all.
    ::setenv("SDL_VIDEODRIVER", "none", 1);
    EXPECT_FALSE(startVideo());
    DesktopWindow window("Tarnwick", 640, 480);
    EXPECT_EQ(window.native(), nullptr);
    int w = 0, h = 0;
    window.clientSize(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_FALSE(window.minimized());
    DisplayMode mode;
    EXPECT_FALSE(desktopDisplayMode(mode));
    EXPECT_EQ(showMessageBox(nullptr, "c", "t", 2), -1);
    EXPECT_EQ(negativeButton(2), ButtonId::Cancel);
    std::string text;
    EXPECT_FALSE(getClipboardText(text));
    // The quit message without an event queue is a flag.
    clearQuitRequest();
    DesktopMessage message;
    EXPECT_FALSE(peekMessage(message));
    postQuitMessage();
    ASSERT_TRUE(peekMessage(message));
    EXPECT_EQ(message.kind, DesktopMessage::Quit);
    EXPECT_TRUE(waitForMessage(1000));
    clearQuitRequest();
}
