#pragma once
// The message model of the main window: SDL's events turned into the messages a
// window procedure handles (codes, word and long parameters as the window
// expects them), the key state those messages leave behind, the messages other
// processes hand to the window (copy data, a request to come to the front) and
// the cursor shapes. Main thread only, except postCopyData and
// postActivateRequest, which any thread may call.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

union SDL_Event;
struct SDL_Window;

namespace TW::Platform {

// Message codes.
namespace WM {
constexpr std::uint32_t NCCREATE = 0x0081;
constexpr std::uint32_t DESTROY = 0x0002;
constexpr std::uint32_t SIZE = 0x0005;
constexpr std::uint32_t ACTIVATE = 0x0006;
constexpr std::uint32_t PAINT = 0x000F;
constexpr std::uint32_t CLOSE = 0x0010;
constexpr std::uint32_t ERASEBKGND = 0x0014;
constexpr std::uint32_t SETCURSOR = 0x0020;
constexpr std::uint32_t GETMINMAXINFO = 0x0024;
constexpr std::uint32_t COPYDATA = 0x004A;
constexpr std::uint32_t DISPLAYCHANGE = 0x007E;
constexpr std::uint32_t NCHITTEST = 0x0084;
constexpr std::uint32_t KEYDOWN = 0x0100;
constexpr std::uint32_t KEYUP = 0x0101;
constexpr std::uint32_t CHAR = 0x0102;
constexpr std::uint32_t IME_STARTCOMPOSITION = 0x010D;
constexpr std::uint32_t IME_ENDCOMPOSITION = 0x010E;
constexpr std::uint32_t IME_COMPOSITION = 0x010F;
constexpr std::uint32_t SYSKEYDOWN = 0x0104;
constexpr std::uint32_t SYSKEYUP = 0x0105;
constexpr std::uint32_t COMMAND = 0x0111;
constexpr std::uint32_t SYSCOMMAND = 0x0112;
constexpr std::uint32_t MENUCHAR = 0x0120;
constexpr std::uint32_t MOUSEMOVE = 0x0200;
constexpr std::uint32_t LBUTTONDOWN = 0x0201;
constexpr std::uint32_t LBUTTONUP = 0x0202;
constexpr std::uint32_t LBUTTONDBLCLK = 0x0203;
constexpr std::uint32_t RBUTTONDOWN = 0x0204;
constexpr std::uint32_t RBUTTONUP = 0x0205;
constexpr std::uint32_t RBUTTONDBLCLK = 0x0206;
constexpr std::uint32_t MBUTTONDOWN = 0x0207;
constexpr std::uint32_t MBUTTONUP = 0x0208;
constexpr std::uint32_t MBUTTONDBLCLK = 0x0209;
constexpr std::uint32_t MOUSEWHEEL = 0x020A;
constexpr std::uint32_t ENTERMENULOOP = 0x0211;
constexpr std::uint32_t EXITMENULOOP = 0x0212;
constexpr std::uint32_t POWERBROADCAST = 0x0218;
constexpr std::uint32_t ENTERSIZEMOVE = 0x0231;
constexpr std::uint32_t EXITSIZEMOVE = 0x0232;
constexpr std::uint32_t MOUSELEAVE = 0x02A3;
// Not a window message: the hand-off asks the window to come to the front.
constexpr std::uint32_t APP_ACTIVATE_REQUEST = 0x8001;
} // namespace WM

// Virtual-key codes.
namespace VK {
constexpr int LBUTTON = 0x01, RBUTTON = 0x02, MBUTTON = 0x04;
constexpr int BACK = 0x08, TAB = 0x09, CLEAR = 0x0C, RETURN = 0x0D;
constexpr int SHIFT = 0x10, CONTROL = 0x11, MENU = 0x12, PAUSE = 0x13, CAPITAL = 0x14;
constexpr int ESCAPE = 0x1B, SPACE = 0x20, PRIOR = 0x21, NEXT = 0x22, END = 0x23, HOME = 0x24;
constexpr int LEFT = 0x25, UP = 0x26, RIGHT = 0x27, DOWN = 0x28;
constexpr int SNAPSHOT = 0x2C, INSERT = 0x2D, DELETE_ = 0x2E, HELP = 0x2F;
constexpr int LWIN = 0x5B, RWIN = 0x5C, APPS = 0x5D;
constexpr int NUMPAD0 = 0x60, MULTIPLY = 0x6A, ADD = 0x6B, SUBTRACT = 0x6D, DECIMAL = 0x6E, DIVIDE = 0x6F;
constexpr int F1 = 0x70, F4 = 0x73, F10 = 0x79, F24 = 0x87;
constexpr int NUMLOCK = 0x90, SCROLL = 0x91;
constexpr int LSHIFT = 0xA0, RSHIFT = 0xA1, LCONTROL = 0xA2, RCONTROL = 0xA3, LMENU = 0xA4, RMENU = 0xA5;
} // namespace VK

// What a WM_IME_COMPOSITION carries (its lParam).
namespace GCS {
constexpr std::intptr_t COMPSTR = 0x0008; // the composition as it stands, the cursor in wParam
constexpr std::intptr_t RESULTSTR = 0x0800; // text the input method commits
} // namespace GCS

// Button state of mouse messages.
namespace MK {
constexpr std::uint32_t LBUTTON = 0x01, RBUTTON = 0x02, SHIFT = 0x04, CONTROL = 0x08, MBUTTON = 0x10;
} // namespace MK

// WM_SIZE kinds, WM_ACTIVATE states, system commands, hit tests, power events.
constexpr std::uintptr_t SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
constexpr std::uintptr_t WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
constexpr std::uintptr_t SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030,
                         SC_NEXTWINDOW = 0xF040, SC_PREVWINDOW = 0xF050, SC_CLOSE = 0xF060, SC_KEYMENU = 0xF100,
                         SC_RESTORE = 0xF120, SC_TASKLIST = 0xF130, SC_SCREENSAVE = 0xF140,
                         SC_MONITORPOWER = 0xF170;
constexpr std::intptr_t HTCLIENT = 1;
constexpr std::uintptr_t PBT_APMQUERYSUSPEND = 0, PBT_APMQUERYSUSPENDFAILED = 2, PBT_APMSUSPEND = 4,
                         PBT_APMRESUMECRITICAL = 6, PBT_APMRESUMESUSPEND = 7, PBT_APMBATTERYLOW = 9,
                         PBT_APMPOWERSTATUSCHANGE = 10, PBT_APMOEMEVENT = 11, PBT_APMRESUMEAUTOMATIC = 18;
constexpr std::intptr_t BROADCAST_QUERY_DENY = 0x424D5144;
// The tag of a URL handed over by a second instance: the bytes "OURL" in memory order.
constexpr std::uintptr_t kCopyDataUrlTag = 0x4C52554F;

// A copy-data record; the bytes travel with the message.
struct CopyData {
    std::uintptr_t tag = 0;
    std::string bytes;
};

// The tracking sizes a window may be asked about.
struct MinMaxInfo {
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

// The update rectangle of a WM_PAINT, in client pixels.
struct PaintRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct WindowMessage {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    // WM_COPYDATA: the record (null: none); WM_GETMINMAXINFO: the sizes;
    // WM_PAINT: the update rectangle (null: the whole client area).
    const CopyData* copyData = nullptr;
    MinMaxInfo* minMax = nullptr;
    const PaintRect* paint = nullptr;
    // WM_IME_COMPOSITION: the composition or the committed text (UTF-16).
    std::u16string text;
};

// The parameter packing of the messages.
constexpr std::intptr_t makeLParam(int low, int high)
{
    return static_cast<std::intptr_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
                                      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}
constexpr int lowWordSigned(std::intptr_t v)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uintptr_t>(v) & 0xFFFF));
}
constexpr int highWordSigned(std::intptr_t v)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((static_cast<std::uintptr_t>(v) >> 16) & 0xFFFF));
}
constexpr unsigned lowWord(std::uintptr_t v)
{
    return static_cast<unsigned>(v & 0xFFFF);
}
constexpr unsigned highWord(std::uintptr_t v)
{
    return static_cast<unsigned>((v >> 16) & 0xFFFF);
}

