/*
 * Turns SDL events into window messages, keeps a table of held keys and buttons, queues messages
 * posted by other threads and sets the mouse cursor. The translator first settles a pending
 * input-method composition, then updates the key table and builds messages from it, so events must
 * be fed in the order they occurred for the modifier and button flags to be right. The table has
 * no lock and belongs to the main thread; the posted queue is guarded by a mutex. Posting queues
 * the message first and then wakes the main loop with an empty SDL event.
 */
#include "platform/WindowMessages.h"

#include "platform/Desktop.h"
#include "platform/DisplayLoss.h"

#include <SDL.h>

#include <array>
#include <cmath>
#include <mutex>

namespace TW::Platform {

namespace {

// Indexed by virtual-key code; the mouse buttons have codes too and live in the same table.
std::array<bool, 256> g_keys{};

std::mutex g_postedMutex;
std::deque<PostedMessage> g_posted;

// The event carries no data; the message itself waits in g_posted. With the display lost or SDL's
// events not running there is nothing to wake, and the message stays queued until it is taken.
void wakeMainLoop()
{
    if (!displayLost() && SDL_WasInit(SDL_INIT_EVENTS)) {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        SDL_PushEvent(&event);
    }
}

// Codes outside the table read as up.
bool keyDown(int vk)
{
    return vk >= 0 && vk < 256 && g_keys[static_cast<std::size_t>(vk)];
}

// The set-1 scan code and extended flag of the modifier keys; the window tells
// the two shift keys apart by them.
struct ScanCode {
    int code;
    bool extended;
};

// A key not listed gets code 0, so its messages carry no scan code.
ScanCode scanCodeOf(SDL_Scancode sc)
{
    switch (sc) {
    case SDL_SCANCODE_LSHIFT:
        return {0x2A, false};
    case SDL_SCANCODE_RSHIFT:
        return {0x36, false};
    case SDL_SCANCODE_LCTRL:
        return {0x1D, false};
    case SDL_SCANCODE_RCTRL:
        return {0x1D, true};
    case SDL_SCANCODE_LALT:
        return {0x38, false};
    case SDL_SCANCODE_RALT:
        return {0x38, true};
    case SDL_SCANCODE_RETURN:
        return {0x1C, false};
    case SDL_SCANCODE_ESCAPE:
        return {0x01, false};
    case SDL_SCANCODE_BACKSPACE:
        return {0x0E, false};
    case SDL_SCANCODE_TAB:
        return {0x0F, false};
    case SDL_SCANCODE_SPACE:
        return {0x39, false};
    default:
        return {0, false};
    }
}

// Records a key in the state table, with its left/right twin for modifiers.
void recordKey(SDL_Scancode sc, int vk, bool down)
{
    // For a modifier this writes the generic code, which is worked out again at the end. With both
    // shift keys held, releasing the left one clears SHIFT here, and the right twin then sets it
    // again.
    setKeyState(vk, down);
    switch (sc) {
    case SDL_SCANCODE_LSHIFT:
        setKeyState(VK::LSHIFT, down);
        break;
    case SDL_SCANCODE_RSHIFT:
        setKeyState(VK::RSHIFT, down);
        break;
    case SDL_SCANCODE_LCTRL:
        setKeyState(VK::LCONTROL, down);
        break;
    case SDL_SCANCODE_RCTRL:
        setKeyState(VK::RCONTROL, down);
        break;
    case SDL_SCANCODE_LALT:
        setKeyState(VK::LMENU, down);
        break;
    case SDL_SCANCODE_RALT:
        setKeyState(VK::RMENU, down);
        break;
    default:
        return;
    }
    // The generic code stays down while either twin is.
    setKeyState(VK::SHIFT, keyDown(VK::LSHIFT) || keyDown(VK::RSHIFT));
    setKeyState(VK::CONTROL, keyDown(VK::LCONTROL) || keyDown(VK::RCONTROL));
    setKeyState(VK::MENU, keyDown(VK::LMENU) || keyDown(VK::RMENU));
}

// The buttons come from the caller, Shift and Ctrl from the key table, so the table must be up to
// date before the call.
std::uintptr_t mouseKeys(std::uint32_t sdlButtons)
{
    std::uintptr_t mk = 0;
    if (sdlButtons & SDL_BUTTON_LMASK)
        mk |= MK::LBUTTON;
    if (sdlButtons & SDL_BUTTON_RMASK)
        mk |= MK::RBUTTON;
    if (sdlButtons & SDL_BUTTON_MMASK)
        mk |= MK::MBUTTON;
    if (keyDown(VK::SHIFT))
        mk |= MK::SHIFT;
    if (keyDown(VK::CONTROL))
        mk |= MK::CONTROL;
    return mk;
}

void windowPosition(std::uint32_t windowId, int& x, int& y)
{
    x = y = 0;
    if (SDL_Window* w = SDL_GetWindowFromID(windowId))
        SDL_GetWindowPosition(w, &x, &y);
}

// On false, w and h are left as they were.
bool windowSize(std::uint32_t windowId, int& w, int& h)
{
    if (SDL_Window* window = SDL_GetWindowFromID(windowId)) {
        SDL_GetWindowSize(window, &w, &h);
        return true;
    }
    return false;
}

bool windowMinimized(std::uint32_t windowId)
{
    SDL_Window* window = SDL_GetWindowFromID(windowId);
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0;
}

// Decodes one UTF-8 sequence; false on a malformed one (the position moves past it).
bool nextCodePoint(const char* text, std::size_t& at, std::uint32_t& cp)
{
    // The position must be before the terminating zero. The lead byte gives the top bits and the
    // number of bytes to follow, each adding six bits: E2 82 AC starts with 2, becomes 0x82 and
    // ends as 0x20AC.
    const auto b0 = static_cast<unsigned char>(text[at]);
    int extra = 0;
    if (b0 < 0x80) {
        cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        cp = b0 & 0x1F;
        extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
        cp = b0 & 0x0F;
        extra = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
        cp = b0 & 0x07;
        extra = 3;
    } else {
        // A stray continuation byte or an impossible lead byte: step over it alone.
        ++at;
        return false;
    }
    ++at;
    for (int i = 0; i < extra; ++i) {
        const auto b = static_cast<unsigned char>(text[at]);
        // The terminating zero is no continuation byte either, so a cut sequence stops here
        // instead of running past the end. The position stays on the offending byte, which the
        // next call reads as a new start.
        if ((b & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (b & 0x3F);
        ++at;
    }
    return true;
}

// UTF-8 as UTF-16: a malformed sequence, a surrogate or a code point past the
// last becomes U+FFFD, so no byte is taken for another letter. Also the
// UTF-16 position of the code point at index cursor (the end when past it).
std::u16string utf16FromUtf8(const char* text, std::int32_t cursor, std::int32_t& cursorUnits)
{
    std::u16string out;
    // Marks the cursor as not reached yet.
    cursorUnits = -1;
    std::int32_t index = 0;
    for (std::size_t at = 0; text[at] != '\0'; ++index) {
        // The cursor counts code points, the result UTF-16 units. With U+1F600 followed by "a",
        // cursor 1 becomes unit 2, because the first character takes two units.
        if (index == cursor)
            cursorUnits = static_cast<std::int32_t>(out.size());
        std::uint32_t cp = 0;
        if (!nextCodePoint(text, at, cp) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            cp = 0xFFFD;
        if (cp >= 0x10000) {
            // A surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits (0x3D) give
            // 0xD83D and lower ten (0x200) give 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    if (cursorUnits < 0)
        cursorUnits = static_cast<std::int32_t>(out.size());
    return out;
}

} // namespace

std::int16_t getKeyState(int virtualKey)
{
    // As a signed 16-bit value 0x8000 is negative, so a caller may test the sign or the bit.
    return keyDown(virtualKey) ? static_cast<std::int16_t>(0x8000) : 0;
}

bool getAsyncKeyState(int virtualKey)
{
    // SDL's button state can be ahead of the table, which changes when an event is translated.
    // Before video has started the table alone answers.
    if (videoStarted() && (virtualKey == VK::LBUTTON || virtualKey == VK::RBUTTON || virtualKey == VK::MBUTTON)) {
        const std::uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
        const std::uint32_t mask = virtualKey == VK::LBUTTON   ? SDL_BUTTON_LMASK
                                   : virtualKey == VK::RBUTTON ? SDL_BUTTON_RMASK
                                                               : SDL_BUTTON_MMASK;
        if (buttons & mask)
            return true;
    }
    return keyDown(virtualKey);
}

void setKeyState(int virtualKey, bool down)
{
    if (virtualKey >= 0 && virtualKey < 256)
        g_keys[static_cast<std::size_t>(virtualKey)] = down;
}

void clearKeyState()
{
    // Mouse buttons are forgotten along with the keys.
    g_keys.fill(false);
}

// The keycode, which follows the user's layout, is tried first and the key's position last. A key
// in the A position of a Cyrillic layout has a keycode that matches nothing in the switch and
// comes back as 'A'. The answer 0 means no code, and the translator then drops the key.
int virtualKeyFromSdl(int sdlKeycode, int sdlScancode)
{
    const int k = sdlKeycode;
    // SDL's letter keycodes are lower-case ASCII, the virtual-key codes upper-case: 'q' (0x71)
    // becomes 'Q' (0x51).
    if (k >= 'a' && k <= 'z')
        return k - 'a' + 'A';
    if (k >= '0' && k <= '9')
        return k;
    if (k >= SDLK_F1 && k <= SDLK_F12)
        return VK::F1 + (k - SDLK_F1);
    // SDL's keycodes do not run on from F12 to F13, hence a second range; F24 comes to 0x70 + 12 +
    // 11 = 0x87.
    if (k >= SDLK_F13 && k <= SDLK_F24)
        return VK::F1 + 12 + (k - SDLK_F13);
    // SDL numbers keypad 0 after keypad 9, so it cannot join this range and has its own case
    // below.
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9)
        return VK::NUMPAD0 + 1 + (k - SDLK_KP_1);
    switch (k) {
    case SDLK_BACKSPACE:
        return VK::BACK;
    case SDLK_TAB:
        return VK::TAB;
    case SDLK_CLEAR:
        return VK::CLEAR;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK::RETURN;
    // Left and right give the same generic code here; recordKey and scanCodeOf tell them apart by
    // the SDL scan code.
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VK::SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VK::CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
        return VK::MENU;
    case SDLK_PAUSE:
        return VK::PAUSE;
    case SDLK_CAPSLOCK:
        return VK::CAPITAL;
    case SDLK_ESCAPE:
        return VK::ESCAPE;
    case SDLK_SPACE:
        return VK::SPACE;
    case SDLK_PAGEUP:
        return VK::PRIOR;
    case SDLK_PAGEDOWN:
        return VK::NEXT;
    case SDLK_END:
        return VK::END;
    case SDLK_HOME:
        return VK::HOME;
    case SDLK_LEFT:
        return VK::LEFT;
    case SDLK_UP:
        return VK::UP;
    case SDLK_RIGHT:
        return VK::RIGHT;
    case SDLK_DOWN:
        return VK::DOWN;
    case SDLK_PRINTSCREEN:
        return VK::SNAPSHOT;
    case SDLK_INSERT:
        return VK::INSERT;
    case SDLK_DELETE:
        return VK::DELETE_;
    case SDLK_HELP:
        return VK::HELP;
    case SDLK_LGUI:
        return VK::LWIN;
    case SDLK_RGUI:
        return VK::RWIN;
    case SDLK_APPLICATION:
        return VK::APPS;
    case SDLK_KP_0:
        return VK::NUMPAD0;
    case SDLK_KP_MULTIPLY:
        return VK::MULTIPLY;
    case SDLK_KP_PLUS:
        return VK::ADD;
    case SDLK_KP_MINUS:
        return VK::SUBTRACT;
    case SDLK_KP_PERIOD:
        return VK::DECIMAL;
    case SDLK_KP_DIVIDE:
        return VK::DIVIDE;
    case SDLK_NUMLOCKCLEAR:
        return VK::NUMLOCK;
    case SDLK_SCROLLLOCK:
        return VK::SCROLL;
    // The punctuation codes have no names in VK. Plus shares the code of equals, its key on a US
    // keyboard.
    case SDLK_SEMICOLON:
        return 0xBA;
    case SDLK_EQUALS:
    case SDLK_PLUS:
        return 0xBB;
    case SDLK_COMMA:
        return 0xBC;
    case SDLK_MINUS:
        return 0xBD;
    case SDLK_PERIOD:
        return 0xBE;
    case SDLK_SLASH:
        return 0xBF;
    case SDLK_BACKQUOTE:
        return 0xC0;
    case SDLK_LEFTBRACKET:
        return 0xDB;
    case SDLK_BACKSLASH:
        return 0xDC;
    case SDLK_RIGHTBRACKET:
        return 0xDD;
    case SDLK_QUOTE:
        return 0xDE;
    default:
        break;
    }
    // Keys of other layouts: the US position of the key.
    if (sdlScancode >= SDL_SCANCODE_A && sdlScancode <= SDL_SCANCODE_Z)
        return 'A' + (sdlScancode - SDL_SCANCODE_A);
    return 0;
}

int codePage1252FromUnicode(std::uint32_t cp)
{
    // In these two ranges the page and Unicode agree.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    // The page's 0x80 to 0x9F block; five of its codes are unassigned.
    static constexpr std::uint16_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    // The index is the offset from 0x80: the first entry, 0x20AC, gives 0x80 and the last, 0x0178,
    // gives 0x9F. The code points U+0080 to U+009F match no entry and give -1.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] != 0 && kHigh[i] == cp)
            return 0x80 + i;
    return -1;
}

// One event may add no message or several; out is appended to, never cleared. The composition
// check must come before the switch, so that the end of an abandoned composition precedes the
// messages of the event that ended it.
void SdlMessageTranslator::translate(const SDL_Event& event, std::vector<WindowMessage>& out, std::uint32_t& windowId)
{
    auto emit = [&out](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        WindowMessage m;
        m.message = message;
        m.wParam = wParam;
        m.lParam = lParam;
        out.push_back(m);
    };
    // The cursor is an index in UTF-16 units into the text sent along.
    auto emitIme = [&out](std::intptr_t kind, std::u16string text, std::int32_t cursor) {
        WindowMessage m;
        m.message = WM::IME_COMPOSITION;
        m.wParam = static_cast<std::uintptr_t>(cursor);
        m.lParam = kind;
        m.text = std::move(text);
        out.push_back(std::move(m));
    };
    // Stays 0 for events that belong to no window, such as a display change.
    windowId = 0;
    const bool imeEvent =
        event.type == SDL_TEXTEDITING || event.type == SDL_TEXTEDITING_EXT || event.type == SDL_TEXTINPUT;
    if (!imeEvent) {
        // An emptied composition that no text follows was abandoned.
        if (m_composing && m_imeTextFollows) {
            emit(WM::IME_ENDCOMPOSITION, 0, 0);
            m_composing = false;
        }
        // From here on a text event is ordinary typing again, unless a composition is still open.
        m_imeTextFollows = false;
    }
    switch (event.type) {
    case SDL_TEXTEDITING:
    case SDL_TEXTEDITING_EXT: {
        const bool ext = event.type == SDL_TEXTEDITING_EXT;
        windowId = ext ? event.editExt.windowID : event.edit.windowID;
        std::int32_t cursor = 0;
        std::u16string text = utf16FromUtf8(ext ? event.editExt.text : event.edit.text,
                                            ext ? event.editExt.start : event.edit.start, cursor);
        // The text had to be converted before this. The pointer in the event is dead afterwards,
        // so such an event may be translated only once.
        if (ext)
            SDL_free(event.editExt.text);
        if (text.empty()) {
            // The composition emptied: committed text or nothing comes next.
            if (m_composing) {
                // m_composing stays set: the end message waits until the next event shows whether
                // text was committed.
                emitIme(GCS::COMPSTR, std::u16string(), 0);
                m_imeTextFollows = true;
            }
            break;
        }
        if (!m_composing) {
            emit(WM::IME_STARTCOMPOSITION, 0, 0);
            m_composing = true;
        }
        // The composition has text again, so an unrelated event must not end it as abandoned.
        m_imeTextFollows = false;
        emitIme(GCS::COMPSTR, std::move(text), cursor);
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        windowId = event.key.windowID;
        const bool down = event.type == SDL_KEYDOWN;
        const auto sc = event.key.keysym.scancode;
        const int vk = virtualKeyFromSdl(event.key.keysym.sym, sc);
        // A key without a code leaves the table untouched.
        if (vk == 0)
            break;
        // Recorded before the modifiers are read, so pressing Alt already counts as Alt held,
        // while at its release Alt reads as up. That is why the release has a clause of its own in
        // the system-key test.
        recordKey(sc, vk, down);
        const bool alt = keyDown(VK::MENU);
        const bool ctrl = keyDown(VK::CONTROL);
        const ScanCode scan = scanCodeOf(sc);
        const bool repeat = down && event.key.repeat != 0;
        // The low word is the repeat count, always 1; the scan code sits in bits 16 to 23, then
        // come flags for extended (24), Alt (29), previously down (30) and release (31). Releasing
        // the right Ctrl alone gives 0xC11D0001.
        std::uint32_t lp = 1u | (static_cast<std::uint32_t>(scan.code & 0x7F) << 16);
        if (scan.extended)
            lp |= 1u << 24;
        if (alt)
            lp |= 1u << 29;
        // A released key was down before; a pressed one only when it repeats.
        if (repeat || !down)
            lp |= 1u << 30;
        if (!down)
            lp |= 1u << 31;
        // Alt (without Ctrl, which makes AltGr) and F10 are system keys; the
        // release of Alt itself is one too.
        const bool system = (alt && !ctrl) || vk == VK::F10 || (!down && vk == VK::MENU && !ctrl);
        const std::uint32_t message =
            down ? (system ? WM::SYSKEYDOWN : WM::KEYDOWN) : (system ? WM::SYSKEYUP : WM::KEYUP);
        emit(message, static_cast<std::uintptr_t>(vk), static_cast<std::intptr_t>(lp));
        // Releases and system keys make no characters.
        if (!down || system)
            break;
        // The control characters the keyboard produces but SDL sends no text for.
        int ch = 0;
        switch (vk) {
        case VK::RETURN:
            ch = ctrl ? 10 : 13;
            break;
        case VK::BACK:
            ch = ctrl ? 127 : 8;
            break;
        case VK::TAB:
            ch = ctrl ? 0 : 9;
            break;
        case VK::ESCAPE:
            ch = 27;
            break;
        default:
            // Ctrl with a letter gives its place in the alphabet: Ctrl+C is 3. With Alt held as
            // well it is AltGr, whose character comes as text.
            if (ctrl && !alt && vk >= 'A' && vk <= 'Z')
                ch = vk - 'A' + 1;
            break;
        }
        // Kept for the SDL_TEXTINPUT that follows this key press.
        m_lastKeyRepeat = repeat;
        if (ch)
            emit(WM::CHAR, static_cast<std::uintptr_t>(ch), static_cast<std::intptr_t>(lp & ~(1u << 31)));
        break;
    }
    case SDL_TEXTINPUT: {
        windowId = event.text.windowID;
        if (m_composing || m_imeTextFollows) {
            // The input method commits: the composition's result, in one piece or several.
            std::int32_t unused = 0;
            emitIme(GCS::RESULTSTR, utf16FromUtf8(event.text.text, 0, unused), 0);
            // The end goes out with the first piece only; later pieces find m_composing cleared
            // and add just their result.
            if (m_composing)
                emit(WM::IME_ENDCOMPOSITION, 0, 0);
            m_composing = false;
            // Lets further pieces of the same commit be recognised. The key event before ordinary
            // typing clears it.
            m_imeTextFollows = true;
            break;
        }
        // Alt or Ctrl combinations make no characters (AltGr, both held, does).
        const bool alt = keyDown(VK::MENU), ctrl = keyDown(VK::CONTROL);
        // Passes when neither or both are held.
        if (alt != ctrl)
            break;
        const std::intptr_t lp = m_lastKeyRepeat ? (1 | (1 << 30)) : 1;
        const char* text = event.text.text;
        for (std::size_t at = 0; text[at] != '\0';) {
            std::uint32_t cp = 0;
            // A malformed sequence is left out here, not replaced; the position has already moved
            // on, so the loop still ends.
            if (!nextCodePoint(text, at, cp))
                continue;
            const int code = codePage1252FromUnicode(cp);
            // The lower bound also drops -1, a character the page lacks. Control characters are
            // left to the key-down branch, which would otherwise send them twice.
            if (code >= 0x20 && code != 0x7F)
                emit(WM::CHAR, static_cast<std::uintptr_t>(code), lp);
        }
        break;
    }
    case SDL_MOUSEMOTION:
        windowId = event.motion.windowID;
        emit(WM::MOUSEMOVE, mouseKeys(event.motion.state), makeLParam(event.motion.x, event.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        windowId = event.button.windowID;
        // base is the button's down code; up is one more and double click two more, as in 0x0204,
        // 0x0205 and 0x0206 for the right button.
        std::uint32_t base = 0;
        int vk = 0;
        switch (event.button.button) {
        case SDL_BUTTON_LEFT:
            base = WM::LBUTTONDOWN;
            vk = VK::LBUTTON;
            break;
        case SDL_BUTTON_RIGHT:
            base = WM::RBUTTONDOWN;
            vk = VK::RBUTTON;
            break;
        case SDL_BUTTON_MIDDLE:
            base = WM::MBUTTONDOWN;
            vk = VK::MBUTTON;
            break;
        default:
            // Other buttons make no message, though windowId is already set.
            return;
        }
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        setKeyState(vk, down);
        // The second click of each pair is the double click.
        const std::uint32_t message = !down ? base + 1 : (event.button.clicks % 2 == 0 ? base + 2 : base);
        // The button event does not say which others are held, so the mask is rebuilt from the
        // table just updated: a press includes its own button, a release does not.
        std::uint32_t buttons = 0;
        for (int b : {VK::LBUTTON, VK::RBUTTON, VK::MBUTTON})
            if (keyDown(b))
                buttons |= b == VK::LBUTTON ? SDL_BUTTON_LMASK : b == VK::RBUTTON ? SDL_BUTTON_RMASK : SDL_BUTTON_MMASK;
        emit(message, mouseKeys(buttons), makeLParam(event.button.x, event.button.y));
        break;
    }
    case SDL_MOUSEWHEEL: {
        windowId = event.wheel.windowID;
        // Falls back on whole steps when there is no fractional amount.
        float steps = event.wheel.preciseY != 0.0f ? event.wheel.preciseY : static_cast<float>(event.wheel.y);
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            steps = -steps;
        // One step is 120 units, so half a step gives 60; a movement that rounds to 0 makes no
        // message.
        const int delta = static_cast<int>(std::lround(steps * 120.0f));
        if (delta == 0)
            break;
        int wx = 0, wy = 0;
        windowPosition(windowId, wx, wy);
        std::uint32_t buttons = 0;
        if (keyDown(VK::LBUTTON))
            buttons |= SDL_BUTTON_LMASK;
        if (keyDown(VK::RBUTTON))
            buttons |= SDL_BUTTON_RMASK;
        if (keyDown(VK::MBUTTON))
            buttons |= SDL_BUTTON_MMASK;
        // The signed delta goes through 16 bits into the high word: -120 is stored as 0xFF88, and
        // highWordSigned reads it back as -120.
        const std::uintptr_t wp = (mouseKeys(buttons) & 0xFFFF) |
                                  (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(delta)) << 16);
        // Wheel messages carry screen coordinates, unlike the other mouse messages, so the
        // window's origin is added.
        emit(WM::MOUSEWHEEL, wp, makeLParam(wx + event.wheel.mouseX, wy + event.wheel.mouseY));
        break;
    }
    case SDL_WINDOWEVENT: {
        windowId = event.window.windowID;
        // These hold the new size only for SIZE_CHANGED; the maximize and restore case asks the
        // window instead.
        int w = event.window.data1, h = event.window.data2;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
            // No rectangle is attached, which stands for the whole client area.
            emit(WM::PAINT, 0, 0);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            emit(WM::SYSCOMMAND, SC_CLOSE, 0);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            emit(WM::SIZE, SIZE_MINIMIZED, 0);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            if (!windowSize(windowId, w, h))
                w = h = 0;
            emit(WM::SIZE, event.window.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED,
                 makeLParam(w, h));
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            emit(WM::SIZE, SIZE_RESTORED, makeLParam(w, h));
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: {
            // A button held while focus arrives is taken to mean that a click activated the
            // window.
            const bool click = (SDL_GetMouseState(nullptr, nullptr) &
                                (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK | SDL_BUTTON_MMASK)) != 0;
            // The low word is the state; 0x10000 sets the high word to 1 for a minimized window.
            emit(WM::ACTIVATE, (click ? WA_CLICKACTIVE : WA_ACTIVE) | (windowMinimized(windowId) ? 0x10000u : 0u),
                 0);
            break;
        }
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Keys released elsewhere never reach us; a composition is left unfinished.
            clearKeyState();
            // Ends a composition that still has text; an emptied one was already ended before the
            // switch.
            if (m_composing) {
                emit(WM::IME_ENDCOMPOSITION, 0, 0);
                m_composing = false;
            }
            emit(WM::ACTIVATE, WA_INACTIVE | (windowMinimized(windowId) ? 0x10000u : 0u), 0);
            break;
        case SDL_WINDOWEVENT_LEAVE:
            emit(WM::MOUSELEAVE, 0, 0);
            break;
        default:
            break;
        }
        break;
    }
    case SDL_DISPLAYEVENT:
        emit(WM::DISPLAYCHANGE, 0, 0);
        break;
    default:
        break;
    }
}

// The lock is released before the wake-up, so the main loop does not wake only to wait for it, and
// the message is in the queue by then.
void postCopyData(std::uintptr_t tag, const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> lock(g_postedMutex);
        PostedMessage m;
        m.copyData.tag = tag;
        m.copyData.bytes = bytes;
        g_posted.push_back(std::move(m));
    }
    wakeMainLoop();
}

void postActivateRequest()
{
    {
        std::lock_guard<std::mutex> lock(g_postedMutex);
        PostedMessage m;
        // Tells this entry from copy data, whose activate stays false; the copyData here is empty.
        m.activate = true;
        g_posted.push_back(std::move(m));
    }
    wakeMainLoop();
}

// Takes the oldest message, one per call. On false the caller's message is unchanged, so a loop
// until false empties the queue.
bool takePostedMessage(PostedMessage& message)
{
    std::lock_guard<std::mutex> lock(g_postedMutex);
    if (g_posted.empty())
        return false;
    message = std::move(g_posted.front());
    g_posted.pop_front();
    return true;
}

int applySystemCursor(int kind)
{
    static int s_current = -1;
    static std::array<SDL_Cursor*, 11> s_cursors{};
    const int previous = s_current;
    // Recorded even when video is not running, so the next call still answers this kind.
    s_current = kind;
    if (!videoStarted())
        return previous;
    if (kind <= 0 || kind > 10) {
        SDL_ShowCursor(SDL_DISABLE);
        return previous;
    }
    // Entry 0 is only a filler, since kind 0 has already returned; it lets the kind serve as the
    // index.
    static constexpr SDL_SystemCursor kShapes[11] = {
        SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_WAIT,  SDL_SYSTEM_CURSOR_HAND,
        SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_IBEAM, SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_SIZEALL,
        SDL_SYSTEM_CURSOR_NO,        SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_CROSSHAIR};
    auto& cursor = s_cursors[static_cast<std::size_t>(kind)];
    // Each shape is created on first use and kept, as SDL needs the cursor alive while it is
    // shown. If creation fails the slot stays null, the old shape remains and the next call tries
    // again.
    if (!cursor)
        cursor = SDL_CreateSystemCursor(kShapes[kind]);
    if (cursor)
        SDL_SetCursor(cursor);
    // Needed on each change, because an earlier kind may have hidden the pointer.
    SDL_ShowCursor(SDL_ENABLE);
    return previous;
}

} // namespace TW::Platform
