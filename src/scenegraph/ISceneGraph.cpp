/*
 * Runs a scene graph as the root of its own file: it reads and writes the graph's record, adds its
 * standard groups, switches it on and off and passes script calls on to the runtime. Loading fills
 * in the runtime and the manager before the record is read; activation for updates then creates
 * the script class, and deactivation releases it after the tree has gone inactive. The table of
 * global nodes works on the file's nodeRefs(), so it is emptied before another read and when
 * content is given up. Graph and manager refer to each other, so the graph makes the manager
 * forget it before deleting the manager.
 */
#include "scenegraph/ISceneGraph.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/IOvoInterpreter.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneGraphNames.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace TW {

namespace {

NameAtom orEmpty(NameAtom name)
{
    return name.isNull() ? NameAtomTable::emptyAtom() : name;
}

bool hasProject(NameAtom project)
{
    return !project.isNull() && !project.empty();
}

} // namespace

// --- Life.

ISceneGraph::ISceneGraph(const char* name, IVisitor* loadVisitor)
    : FileBase(name, loadVisitor), m_globalNodes(&nodeRefs())
{
    m_ownerScene = this;
}

// The table of global nodes is built on this graph's own nodeRefs() instead of being copied, since
// the source's entries refer to the source's nodes. The manager and the script class are not taken
// over either: each is released by the graph that holds it.
ISceneGraph::ISceneGraph(const ISceneGraph& other)
    : FileBase(other), m_runtime(other.m_runtime), m_demoMode(other.m_demoMode),
      m_globalNodes(&nodeRefs()), m_desktopWidth(other.m_desktopWidth), m_desktopHeight(other.m_desktopHeight),
      m_stageWidth(other.m_stageWidth), m_stageHeight(other.m_stageHeight)
{
    // The copy is its own scene, never part of the source's.
    m_ownerScene = this;
}

ISceneGraph::~ISceneGraph()
{
    // The member is emptied first, so code that comes back here during the delete finds no
    // manager. The manager must forget the graph before it is deleted, or it would delete the
    // graph it owns a second time.
    if (ISGMgr* manager = std::exchange(m_manager, nullptr)) {
        manager->forgetSceneGraph();
        delete manager;
    }
    // The live runtime only: the one filled in at load time may be gone by now.
    if (m_scriptClass != 0) {
        ISceneRuntime* rt = sceneRuntime();
        if (IOvoInterpreter* ovo = rt ? rt->interpreter() : nullptr)
            ovo->releaseClassRef(m_scriptClass);
        m_scriptClass = 0;
    }
    m_globalNodes.clear();
}

// Takes ownership of the manager and deletes the one before it; null just removes it. Setting the
// same manager again leaves it alive.
void ISceneGraph::setManager(ISGMgr* manager)
{
    ISGMgr* previous = std::exchange(m_manager, manager);
    if (previous && previous != manager) {
        previous->forgetSceneGraph();
        delete previous;
    }
}

void ISceneGraph::onPropertiesChanged(ISceneGNode* node, const PropertyValueList& values)
{
    if (!m_announceProperties || !m_manager || !node)
        return;
    m_manager->OnPropertiesChanged(ISGSelection(node, false), values);
}

