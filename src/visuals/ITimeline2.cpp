/*
 * Plays timed events from a set of controllers along a clock and completes itself when the clock
 * passes the end time. Activation binds the controllers to their targets, merges their events with
 * the sync points into m_active and sorts that list. Update turns the clock into milliseconds and
 * fires what is due from m_next on, until a hold or the end stops it. Deactivation before the end
 * counts as an abort and may first play the remaining events. Controllers keep their target as a
 * path across a change of owner, which is how a copied timeline finds its nodes.
 */
#include "visuals/ITimeline2.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LogChannelTable.h"
#include "foundation/Storage.h"
#include "assets/AssetError.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISGSelection.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneServices.h"

#include <strings.h>

#include <memory>

namespace TW {

namespace {

// The fewest bytes a stored controller and a stored event take.
constexpr std::uint64_t kMinControllerBytes = 4;
constexpr std::uint64_t kMinEventBytes = 3;

// Compares without regard to case, and checks the lengths itself because a view need not end in a
// null character. Two empty texts are equal.
bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view atomText(NameAtom a)
{
    return a.isNull() ? std::string_view() : std::string_view(a.c_str());
}

// One switch for all timelines; setDumpDetail returns the old value so that a caller can put it
// back.
bool s_timelineDumpDetail = false;

// Running to the end does not stop at sync points nor start sounds.
bool passedAtEnd(const timelineEvent& event)
{
    if (event.type() == TLEventType::SyncPt)
        return true;
    const ISceneGNode* target = event.target();
    return target && target->GetClassID() == NodeClassId::IAudioTrackGroup;
}

// The kinds aimed at their controller's target; the others name their own.
bool takesControllerTarget(std::int32_t type)
{
    return type == TLEventType::PropChange || type == TLEventType::PropInterp ||
           type == TLEventType::PinConnection || type == TLEventType::End;
}


} // namespace

// --- Controllers.

TLEventController::TLEventController(const TLEventController& other)
    : m_target(other.m_target), m_pinName(other.m_pinName), m_property(other.m_property), m_events(other.m_events),
      m_owner(other.m_owner), m_nodePath(other.m_nodePath), m_pinPath(other.m_pinPath), m_table(other.m_table)
{
}

TLEventController::~TLEventController() = default;

void TLEventController::setTarget(ISceneGNode* node, NodeRefTable* table)
{
    if (!node) {
        m_target.release();
        return;
    }
    m_target.set(node, table);
    // Remembered separately, because setOwner lets the target go and bind needs a table to set it
    // again.
    if (m_target.entry())
        m_table = m_target.entry()->table();
}

// A target known by reference is turned into a path from the old owner and let go, so that bind
// can follow the same path from the new owner. The table and the path must be taken before the
// release and before m_owner changes. With no target or no old owner, only the owner changes.
void TLEventController::setOwner(ISceneGNode* owner)
{
    ISceneGNode* target = m_target.get();
    if (target && m_owner) {
        m_table = m_target.entry()->table();
        TWString path;
        m_owner->GetRelativePath(target, path);
        m_nodePath = path;
        m_target.release();
    }
    m_owner = owner;
}

// On activation, finds the target by its path if there is none yet and hands it to the events. On
// deactivation, or when the path leads nowhere, the events' references are released. The
// controller's own target stays, so the next activation needs no second search.
void TLEventController::bind(ISceneGNode* owner, bool activating)
{
    if (owner != m_owner)
        setOwner(owner);
    NodeRefHolder target;
    if (activating) {
        if (!m_target.get() && !m_nodePath.empty() && m_owner) {
            if (ISceneGNode* found = m_owner->GetNodeFromPath(m_nodePath.view())) {
                NodeRefTable* table = m_table;
                // The table of the owner's own file is preferred; the remembered one may stem from
                // where the controller was before.
                if (auto* file = dynamic_cast<INodeRecordFile*>(m_owner->GetFileBase()))
                    if (file->nodeRefTable())
                        table = file->nodeRefTable();
                m_target.set(found, table);
            }
        }
        if (m_target.get())
            target = m_target;
    }
    for (timelineEvent* e : m_events) {
        if (target.empty())
            e->targetRef().release();
        else
            e->setTargetRef(target);
    }
}

void TLEventController::addEvent(timelineEvent* event)
{
    if (!event)
        return;
    // An event that brings its own target keeps it. It is filled in before the insert, so the list
    // does not get an event of these kinds without the target the controller could give.
    if (takesControllerTarget(event->type()) && event->targetRef().empty() && !m_target.empty())
        event->setTargetRef(m_target);
    m_events.insert(event);
}

void TLEventController::write(INodeRecordFile& file, Storage& storage) const
{
    m_target.Write(storage);
    // 0 stands for no property. Older formats give the id a single byte, so read has to make the
    // same choice by the file's format version.
    const std::uint32_t id = m_property ? m_property->id() : 0;
    if (file.formatVersion() >= RecordFormat::CompactPropertyIds)
        storage.writeCompactUInt(id);
    else
        storage.writeByte(static_cast<char>(id));
    storage.writeCompactUInt(m_pinName.isNull() ? file.indexOfString(NameAtom()) : file.indexOfString(m_pinName));
    storage.writeCompactInt(static_cast<std::int32_t>(m_events.size()));
    for (timelineEvent* e : m_events) {
        // The type goes ahead of the event, because read has to pick the class before the event
        // can read itself.
        storage.writeCompactInt(e->type());
        e->Write(file, storage, m_events);
    }
}

// Replaces the events and the target with the stored ones. The version argument comes from the
// node that holds the controller and decides which parts are present; the file's own format
// version decides how the property id is stored.
void TLEventController::read(INodeRecordFile& file, Storage& storage, std::int32_t version)
{
    m_events.clear();
    m_target.release();
    if (version < 4) {
        // The old reference form is read past; such controllers have no target.
        const auto kind = static_cast<std::uint8_t>(storage.readByte());
        if (kind != 0)
            (void)storage.readCompactUInt();
    } else {
        m_target.Read(file, storage);
    }
    std::uint32_t id = 0;
    if (file.formatVersion() >= RecordFormat::CompactPropertyIds)
        id = storage.readCompactUInt();
    else
        id = static_cast<std::uint8_t>(storage.readByte());
    NodeClassRegistry::registerAll();
    // Ids past the table name no property.
    m_property = id < PropertyIdTable::kSize ? PropertyIdTable::at(id) : nullptr;
    const NameAtom pin = file.stringOrFirst(storage.readCompactUInt());
    // A missing name is kept as a null atom, the form that write and registerStrings test for.
    m_pinName = pin.empty() ? NameAtom() : pin;
    const std::int32_t count = storage.readCompactInt();
    if (count > 0) {
        // Checked before the reserve, so that the stored number alone does not size the
        // allocation: 100 events at 3 bytes each stand for at least 300 bytes. A count of 0 or
        // less gives an empty list.
        checkStoredCount(storage, static_cast<std::uint64_t>(count), kMinEventBytes, "timeline events");
        m_events.reserve(static_cast<std::size_t>(count));
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t type = storage.readCompactInt();
        // Held by unique_ptr until it goes into the list, so that an exception from its Read frees
        // it.
        std::unique_ptr<timelineEvent> event(makeTimelineEvent(type, version));
        if (!event)
            throw IException(AssetError::CorruptFile,
                             formatString(96, "timeline event of unknown type %d", static_cast<int>(type)));
        if (takesControllerTarget(type))
            event->setTargetRef(m_target);
        event->Read(file, storage, version);
        event->setSequence(static_cast<std::int32_t>(m_events.size()));
        m_events.push(event.release());
    }
    // Left until after the loop, as links between events need the whole list.
    m_events.resolveLinks();
    // The tail depends on the version: 15 has the pin path, 16 the path and then two integers, 17
    // just the two integers, and other versions neither. The integers are read past so that
    // whatever follows starts at the right byte.
    if (version == 15 || version == 16)
        storage >> m_pinPath;
    if (version == 16 || version == 17) {
        (void)storage.readCompactInt();
        (void)storage.readCompactInt();
    }
}

void TLEventController::registerStrings(INodeRecordFile& file)
{
    if (!m_pinName.isNull())
        file.addString(m_pinName);
    for (timelineEvent* e : m_events)
        e->registerStrings(file);
}

// --- The timeline.

ITimeline2::ITimeline2(const char* name) : MGroup(name), m_syncController(this)
{
    m_baseflags &= static_cast<std::uint16_t>(~TimelineFlag::OnAbortRunToEnd);
}

ITimeline2::ITimeline2(const ITimeline2& other)
    : MGroup(other), MTimebasedNode(other), m_startTime(other.m_startTime), m_endTime(other.m_endTime),
      m_syncController(other.m_syncController), m_completed(other.m_completed)
{
    m_controllers.reserve(other.m_controllers.size());
    for (const auto& c : other.m_controllers)
        m_controllers.push_back(std::make_unique<TLEventController>(*c));
    // Cleared in a copy as in a new timeline, so a clone does not inherit the abort setting.
    m_baseflags &= static_cast<std::uint16_t>(~TimelineFlag::OnAbortRunToEnd);
    // Each copied controller still names the other timeline as its owner. This call converts its
    // target into a path, which bind later follows from the copy, so that a clone's events aim at
    // nodes found from the clone.
    for (auto& c : m_controllers)
        c->setOwner(this);
    m_syncController.setOwner(this);
}

ITimeline2::~ITimeline2()
{
    // These entries are events of the controllers, so this list lets go of them before the
    // controllers are destroyed.
    m_active.clear();
    m_controllers.clear();
    m_syncController.events().clear();
}

bool ITimeline2::setDumpDetail(bool on)
{
    const bool was = s_timelineDumpDetail;
    s_timelineDumpDetail = on;
    return was;
}

ISceneGNode* makeTimeline2()
{
    return new ITimeline2();
}

const ISceneGNodeClassDescription* ITimeline2::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::ITimeline2);
}

