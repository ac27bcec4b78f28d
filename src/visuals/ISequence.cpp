/*
 * Runs the children of a sequence one after another, holding the active one for its hold time, on
 * a clock that can be paused. Activation resets the clock and starts child 0; Update then advances
 * the clock, compares the time since m_stepStart with the current hold, and steps on, wraps round
 * for another loop or finishes. Pause and resume requests only change the state: the next advance
 * applies them and sends a PauseResumeVisitor down to the active child. m_holds runs beside the
 * child list, so adding or removing a child edits both.
 */
#include "visuals/ISequence.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LogChannelTable.h"
#include "foundation/MemStorage.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"

#include <algorithm>
#include <optional>

namespace TW {

// --- The clock.

void MTimebasedNode::requestPause()
{
    if (m_state == Running || m_state == ResumeRequested)
        m_state = PauseRequested;
}

void MTimebasedNode::requestResume()
{
    // A pause that has not taken effect is just cancelled: the clock never stopped, so there is no
    // paused time to take out. A pause in effect has to wait for the next advance, which shifts
    // the start.
    if (m_state == PauseRequested)
        m_state = Running;
    else if (m_state == Paused)
        m_state = ResumeRequested;
}

bool MTimebasedNode::advanceClock(std::uint32_t ms)
{
    if (m_state == PauseRequested) {
        m_pauseClock = ms;
        // Called while the state is still PauseRequested, so a requestPause that reaches this node
        // again through the visitor changes nothing.
        onPaused(static_cast<double>(ms) / 1000.0);
        m_state = Paused;
    } else if (m_state == ResumeRequested) {
        // Moving the start by the paused time keeps elapsedMs where it was. With a start of 1000,
        // a pause at 5000 and a resume at 8000, the start becomes 4000, and 8000 - 4000 gives the
        // 4000 ms that had run at the pause.
        const std::uint32_t paused = ms - m_pauseClock;
        m_startClock += paused;
        onResumed(static_cast<double>(paused) / 1000.0);
        m_pauseClock = 0;
        m_state = Running;
    }
    bool justStarted = false;
    // An advance at 0 ms leaves the start at 0, so the clock still counts as not started and the
    // next advance answers true again.
    if (m_startClock == 0) {
        m_startClock = ms;
        justStarted = true;
    }
    m_clock = ms;
    return justStarted;
}

bool MTimebasedNode::advanceClock(const UpdateFrame& frame)
{
    // The graph's scene time takes precedence over the frame's. Fractions are cut off, 16.7 giving
    // 16, and a negative time becomes 0, because converting a negative double to an unsigned type
    // is undefined.
    const double ms = frame.graph ? frame.graph->sceneTime() : frame.sceneTime;
    return advanceClock(ms > 0.0 ? static_cast<std::uint32_t>(ms) : 0u);
}

// --- Pause and resume through a subtree.

void PauseResumeVisitor::request(MTimebasedNode* node) const
{
    // The casts in the visit methods give null for a node that has no clock; such a node is passed
    // over here.
    if (!node)
        return;
    if (m_pause)
        node->requestPause();
    else
        node->requestResume();
}

void PauseResumeVisitor::visit(ISceneGNode* node)
{
    // A track class that visits generically is still a track.
    if (dynamic_cast<IAudioTrackBase*>(node)) {
        visitAudioTrack2(node);
        return;
    }
    if (MGroup* group = node ? node->asGroup() : nullptr) {
        // A copy of the list, so a change to the group's children during the walk does not
        // invalidate the loop's iterators.
        const std::vector<ISceneGNode*> children = group->children();
        for (ISceneGNode* child : children)
            child->accept(*this);
    }
}

void PauseResumeVisitor::visitAudioTrack2(ISceneGNode* node)
{
    auto* track = dynamic_cast<IAudioTrackBase*>(node);
    if (!track)
        return;
    // Called at once, whereas a time-based node gets a request that waits for its next advance.
    if (m_pause)
        track->pauseAudio();
    else
        track->resumeAudio();
}

void PauseResumeVisitor::visitSwitchNode(MGroup* node)
{
    if (auto* sw = dynamic_cast<ISwitchNode*>(node))
        if (ISceneGNode* active = sw->activeChild())
            active->accept(*this);
}

void PauseResumeVisitor::visitSequence(MGroup* node)
{
    auto* sequence = dynamic_cast<ISequence*>(node);
    if (!sequence)
        return;
    // The sequence that started the walk meets itself here in PauseRequested or ResumeRequested,
    // where the same request has no effect. A nested sequence takes the request at its own next
    // advance and then starts a walk of its own.
    request(sequence);
    if (ISceneGNode* active = sequence->activeChild())
        active->accept(*this);
}

void PauseResumeVisitor::visitTimeline(MGroup* node)
{
    // The timeline gets the request itself; its children are not visited from here.
    request(dynamic_cast<MTimebasedNode*>(node));
}

void PauseResumeVisitor::visitTimeline2(MGroup* node)
{
    request(dynamic_cast<MTimebasedNode*>(node));
}

void PauseResumeVisitor::visitFactoryPath2dNode(ISceneGNode* node)
{
    request(dynamic_cast<MTimebasedNode*>(node));
}

void PauseResumeVisitor::visitFactoryNumericNode(ISceneGNode* node)
{
    request(dynamic_cast<MTimebasedNode*>(node));
}

// --- Sequence.

ISequence::ISequence(const char* name) : ISwitchNode(name)
{
    m_baseflags |= BaseFlag::SendOnFinished;
    setNumberOfLoops(1);
}

// The clock base is copied as well, so the copy has the source's state and times until its own
// activation resets the clock.
ISequence::ISequence(const ISequence& other)
    : ISwitchNode(other), MTimebasedNode(other), ISequenceHoldCounts(other), m_sequenceFlags(other.m_sequenceFlags),
      m_loopsLeft(other.m_loopsLeft), m_numberOfLoops(other.m_numberOfLoops), m_totalTime(other.m_totalTime),
      m_stepStart(other.m_stepStart), m_finished(other.m_finished), m_waitingReleased(other.m_waitingReleased)
{
}

ISceneGNode* makeSequence()
{
    return new ISequence();
}

const ISceneGNodeClassDescription* ISequence::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::ISequence);
}

