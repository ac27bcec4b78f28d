/*
 * Builds edit commands for the one scene graph a manager holds, runs them, and hands the graph
 * over when another takes its place. The editing calls wrap their nodes in a selection, create a
 * command bound to the current graph and execute it. While a command runs, the manager's graph is
 * the runtime's current scene, and a notification follows. Replacing or destroying goes through
 * one release routine, which cuts the graph's link to its manager before disposing of it. The end
 * of the file picks the kind of manager that suits a graph.
 */
#include "scenegraph/ISGMgr.h"

#include "scenegraph/EditServices.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/PropertyIds.h"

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
        // Saved before the switch, so nested scopes unwind to the outer scene.
        m_saved = m_runtime->currentSceneGraph();
        m_runtime->setCurrentSceneGraph(scene);
    }
    ~CurrentSceneScope()
    {
        if (m_runtime)
            m_runtime->setCurrentSceneGraph(m_saved);
    }
    // A copy would restore the saved scene a second time, at the wrong moment.
    CurrentSceneScope(const CurrentSceneScope&) = delete;
    CurrentSceneScope& operator=(const CurrentSceneScope&) = delete;

private:
    ISceneRuntime* m_runtime;
    ISceneFile* m_saved = nullptr;
};

// A scene given a manager that already had one is read again from this state.
constexpr std::int32_t kLoadStateReloading = 1;

bool isAnnouncedProperty(std::uint32_t id)
{
    return id == PropId::Active || id == PropId::Name || id == PropId::AuthoringOnlyNode || id == PropId::HoldCounts;
}

} // namespace

NameAtom sgPropertyChangedName()
{
    static const NameAtom name = atom("PropertyChanged");
    return name;
}

ISGMgr::ISGMgr(ISceneGraphFactory* factory) : m_factory(factory) { }

ISGMgr::~ISGMgr()
{
    // The member is cleared first, so anything that asks for the scene during the release gets
    // null.
    if (ISceneGraph* graph = std::exchange(m_sceneGraph, nullptr))
        releaseGraph(graph);
    m_selection.clear();
}

// Disposes of a graph that the caller has already taken out of m_sceneGraph, or is about to
// overwrite there. Once the file registry has removed it, the graph is not touched again;
// otherwise it leaves its parent, loses its children and is freed here.
void ISGMgr::releaseGraph(ISceneGraph* graph)
{
    graph->detachManager();
    graph->releaseTreeReferences(graph);
    const NameAtom project = graph->projectName();
    const NameAtom name = graph->name();
    // The lookup must give this very graph: another file may be registered under the same project
    // and name, and that one has to stay.
    if (FileBase::findFileBase(project, name) == graph && FileBase::removeFileBase(project, name))
        return;
    if (MGroup* holder = graph->parent())
        holder->RemoveChild(graph, true);
    graph->DeleteAllChildren();
    freeNode(graph);
}

ISceneFile* ISGMgr::scene() const
{
    return m_sceneGraph;
}

// A full mask stops every command, including those that are not scene-graph commands. Short of
// that, only Select commands can be stopped here, by the Select bit; adds, moves and removes go
// through.
bool ISGMgr::isBlocked(const ACommand& command) const
{
    if (m_blockMask == SGBlockMask::All)
        return true;
    const auto* sg = dynamic_cast<const ISGCommand*>(&command);
    return sg && sg->kind() == SGCommandKind::Select && isLocked(SGBlockMask::Select);
}

bool ISGMgr::perform(ACommand& command)
{
    CurrentSceneScope current(m_sceneGraph);
    const bool result = ICommandProcessor::perform(command);
    const auto* sg = dynamic_cast<const ISGCommand*>(&command);
    // Sent whether or not the command succeeded, and while the scope above still holds, so
    // receivers also see this manager's graph as the current scene.
    notify(SGCommandNotification(sg ? sg->getNotificationName() : sgChangedName(), this, &command));
    return result;
}

bool ISGMgr::isLocked(std::uint32_t bits) const
{
    // One shared bit is enough: mask 6 with bits 4 gives 4, so true; mask 6 with bits 1 gives 0,
    // so false.
    return (static_cast<std::uint32_t>(m_blockMask) & bits) != 0;
}

// A first graph is only attached. A replacement is also run through its load stages, and passing
// null just lets the previous graph go.
void ISGMgr::SetSceneGraph(ISceneGraph* graph)
{
    if (graph == m_sceneGraph)
        return;
    ISceneGraph* previous = m_sceneGraph;
    if (!previous) {
        m_sceneGraph = graph;
        if (graph)
            graph->setManager(this);
        return;
    }
    // The previous graph leaves empty: its children go through one remove command.
    Execute(CreateRemoveNodeCmd(ISGSelection(previous, true)));
    // Cleared only now, because the remove command above takes its scene graph from this member.
    m_sceneGraph = nullptr;
    releaseGraph(previous);
    m_sceneGraph = graph;
    if (!graph)
        return;
    graph->setManager(this);
    graph->setLoadState(kLoadStateReloading);
    graph->runLoadStages(nullptr, true, true);
}

std::unique_ptr<ISGAddNodeCmd> ISGMgr::CreateAddNodeCmd(const ISGSelection& selection, MGroup* target,
                                                        std::int32_t index, bool uniqueNames, bool attach)
{
    return std::make_unique<ISGAddNodeCmd>(selection, m_sceneGraph, target, index, uniqueNames, attach);
}

std::unique_ptr<ISGMoveNodeCmd> ISGMgr::CreateMoveNodeCmd(const ISGSelection& selection, MGroup* target,
                                                          std::int32_t index)
{
    return std::make_unique<ISGMoveNodeCmd>(selection, m_sceneGraph, target, index);
}

