#pragma once
// The application framework: the base of the application object. It owns the
// runtime, the main window, the user session and the network object, keeps the
// application settings, answers the main window's notifications and runs the
// main loop: the queued messages, one runtime frame, then the rest of the frame
// period waited for (woken by any input), with the idle time of each pass as a
// sample of the counter "Idle Time:". Everything here runs on the main thread.
#include "foundation/MNotificationSender.h"
#include "foundation/SystemInfo.h"
#include "platform/Desktop.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"
#include "runtime/AudioServices.h"
#include "runtime/DisplaySettings.h"
#include "runtime/GraphicsServices.h"
#include "runtime/KeyCommands.h"
#include "foundation/ScopedInstall.h"
#include "graphics/Print.h"
#include "runtime/PerformanceMonitor.h"
#include "runtime/SessionServices.h"
#include "runtime/WindowServices.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace TW {

class IRuntime;

// Where the main loop takes its messages from and how it waits: the desktop's
// queue in the program, a scripted one in tests.
class IMessagePump {
public:
    virtual ~IMessagePump() = default;
    // Takes the oldest message; false when none is queued.
    virtual bool peek(Platform::DesktopMessage& message) = 0;
    // Waits up to the time, returning early on any input or message.
    virtual void wait(std::uint32_t milliseconds) = 0;
};

// The desktop's queue.
class DesktopMessagePump : public IMessagePump {
public:
    bool peek(Platform::DesktopMessage& message) override { return Platform::peekMessage(message); }
    void wait(std::uint32_t milliseconds) override { Platform::waitForMessage(milliseconds); }
};

// Once the display went away (platform/DisplayLoss.h): logs that it did, the cause of the
// shutdown that follows, the first time it is called. The method names the caller.
void logLostDisplay(const char* method);

class IAppFramework : public IWindowCallback, public IRuntimeApp {
public:
    // Saves the accessibility settings and switches off the hot keys of those
    // that are off.
    IAppFramework(AConfigFile& config, const TWString& dataFolder, CommandLineOptions* options);
    // Deletes the runtime, the user session and the network (an exception is
    // logged and the rest goes on), restores the accessibility settings, deletes
    // the window.
    ~IAppFramework() override;
    IAppFramework(const IAppFramework&) = delete;
    IAppFramework& operator=(const IAppFramework&) = delete;

    // Starts the graphics system, installs the local fonts, makes the runtime
    // and the user session. Throws IException 5120 when the graphics system or
    // the runtime does not start.
    virtual bool Init(const DisplaySettings& display, IWindow* window, std::unique_ptr<AVideoCard> card,
                      std::unique_ptr<TWAudio::AAudioEngine> engine);
    // The main loop until the quit message. True.
    virtual bool Run();
    // One frame unless the window is minimised. The window, made hidden, is shown
    // after the first frame is drawn and gets that frame at once: it is never on
    // the screen without a picture (until then the splash is).
    virtual bool RunGameLoopOnce();
    // The first frame is drawn and the window (when there is one) shows it.
    bool firstFrameShown() const { return m_firstFrameShown; }
    // Stops listening to the frame and saves the settings.
    virtual bool shutdown();
    virtual bool startApplication(bool atStart, std::int32_t value) = 0;
    // After a login: the Supervisor's first activity (or the main shell) when go.
    bool postLogin(bool /*go*/, std::int32_t /*value*/) override { return true; }
    virtual bool loadInitialScene() { return true; }
    // The application's modules with the runtime's extension registry.
    virtual void registerApplicationModules() {}
    bool LogUserOut() override;
    // Adopts the window (deleting another one), tells the runtime, becomes its callback.
    virtual bool setWindow(IWindow* window);
    // Clears the screen canvas (black in full screen, white otherwise) and presents it.
    void redrawAll(int ignored = 0);
    virtual void onEndOfFrame() {}
    // The renderer names, the requested one first; a name the registry does not
    // know is logged and "Default" stored.
    virtual const std::vector<TWString>& GetRenderAPIs();
    const std::vector<TWString>& GetAudioAPIs();
    // Full screen (a changed display mode, else full-screen windowed at the
    // display's size) or a captioned window; then the window gets the screen's
    // viewport and the runtime an audio engine when it has none.
    virtual bool ChangeToFullscreenOrWindow(bool fullScreen, std::int32_t width, std::int32_t height,
                                            std::int32_t pixelFormat);
    // Switches between full screen and a window; false when [AppConfig]
    // AllowWindowedSwitching is off.
    virtual bool ToggleFullscreen();
    // The display changed to the size and format (0: the start-up ones), trying
    // 24-bit and then the current format after a failed 32-bit request; false
    // when none could be set (the full-screen member stays set).
    virtual bool SwitchToFullscreenMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat);
    // A window of the size (0: the start-up one); the display's own size makes it
    // full-screen windowed, a display twice as large doubles it.
    virtual bool SwitchToDesktopWindowMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat);
    // [Graphics] AllowResolutionChanges and a video card that changes modes.
    bool canChangeResolution() const;
    // The content rectangle becomes the screen's viewport and the window's.
    void setContentRect(const IRect& rect);
    // The desktop scene's preferred update strategy, else dirty rectangles.
    void selectUpdateStrategy();
    bool modeSwitchInProgress() const { return m_modeSwitching; }

    // --- IRuntimeApp.
    AppSettings& settings() override { return m_settings; }
    bool stretchDesktopToWindow() const override { return m_stretchToWindow; }
    // Stretching on needs hardware stretching (the renderer, the setting and the
    // check); the desktop is fitted to the window again.
    void SetStretchDesktopToWindow(bool stretch) override;
    // A new screen canvas size, the update strategy and the fit to the window.
    void setDesktopSize(std::int32_t width, std::int32_t height) override;
    // Every active scene is asked (as when the window closes).
    bool mayClose() override { return onClose(); }
    bool isFullScreen() const override { return m_fullScreen; }
    // To a window of the start-up size.
    void leaveFullScreen() override
    {
        if (m_fullScreen)
            ChangeToFullscreenOrWindow(false, 0, 0, 0);
    }

    bool getAllowTaskSwitch() const { return m_taskSwitchAllowed; }
    bool setAllowTaskSwitch(bool allow) { return std::exchange(m_taskSwitchAllowed, allow); }
    bool fullScreen() const { return m_fullScreen; }
    const CpuInfo& processorDescription() const { return m_cpu; }

    IRuntime* runtime() const { return m_runtime.get(); }
    IWindow* window() const { return m_window; }
    INetwork* network() const { return m_network.get(); }
    IUserLoggedIn* userSession() const override { return m_userSession.get(); }
    void setNetwork(std::unique_ptr<INetwork> network) { m_network = std::move(network); }
    // The pump the main loop uses (the desktop's unless replaced); not owned.
    void setMessagePump(IMessagePump* pump) { m_pump = pump ? pump : &m_desktopPump; }
    int idleCounter() const { return m_idleCounter; }

    // Starts a check of the frame timing (adjust: stretching goes off when too slow).
    void startPerformanceMonitor(bool adjust) { m_performance.start(adjust); }
    PerformanceCheck& performanceCheck() { return m_performance; }

    // The frame period is read once per process; tests start over.
    static void forgetFramePeriod();

    // --- IWindowCallback: the framework's answers.
    // A rectangle of no width and no height stands for the whole desktop; it is
    // marked dirty and presented at once.
    void onPaint(void* deviceContext, const IRect& rect) override;
    // False when a scene refuses to shut down.
    bool onClose() override;
    // The runtime and the framework forget the window (it deletes itself).
    void onDestroy() override;
    // The runtime hears of the focus; the accessibility hot keys are off while
    // the program is in front and as the user had them otherwise.
    void onActivate(bool active) override;
    // The minimum is the start-up display size.
    bool getMinMaxSize(int& minWidth, int& minHeight, int& maxWidth, int& maxHeight) override;
    // Alt+Enter toggles full screen; Alt+Tab is swallowed unless task switching is allowed.
    bool onAppCommand(int command, int modifiers, int x, int y) override;
    void onDisplayChange() override;
    // Counted pauses of the runtime (a resume only while paused).
    void onPause(bool pause) override;
    // Fits the desktop into the client size (scaled when stretching, centred).
    void onSize(std::int32_t width, std::int32_t height) override;
    // Suspension pauses, waking resumes; a suspension is never denied.
    int OnPowerNotification(int kind) override;
    bool allowTaskSwitch() override { return m_taskSwitchAllowed; }
    int onCommand(std::uintptr_t) override { return 0; }

