#pragma once
// The operating-system services the frame, the runtime and the scripts share:
// message boxes and the warning sound, the program, data and cache folders, the
// clipboard's text, Caps Lock, the pointer, the browser, the quit message and
// pointer checks. They keep the main window, the two folders and the clock's
// base (getAppClockMs, foundation/AppClock.h) process-wide.
//
// Message boxes, clipboard, keyboard and pointer run on the main thread; the
// folders are set at start-up before other threads read them (reads are locked).
#include "foundation/AppClock.h"
#include "foundation/TWString.h"

#include <cstddef>
#include <cstdint>
#include <functional>

struct SDL_Window;

namespace TW {

// The kinds of showMessageBox and the buttons it answers.
namespace MessageBoxKinds {
inline constexpr int Warning = 0;     // OK, exclamation
inline constexpr int Error = 1;       // OK, error icon
inline constexpr int OkCancel = 2;    // OK and Cancel, exclamation
inline constexpr int YesNo = 3;       // Yes and No, exclamation
inline constexpr int YesNoCancel = 4; // Yes, No and Cancel, question
// Added to a kind: the second button is the default (Return), as MB_DEFBUTTON2.
inline constexpr int DefaultSecond = 0x100;
} // namespace MessageBoxKinds
namespace MessageBoxAnswer {
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
} // namespace MessageBoxAnswer

// Shows a modal box over the main window (none before it exists) and answers the
// pressed button. A box that cannot be shown (no display) is logged and
// answered with its negative button (OK for the boxes that only have OK).
int showMessageBox(const TWString& caption, const TWString& text, int kind);
using MessageBoxHandler = std::function<int(const TWString& caption, const TWString& text, int kind)>;
// Tests answer the boxes themselves. Returns the one installed before (install
// with ScopedInstall); an empty handler restores the desktop's boxes.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);
// printf-style into at most 1023 characters (cut), a beep, then the box
// "Error" of kind 0; the answer. A null format does nothing (0).
int showErrorBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The warning sound: a log line here.
void beep();

// The program file's folder, ending in '/', and its name without extension.
void getProgramFolder(TWString& folder, TWString& name);
TWString getProgramFolderOnly();
TWString getCurrentFolder();
// The data folder; the program's folder when unset (and kept).
TWString getDataDir();
// The cache folder; the data folder when unset (and kept).
TWString getCacheDir();
// An empty folder unsets it: the next read falls back again.
void setDataDir(const TWString& folder);
void setCacheDir(const TWString& folder);

// The clipboard's text in code page 1252; false when there is none.
bool getClipboardText(TWString& text);
// False without a main window or when the clipboard refuses.
bool setClipboardText(const TWString& text);
// Code page 1252 to and from UTF-8; what 1252 cannot hold becomes '?'.
TWString cp1252FromUtf8(const TWString& utf8);
TWString utf8FromCp1252(const TWString& cp1252);

bool getCapsLock();
// Sends nothing when the state is already as wanted.
void setCapsLock(bool on);
// A point of the main window's client area.
void setCursorPosition(std::int32_t x, std::int32_t y);
void setMouseCaptureWindow(SDL_Window* window, bool capture);

// Opens only http and https URLs, with xdg-open and the URL as its one argument
// (no shell). Anything else, or a launcher that cannot start, shows the box
// "Unable to launch the default Browser". True when the browser was started.
bool openInBrowser(const TWString& url);

// Ends the main loop at its next pass (exit code 0).
void postQuit();

SDL_Window* setMainWindowHandle(SDL_Window* window);
SDL_Window* mainWindowHandle();

// Fail for a null pointer only (with the box "Invalid read pointer" or "Invalid
// write pointer"); checkAccessible runs the read check first.
bool checkReadable(const void* pointer, std::size_t size);
bool checkWritable(void* pointer, std::size_t size);
bool checkAccessible(void* pointer, std::size_t size);

} // namespace TW