ISceneGNode* ISequence::Clone() const
{
    auto* copy = new ISequence(*this);
    cloneChildrenInto(copy);
    copy->m_activeIndex = copy->m_initialActiveIndex;
    // Comes after the children because it replaces the whole list, including any entries made
    // while they were added. It also works out the total again from the copied loop count.
    copy->setHoldCounts(static_cast<std::int32_t>(m_holds.size()), m_holds.data());
    return copy;
}

void ISequence::accept(IVisitor& visitor)
{
    visitor.visitSequence(this);
}

// --- Hold list.

std::int32_t ISequence::holdEntryOf(std::int32_t childIndex) const
{
    // getHoldCount turns this -1 into count - 1, again -1 for an empty list, and answers 0, so a
    // sequence without holds steps on at once.
    if (m_holds.empty())
        return -1;
    // The list may be shorter than the child list; the last hold then serves the remaining
    // children. With 3 holds, child 5 uses entry 2.
    return std::clamp(childIndex, 0, static_cast<std::int32_t>(m_holds.size()) - 1);
}

std::int32_t ISequence::getHoldCount(std::int32_t index)
{
    const auto count = static_cast<std::int32_t>(m_holds.size());
    if (index == -1 || index == count)
        index = count - 1;
    if (index < 0 || index >= count)
        return 0;
    return m_holds[static_cast<std::size_t>(index)];
}

