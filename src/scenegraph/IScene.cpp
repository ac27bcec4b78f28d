// The scene: life, activation, frames, inactivity, deletion, properties.
// Loading is in ISceneLoad.cpp.
#include "scenegraph/IScene.h"

#include "foundation/AppClock.h"
#include "foundation/AppLog.h"
#include "foundation/Storage.h"
#include "scenegraph/InactivityTimer.h"
#include "scenegraph/IOvoInterpreter.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneGraphNames.h"

#include <algorithm>
#include <iterator>

namespace TW {

namespace {

// Interned once; adding the listener, removing it and testing a notification all use this one
// name.
NameAtom preRenderName()
{
    static const NameAtom name = NameAtomTable::intern("PreRender");
    return name;
}

// True when a key is one of the table's property names, or such a name followed by a dot and more.
// Keys that share a prefix lie together in the sorted map, so the scan starts at the name and
// stops at the first key without it. For "size" it has to step over "size-max" to reach "size.x",
// because '-' sorts before '.'.
bool matchesAny(PropertyList table, const VDictionary& values)
{
    for (const PropertyDescriptor* d : table) {
        const std::string_view name = d->name().view();
        for (auto it = values.map().lower_bound(name); it != values.end(); ++it) {
            const std::string_view key = it->first;
            if (key == name)
                return true;
            if (key.size() <= name.size() || key.substr(0, name.size()) != name)
                break;
            if (key[name.size()] == '.')
                return true;
        }
    }
    return false;
}

} // namespace

// --- Life.

IScene::IScene(const char* name)
    : ISceneGraph(name), m_listener(this, &IScene::onNotification), m_events(kEventQueueCapacity, kEventQueueCapacity)
{
}

// The listener is bound to the new scene rather than taken from the other one. Children are not
// cloned here; Clone does that afterwards.
IScene::IScene(const IScene& other)
    : ISceneGraph(other), m_listener(this, &IScene::onNotification), m_events(other.m_events),
      m_dataLoaded(other.m_dataLoaded), m_inactivityTimeout(other.m_inactivityTimeout),
      m_lastPress(other.m_lastPress), m_lastMove(other.m_lastMove), m_inactivityBase(other.m_inactivityBase),
      m_previousMove(other.m_previousMove), m_inactivityFired(other.m_inactivityFired),
      m_cursorKind(other.m_cursorKind), m_restartPending(other.m_restartPending),
      m_preferredUpdateStrategy(other.m_preferredUpdateStrategy)
{
    // The press, move and inactivity times copied above are readings of the other's clock, so its
    // time has to come along or the differences would mean nothing.
    m_clock.copyTimeFrom(other.m_clock);
    processDeletedNodes();
}

// The runtime must not keep a pointer to the listener, which is a member of this scene, so it is
// taken off before the members go. Nodes still queued are freed last, while the queue exists.
IScene::~IScene()
{
    m_animators.clear(false);
    if (ISceneRuntime* rt = sceneRuntime())
        rt->notifications().removeListener(preRenderName(), &m_listener);
    m_listener.disconnectAll();
    processDeletedNodes();
}

const ISceneGNodeClassDescription* IScene::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IScene);
}

