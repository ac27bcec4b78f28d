/*
 * Runs a number from a start to an end value over a duration, with an easing curve, and stops,
 * restarts or turns back at the end. In a scene node, activation makes the connections and resets
 * the factory and clock; each update then passes the scaled time to the factory's evaluate and
 * announces a changed value. Reaching the end with the stop action announces completion and
 * signals the task. Deactivation drops the connections, after bringing an unfinished run to its
 * end if the node is set to do so. The same factory also serves the animators through a small
 * adapter without node or clock.
 */
#include "visuals/AnimationFactory.h"

#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/IPinConnection.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "visuals/Easing.h"
#include "visuals/NumericAnimator.h"

#include <algorithm>
#include <cmath>

namespace TW {

// --- AFactory.

void AFactory::Write(Storage& storage) const
{
    // The base part comes first in the record; derived factories add their fields after it, and
    // Read must keep that order.
    storage.writeByte(static_cast<char>(m_endAction));
    storage << m_duration;
}

void AFactory::Read(Storage& storage, std::uint32_t)
{
    m_endAction = static_cast<std::uint8_t>(storage.readByte());
    storage >> m_duration;
}

// --- IFactoryNumeric.

void IFactoryNumeric::setRange(float start, float end)
{
    // The bounds are kept in order and the direction separately: 10 to 2 is stored as low 2, high
    // 10, reversed. m_reversed is the direction of the range and m_descending that of the running
    // cycle. Equal ends count as reversed. The value jumps to the start, but the done state and
    // the cycle's start time are left to reset.
    m_value = start;
    if (start < end) {
        m_low = start;
        m_high = end;
        m_reversed = m_descending = false;
    } else {
        m_low = end;
        m_high = start;
        m_reversed = m_descending = true;
    }
}

void IFactoryNumeric::reset()
{
    m_done = false;
    m_value = startValue();
    m_cycleStart = 0.0f;
    // A reversing run may have ended in the other direction, so the range's own direction is
    // restored.
    m_descending = m_reversed;
}

// Answers whether the run is over. A cycle that goes on sets cycled and moves its start by exactly
// one duration, so overshoot is kept: with a duration of 2, an end seen at 2.3 starts the next
// cycle at 2, and time 2.5 is then 0.5 into it. One call moves on by one cycle.
bool IFactoryNumeric::applyEnd(bool& cycled)
{
    switch (m_endAction) {
    case FactoryEnd::Stop:
        m_done = true;
        return true;
    case FactoryEnd::Restart:
        m_value = startValue();
        m_cycleStart += m_duration;
        cycled = true;
        return false;
    case FactoryEnd::Reverse:
        // The value stays at the end just reached, which is where the opposite direction begins.
        m_descending = !m_descending;
        m_cycleStart += m_duration;
        cycled = true;
        return false;
    // An unknown action neither finishes nor starts a new cycle; the elapsed time stays held at
    // the duration.
    default:
        return false;
    }
}

// Takes the total time since the reset in seconds, not a step. True comes just from the call that
// finishes the run; later calls answer false until reset, and leave cycled untouched.
bool IFactoryNumeric::evaluate(float t, bool& cycled)
{
    if (m_done)
        return false;
    cycled = false;
    // Held between 0 and the duration, so a late call lands on the end of the curve and not beyond
    // it.
    float e = std::max(0.0f, t - m_cycleStart);
    if (e >= m_duration)
        e = m_duration;
    if (std::fabs(m_duration) < 1e-7f) {
        m_value = m_high;
        return applyEnd(cycled);
    }
    // The curve gets a base and a signed change. For 0 to 10 over 2 seconds, linear at 0.5 gives
    // 2.5 going up and, from base 10 with change -10, 7.5 going down. Code 0 computes nothing and
    // leaves the value as it is.
    if (m_easing != 0) {
        m_value = m_descending
            ? static_cast<float>(evaluateEasing(unsigned(m_easing), e, m_high, m_low - m_high, m_duration))
            : static_cast<float>(evaluateEasing(unsigned(m_easing), e, m_low, m_high - m_low, m_duration));
    }
    // Rounding may carry the linear value to or past its bound before the time is up; it is then
    // clamped and the cycle ends there.
    if (m_easing == 1) {
        bool clamped = false;
        if (!m_descending && m_value > m_high) {
            m_value = m_high;
            clamped = true;
        } else if (m_descending && m_value <= m_low) {
            m_value = m_low;
            clamped = true;
        }
        // An empty range runs descending and meets its low bound at once. This test lets it last
        // its full duration.
        if (clamped && m_low != m_high)
            return applyEnd(cycled);
    }
    if (e < m_duration)
        return false;
    return applyEnd(cycled);
}

void IFactoryNumeric::Write(Storage& storage) const
{
    AFactory::Write(storage);
    // Start and end are stored rather than low and high, since their order carries the direction.
    storage << startValue() << endValue();
    storage.writeByte(static_cast<char>(m_easing));
}

void IFactoryNumeric::Read(Storage& storage, std::uint32_t version)
{
    AFactory::Read(storage, version);
    float start = 0.0f, end = 0.0f;
    storage >> start >> end;
    m_easing = static_cast<std::uint8_t>(storage.readByte());
    // In files up to this version code 0 stands for linear, which is code 1 here; left at 0 the
    // value would not move.
    if (version <= kFactoryEasingZeroIsLinear && m_easing == 0)
        m_easing = 1;
    // Rebuilds the bounds and the direction flags, which are not stored themselves.
    setRange(start, end);
}

// --- The animators' ramp.

namespace {

// Lets animators use the numeric factory through the NumericRamp interface. The caller supplies
// the total elapsed seconds on each evaluation.
class FactoryRamp : public NumericRamp {
public:
    // With the stop action the run ends after one cycle, so isDone can become true.
    FactoryRamp() { m_factory.setEndAction(FactoryEnd::Stop); }
    void setDuration(float seconds) override { m_factory.setDuration(seconds); }
    void setRange(float start, float end) override
    {
        m_factory.setRange(start, end);
        // A finished factory ignores further evaluations; the reset makes the ramp usable again
        // for the new range.
        m_factory.reset();
    }
    // Animators without an easing code run linearly.
    void setEasing(std::int32_t code) override { m_factory.setEasing(code == 0 ? 1 : code); }
    void evaluate(float seconds) override
    {
        // Neither result is needed here: the done state is read through isDone, and a stopping run
        // does not cycle.
        bool cycled = false;
        (void)m_factory.evaluate(seconds, cycled);
    }
    float value() const override { return m_factory.value(); }
    bool isDone() const override { return m_factory.done(); }
    float duration() const override { return m_factory.getDuration(); }

private:
    IFactoryNumeric m_factory;
};

} // namespace

std::unique_ptr<NumericRamp> makeFactoryRamp()
{
    return std::make_unique<FactoryRamp>();
}

// --- Connections.

void FactoryConnections::connect(ISceneGNode& owner)
{
    // Drops what is live first, so connecting twice does not leave double connections.
    disconnect();
    (void)owner.GetPinPackage();
    ISGMgr* manager = sceneGraphManager(owner.GetFileBase());
    // A connection's first transfer may run scripts that change the list.
    const ConnSpecList specs = m_specs;
    for (const ConnSpec& spec : specs) {
        ConnSpecExpander expander(spec, &owner, &owner);
        // One spec can expand to several connections. Those that do not connect now are not kept
        // in m_live.
        while (expander.next()) {
            auto connection = makeCounted<IPinConnection>(manager, expander.current());
            if (connection->connect(&owner, &owner) == IPinConnection::kConnectedNow)
                m_live.push_back(std::move(connection));
        }
    }
    m_dirty = false;
}

void FactoryConnections::disconnect()
{
    disconnectAll(m_live);
}

// The dirty mark is set before connecting because connect clears it. Without an immediate connect
// the list stays marked until the node is next activated.
void FactoryConnections::replace(ISceneGNode& owner, const ConnSpecList& list, bool connectNow)
{
    disconnect();
    m_dirty = true;
    m_specs = list;
    if (connectNow && !m_specs.empty())
        connect(owner);
}

Blob FactoryConnections::valueBlob() const
{
    return connSpecValueBytes(m_specs);
}

// A malformed blob is reported as false instead of an exception. The list may then be partly
// filled, so callers should not use it.
bool FactoryConnections::listFromBlob(const Blob& blob, ConnSpecList& list)
{
    try {
        readConnSpecValueBytes(blob, list);
    } catch (const IException&) {
        return false;
    }
    return true;
}

void FactoryConnections::replaceFromValue(ISceneGNode& owner, const IVariant& value, bool connectNow)
{
    // Decoded into a local list, so a bad blob or a value of another type leaves the present specs
    // and connections in place.
    ConnSpecList list;
    if (value.type() == IVariant::TBlob && listFromBlob(value.toBlobRef(), list))
        replace(owner, list, connectNow);
}

// Fractions of a millisecond add up in clockMs and are cut off just for the node's clock: steps of
// 8.35 make 16.7 after two, read as 16. A negative scale adds nothing, so time does not run
// backwards. The cap keeps the sum plus 1 within 32 bits.
bool advanceScaledClock(MTimebasedNode& node, double& clockMs, double ms, float timeScale)
{
    clockMs += std::max(0.0, ms * double(timeScale));
    // The clock counts from 1 so that its first reading starts it.
    return node.advanceClock(static_cast<std::uint32_t>(std::min(clockMs, 4.0e9)) + 1u);
}

// Counts both the node's own live connections and those on its pin package, which may not exist
// yet.
bool factoryHasListeners(const ISceneGNode& node, const FactoryConnections& connections)
{
    const IPinPackage* package = node.pinPackage();
    return connections.liveCount() != 0 || (package && package->connectionCount() != 0);
}

// --- AFactoryNode.

AFactoryNode::AFactoryNode(const char* name) : ISceneGNode(name)
{
    m_baseflags |= BaseFlag::SendOnFinished;
}

// The factory is cloned, so original and copy run independently; a missing one stays missing.
AFactoryNode::AFactoryNode(const AFactoryNode& other)
    : ISceneGNode(other), m_finished(other.m_finished), m_connections(other.m_connections),
      m_factory(other.m_factory ? other.m_factory->clone() : nullptr)
{
}

ISceneGNode* makeFactoryNode()
{
    return new AFactoryNode();
}

const ISceneGNodeClassDescription* AFactoryNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::AFactoryNode);
}

