#pragma once
// The runtime: the one object that runs scenes. The application framework makes
// it, calls Init, hands it the audio engine and calls runFrame once per pass of
// its main loop. It owns the interpreter (made through the installed factory),
// the input event queue, the scene-graph factory and every scene it loaded; it
// keeps the desktop scene and size, the active, preempted and dying scenes, the
// pause state and the frame phase, and tells listeners what happens to frames
// and scenes ("StartOfFrame", "SceneLoaded", ...).
//
// Exactly one runtime exists per process: the constructor installs it as the
// scene graph's runtime (ISceneRuntime) and the shutdown in the destructor gives
// the previous one back. Everything here runs on the main thread; other threads
// reach the runtime only through the scene-request queue (SceneRequests.h) and
// thread messages.
//
// Scene graphs are kept by node handle: a graph deleted elsewhere is simply gone.
#include "foundation/MNotificationSender.h"
#include "foundation/ScopedInstall.h"
#include "foundation/ThreadMessage.h"
#include "runtime/AudioServices.h"
#include "runtime/DisplaySettings.h"
#include "runtime/Extensions.h"
#include "runtime/IKeyShortcutMgr.h"
#include "runtime/InterpreterServices.h"
#include "runtime/PrintManager.h"
#include "runtime/Tools.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/SceneServices.h"

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <bitset>
#include <optional>
#include <set>
#include <vector>

namespace TW {

class IEvent;
class IRuntimeApp;
class ISceneGraph;
class IScene;
class ISGMgr;
class ISystemOverlay;
class IWindow;
class MGroup;

// The on-screen keyboard the edits and scripts show and hide.
class OnscreenKeyboard {
public:
    virtual ~OnscreenKeyboard() = default;
    virtual bool isAvailable() const = 0;
    virtual bool isShown() const = 0;
    virtual bool allow(bool allowed) = 0;
    virtual bool show(std::int32_t key) = 0;
    virtual bool hide() = 0;
    virtual std::int32_t getLayout() const = 0;
    bool isLayoutZero() const { return getLayout() == 0; }
    virtual std::int32_t setReturnKeyLabel(std::int32_t label) = 0;
    virtual bool enableAccessoryBar(bool enabled) = 0;
    virtual std::int32_t showAccessoryBarItems(std::int32_t items) = 0;
};

// What the runtime holds: never available, every operation refused; layout 1.
class OnscreenKeyboard_Null : public OnscreenKeyboard {
public:
    bool isAvailable() const override { return false; }
    bool isShown() const override { return false; }
    bool allow(bool) override { return false; }
    bool show(std::int32_t) override { return false; }
    bool hide() override { return false; }
    std::int32_t getLayout() const override { return 1; }
    std::int32_t setReturnKeyLabel(std::int32_t) override { return 0; }
    bool enableAccessoryBar(bool) override { return false; }
    std::int32_t showAccessoryBarItems(std::int32_t) override { return 0; }
};

class IRuntime : public MNotificationSender, public ISceneRuntime {
public:
    // The notifications, each an atom made on first use.
    static NameAtom startOfFrameAtom();
    static NameAtom preRenderAtom();
    static NameAtom endOfFrameAtom();
    static NameAtom sceneNewAtom();
    static NameAtom sceneDownloadedAtom();
    static NameAtom sceneLoadedAtom();
    static NameAtom sceneFinishedAtom();
    static NameAtom sceneUnloadedAtom();
    static NameAtom pausedAtom();
    static NameAtom resumedAtom();
    static NameAtom sceneVersionMismatchAtom();
    static NameAtom clockUpdateAtom();

    // The codes of notifyScenesOfRuntimeState.
    static constexpr std::int32_t DesktopSizeChanged = 0;
    static constexpr std::int32_t PauseChanged = 2;
    static constexpr std::int32_t WaitingChanged = 7;

    static constexpr std::size_t kEventQueueCapacity = 50;

    // A notification whose payload is a scene graph.
    struct SceneNotification : Notification {
        SceneNotification(NameAtom n, MNotificationSender* s, ISceneFile* g) : Notification(n, s), graph(g) {}
        ISceneFile* graph;
    };

    // Saves the process's runtime's current scene and puts it back at the end.
    class CurrentSceneScope {
    public:
        explicit CurrentSceneScope(ISceneFile* scene = nullptr);
        ~CurrentSceneScope();
        CurrentSceneScope(const CurrentSceneScope&) = delete;
        CurrentSceneScope& operator=(const CurrentSceneScope&) = delete;

