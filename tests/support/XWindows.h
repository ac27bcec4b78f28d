#pragma once
// Windows on an X server as a user meets them, through xdotool and xwininfo: found once
// they are on the screen, given keys, seen gone. The display is named (":5"), or empty
// for the one in the environment.
#include "support/Run.h"
#include "support/WaitUntil.h"

#include <string>

namespace TWTest {

// A command run against the display; its output.
inline std::string runOnDisplay(const std::string& display, const std::string& command, int* status = nullptr)
{
    return runCommand(display.empty() ? command : "DISPLAY=" + display + " " + command, status);
}

// The viewable window named exactly so (its id), waited for up to 60 s; empty when none came.
// xdotool gives up a whole search when a window goes while it walks the tree (BadWindow),
// as a splash does while the program starts: the search is made again.
inline std::string findViewableWindow(const std::string& display, const std::string& name)
{
    std::string id;
    waitUntil(
        [&] {
            id = runOnDisplay(display,
                              "xdotool search --onlyvisible --name " + shellQuote("^" + name + "$") +
                                  " 2>/dev/null | head -n 1");
            while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
                id.pop_back();
            return !id.empty();
        },
        60);
    return id;
}

// Sends the keys to the window once it has the keyboard.
inline void pressKeys(const std::string& display, const std::string& id, const std::string& keys)
{
    runOnDisplay(display, "timeout 60 xdotool windowfocus --sync " + id + " key --delay 50 " + keys + " 2>&1");
}

// Whether the window is gone from the server within the seconds given.
inline bool windowGone(const std::string& display, const std::string& id, int seconds = 60)
{
    return waitUntil(
        [&] {
            int status = 0;
            runOnDisplay(display, "xwininfo -id " + id + " >/dev/null 2>&1", &status);
            return status != 0;
        },
        seconds);
}

} // namespace TWTest
