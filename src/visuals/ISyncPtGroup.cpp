/*
 * Fires the events of one controller together and counts their completions down until the waiting
 * timeline may run on. Activation turns the events into connection specifications; sync then sets
 * the count, makes live connections from those specifications, holds the timeline and fires the
 * events, so activation has to come first. Completions return as writes of SyncFinishedTrigger,
 * which SetProperty hands to countCompletion. The last one drops the connections and releases the
 * timeline, found again by its handle. The count ties these steps together and is also what
 * Finished and SyncCtRemaining report.
 */
#include "visuals/ISyncPtGroup.h"

#include "foundation/Storage.h"
#include "scenegraph/IPinConnection.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "visuals/ISwitchNode.h"

namespace TW {

namespace {

// Files of this version and below store no starting time.
constexpr std::int32_t kSyncVersionWithoutStart = 13;

NameAtom syncAtom(const char* text)
{
    return NameAtomTable::intern(text);
}

} // namespace

ISyncPtGroup::ISyncPtGroup(const char* name) : MGroup(name), m_controller(this)
{
    m_specs.reserve(5);
}

ISyncPtGroup::ISyncPtGroup(const ISyncPtGroup& other)
    : MGroup(other), m_startingTime(other.m_startingTime), m_controller(other.m_controller),
      m_syncCount(other.m_syncCount), m_syncEvent(other.m_syncEvent)
{
    // The copied controller still names the other group as its owner. setOwner uses that old owner
    // to turn the target into a relative path, so it has to run before the copy puts the
    // controller to use.
    m_controller.setOwner(this);
    m_specs.reserve(5);
}

ISyncPtGroup::~ISyncPtGroup()
{
    releaseConnections();
}

ISceneGNode* makeSyncPtGroup()
{
    return new ISyncPtGroup();
}

ISceneGNode* ISyncPtGroup::Clone() const
{
    auto* copy = new ISyncPtGroup(*this);
    cloneChildrenInto(copy);
    return copy;
}

const ISceneGNodeClassDescription* ISyncPtGroup::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::ISyncPtGroup);
}

// --- Stored form.

void ISyncPtGroup::Write(INodeRecordFile& file, Storage& storage)
{
    MGroup::Write(file, storage);
    storage.writeByte(static_cast<char>(kVersion));
    m_controller.write(file, storage);
    storage.writeCompactInt(m_startingTime);
}

void ISyncPtGroup::Read(INodeRecordFile& file, Storage& storage)
{
    MGroup::Read(file, storage);
    // Taken as unsigned first: a stored byte of 200 gives version 200, not -56. The version also
    // steers the controller's read, so it must be known before that.
    const auto version = static_cast<std::int32_t>(static_cast<std::uint8_t>(storage.readByte()));
    m_controller.read(file, storage, version);
    if (version > kSyncVersionWithoutStart)
        m_startingTime = storage.readCompactInt();
}

void ISyncPtGroup::registerStrings(INodeRecordFile& file)
{
    MGroup::registerStrings(file);
    // The controller stores its pin name as an index into the file's strings, so the name has to
    // be added here before Write looks it up.
    m_controller.registerStrings(file);
}

// --- Running.

void ISyncPtGroup::Update(UpdateFrame& frame)
{
    MGroup::Update(frame);
    // Repeated in each update while the count is 0 or less, not just once on reaching it.
    if (m_syncCount <= 0)
        propertyChanged(PropId::Finished);
}

bool ISyncPtGroup::onActiveTraversal(bool active)
{
    const bool result = MGroup::onActiveTraversal(active);
    if (active) {
        m_syncCount = 0;
        // The list is kept from one activation to the next. Only an empty one is built, so a group
        // without a usable event tries again each time.
        if (m_specs.empty())
            buildConnSpecs();
    }
    return result;
}

// Appends to m_specs, so it expects an empty list; a second run would add duplicates. For example,
// a property change whose first value is ActiveIndex 2, aimed at a switch, links the "Completed"
// pin of the switch's child 2 to this group's trigger pin. Events that miss a step of this chain
// are skipped without an error.
void ISyncPtGroup::buildConnSpecs()
{
    static const NameAtom kCompleted = syncAtom("Completed");
    static const NameAtom kTrigger = syncAtom("SyncFinishedTrigger");
    m_syncCount = static_cast<std::int32_t>(m_controller.events().size());
    for (timelineEvent* e : m_controller.events()) {
        auto* change = dynamic_cast<TLEvent_PropChange*>(e);
        if (!change)
            continue;
        change->setOwnTarget(true);
        if (change->values().empty())
            continue;
        const PropertyValue& first = change->values()[0];
        if (first.id() != PropId::ActiveIndex)
            continue;
        ISceneGNode* pinNode = nullptr;
        (void)change->selectionPin(pinNode);
        auto* sw = dynamic_cast<ISwitchNode*>(pinNode);
        if (!sw)
            continue;
        const std::int32_t index = first.value.toInt();
        ISceneGNode* child = index < 0 ? nullptr : sw->GetChild(index);
        IPinPackage* childPins = child ? child->GetPinPackage() : nullptr;
        IPinPackage* ownPins = GetPinPackage();
        if (!childPins || !ownPins)
            continue;
        IPin* completed = childPins->FindPin(kCompleted);
        IPin* trigger = ownPins->FindPin(kTrigger);
        if (!completed || !trigger)
            continue;
        // Both paths are relative to the parent because sync connects with the parent as context
        // on both sides. Without a parent they stay empty, and sync makes no connections either.
        MGroup* context = parent();
        TWString childPath;
        TWString ownPath;
        if (context) {
            context->GetRelativePath(child, childPath);
            context->GetRelativePath(this, ownPath);
        }
        ConnSpec spec(childPath, TWString(completed->name().c_str()), ownPath, TWString(trigger->name().c_str()),
                      0x4);
        m_specs.push_back(spec);
    }
}