    private:
        IRuntime* m_runtime;
        ISceneFile* m_saved;
    };

    // Installs itself as the process's runtime; a 1024 x 768 desktop.
    IRuntime();
    // The shutdown: tools, scenes, audio clips, audio, log-out, the asset store,
    // the loaded graphs, the graphics system; never throws.
    ~IRuntime() override;
    IRuntime(const IRuntime&) = delete;
    IRuntime& operator=(const IRuntime&) = delete;

    // The process's runtime; null outside its life.
    static IRuntime* instance();

    // --- Life.
    // Starts the asset store, self-healing and the interpreter, registers the
    // frame's counters and puts the empty default desktop scene in place.
    // Exceptions pass to the caller.
    virtual bool Init(const DisplaySettings& display, IRuntimeApp* app);
    // Takes the engine; the old one is shut down and deleted.
    bool AdoptAudioWavePlayer(std::unique_ptr<TWAudio::AAudioEngine> engine);
    virtual bool isReady() { return true; }
    void setMainWindow(IWindow* window);
    IWindow* mainWindow() const { return m_window; }
    IRuntimeApp* app() const { return m_app; }
    const TWString& programFolder() const { return m_programFolder; }
    const TWString& programName() const { return m_programName; }
    bool shuttingDown() const { return m_shuttingDown; }

    // --- The frame.
    // Always true; exceptions pass to the framework.
    virtual bool runFrame();
    // Handles every queued scene request inside one pause; true when there was one.
    bool drainSceneRequests();
    bool onSceneStateChanged(const SceneRequest& request);
    // Delivers the queued input events (RuntimeInput.cpp): to the capture, the
    // keyboard focus, the edit control or the node under the pointer, what no
    // node handles to the scene's script; every event is deleted.
    virtual void processEvents();
    // The runtime's form of the queue's post; true.
    bool postSceneRequest(const SceneRequest& request);
    // Posts the graph: 1 for a scene whose manager asks for submission, else 16.
    bool queueReadyScene(ISceneFile* graph);
    IEventQueue& eventQueue() { return *m_events; }
    IKeyShortcutMgr& keyShortcuts() { return *m_keyShortcuts; }

    // --- Scenes.
    // "TarnwickMain" and "Main" stand for [AppConfig] DefaultShell; found or made
    // (not loaded) as a scene; taken out of the set to delete.
    ISceneGraph* getSceneGraph(NameAtom project, NameAtom name);
    ISceneGraph* openAssetBag(NameAtom project, NameAtom name) override;
    // Finds the scene, records the owner with its manager and runs its load stages;
    // the manager, or null without a scene.
    ISGMgr* LoadScene(NameAtom project, NameAtom scene, ISceneFile* owner, IVisitor* loadArgument);
    bool SubmitScene(ISceneGraph* scene, bool autoStart);
    void SubmitDesktopScene(const SceneRequest& request);
    // Flags 1 when submit, else 17.
    void SubmitDesktopScene(ISceneGraph* graph, bool submit);
    void requestTerminateScene(ISceneGraph* scene);
    void terminateOtherScenes();
    void TerminateScene(ISceneGraph* scene);
    void processTerminatedScenes();
    void DeleteSceneGraph(ISceneGraph* graph);
    void deleteScene(ISceneGraph* scene);
    void deletePreemptedScenes();
    bool restorePreemptedScene();
    void shutdownScenes();
    bool isActiveScene(ISceneGraph* scene) const;
    // Every active scene in order is asked; false at the first refusal.
    bool scenesAcceptShutdown();
    // The overlay from the installed factory, on top of every scene and started;
    // the one there is when it exists; null without a factory.
    ISceneGraph* createSystemOverlay();
    ISceneGraph* systemOverlay() const;
    // The print dialogs and the print jobs of scripts; made on first use.
    IPrintManager& getPrintManager();
    void notifyScenesOfRuntimeState(std::int32_t code);
    bool isTerminating(ISceneGraph* graph) const;
    // The active scenes in drawing order; the preempted ones, last on top.
    std::vector<ISceneGraph*> activeScenes() const;
    std::vector<ISceneGraph*> preemptedScenes() const;
    ISceneGraph* desktopSceneGraph() const;
    // The desktop scene's content window while it is active.
    ISceneGNode* desktopWindow() const;
    // The scene graphs queued for deletion at the end of the frame.
    std::vector<ISceneGraph*> scenesToDelete() const;