std::unique_ptr<ISGRemoveNodeCmd> ISGMgr::CreateRemoveNodeCmd(const ISGSelection& selection)
{
    return std::make_unique<ISGRemoveNodeCmd>(selection, m_sceneGraph);
}

std::unique_ptr<ISGSetCellCmd> ISGMgr::CreateSetCellCmd(const ISGSelection& selection, ISceneGNode* listBox,
                                                        std::int32_t row, std::int32_t column)
{
    return std::make_unique<ISGSetCellCmd>(selection, m_sceneGraph, listBox, row, column);
}

std::unique_ptr<ISGUnreferenceCmd> ISGMgr::CreateUnreferenceCmd(const ISGSelection& selection)
{
    return std::make_unique<ISGUnreferenceCmd>(selection, m_sceneGraph);
}

bool ISGMgr::RemoveNodes(const ISGSelection& selection)
{
    // Runs before the remove, as separate commands; only the remove's result is returned.
    for (ISceneGNode* node : selection.nodes())
        UnreferenceProtoRefs(node);
    return Execute(CreateRemoveNodeCmd(selection));
}

void ISGMgr::UnreferenceProtoRefs(ISceneGNode* node)
{
    MGroup* shortcuts = m_sceneGraph ? m_sceneGraph->GetShortcutsGroup() : nullptr;
    if (!node || !shortcuts)
        return;
    // Depth first without recursing; the children of a proto reference are its content.
    std::vector<ISceneGNode*> pending{node};
    while (!pending.empty()) {
        ISceneGNode* n = pending.back();
        pending.pop_back();
        if (n->GetClassID() == NodeClassId::IProtoRef) {
            // A copy, so the loop does not walk the group's own child list while commands and
            // their notifications run.
            const std::vector<ISceneGNode*> lists = shortcuts->children();
            for (ISceneGNode* holder : lists) {
                auto* list = dynamic_cast<INodeReferenceList*>(holder);
                if (!list || !list->containsNode(n))
                    continue;
                ISGSelection pair;
                pair.setPairForm(true);
                pair.setLabelPairs(true);
                pair.addPair(n, holder);
                Execute(CreateUnreferenceCmd(pair));
            }
            continue;
        }
        // Pushed in reverse because the stack is popped from the back: children A, B, C go in as
        // C, B, A, so A and its subtree come before B.
        if (MGroup* group = n->asGroup())
            pending.insert(pending.end(), group->children().rbegin(), group->children().rend());
    }
}

// Only the first node and the first value are examined, apart from the search for a scrolling
// form. A change to an unselected node is still announced when its first value is one of the
// listed properties.
void ISGMgr::OnPropertiesChanged(const ISGSelection& selection, const PropertyValueList& values)
{
    ISceneGNode* first = selection.first();
    const bool announce = (first && m_selection.containsNode(first)) ||
        selection.containsClassID(NodeClassId::UIScrollingForm) ||
        (!values.empty() && isAnnouncedProperty(values[0].id()));
    if (announce)
        sendPropertyChanged(selection, values);
}

void ISGMgr::sendPropertyChanged(const ISGSelection& selection, const PropertyValueList& values)
{
    notify(SGPropertyNotification(sgPropertyChangedName(), this, selection, values));
}

// Names stay as they are, even if a sibling has the same one.
bool ISGMgr::addNodes(const std::vector<ISceneGNode*>& nodes, MGroup* parent, std::int32_t index)
{
    return Execute(CreateAddNodeCmd(ISGSelection::ofNodes(nodes), parent, index, false, true));
}

bool ISGMgr::moveNodes(const std::vector<ISceneGNode*>& nodes, MGroup* target, std::int32_t index)
{
    return Execute(CreateMoveNodeCmd(ISGSelection::ofNodes(nodes), target, index));
}

// The manager's own scene is refused and leaves the earlier requester in place.
bool ISceneSGMgr::noteRequester(ISceneFile* requester)
{
    if (requester == scene())
        return false;
    m_requestingScene = requester;
    return true;
}

// Unlike SetSceneGraph, this releases the previous graph without a remove command and runs no load
// stages on the new one. A scene the manager already holds only gets DataLoaded; null changes
// nothing and still returns true.
bool ISceneSGMgr::onSceneLoaded(ISceneGraph* scene)
{
    if (scene && scene != m_sceneGraph) {
        if (ISceneGraph* previous = std::exchange(m_sceneGraph, nullptr))
            releaseGraph(previous);
        m_sceneGraph = scene;
        scene->setManager(this);
    }
    if (scene)
        scene->DataLoaded();
    return true;
}

// Null also when the file's command processor is missing or of another type.
ISGMgr* sceneGraphManager(ISceneFile* file)
{
    return file ? dynamic_cast<ISGMgr*>(file->commands()) : nullptr;
}

ISceneGNode* createNodeThrough(ISGMgr* manager, std::int32_t classId, const char* name)
{
    if (manager && manager->factory())
        return manager->factory()->CreateNode(classId, name);
    // Serves just this call; it is gone by the time the caller has the node.
    ISceneGraphFactory factory;
    return factory.CreateNode(classId, name);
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

std::unique_ptr<ISGMgr> ISceneGraphFactory::CreateManagerFor(ISceneGraph* graph)
{
    std::unique_ptr<ISGMgr> manager;
    if (isSceneFile(graph))
        manager = CreateSGMgr();
    else
        manager = CreateBaseSGMgr();
    // The manager is new and holds no graph yet, so this attaches without triggering a reload.
    manager->SetSceneGraph(graph);
    return manager;
}

} // namespace TW