protected:
    // The user session of the runtime (a stand-in until the session services exist).
    virtual std::unique_ptr<IUserLoggedIn> createUserSession();
    // Consumes the framework's own keys (Alt+P and Alt+Pause toggle the pause;
    // the Windows keys while they are blocked); true when the message goes no further.
    virtual bool messageFilter(const Platform::DesktopMessage& message);
    virtual void dispatchMessage(const Platform::DesktopMessage& message);
    IMessagePump& messagePump() { return *m_pump; }
    // The audio engine the mode switch hands a runtime that has none (the
    // framework makes none; start-up adopts the engine it chose).
    virtual std::unique_ptr<TWAudio::AAudioEngine> createAudioWavePlayer() { return nullptr; }
    // The runtime Init makes (tests make their own).
    virtual std::unique_ptr<IRuntime> createRuntime();

    std::unique_ptr<IRuntime> m_runtime;
    IWindow* m_window = nullptr;
    std::unique_ptr<IUserLoggedIn> m_userSession;
    std::unique_ptr<INetwork> m_network;
    AppSettings m_settings;
    bool m_fullScreen = false;
    bool m_windowedSwitchingAllowed = false;
    bool m_taskSwitchAllowed = true;
    bool m_stretchToWindow = true;
    bool m_modeSwitching = false;
    // The Windows keys reference this framework took; released once at the end.
    bool m_windowsKeyTaken = false;
    std::vector<TWString> m_renderAPIs;
    std::vector<TWString> m_audioAPIs;
    CpuInfo m_cpu;
    // The index of "Idle Time:" once Init registered it.
    int m_idleCounter = -1;

private:
    void onNotification(const Notification& notification);
    void showWithFirstFrame();

    INotifyViaMember<IAppFramework> m_endOfFrame;
    // The runtime's key commands and developer tools while Init's runtime lives.
    std::unique_ptr<IKeyCommands> m_keyCommands;
    std::unique_ptr<ScopedInstall<IKeyCommands*>> m_keyCommandsInstalled;
    PerformanceCheck m_performance{*this};
    std::uint32_t m_savedAccessibility[3];
    DesktopMessagePump m_desktopPump;
    IMessagePump* m_pump = &m_desktopPump;
    bool m_firstFrameShown = false;
    // The print manager's jobs print to the PDF file the settings name.
    PdfPrintServices m_printServices;
    ScopedInstall<IPrintServices*> m_printInstalled;
};

} // namespace TW
