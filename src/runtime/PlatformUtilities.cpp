/*
 * Gives the program its message boxes, folders, clipboard, pointer and browser calls on top of the
 * Platform layer. Text inside the program is code page 1252 and the desktop takes UTF-8, so box
 * and clipboard text is converted on the way. One mutex guards the box handler and the two
 * folders; the main window is a separate atomic that boxes, pointer moves and clipboard writes
 * read. showErrorBox() and openInBrowser() report through showMessageBox(), which an installed
 * handler can take over.
 */
#include "runtime/PlatformUtilities.h"

#include "foundation/AppLog.h"
#include "foundation/IDir.h"
#include "foundation/IPath.h"
#include "platform/Desktop.h"
#include "platform/Process.h"
#include "runtime/WindowServices.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <strings.h>

namespace TW {

namespace {

std::mutex g_mutex;
MessageBoxHandler g_boxHandler;
TWString g_dataDir;
TWString g_cacheDir;
std::atomic<SDL_Window*> g_mainWindow{nullptr};

// The code points of bytes 0x80 to 0x9F in code page 1252 (0: unassigned).
constexpr std::array<std::uint16_t, 32> kCp1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char cp1252Byte(std::uint32_t cp)
{
    // A code point of 0 is answered here, so it cannot match the unassigned zeros in the table.
    // Code points 0x80 to 0x9F are not in the table and end as '?'.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    for (std::size_t i = 0; i < kCp1252High.size(); ++i)
        if (kCp1252High[i] == cp)
            return static_cast<char>(0x80 + i);
    return '?';
}

void appendUtf8(TWString& out, std::uint32_t cp)
{
    // Three bytes are enough because the callers pass single bytes and table entries, all below
    // 0x10000: 0x20AC becomes E2 82 AC.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

static_assert(MessageBoxKinds::DefaultSecond == Platform::kBoxDefaultSecond);

int desktopBox(const TWString& caption, const TWString& text, int kind)
{
    // The boxes take UTF-8; the program's text is code page 1252.
    const int answer = Platform::showMessageBox(g_mainWindow.load(), utf8FromCp1252(caption).std(),
                                                utf8FromCp1252(text).std(), kind);
    if (answer >= 0)
        return answer;
    // The caller still needs an answer when no box appears. It gets the negative button of the
    // kind, so a question nobody saw is not taken as agreed to.
    const int negative = Platform::negativeButton(kind);
    TW_LOG(LogLevel::Warning, "Util", "Platform", "showMessageBox",
           "Message box '" << caption << "' could not be shown (answered " << negative << "): " << text
                            << " [" << Platform::messageBoxError() << "]");
    return negative;
}

} // namespace

int showMessageBox(const TWString& caption, const TWString& text, int kind)
{
    // The handler is copied and then called without the lock, so it may itself replace the handler
    // or ask for the folders.
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        handler = g_boxHandler;
    }
    return handler ? handler(caption, text, kind) : desktopBox(caption, text, kind);
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::exchange(g_boxHandler, std::move(handler));
}

int showErrorBox(const char* format, ...)
{
    if (!format)
        return 0;
    // Longer text is cut to 1023 characters plus the terminating null.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    beep();
    return showMessageBox("Error", buffer, MessageBoxKinds::Warning);
}

void beep()
{
    TW_LOG(LogLevel::Debug, "Util", "Platform", "beep", "Beep.");
}

void getProgramFolder(TWString& folder, TWString& name)
{
    const TWString path(Platform::executablePath());
    const auto slash = path.rfind('/');
    folder = slash == TWString::npos ? TWString("./") : TWString(path.substr(0, slash + 1));
    name = IPath::removeExtension(IPath::fileName(path, "/"), "/");
}

TWString getProgramFolderOnly()
{
    TWString folder, name;
    getProgramFolder(folder, name);
    return folder;
}

TWString getCurrentFolder()
{
    TWString folder;
    if (!IDir::currentDirectory(folder))
        folder.clear();
    return folder;
}

TWString getDataDir()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Filled on first use; setting an empty folder brings the default back at the next call.
    if (g_dataDir.empty())
        g_dataDir = getProgramFolderOnly();
    return g_dataDir;
}

