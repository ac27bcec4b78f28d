/*
 * Turns the messages of one desktop window into input events for m_queue and calls to m_callback.
 * wndProc is the entry for each message; what it does not settle goes to defaultProc, which may
 * send a follow-up message back through wndProc, as when Alt+F4 becomes a system command, then a
 * close, then a destroy. The native window in m_native can be missing, and the methods then do
 * nothing or report zero sizes. Mouse and paint positions go through m_transform from client to
 * logical coordinates, and the client area outside m_viewport is filled as border. Handling a
 * destroy may delete the object, so a caller must not touch it after passing on a message that can
 * close it.
 */
#include "app/MainWindow.h"

#include "foundation/AppLog.h"
#include "platform/Desktop.h"
#include "scenegraph/SceneEvents.h"

#include <algorithm>

namespace TW {

using namespace Platform;

namespace {

const char* kClass = "IWindowSimpleWin32";

CursorTable& cursorTable()
{
    // Local to the function, so it is constructed on first use, whatever the order of static
    // initialisation elsewhere.
    static CursorTable table;
    return table;
}

int applyCursor(int kind)
{
    const CursorTable& table = cursorTable();
    // Without an installed table the system cursor for the same kind is used.
    return table ? table(kind) : applySystemCursor(kind);
}

WindowMessage makeMessage(std::uint32_t code, std::uintptr_t wParam = 0, std::intptr_t lParam = 0)
{
    WindowMessage m;
    m.message = code;
    m.wParam = wParam;
    m.lParam = lParam;
    return m;
}

} // namespace

// Returns the table that was in force so that the caller can put it back later. An empty table
// goes back to the system cursors.
CursorTable setCursorTable(CursorTable table)
{
    CursorTable previous = std::move(cursorTable());
    cursorTable() = std::move(table);
    return previous;
}

IWindowSimpleWin32::IWindowSimpleWin32(const TWString& title, std::int32_t clientWidth, std::int32_t clientHeight,
                                       std::uint32_t style, std::uint32_t background, const TWString& className)
{
    // If creation fails the object still exists, without a native window and with a client size of
    // 0 by 0. Otherwise the viewport starts as the whole client area, so there are no borders yet.
    if (create(title, clientWidth, clientHeight, style, background, className)) {
        std::int32_t w = 0, h = 0;
        getClientSize(w, h);
        setViewport(IRect{0, 0, w, h}, m_transform);
    }
}

IWindowSimpleWin32::~IWindowSimpleWin32()
{
    // Tells onDestroy that deletion is already under way; without it that method would delete the
    // object a second time.
    m_beingDestroyed = true;
    if (m_native)
        wndProc(makeMessage(WM::DESTROY));
}

bool IWindowSimpleWin32::create(const TWString& title, std::int32_t width, std::int32_t height, std::uint32_t style,
                                std::uint32_t background, const TWString& className)
{
    // Creating again first tears down the old native window through the normal destroy path. The
    // flag is raised only for that time, so this object survives and a later destroy may delete it
    // again. The callback hears of this destroy too.
    if (m_native) {
        m_beingDestroyed = true;
        wndProc(makeMessage(WM::DESTROY));
        m_beingDestroyed = false;
    }
    m_background = background;
    // Style bits beyond the fixed caption, menu and minimise box have no meaning
    // here: the window never has a sizing border or a maximise box.
    (void)style;
    setWindowClassName(className);
    // Kept in a local until it proves usable, so a failed creation leaves m_native empty.
    auto native = std::make_unique<DesktopWindow>(title, width, height);
    if (!native->native())
        return false;
    m_native = std::move(native);
    m_native->setTitle(title);
    centerOnWorkArea();
    // The rectangle SwitchToWindowed returns to, taken after centring.
    if (!m_fullScreen)
        m_saved = windowRect();
    return true;
}

// The native position and size describe the client area; this adds the borders. A client area of
// 800 by 600 at (104, 130), with a border of 30 on top and 4 on the other sides, gives left 100,
// top 100, right 908, bottom 734.
IRect IWindowSimpleWin32::windowRect() const
{
    if (!m_native)
        return {};
    int x = 0, y = 0, w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
    m_native->position(x, y);
    m_native->clientSize(w, h);
    m_native->borders(top, left, bottom, right);
    return IRect{x - left, y - top, x + w + right, y + h + bottom};
}

// The inverse of windowRect: the rectangle includes the borders, which are taken off again for the
// native window. With borders of 30 on top and 4 elsewhere, (100, 100, 908, 734) gives a client
// area of 800 by 600 at (104, 130). The size is kept at 1 or more, even if the borders fill the
// rectangle.
void IWindowSimpleWin32::moveWindowRect(const IRect& rect)
{
    if (!m_native)
        return;
    int top = 0, left = 0, bottom = 0, right = 0;
    m_native->borders(top, left, bottom, right);
    m_native->setPosition(rect.left + left, rect.top + top);
    m_native->setClientSize(std::max(1, rect.width() - left - right), std::max(1, rect.height() - top - bottom));
}

void IWindowSimpleWin32::centerOnWorkArea()
{
    if (m_fullScreen || !m_native)
        return;
    ScreenRect area;
    if (!workArea(area))
        return;
    const IRect r = windowRect();
    // From the origin, as the window was made there; each half truncated toward zero.
    IRect moved = IRect{0, 0, r.width(), r.height()}.moved((area.width - r.width()) / 2,
                                                           (area.height - r.height()) / 2);
    // Keeps the top left corner, and with it the caption, inside the work area. A window 1024 wide
    // in an area 800 wide would start at -112 and is moved to the area's left edge; the surplus
    // then hangs over on the right.
    if (moved.left < area.x)
        moved = moved.moved(area.x - moved.left, 0);
    if (moved.top < area.y)
        moved = moved.moved(0, area.y - moved.top);
    int top = 0, left = 0, bottom = 0, right = 0;
    m_native->borders(top, left, bottom, right);
    m_native->setPosition(moved.left + left, moved.top + top);
}

bool IWindowSimpleWin32::SwitchToFullscreen()
{
    if (m_fullScreen)
        return true;
    // Must be read before the border goes, because windowRect counts the borders in.
    m_saved = windowRect();
    // Set before the geometry changes, so that checkClientSize ignores the size changes of the
    // switch. The flag stays set even when there is no native window or the display's bounds are
    // unknown.
    m_fullScreen = true;
    if (!m_native)
        return true;
    ScreenRect display;
    if (!displayBounds(display))
        return true;
    // The border is removed first, so that the client area alone covers the display.
    m_native->setBordered(false);
    m_native->setPosition(display.x, display.y);
    m_native->setClientSize(display.width, display.height);
    m_native->setTopmost(true);
    m_native->raise();
    return true;
}

bool IWindowSimpleWin32::SwitchToWindowed()
{
    if (!m_fullScreen)
        return true;
    m_fullScreen = false;
    if (m_native) {
        m_native->setTopmost(false);
        // The border has to be back before moveWindowRect, which subtracts the current borders
        // from the saved rectangle.
        m_native->setBordered(true);
        moveWindowRect(m_saved);
    }
    std::int32_t w = 0, h = 0;
    getClientSize(w, h);
    // The viewport covers the whole client area again until someone sets another; the transform is
    // left as it is.
    m_viewport = IRect{0, 0, w, h};
    return true;
}

bool IWindowSimpleWin32::show(bool visible)
{
    if (m_native)
        m_native->show(visible);
    return true;
}

void IWindowSimpleWin32::minimize(bool minimise)
{
    if (m_native)
        m_native->minimize(minimise);
}

void IWindowSimpleWin32::setBackgroundColor(std::uint32_t argb)
{
    m_background = argb;
    invalidate();
}

bool IWindowSimpleWin32::setPosition(std::int32_t x, std::int32_t y)
{
    // The position is that of the outer corner, caption and borders included, and matches what
    // getPosition reports. The size is carried along unchanged.
    const IRect r = windowRect();
    moveWindowRect(r.moved(x - r.left, y - r.top));
    return true;
}

void IWindowSimpleWin32::getPosition(std::int32_t& x, std::int32_t& y) const
{
    const IRect r = windowRect();
    x = r.left;
    y = r.top;
}

// The size is that of the client area, without the borders, unlike the rectangles of windowRect
// and moveWindowRect.
bool IWindowSimpleWin32::setClientSize(std::int32_t width, std::int32_t height)
{
    if (m_native)
        m_native->setClientSize(width, height);
    return true;
}

void IWindowSimpleWin32::getClientSize(std::int32_t& width, std::int32_t& height) const
{
    // Both values are written in any case: they are 0 when there is no native window.
    int w = 0, h = 0;
    if (m_native)
        m_native->clientSize(w, h);
    width = w;
    height = h;
}

void IWindowSimpleWin32::setViewport(const IRect& viewport, const AffineTransform2D& clientToLogical)
{
    IWindow::setViewport(viewport, clientToLogical);
    // The border bands follow from the viewport, so a new one needs a repaint.
    invalidate();
}

void IWindowSimpleWin32::setCursor(std::int32_t kind)
{
    // Setting the same kind again does nothing. The cursor is applied anew from m_cursorKind when
    // WM::SETCURSOR arrives over the client area.
    if (kind == m_cursorKind)
        return;
    m_cursorKind = kind;
    applyCursor(kind);
}

void IWindowSimpleWin32::setTopmost(bool topmost)
{
    if (m_native)
        m_native->setTopmost(topmost);
}

void IWindowSimpleWin32::setFocus()
{
    if (m_native)
        m_native->raise();
}

void IWindowSimpleWin32::invalidate()
{
    if (m_native)
        m_native->invalidate();
}

// Gives the command number that the callback's onAppCommand understands: 9 for Alt+Tab, 1 for
// Alt+Enter, 4 for Alt+F4. 0 means no command, which includes the same keys without Alt.
int IWindowSimpleWin32::keyToCommand(int key, int modifiers)
{
    if (!(modifiers & EventModifier::Alt))
        return 0;
    switch (key) {
    case VK::TAB:
        return 9;
    case VK::RETURN:
        return 1;
    case VK::F4:
        return 4;
    default:
        return 0;
    }
}

std::uint16_t IWindowSimpleWin32::getModifiers()
{
    // The top bit of the 16-bit key state says that the key is down now.
    auto down = [](int vk) { return (getKeyState(vk) & 0x8000) != 0; };
    std::uint16_t bits = 0;
    // The three modifiers share one RightHand bit. Left Shift together with right Alt gives Shift,
    // Alt and RightHand, so the bit alone does not tell which key was the right one.
    if (down(VK::SHIFT))
        bits |= EventModifier::Shift | (down(VK::RSHIFT) ? EventModifier::RightHand : 0);
    if (down(VK::CONTROL))
        bits |= EventModifier::Ctrl | (down(VK::RCONTROL) ? EventModifier::RightHand : 0);
    if (down(VK::MENU))
        bits |= EventModifier::Alt | (down(VK::RMENU) ? EventModifier::RightHand : 0);
    return bits;
}

void IWindowSimpleWin32::clientToLogical(std::int32_t& x, std::int32_t& y) const
{
    FloatPoint p{static_cast<float>(x), static_cast<float>(y)};
    m_transform.transformInPlace(p);
    // Adding a half before the cast rounds positive values to the nearest integer: 10.6 becomes 11
    // and 10.4 becomes 10.
    x = static_cast<std::int32_t>(p.x + 0.5f);
    y = static_cast<std::int32_t>(p.y + 0.5f);
}

IRect IWindowSimpleWin32::clientToLogical(const IRect& rect) const
{
    IRect r = rect;
    // The two corners are converted and rounded separately, so rectangles that touch in client
    // coordinates still share their edge afterwards.
    clientToLogical(r.left, r.top);
    clientToLogical(r.right, r.bottom);
    return r;
}

void IWindowSimpleWin32::getCursorPosition(std::int32_t& x, std::int32_t& y) const
{
    int sx = 0, sy = 0, cx = 0, cy = 0;
    cursorPosition(sx, sy);
    if (m_native)
        m_native->position(cx, cy);
    // The cursor is known in desktop coordinates, so the client origin is taken off before the
    // transform: a cursor at (500, 400) over a client area at (104, 130) is at (396, 270).
    x = sx - cx;
    y = sy - cy;
    clientToLogical(x, y);
}

// Splits the client area around the viewport into up to four bands that do not overlap, and
// returns how many there are. Top and bottom take the full width, left and right only the
// viewport's height. For a client area of 1000 by 700 and a viewport of (100, 50, 900, 650) they
// are (0, 0, 1000, 50), (0, 650, 1000, 700), (0, 50, 100, 650) and (900, 50, 1000, 650). Empty
// bands are left out.
int IWindowSimpleWin32::borderBands(IRect bands[4]) const
{
    std::int32_t w = 0, h = 0;
    getClientSize(w, h);
    const IRect& v = m_viewport;
    int n = 0;
    auto add = [&](IRect r) {
        if (r.width() > 0 && r.height() > 0)
            bands[n++] = r;
    };
    add({0, 0, w, v.top});
    add({0, v.bottom, w, h});
    add({0, v.top, v.left, v.bottom});
    add({v.right, v.top, w, v.bottom});
    return n;
}

void IWindowSimpleWin32::paintBorders()
{
    IRect bands[4];
    const int n = borderBands(bands);
    ScreenRect rects[4];
    for (int i = 0; i < n; ++i)
        rects[i] = ScreenRect{bands[i].left, bands[i].top, bands[i].width(), bands[i].height()};
    // The mask drops the alpha byte: 0xFF336699 is filled as 0x336699.
    if (m_native)
        m_native->fillRects(rects, n, m_background & 0xFFFFFFu);
}

void IWindowSimpleWin32::queue(std::unique_ptr<IEvent> event)
{
    // Without a queue the event is simply destroyed on return, so callers need not check first.
    if (m_queue)
        m_queue->push(std::move(event));
}

// --- The window procedure.

std::intptr_t IWindowSimpleWin32::wndProc(const WindowMessage& m)
{
    // Some cases return their own result and skip the default; others do their work and then let
    // defaultProc finish. The result goes back to whoever delivered the message.
    switch (m.message) {
    case WM::DESTROY:
        return onDestroy();
    case WM::SIZE:
        onSize(m);
        return defaultProc(m);
    case WM::ACTIVATE:
        onActivate(m.wParam);
        return defaultProc(m);
    case WM::APP_ACTIVATE_REQUEST:
        // The hand-off from a second instance: come back and to the front.
        if (m_minimized || (m_native && m_native->minimized()))
            minimize(false);
        setFocus();
        return 0;
    case WM::PAINT:
        return onPaint(m);
    case WM::CLOSE:
        // A callback that refuses keeps the window, and no quit message is posted. Without a
        // callback the window closes.
        if (m_callback && !m_callback->onClose())
            return 1;
        postQuitMessage();
        // Destroys the window, which may delete this object.
        return defaultProc(m);
    case WM::ERASEBKGND:
        return m_fullScreen ? 1 : defaultProc(m);
    case WM::SETCURSOR:
        // Over the client area the cursor chosen by setCursor applies, elsewhere kind 1. The
        // choice in m_cursorKind is not changed by that.
        if (static_cast<std::intptr_t>(lowWord(static_cast<std::uintptr_t>(m.lParam))) == HTCLIENT)
            return applyCursor(m_cursorKind);
        applyCursor(1);
        return 1;
    case WM::GETMINMAXINFO:
        if (m.minMax && m_callback) {
            MinMaxInfo& info = *m.minMax;
            // The limits are written straight into the message's structure. Only the minimum is
            // also passed to the native window, and only when the callback says it filled them in.
            if (m_callback->getMinMaxSize(info.minWidth, info.minHeight, info.maxWidth, info.maxHeight) && m_native)
                m_native->setMinimumSize(info.minWidth, info.minHeight);
        }
        return defaultProc(m);
    case WM::COPYDATA:
        // Accepted only with the URL tag and fewer than 1024 bytes; other data does not reach the
        // callback. The result is 1 for accepted data even when no callback is set.
        if (m.copyData && m.copyData->tag == kCopyDataUrlTag && m.copyData->bytes.size() < 1024) {
            if (m_callback)
                m_callback->onCopyData(TWString(m.copyData->bytes));
            return 1;
        }
        return defaultProc(m);
    case WM::DISPLAYCHANGE:
        if (m_callback)
            m_callback->onDisplayChange();
        return 0;
    case WM::NCHITTEST:
        return m_fullScreen ? HTCLIENT : defaultProc(m);
    case WM::KEYDOWN:
    case WM::SYSKEYDOWN:
    case WM::KEYUP:
    case WM::CHAR:
        return onKey(m);
    case WM::IME_STARTCOMPOSITION:
    case WM::IME_COMPOSITION:
    case WM::IME_ENDCOMPOSITION:
        return onInputMethod(m);
    case WM::SYSKEYUP:
        return defaultProc(m);
    case WM::COMMAND:
        if (m_callback)
            m_callback->onCommand(m.wParam);
        return defaultProc(m);
    case WM::SYSCOMMAND:
        return onSysCommand(m);
    case WM::MENUCHAR:
        return 0x10000;
    case WM::MOUSEMOVE:
    case WM::LBUTTONDOWN:
    case WM::LBUTTONUP:
    case WM::LBUTTONDBLCLK:
    case WM::RBUTTONDOWN:
    case WM::RBUTTONUP:
    case WM::RBUTTONDBLCLK:
    case WM::MBUTTONDOWN:
    case WM::MBUTTONUP:
    case WM::MBUTTONDBLCLK:
    case WM::MOUSEWHEEL:
    case WM::MOUSELEAVE:
        onMouse(m);
        return defaultProc(m);
    case WM::ENTERMENULOOP:
        TW_LOG(LogLevel::Debug, "RT", kClass, "OnEnterMenuLoop", "WM_ENTERMENULOOP");
        // The pause here is paired with the resume on WM::EXITMENULOOP. Pauses are counted by the
        // framework, so one must not be sent without the other.
        if (m_callback)
            m_callback->onPause(true);
        applyCursor(1);
        return defaultProc(m);
    case WM::EXITMENULOOP:
        TW_LOG(LogLevel::Debug, "RT", kClass, "OnExitMenuLoop", "WM_EXITMENULOOP");
        applyCursor(-1);
        if (m_callback)
            m_callback->onPause(false);
        return defaultProc(m);
    case WM::POWERBROADCAST:
        return onPower(m);
    case WM::ENTERSIZEMOVE:
        if (m_callback)
            m_callback->onPause(true);
        // While this is set, onSize leaves plain size changes alone. The new size is reported
        // once, by checkClientSize at the end of the drag, and the content is paused in the
        // meantime.
        m_inSizeMove = true;
        return 1;
    case WM::EXITSIZEMOVE:
        if (m_callback)
            m_callback->onPause(false);
        checkClientSize();
        m_inSizeMove = false;
        return 1;
    default:
        return defaultProc(m);
    }
}

// Stands in for the system's default handling and returns 0 for what it does not know. Closing
// runs through wndProc at each stage, so the full-screen and callback checks there apply to it
// too. After a close or destroy this object may be gone.
std::intptr_t IWindowSimpleWin32::defaultProc(const WindowMessage& m)
{
    switch (m.message) {
    case WM::CLOSE:
        // The default closing destroys the window.
        return wndProc(makeMessage(WM::DESTROY));
    case WM::SYSKEYDOWN:
        // Alt is checked again because WM::SYSKEYDOWN is also delivered for other system keys. The
        // close then asks the callback like any other.
        if (m.wParam == static_cast<std::uintptr_t>(VK::F4) && (getKeyState(VK::MENU) & 0x8000))
            return wndProc(makeMessage(WM::SYSCOMMAND, SC_CLOSE));
        return 0;
    case WM::SYSCOMMAND:
        // Windows uses the low four bits of a system command internally, so they are masked off
        // before comparing: 0xF012 is treated as 0xF010.
        switch (m.wParam & 0xFFF0) {
        case SC_CLOSE:
            return wndProc(makeMessage(WM::CLOSE));
        case SC_MINIMIZE:
            minimize(true);
            return 0;
        case SC_RESTORE:
            minimize(false);
            return 0;
        default:
            return 0;
        }
    case WM::NCHITTEST:
        return HTCLIENT;
    case WM::ERASEBKGND:
        return 1;
    default:
        return 0;
    }
}

std::intptr_t IWindowSimpleWin32::onDestroy()
{
    m_tracking = false;
    // The native window is gone before the callback is told, so a callback that asks for sizes
    // gets 0.
    if (m_native)
        m_native->destroy();
    m_native.reset();
    IWindowCallback* callback = m_callback;
    // Read before the callback runs. The delete is the last use of the object; nothing after it
    // may touch a member.
    const bool deleteSelf = !m_beingDestroyed;
    if (callback)
        callback->onDestroy();
    if (deleteSelf)
        delete this;
    return 0;
}

// Reports a new client size once: if it equals the last one reported, neither a repaint nor a
// callback follows. Full screen is left out and does not change the remembered size.
void IWindowSimpleWin32::checkClientSize()
{
    if (m_fullScreen)
        return;
    std::int32_t w = 0, h = 0;
    getClientSize(w, h);
    if (w == m_lastWidth && h == m_lastHeight)
        return;
    m_lastWidth = w;
    m_lastHeight = h;
    invalidate();
    if (m_callback)
        m_callback->onSize(w, h);
}

void IWindowSimpleWin32::onSize(const WindowMessage& m)
{
    // Pauses the content and returns before the size is looked at, so that the size of a minimised
    // window is never reported.
    if (m.wParam == SIZE_MINIMIZED) {
        if (m_callback)
            m_callback->onPause(true);
        m_minimized = true;
        m_maximized = false;
        return;
    }
    // A client height of 0 is no usable size and is ignored.
    if (highWordSigned(m.lParam) == 0)
        return;
    if (m.wParam == SIZE_MAXIMIZED) {
        // A window can go from minimised straight to maximised; the pause made on minimising has
        // to be taken back here as well.
        if (m_minimized && m_callback)
            m_callback->onPause(false);
        m_minimized = false;
        m_maximized = true;
        checkClientSize();
    } else if (m.wParam == SIZE_RESTORED) {
        // Coming back from maximised needs no resume, since maximising made no pause. Coming back
        // from minimised does. Any other size change is reported at once unless a drag is running.
        if (m_maximized) {
            m_maximized = false;
            checkClientSize();
        } else if (m_minimized) {
            if (m_callback)
                m_callback->onPause(false);
            m_minimized = false;
            checkClientSize();
        } else if (!m_inSizeMove) {
            checkClientSize();
        }
    }
}

void IWindowSimpleWin32::onActivate(std::uintptr_t wParam)
{
    // The low word holds how the window was activated, the high word whether it is minimised. An
    // activation by click makes onMouse hold back that click.
    m_clickActivated = lowWord(wParam) == WA_CLICKACTIVE;
    const bool active = lowWord(wParam) != WA_INACTIVE;
    const bool minimised = highWord(wParam) != 0;
    // Repeated messages with the same state do not reach the callback, but the minimised state
    // below is taken over each time.
    if (active != m_active) {
        m_active = active;
        TW_LOG(LogLevel::Debug, "RT", "IWindowWin32", "OnActivate",
               "WM_ACTIVATE  bActive=" << (active ? "true" : "false"));
        // A full-screen window lies above the others only while it is active; otherwise the
        // program the user switched to would stay hidden behind it. When it is being minimised
        // this is not needed.
        if (m_fullScreen) {
            if (active)
                setTopmost(true);
            else if (!minimised)
                setTopmost(false);
        }
        if (m_callback)
            m_callback->onActivate(active);
    }
    m_minimized = minimised;
}

std::intptr_t IWindowSimpleWin32::onPaint(const WindowMessage& m)
{
    IRect update;
    // Without a paint rectangle the whole client area is taken.
    if (m.paint) {
        update = IRect{m.paint->left, m.paint->top, m.paint->right, m.paint->bottom};
    } else {
        std::int32_t w = 0, h = 0;
        getClientSize(w, h);
        update = IRect{0, 0, w, h};
    }
    if (update.width() == 0 && update.height() == 0)
        return 0;
    const IRect& v = m_viewport;
    // Borders are painted only if the update reaches outside the viewport. With a viewport of
    // (100, 50, 900, 650), an update of (0, 0, 200, 200) does and (200, 100, 300, 200) does not.
    const bool inside = update.left >= v.left && update.top >= v.top && update.right <= v.right &&
                        update.bottom <= v.bottom;
    if (!inside)
        paintBorders();
    // The callback gets the rectangle in logical coordinates. It is not clipped to the viewport
    // first.
    if (m_callback)
        m_callback->onPaint(nullptr, clientToLogical(update));
    return 0;
}

std::intptr_t IWindowSimpleWin32::onMouse(const WindowMessage& m)
{
    if (!m_queue)
        return 0;
    std::int32_t x = lowWordSigned(m.lParam), y = highWordSigned(m.lParam);
    // Wheel messages carry desktop coordinates, while the other mouse messages carry client ones,
    // so the client origin is subtracted here.
    if (m.message == WM::MOUSEWHEEL) {
        int cx = 0, cy = 0;
        if (m_native)
            m_native->position(cx, cy);
        x -= cx;
        y -= cy;
    }
    // A leave message has no position of its own; its event uses the last one known.
    if (m.message != WM::MOUSELEAVE) {
        clientToLogical(x, y);
        m_mouseX = x;
        m_mouseY = y;
    }
    switch (m.message) {
    case WM::MOUSEMOVE:
        // There is no message for entering, so the first move after a leave makes the event,
        // queued ahead of the move itself.
        if (!m_tracking) {
            m_tracking = true;
            queue(std::make_unique<IEvent>(EventKind::MouseEnter, 0, 0, false, m_mouseX, m_mouseY));
        }
        queue(std::make_unique<IEvent>(m_mouseX, m_mouseY, static_cast<std::int32_t>(lowWord(m.wParam))));
        return 0;
    case WM::MOUSELEAVE:
        // Only a window that tracks the pointer hears that it left.
        if (m_tracking) {
            m_tracking = false;
            queue(std::make_unique<IEvent>(EventKind::MouseLeave, 0, 0, false, m_mouseX, m_mouseY));
        }
        return 0;
    case WM::MOUSEWHEEL: {
        const int d = highWordSigned(static_cast<std::intptr_t>(m.wParam));
        // Small turns in one direction add up, and a turn the other way starts afresh. The product
        // is computed in 64 bits so that it cannot overflow.
        if (static_cast<long long>(m_wheel) * d > 0)
            m_wheel += d;
        else
            m_wheel = d;
        // A full notch of 120 gives -30 steps, so the sign is reversed. A delta of 3 gives 0 and
        // is kept for the next message; 4 gives -1. Once an event is sent the sum starts again
        // from 0 and any remainder is dropped.
        const int steps = m_wheel * 30 / -120;
        if (steps == 0)
            return 0;
        queue(std::make_unique<IEvent>(EventKind::Wheel, steps, getModifiers(), false, m_mouseX, m_mouseY));
        m_wheel = 0;
        return 0;
    }
    default:
        break;
    }
    // Buttons are numbered 1, 2 and 4 for left, right and middle.
    int button = 0;
    int kind = EventKind::ButtonDown;
    switch (m.message) {
    case WM::LBUTTONDOWN:
    case WM::LBUTTONUP:
    case WM::LBUTTONDBLCLK:
        button = 1;
        break;
    case WM::RBUTTONDOWN:
    case WM::RBUTTONUP:
    case WM::RBUTTONDBLCLK:
        button = 2;
        break;
    default:
        button = 4;
        break;
    }
    switch (m.message) {
    case WM::LBUTTONDOWN:
    case WM::RBUTTONDOWN:
    case WM::MBUTTONDOWN:
        kind = EventKind::ButtonDown;
        if (m_doubleClickButton == button)
            m_doubleClickButton = 0;
        break;
    case WM::LBUTTONDBLCLK:
    case WM::RBUTTONDBLCLK:
    case WM::MBUTTONDBLCLK:
        kind = EventKind::DoubleClick;
        // Remembered so that the release that follows is reported as DoubleClickUp. Two quick
        // clicks thus give ButtonDown, ButtonUp, DoubleClick, DoubleClickUp. A plain press of the
        // same button clears it.
        m_doubleClickButton = button;
        break;
    default:
        kind = EventKind::ButtonUp;
        if (m_doubleClickButton == button) {
            kind = EventKind::DoubleClickUp;
            m_doubleClickButton = 0;
        }
        break;
    }
    if (m_clickActivated) {
        // The click that brought the window to the front is not input.
        if (kind == EventKind::ButtonUp)
            m_clickActivated = false;
        return 0;
    }
    queue(std::make_unique<IEvent>(kind, button, getModifiers(), false, m_mouseX, m_mouseY));
    return 0;
}

std::intptr_t IWindowSimpleWin32::onKey(const WindowMessage& m)
{
    const int key = static_cast<int>(m.wParam);
    // Bit 30 says that the key was already down before this message, which marks a repeat.
    const bool repeat = (static_cast<std::uintptr_t>(m.lParam) >> 30) & 1;
    if (m.message == WM::SYSKEYDOWN && (key == VK::TAB || key == VK::RETURN || key == VK::F4)) {
        const std::uint16_t modifiers = getModifiers();
        const int command = keyToCommand(key, modifiers);
        if (m_callback && command != 0) {
            std::int32_t x = 0, y = 0;
            getCursorPosition(x, y);
            // If the callback takes the command, a key event is still queued when there is a
            // queue, but the default does not run. If it declines, only the default runs: that
            // closes the window for Alt+F4 and does nothing for the other two.
            if (m_callback->onAppCommand(command, modifiers, x, y)) {
                if (m_queue)
                    queue(std::make_unique<IEvent>(EventKind::ButtonDown, key, modifiers, repeat, x, y));
                return 1;
            }
        }
        return defaultProc(m);
    }
    // The results are the same as with a queue: 0 for characters, 1 for keys.
    if (!m_queue)
        return m.message == WM::CHAR ? 0 : 1;
    std::int32_t x = 0, y = 0;
    getCursorPosition(x, y);
    std::uint16_t modifiers = getModifiers();
    switch (m.message) {
    case WM::KEYDOWN:
    case WM::SYSKEYDOWN:
    case WM::KEYUP: {
        // Both control keys share scan code 0x1D, so both carry the right-hand bit.
        const int scan = static_cast<int>((static_cast<std::uintptr_t>(m.lParam) >> 16) & 0x7F);
        // Scan code 0x36 is the right Shift key. The message itself names only Shift or Control,
        // so the side has to be read from bits 16 to 22 of lParam.
        if ((key == VK::SHIFT || key == VK::CONTROL) && (scan == 0x36 || scan == 0x1D))
            modifiers |= EventModifier::RightHand;
        const bool down = m.message != WM::KEYUP;
        // Windows sets bit 30 on each release too, so a release is never marked as a repeat.
        queue(std::make_unique<IEvent>(down ? EventKind::ButtonDown : EventKind::ButtonUp, key, modifiers,
                                       down && repeat, x, y));
        return 1;
    }
    default:
        queue(std::make_unique<IEvent>(EventKind::Character, key, modifiers, repeat, x, y));
        return 0;
    }
}

std::intptr_t IWindowSimpleWin32::onInputMethod(const WindowMessage& m)
{
    using Phase = InputMethodPayload::Phase;
    Phase phase = Phase::End;
    if (m.message == WM::IME_STARTCOMPOSITION)
        phase = Phase::Start;
    else if (m.message == WM::IME_COMPOSITION)
        phase = (m.lParam & GCS::RESULTSTR) ? Phase::Result : Phase::Update;
    // Built from pointer and length, so the text needs no terminator.
    TWWString text(m.text.data(), m.text.size());
    queue(std::make_unique<IEvent>(
        EventKind::InputMethod,
        std::make_unique<InputMethodPayload>(phase, std::move(text), static_cast<std::int32_t>(m.wParam))));
    return 0;
}

std::intptr_t IWindowSimpleWin32::onSysCommand(const WindowMessage& m)
{
    switch (m.wParam & 0xFFF0) {
    case SC_SIZE:
    case SC_MOVE:
    case SC_MAXIMIZE:
    case SC_KEYMENU:
        // A full-screen window must not be moved, resized or opened to its menu by keyboard, so
        // these commands stop here.
        return m_fullScreen ? 0 : defaultProc(m);
    case SC_NEXTWINDOW:
    case SC_PREVWINDOW:
    case SC_TASKLIST:
        // Without a callback task switching is allowed.
        if (m_callback && !m_callback->allowTaskSwitch())
            return 0;
        return defaultProc(m);
    case SC_SCREENSAVE:
        TW_LOG(LogLevel::Debug, "RT", kClass, "wndProc", "=> SC_SCREENSAVE");
        return defaultProc(m);
    case SC_MONITORPOWER:
        TW_LOG(LogLevel::Debug, "RT", kClass, "wndProc", "=> SC_MONITORPOWER lParam=" << m.lParam);
        return defaultProc(m);
    default:
        return defaultProc(m);
    }
}

std::intptr_t IWindowSimpleWin32::onPower(const WindowMessage& m)
{
    // The one power message whose result matters: 0 from the callback denies the suspension.
    // Without a callback the request is logged below and granted with 1.
    if (m.wParam == PBT_APMQUERYSUSPEND && m_callback)
        return m_callback->OnPowerNotification(0) != 0 ? 1 : BROADCAST_QUERY_DENY;
    const char* text = "";
    switch (m.wParam) {
    case PBT_APMQUERYSUSPEND:
        text = "Request for permission to suspend.";
        break;
    case PBT_APMQUERYSUSPENDFAILED:
        text = "Suspension request denied.";
        break;
    case PBT_APMSUSPEND:
        if (m_callback)
            m_callback->OnPowerNotification(1);
        text = "System is suspending operation";
        break;
    case PBT_APMRESUMECRITICAL:
        text = "Operation resuming after critical suspension.";
        break;
    case PBT_APMRESUMESUSPEND:
        text = "Operation resuming after suspension.";
        break;
    case PBT_APMBATTERYLOW:
        text = "Battery power is low.";
        break;
    case PBT_APMPOWERSTATUSCHANGE:
        text = "Power status has changed.";
        break;
    case PBT_APMOEMEVENT:
        text = "OEM-defined event occurred.";
        break;
    case PBT_APMRESUMEAUTOMATIC:
        // Kind 2 resumes the content. Windows sends the automatic message on each wake-up and may
        // send PBT_APMRESUMESUSPEND after it, so that one is only logged; acting on both would
        // resume twice for one pause.
        if (m_callback)
            m_callback->OnPowerNotification(2);
        text = "Operation resuming automatically after event.";
        break;
    default:
        break;
    }
    TW_LOG(LogLevel::Debug, "RT", kClass, "wndProc", "WM_POWERBROADCAST msg=" << text);
    return 1;
}

} // namespace TW