void AFactoryNode::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    writeConnSpecList(file, storage, m_connections.specs());
}

void AFactoryNode::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    m_connections.specs().clear();
    readConnSpecList(file, storage, m_connections.specs());
    // The specs read are not connected yet; that happens on activation.
    m_connections.setDirty();
}

void AFactoryNode::registerStrings(INodeRecordFile& file)
{
    ISceneGNode::registerStrings(file);
    registerConnSpecStrings(file, m_connections.specs());
}

// Length of one cycle in whole milliseconds, so 1.5 seconds gives 1500. Repeats and the time scale
// are not counted.
double AFactoryNode::GetEndTime() const
{
    return m_factory ? std::round(double(m_factory->getDuration()) * 1000.0) : 0.0;
}

bool AFactoryNode::onActiveTraversal(bool active)
{
    if (active) {
        // Made before the base activation and before the numeric node resets its factory, so a
        // start value delivered by a connection is already in place for that reset.
        m_connections.connect(*this);
        const bool result = ISceneGNode::onActiveTraversal(true);
        if (isSendOnFinished())
            sendTaskMessage(NodeMessageCode::kRegisterTaskFinished);
        m_finished = false;
        return result;
    }
    // Takes back the registration made on activation. A finished run has already been settled by
    // finish through SignalTaskFinished.
    if (isSendOnFinished() && !m_finished)
        sendTaskMessage(NodeMessageCode::kUnregisterTaskFinished);
    m_finished = true;
    // The connections live while the node is active; the next activation makes them again.
    m_connections.disconnect();
    return ISceneGNode::onActiveTraversal(false);
}