void ISequence::setHoldCount(std::int32_t index, std::int32_t value)
{
    const auto count = static_cast<std::int32_t>(m_holds.size());
    if (index == -1 || index == count)
        index = count - 1;
    if (index < 0 || index >= count)
        return;
    std::int32_t& hold = m_holds[static_cast<std::size_t>(index)];
    const std::int32_t old = hold;
    hold = value;
    if (value == Hold::ChildEnd || m_totalTime == -1)
        m_totalTime = -1;
    else
        m_totalTime = m_totalTime + value - old;
}

void ISequence::setHoldCounts(std::int32_t count, const std::int32_t* holds)
{
    // With a count of 0 or less the pointer is not read, so the data() of an empty vector will do
    // even when it is null.
    count = std::max(count, 0);
    m_holds.assign(holds, holds + count);
    // Done before the notice goes out, so a listener that asks for the total gets the new one.
    recomputeTotalTime();
    propertyChanged(PropId::HoldCounts);
}

void ISequence::recomputeTotalTime()
{
    std::int64_t total = 0;
    for (std::int32_t h : m_holds) {
        // One hold that waits for its child's end makes the whole total unknown, which -1 stands
        // for.
        if (h == Hold::ChildEnd) {
            m_totalTime = -1;
            return;
        }
        total += h;
    }
    // Holds of 100 and 200 give 900 with three loops. An endless sequence, with a count of -1,
    // keeps the 300 of a single pass.
    if (m_numberOfLoops >= 0)
        total *= m_numberOfLoops;
    m_totalTime = static_cast<std::int32_t>(total);
}

void ISequence::setNumberOfLoops(std::int32_t loops)
{
    m_numberOfLoops = loops;
    m_loopsLeft = loops;
    // Step start and start clock go back together, since a step start is measured from the clock's
    // start. The next Update starts both again; the active child stays as it is.
    m_stepStart = -1;
    m_startClock = 0;
    m_finished = loops == 0;
    recomputeTotalTime();
}

bool ISequence::addChildWithHold(ISceneGNode* node, std::int32_t index, std::int32_t hold)
{
    if (!AddChild(node, index))
        return false;
    // The index passed in may be -1, so the child's real place is looked up after the add.
    const std::int32_t at = IndexOfChild(node);
    setHoldCount(at, hold);
    return true;
}

bool ISequence::AddChild(ISceneGNode* node, std::int32_t index)
{
    if (!ISwitchNode::AddChild(node, index))
        return false;
    // The list grows in step with the children. The new hold is 0, so m_totalTime stays right
    // without being worked out again.
    if (index == -1 || index >= static_cast<std::int32_t>(m_holds.size()))
        m_holds.push_back(0);
    else
        m_holds.insert(m_holds.begin() + index, 0);
    return true;
}

bool ISequence::RemoveChildAt(std::int32_t index, bool unregister)
{
    if (!ISwitchNode::RemoveChildAt(index, unregister))
        return false;
    if (!m_holds.empty()) {
        const auto count = static_cast<std::int32_t>(m_holds.size());
        // Takes -1 and an index past the end as the last entry, because the list may be shorter
        // than the child list.
        const std::int32_t at = (index == -1 || index >= count) ? count - 1 : index;
        m_holds.erase(m_holds.begin() + at);
        recomputeTotalTime();
    }
    return true;
}

Blob ISequence::holdCountsBlob(const std::vector<std::int32_t>& holds)
{
    MemStorage out;
    out.setCompact(true);
    out.writeCompactInt(static_cast<std::int32_t>(holds.size()));
    for (std::int32_t h : holds)
        out.writeCompactUInt(static_cast<std::uint32_t>(h));
    const std::string& bytes = out.buffer();
    return Blob(bytes.begin(), bytes.end());
}

