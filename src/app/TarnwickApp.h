#pragma once
// The application object: the framework of this product. It finds and loads
// the login scene at start-up (from the Supervisor service when the network is
// up, else from the local stores, retrying at the user's request), starts it,
// hands the user to the Supervisor after a login, registers the program's
// modules, publishes its window for a second instance, applies a background
// update that finished, and owns the mouse cursors. Main thread only.
#include "app/AppHooks.h"
#include "app/IAppFramework.h"
#include "app/MainWindow.h"
#include "foundation/ScopedInstall.h"
#include "foundation/ThreadMessage.h"
#include "runtime/AppSettings.h"
#include "runtime/Tools.h"
#include "services/LogoffScene.h"
#include "supervisor/SupervisorHooks.h"

#include <atomic>
#include <memory>

namespace TW {

class AppSequencer;
class ISceneGraph;

class TarnwickApp : public IAppFramework {
public:
    // The updater's countdown box kinds.
    enum CountdownKind : std::int32_t { Downloaded = 0, UpdateError = 1, Manual = 2 };
    static constexpr std::uint32_t kCountdownSeconds = 10;

    TarnwickApp(int argc, char** argv, AConfigFile& config, const TWString& dataFolder, AppSequencer& sequencer);
    // Lets go of a running update and stops listening to the runtime.
    ~TarnwickApp() override;

    // --- IWindowCallback.
    // Withdraws the instance window, then the framework's answer.
    void onDestroy() override;

    // --- IAppFramework.
    // Listens for "RTSceneVersionMismatch", then the framework's loop.
    bool Run() override;
    // A finished background update first, then the frame.
    bool RunGameLoopOnce() override;
    bool shutdown() override;
    bool startApplication(bool atStart, std::int32_t value) override;
    bool postLogin(bool go, std::int32_t value) override;
    // FindLoginScene with the settings' login scene.
    bool loadInitialScene() override;
    bool setWindow(IWindow* window) override;
    // "TarnwickMain", "ImeCandidate" and "Supervisor" with the runtime's registry.
    void registerApplicationModules() override;
    // A URL handed over by a second start goes to the sequencer.
    void onCopyData(const TWString& text) override;

    // True when the scene's files are present; retries with the user's consent.
    bool FindLoginScene(const TWString& sceneName);
    void attachInstanceWindow(IWindow* window);
    void onRuntimeNotification(const Notification& notification);
    // Shows the countdown on a new splash screen; the decision.
    bool showUpdateCountdown(std::int32_t kind, const TWString& text, bool restart);
    IAppUpdate* runningUpdate() const { return m_update.get(); }

    // The Supervisor's logoff, until the Supervisor exists: "Running Logoff.", then the
    // logoff scene, wired to this framework, submitted as the desktop scene.
    void runLogoff();
    // What the logoff scene asks of the program: the other scenes terminated, the user
    // logged out, the login scene found (on a worker) and started, the quit.
    LogoffSceneHost logoffSceneHost();

    // The 25-character piece from which the login service builds the pass
    // phrase of the remembered password: [AppConfig] PassPhrasePiece, else the
    // program's own text. Never logged.
    static TWString passPhrasePiece(const AppSettings& settings);
    static constexpr const char* kDefaultPassPhrasePiece = AppSettings::kDefaultPassPhrasePiece;

    // The "finish logged" mark is once per process; tests start over.
    static void forgetUpdateFinishLogged();

private:
    void checkFinishedUpdate();
    // ("Super", "RunLogoff") runs the logoff while no supervisor of the user does.
    bool onSuperEvent(NameAtom source, NameAtom name, const IVariant& value);

    int m_argc;
    char** m_argv;
    AppSequencer& m_sequencer;
    INotifyViaMember<TarnwickApp> m_mismatch;
    CountedPointer<IAppUpdate> m_update;
    ScopedInstall<CursorTable> m_cursors;
    IThreadMessageHandler<TarnwickApp> m_superEvents;
    // The Supervisor's logoff shows the logoff scene wired to this framework.
    ScopedInstall<SupervisorLogoffHost> m_logoffHost;
    bool m_loginScenePending = false;
    // The login scene started at start-up, until its first frame is logged.
    const ISceneGraph* m_loginGraph = nullptr;
    bool m_firstLoginFrameLogged = false;
};

// The tool the main module makes: starts the Supervisor's default activity, or
// shows the default shell scene once it is loaded.
class MainShell : public IShellFramework {
public:
    MainShell(IRuntime* owner, ApplicationModule* module);
    ~MainShell() override;

    bool init() override { return true; }
    bool run(const ToolCommand* argument) override;
    // Ends the shell scene.
    bool close() override;
    // Shows the shell scene again.
    void reactivate(std::int32_t argument) override;

    ISceneGraph* shellScene() const { return m_shell; }
    ISceneGraph* awaitedScene() const { return m_awaited; }

private:
    void onSceneLoaded(const Notification& notification);
    void onClock(const Notification&) {}
    void showAsDesktop(ISceneGraph* scene);

    INotifyViaMember<MainShell> m_sceneLoaded;
    INotifyViaMember<MainShell> m_clock;
    ISceneGraph* m_shell = nullptr;
    ISceneGraph* m_awaited = nullptr;
    bool m_stopRequested = false;
};

} // namespace TW
