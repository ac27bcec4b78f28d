#pragma once
// The scene graph that the runtime loads from a scene file ('SCEN', ".irt"),
// submits, runs frame by frame and terminates: every activity shows one.
//
// A scene is found or made by name (findOrCreateScene) and loaded through the
// store chain (LoadScene): read at most twice, with a fresh download of the file
// between the attempts, then set up with its standard groups and posted to the
// runtime. The runtime activates it ("OnEnter", the tree, "OnStart"), updates it
// every frame and deactivates it ("OnExit"). The scene owns its simulation clock,
// its numeric animators, the nodes waiting for deletion (deleted before the next
// frame is drawn, on "PreRender"), the inactivity rule that calls "OnInactivity",
// its mouse component and its scene mode.
//
// Stored after the scene graph's fields: the inactivity timeout (unsigned
// compact) and, from format 0x90020 on, the preferred update strategy (a byte).
//
// Scene times are milliseconds of the scene's clock (also in the frame records
// it hands down). Made, run and deleted on the main thread.
#include "scenegraph/Animator.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/SceneHooks.h"
#include "scenegraph/SimulationTime.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace TW {

// Format version from which the update strategy byte is stored.
namespace SceneFormat {
inline constexpr std::uint32_t UpdateStrategy = 0x90020;
} // namespace SceneFormat

// The cursors GetCursorType reports.
namespace SceneCursor {
inline constexpr std::int32_t Normal = 1;
inline constexpr std::int32_t NoInput = 4;
} // namespace SceneCursor

class IScene : public ISceneGraph {
public:
    static constexpr std::int32_t kEventQueueCapacity = 20;
    // A press that ends a reported inactivity long after the timeout makes the
    // next report come this much later at the earliest.
    static constexpr std::int32_t kInactivityGrace = 500;
    // Two mouse moves closer than this count as activity; a single one does not.
    static constexpr std::int32_t kMoveActivity = 200;

    explicit IScene(const char* name = "Scene");
    // The graph part, the clock's time, the event queue and the fields; no
    // manager, script class, mouse component, scene mode, animators or nodes
    // waiting for deletion.
    IScene(const IScene& other);
    IScene& operator=(const IScene&) = delete;
    // Animators go unfinished, the listener leaves, the waiting nodes are deleted.
    ~IScene() override;

    // The scene of that project and name among the loaded files, made when
    // missing, with a manager and the runtime. Null when the file registered
    // under that name is not a scene.
    static IScene* findOrCreateScene(NameAtom project, NameAtom name);

    // --- Node operations.
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetFileType() const override { return KeyAssetFile::Scene; }
    // The graph, then the scene's fields; the envelope is let go afterwards.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // Restarts the clock when asked, checks inactivity, runs the script's update
    // traversal when on, then the tree with this scene's time.
    void Update(UpdateFrame& frame) override;
    // Activating: the script class, the clock restarted, "OnEnter", the tree,
    // "OnStart". Deactivating: the mouse and animators go, the tree, "OnExit",
    // the waiting nodes are deleted.
    bool onActiveTraversal(bool active) override;
    // The scene's cursor while it takes input, else the one of no input.
    std::int32_t GetCursorType() const override;
    ISceneGNode* Clone() const override;
    // The group's, then every node of the file's. True.
    bool Validate() override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    // The scene's own table first; the group's too when none of its names was
    // asked for, or everything was.
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // --- ISceneFile.
    // Later, before the next frame is drawn; at once while the runtime tears
    // its scenes down.
    void DeleteNode(ISceneGNode* node) override;
    double sceneTime() override { return static_cast<double>(m_clock.msOfDay()); }
    double simulationStep() override { return static_cast<double>(m_clock.lastStep()); }

    // --- Load stages.
    // Once: the standard groups, the load visitor. True.
    bool DataLoaded() override;
    // The load stages. Read: the file through the store chain, twice at most with
    // a fresh download between; ready files only finish setting up. True only
    // when this call read the file.
    bool runLoadStages(IVisitor* visitor, bool addToReadyToRun, bool loadDependencies) override;

    // --- Graph operations.
    MGroup* GetViewGroup() override { return viewGroupChild(); }
    ISceneGNode* GetDefaultView() override { return firstViewChild(); }
    bool isRunning() const override { return m_clock.pauseCount() == 0; }
    bool isPaused() const override { return m_clock.pauseCount() != 0; }
    bool resumeAt(std::int32_t time) override;
    // The clock, and with the flag the audio tracks of the contents.
    bool Pause(bool pauseAudio) override;
    bool Resume(bool resumeAudio, std::int32_t time) override;
    bool Stop() override;
    // The clock restarts and the tree is deactivated and activated again.
    bool Restart() override;
    ISimulationTime* GetSimulationTime() override { return &m_clock; }
    void GetSceneTime(std::int32_t& out) override { out = m_clock.msOfDay(); }
    // The script's "OnCommand" first; the runtime routes what it leaves.
    bool HandleCommand(const ToolCommand& command) override;
    // Read again in place, then set up again.
    bool Reload(IVisitor* visitor, bool addToReadyToRun) override;
    // Empties the scene and reads it from the storage, downloads what it needs
    // (a failure is reported and the load goes on) and sets it up. False when
    // the read fails.
    bool LoadSceneFromStorage(Storage& storage, IVisitor* visitor) override;
    // Animators of the node's subtree go too.
    void forgetNode(ISceneGNode* node) override;
    // The standard groups, the default view, the palette; firstTime forgets the
    // file's registry of nodes.
    void InitNew(bool firstTime) override;