ISceneGNode* IScene::Clone() const
{
    // Held by a unique_ptr until the children are in, so a throwing child clone does not leak the
    // copy. The caller owns the result.
    auto copy = std::make_unique<IScene>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

// Answers null when the file base found under that name is not a scene. A scene that has a manager
// keeps it; the runtime is filled in on every call, for a found scene as for a new one.
IScene* IScene::findOrCreateScene(NameAtom project, NameAtom name)
{
    ISceneRuntime* rt = sceneRuntime();
    ISceneGraphFactory* factory = rt ? rt->nodeFactory() : nullptr;
    auto* scene = dynamic_cast<IScene*>(FileBase::findOrCreateFileBase(project, name, NodeClassId::IScene, factory));
    if (!scene)
        return nullptr;
    if (!scene->manager())
        scene->takeManager(factory);
    scene->fillRuntime();
    return scene;
}

// --- Stored form.

void IScene::readAppendedFields(KeyAssetFile& in)
{
    // The order must match writeAppendedFields. The strategy byte is read only from formats that
    // have it; an older file gets 0, and reading a byte there would shift everything after it.
    ISceneGraph::readAppendedFields(in);
    m_inactivityTimeout = static_cast<std::int32_t>(in.readCompactUInt());
    m_preferredUpdateStrategy =
        in.formatVersion() >= SceneFormat::UpdateStrategy ? static_cast<std::uint8_t>(in.readByte()) : 0;
}

void IScene::writeAppendedFields(KeyAssetFile& out)
{
    ISceneGraph::writeAppendedFields(out);
    out.writeCompactUInt(static_cast<std::uint32_t>(m_inactivityTimeout));
    // One byte is stored and read back unsigned, so a strategy survives saving only within 0 to
    // 255.
    out.writeByte(static_cast<char>(m_preferredUpdateStrategy));
}

namespace {

// Lets the scene go of the file's envelope however the read or write ends.
struct EnvelopeRelease {
    FileBase& file;
    ~EnvelopeRelease() { file.releaseKeyAssetFile(); }
};

} // namespace

void IScene::Write(INodeRecordFile& file, Storage& storage)
{
    // Has to be a named local: a temporary would release the envelope before the base has written
    // anything.
    EnvelopeRelease release{*this};
    ISceneGraph::Write(file, storage);
}

void IScene::Read(INodeRecordFile& file, Storage& storage)
{
    EnvelopeRelease release{*this};
    ISceneGraph::Read(file, storage);
}

// --- Activation.

bool IScene::onActiveTraversal(bool active)
{
    // Going active, the order is script class, clock, child dependencies, OnEnter, the tree,
    // OnStart; so OnEnter runs before the nodes are active and OnStart after. Going inactive, the
    // animators stop first, then the tree goes down, and OnExit runs last over nodes that are
    // already inactive.
    ISceneRuntime* rt = runtime();
    if (rt)
        rt->setSceneBeingActivated(this);
    const SceneGraphNames& names = sgNames();
    if (active) {
        if (scriptClass() == 0)
            createOvoClassRef();
        m_clock.reset();
        InactivityTimer::instance().restart();
        // Makes the first Update reset the clock once more, so the time spent loading dependencies
        // and in the handlers does not count as scene time.
        m_restartPending = true;
        SetSceneMode(0);
        if (hasScriptClasses()) {
            try {
                LoadChildDependencies();
            } catch (...) {
                // A dependency that fails to load must not keep the scene from running.
            }
        }
        if (rt)
            rt->notifications().addListener(preRenderName(), &m_listener);
        // Cleared so that the tree's activation below sets it and announces it.
        m_flags &= ~NodeFlag::Active;
        TW_LOG(LogLevel::Info, "RT", "IScene", "onActiveTraversal", "Scene:" << name() << " calling OnEnter...");
        invokeHandler(names.OnEnter);
        TW_LOG(LogLevel::Info, "RT", "IScene", "onActiveTraversal", "Scene:" << name() << " onActivateTraversal...");
        const bool result = ISceneGraph::onActiveTraversal(true);
        TW_LOG(LogLevel::Info, "RT", "IScene", "onActiveTraversal", "Scene:" << name() << " calling OnStart...");
        invokeHandler(names.OnStart);
        TW_LOG(LogLevel::Info, "RT", "IScene", "onActiveTraversal", "Scene:" << name() << " OnStart Completed");
        return result;
    }
    if (mouseComponent())
        installMouse(nullptr);
    // Before the tree goes down, so that no animator is left driving nodes that are being
    // deactivated.
    m_animators.clear(false);
    // Set so that the tree's deactivation below clears it and announces it.
    m_flags |= NodeFlag::Active;
    const bool result = ISceneGraph::onActiveTraversal(false);
    if (scriptClass() != 0)
        invokeHandler(names.OnExit);
    // Asked again because the tree's deactivation and OnExit ran since the first test, and either
    // may have installed a component.
    if (mouseComponent())
        installMouse(nullptr);
    if (rt)
        rt->notifications().removeListener(preRenderName(), &m_listener);
    // With the listener gone no PreRender will empty the queue, so nodes deleted up to and
    // including OnExit are freed here.
    processDeletedNodes();
    if (rt)
        rt->setSceneBeingActivated(nullptr);
    return result;
}

// PreRender is the regular point at which queued nodes are freed; a node deleted during an update
// therefore stays alive until that update's code is done with it.
void IScene::onNotification(const Notification& notification)
{
    if (notification.name == preRenderName())
        processDeletedNodes();
}

// --- Clock.

bool IScene::resumeAt(std::int32_t time)
{
    Resume(false, time);
    return true;
}

bool IScene::Pause(bool pauseAudio)
{
    m_clock.pause();
    // The contents group has one call for both directions: false pauses its audio tracks here,
    // true starts them again in Resume.
    if (pauseAudio)
        if (MGroup* contents = contentsGroup())
            contents->resumeAudioTracks(false);
    return true;
}

bool IScene::Resume(bool resumeAudio, std::int32_t time)
{
    m_clock.resume(time);
    if (resumeAudio)
        if (MGroup* contents = contentsGroup())
            contents->resumeAudioTracks(true);
    return true;
}

// Halts the clock only: the audio tracks, the animators and the active state stay as they are.
bool IScene::Stop()
{
    TW_LOG(LogLevel::Debug, "RT", "IScene", "Stop", "Scene=" << name());
    m_clock.pause();
    return true;
}

bool IScene::Restart()
{
    // Reset up front so that the deactivation, OnExit included, already sees the restarted clock;
    // the activation resets it again. A restart runs OnExit, OnEnter and OnStart in that order.
    m_clock.reset();
    m_restartPending = true;
    onActiveTraversal(false);
    onActiveTraversal(true);
    return true;
}

// --- Frames.

void IScene::Update(UpdateFrame& frame)
{
    // The frame carries the scene's time as it was before this frame's step.
    UpdateFrame mine = frame;
    // These fields are set on the copy, so the caller's frame still describes the caller's own
    // graph and time afterwards.
    mine.graph = this;
    mine.sceneTime = sceneTime();
    mine.simulationStep = simulationStep();
    mine.sizeToParentQueue = sizedToParentList();
    if (m_restartPending) {
        m_restartPending = false;
        m_clock.reset();
    }
    // This call also steps the clock and the animators, so it has to run in each frame, even for a
    // scene without a timeout, and before the children are updated.
    CheckInactivity(getAppClockMs());
    if (updateTraversal())
        if (ISceneRuntime* rt = runtime())
            rt->callUpdateTraversal(this);
    MGroup::Update(mine);
}

// The clock and the animators advance first, whatever the inactivity state; the early returns
// below skip only the inactivity part. A timeout of 0 switches that part off.
bool IScene::CheckInactivity(std::uint32_t clockMs)
{
    m_clock.advance(static_cast<std::int32_t>(clockMs));
    UpdateAnimators();
    if (m_inactivityTimeout == 0 || !isInputEnabled() || m_inactivityFired)
        return true;
    const std::int32_t t = now();
    // The timeout must be exceeded, not just reached: with a base of 10000 and a timeout of 30000,
    // nothing happens at 40000 and the handler is called at 40001.
    if (t - m_inactivityBase <= m_inactivityTimeout)
        return true;
    // Set before the handler runs, so a call that leads back here does not fire again. It stays
    // set until clearInactivity, which makes it one call per quiet stretch.
    m_inactivityFired = true;
    // The handler gets 2 when neither a press nor a move came within the timeout, otherwise 1.
    // With base 10000 and timeout 30000, a press at 35000 leaves the base alone, so the call at
    // 40001 still comes, but with 1, as the press is only 5001 old.
    std::int32_t argument = 1;
    if (t - m_lastPress > m_inactivityTimeout && t - m_lastMove > m_inactivityTimeout)
        argument = 2;
    m_lastPress = m_inactivityBase = t;
    InactivityTimer::instance().setIgnoreIdle(false);
    if (hasScriptClasses())
        if (ISceneRuntime* rt = runtime())
            rt->InvokeMethodWithValue(sgNames().OnInactivity, this, nullptr, argument, 0);
    return true;
}

void IScene::UpdateAnimators()
{
    // The clock counts milliseconds and the animators take seconds: 1500 becomes 1.5.
    m_animators.updateAll(static_cast<float>(now()) / 1000.0f);
}

void IScene::addAnimator(std::unique_ptr<Animator> animator)
{
    m_animators.add(std::move(animator));
}

// The subtree must not be null; forgetNode tests that before calling.
void IScene::killAnimatorsOfSubtree(ISceneGNode* subtree)
{
    if (m_animators.empty())
        return;
    m_animators.killForNode(subtree);
    // Only children whose parent is this group are followed: a node that is merely listed here
    // belongs to another parent, and its animators go on. The size is read again at each step, so
    // a list that shrinks meanwhile is not overrun.
    if (MGroup* group = subtree->asGroup())
        for (std::size_t i = 0; i < group->children().size(); ++i)
            if (ISceneGNode* child = group->children()[i]; child && child->parent() == group)
                killAnimatorsOfSubtree(child);
}

// Dropped without a trace for a scene that is inactive or has no script classes.
void IScene::SystemNotification(std::int32_t value, ISceneRuntime* rt)
{
    if (!rt || !hasScriptClasses() || !isActive())
        return;
    rt->InvokeMethodWithValue(sgNames().OnSystemNotification, this, nullptr, value, 0);
}

// --- Input and inactivity.

void IScene::clearInactivity(std::int32_t t)
{
    // Without this shift, clearing the flag would let the next check fire at once. With timeout
    // 30000, base 10000 and input at 50000, the base becomes 20000 plus the grace, so the next
    // call can come only once more than the grace has passed since that input. Before anything has
    // fired, the base is left as it is.
    if (m_inactivityFired && t - m_inactivityBase > m_inactivityTimeout)
        m_inactivityBase = t - m_inactivityTimeout + kInactivityGrace;
    m_inactivityFired = false;
}

bool IScene::onInputEvent(const IEvent& event)
{
    const std::int32_t t = now();
    switch (event.kind()) {
    case EventKind::ButtonDown:
    case EventKind::ButtonUp:
    case EventKind::Character:
    case EventKind::Wheel:
        m_lastPress = t;
        InactivityTimer::instance().noteUserActivity();
        clearInactivity(t);
        break;
    case EventKind::Move:
        m_lastMove = t;
        // A single move does not end inactivity: it counts only when it follows the previous move
        // by less than kMoveActivity. It is still recorded as the last move, which CheckInactivity
        // uses to choose its argument.
        if (t - m_previousMove < kMoveActivity)
            clearInactivity(t);
        m_previousMove = t;
        break;
    default:
        break;
    }
    return true;
}

std::int32_t IScene::timeBeforeInactivity() const
{
    // 0 has three meanings the caller cannot tell apart: no timeout set, already fired, or due
    // now. With timeout 30000 and base 10000, the answer at 15000 is 25000.
    if (m_inactivityTimeout == 0 || m_inactivityFired)
        return 0;
    return std::max(0, m_inactivityTimeout - (now() - m_inactivityBase));
}

void IScene::enableInput(bool on)
{
    InactivityTimer& timer = InactivityTimer::instance();
    // Done before the early return, so the idle timer stops ignoring idleness even when the input
    // state does not change.
    timer.setIgnoreIdle(false);
    MGroup* contents = contentsGroup();
    const bool current = contents ? contents->isInputEnabled() : isInputEnabled();
    if (current == on)
        return;
    if (on) {
        // The clock went on while input was off; starting the base from now keeps that time from
        // counting as inactivity.
        m_inactivityBase = now();
        timer.inputEnabled();
        m_lastPress = m_inactivityBase;
    }
    if (contents)
        contents->SetInputEnabled(on);
    // The scene's own flag has to follow the contents group's, because CheckInactivity and
    // GetCursorType ask the scene and not the group.
    if (on)
        m_flags |= NodeFlag::InputEnabled;
    else
        m_flags &= ~NodeFlag::InputEnabled;
}

void IScene::SetSceneMode(std::int32_t mode)
{
    // Also replaces the cursor kind, so a kind set earlier does not outlast a mode change, nor an
    // activation, which sets mode 0.
    m_sceneMode = mode;
    m_cursorKind = mode == 1 ? SceneCursor::NoInput : SceneCursor::Normal;
}

std::int32_t IScene::GetCursorType() const
{
    // Disabled input wins over whatever kind the mode chose.
    return isInputEnabled() ? m_cursorKind : SceneCursor::NoInput;
}

void IScene::installMouse(ISceneGNode* component)
{
    // A handle is kept instead of a pointer, so a component that was freed since is looked up
    // rather than touched; 0 means none. The cursor is applied again for removal as well as for
    // installing.
    m_mouseComponent = component ? component->handle() : 0;
    if (ISceneRuntime* rt = runtime())
        rt->applySceneCursor(this);
}

ISceneGNode* IScene::mouseComponent() const
{
    return m_mouseComponent ? NodeHandles::resolve(m_mouseComponent) : nullptr;
}

void IScene::setPreferredUpdateStrategy(std::int32_t strategy)
{
    if (strategy == m_preferredUpdateStrategy)
        return;
    // Every scene stores and announces the value, but only the desktop scene passes it on to the
    // graphics system.
    m_preferredUpdateStrategy = strategy;
    propertyChanged(PropId::PreferredUpdateStrategy);
    ISceneRuntime* rt = runtime();
    if (!rt || rt->desktopScene() != this)
        return;
    if (ISceneGraphicsSystem* graphics = sceneGraphicsSystem())
        graphics->setUpdateStrategy(strategy);
    else
        TW_LOG(LogLevel::Warning, "RT", "IScene", "setPreferredUpdateStrategy",
               "No graphics system: update strategy " << strategy << " not used");
}

// --- Commands.

bool IScene::HandleCommand(const ToolCommand& command)
{
    ISceneRuntime* rt = runtime();
    if (!rt)
        return false;
    // The script sees the command first, and a true answer from OnCommand ends it there; otherwise
    // the runtime gets it.
    if (hasScriptClasses() &&
        rt->InvokeMethodWithValue(sgNames().OnCommand, this, &command.text, command.word1, 1).toBool())
        return true;
    return rt->sendCommand(this, command);
}

// --- Deleting nodes.

void IScene::DeleteNode(ISceneGNode* node)
{
    // The node is not freed yet, because code now running may still use it: its handle is queued
    // for processDeletedNodes. Only while the runtime is tearing down is it freed at once. The
    // caller takes it out of its tree; a node that still has a parent when the queue is worked off
    // is kept.
    if (!node)
        return;
    ISceneRuntime* rt = runtime();
    if (rt && rt->phase() == RuntimePhase::TearingDown) {
        freeNode(node);
        return;
    }
    // Animators and the graph let go of the node now, not when it is freed, so nothing animates it
    // in between. As the queue is a set of handles, deleting a node twice queues it once.
    forgetNode(node);
    m_deletedNodes.insert(node->handle());
}

void IScene::processDeletedNodes()
{
    // Deleting a group may hand this scene more nodes.
    while (!m_deletedNodes.empty()) {
        // The batch is swapped out so that nodes handed in while it is being freed go into a fresh
        // set and cannot disturb this walk; the outer loop then takes them. A handle whose node
        // has gone in the meantime resolves to null and is skipped.
        std::set<std::uint32_t> nodes;
        nodes.swap(m_deletedNodes);
        for (std::uint32_t handle : nodes) {
            ISceneGNode* node = NodeHandles::resolve(handle);
            // A node put back into a tree since belongs to that tree again.
            if (node && !node->parent())
                freeNode(node);
        }
    }
}

void IScene::forgetNode(ISceneGNode* node)
{
    // While the subtree is still whole, since the animators are found by walking its children.
    if (node)
        killAnimatorsOfSubtree(node);
    ISceneGraph::forgetNode(node);
}

bool IScene::Validate()
{
    MGroup::Validate();
    for (const auto& [resid, node] : nodes())
        node->Validate();
    return true;
}

// --- Properties.

int IScene::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // The answer is the number of values added. A null descriptor is treated as id 0 and falls to
    // the base.
    switch (d ? d->id() : 0) {
    case PropId::InactivityTimeout:
        return values.addOne(d, IVariant(m_inactivityTimeout));
    case PropId::Version:
        return values.addOne(d, IVariant(revision()));
    case PropId::Extends:
        return values.addOne(d, IVariant(TWString()));
    case PropId::PreferredUpdateStrategy:
        return values.addOne(d, IVariant(m_preferredUpdateStrategy));
    case PropId::StageSize:
        // Two entries, width under the property and height under the continuation descriptor;
        // SetProperty expects the pair in this order.
        values.add(d, IVariant(stageWidth()));
        values.add(continuationDescriptor(), IVariant(stageHeight()));
        return 2;
    case PropId::StageWidth:
        return values.addOne(d, IVariant(stageWidth()));
    case PropId::StageHeight:
        return values.addOne(d, IVariant(stageHeight()));
    default:
        return ISceneGraph::GetProperty(d, values, flags);
    }
}