bool ISequence::parseHoldCountsBlob(const Blob& blob, std::vector<std::int32_t>& holds)
{
    holds.clear();
    if (blob.empty())
        return true;
    MemStorage in(std::string(blob.begin(), blob.end()), false);
    in.setCompact(true);
    try {
        const std::int32_t count = in.readCompactInt();
        // Stops at the end of the data whatever the count says. A count of 3 with only two holds
        // behind it leaves those two in the list and answers false.
        for (std::int32_t i = 0; i < count && in.position() < in.size(); ++i)
            holds.push_back(static_cast<std::int32_t>(in.readCompactUInt()));
        return count <= 0 || static_cast<std::int32_t>(holds.size()) == count;
    } catch (const IException&) {
        return false;
    }
}

// --- Stored form.

void ISequence::Write(INodeRecordFile& file, Storage& storage)
{
    ISwitchNode::Write(file, storage);
    // Read takes the fields in this same order, and the compact form carries no names, so the two
    // methods must change together.
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_totalTime));
    storage.writeCompactInt(m_numberOfLoops);
    storage.writeCompactUInt(m_sequenceFlags);
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_holds.size()));
    for (std::int32_t h : m_holds)
        storage.writeCompactUInt(static_cast<std::uint32_t>(h));
}

void ISequence::Read(INodeRecordFile& file, Storage& storage)
{
    ISwitchNode::Read(file, storage);
    const auto total = static_cast<std::int32_t>(storage.readCompactUInt());
    const std::int32_t loops = storage.readCompactInt();
    m_sequenceFlags = storage.readCompactUInt();
    const std::uint32_t count = storage.readCompactUInt();
    checkStoredCount(storage, count, 1, "sequence hold list");
    std::vector<std::int32_t> holds;
    holds.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        holds.push_back(static_cast<std::int32_t>(storage.readCompactUInt()));
    // The list is replaced only after the last entry has been read; a read that throws earlier
    // leaves the old holds in place.
    m_holds = std::move(holds);
    clearClock();
    m_totalTime = total;
    if (total == 0 && !m_holds.empty())
        recomputeTotalTime();
    // Must follow the holds, as it recomputes the total from them. It also sets the loops left and
    // marks a sequence of 0 loops as finished.
    setNumberOfLoops(loops);
}

// --- Stepping.

std::int64_t ISequence::holdTimeOf(std::int32_t entry)
{
    const std::int32_t hold = getHoldCount(entry);
    // ChildTasks comes back as -2, and a child whose end time is unknown gives -1. Update turns
    // both into very long waits.
    if (hold != Hold::ChildEnd)
        return hold;
    const ISceneGNode* child = GetChild(entry);
    return child ? static_cast<std::int64_t>(child->GetEndTime()) : 0;
}