// --- Key state, as the translated messages leave it.
// The high bit (0x8000) set when the key is down after the messages so far.
std::int16_t getKeyState(int virtualKey);
// Whether the key or mouse button is down now: the keyboard as last pumped,
// the mouse buttons as SDL sees them.
bool getAsyncKeyState(int virtualKey);
// Sets the recorded state (the translator; tests).
void setKeyState(int virtualKey, bool down);
void clearKeyState();

// --- The virtual-key code of an SDL key, and the character set of the window.
int virtualKeyFromSdl(int sdlKeycode, int sdlScancode);
// The code-page-1252 code of a Unicode code point; -1 when the page has none.
int codePage1252FromUnicode(std::uint32_t codePoint);

// Turns SDL events into window messages. Keeps what the translation needs
// between events (the window's screen position, the keyboard state, an input
// method's composition). An input method's text editing opens a composition
// (WM_IME_STARTCOMPOSITION) and changes it (WM_IME_COMPOSITION with GCS::COMPSTR);
// the text it then commits (SDL_TEXTINPUT while the composition is open, or
// right after the composition emptied) is a WM_IME_COMPOSITION with
// GCS::RESULTSTR, followed by WM_IME_ENDCOMPOSITION; an emptied composition that
// anything else follows ends without a result.
class SdlMessageTranslator {
public:
    // Appends the messages of the event, and the window id they are for. Frees the
    // text of an SDL_TEXTEDITING_EXT, as its receiver must.
    void translate(const SDL_Event& event, std::vector<WindowMessage>& out, std::uint32_t& windowId);

private:
    // Characters carry the repeat flag of the key that made them.
    bool m_lastKeyRepeat = false;
    bool m_composing = false;
    // The composition emptied or committed: the input method's text may follow.
    bool m_imeTextFollows = false;
};

// --- Messages from other processes (the single-instance hand-off), kept until
// the main loop takes them.
void postCopyData(std::uintptr_t tag, const std::string& bytes);
void postActivateRequest();
struct PostedMessage {
    bool activate = false;
    CopyData copyData;
};
bool takePostedMessage(PostedMessage& message);

// --- Cursors. Kinds: -1 none, 0 to 10 the application's shapes.
// Shows the system shape of the kind (0 and -1 hide the pointer); answers the
// kind shown before.
int applySystemCursor(int kind);

} // namespace TW::Platform