    // --- Desktop.
    std::int32_t desktopWidth() const { return m_desktopWidth; }
    std::int32_t desktopHeight() const { return m_desktopHeight; }
    std::int32_t startupDesktopWidth() const { return m_startupWidth; }
    std::int32_t startupDesktopHeight() const { return m_startupHeight; }
    std::int32_t startupColourMode() const { return m_startupColourMode; }

    // --- Pause and lengthy operations.
    bool Pause(bool showPauseDisplay);
    bool Resume();
    std::int32_t pauseCount() const { return m_pauseCount; }
    bool isPaused() const { return m_pauseCount != 0; }
    void allowPauseChanges(bool allow) { m_pauseChangesAllowed = allow; }
    bool pauseChangesAllowed() const { return m_pauseChangesAllowed; }
    void beginLengthyOp();
    void endLengthyOp();
    std::int32_t lengthyOpCount() const { return m_lengthyOps; }
    // The pause key: resumes when paused, else pauses with the pause display.
    void onKeyPress();
    // From the main window. Losing it lets go of the pointer capture; with
    // PauseWhenLoseFocus the runtime pauses (unless paused) and resumes on gaining.
    virtual void onChangeOfFocus(bool gaining);
    // The overlay's waiting display; scenes hear of a change (code 7).
    void setWaiting(bool waiting);
    bool isWaiting() const;
    // The overlay's graphics; without an overlay false or null.
    bool setPauseDisplay(ISceneGNode* component);
    bool setWaitingDisplay(ISceneGNode* component);
    ISceneGNode* getWaitingDisplay() const;
    // A modal dialog pauses, asks the on-screen keyboard to hide and locks the
    // pause state until it is closed. The dialog the overlay shows; null without one.
    ISceneGNode* showDialog(ISceneGNode* node, const IVariant& handler, bool modal);
    void closeTopDialog();
    bool hasDialogs() const;
    // Closes every dialog and resumes until the pause count is 0.
    void closeAllDialogs();
    // 1 asks the on-screen keyboard to hide; reset by each frame.
    std::int32_t keyboardRequest() const { return m_keyboardRequest; }

    // --- Scripts, commands and tools.
    // The scene script's "OnUpdateTraversal" with the scene's name.
    void scriptUpdateTraversal(ISceneFile* scene);
    // A tool named by the command's target (getTarget) takes it: run, and the
    // command's words become 1 and 0. False while shutting down or for no tool.
    bool routeToTool(ToolCommand& command);
    // Made and initialised on first use; failures show the recoverable box.
    bool runTool(const TWString& name, const ToolCommand* argument);
    ITool* findTool(const TWString& name) const;
    ExtensionRegistry& extensions() { return *m_extensions; }
    IWorldTime& worldTime() { return m_worldTime; }
    // Every script object goes and the interpreter stops (the logoff restarts it).
    void stopInterpreter();
    void startInterpreter();
    // Every thread message: offered to the active scenes' scripts as
    // "<Source><Name>", then acted on. True when a script answered.
    bool handleThreadMessage(NameAtom source, NameAtom name, const IVariant& value);