ISceneGNode* ISceneGraph::Clone() const
{
    // Held by a unique_ptr until the children are in, so a throw while cloning them frees the
    // partial copy. The caller owns the result.
    auto copy = std::make_unique<ISceneGraph>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

ISceneRuntime* ISceneGraph::runtime() const
{
    return m_runtime ? m_runtime : sceneRuntime();
}

IOvoInterpreter* ISceneGraph::interpreter() const
{
    ISceneRuntime* rt = runtime();
    return rt ? rt->interpreter() : nullptr;
}

// Returns the manager already there, else asks the given factory or the default one for a new one;
// null when there is no factory.
ISGMgr* ISceneGraph::takeManager(ISceneGraphFactory* factory)
{
    if (m_manager)
        return m_manager;
    if (!factory)
        factory = factoryIfAny();
    if (!factory)
        return nullptr;
    // The pair now holds itself: the manager owns the graph, and the graph
    // deletes the manager when it goes first.
    return factory->CreateManagerFor(this).release();
}

// Takes over the nodes in made: on return, and also on a throw, each one either has a parent or
// has been freed. The manager's command gets the first chance to place them; with addRefused the
// graph itself adds those left over.
void ISceneGraph::addStandardGroups(const std::vector<ISceneGNode*>& made, std::int32_t index, ISGMgr* manager,
                                    bool addRefused)
{
    // The standard groups are the graph's own structure, not content: a graph whose
    // stored limit leaves no room for them must not make room by disposing of what
    // it read (its "Contents" among them). The limit itself stays as stored, so the
    // file writes back the same.
    struct LiftLimit {
        std::int32_t& limit;
        // Members are initialised in the order declared, so this takes the limit before it is
        // raised below. The destructor puts it back on a return and on a throw alike.
        const std::int32_t stored = limit;
        ~LiftLimit() { limit = stored; }
    } lifted{m_maxChildren};
    m_maxChildren = std::numeric_limits<std::int32_t>::max();
    // Nodes may still leave during the command (a refusing or throwing manager):
    // the groups are found again by handle.
    std::vector<std::uint32_t> handles;
    for (ISceneGNode* node : made)
        handles.push_back(NodeHandles::handleOf(node));
    // Looks the nodes up afresh on each call: a handle that no longer resolves is skipped, and a
    // node with a parent is left to that parent.
    const auto unplaced = [&handles] {
        std::vector<ISceneGNode*> out;
        for (std::uint32_t handle : handles)
            if (ISceneGNode* node = NodeHandles::resolve(handle); node && !node->parent())
                out.push_back(node);
        return out;
    };
    try {
        if (manager)
            manager->Execute(manager->CreateAddNodeCmd(ISGSelection::ofNodes(made), this, index, false, true));
    } catch (...) {
        for (ISceneGNode* node : unplaced())
            freeNode(node);
        throw;
    }
    if (addRefused) {
        // The position advances for nodes already placed too, which keeps the groups in order.
        // With index 2 and three nodes, the second placed by the manager, the first goes to 2 and
        // the third to 4. An index of -1 stays -1, so each node is appended.
        std::int32_t at = index;
        for (std::uint32_t handle : handles) {
            ISceneGNode* node = NodeHandles::resolve(handle);
            // Only a node the graph accepts is attached to the scene; a refused one keeps no
            // parent and is freed below.
            if (node && !node->parent() && AddChild(node, at))
                node->AttachToScene(this);
            if (at != -1)
                ++at;
        }
    }
    for (ISceneGNode* node : unplaced())
        freeNode(node);
}

// --- Reading and writing.

void ISceneGraph::Read(INodeRecordFile& file, Storage& storage)
{
    // The references of the previous content go before the node-reference table is read again.
    m_globalNodes.clear();
    try {
        FileBase::Read(file, storage);
    } catch (...) {
        // A failed read may have filled part of the table, which would go on referring to nodes of
        // the abandoned content.
        m_globalNodes.clear();
        throw;
    }
}

// Reads in the order writeAppendedFields writes: base fields, global nodes, stage width, stage
// height. Older formats lack the later parts, so the version decides what is read and the rest
// gets defaults.
void ISceneGraph::readAppendedFields(KeyAssetFile& in)
{
    FileBase::readAppendedFields(in);
    const std::uint32_t version = in.formatVersion();
    try {
        if (version >= SceneGraphFormat::GlobalNodeTable)
            m_globalNodes.Read(*this, in);
    } catch (...) {
        // The holders let go of the entries before the file discards its table.
        m_globalNodes.clear();
        throw;
    }
    if (version >= SceneGraphFormat::StageSize) {
        // Both numbers are read before either is stored, so a failing second read does not leave a
        // new width with an old height.
        const std::int32_t width = in.readCompactInt();
        const std::int32_t height = in.readCompactInt();
        m_stageWidth = width;
        m_stageHeight = height;
    } else if (projectName().view().starts_with("Math")) {
        // The test is a case-sensitive prefix: a project named "MathGames" gets this size, "math"
        // the default one.
        m_stageWidth = kMathWidth;
        m_stageHeight = kMathHeight;
    } else {
        m_stageWidth = kDefaultWidth;
        m_stageHeight = kDefaultHeight;
    }
}

void ISceneGraph::writeAppendedFields(KeyAssetFile& out)
{
    FileBase::writeAppendedFields(out);
    m_globalNodes.Write(*this, out);
    out.writeCompactInt(m_stageWidth);
    out.writeCompactInt(m_stageHeight);
}

void ISceneGraph::registerStrings(INodeRecordFile& file)
{
    FileBase::registerStrings(file);
    m_globalNodes.registerStrings(file);
}

void ISceneGraph::collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter)
{
    // The graph's own run-time file comes ahead of what the base collects, and the filter is not
    // applied to it.
    list.push_back(FileRef(MakeFileName(kRunTimeFile), revision(), 0));
    FileBase::collectDependencies(list, filter);
}