// Callers set m_finished beforehand, so a listener that reads "Finished" or "Completed" during
// these announcements gets true.
void AFactoryNode::finish()
{
    propertyChanged(PropId::Finished);
    propertyChanged(PropId::Completed);
    SignalTaskFinished(1);
}

int AFactoryNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::SendOnFinished:
        return values.addOne(d, IVariant(isSendOnFinished()));
    case PropId::Finished:
    case PropId::Completed:
        return values.addOne(d, IVariant(m_finished));
    case PropId::DurationSecs:
        return values.addOne(d, IVariant(m_factory ? m_factory->getDuration() : 0.0f));
    case PropId::EndAction:
        return values.addOne(d, IVariant(m_factory ? m_factory->getEndAction() : 0));
    case PropId::InitialConnections:
        return values.addOne(d, IVariant(m_connections.valueBlob()));
    default:
        return ISceneGNode::GetProperty(d, values, flags);
    }
}

// The node's own properties get the first try. Duration and end action are consumed even without a
// factory, where they have no effect.
int AFactoryNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (const int n = ISceneGNode::SetProperty(cursor, end))
        return n;
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::SendOnFinished:
        ++cursor;
        if (value.toBool())
            m_baseflags |= BaseFlag::SendOnFinished;
        else
            m_baseflags &= static_cast<std::uint16_t>(~BaseFlag::SendOnFinished);
        return 1;
    case PropId::DurationSecs:
        ++cursor;
        if (m_factory)
            m_factory->setDuration(value.toFloat());
        return 1;
    case PropId::EndAction:
        ++cursor;
        if (m_factory)
            m_factory->setEndAction(value.toInt());
        return 1;
    case PropId::InitialConnections:
        ++cursor;
        // An active node connects the new list at once; an inactive one keeps it for its next
        // activation.
        m_connections.replaceFromValue(*this, value, isActive());
        return 1;
    default:
        return 0;
    }
}

