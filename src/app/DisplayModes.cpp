// The framework's display modes: full screen with a changed display mode and
// its fallbacks, full-screen windowed and captioned windows, the fit of the
// logical desktop into the window, the update strategy, stretching, and the
// message filter's own keys.
#include "app/IAppFramework.h"
#include "app/WindowsKey.h"
#include "foundation/AppLog.h"
#include "platform/WindowMessages.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "scenegraph/IScene.h"
#include "scenegraph/NodeClassDescription.h"

#include <algorithm>

namespace TW {

namespace {

// The two pixel format codes the full-screen fallback steps between, with the same values that
// formatName turns into text.
constexpr std::int32_t kPix24 = 8;
constexpr std::int32_t kPix32 = 16;
// The update strategy code wanted when the desktop scene is missing or states no preference.
constexpr std::int32_t kDirtyRects = 3;

// Gives the text for the log only; a code not listed here reads as kPixUnknown, and no mode
// decision rests on the result.
const char* formatName(std::int32_t code)
{
    switch (code) {
    case 0:
        return "kPixUseCurrent";
    case 1:
        return "kPixPalette8";
    case 4:
        return "kPix16";
    case 8:
        return "kPix24";
    case 16:
        return "kPix32";
    default:
        return "kPixUnknown";
    }
}

#define TW_MODE_LOG(category, method, text) TW_LOG(LogLevel::Info, category, "IAppFramework", method, text)

// A zero width or height asked of a mode switch is the runtime's start-up one.
void defaultToStartupSize(const IRuntime* runtime, std::int32_t& width, std::int32_t& height)
{
    // Each side is replaced on its own, so 0 x 600 keeps its 600. Without a runtime a zero stays
    // zero.
    if (width == 0 && runtime)
        width = runtime->startupDesktopWidth();
    if (height == 0 && runtime)
        height = runtime->startupDesktopHeight();
}

} // namespace

// A display mode change needs the setting, a video card and the card's own consent. When one is
// lacking, ChangeToFullscreenOrWindow uses a full-screen window instead.
bool IAppFramework::canChangeResolution() const
{
    AGraphicsSystem* graphics = graphicsSystem();
    AVideoCard* card = graphics ? graphics->videoCard() : nullptr;
    return m_settings.allowResolutionChanges() && card && card->canChangeDisplayMode();
}

// Turns the current m_fullScreen round and asks for the start-up desktop size, or 1024 x 768
// without a runtime. Answers false, with nothing changed, when windowed switching is not allowed.
bool IAppFramework::ToggleFullscreen()
{
    TW_MODE_LOG("Graphics", "ToggleFullscreen", "ToggleFullscreen - switching screen modes...");
    if (!m_windowedSwitchingAllowed)
        return false;
    const std::int32_t width = m_runtime ? m_runtime->startupDesktopWidth() : 1024;
    const std::int32_t height = m_runtime ? m_runtime->startupDesktopHeight() : 768;
    AGraphicsSystem* graphics = graphicsSystem();
    return ChangeToFullscreenOrWindow(!m_fullScreen, width, height, graphics ? graphics->currentPixelFormat() : 0);
}

// Full screen is tried as a real mode change first, then as a window of the card's size, then as a
// window of the requested size. The viewport and audio steps at the end run whether or not the
// switch worked.
bool IAppFramework::ChangeToFullscreenOrWindow(bool fullScreen, std::int32_t width, std::int32_t height,
                                               std::int32_t pixelFormat)
{
    const std::uint32_t start = getAppClockMs();
    bool result = false;
    AGraphicsSystem* graphics = graphicsSystem();
    if (fullScreen) {
        if (canChangeResolution() && SwitchToFullscreenMode(width, height, pixelFormat)) {
            result = true;
        } else {
            TW_MODE_LOG("Graphics", "ToggleFullscreen",
                        "ChangeToFullscreenOrWindow - Going to FULLSCREEN WINDOWED mode...");
            AVideoCard* card = graphics ? graphics->videoCard() : nullptr;
            // The card's figures are refreshed first, because SwitchToDesktopWindowMode counts a
            // window as full screen only when its size equals the display's.
            if (card)
                card->updateVideoData();
            result = card && SwitchToDesktopWindowMode(card->width(), card->height(), pixelFormat);
            if (!result)
                result = SwitchToDesktopWindowMode(width, height, pixelFormat);
        }
    } else {
        result = SwitchToDesktopWindowMode(width, height, pixelFormat);
    }
    if (m_window) {
        IRect viewport;
        AffineTransform2D clientToLogical;
        if (graphics && graphics->screenViewport(viewport, clientToLogical))
            m_window->setViewport(viewport, clientToLogical);
        // Audio is set up on the first switch that finds a window and a runtime without an engine.
        // When none can be made the runtime stays without one, and a later switch tries again.
        if (m_runtime && !m_runtime->audioEngine()) {
            GetAudioAPIs();
            if (std::unique_ptr<TWAudio::AAudioEngine> engine = createAudioWavePlayer())
                m_runtime->AdoptAudioWavePlayer(std::move(engine));
        }
    }
    TW_MODE_LOG("RT", "ChangeToFullscreenOrWindow", "Time in funtion=" << (getAppClockMs() - start));
    return result;
}

bool IAppFramework::SwitchToFullscreenMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat)
{
    if (m_modeSwitching)
        return false;
    // Paused until the mode has settled. Each way out below this point calls onPause(false), and a
    // new early return must do so too.
    onPause(true);
    defaultToStartupSize(m_runtime.get(), width, height);
    if (pixelFormat == 0 && m_runtime)
        pixelFormat = m_runtime->startupColourMode();
    // Set before the attempts and left set when they fail; SwitchToDesktopWindowMode, the caller's
    // next step, works the flag out again from the sizes.
    m_fullScreen = true;
    TW_MODE_LOG("RT", "SwitchToFullscreenMode",
                "Attempting FULLSCREEN mode: w=" << width << " h=" << height
                                                 << " pixelFormat=" << formatName(pixelFormat));
    // While this is set onSize does nothing and a nested switch is refused, so a size change
    // arriving in the middle cannot lay out the content for a half-changed mode.
    m_modeSwitching = true;
    AGraphicsSystem* graphics = graphicsSystem();
    const std::int32_t canvasWidth = m_runtime ? m_runtime->desktopWidth() : width;
    const std::int32_t canvasHeight = m_runtime ? m_runtime->desktopHeight() : height;
    // Zero from setFullscreenModeFor is success. A missing graphics system counts as a failed
    // attempt, which is why graphics is used unchecked once ok is true.
    auto attempt = [&](std::int32_t format) {
        return graphics &&
            graphics->setFullscreenModeFor(m_window, width, height, format, canvasWidth, canvasHeight) == 0;
    };
    bool ok = attempt(pixelFormat);
    if (!ok) {
        // A request for 16 runs through 16, 8 and 0; a request for 4 goes from 4 straight to 0.
        if (pixelFormat == kPix32) {
            TW_MODE_LOG("Graphics", "SwitchToFullscreenMode",
                        "Attempting FULLSCREEN mode: First Attempt FAILED. Trying to use 24-bit depth");
            ok = attempt(kPix24);
        }
        if (!ok) {
            TW_MODE_LOG("Graphics", "SwitchToFullscreenMode",
                        "Attempting FULLSCREEN mode: 24-bit Attempt FAILED. Trying to use current bit depth");
            ok = attempt(0);
        }
        if (!ok) {
            TW_MODE_LOG("Graphics", "SwitchToFullscreenMode",
                        "Attempting FULLSCREEN mode: Second Attempt FAILED. Running with current parameters.");
            TW_MODE_LOG("Graphics", "SwitchToFullscreenMode",
                        "Failed to change Vidoe Resolution, will run in fullscreen stretched mode.");
            // The flag must be cleared before returning, otherwise the caller's fallback to a
            // window would be refused.
            m_modeSwitching = false;
            onPause(false);
            return false;
        }
    }
    TW_MODE_LOG("Graphics", "SwitchToFullscreenMode", "Successfully changed to FULLSCREEN mode.");
    if (m_runtime && m_window)
        m_window->SwitchToFullscreen();
    // Cleared before onSize, which would otherwise return at once and leave the content unfitted.
    m_modeSwitching = false;
    // The client area may differ from the size asked for, so outside windowed mode the content is
    // fitted to what the window really has.
    if (graphics->getMode() != AGraphicsSystem::Windowed && m_window)
        m_window->getClientSize(width, height);
    onSize(width, height);
    if (m_window)
        WindowsKey::setWindow(m_window->handle());
    // A failed hook does not undo the switch: it is logged and blocking is turned on all the same.
    // messageFilter passes window messages to WindowsKey::hookProc in either case.
    const bool hooked = WindowsKey::capture();
    m_windowsKeyTaken = true;
    WindowsKey::setBlocked(true);
    if (!hooked)
        TW_LOG(LogLevel::Info, "RT", "WindowsKey", "capture", "Failed to set low level keyboard hook.");
    graphics->invalidateRect(nullptr);
    onPause(false);
    return true;
}