void ISequence::Update(UpdateFrame& frame)
{
    if (m_finished) {
        ISwitchNode::Update(frame);
        return;
    }
    if (m_activeIndex == -1 || childCount() == 0 || m_numberOfLoops == 0) {
        finishSequence();
        return;
    }
    // Returning before the advance leaves m_clock at the moment of the pause. A requestResume
    // changes the state, so the next call gets past this line.
    if (m_state == Paused)
        return;
    const std::uint32_t before = elapsedMs();
    const bool justStarted = advanceClock(frame);
    const std::uint32_t now = elapsedMs();
    if (m_state != Running) {
        // The pause took effect in this advance.
        ISwitchNode::Update(frame);
        return;
    }
    // Nothing to do when the scene clock has not moved. The advance that starts the clock also
    // shows no progress, 0 before and 0 after, but must go on to set the first step start.
    if (!justStarted && now == before)
        return;
    if (m_stepStart == -1)
        m_stepStart = static_cast<std::int32_t>(now);

    std::int32_t entry = holdEntryOf(m_activeIndex);
    std::int64_t hold = 0;
    // A released wait counts as a hold of exactly the time spent so far. The test below then holds
    // by equality, and ExactTiming starts the next step at the present time.
    if (m_waitingReleased)
        hold = static_cast<std::int64_t>(now) - m_stepStart;
    else
        hold = holdTimeOf(entry);
    // The comparison is unsigned, so a hold of -2 becomes 4294967294 ms, about 49 days, and the
    // step stays until its tasks release it. An unknown end time of -1 waits in the same way, and
    // is asked for again at the next Update.
    const auto over = [&] {
        return static_cast<std::uint32_t>(now - static_cast<std::uint32_t>(m_stepStart)) >=
               static_cast<std::uint32_t>(hold);
    };
    if (!over()) {
        updateActiveChild(frame);
        return;
    }

    bool ended = false;
    const std::int32_t count = childCount();
    // One Update makes at most as many steps as there are children. Without that limit, an endless
    // sequence whose holds are all 0 would never leave this loop.
    for (std::int32_t steps = 0; steps < count; ++steps) {
        // With holds of 100 and 50 and the clock at 160, ExactTiming starts the second step at 100
        // and finds it over too, since 60 >= 50. Without the flag the second step starts at 160
        // and gets its full 50 ms.
        m_stepStart = (m_sequenceFlags & SequenceFlag::ExactTiming)
                          ? static_cast<std::int32_t>(m_stepStart + hold)
                          : static_cast<std::int32_t>(now);
        std::int32_t next = 0;
        if (m_activeIndex < childCount() - 1) {
            // The outgoing child gets this frame before it is left. Its update may call finish(),
            // hence the check that follows.
            updateActiveChild(frame);
            if (m_finished) {
                ended = true;
                break;
            }
            next = m_activeIndex + 1;
        } else if (m_loopsLeft == 0) {
            // Reached on the last child. Two loops left become one and the next child is 0; one
            // left becomes 0 and ends the sequence; -1 is never lowered and wraps for ever.
            ended = true;
            break;
        } else if (m_loopsLeft != -1 && --m_loopsLeft == 0) {
            ended = true;
            break;
        }
        m_waitingReleased = false;
        SetActiveChildIndex(next, false);
        entry = holdEntryOf(next);
        hold = holdTimeOf(entry);
        // Asked after the switch, when the new child has had its chance to register tasks. With
        // none there is nothing to wait for, and a hold of 0 lets this loop pass the step in the
        // same frame.
        if (hold == Hold::ChildTasks && getSyncCount() == 0)
            hold = 0;
        // A pause requested during the steps also stops them, so no further child is started
        // before the pause takes effect.
        if (!over() || m_state != Running)
            break;
    }
    if (ended) {
        m_waitingReleased = false;
        // The child's own update may have finished the sequence already; a second call would
        // signal the end twice.
        if (!m_finished)
            finishSequence();
    }
    // The handlers and signals of the finish may have deactivated the sequence, so its state is
    // asked again before the child is updated.
    if (isActive())
        updateActiveChild(frame);
}

void ISequence::finish()
{
    if (!m_finished)
        finishSequence();
}

void ISequence::finishSequence()
{
    // Set before anything is called out. A finish() made from the script handler or a listener
    // then does nothing, and a deactivation from there does not run the handler a second time.
    m_finished = true;
    if (m_sequenceFlags & SequenceFlag::DisableInput)
        enableSceneInput(true);
    if (ISceneFile* file = GetFileBase(); file && file->fileGroup() && file->fileGroup()->isActive())
        invokeScriptHandler();
    propertyChanged(PropId::Finished);
    propertyChanged(PropId::Completed);
    SignalTaskFinished(1);
}

void ISequence::enableSceneInput(bool on)
{
    ISceneFile* file = GetFileBase();
    ISceneRuntime* rt = sceneRuntime();
    // Input is switched only when the node's file belongs to a group of the IScene class;
    // elsewhere DisableInput has no effect.
    if (!file || !rt || !file->fileGroup() || file->fileGroup()->GetClassID() != NodeClassId::IScene)
        return;
    static const NameAtom enableInput = NameAtomTable::intern("enableInput");
    try {
        rt->InvokeMethod(enableInput, file, NameAtom(), VArray{IVariant(on)}, 0);
    } catch (const IException& e) {
        // A script error is logged and goes no further, so the caller can complete its activation
        // or finish.
        TW_LOG(LogLevel::Warning, "SG", "ISequence", "enableInput", e.toString());
    }
}