TWString getCacheDir()
{
    // Fetched before locking, because getDataDir() takes the same non-recursive mutex. The first
    // answer is kept, so a later setDataDir() does not move the cache folder.
    const TWString data = getDataDir();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_cacheDir.empty())
        g_cacheDir = data;
    return g_cacheDir;
}

void setDataDir(const TWString& folder)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dataDir = folder;
}

void setCacheDir(const TWString& folder)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cacheDir = folder;
}

TWString cp1252FromUtf8(const TWString& utf8)
{
    TWString out;
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // A stray byte or a sequence cut off by the end costs one '?' and one byte, and the next
        // byte is looked at afresh: E2 82 at the end gives two.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= n) {
            out += '?';
            ++i;
            continue;
        }
        // The mask keeps the payload of the lead byte: 5, 4 or 3 bits for 1, 2 or 3 extra bytes.
        // E2 82 AC builds up as 0x2, 0x82, 0x20AC and is written as byte 0x80.
        std::uint32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Only the lead byte is skipped, so C3 41 gives '?' followed by the A.
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        out += cp1252Byte(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

TWString utf8FromCp1252(const TWString& cp1252)
{
    TWString out;
    for (char ch : cp1252) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 && c < 0xA0) {
            const std::uint16_t cp = kCp1252High[c - 0x80];
            appendUtf8(out, cp ? cp : '?');
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

bool getClipboardText(TWString& text)
{
    std::string utf8;
    // On failure the caller's text keeps what it held.
    if (!Platform::getClipboardText(utf8))
        return false;
    text = cp1252FromUtf8(TWString(utf8));
    return true;
}

bool setClipboardText(const TWString& text)
{
    if (!g_mainWindow.load())
        return false;
    return Platform::setClipboardText(utf8FromCp1252(text).std());
}

bool getCapsLock()
{
    return Platform::capsLock();
}

void setCapsLock(bool on)
{
    Platform::setCapsLock(on);
}

void setCursorPosition(std::int32_t x, std::int32_t y)
{
    Platform::warpPointer(g_mainWindow.load(), x, y);
}

void setMouseCaptureWindow(SDL_Window*, bool capture)
{
    Platform::capturePointer(capture);
}

bool openInBrowser(const TWString& url)
{
    // Only web addresses: a file name or another scheme would have the desktop
    // open or run whatever the text names.
    const bool web = ::strncasecmp(url.c_str(), "http://", 7) == 0 || ::strncasecmp(url.c_str(), "https://", 8) == 0;
    // A refused address and a failed launch share the path below: a warning in the log, an error
    // box and false.
    if (web && Platform::spawnDetached("xdg-open", {url.std()}))
        return true;
    TW_LOG(LogLevel::Warning, "Util", "Platform", "openInBrowser", "Not opened: " << url);
    showMessageBox("Error", "Unable to launch the default Browser", MessageBoxKinds::Warning);
    return false;
}

void postQuit()
{
    Platform::postQuitMessage();
}

SDL_Window* setMainWindowHandle(SDL_Window* window)
{
    // Only the pointer is kept, so it must be set to null before the window is destroyed; boxes
    // and pointer moves would otherwise still use it. The argument is returned, not the previous
    // window.
    g_mainWindow = window;
    return window;
}

SDL_Window* mainWindowHandle()
{
    return g_mainWindow.load();
}

bool checkReadable(const void* pointer, std::size_t)
{
    if (pointer)
        return true;
    showErrorBox("Invalid read pointer");
    return false;
}

bool checkWritable(void* pointer, std::size_t)
{
    if (pointer)
        return true;
    showErrorBox("Invalid write pointer");
    return false;
}

bool checkAccessible(void* pointer, std::size_t size)
{
    // A null pointer stops at the first test, so only one error box is shown.
    return checkReadable(pointer, size) && checkWritable(pointer, size);
}

} // namespace TW