    // --- Errors (printf-style; the text is cut at 1023 characters, 10239 for scripts).
    // Logs, counts an error, beeps, shows "Tarnwick - Critical Error" and posts
    // the quit message. Returns: the caller leaves its work safe.
    void FatalError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void RecoverableError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void ScriptError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // --- Input: routing, hover, capture, focus and the cursor.
    virtual bool onKeyDown(IEvent* event);
    virtual bool onKeyUp(IEvent* event);
    virtual bool onMouseMove(IEvent* event);
    virtual bool onChar(IEvent* event);
    // Recomputes the node under the pointer and sends it the hover events.
    void DetermineBrowsingActor();
    bool dispatchScriptInput(ISceneGNode* component, IEvent* event) override;
    bool scriptHasMethod(NameAtom method, ISceneGNode* node);
    bool CaptureMouse(bool capture, ISceneGNode* component) override;
    ISceneGNode* getMouseCapture() const;
    void setDragComponent(ISceneGNode* component) override;
    ISceneGNode* getDragComponent() const;
    MGroup* setKeyboardFocus(MGroup* group, bool keepInScene);
    MGroup* getKeyboardFocus() const;
    MGroup* getKeyReceiver() const;
    ISceneGNode* setKeyEditControl(ISceneGNode* component);
    ISceneGNode* GrabTextCursor(ISceneGNode* editControl);
    ISceneGNode* releaseTextCursor(ISceneGNode* editControl);
    ISceneGNode* getKeyEditControl() const override;
    ISceneGNode* getTextCursorOwner() const;
    ISceneGNode* getTextCursor() const;
    // The one text cursor (made by the screen components' library); not owned.
    void setTextCursor(ISceneGNode* cursor);
    // The component that Tab navigation and the button behaviours treat as
    // focused (null clears it); kept by handle.
    void setTabFocusComponent(ISceneGNode* component);
    ISceneGNode* getTabFocusComponent() const;
    // A maximized window of a scene's "ViewGroup" becomes the full-screen
    // dialog: it is shown and the previous one (when another) is hidden.
    void setFullScreenDialog(ISceneGNode* window);
    ISceneGNode* getFullScreenDialog() const;
    OnscreenKeyboard& onscreenKeyboard() { return m_onscreenKeyboard; }
    void getMouseTargets(ISceneGNode*& target, ISceneGNode*& subTarget) const override;
    // The desktop window's hit test at a desktop point, the dragged component left out.
    void hitTestDesktop(std::int32_t x, std::int32_t y, ISceneGNode* dragged, ISceneGNode*& target,
                        ISceneGNode*& subTarget)
    {
        target = subTarget = nullptr;
        desktopHitTest(x, y, dragged, target, subTarget);
    }
    void setLastPointerPosition(std::int32_t x, std::int32_t y);
    void getLastPointerPosition(std::int32_t& x, std::int32_t& y) const;
    void movePointer(std::int32_t x, std::int32_t y);
    bool keyState(std::int32_t key) const;
    // Clean-up when scenes, nodes and components go.
    void detachInputFromScene(ISceneGraph* scene);
    void releaseMouseTarget(ISceneGNode* component) override;
    void onNodeDisabled(ISceneGNode* node) override;
    void onComponentRemoved(ISceneGNode* component) override;
    // The cursor: 0 becomes 1.
    void setCursorType(std::int32_t type, bool force);
    std::int32_t cursorType() const { return m_cursorType; }
    bool InstallSystemMouseCursor(ISceneGNode* component);
    ISceneGNode* installedCursor() const { return m_installedCursor.get(); }
    bool setCustomCursor(ISceneGNode* component);
    ISceneGNode* customCursor() const;
    void ShowCustomMouse(bool show);
    void showSystemCursor(bool show);
    bool systemCursorShown() const { return m_systemCursorShown; }
    void onPointerSceneChanged(ISceneGraph* oldScene, ISceneGraph* newScene);
    void applySceneCursor(ISceneFile* scene) override;
    bool keyboardToEditControl() const;
    bool keyboardToFocus() const;

    // --- ISceneRuntime.
    IVariant InvokeMethod(NameAtom method, ISceneFile* scene, NameAtom signature, const VArray& args,
                          std::int32_t flags) override;
    IVariant invokeNodeMethod(NameAtom method, ISceneFile* scene, const std::vector<IVariant>& args,
                              std::int32_t flags) override;
    bool hasNodeMethod(NameAtom method, ISceneFile* scene) override;
    ISceneGraphFactory* nodeFactory() override { return m_factory.get(); }
    ISceneFile* currentSceneGraph() override { return m_currentScene; }
    void setCurrentSceneGraph(ISceneFile* graph) override { m_currentScene = graph; }
    // The text goes to the box as the argument of "%s".
    void FatalError(const TWString& text) override;
    // The interpreter's report, already complete ("Script Error: " and the stack).
    void ScriptError(const TWString& text) override;
    // No until the user's permissions are known (the state stays unknown).
    bool isDeveloperUser() override;
    // "DbgToggleProfileWindow": shows or hides the frame-timing panel over the
    // performance counters (made on first use); while shown the frame redraws it.
    void toggleProfileWindow();
    IVariant InvokeMethodWithValue(NameAtom method, ISceneFile* graph, const TWString* text, std::int32_t value,
                                   std::int32_t flags) override;
    IOvoInterpreter* interpreter() override { return m_interpreter.get(); }
    ISceneFile* desktopScene() override;
    void desktopSize(std::int32_t& width, std::int32_t& height) override;
    // Logs, keeps the size, tells the desktop scene and the framework and, with
    // notify, the scenes (code 0). False when the size is unchanged.
    bool SetDesktopSize(std::int32_t width, std::int32_t height, bool notify) override;
    ISceneFile* getSceneGraph(NameAtom dottedName) override;
    void postSceneRequest(ISceneFile* graph, std::int32_t flags) override;
    void setSceneBeingActivated(ISceneFile* scene) override { m_sceneBeingActivated = scene; }
    ANotificationSender& notifications() override { return *this; }
    bool RecoverableError(const TWString& text) override;
    void showMessageBox(const TWString& title, const TWString& text, std::int32_t kind) override;
    void callUpdateTraversal(ISceneFile* scene) override;
    bool sendCommand(ISceneFile* scene, const ToolCommand& command) override;
    std::int32_t phase() const override { return m_phase; }
    IAudioMultitrackPlayer* audioPlayer() override { return m_audio.get(); }
    TWAudio::AAudioEngine* audioEngine() { return m_audio.get(); }
    void unloadAssetBag(IAssetBag* bag) override;