void ISequence::invokeScriptHandler()
{
    try {
        InvokeMethod(NameAtom(), NameAtom(), VArray());
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "SG", "ISequence", "InvokeMethod", e.toString());
    }
}

bool ISequence::HandleMessage(NodeMessage& message)
{
    // Lowers the count of awaited tasks while it is above 0. The message that takes it from 1 to 0
    // releases a ChildTasks hold, but only by setting the flag: the step itself is made by the
    // next Update.
    if (m_syncFinishedCount > 0 && --m_syncFinishedCount == 0 &&
        getHoldCount(holdEntryOf(m_activeIndex)) == Hold::ChildTasks)
        m_waitingReleased = true;
    (void)message;
    return false;
}

bool ISequence::SetActiveChildIndex(std::int32_t index, bool force)
{
    debugTracef("ISequence::SetActiveChildIndex '%s'  currI=%d  newI=%d", m_name.isNull() ? "" : m_name.c_str(),
                m_activeIndex, index);
    // Cleared before the switch, so a release set by a message that arrives during the switch is
    // kept.
    m_waitingReleased = false;
    return ISwitchNode::SetActiveChildIndex(index, force);
}

void ISequence::onPaused(double clock)
{
    // The walk starts at the sequence itself and goes on from there to the active child.
    PauseResumeVisitor visitor(true, clock);
    accept(visitor);
}

void ISequence::onResumed(double pausedSeconds)
{
    PauseResumeVisitor visitor(false, pausedSeconds);
    accept(visitor);
}

// --- Activation.

bool ISequence::onActiveTraversal(bool active)
{
    debugTracef("ISequence::onActiveTraversal node=%s bGoingActive=%d", m_name.isNull() ? "" : m_name.c_str(),
                active ? 1 : 0);
    // A repeated notice changes nothing; without this test a second activation would restart a
    // running sequence.
    if (isActive() == active)
        return false;
    if (!active) {
        // A finished sequence has already turned input back on and called its handler in
        // finishSequence, so this is for one that is stopped early.
        if (!m_finished) {
            if (m_sequenceFlags & SequenceFlag::DisableInput)
                enableSceneInput(true);
            ISceneFile* file = GetFileBase();
            if ((m_sequenceFlags & SequenceFlag::ScriptOnStop) && file && file->fileGroup() &&
                file->fileGroup()->isActive())
                invokeScriptHandler();
            if (isSendOnFinished()) {
                sendTaskMessage(NodeMessageCode::kUnregisterTaskFinished);
            }
        }
        if (ISceneGNode* child = activeChild(); child && child->isActive())
            child->onActiveTraversal(false);
        ISceneGNode::onActiveTraversal(false);
        return false;
    }
    // Goes past ISwitchNode's version, because the code below chooses and starts the child itself.
    ISceneGNode::onActiveTraversal(true);
    if (isSendOnFinished()) {
        sendTaskMessage(NodeMessageCode::kRegisterTaskFinished);
        // Zeroed before the first child is activated below, so whatever that activation adds to
        // the count is kept.
        m_syncFinishedCount = 0;
    }
    resetClock();
    m_finished = false;
    m_waitingReleased = false;
    // Every activation gets the full number of loops again, however far the last run came.
    m_loopsLeft = m_numberOfLoops;
    m_stepStart = -1;
    if (m_sequenceFlags & SequenceFlag::DisableInput)
        enableSceneInput(false);
    // With no loops to run, no child may stay active. The index of -1 makes the next Update finish
    // the sequence, which also sends the signals.
    if (m_numberOfLoops == 0 && childCount() > 0) {
        if (ISceneGNode* child = activeChild(); child && child->isActive())
            child->onActiveTraversal(false);
        m_activeIndex = -1;
    } else if (childCount() > 0) {
        // A sequence always starts at its first child, whatever its initial index.
        if (m_activeIndex != 0)
            SetActiveChildIndex(0, false);
        else if (ISceneGNode* first = activeChild(); first && !first->isActive())
            first->onActiveTraversal(true);
        // The first child is started here and not in Update's loop, so the case of no tasks to
        // wait for is handled here as well; the first Update then steps on.
        if (m_syncFinishedCount == 0 && getHoldCount(holdEntryOf(m_activeIndex)) == Hold::ChildTasks)
            m_waitingReleased = true;
    }
    if (childCount() == 0 && isSendOnFinished()) {
        propertyChanged(PropId::Completed);
        propertyChanged(PropId::Finished);
        SignalTaskFinished(1);
    }
    return false;
}