void ITimeline2::accept(IVisitor& visitor)
{
    visitor.visitTimeline2(this);
}

ISceneGNode* ITimeline2::Clone() const
{
    auto* copy = new ITimeline2(*this);
    copy->DeleteAllChildren();
    cloneChildrenInto(copy);
    return copy;
}

// Takes ownership. The returned pointer stays valid when further controllers are added, because
// growth of the vector moves only the unique_ptr.
TLEventController* ITimeline2::addController(std::unique_ptr<TLEventController> controller)
{
    if (!controller)
        return nullptr;
    controller->setOwner(this);
    m_controllers.push_back(std::move(controller));
    return m_controllers.back().get();
}

// --- Stored form.

void ITimeline2::Write(INodeRecordFile& file, Storage& storage)
{
    MGroup::Write(file, storage);
    storage.writeByte(static_cast<char>(kVersion));
    storage.writeCompactInt(m_startTime);
    storage.writeCompactInt(m_endTime);
    m_syncController.write(file, storage);
    storage.writeCompactInt(static_cast<std::int32_t>(m_controllers.size()));
    for (const auto& c : m_controllers)
        c->write(file, storage);
}

// Can read over a used timeline. DeleteAllChildren still goes through the old sync events to
// release their targets, so those are cleared only after it. The one version byte serves the
// timeline and its controllers alike: versions 0 and 1 have no times, those up to 2 no sync
// controller, and 19 has an extra flag that is read past.
void ITimeline2::Read(INodeRecordFile& file, Storage& storage)
{
    m_active.clear();
    m_next = 0;
    DeleteAllChildren();
    MGroup::Read(file, storage);
    const auto version = static_cast<std::int32_t>(static_cast<std::uint8_t>(storage.readByte()));
    if (version > 1) {
        m_startTime = storage.readCompactInt();
        m_endTime = storage.readCompactInt();
    }
    if (version == 19)
        (void)storage.readBool();
    m_syncController.events().clear();
    if (version > 2)
        m_syncController.read(file, storage, version);
    m_controllers.clear();
    const std::int32_t count = storage.readCompactInt();
    if (count > 0) {
        checkStoredCount(storage, static_cast<std::uint64_t>(count), kMinControllerBytes, "timeline controllers");
        m_controllers.reserve(static_cast<std::size_t>(count));
    }
    for (std::int32_t i = 0; i < count; ++i) {
        auto controller = std::make_unique<TLEventController>(this);
        controller->read(file, storage, version);
        m_controllers.push_back(std::move(controller));
    }
    // Needs the complete lists, as each event is given the time of the one after it.
    linkEventTimes();
}