// Serves both kinds of window: a size equal to the display's gives the full-screen one, another
// size the captioned one. Answers false only while another switch is under way; the result of
// setWindowedModeFor is deliberately dropped.
bool IAppFramework::SwitchToDesktopWindowMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat)
{
    TW_MODE_LOG("RT", "SwitchToDesktopWindowMode", "Changing to desktop WINDOW mode");
    if (m_modeSwitching)
        return false;
    onPause(true);
    defaultToStartupSize(m_runtime.get(), width, height);
    m_modeSwitching = true;
    AGraphicsSystem* graphics = graphicsSystem();
    const std::int32_t canvasWidth = m_runtime ? m_runtime->desktopWidth() : width;
    const std::int32_t canvasHeight = m_runtime ? m_runtime->desktopHeight() : height;
    if (graphics)
        (void)graphics->setWindowedModeFor(m_window, canvasWidth, canvasHeight, pixelFormat);
    AVideoCard* card = graphics ? graphics->videoCard() : nullptr;
    if (card)
        card->updateVideoData();
    const std::int32_t displayWidth = card ? card->width() : 0;
    const std::int32_t displayHeight = card ? card->height() : 0;
    // Without a card the display size is unknown, so the window never counts as full screen.
    m_fullScreen = card && width == displayWidth && height == displayHeight;
    if (m_runtime && m_window) {
        if (m_fullScreen) {
            m_window->SwitchToFullscreen();
        } else {
            m_window->SwitchToWindowed();
            // A window is doubled only when both sides fit: 800 x 600 becomes 1600 x 1200 on a
            // 2560 x 1440 display but stays as it is on 1920 x 1080, where 1080 is less than 1200.
            if (displayHeight >= 2 * height && displayWidth >= 2 * width) {
                width *= 2;
                height *= 2;
            }
            m_window->setClientSize(width, height);
            // Centred across, with a third of the spare height above: 800 x 600 on 1920 x 1080
            // lands at 560, 160.
            m_window->setPosition((displayWidth - width) / 2, (displayHeight - height) / 3);
        }
    }
    m_modeSwitching = false;
    onSize(width, height);
    // Asked for here as well because onSize returns before reaching it when the desktop size is
    // not positive.
    selectUpdateStrategy();
    WindowsKey::setBlocked(false);
    if (graphics)
        graphics->invalidateRect(nullptr);
    onPause(false);
    return true;
}