// --- Times.

std::optional<std::int64_t> ISequence::holdsTotal(bool duration) const
{
    std::int64_t total = 0;
    for (std::size_t i = 0; i < m_holds.size(); ++i) {
        std::int64_t h = m_holds[i];
        if (h == Hold::ChildEnd) {
            const ISceneGNode* child = GetChild(static_cast<std::int32_t>(i));
            if (duration) {
                const double d = child ? child->GetDuration() : 0.0;
                // Holds of 500 and -1, with a child of unknown duration, add up to 2500 as a
                // duration but give no end time at all.
                h = d < 0.0 ? 2000 : static_cast<std::int64_t>(d);
            } else {
                const double end = child ? child->GetEndTime() : 0.0;
                if (end < 0.0)
                    return std::nullopt;
                h = static_cast<std::int64_t>(end);
            }
        }
        total += h;
    }
    return total;
}

double ISequence::GetEndTime() const
{
    if (m_sequenceFlags & SequenceFlag::NoEndTime)
        return 0.0;
    const bool onLast = childCount() > 0 && m_activeIndex == childCount() - 1;
    std::int64_t result = 0;
    if (m_totalTime == -1) {
        // A child's end time may be known only once it runs, so no answer is given before the last
        // child is active.
        if (!onLast)
            return -1.0;
        const std::optional<std::int64_t> total = holdsTotal(false);
        if (!total)
            return -1.0;
        result = *total;
    } else {
        // Cases in which the stored total can be given as it is: exact steps do not drift, and an
        // endless, finished or unstarted sequence has no current step to count from.
        if ((m_sequenceFlags & SequenceFlag::ExactTiming) || m_startClock == 0 || m_totalTime == 0 || m_finished ||
            m_numberOfLoops == -1)
            return m_totalTime;
        if (!onLast)
            return -1.0;
        // Without ExactTiming a step starts at the frame that notices the end of the one before,
        // so the real start of the last step is used. In a single loop, a last step begun at 1030
        // with a hold of 500 ends at 1530.
        result = m_stepStart;
        for (std::size_t i = static_cast<std::size_t>(std::max(m_activeIndex, 0)); i < m_holds.size(); ++i)
            result += m_holds[i];
    }
    if (m_numberOfLoops >= 0)
        result *= m_numberOfLoops;
    return static_cast<double>(result);
}

double ISequence::GetDuration() const
{
    if (m_sequenceFlags & SequenceFlag::NoEndTime)
        return 0.0;
    const bool onLast = childCount() > 0 && m_activeIndex == childCount() - 1;
    std::int64_t result = 0;
    if (m_totalTime == -1) {
        if (!onLast)
            return -1.0;
        // Always holds a value: holdsTotal gives none only on its end-time branch, and true takes
        // the other one.
        result = *holdsTotal(true);
    } else {
        if ((m_sequenceFlags & SequenceFlag::ExactTiming) || m_startClock == 0 || m_totalTime == 0 || m_finished ||
            m_numberOfLoops == -1)
            return m_totalTime;
        if (!onLast)
            return -1.0;
        // Adds the whole list and leaves out m_stepStart, so the drift that GetEndTime includes
        // does not count here.
        for (std::int32_t h : m_holds)
            result += h;
    }
    if (m_numberOfLoops >= 0)
        result *= m_numberOfLoops;
    return static_cast<double>(result);
}

