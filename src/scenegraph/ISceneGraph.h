#pragma once
// The file node that a whole scene or asset-bag file becomes when it is loaded:
// the root of one node tree, with the Ovo script class that runs the tree's
// handlers, a stage size, a desktop view size, a table of named global node
// references and the standard child groups ("Shortcuts", "ViewGroup",
// "Contents"; below the view group the window "DefaultView", its scrolling form
// "ClientArea" and in it the view proxy "Proxy" that shows the contents).
//
// Only scenes (IScene) and asset bags (IAssetBag) are made; what this class does
// is the default they inherit. They override the virtual operations of the
// "Graph operations" block below, the activation hook onActiveTraversal, the
// load stages (DataLoaded, runLoadStages, LoadSceneFromStorage, Reload, InitNew)
// and append their own stored fields through readAppendedFields and
// writeAppendedFields, calling this class's first.
//
// Stored after the file body: the global node table (from format 0x90013 on),
// then the stage size (from 0x90024 on; older files get 1024 x 768 for projects
// whose name begins with "Math", else 800 x 600).
//
// Made, loaded, run and deleted on the main thread.
#include "scenegraph/FileBase.h"
#include "scenegraph/GlobalNodeTable.h"
#include "scenegraph/ISGMgr.h"

#include <cstdint>
#include <vector>

namespace TW {

class IOvoInterpreter;
class ISimulationTime;
class Storage;

// Format versions at which the scene graph's own fields changed.
namespace SceneGraphFormat {
inline constexpr std::uint32_t GlobalNodeTable = 0x90013; // the global node table follows the body
inline constexpr std::uint32_t StageSize = 0x90024;       // the stage size follows it
} // namespace SceneGraphFormat

class ISceneGraph : public FileBase {
public:
    // 'SCEN': scene graphs, scenes and asset bags alike.
    static constexpr std::uint32_t kSignature = 0x5343454E;
    static constexpr std::int32_t kDefaultWidth = 800;
    static constexpr std::int32_t kDefaultHeight = 600;
    // The stage of older files of projects whose name begins with "Math".
    static constexpr std::int32_t kMathWidth = 1024;
    static constexpr std::int32_t kMathHeight = 768;
    // MakeFileName kinds.
    static constexpr int kRunTimeFile = 0;
    static constexpr int kAuthoringFile = 1;

    // A shortcut reported by collectShortcuts: its name and its flag bits 0x2
    // and 0x4, with 0x1 set.
    struct Shortcut {
        NameAtom name;
        std::uint32_t flags = 0;
        friend bool operator==(const Shortcut&, const Shortcut&) = default;
    };

    explicit ISceneGraph(const char* name = nullptr, IVisitor* loadVisitor = nullptr);
    // The file part, the runtime, the demo flag, the desktop and stage sizes; no
    // manager, contents, script class, global references or update traversal.
    ISceneGraph(const ISceneGraph& other);
    ISceneGraph& operator=(const ISceneGraph&) = delete;
    // Lets go of the script class, then the global references, then the file. A
    // graph deleted while its manager holds it takes the manager with it.
    ~ISceneGraph() override;

    // --- Node operations.
    // Ready once the load state is above 4.
    bool isReady() const override { return m_loadState > 4; }
    // Clears the global references, then the file's read with this class's
    // appended fields; a failure leaves the graph empty.
    void Read(INodeRecordFile& file, Storage& storage) override;
    // The graph's own file reference (MakeFileName(0), its revision), then the file's.
    void collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter) override;
    // Deactivating clears the demo mode first; then the group's.
    bool onActiveTraversal(bool active) override;
    // The file's, then the global references'.
    void registerStrings(INodeRecordFile& file) override;
    // With script handlers (baseflags 0x2000): the graph's "OnMessage" with the
    // graph, the name, the origin, the count and the data. Goes no further.
    void BubbleNotification(SceneNotification& notification) override;
    // The graph's own script methods, by their plain names.
    IVariant InvokeMethod(NameAtom method, NameAtom signature, const VArray& args) override;
    IVariant CallMethod(NameAtom method, const std::vector<IVariant>& args) override;
    bool HasMethod(NameAtom method) override;
    // Clears the global references and the sized-to-parent list.
    void releaseReferences() override;
    // Deactivates an active graph, deletes every child; the contents group goes too.
    void DeleteAllChildren() override;
    ISceneGNode* Clone() const override;

    // --- ISceneFile.
    MGroup* contentsGroup() override;
    ISceneGNode* findGlobalNode(NameAtom name) override { return m_globalNodes.Find(name); }
    // The manager the graph was last given; null when none.
    ISceneGraphCommands* commands() override { return m_manager; }
    std::vector<ISceneGNode*>* sizedToParentList() override { return &m_sizedToParent; }

