#pragma once
// The scene-graph manager: the command processor of one scene graph, through
// which every change of the tree's shape goes. It builds the edit commands over
// copies of the caller's selections; while a command runs, the runtime's current
// scene graph is the manager's; then the manager tells its listeners
// ("SGChanged", the live command as data) and the previous current scene comes
// back (also when the command throws). It keeps no history: every command is
// executed once and deleted. A block mask can refuse commands (nothing in the
// program sets one). It also keeps a selection of its own (timelines that run)
// and announces property changes of certain nodes ("PropertyChanged").
//
// The manager owns its scene graph: deleting it releases the references the
// tree holds and deletes the graph, through the registry of loaded files when
// the graph is registered there. A graph that goes another way (the registry
// deletes it, the runtime deletes it) takes its manager with it: each lets go
// of the other first, so neither is deleted twice. Managers are made on the heap.
//
// ISceneSGMgr is the manager of a scene: it also carries the load-pending flag
// that decides whether a loaded scene is submitted, and the scene it was last
// loaded from.
//
// Used by the thread that runs the scenes; nothing locks.
#include "foundation/MNotificationSender.h"
#include "scenegraph/ICommandProcessor.h"
#include "scenegraph/ISGCommand.h"
#include "scenegraph/ISGSelection.h"
#include "scenegraph/PropertyValue.h"
#include "scenegraph/SceneServices.h"

#include <cstdint>
#include <memory>

namespace TW {

class ISceneGraph;
class ISceneGraphFactory;

// What listeners of a manager receive after each command.
struct SGCommandNotification : Notification {
    SGCommandNotification(NameAtom n, MNotificationSender* s, ACommand* c) : Notification(n, s), command(c) { }
    // Alive only while the notification is delivered.
    ACommand* command;
};

// What listeners of "PropertyChanged" receive: copies of the selection and of
// the changed values, alive while the notification is delivered.
struct SGPropertyNotification : Notification {
    SGPropertyNotification(NameAtom n, MNotificationSender* s, const ISGSelection& sel, const PropertyValueList& v)
        : Notification(n, s), selection(sel), values(v)
    {
    }
    ISGSelection selection;
    PropertyValueList values;
};

// The notification of property changes.
NameAtom sgPropertyChangedName();

namespace SGBlockMask {
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t Select = 0x1; // refuses "SGSelect" commands
inline constexpr std::int32_t All = -1;
} // namespace SGBlockMask

class ISGMgr : public ICommandProcessor, public MNotificationSender, public ISceneGraphCommands {
public:
    explicit ISGMgr(ISceneGraphFactory* factory);
    // Releases the tree's references and deletes the graph (see above).
    ~ISGMgr() override;

    // The mask All refuses every command; the bit Select refuses "SGSelect".
    bool isBlocked(const ACommand& command) const override;
    // Runs the command with the manager's graph as the runtime's current scene
    // graph, sends the command's notification (also after a failure) and puts
    // the previous current scene back, also when the command throws.
    bool perform(ACommand& command) override;
    // True when any of the bits is in the block mask.
    virtual bool isLocked(std::uint32_t bits) const;
    // A plain manager always answers true; a scene's answers its load-pending flag.
    virtual bool isLoadPending() const { return true; }

    // Takes the graph and tells it its manager. A graph it had already is let
    // go as the destructor lets go of it (after its children left through one
    // remove command), and the new one is loaded again.
    void SetSceneGraph(ISceneGraph* graph);
    ISceneGraph* sceneGraph() const { return m_sceneGraph; }
    ISceneFile* scene() const;
    ISceneGraphFactory* factory() const { return m_factory; }
    std::int32_t blockMask() const { return m_blockMask; }
    void setBlockMask(std::int32_t mask) { m_blockMask = mask; }