bool ISyncPtGroup::sync(ISceneGNode* timeline)
{
    m_syncCount = static_cast<std::int32_t>(m_controller.events().size());
    m_controller.setOwner(timeline);
    m_heldTimeline = timeline ? NodeHandles::handleOf(timeline) : 0;
    // Connections of an earlier sync go first, so that one completion is not counted twice.
    releaseConnections();
    ISGMgr* manager = sceneGraphManager(GetFileBase());
    ISceneGNode* context = parent();
    if (context) {
        // A connect may run scripts that rebuild the list: work on a copy.
        const ConnSpecList specs = m_specs;
        for (const ConnSpec& spec : specs) {
            auto connection = makeCounted<IPinConnection>(manager, spec);
            if (connection->connect(context, context) == IPinConnection::kConnectedNow)
                m_connections.push_back(std::move(connection));
        }
    }
    auto* held = dynamic_cast<ITimeline2*>(timeline);
    // The hold comes before the events fire: a completion that arrives during a fire must find the
    // timeline held, or its release would come first and the hold would stay. Without live
    // connections nothing could report back, so the timeline is not held.
    if (held && !m_controller.events().empty() && !m_connections.empty())
        held->holdAtSyncPoint(true);
    // By index: a fired event may run scripts that change the list.
    for (std::size_t i = 0; i < m_controller.events().size(); ++i)
        m_controller.events()[i]->fire(timeline);
    return m_syncCount > 0;
}

// With a count of 2, the first call leaves 1 and returns; the second reaches 0, drops the
// connections and lifts the hold. The handle is resolved only then, because the timeline may have
// gone since sync. If it no longer leads to an ITimeline2, there is nothing to release.
void ISyncPtGroup::countCompletion()
{
    --m_syncCount;
    propertyChanged(PropId::SyncCtRemaining);
    if (m_syncCount > 0)
        return;
    releaseConnections();
    // Only a timeline is released: before the first sync the owner is this group.
    ISceneGNode* owner = m_heldTimeline ? NodeHandles::resolve(m_heldTimeline) : nullptr;
    if (owner && owner->GetClassID() == NodeClassId::ITimeline2)
        if (auto* timeline = dynamic_cast<ITimeline2*>(owner))
            timeline->holdAtSyncPoint(false);
}

void ISyncPtGroup::setStartingTime(std::int32_t ms)
{
    m_startingTime = ms;
    // Collected first: moving reorders the list.
    const std::vector<timelineEvent*> events(m_controller.events().begin(), m_controller.events().end());
    // With three events, all three end up at the same time ms, which is what lets them fire as one
    // group.
    for (timelineEvent* e : events)
        m_controller.events().move(e, ms, -1);
}

void ISyncPtGroup::releaseConnections()
{
    disconnectAll(m_connections);
}

// --- Properties.

int ISyncPtGroup::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::Finished:
        return values.addOne(d, IVariant(m_syncCount <= 0));
    case PropId::StartingTime:
        return values.addOne(d, IVariant(m_startingTime));
    case PropId::SyncCtRemaining:
        return values.addOne(d, IVariant(m_syncCount));
    case PropId::SendOnFinished:
        return values.addOne(d, IVariant(isSendOnFinished()));
    default:
        return MGroup::GetProperty(d, values, flags);
    }
}

int ISyncPtGroup::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::StartingTime:
        ++cursor;
        setStartingTime(value.toInt());
        return 1;
    case PropId::SyncFinishedTrigger:
        ++cursor;
        countCompletion();
        return 1;
    case PropId::SendOnFinished:
        ++cursor;
        setBaseflag(BaseFlag::SendOnFinished, value.toBool());
        return 1;
    case PropId::Finished:
    case PropId::SyncCtRemaining:
        // Read only.
        ++cursor;
        return 1;
    default:
        return MGroup::SetProperty(cursor, end);
    }
}

bool ISyncPtGroup::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return MGroup::GetPropertiesByName(values, all);
}

bool ISyncPtGroup::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return MGroup::SetPropertiesByName(values);
}

} // namespace TW