    // Called by the manager that takes the graph. A manager the graph had until
    // then forgets it and is deleted: a graph has one manager.
    void setManager(ISGMgr* manager);
    // Called by the manager that lets go of the graph: only the link goes.
    void detachManager() { m_manager = nullptr; }
    // True; scenes and bags set themselves up here.
    virtual bool DataLoaded() { return true; }
    // Scenes and bags read themselves here; a plain graph reads nothing (false).
    virtual bool runLoadStages(IVisitor* visitor, bool addToReadyToRun, bool loadDependencies);
    // Every node from the start node down lets go of the references it holds,
    // and the node-reference table of the nodes referred to (forgetNode).
    void releaseTreeReferences(ISceneGNode* start) { forgetNode(start); }
    // While on, nodes of the graph tell its manager when their properties change.
    // Nothing in the program turns it on.
    bool announcesPropertyChanges() const { return m_announceProperties; }
    void setAnnouncesPropertyChanges(bool on) { m_announceProperties = on; }
    void onPropertiesChanged(ISceneGNode* node, const PropertyValueList& values) override;

    // --- Graph operations.
    virtual std::uint32_t GetFileSignature() const { return kSignature; }
    // Keeps the flag; with it, makes the script class when there is none; then
    // activates the tree (onActiveTraversal). True.
    virtual bool Activate(bool updateTraversal);
    // Deactivates the tree, clears the global references, releases the script class. True.
    virtual bool Deactivate();
    // The standard groups; none for a plain graph (scenes and bags give the
    // direct child "ViewGroup" and its first child, see viewGroupChild).
    virtual MGroup* GetViewGroup() { return nullptr; }
    virtual ISceneGNode* GetDefaultView() { return nullptr; }
    // The clock; a plain graph has none and is neither running nor paused.
    virtual bool isRunning() const { return false; }
    virtual bool isPaused() const { return false; }
    virtual bool resumeAt(std::int32_t) { return false; }
    virtual bool Pause(bool) { return false; }
    virtual bool Resume(bool, std::int32_t) { return false; }
    virtual bool Stop() { return false; }
    virtual bool Restart() { return false; }
    virtual ISimulationTime* GetSimulationTime() { return nullptr; }
    virtual void GetSceneTime(std::int32_t& out) { out = 0; }
    // Not handled (false).
    virtual bool HandleCommand(const ToolCommand&) { return false; }
    // "TW\" + project ("<no project>" without one) + "\" + name + extension:
    // scenes (class 22) ".aut" for the authoring kind, else ".irt"; every other
    // class ".aab", else ".iab".
    virtual TWString MakeFileName(int kind) const;
    // Clears the global references and the sized-to-parent list. True.
    virtual bool Reload(IVisitor* visitor, bool addToReadyToRun);
    // The runtime is filled in, the graph takes a manager when it has none, the
    // visitor is kept, the graph is read from the storage. An IException from
    // the read answers false and leaves the load state. Otherwise read (3), the
    // dependencies loaded, the update traversal cleared; true.
    virtual bool LoadSceneFromStorage(Storage& storage, IVisitor* visitor);
    // True while nothing holds on to the graph (bags answer by their holders).
    virtual bool isDisposable() const { return m_disposable; }
    // A node leaving the graph: its references and those of its subtree go, and
    // the node-reference table lets go of each that is referred to.
    virtual void forgetNode(ISceneGNode* node);
    // Scenes and bags make their standard groups here.
    virtual void InitNew(bool) {}
    // The default view chain below the view group, at the desktop size:
    // "DefaultView" (made when missing, after emptying the view group),
    // "ClientArea" (made when missing) and "Proxy" (made when missing, showing
    // the contents), with the view settings applied to window and form.
    virtual void CreateDefaultView();
    // "Contents", "ViewGroup" and "Shortcuts" as global references (not stored).
    virtual void FindStandardGroups();
    virtual void clearGlobalNodes() { m_globalNodes.clear(); }
    // A graph without a file becomes ready and empty: false when the load state
    // is above 0; otherwise InitNew(true), ready (6), attached to itself; true.
    virtual bool InitNewScene();

    // --- Script.
    // Makes the script class from the class list unless there is one or the list
    // is empty or the interpreter is not usable, then broadcasts "onSceneLoaded".
    // False only after an IException (logged); never throws.
    bool createOvoClassRef();
    // Releases the script class, if any; the update traversal is cleared in any case.
    void releaseScriptClass();
    // A script handler of the graph with an optional text and a value (flag 1).
    IVariant invokeHandler(NameAtom method, const TWString* text = nullptr, std::int32_t value = 0);
    std::int32_t scriptClass() const { return m_scriptClass; }
    bool updateTraversal() const { return m_updateTraversal; }
    void setUpdateTraversal(bool on) { m_updateTraversal = on; }
    // Changed only when it differs; cleared on deactivation.
    void setDemoMode(bool on)
    {
        if (m_demoMode != on)
            m_demoMode = on;
    }
    bool isDemoMode() const { return m_demoMode; }