bool AFactoryNode::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool AFactoryNode::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

// --- IFactoryNumericNode.

IFactoryNumericNode::IFactoryNumericNode(const char* name) : AFactoryNode(name)
{
    // Made here and cloned on copying, so the methods of this class use the factory without a null
    // test.
    m_factory = std::make_unique<IFactoryNumeric>();
    m_baseflags |= kFinishOnAbortFlag;
}

ISceneGNode* makeFactoryNumericNode()
{
    return new IFactoryNumericNode();
}

const ISceneGNodeClassDescription* IFactoryNumericNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IFactoryNumericNode);
}

void IFactoryNumericNode::accept(IVisitor& visitor)
{
    visitor.visitFactoryNumericNode(this);
}

void IFactoryNumericNode::Write(INodeRecordFile& file, Storage& storage)
{
    AFactoryNode::Write(file, storage);
    m_factory->Write(storage);
    storage << m_timeScale;
}

void IFactoryNumericNode::Read(INodeRecordFile& file, Storage& storage)
{
    AFactoryNode::Read(file, storage);
    m_factory->Read(storage, file.formatVersion());
    clearClock();
    m_clockMs = 0.0;
    // The default comes first because files older than the time scale's version hold no such
    // field.
    m_timeScale = 1.0f;
    if (file.formatVersion() >= kFactoryTimeScaleVersion)
        storage >> m_timeScale;
}

void IFactoryNumericNode::Update(UpdateFrame& frame)
{
    step(frame.simulationStep);
}