// Project "Demo" and name "Main" give "TW\Demo\Main.irt" for the run-time file of an IScene and
// "TW\Demo\Main.iab" for other classes. A project that already ends in a backslash gets no second
// one.
TWString ISceneGraph::MakeFileName(int kind) const
{
    TWString out("TW\\");
    const NameAtom project = projectName();
    out += hasProject(project) ? project.text() : TWString("<no project>");
    if (out.back() != '\\')
        out += '\\';
    out += name().text();
    if (GetClassID() == NodeClassId::IScene)
        out += kind == kAuthoringFile ? ".aut" : ".irt";
    else
        out += kind == kAuthoringFile ? ".aab" : ".iab";
    return out;
}

// Project "Demo" and name "Main" give "Demo.Main", the name under which the script class is
// created.
TWString ISceneGraph::GetFullName() const
{
    TWString out = projectName().text();
    out += '.';
    out += name().text();
    return out;
}

// --- Loading.

bool ISceneGraph::runLoadStages(IVisitor*, bool, bool)
{
    return false;
}

bool ISceneGraph::LoadSceneFromStorage(Storage& storage, IVisitor* visitor)
{
    fillRuntime();
    takeManager();
    setLoadVisitor(visitor);
    // Kept so that a read failing with an IException leaves the load state as it was. Other
    // exceptions pass through to the caller.
    const std::int32_t before = loadState();
    try {
        Read(*this, storage);
    } catch (const IException&) {
        setLoadState(before);
        return false;
    }
    setLoadState(LoadState::Read);
    LoadChildDependencies();
    m_updateTraversal = false;
    return true;
}

bool ISceneGraph::Reload(IVisitor*, bool)
{
    m_globalNodes.clear();
    m_sizedToParent.clear();
    return true;
}

bool ISceneGraph::InitNewScene()
{
    // A graph past the New state is refused, so content already there is not set up again.
    if (m_loadState > LoadState::New)
        return false;
    InitNew(true);
    m_loadState = LoadState::Ready;
    AttachToScene(this);
    return true;
}

// --- Activation.

bool ISceneGraph::Activate(bool updateTraversal)
{
    m_updateTraversal = updateTraversal;
    // The script class is made before the traversal, so handlers are available to nodes as they
    // become active. Its result is not checked: a script that fails to load does not stop
    // activation.
    if (updateTraversal && m_scriptClass == 0)
        createOvoClassRef();
    onActiveTraversal(true);
    return true;
}

bool ISceneGraph::Deactivate()
{
    // The traversal runs first, while the script class still exists for handlers called as nodes
    // go inactive.
    onActiveTraversal(false);
    clearGlobalNodes();
    releaseScriptClass();
    return true;
}

bool ISceneGraph::onActiveTraversal(bool active)
{
    // Cleared here rather than in Deactivate, because DeleteAllChildren also switches the graph
    // off through this method.
    if (!active)
        m_demoMode = false;
    return FileBase::onActiveTraversal(active);
}

void ISceneGraph::DeleteAllChildren()
{
    if (isActive())
        onActiveTraversal(false);
    FileBase::DeleteAllChildren();
    // Looked up again, as the stored handle may name a group that has just been deleted.
    setContentsGroup(contentsChild());
}

// --- Script.

bool ISceneGraph::createOvoClassRef()
{
    // True also means there was nothing to do: the class exists already, the file has no classes,
    // or no usable interpreter is present. Only an IException gives false.
    if (m_scriptClass != 0 || classList().empty())
        return true;
    try {
        IOvoInterpreter* ovo = interpreter();
        if (!ovo || !ovo->isUsable())
            return true;
        // The interpreter gets a list of its own: loading may come back to this graph.
        const std::vector<KeyAssetClass> classes = classList();
        // Stored before the broadcast, so a call that comes back from it finds the class and does
        // not create another. If creation throws, the member stays 0 and a later activation tries
        // again.
        m_scriptClass = ovo->createClassRef(NameAtomTable::intern(GetFullName()), 1, this, classes);
        ovo->broadcastOnSceneLoaded(orEmpty(name()), m_scriptClass);
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "RT", "SceneGraph", "createOvoClassRef", e.message());
        return false;
    } catch (...) {
        TW_LOG(LogLevel::Error, "Script", "SceneGraph", "createOvoClassRef", "Crash loading script for " << name());
        return true;
    }
}

void ISceneGraph::releaseScriptClass()
{
    if (m_scriptClass != 0) {
        if (IOvoInterpreter* ovo = interpreter())
            ovo->releaseClassRef(m_scriptClass);
        // Reset even without an interpreter, so that the next activation creates a new class.
        m_scriptClass = 0;
    }
    m_updateTraversal = false;
}

IVariant ISceneGraph::invokeHandler(NameAtom method, const TWString* text, std::int32_t value)
{
    ISceneRuntime* rt = runtime();
    return rt ? rt->InvokeMethodWithValue(method, this, text, value, 1) : IVariant();
}