void ITimeline2::registerStrings(INodeRecordFile& file)
{
    MGroup::registerStrings(file);
    m_syncController.registerStrings(file);
    for (auto& c : m_controllers)
        c->registerStrings(file);
}

void ITimeline2::collectReferencedNodes(std::set<ISceneGNode*>& nodes)
{
    for (auto& c : m_controllers)
        if (ISceneGNode* t = c->targetNode())
            nodes.insert(t);
    if (ISceneGNode* t = m_syncController.targetNode())
        nodes.insert(t);
    MGroup::collectReferencedNodes(nodes);
}

void ITimeline2::releaseReferences()
{
    for (auto& c : m_controllers) {
        c->targetRef().release();
        c->events().clear();
    }
    m_active.clear();
    m_next = 0;
}

// Sync-point events let go of their targets before the children are deleted. Playback is reset
// too, so nothing more fires until an activation collects the events again.
void ITimeline2::DeleteAllChildren()
{
    m_next = 0;
    m_active.clear();
    for (timelineEvent* e : m_syncController.events())
        if (e->type() == TLEventType::SyncPt)
            e->targetRef().release();
    MGroup::DeleteAllChildren();
}

bool ITimeline2::finishSyncTask()
{
    decrementSyncCount();
    return m_active.empty();
}