    // Commands over the manager's graph, not yet executed: hand them to Execute.
    std::unique_ptr<ISGAddNodeCmd> CreateAddNodeCmd(const ISGSelection& selection, MGroup* target, std::int32_t index,
                                                    bool uniqueNames, bool attach);
    std::unique_ptr<ISGMoveNodeCmd> CreateMoveNodeCmd(const ISGSelection& selection, MGroup* target,
                                                      std::int32_t index);
    std::unique_ptr<ISGRemoveNodeCmd> CreateRemoveNodeCmd(const ISGSelection& selection);
    std::unique_ptr<ISGSetCellCmd> CreateSetCellCmd(const ISGSelection& selection, ISceneGNode* listBox,
                                                    std::int32_t row, std::int32_t column);
    std::unique_ptr<ISGUnreferenceCmd> CreateUnreferenceCmd(const ISGSelection& selection);

    // Removes the selected nodes: first every proto reference among them or
    // below them leaves the "Shortcuts" lists that hold it (one unreference
    // command per list), then one remove command runs; its result.
    bool RemoveNodes(const ISGSelection& selection);
    void UnreferenceProtoRefs(ISceneGNode* node);

    // A node's properties changed (the graph's announcement switch is on):
    // "PropertyChanged" goes out when the node is in the manager's selection,
    // a scrolling form is in the given selection, or the first property is
    // Active, Name, AuthoringOnlyNode or HoldCounts.
    void OnPropertiesChanged(const ISGSelection& selection, const PropertyValueList& values);
    void sendPropertyChanged(const ISGSelection& selection, const PropertyValueList& values);

    // The manager's own selection.
    void selectNode(ISceneGNode* node) { m_selection.addNode(node); }
    bool isNodeSelected(const ISceneGNode* node) const { return m_selection.containsNode(node); }
    void deselectNode(ISceneGNode* node) { m_selection.removeNode(node); }
    const ISGSelection& selection() const { return m_selection; }

    // Through an add command that also registers the nodes with the scene.
    bool addNodes(const std::vector<ISceneGNode*>& nodes, MGroup* parent, std::int32_t index) override;
    // Through a move command.
    bool moveNodes(const std::vector<ISceneGNode*>& nodes, MGroup* target, std::int32_t index) override;

    // The graph is going on its own: the manager forgets it without touching it.
    void forgetSceneGraph() { m_sceneGraph = nullptr; }

protected:
    ISceneGraph* m_sceneGraph = nullptr;
    ISceneGraphFactory* m_factory;
    ISGSelection m_selection;
    std::int32_t m_blockMask = SGBlockMask::None;

    // Unlinks the graph, releases its references and deletes it.
    static void releaseGraph(ISceneGraph* graph);
};

class ISceneSGMgr : public ISGMgr {
public:
    explicit ISceneSGMgr(ISceneGraphFactory* factory) : ISGMgr(factory) { }

    // Set by the scene's loader while the scene is to be submitted once loaded.
    bool isLoadPending() const override { return m_loadPending; }
    void setLoadPending(bool pending) { m_loadPending = pending; }

    // The scene this one was last loaded from; it is not owned and may be gone
    // by the time anyone asks.
    ISceneFile* requestingScene() const { return m_requestingScene; }
    void setRequestingScene(ISceneFile* scene) { m_requestingScene = scene; }
    // A load asked for by a scene: stored unless the scene asked for itself.
    bool noteRequester(ISceneFile* requester);

    // The scene becomes the manager's (when it has none yet) and its loaded
    // data is taken in.
    bool onSceneLoaded(ISceneGraph* scene);

private:
    ISceneFile* m_requestingScene = nullptr;
    bool m_loadPending = false;
};

// The file's manager, when it has one.
ISGMgr* sceneGraphManager(ISceneFile* file);
// A new node of the class, made by the manager's factory, or by a plain factory
// without a manager (null for a class neither knows).
ISceneGNode* createNodeThrough(ISGMgr* manager, std::int32_t classId, const char* name);
// True when the graph is a scene whose manager has a load pending: it is then
// submitted as the desktop scene once ready, rather than only announced.
bool isPendingDesktopScene(ISceneFile* graph);

} // namespace TW