    IRuntimeInterpreter* runtimeInterpreter() { return m_interpreter.get(); }

    // The indexes of the frame's counters ("True FPS:", "Game Loop:", "Update:",
    // "Render:", "Upd Primary:"); -1 before Init.
    int counterIndex(int which) const { return m_counters[static_cast<std::size_t>(which)]; }

protected:
    // The desktop window's hit test (IDesktopHitTest); nothing without one.
    virtual void desktopHitTest(std::int32_t x, std::int32_t y, ISceneGNode* dragged, ISceneGNode*& target,
                                ISceneGNode*& subTarget);

private:
    friend class CurrentSceneScope;

    void shutdown();
    void closeTools();
    ISystemOverlay* overlay() const;
    void notifyScene(NameAtom name, ISceneFile* graph);
    // Under the interpreter; an IException passes, anything else is fatal.
    IVariant invokeScript(ISceneFile* scene, NameAtom method, const std::vector<IVariant>& args,
                          std::int32_t flags, bool guarded);

    // Scenes by handle.
    static std::uint32_t handleOf(ISceneGraph* graph);
    static ISceneGraph* graphOf(std::uint32_t handle);
    std::vector<std::uint32_t>::iterator findActive(ISceneGraph* scene);
    void removeActive(ISceneGraph* scene);
    void addToDelete(ISceneGraph* graph);
    ISceneGraph* findOrMakeGraph(NameAtom project, NameAtom name, std::int32_t classId);
    // The scene's root window: the default view; null without one.
    static ISceneGNode* contentNode(ISceneGraph* graph);
    // The desktop window's client area: "ClientArea", else "Scroller" (renamed), else the window.
    MGroup* desktopClientArea(ISceneGraph* desktop);
    void insertSceneWindow(ISceneGraph* desktop, ISceneGraph* scene);
    void removeSceneWindow(ISceneGraph* scene);
    void moveSceneWindows(ISceneGraph* oldDesktop, ISceneGraph* newDesktop);
    void setDesktopWindow(ISceneGNode* window);
    // The input fields resolved; null once the node is gone.
    template <class T = ISceneGNode>
    static T* nodeAt(std::uint32_t handle);
    static std::uint32_t handleOfNode(ISceneGNode* node);
    // The component's scene graph is paused (a node without one counts as paused).
    static bool scenePaused(ISceneGNode* node);
    // The capture when it exists and its scene is not paused.
    ISceneGNode* activeCapture() const;
    // The sub-target under the pointer, else the target (null for none).
    ISceneGNode* pointerNode() const;
    // The event goes to the node; the node that handled it, or null.
    static ISceneGNode* deliver(ISceneGNode* node, IEvent* event);
    // A leave event at the last pointer position to the sub-target or target; both cleared.
    void leaveTargets();
    // Demo mode: the system pointer follows the posted events.
    void movePointerOnScreen(std::int32_t x, std::int32_t y);
    // Maps a desktop point into the parent's coordinates of the node.
    static void placeAt(ISceneGNode* node, std::int32_t x, std::int32_t y);
    void startScene(ISceneGraph* scene, bool autoStart);
    void stopScene(ISceneGraph* scene);
    void layoutWindows();
    void invalidateDesktopDamage();
    void vreport(int kind, const char* format, va_list args);
    // Pauses or resumes the engine's device; a failing device is logged.
    void setAudioPaused(bool paused);