    // --- Loading and submitting.
    // Not yet the desktop scene: marked for submission, loaded and posted to the
    // runtime with the flags (SceneRequest). Already the desktop scene: its
    // dependencies are loaded and its script's "restart" runs. True when the
    // scene is read.
    bool LoadScene(std::int32_t flags = SceneRequest::Submit);
    // Before an activity runs the scene: loaded when not yet read; an active
    // scene gets its script class or "OnExit". True when there is a script class.
    bool prepareScript();
    // The script class's externs; logged when there is no script class.
    void GetExterns(std::vector<TWString>& names);
    void setScriptField(NameAtom field, const IVariant& value);
    // What an activity calls before it runs the scene (prepareScript) and to give
    // an extern its value (nothing without a script object).
    bool prepareScene() { return prepareScript(); }
    void setExtern(const TWString& name, const IVariant& value) { setScriptField(atom(std::string_view(name)), value); }
    // True when the file lists script classes.
    bool hasScriptClasses() const { return !classList().empty(); }

    // --- Running.
    void SetSceneMode(std::int32_t mode);
    std::int32_t sceneMode() const { return m_sceneMode; }
    // The clock steps to the application time, the animators run, then the
    // inactivity rule.
    bool CheckInactivity(std::uint32_t clockMs);
    // Records user activity for the inactivity rule. True.
    bool onInputEvent(const IEvent& event);
    // The script's "OnSystemNotification" with the value, while active.
    virtual void SystemNotification(std::int32_t value, ISceneRuntime* runtime);
    // The animators are updated with the scene time in seconds (AnimatorList).
    void UpdateAnimators();
    // Deletes the nodes waiting for deletion.
    void processDeletedNodes();
    // The scene takes the animator.
    void addAnimator(std::unique_ptr<Animator> animator);
    AnimatorList& animators() { return m_animators; }
    std::size_t animatorCount() const { return m_animators.size(); }
    std::size_t deletedNodeCount() const { return m_deletedNodes.size(); }

    // Input on or off for the contents; switching it on starts a new inactivity period.
    void enableInput(bool on);
    void installMouse(ISceneGNode* component);
    ISceneGNode* mouseComponent() const;
    // Announced; the desktop scene switches the graphics system's strategy.
    void setPreferredUpdateStrategy(std::int32_t strategy);
    std::int32_t preferredUpdateStrategy() const { return m_preferredUpdateStrategy; }
    std::int32_t inactivityTimeout() const { return m_inactivityTimeout; }
    void setInactivityTimeout(std::int32_t ms) { m_inactivityTimeout = ms; }
    // User activity now: the inactivity period starts again.
    void recordActivity() { m_inactivityBase = now(); }
    // Scene time left before "OnInactivity"; 0 without a rule or once it fired.
    std::int32_t timeBeforeInactivity() const;
    bool inactivityFired() const { return m_inactivityFired; }
    bool restartPending() const { return m_restartPending; }
    bool dataLoadedFlag() const { return m_dataLoaded; }

    ISimulationTime& clock() { return m_clock; }
    IEventQueue& events() { return m_events; }

protected:
    void readAppendedFields(KeyAssetFile& in) override;
    void writeAppendedFields(KeyAssetFile& out) override;

private:
    void onNotification(const Notification& notification);
    std::int32_t now() const { return m_clock.msOfDay(); }
    void clearInactivity(std::int32_t t);
    // The standard groups that are missing, added through the manager.
    void makeStandardGroups();
    // AddSceneToReadyToRunList: submitted when the manager has a load pending,
    // else only announced.
    void addToReadyToRunList();
    // The read attempts of runLoadStages.
    bool readAttempts(bool addToReadyToRun, bool loadDependencies);
    // The AdHoc download of LoadSceneFromStorage.
    void downloadAdHoc();
    // Finishes the animators of every node of the subtree.
    void killAnimatorsOfSubtree(ISceneGNode* subtree);

    INotifyViaMember<IScene> m_listener;
    ISimulationTime m_clock;
    IEventQueue m_events;
    bool m_dataLoaded = false;
    // By node handle: a node deleted elsewhere is simply gone.
    std::set<std::uint32_t> m_deletedNodes;
    std::int32_t m_sceneMode = 0;
    std::int32_t m_inactivityTimeout = 0;
    std::int32_t m_lastPress = 0;
    std::int32_t m_lastMove = 0;
    std::int32_t m_inactivityBase = 0;
    std::int32_t m_previousMove = 0;
    bool m_inactivityFired = false;
    std::int32_t m_cursorKind = SceneCursor::Normal;
    bool m_restartPending = false;
    std::uint32_t m_mouseComponent = 0;
    std::int32_t m_preferredUpdateStrategy = 0;
    AnimatorList m_animators;
};

} // namespace TW