bool ITimeline2::Validate()
{
    (void)MGroup::Validate();
    return true;
}

void ITimeline2::Dump(int indent)
{
    debugTracef("%s ITimeline2 '%s' [%s] has %d children", indentString(indent),
                m_name.isNull() ? "" : m_name.c_str(), GetClassDescription()->name(), childCount());
    if (s_timelineDumpDetail)
        for (auto& c : m_controllers)
            debugTracef("%s Ref: %p Node=%s, Prop=%s", indentString(indent), static_cast<void*>(c.get()),
                        c->targetNode() && !c->targetNode()->name().isNull() ? c->targetNode()->name().c_str() : "",
                        c->property() ? c->property()->name().c_str() : "");
    MGroup::Dump(indent + 1);
}

// --- Times.

void ITimeline2::setStartTime(std::int32_t ms)
{
    // A start after the end lands 1 ms before it: with an end of 1000, 1200 becomes 999. The
    // difference is taken in 64 bits, so that it cannot overflow before clampTime brings it back
    // into range.
    if (ms > m_endTime)
        ms = clampTime(static_cast<std::int64_t>(m_endTime) - 1);
    if (ms == m_startTime)
        return;
    m_startTime = ms;
    spanChanged(PropId::StartingTime);
}

void ITimeline2::setEndTime(std::int32_t ms)
{
    // An end at or before the start becomes 1 ms after it: with a start of 500, both 400 and 500
    // become 501.
    if (ms <= m_startTime)
        ms = clampTime(static_cast<std::int64_t>(m_startTime) + 1);
    if (ms == m_endTime)
        return;
    m_endTime = ms;
    spanChanged(PropId::EndingTime);
}

// Both setters come here after storing the new time, so a span from 500 to 2000 gives a hold count
// of 1500. The notifications stand between beginEdit and endEdit, so that the node is selected in
// the manager while they go out.
void ITimeline2::spanChanged(std::uint32_t changed)
{
    // A sequence holding this timeline holds it for its length.
    if (auto* sequence = dynamic_cast<ISequenceHoldCounts*>(m_parent))
        sequence->setHoldCount(m_parent->IndexOfChild(this),
                               clampTime(static_cast<std::int64_t>(m_endTime) - m_startTime));
    beginEdit();
    propertyChanged(changed);
    if (isInSequence())
        propertyChanged(PropId::HoldCount);
    endEdit();
}

// Selects the node only if it is not selected yet and records that in m_editNotified, so that
// endEdit undoes a selection made here and leaves an existing one alone.
void ITimeline2::beginEdit()
{
    ISGMgr* manager = sceneGraphManager(GetFileBase());
    if (manager && !manager->isNodeSelected(this)) {
        manager->selectNode(this);
        m_editNotified = true;
    }
}

