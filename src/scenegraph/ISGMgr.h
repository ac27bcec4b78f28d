#pragma once
// The scene-graph manager: the command processor of one scene graph. While a
// command runs, the runtime's current scene graph is the manager's; afterwards
// the manager tells its listeners ("SGChanged", the command as data). A block
// mask can refuse commands. The file owns its manager; the manager only points
// at the file.
//
// ISceneSGMgr is the manager of a scene: it also carries the load-pending flag
// that decides whether a loaded scene is submitted, and the scene it was last
// loaded from.
//
// Used by the thread that runs the scenes; nothing locks.
#include "foundation/MNotificationSender.h"
#include "scenegraph/ICommandProcessor.h"
#include "scenegraph/ISGCommand.h"
#include "scenegraph/SceneServices.h"

#include <cstdint>
#include <memory>

namespace TW {

class ISGMgr;
class ISceneGraphFactory;
class IVisitor;

// What a manager asks of a scene graph beyond ISceneFile. Scene graphs
// implement it; a file without it is simply not told.
class IManagedSceneGraph {
public:
    virtual ~IManagedSceneGraph() = default;
    // Which manager runs the graph's commands (null: none). A notice only:
    // ownership stays where it is.
    virtual void setManager(ISGMgr* manager) = 0;
    virtual bool DataLoaded() = 0;
    virtual bool runLoadStages(IVisitor* visitor, bool addToReadyToRun, bool loadDependencies) = 0;
};

// What listeners of a manager receive after each command.
struct SGCommandNotification : Notification {
    SGCommandNotification(NameAtom n, MNotificationSender* s, ACommand* c) : Notification(n, s), command(c) {}
    // Alive only while the notification is delivered.
    ACommand* command;
};

namespace SGBlockMask {
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t Select = 0x1; // refuses "SGSelect" commands
inline constexpr std::int32_t All = -1;
} // namespace SGBlockMask

class ISGMgr : public ICommandProcessor, public MNotificationSender, public ISceneGraphCommands {
public:
    explicit ISGMgr(ISceneGraphFactory* factory);
    ~ISGMgr() override;

    // The mask All refuses every command; the bit Select refuses "SGSelect".
    bool isBlocked(const ACommand& command) const override;
    // Runs the command with the manager's scene as the runtime's current scene
    // graph (restored afterwards, also when the command throws), then sends
    // the command's notification.
    bool perform(ACommand& command) override;
    // True when any of the bits is in the block mask.
    virtual bool isLocked(std::uint32_t bits) const;
    // A plain manager always answers true; a scene's answers its load-pending flag.
    virtual bool isLoadPending() const { return true; }

    // The first scene is simply taken. A later one replaces the previous scene:
    // its children are removed through one remove command, it is told it has no
    // manager, and the new scene is told its manager and loaded again.
    void setScene(ISceneFile* scene);
    ISceneFile* scene() const { return m_scene; }
    ISceneGraphFactory* factory() const { return m_factory; }
    std::int32_t blockMask() const { return m_blockMask; }
    void setBlockMask(std::int32_t mask) { m_blockMask = mask; }

    // Commands over the manager's scene, not yet executed: hand them to Execute.
    std::unique_ptr<ISGAddNodeCmd> CreateAddNodeCmd(const SGNodeList& nodes, MGroup* target, std::int32_t index,
                                                    bool attach);
    std::unique_ptr<ISGMoveNodeCmd> CreateMoveNodeCmd(const SGNodeList& nodes, MGroup* target, std::int32_t index);
    std::unique_ptr<ISGRemoveNodeCmd> CreateRemoveNodeCmd(const SGNodeList& nodes);

    // Through an add command that also registers the nodes with the scene.
    bool addNodes(const std::vector<ISceneGNode*>& nodes, MGroup* parent, std::int32_t index) override;
    // Through a move command.
    bool moveNodes(const std::vector<ISceneGNode*>& nodes, MGroup* target, std::int32_t index) override;

protected:
    ISceneFile* m_scene = nullptr;
    ISceneGraphFactory* m_factory;
    std::int32_t m_blockMask = SGBlockMask::None;
};

class ISceneSGMgr : public ISGMgr {
public:
    explicit ISceneSGMgr(ISceneGraphFactory* factory) : ISGMgr(factory) {}

    // Set by the scene's loader while the scene is to be submitted once loaded.
    bool isLoadPending() const override { return m_loadPending; }
    void setLoadPending(bool pending) { m_loadPending = pending; }

    // The scene this one was last loaded from; it is not owned and may be gone
    // by the time anyone asks.
    ISceneFile* requestingScene() const { return m_requestingScene; }
    void setRequestingScene(ISceneFile* scene) { m_requestingScene = scene; }
    // A load asked for by a scene: stored unless the scene asked for itself.
    bool noteRequester(ISceneFile* requester);

    // The scene becomes the manager's and its loaded data is taken in.
    bool onSceneLoaded(ISceneFile* scene);

private:
    ISceneFile* m_requestingScene = nullptr;
    bool m_loadPending = false;
};

// The file's manager, when it has one.
ISGMgr* sceneGraphManager(ISceneFile* file);
// True when the graph is a scene whose manager has a load pending: it is then
// submitted as the desktop scene once ready, rather than only announced.
bool isPendingDesktopScene(ISceneFile* graph);

} // namespace TW