// Fits the desktop into a client area of the given size and centres it. Stretching an 800 x 600
// desktop into 1920 x 1080 gives ratios of 2.4 and 1.8; the smaller one wins, so the content is
// 1440 x 1080 with 240 free on the left.
void IAppFramework::onSize(std::int32_t width, std::int32_t height)
{
    if (m_modeSwitching)
        return;
    const std::int32_t desktopWidth = m_runtime ? m_runtime->desktopWidth() : 1024;
    const std::int32_t desktopHeight = m_runtime ? m_runtime->desktopHeight() : 768;
    // Both sizes are divisors below.
    if (desktopWidth <= 0 || desktopHeight <= 0)
        return;
    float scale = 1.0f;
    if (m_stretchToWindow) {
        const float sx = static_cast<float>(width) / static_cast<float>(desktopWidth);
        const float sy = static_cast<float>(height) / static_cast<float>(desktopHeight);
        scale = sx < sy ? sx : sy;
    }
    const auto contentWidth = static_cast<std::int32_t>(static_cast<float>(desktopWidth) * scale + 0.5f);
    const auto contentHeight = static_cast<std::int32_t>(static_cast<float>(desktopHeight) * scale + 0.5f);
    // Negative when the content is larger than the window: an unstretched 800 x 600 desktop in 640
    // x 480 starts at -80, -60, so it is cut equally on both sides.
    const std::int32_t left = (width - contentWidth) / 2;
    const std::int32_t top = (height - contentHeight) / 2;
    setContentRect(IRect{left, top, left + contentWidth, top + contentHeight});
}