void ITimeline2::endEdit()
{
    if (!m_editNotified)
        return;
    m_editNotified = false;
    if (ISGMgr* manager = sceneGraphManager(GetFileBase()))
        manager->deselectNode(this);
}

// --- Playing.

void ITimeline2::Update(UpdateFrame& frame)
{
    if (m_state == Paused || m_completed)
        return;
    // While held, the clock still receives the frame, but no event fires and the children are not
    // updated.
    if (m_held) {
        (void)advanceClock(frame);
        return;
    }
    const double before = getElapsedSeconds();
    const bool justStarted = advanceClock(frame);
    const double now = getElapsedSeconds();
    const auto elapsed = static_cast<std::int64_t>(now * 1000.0);
    if (!justStarted && now == before)
        return;
    // Milliseconds on the timeline, cut and not rounded: a start of 500 and 1.2345 seconds elapsed
    // give 500 + 1234 = 1734.
    std::int64_t t = static_cast<std::int64_t>(m_startTime) + elapsed;
    // Past the end, the timeline is completed first, and the events up to the end still get their
    // turn in this same pass: with an end of 2000, 2016 is taken as 2000. Exactly 2000 does not
    // complete it yet. After this pass m_completed turns further updates away.
    if (t > m_endTime) {
        complete();
        t = m_endTime;
    }
    advanceTo(static_cast<std::int32_t>(t));
    MGroup::Update(frame);
}

void ITimeline2::advanceTo(std::int32_t t)
{
    fireDue(t, false);
}

// Fires the events due at t, starting from m_next. With times 0, 100, 100 and 250 and t at 100,
// the first three fire and m_next becomes 3. The loop stops at the first event that is not due, so
// it relies on the sorting done in collectEvents.
void ITimeline2::fireDue(std::int32_t t, bool toEnd)
{
    while (m_next < m_active.size()) {
        timelineEvent* event = m_active[m_next];
        if (t < event->time())
            break;
        // Moved on before the fire, so that this event is not fired again when fire returns false
        // or leads back in here.
        ++m_next;
        if (toEnd && passedAtEnd(*event))
            continue;
        // False ends the pass without updating the running events; the next pass goes on with the
        // event after this one.
        if (!event->fire(this))
            return;
    }
    updateRunning(t);
}

void ITimeline2::updateRunning(std::int32_t t)
{
    // By index: an update may run scripts that change the list.
    for (std::size_t i = 0; i < m_active.size(); ++i) {
        timelineEvent* event = m_active[i];
        if (event->running())
            event->update(t);
    }
}

void ITimeline2::runToEnd()
{
    // Goes on from m_next, so events that have already had their turn are not repeated.
    fireDue(m_endTime, true);
}

// Passes this node as the first argument and, if asked, the reason: "OnCompleted" gets 0 for a
// normal end and 1 for an abort. An IException from the script is logged and goes no further, so
// that the caller's remaining steps are still carried out.
void ITimeline2::callScript(const char* method, std::int32_t reason, bool withReason)
{
    std::vector<IVariant> args{nodeValue(this)};
    if (withReason)
        args.emplace_back(reason);
    try {
        (void)CallMethod(NameAtomTable::intern(method), args);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "RT", "ITimeline2", "CallMethod", e.toString());
    }
}

void ITimeline2::complete()
{
    // Set first, so that the script and the listeners already see the completed state. The base
    // method is named explicitly at the end, because the override in this class would call
    // complete again without end.
    m_completed = true;
    callScript("OnCompleted", 0, true);
    propertyChanged(PropId::Completed);
    propertyChanged(PropId::Finished);
    (void)ISceneGNode::SignalTaskFinished(1);
}

bool ITimeline2::SignalTaskFinished(std::int32_t)
{
    complete();
    return true;
}

// The closing step after an abort: unlike complete, it runs no script and announces no property,
// and the unregister message goes out only when SendOnFinished is set.
void ITimeline2::sendFinished()
{
    m_completed = true;
    if (isSendOnFinished()) {
        sendTaskMessage(NodeMessageCode::kUnregisterTaskFinished);
    }
}