    // --- Names and the standard groups.
    // Project, a point, the name.
    TWString GetFullName() const;
    MGroup* GetShortcutsGroup();
    // The direct child of that name in "Shortcuts"; none without the group.
    ISceneGNode* FindShortcut(NameAtom name);
    // The node references of "Shortcuts" whose own flags have 0x1.
    void collectShortcuts(std::vector<Shortcut>& list);
    // The shortcuts that take activity parameters (collectShortcuts).
    void getParameterShortcuts(std::vector<Shortcut>& list) { collectShortcuts(list); }
    // The first view proxy (class 24) of the default view; none without one.
    ISceneGNode* GetViewProxy();
    // Keeps the contents group (found again on use; a deleted one reads as none).
    void setContentsGroup(MGroup* contents);
    GlobalNodeTable& globalNodes() { return m_globalNodes; }

    // --- Sizes.
    // From the runtime when the desktop changes: the view takes the new size.
    void setDesktopSize(std::int32_t width, std::int32_t height);
    // Announces "StageSize"; the desktop scene also resizes the runtime's desktop.
    void setStageSize(std::int32_t width, std::int32_t height);
    std::int32_t desktopWidth() const { return m_desktopWidth; }
    std::int32_t desktopHeight() const { return m_desktopHeight; }
    std::int32_t stageWidth() const { return m_stageWidth; }
    std::int32_t stageHeight() const { return m_stageHeight; }
    // The runtime's "DefaultDesktopScene", made ready when new and given the
    // runtime's desktop size as its stage; null without a runtime or that graph.
    static ISceneGraph* getDefaultDesktopScene();

    // --- Frame.
    void addSizedToParent(ISceneGNode* node) { m_sizedToParent.push_back(node); }
    void clearSizedToParent() { m_sizedToParent.clear(); }
    const std::vector<ISceneGNode*>& sizedToParent() const { return m_sizedToParent; }
    // After the update traversal: the listed nodes' parents lay out again, the
    // contents take their bounds in the frame of the default view, then each
    // listed node sizes itself to its parent.
    void sizeToParentPass();
    static AffineTransform2D makeIdentityTransform() { return AffineTransform2D(); }

    // --- Runtime and manager.
    // The runtime filled in at the last load; the process's own before that.
    ISceneRuntime* runtime() const;
    void fillRuntime() { m_runtime = sceneRuntime(); }
    ISGMgr* manager() const { return m_manager; }
    // The scene's manager (null for a bag's plain one).
    ISceneSGMgr* sceneManager() const { return dynamic_cast<ISceneSGMgr*>(m_manager); }
    // The manager the graph runs its commands through: the one it has, else a
    // new one from the factory (a scene's for scenes), which then owns the graph.
    // Null without a factory.
    ISGMgr* takeManager(ISceneGraphFactory* factory = nullptr);

protected:
    // Adds the new standard groups (the graph's own until placed) at the index
    // through the manager's add command. With addRefused, what the manager
    // refused (all of them without a manager) is added directly; whatever is left
    // unplaced, also when the command throws, is deleted. The graph's limit on its
    // children does not apply to them: no child it holds is dropped for them.
    void addStandardGroups(const std::vector<ISceneGNode*>& made, std::int32_t index, ISGMgr* manager,
                           bool addRefused);
    // The global references (0x90013 on) and the stage size (0x90024 on).
    void readAppendedFields(KeyAssetFile& in) override;
    void writeAppendedFields(KeyAssetFile& out) override;
    // The direct child "ViewGroup" and its first child: GetViewGroup and
    // GetDefaultView of scenes and bags.
    MGroup* viewGroupChild();
    ISceneGNode* firstViewChild();
    // The direct child "Contents" as a group, or null.
    MGroup* contentsChild();
    IOvoInterpreter* interpreter() const;

private:
    // The settings the scrolling form of the default view takes.
    void applyClientArea(ISceneGNode* form, std::int32_t width, std::int32_t height, bool position);

    bool m_updateTraversal = false;
    ISceneRuntime* m_runtime = nullptr;
    ISGMgr* m_manager = nullptr;
    // The contents group by node handle; 0 for none.
    std::uint32_t m_contents = 0;
    std::int32_t m_scriptClass = 0;
    bool m_demoMode = false;
    bool m_disposable = true;
    bool m_announceProperties = false;
    GlobalNodeTable m_globalNodes;
    std::int32_t m_desktopWidth = kDefaultWidth;
    std::int32_t m_desktopHeight = kDefaultHeight;
    std::int32_t m_stageWidth = kDefaultWidth;
    std::int32_t m_stageHeight = kDefaultHeight;
    std::vector<ISceneGNode*> m_sizedToParent;
};

} // namespace TW