// A run without listeners does not advance its clock either, so its time starts to count when
// something is connected. With a scale of 2, a step of 250 ms counts as 500, which moves a linear
// ramp of 0 to 100 over one second on by 50.
void IFactoryNumericNode::step(double ms)
{
    if (m_finished || !factoryHasListeners(*this, m_connections) || m_state == Paused)
        return;
    const double before = getElapsedSeconds();
    const bool justStarted = advanceScaledClock(*this, m_clockMs, ms, m_timeScale);
    const double now = getElapsedSeconds();
    // Without a new whole millisecond there is nothing to evaluate, except on the reading that
    // starts the clock.
    if ((!justStarted && now == before) || (now == 0.0 && !justStarted))
        return;
    // Read before evaluate replaces it, so that an unchanged value is not announced; the starting
    // reading is announced regardless.
    const float previous = numeric().value();
    bool cycled = false;
    m_finished = m_factory->evaluate(static_cast<float>(now), cycled);
    if (!justStarted && numeric().value() == previous)
        return;
    propertyChanged(PropId::Value);
    if (m_finished)
        finish();
}

bool IFactoryNumericNode::onActiveTraversal(bool active)
{
    if (active) {
        const bool result = AFactoryNode::onActiveTraversal(true);
        // Reset after the base, whose connections may just have changed the range. Factory and
        // clock restart together, since evaluate measures time from the reset.
        m_factory->reset();
        resetClock();
        m_clockMs = 0.0;
        if (m_state == ResumeRequested)
            m_state = Running;
        return result;
    }
    // Finishes an aborted run before the base call, while the connections can still carry the last
    // value; m_finished then also keeps the base from unregistering the task. Restarting and
    // reversing runs have no final value and are left out.
    if (!m_finished && (m_baseflags & kFinishOnAbortFlag) && m_factory->getEndAction() == FactoryEnd::Stop) {
        bool cycled = false;
        // Adding a whole duration puts the time at or past the end, however far the run had come.
        m_finished = m_factory->evaluate(static_cast<float>(getElapsedSeconds()) + m_factory->getDuration(), cycled);
        propertyChanged(PropId::Value);
        finish();
    }
    return AFactoryNode::onActiveTraversal(false);
}

int IFactoryNumericNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::Value:
        return values.addOne(d, IVariant(numeric().value()));
    case PropId::StartValue:
        return values.addOne(d, IVariant(numeric().startValue()));
    case PropId::EndValue:
        return values.addOne(d, IVariant(numeric().endValue()));
    case PropId::NumericAlgo:
        return values.addOne(d, IVariant(numeric().easing()));
    case PropId::TimeScale:
        return values.addOne(d, IVariant(m_timeScale));
    case PropId::FinishOnAbort:
        return values.addOne(d, IVariant((m_baseflags & kFinishOnAbortFlag) != 0));
    default:
        return AFactoryNode::GetProperty(d, values, flags);
    }
}

int IFactoryNumericNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (const int n = AFactoryNode::SetProperty(cursor, end))
        return n;
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::StartValue:
        ++cursor;
        // The other end is kept and the direction worked out anew: on a range of 0 to 10, a start
        // of 20 makes it run down from 20 to 10. The current value jumps to the start.
        numeric().setRange(value.toFloat(), numeric().endValue());
        return 1;
    case PropId::EndValue:
        ++cursor;
        numeric().setRange(numeric().startValue(), value.toFloat());
        return 1;
    case PropId::NumericAlgo:
        ++cursor;
        numeric().setEasing(value.toInt());
        return 1;
    case PropId::TimeScale: {
        ++cursor;
        const float scale = value.toFloat();
        if (scale != m_timeScale) {
            m_timeScale = scale;
            propertyChanged(PropId::TimeScale);
        }
        return 1;
    }
    case PropId::FinishOnAbort:
        ++cursor;
        if (value.toBool())
            m_baseflags |= kFinishOnAbortFlag;
        else
            m_baseflags &= static_cast<std::uint16_t>(~kFinishOnAbortFlag);
        return 1;
    default:
        return 0;
    }
}

} // namespace TW