// Answers how many values were used and moves the cursor past them. On 0 from the cases here the
// cursor has not moved, so the caller has to step on itself or it would loop.
int IScene::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::InactivityTimeout:
        // The base is not moved, so the new timeout is measured from the old starting point and
        // can be exceeded at the very next check.
        m_inactivityTimeout = value.toInt();
        break;
    case PropId::Version:
        // The file's revision is not set through a property.
        return 0;
    case PropId::Extends:
        // Accepted and counted as used, but nothing is stored.
        break;
    case PropId::PreferredUpdateStrategy:
        setPreferredUpdateStrategy(value.toInt());
        break;
    case PropId::StageSize: {
        // A width without its height is refused whole. With 1024 and 768 at the cursor, the stage
        // becomes 1024 by 768, the cursor moves by two and the answer is 2, which is why this case
        // returns past the common step below.
        if (std::distance(cursor, end) < 2)
            return 0;
        const std::int32_t width = value.toInt();
        const std::int32_t height = (cursor + 1)->value.toInt();
        setStageSize(width, height);
        cursor += 2;
        return 2;
    }
    case PropId::StageWidth:
        setStageSize(value.toInt(), stageHeight());
        break;
    case PropId::StageHeight:
        setStageSize(stageWidth(), value.toInt());
        break;
    default:
        return ISceneGraph::SetProperty(cursor, end);
    }
    ++cursor;
    return 1;
}

