#include "scenegraph/ISGMgr.h"

#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"

#include <utility>

namespace TW {

namespace {

// The runtime's current scene graph for the lifetime of the scope.
class CurrentSceneScope {
public:
    explicit CurrentSceneScope(ISceneFile* scene) : m_runtime(sceneRuntime())
    {
        if (!m_runtime)
            return;
        m_saved = m_runtime->currentSceneGraph();
        m_runtime->setCurrentSceneGraph(scene);
    }
    ~CurrentSceneScope()
    {
        if (m_runtime)
            m_runtime->setCurrentSceneGraph(m_saved);
    }
    CurrentSceneScope(const CurrentSceneScope&) = delete;
    CurrentSceneScope& operator=(const CurrentSceneScope&) = delete;

private:
    ISceneRuntime* m_runtime;
    ISceneFile* m_saved = nullptr;
};

IManagedSceneGraph* managed(ISceneFile* file)
{
    return dynamic_cast<IManagedSceneGraph*>(file);
}

// A scene given a manager that already had one is read again from this state.
constexpr std::int32_t kLoadStateReloading = 1;

} // namespace

ISGMgr::ISGMgr(ISceneGraphFactory* factory) : m_factory(factory) {}

// The file owns the manager and may be half destroyed by now: it is not called.
ISGMgr::~ISGMgr() = default;

bool ISGMgr::isBlocked(const ACommand& command) const
{
    if (m_blockMask == SGBlockMask::All)
        return true;
    const auto* sg = dynamic_cast<const ISGCommand*>(&command);
    return sg && sg->kind() == SGCommandKind::Select && isLocked(SGBlockMask::Select);
}

bool ISGMgr::perform(ACommand& command)
{
    bool result;
    {
        CurrentSceneScope current(m_scene);
        result = ICommandProcessor::perform(command);
    }
    const auto* sg = dynamic_cast<const ISGCommand*>(&command);
    notify(SGCommandNotification(sg ? sg->getNotificationName() : sgChangedName(), this, &command));
    return result;
}

bool ISGMgr::isLocked(std::uint32_t bits) const
{
    return (static_cast<std::uint32_t>(m_blockMask) & bits) != 0;
}

void ISGMgr::setScene(ISceneFile* scene)
{
    ISceneFile* previous = m_scene;
    if (!previous) {
        m_scene = scene;
        if (IManagedSceneGraph* graph = managed(scene))
            graph->setManager(this);
        return;
    }
    if (MGroup* old = previous->fileGroup())
        Execute(CreateRemoveNodeCmd(old->children()));
    if (IManagedSceneGraph* graph = managed(previous))
        graph->setManager(nullptr);
    m_scene = scene;
    if (!scene)
        return;
    if (IManagedSceneGraph* graph = managed(scene))
        graph->setManager(this);
    if (MGroup* node = scene->fileGroup())
        node->setLoadState(kLoadStateReloading);
    if (IManagedSceneGraph* graph = managed(scene))
        graph->runLoadStages(nullptr, true, true);
}

std::unique_ptr<ISGAddNodeCmd> ISGMgr::CreateAddNodeCmd(const SGNodeList& nodes, MGroup* target, std::int32_t index,
                                                        bool attach)
{
    return std::make_unique<ISGAddNodeCmd>(nodes, m_scene, target, index, attach);
}

std::unique_ptr<ISGMoveNodeCmd> ISGMgr::CreateMoveNodeCmd(const SGNodeList& nodes, MGroup* target, std::int32_t index)
{
    return std::make_unique<ISGMoveNodeCmd>(nodes, m_scene, target, index);
}

std::unique_ptr<ISGRemoveNodeCmd> ISGMgr::CreateRemoveNodeCmd(const SGNodeList& nodes)
{
    return std::make_unique<ISGRemoveNodeCmd>(nodes, m_scene);
}

bool ISGMgr::addNodes(const std::vector<ISceneGNode*>& nodes, MGroup* parent, std::int32_t index)
{
    return Execute(CreateAddNodeCmd(nodes, parent, index, true));
}

bool ISGMgr::moveNodes(const std::vector<ISceneGNode*>& nodes, MGroup* target, std::int32_t index)
{
    return Execute(CreateMoveNodeCmd(nodes, target, index));
}

bool ISceneSGMgr::noteRequester(ISceneFile* requester)
{
    if (requester == m_scene)
        return false;
    m_requestingScene = requester;
    return true;
}

bool ISceneSGMgr::onSceneLoaded(ISceneFile* scene)
{
    m_scene = scene;
    if (IManagedSceneGraph* graph = managed(scene))
        graph->DataLoaded();
    return true;
}

ISGMgr* sceneGraphManager(ISceneFile* file)
{
    return file ? dynamic_cast<ISGMgr*>(file->commands()) : nullptr;
}

bool isPendingDesktopScene(ISceneFile* graph)
{
    if (!isSceneFile(graph))
        return false;
    ISGMgr* manager = sceneGraphManager(graph);
    return manager && manager->isLoadPending();
}

// --- The node factory's managers.

std::unique_ptr<ISceneSGMgr> ISceneGraphFactory::CreateSGMgr()
{
    return std::make_unique<ISceneSGMgr>(this);
}

std::unique_ptr<ISGMgr> ISceneGraphFactory::CreateBaseSGMgr()
{
    return std::make_unique<ISGMgr>(this);
}

std::unique_ptr<ISGMgr> ISceneGraphFactory::CreateManagerFor(ISceneFile* file)
{
    std::unique_ptr<ISGMgr> manager;
    if (isSceneFile(file))
        manager = CreateSGMgr();
    else
        manager = CreateBaseSGMgr();
    manager->setScene(file);
    return manager;
}

} // namespace TW
