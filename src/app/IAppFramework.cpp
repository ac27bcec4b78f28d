/*
 * Drives the application from start-up to exit: Init brings up graphics, then the runtime, then
 * the user session, and Run repeats queued messages, one frame and a wait until a quit message or
 * an exception. Messages pass messageFilter first, then dispatchMessage hands them to the main
 * window, whose callbacks come back here and are mostly forwarded to the runtime. Many methods
 * test m_runtime and m_window for null, because callbacks can arrive before Init, during teardown
 * or after the window has destroyed itself. The frame period is shared by the whole process under
 * a mutex, while the saved accessibility flags belong to the object and are put back when it dies.
 */
#include "app/IAppFramework.h"

#include "app/AppHooks.h"

#include "app/DeveloperTools.h"
#include "app/StandIns.h"
#include "app/WindowsKey.h"
#include "assets/KeyAssetFile.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/IPath.h"
#include "platform/DisplayLoss.h"
#include "runtime/IRuntime.h"
#include "runtime/PerformanceSampler.h"
#include "runtime/PlatformUtilities.h"

#include <atomic>
#include <exception>
#include <mutex>

namespace TW {

namespace {

const char* kClass = "IAppFramework";

// Guards g_framePeriod. An empty optional means the setting has not been read yet, which is
// different from a stored 0.
std::mutex g_periodMutex;
std::optional<std::uint32_t> g_framePeriod; // 0: no pacing

constexpr Platform::AccessibilityFeature kFeatures[3] = {Platform::AccessibilityFeature::StickyKeys,
                                                         Platform::AccessibilityFeature::ToggleKeys,
                                                         Platform::AccessibilityFeature::FilterKeys};
constexpr std::uint32_t kFeatureOn = 0x1;
constexpr std::uint32_t kHotKeys = 0x4 | 0x8;

} // namespace

// The print services are declared before m_printInstalled in the class, so they exist when they
// are installed and outlive the installation on destruction. Keep that order when adding members.
IAppFramework::IAppFramework(AConfigFile& config, const TWString& dataFolder, CommandLineOptions* options)
    : m_settings(config, dataFolder, options), m_endOfFrame(this, &IAppFramework::onNotification),
      m_printServices(printerSettingsFrom(config, dataFolder)), m_printInstalled(&setPrintServices, &m_printServices)
{
    // The accessibility hot keys must not pop up over the content.
    for (int i = 0; i < 3; ++i) {
        m_savedAccessibility[i] = Platform::accessibilityFlags(kFeatures[i]);
        // A feature the user has switched on keeps its flags untouched. For one that is off, only
        // the two kHotKeys bits are cleared: saved flags of 0x7E become 0x72, while 0x7F stays as
        // it is because bit 0x1 is set.
        if (!(m_savedAccessibility[i] & kFeatureOn))
            Platform::setAccessibilityFlags(kFeatures[i], m_savedAccessibility[i] & ~kHotKeys);
    }
}

IAppFramework::~IAppFramework()
{
    try {
        m_runtime.reset();
        m_keyCommandsInstalled.reset();
        m_userSession.reset();
        m_network.reset();
    } catch (...) {
        TW_LOG(LogLevel::Critical, "RT", kClass, "~IAppFramework", "Caught unknown exception while shutting down!");
    }
    // Writes back the flags exactly as the constructor read them, whatever onActivate set in
    // between.
    for (int i = 2; i >= 0; --i)
        Platform::setAccessibilityFlags(kFeatures[i], m_savedAccessibility[i]);
    if (m_windowsKeyTaken)
        WindowsKey::release();
    m_endOfFrame.disconnectAll();
    // The window is deleted here in the body, not left to later, because its teardown calls
    // onDestroy on this object. By then m_runtime is null, so that callback only clears m_window.
    delete m_window;
    m_window = nullptr;
}

std::unique_ptr<IRuntime> IAppFramework::createRuntime()
{
    return std::make_unique<IRuntime>();
}

std::unique_ptr<IUserLoggedIn> IAppFramework::createUserSession()
{
    if (std::unique_ptr<IUserLoggedIn> session = makeInstalledUserSession(m_settings, m_runtime.get()))
        return session;
    return std::make_unique<StandInUserSession>();
}

// The window argument is not read here; the main window arrives through setWindow. A failure
// leaves by exception, so a normal return is true.
bool IAppFramework::Init(const DisplaySettings& display, IWindow*, std::unique_ptr<AVideoCard> card,
                         std::unique_ptr<TWAudio::AAudioEngine> engine)
{
    auto info = [](const StringStream& text) {
        TW_LOG(LogLevel::Info, "RT", kClass, "Init", text.str());
    };
    auto line = [&](auto&&... parts) {
        StringStream s;
        (s << ... << parts);
        info(s);
    };
    line("--------------------- Initializing AppFramework ---------------------");
    getCpuInfo(m_cpu);
    line("RunInWindow       : ", m_settings.runInWindow());
    line("PauseWhenLoseFocus: ", m_settings.pauseWhenLoseFocus());
    line("LoginScene        : ", m_settings.loginScene());
    line("AudioEngine       : ", m_settings.audioEngine());
    // Copied before GetRenderAPIs runs, since that call may overwrite the setting with "Default";
    // the log thus shows the name that was asked for.
    const TWString renderEngine = m_settings.renderEngine();
    line("RenderEngine      : ", renderEngine.empty() ? TWString("(not set)") : renderEngine);
    setProjectFolder(m_settings.projDir());
    m_fullScreen = display.fullScreen;
    m_windowedSwitchingAllowed = m_settings.allowWindowedSwitching();
    m_taskSwitchAllowed = m_settings.allowTaskSwitch();
    GetRenderAPIs();
    line("--------------------- Initializing Graphics ---------------------");
    line("AllowResolutionChanges      : ", m_settings.allowResolutionChanges());
    line("StretchContentToWindow      : ", m_settings.stretchContentToWindow());
    line("HardwareStretchEnabled      : ", m_settings.hardwareStretchEnabled());
    line("MaxFrameRate                : ", m_settings.maxFrameRate());

    AGraphicsSystem* graphics = graphicsSystem();
    if (m_renderAPIs.empty())
        GetRenderAPIs();
    // The list has the requested renderer in front, as GetRenderAPIs ordered it. The video card is
    // handed over here and card must not be used afterwards.
    if (!graphics || !graphics->start(m_renderAPIs, std::move(card)))
        throw IException(5120, "Graphics System failed to initialize.");
    // First half of the stretching decision. It is made before the runtime exists because the
    // runtime receives this object in its Init and can ask for stretchDesktopToWindow; the
    // hardware check further down can only turn the value off.
    m_stretchToWindow = m_settings.stretchContentToWindow() && graphics->rendererCapability(1) == 1;

    line("--------------------- Installing Local Fonts ---------------------");
    graphics->installFonts(IPath::join({getProgramFolderOnly(), "Fonts"}));

    line("--------------------- Initializing Runtime ---------------------");
    // The old runtime is destroyed before the new one is built. A plain assignment would construct
    // the second while the first was still alive.
    m_runtime.reset();
    m_runtime = createRuntime();
    if (!m_runtime->Init(display, this))
        throw IException(5120, "Runtime failed to initialize.");
    if (engine)
        m_runtime->AdoptAudioWavePlayer(std::move(engine));
    m_userSession.reset();
    m_userSession = createUserSession();
    // Made once, even if Init runs again: the commands refer to the framework, not to a particular
    // runtime.
    if (!m_keyCommands) {
        m_keyCommands = std::make_unique<DeveloperKeyCommands>(*this);
        m_keyCommandsInstalled = std::make_unique<ScopedInstall<IKeyCommands*>>(&setKeyCommands, m_keyCommands.get());
    }
    line("Launched Dir      : ", m_runtime->programFolder());
    // The counterpart is removeListener in shutdown.
    m_runtime->addListener(IRuntime::endOfFrameAtom(), &m_endOfFrame);
    // Stretching stays on only if the setting, the renderer capability, the hardware setting and
    // this check all agree.
    if (m_stretchToWindow)
        m_stretchToWindow = m_settings.hardwareStretchEnabled() && graphics->checkHardwareStretch(800, 600);
    m_idleCounter = PerformanceSamplerRegistry::instance().registerCounter("Idle Time:", PerformanceSampler::Duration);
    m_performance.readCheckInterval();
    line("--------------------- AppFramework Initialization Completed ---------------------");
    return true;
}

void IAppFramework::forgetFramePeriod()
{
    // The next call of Run reads the setting again. A loop already running keeps the period it
    // copied at its start.
    std::lock_guard<std::mutex> lock(g_periodMutex);
    g_framePeriod.reset();
}

bool IAppFramework::Run()
{
    std::uint32_t period = 0;
    {
        std::lock_guard<std::mutex> lock(g_periodMutex);
        if (!g_framePeriod) {
            const std::int32_t rate = m_settings.maxFrameRate();
            // The division is cut to whole milliseconds: 60 frames per second gives 16, 30 gives
            // 33. A rate of zero or less means no pacing, and so does one above 1000, which
            // truncates to 0.
            g_framePeriod = rate > 0 ? static_cast<std::uint32_t>(1000.0f / static_cast<float>(rate)) : 0u;
        }
        period = *g_framePeriod;
    }
    // Takes back one pause, and only if there is one, so the count is not driven below zero.
    if (m_runtime && m_runtime->pauseCount() != 0)
        m_runtime->Resume();

    // The text goes in as an argument of "%s" so that a percent sign inside an exception message
    // is not taken for a format. Without a runtime the log is the only place left to report to.
    auto fatal = [this](const TWString& text) {
        if (m_runtime)
            m_runtime->FatalError("%s", text.c_str());
        else
            TW_LOG(LogLevel::Alert, "RT", kClass, "Run", text);
    };
    try {
        for (;;) {
            // The clock values are unsigned 32-bit, so the differences below stay right when the
            // clock wraps round to zero.
            const std::uint32_t t0 = getAppClockMs();
            bool quit = false;
            Platform::DesktopMessage message;
            // The queue is emptied before each frame. A quit message ends the draining at once,
            // and anything queued behind it is not dispatched.
            while (m_pump->peek(message)) {
                if (message.kind == Platform::DesktopMessage::Quit) {
                    logLostDisplay("Run");
                    quit = true;
                    break;
                }
                if (!messageFilter(message))
                    dispatchMessage(message);
            }
            if (quit)
                break;
            const std::uint32_t t1 = getAppClockMs();
            if (t1 - t0 >= 200)
                TW_LOG(LogLevel::Debug, "RT", kClass, "Run", "LONG TIME Processing OS Messages took=" << (t1 - t0));
            // Frames of a paused runtime are kept out of the timing check, as they say nothing
            // about drawing speed.
            if (m_performance.active() && !(m_runtime && m_runtime->isPaused()))
                m_performance.timedFrame([this] { RunGameLoopOnce(); });
            else
                RunGameLoopOnce();
            const std::uint32_t t2 = getAppClockMs();
            if (t2 - t1 >= 200)
                TW_LOG(LogLevel::Debug, "RT", kClass, "Run", "LONG TIME IN RunGameLoop took=" << (t2 - t1) << "ms");
            std::uint32_t idle = 0;
            if (period > 0) {
                const std::uint32_t pass = (t1 - t0) + (t2 - t1);
                if (pass >= 500)
                    TW_LOG(LogLevel::Debug, "RT", kClass, "Run",
                           "INFREQUENT RunGameLoop: time between updates=" << pass << "ms");
                // The wait covers what is left of the period: with a period of 16 and a pass of 5
                // the pump waits 11 ms. A pass of 16 or more goes straight on to the next one.
                if (pass < period) {
                    idle = period - pass;
                    m_pump->wait(idle);
                }
            }
            // Samples are in seconds, so 11 ms is added as 0.011. A pass without a wait adds 0,
            // and before Init the counter is -1 and nothing is added.
            if (m_idleCounter >= 0)
                PerformanceSamplerRegistry::instance().addSample(m_idleCounter, idle / 1000.0);
        }
    } catch (const IException& e) {
        fatal("Caught IException in IApp::Run()\n" + e.toString());
    } catch (const std::exception& e) {
        fatal(TWString("Caught std::exception in IApp::Run()\n") + e.what());
    } catch (...) {
        fatal("Unknown Exception Caught in IApp::Run()");
    }
    // Also reached after a caught exception, so the result does not tell a normal quit from a
    // fatal error.
    return true;
}

void logLostDisplay(const char* method)
{
    static std::atomic<bool> logged{false};
    // The display is tested first so that a call made while it is still there does not use up the
    // one message. The exchange lets a single caller through even if several arrive together.
    if (!Platform::displayLost() || logged.exchange(true))
        return;
    TW_LOG(LogLevel::Warning, "RT", kClass, method,
           "The display " << Platform::lostDisplayName() << " went away: shutting down.");
}

void IAppFramework::dispatchMessage(const Platform::DesktopMessage& message)
{
    if (message.kind != Platform::DesktopMessage::Window || !m_window)
        return;
    // A message with window id 0 is meant for no particular window and goes to the main one.
    if (message.windowId != 0 && message.windowId != m_window->windowId())
        return;
    Platform::WindowMessage m = message.message;
    // The pointer refers to the caller's message and is valid only during this call.
    if (m.message == Platform::WM::COPYDATA)
        m.copyData = &message.copyData;
    // The window may delete itself in there (closing): nothing of it is touched after.
    m_window->wndProc(m);
}

bool IAppFramework::RunGameLoopOnce()
{
    // A minimised window gets no frame, which also postpones showing it for the first time.
    if (m_window && m_window->getMinimized())
        return true;
    const bool result = m_runtime ? m_runtime->runFrame() : true;
    if (!m_firstFrameShown)
        showWithFirstFrame();
    return result;
}

void IAppFramework::showWithFirstFrame()
{
    // Set before the window test, so that the first pass without a window uses this up as well. A
    // window set later is not shown from here.
    m_firstFrameShown = true;
    if (!m_window)
        return;
    // Until now the window was hidden, so the screen showed the splash rather than an empty
    // window while the first frame was drawn. What was drawn to it unmapped is not kept: the
    // frame (borders included) is copied to it again at once.
    m_window->show(true);
    Platform::WindowMessage paint;
    paint.message = Platform::WM::PAINT;
    m_window->wndProc(paint);
    m_window->setFocus();
}

bool IAppFramework::shutdown()
{
    if (m_runtime)
        m_runtime->removeListener(IRuntime::endOfFrameAtom(), &m_endOfFrame);
    m_settings.save();
    return true;
}

bool IAppFramework::LogUserOut()
{
    // The old session is gone before its successor is made. Without a runtime none is made and
    // userSession() returns null from then on.
    if (m_userSession && m_userSession->isLoggedIn()) {
        m_userSession.reset();
        if (m_runtime)
            m_userSession = createUserSession();
    }
    return true;
}

bool IAppFramework::setWindow(IWindow* window)
{
    // Setting the same window again must not delete it. For a different one, its teardown calls
    // onDestroy, which clears m_window and the runtime's pointer before both get the new value
    // below. Null just drops the current window.
    if (m_window && m_window != window)
        delete m_window;
    m_window = window;
    if (m_runtime)
        m_runtime->setMainWindow(window);
    if (window)
        window->setCallback(this);
    return true;
}

void IAppFramework::redrawAll(int)
{
    AGraphicsSystem* graphics = graphicsSystem();
    if (!graphics || !graphics->hasScreenCanvas())
        return;
    const IRect canvas = graphics->screenCanvasRect();
    DrawContext context(graphics->screenArtist());
    context.setClipRect(canvas);
    AUpdateStrategy* strategy = graphics->getUpdateStrategy();
    // The clearing is bracketed as a frame of the update strategy, and the dirty rectangles are
    // dropped after presenting, since the whole canvas has just gone out.
    if (strategy)
        strategy->beginFrame(context, nullptr, graphics->screenArtist());
    graphics->invalidateRect(nullptr);
    const bool black = m_window && m_window->getFullscreen();
    graphics->clearScreenCanvas(black ? 0xFF000000u : 0xFFFFFFFFu);
    if (strategy)
        strategy->endFrame();
    graphics->present(m_window, false);
    if (strategy)
        strategy->clearDirtyRects();
}

const std::vector<TWString>& IAppFramework::GetRenderAPIs()
{
    const TWString requested = m_settings.renderEngine();
    AGraphicsSystem* graphics = graphicsSystem();
    m_renderAPIs = graphics ? graphics->rendererNames() : std::vector<TWString>{};
    if (requested == "Default")
        return m_renderAPIs;
    const auto it = std::find(m_renderAPIs.begin(), m_renderAPIs.end(), requested);
    if (it != m_renderAPIs.end()) {
        // Moves the requested name to the front and keeps the order of the others: with A, B, C
        // and a request for C the list becomes C, A, B.
        std::rotate(m_renderAPIs.begin(), it, it + 1);
        return m_renderAPIs;
    }
    // No setting at all is no request for a missing renderer: the first run says so plainly.
    if (requested.empty())
        TW_LOG(LogLevel::Info, "Graphics", kClass, "GetRenderAPIs", "No renderer requested; using default");
    else
        TW_LOG(LogLevel::Info, "Graphics", kClass, "GetRenderAPIs",
               "Requested renderer '" << requested << "' is not available; using default");
    m_settings.setRenderEngine("Default");
    return m_renderAPIs;
}

const std::vector<TWString>& IAppFramework::GetAudioAPIs()
{
    // An empty result is not remembered: the settings are asked again on the next call.
    if (m_audioAPIs.empty())
        m_audioAPIs = m_settings.audioAPIs();
    return m_audioAPIs;
}

// --- The window's notifications.

void IAppFramework::onPaint(void*, const IRect& rect)
{
    AGraphicsSystem* graphics = graphicsSystem();
    if (!graphics)
        return;
    // Without a runtime the desktop counts as 0 by 0, but the canvas is still presented.
    if (rect.width() == 0 && rect.height() == 0) {
        const IRect whole{0, 0, m_runtime ? m_runtime->desktopWidth() : 0, m_runtime ? m_runtime->desktopHeight() : 0};
        graphics->invalidateRect(&whole);
    } else {
        graphics->invalidateRect(&rect);
    }
    graphics->present(m_window, false);
}

bool IAppFramework::onClose()
{
    // A false result makes the window's WM::CLOSE handling stop, so the window stays open.
    return !m_runtime || m_runtime->scenesAcceptShutdown();
}

void IAppFramework::onDestroy()
{
    // Called from the window's own teardown, so the window is only forgotten here, not deleted.
    if (m_runtime)
        m_runtime->setMainWindow(nullptr);
    m_window = nullptr;
}

void IAppFramework::onActivate(bool active)
{
    if (m_runtime)
        m_runtime->onChangeOfFocus(active);
    if (active) {
        for (int i = 0; i < 3; ++i)
            if (!(m_savedAccessibility[i] & kFeatureOn))
                Platform::setAccessibilityFlags(kFeatures[i], m_savedAccessibility[i] & ~kHotKeys);
    } else {
        for (int i = 0; i < 3; ++i)
            Platform::setAccessibilityFlags(kFeatures[i], m_savedAccessibility[i]);
    }
}

bool IAppFramework::getMinMaxSize(int& minWidth, int& minHeight, int&, int&)
{
    // The maximum sizes are left as the caller set them. Before a runtime exists the minimum is
    // 1024 by 768.
    minWidth = m_runtime ? m_runtime->startupDesktopWidth() : 1024;
    minHeight = m_runtime ? m_runtime->startupDesktopHeight() : 768;
    return true;
}

bool IAppFramework::onAppCommand(int command, int, int, int)
{
    // The numbers come from keyToCommand in the window. True means the key is used up; false lets
    // the window apply its default, which is how command 4, Alt+F4, gets to close it.
    switch (command) {
    case 1:
        ToggleFullscreen();
        return true;
    case 9:
        return !m_taskSwitchAllowed;
    default:
        return false;
    }
}

void IAppFramework::onDisplayChange()
{
    if (AGraphicsSystem* graphics = graphicsSystem())
        graphics->invalidateRect(nullptr);
}

void IAppFramework::onPause(bool pause)
{
    if (!m_runtime) {
        TW_LOG(LogLevel::Error, "RT", kClass, "onPause", "App.onPause No RT!");
        return;
    }
    if (pause)
        m_runtime->Pause(true);
    else if (m_runtime->pauseCount() != 0)
        m_runtime->Resume();
}

int IAppFramework::OnPowerNotification(int kind)
{
    // Kind 1 announces sleep and kind 2 waking. Kind 0, the request for permission, falls through,
    // and the 1 returned grants it.
    if (kind == 1) {
        TW_LOG(LogLevel::Info, "App", kClass, "OnPowerNotification",
               "OnPowerNotification - Going to sleep, pausing...");
        onPause(true);
    } else if (kind == 2) {
        TW_LOG(LogLevel::Info, "App", kClass, "OnPowerNotification",
               "OnPowerNotification - Waking up, un-pausing...");
        onPause(false);
    }
    return 1;
}

void IAppFramework::onNotification(const Notification& notification)
{
    // Frames that end while the runtime has no main window are not passed on.
    if (notification.name == IRuntime::endOfFrameAtom() && m_runtime && m_runtime->mainWindow())
        onEndOfFrame();
}

} // namespace TW