IVariant ISceneGraph::InvokeMethod(NameAtom method, NameAtom signature, const VArray& args)
{
    ISceneRuntime* rt = runtime();
    return rt ? rt->InvokeMethod(method, this, signature, args, 1) : IVariant();
}

IVariant ISceneGraph::CallMethod(NameAtom method, const std::vector<IVariant>& args)
{
    ISceneRuntime* rt = runtime();
    return rt ? rt->invokeNodeMethod(method, this, args, 1) : IVariant();
}

bool ISceneGraph::HasMethod(NameAtom method)
{
    ISceneRuntime* rt = runtime();
    return rt && rt->hasNodeMethod(method, this);
}

void ISceneGraph::BubbleNotification(SceneNotification& notification)
{
    // Bubbling ends here: the graph calls its own OnMessage handler, if its script-handler flag is
    // set, and passes the notification no further.
    if (!(m_baseflags & BaseFlag::ScriptHandlers))
        return;
    CallMethod(sgNames().OnMessage, {nodeValue(this), IVariant(notification.name), nodeValue(notification.origin),
                                     IVariant(notification.count), notification.data});
}

// --- References.

void ISceneGraph::releaseReferences()
{
    m_globalNodes.clear();
    m_sizedToParent.clear();
}

// For a node A with children B and C the order is: release A, release B, forget B, release C,
// forget C, forget A. The explicit stack keeps a deep tree from exhausting the call stack.
void ISceneGraph::forgetNode(ISceneGNode* node)
{
    if (!node)
        return;
    // Depth first without recursing: each node's references go before its
    // children's, its entry in the reference table after theirs.
    struct Step {
        ISceneGNode* node;
        bool expanded;
    };
    std::vector<Step> steps{{node, false}};
    while (!steps.empty()) {
        ISceneGNode* n = steps.back().node;
        if (!steps.back().expanded) {
            // Set before the children are pushed, since after that steps.back() is a child.
            steps.back().expanded = true;
            n->releaseReferences();
            if (MGroup* g = n->asGroup()) {
                const std::vector<ISceneGNode*>& children = g->children();
                // Pushed last to first, so the first child is on top and handled first.
                for (auto child = children.rbegin(); child != children.rend(); ++child)
                    steps.push_back({*child, false});
            }
            continue;
        }
        steps.pop_back();
        if (n->referenceCount() != 0)
            nodeRefs().forgetNode(n);
        // A node that leaves is not sized with the frame it left in.
        std::erase(m_sizedToParent, n);
    }
}

// --- Standard groups.

void ISceneGraph::setContentsGroup(MGroup* contents)
{
    // Kept as a handle, with 0 for none, so contentsGroup() can look the group up again instead of
    // following a pointer to a deleted node.
    m_contents = contents ? contents->handle() : 0;
}

MGroup* ISceneGraph::contentsGroup()
{
    if (m_contents == 0)
        return nullptr;
    ISceneGNode* node = NodeHandles::resolve(m_contents);
    return node ? node->asGroup() : nullptr;
}

// Searches by name, where contentsGroup() follows the stored handle.
MGroup* ISceneGraph::contentsChild()
{
    ISceneGNode* node = FindChild(1, sgNames().Contents);
    return node ? node->asGroup() : nullptr;
}

MGroup* ISceneGraph::viewGroupChild()
{
    ISceneGNode* node = FindChild(1, sgNames().ViewGroup);
    return node ? node->asGroup() : nullptr;
}

ISceneGNode* ISceneGraph::firstViewChild()
{
    MGroup* view = GetViewGroup();
    return view ? view->GetChild(0) : nullptr;
}

MGroup* ISceneGraph::GetShortcutsGroup()
{
    ISceneGNode* node = FindChild(1, sgNames().Shortcuts);
    return node ? node->asGroup() : nullptr;
}

ISceneGNode* ISceneGraph::FindShortcut(NameAtom name)
{
    MGroup* shortcuts = GetShortcutsGroup();
    return shortcuts ? shortcuts->FindChild(1, name) : nullptr;
}

// Enters the three groups in the global node table under their standard names. "Contents" comes
// from the stored handle, so setContentsGroup must have been called before; a group not found is
// entered as null.
void ISceneGraph::FindStandardGroups()
{
    const SceneGraphNames& names = sgNames();
    m_globalNodes.Set(names.Contents, contentsGroup());
    m_globalNodes.Set(names.ViewGroup, GetViewGroup());
    m_globalNodes.Set(names.Shortcuts, GetShortcutsGroup());
}

} // namespace TW