bool IScene::GetPropertiesByName(VDictionary& values, bool all)
{
    const PropertyList own = GetClassDescription()->properties();
    // Decided before the lookup below writes into the same dictionary. MGroup's table is used only
    // when everything is asked for or no key matched the scene's own table; the ISceneGNode step
    // runs either way.
    const bool matched = all || matchesAny(own, values);
    getPropertiesByName(own, values, all);
    if (all || !matched)
        getPropertiesByName(nodeClassDescription(NodeClass::MGroup).properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IScene::SetPropertiesByName(const VDictionary& values)
{
    const PropertyList own = GetClassDescription()->properties();
    // The same choice as in GetPropertiesByName: one key that matches the scene's own table is
    // enough to keep MGroup's table out.
    const bool matched = matchesAny(own, values);
    setPropertiesByName(own, values);
    if (!matched)
        setPropertiesByName(nodeClassDescription(NodeClass::MGroup).properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

// --- Script.

void IScene::GetExterns(std::vector<TWString>& names)
{
    // Without a script class the list is left as it came, and the only sign is the log entry.
    if (scriptClass() == 0) {
        TW_LOG(LogLevel::Error, "RT", "IScene", "GetExterns",
               "No Ovo ref: " << GetFullName() << " will die miserable death now.");
        return;
    }
    if (IOvoInterpreter* ovo = interpreter())
        ovo->getExterns(scriptClass(), names, false);
}

void IScene::setScriptField(NameAtom field, const IVariant& value)
{
    // The value is not kept for later: without a script class or an interpreter it is lost, so the
    // class has to exist first, for instance through prepareScript.
    if (scriptClass() == 0)
        return;
    if (IOvoInterpreter* ovo = interpreter())
        ovo->setField(scriptClass(), field, value);
}

bool IScene::prepareScript()
{
    // A scene not read yet is loaded first. An active scene without a class gets one and is done;
    // an active one that has a class runs OnExit on it and keeps it. In the remaining cases a
    // missing class is created, and the answer tells whether there is one in the end.
    if (m_loadState < LoadState::Read) {
        runLoadStages(nullptr, false, false);
    } else if (isActive()) {
        if (scriptClass() == 0) {
            createOvoClassRef();
            return scriptClass() != 0;
        }
        invokeHandler(sgNames().OnExit);
    }
    if (scriptClass() == 0)
        createOvoClassRef();
    return scriptClass() != 0;
}

} // namespace TW