void ITimeline2::holdAtSyncPoint(bool hold)
{
    m_held = hold;
    if (hold)
        requestPause();
    else
        requestResume();
}

bool ITimeline2::onActiveTraversal(bool active)
{
    // A repeated call with the same state stops here, so the start and end steps run once for each
    // change.
    if (isActive() == active)
        return false;
    const char* name = m_name.isNull() ? "" : m_name.c_str();
    if (active) {
        // A hold left over from an earlier run would keep the new one from moving.
        if (m_held) {
            m_held = false;
            m_state = Running;
        }
        callScript("OnStart", 0, false);
        // The timeline ends by its own clock, so its children are kept from sending finish
        // messages.
        for (ISceneGNode* child : m_children)
            child->setBaseflag(BaseFlag::SendOnFinished, false);
        TW_LOG(LogLevel::Debug, "RT", "ITimeline2", "onActiveTraversal",
               "========== Timeline2 Activated: " << name << " ================");
        m_next = 0;
        if (m_completed) {
            m_completed = false;
            propertyChanged(PropId::Completed);
            propertyChanged(PropId::Finished);
        }
        // Targets are bound before the children are activated and the clock is reset, so they are
        // in place when the first event comes due.
        for (auto& c : m_controllers)
            c->bind(this, true);
        collectEvents();
        MGroup::onActiveTraversal(true);
        resetClock();
        return false;
    }
    TW_LOG(LogLevel::Debug, "RT", "ITimeline2", "onActiveTraversal",
           "========== Timeline2 DEActivatd: " << name << " ================");
    // Kept in a local, because the steps below can set m_completed themselves and the abort must
    // still be closed by sendFinished.
    const bool wasCompleted = m_completed;
    if (!wasCompleted) {
        if (m_baseflags & TimelineFlag::OnAbortRunToEnd)
            runToEnd();
        callScript("OnCompleted", 1, true);
    }
    MGroup::onActiveTraversal(false);
    if (!wasCompleted)
        sendFinished();
    // Emptied and unbound last: runToEnd above still needs both the list and the targets.
    m_active.clear();
    m_next = 0;
    for (auto& c : m_controllers)
        c->bind(this, false);
    return false;
}

// Only the sync points of the sync controller join the list, while the other controllers give all
// their events. The final sort brings the sources into one order, without which fireDue would stop
// too early.
void ITimeline2::collectEvents()
{
    m_next = 0;
    m_active.clear();
    std::size_t total = m_syncController.events().size();
    for (const auto& c : m_controllers)
        total += c->events().size();
    m_active.reserve(total);
    for (timelineEvent* e : m_syncController.events())
        if (e->type() == TLEventType::SyncPt)
            m_active.insert(e);
    for (const auto& c : m_controllers)
        m_active.appendAll(c->events(), true);
    m_active.sort();
}

void ITimeline2::linkEventTimes()
{
    for (const auto& c : m_controllers) {
        const TimelineEventList& list = c->events();
        // Times 0, 400 and 900 get the next times 400, 900 and -1, where -1 marks the last event
        // of a controller.
        for (std::size_t i = 0; i < list.size(); ++i)
            list[i]->setNextTime(i + 1 < list.size() ? list[i + 1]->time() : -1);
    }
}

// --- Lookups.

TLEventController* ITimeline2::findController(const TWString& dottedName) const
{
    // The pieces are views into dottedName and last only for this call. "Door.Position" gives Door
    // and Position; a name without a dot gives one piece and finds nothing.
    std::vector<std::string_view> pieces;
    std::string_view text = dottedName.view();
    while (true) {
        const std::size_t dot = text.find('.');
        pieces.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        text = text.substr(dot + 1);
    }
    if (pieces.size() < 2)
        return nullptr;
    // The piece to match next. With two pieces, the first controller that fits the node and then
    // the property or pin name is returned. With more, a match moves on to the next piece and the
    // search continues with the controllers that follow.
    std::size_t k = 1;
    for (const auto& c : m_controllers) {
        const ISceneGNode* target = c->targetNode();
        if (!target || !c->property())
            continue;
        if (!sameText(pieces[0], atomText(target->name())))
            continue;
        const bool byProperty = sameText(pieces[k], atomText(c->property()->name()));
        if (!byProperty && !sameText(pieces[k], atomText(c->pinName())))
            continue;
        if (k + 1 == pieces.size())
            return c.get();
        ++k;
    }
    return nullptr;
}