void ISequence::Dump(int indent)
{
    debugTracef("%s Sequence '%s' [%s] Repeat=%d len=%d", indentString(indent), m_name.isNull() ? "" : m_name.c_str(),
                GetClassDescription()->name(), m_numberOfLoops, m_totalTime);
    debugTracef("  %s Hold list:", indentString(indent));
    for (std::size_t i = 0; i < m_holds.size(); ++i) {
        const ISceneGNode* child = GetChild(static_cast<std::int32_t>(i));
        // The bracket shows the child's end time for a ChildEnd hold and 0 for other holds.
        debugTracef("   %s %d [%d]", indentString(indent), m_holds[i],
                    m_holds[i] == Hold::ChildEnd && child ? static_cast<int>(child->GetEndTime()) : 0);
    }
    for (ISceneGNode* child : m_children)
        child->Dump(indent + 2);
}

// --- Properties.

int ISequence::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::Finished:
    case PropId::Completed:
        return values.addOne(d, IVariant(m_finished));
    case PropId::NumberOfLoops:
        return values.addOne(d, IVariant(m_numberOfLoops));
    case PropId::TotalTime:
        // Answers the computed end time and not m_totalTime, so a running sequence may report -1
        // here.
        return values.addOne(d, IVariant(GetEndTime()));
    case PropId::SequenceFlags:
        return values.addOne(d, IVariant(static_cast<std::int32_t>(m_sequenceFlags)));
    case PropId::HoldCounts:
        return values.addOne(d, IVariant(holdCountsBlob(m_holds)));
    case PropId::SendOnFinished:
        return values.addOne(d, IVariant(isSendOnFinished()));
    default:
        return ISwitchNode::GetProperty(d, values, flags);
    }
}

int ISequence::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    // Taken before the cases move the cursor on to the next entry.
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::NumberOfLoops:
        ++cursor;
        setNumberOfLoops(value.toInt());
        return 1;
    case PropId::SequenceFlags:
        ++cursor;
        m_sequenceFlags = static_cast<std::uint32_t>(value.toInt());
        return 1;
    case PropId::HoldCounts: {
        ++cursor;
        std::vector<std::int32_t> holds;
        if (value.type() == IVariant::TBlob)
            (void)parseHoldCountsBlob(value.toBlob(), holds);
        // Only as many entries as the list has; a short blob shrinks it.
        const auto count = std::min(holds.size(), m_holds.size());
        // With 3 holds in the list, a blob of 5 sets the first 3, and a blob of 2 leaves 2, the
        // second then serving the third child as well.
        setHoldCounts(static_cast<std::int32_t>(count), holds.data());
        return 1;
    }
    case PropId::SendOnFinished:
        ++cursor;
        setBaseflag(BaseFlag::SendOnFinished, value.toBool());
        return 1;
    default:
        return ISwitchNode::SetProperty(cursor, end);
    }
}

// --- Pause node.

IPause::IPause(const char* name) : ISceneGNode(name) { }

ISceneGNode* makePause()
{
    return new IPause();
}

const ISceneGNodeClassDescription* IPause::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IPause);
}

void IPause::accept(IVisitor& visitor)
{
    visitor.visitPause(this);
}

int IPause::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // A null descriptor is left to the base class.
    if (d && d->id() == PropId::SendOnFinished)
        return values.addOne(d, IVariant(isSendOnFinished()));
    return ISceneGNode::GetProperty(d, values, flags);
}

int IPause::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    // Takes one entry and moves the cursor past it; for other entries the cursor goes to the base
    // class unmoved.
    if (cursor != end && cursor->descriptor && cursor->descriptor->id() == PropId::SendOnFinished) {
        setBaseflag(BaseFlag::SendOnFinished, cursor->value.toBool());
        ++cursor;
        return 1;
    }
    return ISceneGNode::SetProperty(cursor, end);
}

} // namespace TW