void IAppFramework::setContentRect(const IRect& rect)
{
    AGraphicsSystem* graphics = graphicsSystem();
    if (!graphics || !graphics->screenArtist())
        return;
    // Set first and then read back, so that the window gets the viewport and transform the
    // graphics system really uses.
    graphics->setScreenViewport(rect);
    if (m_window) {
        IRect viewport;
        AffineTransform2D clientToLogical;
        if (graphics->screenViewport(viewport, clientToLogical))
            m_window->setViewport(viewport, clientToLogical);
    }
    selectUpdateStrategy();
}

void IAppFramework::selectUpdateStrategy()
{
    AGraphicsSystem* graphics = graphicsSystem();
    if (!graphics || !graphics->screenArtist())
        return;
    std::int32_t wanted = kDirtyRects;
    if (ISceneGraph* desktop = m_runtime ? m_runtime->desktopSceneGraph() : nullptr)
        if (desktop->GetClassID() == NodeClassId::IScene)
            if (auto* scene = dynamic_cast<IScene*>(desktop); scene && scene->preferredUpdateStrategy() != 0)
                wanted = scene->preferredUpdateStrategy();
    // A strategy of the wanted type stays in place, as this runs on every resize and need not
    // replace it each time.
    AUpdateStrategy* current = graphics->getUpdateStrategy();
    if (current && current->getType() == wanted)
        return;
    // The graphics system keeps the update-areas setting across the change.
    graphics->setUpdateStrategyCode(wanted);
}

// Switching on is dropped without a log line unless the renderer, the settings and the hardware
// check all agree; switching off always goes through.
void IAppFramework::SetStretchDesktopToWindow(bool on)
{
    AGraphicsSystem* graphics = graphicsSystem();
    if (on &&
        !(graphics && graphics->rendererCapability(1) == 1 && m_settings.hardwareStretchEnabled() &&
          graphics->checkHardwareStretch(800, 600)))
        return;
    m_stretchToWindow = on;
    TW_MODE_LOG("RT", "SetStretchDesktopToWindow", "StretchContentToWindow = " << on);
    if (m_window) {
        std::int32_t w = 0, h = 0;
        // The scale in onSize depends on the flag just changed, so the content is fitted again at
        // once.
        m_window->getClientSize(w, h);
        onSize(w, h);
    }
}

// The final onSize reads the desktop size from the runtime and not from these arguments, so the
// runtime must already hold the new size for the fit to use it.
void IAppFramework::setDesktopSize(std::int32_t width, std::int32_t height)
{
    AGraphicsSystem* graphics = graphicsSystem();
    if (graphics)
        graphics->setDesktopSize(width, height);
    selectUpdateStrategy();
    if (m_window) {
        std::int32_t w = 0, h = 0;
        m_window->getClientSize(w, h);
        onSize(w, h);
    }
    if (m_performance.autoStartDue(m_stretchToWindow, width))
        m_performance.start(true);
}

// True means the message was dealt with here. WindowsKey sees each window message first, so a key
// it blocks goes no further.
bool IAppFramework::messageFilter(const Platform::DesktopMessage& message)
{
    namespace WM = Platform::WM;
    if (message.kind != Platform::DesktopMessage::Window)
        return false;
    const Platform::WindowMessage& m = message.message;
    if (WindowsKey::hookProc(0, m.message, static_cast<std::uint32_t>(m.wParam)))
        return true;
    if (m.message == WM::SYSKEYDOWN && (m.wParam == 0x13 || m.wParam == 0x50)) {
        TW_LOG(LogLevel::Info, "RT", "IAppFramework", "messageFilter", "Alt-P Pressed");
        // The key is swallowed even when there is no runtime to tell.
        if (m_runtime)
            m_runtime->onKeyPress();
        return true;
    }
    return false;
}

} // namespace TW