ISceneGNode* ITimeline2::findControllerNode(const TWString& dottedName) const
{
    std::string_view text = dottedName.view();
    // Without a dot, find gives npos and the whole text is kept, so "Door" and "Door.Position"
    // lead to the same node.
    text = text.substr(0, text.find('.'));
    for (const auto& c : m_controllers) {
        ISceneGNode* target = c->targetNode();
        if (target && c->property() && sameText(text, atomText(target->name())))
            return target;
    }
    return nullptr;
}

TLEventController* ITimeline2::findControllerFor(ISceneGNode* node, NameAtom pinName, const PropertyDescriptor* d,
                                                 std::int32_t& index) const
{
    // Stays -1 whenever null is returned, so a caller can test either one.
    index = -1;
    if (!node)
        return nullptr;
    for (std::size_t i = 0; i < m_controllers.size(); ++i) {
        TLEventController* c = m_controllers[i].get();
        if (c->targetNode() == node && c->pinName() == pinName && c->property() == d) {
            index = static_cast<std::int32_t>(i);
            return c;
        }
    }
    return nullptr;
}

TLEventController* ITimeline2::findControllerByPath(const TWString& pinPath) const
{
    for (const auto& c : m_controllers)
        if (c->pinPath() == pinPath)
            return c.get();
    return nullptr;
}

MGroup* ITimeline2::getAudioTracksGroup()
{
    static const NameAtom kAudioTracks = NameAtomTable::intern("_Audio Tracks");
    if (ISceneGNode* found = FindChild(1, kAudioTracks))
        if (MGroup* group = found->asGroup())
            return group;
    ISGMgr* manager = sceneGraphManager(GetFileBase());
    ISceneGNode* made = createNodeThrough(manager, NodeClassId::MGroup, "_Audio Tracks");
    MGroup* group = made ? made->asGroup() : nullptr;
    if (!group) {
        delete made;
        return nullptr;
    }
    if (manager) {
        ISGSelection selection(group, false);
        (void)manager->Execute(manager->CreateAddNodeCmd(selection, this, 0, false, true));
    }
    // Covers both a missing manager and a command that did not place the group. If this fails as
    // well, the group has no owner and is deleted here.
    if (group->parent() != this && !AddChild(group, 0)) {
        delete group;
        return nullptr;
    }
    return group;
}

// --- Properties.

int ITimeline2::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::Finished:
    case PropId::Completed:
        // Both ids report the same flag, which is why complete and onActiveTraversal announce them
        // as a pair.
        return values.addOne(d, IVariant(m_completed));
    case PropId::TotalTime:
        return values.addOne(d, IVariant(static_cast<std::int32_t>(GetEndTime())));
    case PropId::StartingTime:
        return values.addOne(d, IVariant(m_startTime));
    case PropId::EndingTime:
        return values.addOne(d, IVariant(m_endTime));
    case PropId::SendOnFinished:
        return values.addOne(d, IVariant(isSendOnFinished()));
    case PropId::OnAbortRunToEnd:
        return values.addOne(d, IVariant((m_baseflags & TimelineFlag::OnAbortRunToEnd) != 0));
    default:
        return MGroup::GetProperty(d, values, flags);
    }
}

int ITimeline2::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::StartingTime:
        ++cursor;
        setStartTime(value.toInt());
        return 1;
    case PropId::EndingTime:
        ++cursor;
        setEndTime(value.toInt());
        return 1;
    case PropId::SendOnFinished:
        ++cursor;
        setBaseflag(BaseFlag::SendOnFinished, value.toBool());
        return 1;
    case PropId::OnAbortRunToEnd:
        ++cursor;
        setBaseflag(TimelineFlag::OnAbortRunToEnd, value.toBool());
        return 1;
    default:
        return MGroup::SetProperty(cursor, end);
    }
}

bool ITimeline2::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return MGroup::GetPropertiesByName(values, all);
}

bool ITimeline2::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return MGroup::SetPropertiesByName(values);
}

} // namespace TW