    std::optional<ScopedInstall<ISceneRuntime*>> m_installed;
    TWString m_programName;
    TWString m_programFolder;
    std::unique_ptr<TWAudio::AAudioEngine> m_audio;
    std::unique_ptr<ISceneGraphFactory> m_factory;
    std::unique_ptr<IEventQueue> m_events;
    std::unique_ptr<IKeyShortcutMgr> m_keyShortcuts;
    IWindow* m_window = nullptr;
    std::uint32_t m_desktopScene = 0;
    std::uint32_t m_desktopWindowScene = 0;
    std::uint32_t m_desktopWindow = 0;
    ISceneFile* m_currentScene = nullptr;
    ISceneFile* m_sceneBeingActivated = nullptr;
    IRuntimeApp* m_app = nullptr;
    std::int32_t m_desktopWidth = 0;
    std::int32_t m_desktopHeight = 0;
    std::int32_t m_startupWidth = 1024;
    std::int32_t m_startupHeight = 768;
    std::int32_t m_startupColourMode = DisplaySettings::Colour32;
    std::int32_t m_pauseCount = 0;
    std::int32_t m_lengthyOps = 0;
    bool m_pauseChangesAllowed = true;
    // Input: every node is kept by handle, so a node that dies resolves to nothing.
    std::uint32_t m_mouseTarget = 0;
    std::uint32_t m_mouseSubTarget = 0;
    std::uint32_t m_mouseCapture = 0;
    std::uint32_t m_dragComponent = 0;
    std::uint32_t m_keyboardFocus = 0;
    std::uint32_t m_keyReceiver = 0;
    std::uint32_t m_keyEditControl = 0;
    std::uint32_t m_textCursorOwner = 0;
    std::uint32_t m_textCursor = 0;
    std::uint32_t m_tabFocus = 0;
    std::uint32_t m_fullScreenDialog = 0;
    std::uint32_t m_mouseScene = 0;
    std::uint32_t m_customCursor = 0;
    std::unique_ptr<ISceneGNode> m_installedCursor;
    std::uint32_t m_ownedTextCursor = 0; // made at Init, by handle
    OnscreenKeyboard_Null m_onscreenKeyboard;
    bool m_pointerMoved = false;
    bool m_systemCursorShown = true;
    std::int32_t m_lastX = -10000;
    std::int32_t m_lastY = -10000;
    std::bitset<256> m_keyStates;
    std::unique_ptr<IRuntimeInterpreter> m_interpreter;
    std::vector<std::uint32_t> m_active;
    std::vector<std::uint32_t> m_preempted;
    std::vector<std::uint32_t> m_toDelete;
    std::set<std::uint32_t> m_terminating;
    std::set<std::uint32_t> m_deleteMarked;
    // Scenes whose window a termination request hid and closed to input: a later
    // submission (the walk running the same scene again) gives it back.
    std::set<std::uint32_t> m_windowsClosedByTermination;
    std::uint32_t m_overlay = 0;
    bool m_shuttingDown = false;
    std::int32_t m_phase = RuntimePhase::Idle;
    std::int32_t m_keyboardRequest = 0;
    std::int32_t m_cursorType = 1;
    std::int32_t m_developerUser = -1;
    std::int32_t m_counters[5] = {-1, -1, -1, -1, -1};
    IWorldTime m_worldTime;
    std::unique_ptr<ExtensionRegistry> m_extensions;
    std::unique_ptr<IPrintManager> m_printManager;
    std::vector<std::unique_ptr<ITool>> m_tools;
    IThreadMessageHandler<IRuntime> m_messages;
};

// The process's runtime, for code that has none of its own.
inline IRuntime* theRuntime()
{
    return IRuntime::instance();
}

// The run mode, process-wide: 1 lifts the edits' read-only restrictions and
// gives them the text cursor shape. 0 in the program; tests set it.
std::int32_t runMode();
std::int32_t setRunMode(std::int32_t mode);

// Whether the system reports itself as Windows 98 Second Edition: never here;
// tests install true to run the old system's rules.
bool isWindows98SE();
bool setWindows98SE(bool on);

// The start of the runtime's trace: channels 0 "Error" and 14 "Release" and the
// line "Runtime Started: <date time>".
void initRuntimeTrace();

// The process's runtime's lengthy operations (for the script natives); nothing without a runtime.
void beginLengthyOperation();
void endLengthyOperation();

// Whether the interpreter's stop flag is clear.
bool interpreterRunning(const IRuntimeInterpreter* interpreter);

} // namespace TW
