/*
 * Implements the events placed on a timeline and the list that keeps them in firing order. An
 * event carries a time, a duration and a target node; firing it applies property values, makes or
 * breaks pin connections, or syncs a group, and an interpolating event also computes in-between
 * values on each update. Loading creates an event by its stored type, reads it according to the
 * file's version, and then turns stored link positions into pointers, which needs the list still
 * in its written order. Insertion relies on the list being sorted by time, lateness and sequence.
 */
#include "visuals/TimelineEvents.h"

#include "visuals/ISyncPtGroup.h"

#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IPinConnection.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/StoredValues.h"

#include <algorithm>
#include <climits>
#include <bit>
#include <cstring>
#include <limits>

namespace TW {

namespace {

// The fewest bytes a stored segment takes: type, two values, four floats, duration.
constexpr std::uint64_t kMinSegmentBytes = 20;

// A value of these properties picks a child of a group instead of being a quantity, so it is
// resolved through a pin and is kept out of interpolation.
bool isChildSelection(const PropertyValue& v)
{
    return v.id() == PropId::ActiveIndex || v.id() == PropId::Audio;
}

// Only groups of these classes have their children looked up by selectedChild; a null node yields
// -1 in place of a class ID.
bool isSelectorClass(const ISceneGNode* node)
{
    const std::int32_t id = node ? node->GetClassID() : -1;
    return id == NodeClassId::ISwitchNode || id == NodeClassId::IAudioTrackGroup;
}

// Separates a child chosen by name from one chosen by index.
bool isNameValue(const IVariant& v)
{
    return v.type() == IVariant::TAtom || v.type() == IVariant::TString;
}

// Falls back to an empty string for a null node or an unnamed one, so the trace's %s gets a valid
// pointer.
const char* nameOf(const ISceneGNode* node)
{
    return node && !node->name().isNull() ? node->name().c_str() : "";
}

// A value's pin name, else its property's name.
NameAtom valueAtom(const PropertyValue& v)
{
    if (!v.pinName.isNull())
        return v.pinName;
    // With neither a pin name nor a descriptor the result is a null atom.
    return v.descriptor ? v.descriptor->name() : NameAtom();
}

TWString valueName(const PropertyValue& v)
{
    return valueAtom(v).text();
}

// Names the first value of the list, which need not be the one that could not be set.
void traceMissingProperty(const PropertyValueList& values, const ISceneGNode* node)
{
    debugTracef("Timeline2: attempted to set a Property='%s' that doesn't exist on node=%s.",
                values.empty() ? "" : valueName(values[0]).c_str(), nameOf(node));
}

// Field order must match readEase as it reads versions above 9, where both times and variant
// values are present.
void writeEase(Storage& storage, const EaseAnim& ease)
{
    storage.writeCompactInt(ease.begin);
    storage.writeCompactInt(ease.end);
    storage << ease.start << ease.endValue;
    storage.writeByte(static_cast<char>(ease.type));
}

void readEase(Storage& storage, std::int32_t version, EaseAnim& ease)
{
    // Up to version 8 no begin time was stored, so the ease keeps the one it came with.
    if (version > 8)
        ease.begin = storage.readCompactInt();
    ease.end = storage.readCompactInt();
    // Versions up to 9 stored the two values as bare floats; they are wrapped in variants here so
    // later code sees one form.
    if (version > 9) {
        storage >> ease.start >> ease.endValue;
    } else {
        float start = 0.0f;
        float end = 0.0f;
        storage >> start >> end;
        ease.start = IVariant(start);
        ease.endValue = IVariant(end);
    }
    ease.type = static_cast<std::uint8_t>(storage.readByte());
}

} // namespace

// --- Base.

timelineEvent::timelineEvent(const timelineEvent& other)
    : m_type(other.m_type), m_time(other.m_time), m_duration(other.m_duration), m_target(other.m_target),
      m_sequence(other.m_sequence), m_nextTime(other.m_nextTime), m_latePending(other.m_latePending),
      m_late(other.m_late)
{
}

// Unlinking makes the partner drop its pointer to this event, which would otherwise dangle.
timelineEvent::~timelineEvent()
{
    link(nullptr);
}

// Pairs two events in both directions, or unpairs this one when given null. If A is paired with C
// and B with D, linking A to B leaves C and D without a partner.
void timelineEvent::link(timelineEvent* partner)
{
    // Links stay pairs: whoever pointed at either side lets go first.
    if (m_link && m_link != this && m_link->m_link == this)
        m_link->m_link = nullptr;
    m_link = partner;
    // A self-link needs no second side, so there is nothing more to set.
    if (!partner || partner == this)
        return;
    // The partner's former mate is released only if it still points back; a self-linked partner is
    // simply overwritten below.
    if (partner->m_link && partner->m_link != this && partner->m_link != partner &&
        partner->m_link->m_link == partner)
        partner->m_link->m_link = nullptr;
    partner->m_link = this;
}

// Computed at the first request while the pending flag is set, then cached, because before() asks
// for it repeatedly during sorting.
bool timelineEvent::late()
{
    if (m_latePending) {
        m_late = computeLate();
        m_latePending = false;
    }
    return m_late;
}

// Derived classes call this first, so time and duration open the record; Read must take them in
// the same order.
void timelineEvent::Write(INodeRecordFile&, Storage& storage, const TimelineEventList&) const
{
    storage.writeCompactInt(m_time);
    storage.writeCompactInt(m_duration);
}

void timelineEvent::Read(INodeRecordFile&, Storage& storage, std::int32_t)
{
    m_time = storage.readCompactInt();
    m_duration = storage.readCompactInt();
}

// Stores the partner as a 1-based position in the list, or -1 when there is no partner or it is
// not in this list.
void timelineEvent::writeLink(Storage& storage, const TimelineEventList& list) const
{
    storage.writeCompactInt(m_link ? list.positionOf(m_link) : -1);
}

// Keeps just the number, since the partner may come later in the file; resolveLinks turns it into
// a pointer once the list is filled.
void timelineEvent::readLink(Storage& storage)
{
    m_storedLink = storage.readCompactInt();
}

// --- Property change.

void TLEvent_PropChange::addValues(PropertyValueIter from, PropertyValueIter to)
{
    for (auto it = from; it != to; ++it)
        m_values.append(*it);
}

// Needs a live target, and reports success only when the list returns a positive result.
bool TLEvent_PropChange::setValue(NameAtom name, const PropertyDescriptor* d, const IVariant& value)
{
    if (!target())
        return false;
    return m_values.addValue(name, d, value) > 0;
}

bool TLEvent_PropChange::firstIsChildSelection() const
{
    return !m_values.empty() && isChildSelection(m_values[0]);
}

// Finds the pin on the target's package that the first value names. pinNode is cleared up front,
// so it is null on every failing path; on success it is the node the pin reports, which callers
// test separately.
IPin* TLEvent_PropChange::selectionPin(ISceneGNode*& pinNode) const
{
    pinNode = nullptr;
    ISceneGNode* node = target();
    IPinPackage* package = node ? node->GetPinPackage() : nullptr;
    if (!package || m_values.empty())
        return nullptr;
    IPin* pin = package->FindPin(valueAtom(m_values[0]));
    if (pin)
        pinNode = pin->getNode();
    return pin;
}

// Looks the child up by name or by index, according to the type of the first value. Null comes
// back when the node is not a selector group, the list is empty, the name is unknown or the index
// is negative.
ISceneGNode* TLEvent_PropChange::selectedChild(ISceneGNode* pinNode) const
{
    MGroup* group = pinNode && isSelectorClass(pinNode) ? pinNode->asGroup() : nullptr;
    if (!group || m_values.empty())
        return nullptr;
    const IVariant& v = m_values[0].value;
    if (isNameValue(v)) {
        const std::int32_t index = group->IndexOfChildNamed(v.toAtom());
        return index < 0 ? nullptr : group->GetChild(index);
    }
    const std::int32_t index = v.toInt();
    return index < 0 ? nullptr : group->GetChild(index);
}

// An event is late when its first value selects a child and the pin behind it has flag 0x4 set.
// The list then places it after the other events of the same time.
bool TLEvent_PropChange::computeLate()
{
    if (!firstIsChildSelection())
        return false;
    ISceneGNode* pinNode = nullptr;
    const IPin* pin = selectionPin(pinNode);
    return pin && (pin->pflags() & 0x4) != 0;
}

bool TLEvent_PropChange::applyTo(ISceneGNode* node, const PropertyValueList& values) const
{
    return node->applyValues(values);
}

// Returns true even when there is nothing to apply or a property is missing, so one bad value does
// not stop the events that follow.
bool TLEvent_PropChange::fire(ISceneGNode*)
{
    ISceneGNode* node = target();
    if (m_values.empty() || !node)
        return true;
    const bool all = applyTo(node, m_values);
    // The values are already set at this point, so the traversal or activation works with the new
    // state.
    if (node->isActive())
        node->onActiveTraversal(true);
    else
        node->activateInSwitches();
    if (!all)
        traceMissingProperty(m_values, node);
    return true;
}

// A selection lasts as long as the child it picks; -1 stands for a plain property change or a
// child that cannot be found.
std::int32_t TLEvent_PropChange::duration() const
{
    if (!firstIsChildSelection())
        return -1;
    ISceneGNode* pinNode = nullptr;
    if (!selectionPin(pinNode) || !isSelectorClass(pinNode))
        return -1;
    const ISceneGNode* child = selectedChild(pinNode);
    return child ? static_cast<std::int32_t>(child->GetDuration()) : -1;
}

// A single value is both ends of its range: an integer 7 gives 7.0 and 7.0. For other types the
// result is false and the outputs are left untouched.
bool TLEvent_PropChange::valueRange(float& minimum, float& maximum)
{
    if (m_values.empty())
        return false;
    const IVariant& v = m_values[0].value;
    switch (v.type()) {
    case IVariant::TBool:
    case IVariant::TChar:
    case IVariant::TShort:
    case IVariant::TInt:
    case IVariant::TDouble:
    case IVariant::TFloat:
        minimum = maximum = v.toFloat();
        return true;
    default:
        return false;
    }
}

// Builds a short label. A selection shows the child's name, or "*" and the property name if no
// child is found, or nothing if the pin leads to a node that is not a selector. Other values show
// "=" and their text, with ", ..." added when the property has sub-properties.
TWString TLEvent_PropChange::describe() const
{
    if (m_values.empty())
        return TWString("Event");
    const PropertyValue& first = m_values[0];
    if (isChildSelection(first) && target() && target()->GetPinPackage()) {
        ISceneGNode* pinNode = nullptr;
        const IPin* pin = selectionPin(pinNode);
        if (pin && pinNode && !isSelectorClass(pinNode))
            return TWString();
        const ISceneGNode* child = pin ? selectedChild(pinNode) : nullptr;
        if (child)
            return TWString(nameOf(child));
        return TWString("*") + valueName(first);
    }
    TWString out("=");
    out += first.value.toString();
    if (first.descriptor && first.descriptor->hasSubProperties())
        out += ", ...";
    return out;
}

// Values without a pin name are skipped, since their name comes from the property descriptor
// instead.
void TLEvent_PropChange::registerStrings(INodeRecordFile& file)
{
    for (const PropertyValue& v : m_values)
        if (!v.pinName.isNull())
            file.addString(v.pinName);
}

void TLEvent_PropChange::Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const
{
    timelineEvent::Write(file, storage, list);
    m_values.write(file, storage);
    // This byte tells Read whether a target reference follows, so flag and reference must stay
    // together.
    storage.writeByte(m_ownTarget ? 1 : 0);
    if (m_ownTarget)
        m_target.Write(storage);
}

void TLEvent_PropChange::Read(INodeRecordFile& file, Storage& storage, std::int32_t version)
{
    timelineEvent::Read(file, storage, version);
    m_values.clear();
    m_values.read(file, storage);
    // Files before version 13 have no flag byte, so the event counts as having no target of its
    // own and m_target is left as it was.
    m_ownTarget = false;
    if (version >= 13)
        m_ownTarget = storage.readByte() != 0;
    if (m_ownTarget)
        m_target.Read(file, storage);
}

// --- Interpolation.

float TLEvent_PropInterp::defaultRange()
{
    // Both range limits start at this value, and Read restores it for files up to version 10.
    // Building it from its bits keeps the exact pattern, free of decimal rounding.
    return std::bit_cast<float>(std::uint32_t{0x7F7FFF8B});
}

TLEvent_PropInterp::TLEvent_PropInterp()
    : TLEvent_PropChange(TLEventType::PropInterp), m_segments(1), m_minRange(defaultRange()),
      m_maxRange(defaultRange())
{
}

// Keeps three lists in step: start values, end values, and the scratch list that update applies. A
// newly added value therefore starts and ends the same.
void TLEvent_PropInterp::addValues(PropertyValueIter from, PropertyValueIter to)
{
    for (auto it = from; it != to; ++it) {
        m_values.append(*it);
        m_endValues.append(*it);
        m_work.append(*it);
    }
}

void TLEvent_PropInterp::clearValues()
{
    m_values.clear();
    m_endValues.clear();
    m_work.clear();
}

// The first value decides for the whole event, as it is the one that gets animated.
bool TLEvent_PropInterp::firstIsInterpolable() const
{
    if (m_values.empty())
        return false;
    const PropertyValue& first = m_values[0];
    return !isChildSelection(first) && !(first.descriptor && first.descriptor->hasSubProperties());
}

bool TLEvent_PropInterp::setValue(NameAtom name, const PropertyDescriptor* d, const IVariant& value)
{
    if (!target())
        return false;
    // Testing this first means a refused value leaves the end and scratch lists unchanged.
    if (m_values.addValue(name, d, value) <= 0)
        return false;
    m_endValues.addValue(name, d, value);
    m_work.addValue(name, d, value);
    m_segments.front().endValue = value;
    // The new value changes the segment's ends, so the part lengths and the curve are worked out
    // again.
    if (firstIsInterpolable())
        layout();
    return true;
}

// Ease times count from the event's own time, so the ease-in begins at 0 and its end is also its
// length.
void TLEvent_PropInterp::setEaseIn(std::int32_t end, const IVariant& start, const IVariant& endValue,
                                   std::uint8_t type)
{
    m_easeIn.begin = 0;
    m_easeIn.end = end;
    m_easeIn.start = start;
    m_easeIn.endValue = endValue;
    m_easeIn.type = type;
}

// Changes the values without running layout, so the segment and its curve take up the new ends at
// the next layout. Empty lists are left alone.
void TLEvent_PropInterp::setFirstValues(const IVariant& start, const IVariant& end)
{
    if (!m_values.empty())
        m_values[0].value = start;
    if (!m_work.empty())
        m_work[0].value = start;
    if (!m_endValues.empty())
        m_endValues[0].value = end;
}

void TLEvent_PropInterp::setEaseOut(std::int32_t begin, std::int32_t end, const IVariant& start,
                                    const IVariant& endValue, std::uint8_t type)
{
    m_easeOut.begin = begin;
    m_easeOut.end = end;
    m_easeOut.start = start;
    m_easeOut.endValue = endValue;
    m_easeOut.type = type;
}

// Takes the first rule that applies: the next time if it is not -1, the end of the ease-out, 1000
// past the start for a held value without ease-in, or else the ease-in plus the segment durations.
// With time 2000, an ease-in of 300 and one segment of 700, the result is 3000. A total length of
// 0 also becomes 1000.
std::int32_t TLEvent_PropInterp::endTime() const
{
    // The sums are made in 64 bits so that a late time plus a long part cannot wrap before
    // clampTime narrows them.
    const std::int64_t time = m_time;
    if (m_nextTime != -1)
        return m_nextTime;
    if (m_easeOut.present())
        return clampTime(time + m_easeOut.end);
    if (!m_easeIn.present() && m_segments.front().integralType == 0)
        return clampTime(time + 1000);
    std::int64_t length = m_easeIn.present() ? m_easeIn.end : 0;
    for (const BezCurveInfo& s : m_segments)
        length += s.duration;
    if (length == 0)
        return clampTime(time + 1000);
    return clampTime(time + length);
}

// Divides the event's length among ease-in, middle segment and ease-out, keeping the eases' own
// lengths. With time 1000, next time 3000, an ease-in of 400 and an ease-out of 500 to 1000, the
// length is 2000: the ease-out moves to 1500 to 2000 and the middle lasts 1500 - 400 = 1100.
void TLEvent_PropInterp::layout()
{
    if (m_values.empty() || m_endValues.empty())
        return;
    IVariant start = m_values[0].value;
    IVariant end = m_endValues[0].value;
    const std::int32_t length =
        clampTime(static_cast<std::int64_t>(m_nextTime != -1 ? m_nextTime : endTime()) - m_time);
    std::int32_t inLength = 0;
    BezCurveInfo& first = m_segments.front();
    if (m_easeIn.present()) {
        // The ease-in takes over the event's start value, and the middle segment then starts from
        // the ease-in's end value.
        m_easeIn.start = start;
        inLength = m_easeIn.end;
        start = m_easeIn.endValue;
    }
    std::int32_t middleEnd = length;
    if (m_easeOut.present()) {
        // The ease-out's length has to be taken before its end is overwritten, since its new begin
        // is computed from it.
        const std::int64_t outLength = static_cast<std::int64_t>(m_easeOut.end) - m_easeOut.begin;
        m_easeOut.end = length;
        m_easeOut.begin = clampTime(length - outLength);
        m_easeOut.endValue = end;
        middleEnd = m_easeOut.begin;
        end = m_easeOut.start;
        if (first.integralType == 0)
            m_easeOut.start = first.startValue;
    }
    first.startValue = start;
    first.endValue = end;
    first.duration = clampTime(static_cast<std::int64_t>(middleEnd) - inLength);
    const float s = start.toFloat();
    const float e = end.toFloat();
    const auto duration = static_cast<float>(first.duration);
    // Control points are stored as offsets from their own end of the curve. For a duration of
    // 1000, values 0 to 10 and offsets (300, 0) and (-300, 0), the four points are (0, 0), (300,
    // 0), (700, 10) and (1000, 10).
    first.curve.sample({{0.0f, s},
                        {first.startControl.x, first.startControl.y + s},
                        {first.endControl.x + duration, first.endControl.y + e},
                        {duration, e}},
                       26);
}

// Computes the first value at absolute time t by finding which part covers it: ease-in, ease-out
// or the middle segment. An empty event and a property with sub-properties give 0, as there is no
// single quantity to blend.
IVariant TLEvent_PropInterp::valueAt(std::int32_t t)
{
    if (m_values.empty())
        return IVariant(0);
    const PropertyValue& first = m_values[0];
    // Children are not blended, so a selected index is returned as it stands.
    if (isChildSelection(first)) {
        ISceneGNode* node = target();
        if (node && node->GetPinPackage()) {
            ISceneGNode* pinNode = nullptr;
            if (selectionPin(pinNode) && isSelectorClass(pinNode) && !isNameValue(first.value))
                return first.value;
            return IVariant(0);
        }
    }
    if (first.descriptor && first.descriptor->hasSubProperties())
        return IVariant(0);

    // From here on times are relative to the event: with time 1000, end 3000 and t 1500, d is 500
    // and span is 2000.
    std::int64_t d = static_cast<std::int64_t>(t) - m_time;
    std::int64_t span = static_cast<std::int64_t>(endTime()) - m_time;
    // Times outside the event are pulled to its nearer edge, and the running flag is cleared.
    if (d < 0) {
        d = 0;
        m_running = false;
    }
    if (d > span) {
        d = span;
        m_running = false;
    }
    // The ease-in includes its last instant. evaluateEasing gets the elapsed time, the starting
    // value, the change in value and the length, in that order.
    if (m_easeIn.present() && d <= m_easeIn.end) {
        const double from = m_easeIn.start.toDouble();
        const double to = m_easeIn.endValue.toDouble();
        // A part of no length has reached its end.
        if (m_easeIn.end == 0)
            return IVariant(to);
        return IVariant(evaluateEasing(m_easeIn.type, static_cast<double>(d), from, to - from, m_easeIn.end));
    }
    // The comparison is strict, so the instant at which the ease-out begins still belongs to the
    // middle segment.
    if (m_easeOut.present() && d > m_easeOut.begin) {
        const double from = m_easeOut.start.toDouble();
        const double to = m_easeOut.endValue.toDouble();
        const double length = static_cast<double>(m_easeOut.end) - m_easeOut.begin;
        if (length == 0.0)
            return IVariant(to);
        return IVariant(evaluateEasing(m_easeOut.type, static_cast<double>(d - m_easeOut.begin), from, to - from,
                                       length));
    }
    // Reduces d and span to the middle segment. With a span of 2000, an ease-in of 400 and an
    // ease-out of 500, the span becomes 1100, and d = 950 becomes 550, which is halfway.
    if (m_easeOut.present())
        span -= static_cast<std::int64_t>(m_easeOut.end) - m_easeOut.begin;
    if (m_easeIn.present()) {
        d -= m_easeIn.end;
        span -= m_easeIn.end;
    }
    BezCurveInfo& segment = m_segments.front();
    const IVariant& s = segment.startValue;
    const IVariant& e = segment.endValue;
    // This kind does not interpolate: it holds the start value for the whole segment.
    if (segment.integralType == 0)
        return s;
    // These two exits also catch a span of 0, so the divisions below have a positive divisor.
    if (d <= 0)
        return s;
    if (d >= span)
        return e;
    IVariant out;
    if (segment.integralType == 2) {
        // Read fills the segments without sampling their curves, so the first evaluation may have
        // to do it. s and e refer to the segment itself and follow any change that layout makes.
        if (segment.curve.empty())
            layout();
        const FloatPoint p = segment.curve.valueAt(static_cast<double>(d) / static_cast<double>(span));
        out = IVariant(p.y);
    } else {
        // Straight-line blend: from 10 to 20 over a span of 1000, d = 250 gives a rate of 0.01, a
        // move of 2.5 and a result of 12.5.
        const float sf = s.toFloat();
        const float difference = e.toFloat() - sf;
        const float rate = difference / static_cast<float>(span);
        const float moved = static_cast<float>(d) * rate;
        out = IVariant(moved + sf);
    }
    // The blend was computed in floating point; this returns it in the start value's type.
    out.convertTo(s.type());
    return out;
}

// Sets every start value once and marks the event as running if its first value can be
// interpolated. Here an inactive node is activated before the values go in.
bool TLEvent_PropInterp::fire(ISceneGNode*)
{
    ISceneGNode* node = target();
    if (m_values.empty() || !node)
        return true;
    m_running = firstIsInterpolable();
    if (!node->isActive())
        node->activateInSwitches();
    if (!applyTo(node, m_values))
        traceMissingProperty(m_values, node);
    return true;
}

// Applies the value for time t to the target; fire has already set the start values.
void TLEvent_PropInterp::update(std::int32_t t)
{
    ISceneGNode* node = target();
    if (m_values.empty() || !node)
        return;
    const std::int32_t end = endTime();
    if (t < m_time || t > end) {
        m_running = false;
        // Past a known next time nothing more is applied, so a value set from then on is not
        // overwritten. Without a next time the end value is applied, because valueAt limits t to
        // the end.
        if (t > end && m_nextTime != -1)
            return;
    }
    // Only the first value is animated, so the scratch list is rebuilt with it alone; copying the
    // entry keeps its pin name and descriptor.
    m_work.clear();
    m_work.append(m_values[0]);
    m_work[0].value = valueAt(t);
    if (!applyTo(node, m_work))
        traceMissingProperty(m_work, node);
}

// A selection reports its child's end time, or 1000 if no child is found. An interpolable value
// spans from the event's time to endTime(), and a property with sub-properties counts as 1000.
std::int32_t TLEvent_PropInterp::duration() const
{
    if (m_values.empty())
        return 0;
    const PropertyValue& first = m_values[0];
    if (isChildSelection(first) && target() && target()->GetPinPackage()) {
        ISceneGNode* pinNode = nullptr;
        const IPin* pin = selectionPin(pinNode);
        if (pin && pinNode && !isSelectorClass(pinNode))
            return 0;
        const ISceneGNode* child = pin ? selectedChild(pinNode) : nullptr;
        return child ? static_cast<std::int32_t>(child->GetEndTime()) : 1000;
    }
    if (!(first.descriptor && first.descriptor->hasSubProperties()))
        return clampTime(static_cast<std::int64_t>(endTime()) - m_time);
    return 1000;
}

// Takes the range over the key values, not over points sampled from the curve. An ease-in from 0
// to 5 and a last segment ending at 12 give 0 to 12. At least two keys are collected in every
// case, so the starting limits are replaced.
bool TLEvent_PropInterp::valueRange(float& minimum, float& maximum)
{
    std::vector<float> keys;
    if (m_easeIn.present()) {
        keys.push_back(m_easeIn.start.toFloat());
        keys.push_back(m_easeIn.endValue.toFloat());
    } else {
        keys.push_back(m_segments.front().startValue.toFloat());
    }
    // Starts at the second segment because the first one's start is already covered by the keys
    // added above.
    for (std::size_t i = 1; i < m_segments.size(); ++i)
        keys.push_back(m_segments[i].startValue.toFloat());
    if (m_easeOut.present()) {
        keys.push_back(m_easeOut.start.toFloat());
        keys.push_back(m_easeOut.endValue.toFloat());
    } else {
        keys.push_back(m_segments.back().endValue.toFloat());
    }
    float low = std::numeric_limits<float>::max();
    float high = std::numeric_limits<float>::lowest();
    for (float k : keys) {
        low = std::min(low, k);
        high = std::max(high, k);
    }
    minimum = low;
    maximum = high;
    return true;
}

// Writes the newest layout, which Read must follow field by field. The scratch list is not stored,
// since Read rebuilds it from the start values.
void TLEvent_PropInterp::Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const
{
    TLEvent_PropChange::Write(file, storage, list);
    m_endValues.write(file, storage);
    storage << static_cast<short>(m_segments.size());
    for (const BezCurveInfo& s : m_segments) {
        storage.writeCompactInt(s.integralType);
        storage << s.startValue << s.endValue;
        writePoint(storage, s.startControl);
        writePoint(storage, s.endControl);
        storage.writeCompactInt(s.duration);
    }
    writeEase(storage, m_easeIn);
    writeEase(storage, m_easeOut);
    storage << m_minRange << m_maxRange;
}

// The stored layout grew with the version: end values from 5, a single curve in 6 and 7, a segment
// list with both eases from 8, and the range limits from 11. Anything a version lacks gets its
// default.
void TLEvent_PropInterp::Read(INodeRecordFile& file, Storage& storage, std::int32_t version)
{
    TLEvent_PropChange::Read(file, storage, version);
    m_endValues.clear();
    m_work.clear();
    if (version >= 5) {
        m_endValues.read(file, storage);
    } else {
        // Before version 5 one list served for both ends, so each value also becomes its own end
        // value.
        for (const PropertyValue& v : m_values)
            m_endValues.append(v);
    }
    for (const PropertyValue& v : m_values)
        m_work.append(v);
    // Resets everything before the version checks, so nothing from an earlier state survives; it
    // also keeps one segment present, as the calls to front() require.
    m_segments.assign(1, BezCurveInfo{});
    m_easeIn = EaseAnim{};
    m_easeOut = EaseAnim{};
    m_minRange = m_maxRange = defaultRange();
    // These versions stored just the kind and the control points; the segment's values and
    // duration stay at their defaults until layout fills them.
    if (version == 6 || version == 7) {
        BezCurveInfo& s = m_segments.front();
        s.integralType = static_cast<std::int32_t>(storage.readCompactUInt());
        readPoint(storage, s.startControl);
        readPoint(storage, s.endControl);
    }
    if (version >= 8) {
        short count = 0;
        storage >> count;
        if (count > 0) {
            // The count comes from the file, so it is checked before memory is reserved for that
            // many segments.
            checkStoredCount(storage, static_cast<std::uint64_t>(count), kMinSegmentBytes, "timeline event segments");
            m_segments.assign(static_cast<std::size_t>(count), BezCurveInfo{});
            for (BezCurveInfo& s : m_segments) {
                s.integralType = storage.readCompactInt();
                storage >> s.startValue >> s.endValue;
                readPoint(storage, s.startControl);
                readPoint(storage, s.endControl);
                s.duration = storage.readCompactInt();
            }
        }
        // No segment stored: the first is the new event's default, which every evaluation reads.
        readEase(storage, version, m_easeIn);
        readEase(storage, version, m_easeOut);
        // Whatever was stored, an ease-in begins with the event, as in setEaseIn.
        m_easeIn.begin = 0;
    }
    if (version > 10)
        storage >> m_minRange >> m_maxRange;
    m_running = false;
}

// --- Pin connections.

TLEvent_PinConnection::TLEvent_PinConnection() : timelineEvent(TLEventType::PinConnection)
{
    m_specs.reserve(5);
}

// Copies the origin and the specifications but not the live connections, so each event takes down
// just the connections it made itself.
TLEvent_PinConnection::TLEvent_PinConnection(const TLEvent_PinConnection& other)
    : timelineEvent(other), m_origin(other.m_origin), m_specs(other.m_specs)
{
}

TLEvent_PinConnection::~TLEvent_PinConnection()
{
    disconnect();
}

// Remembers the firing timeline as the origin, held as a handle, and connects relative to it. An
// event without specifications does nothing and lets firing continue.
bool TLEvent_PinConnection::fire(ISceneGNode* timeline)
{
    if (!m_specs.empty()) {
        m_origin = timeline ? timeline->handle() : 0;
        connect();
    }
    return true;
}

// Lets a linked end event switch the connections off through the common event interface.
void TLEvent_PinConnection::setConnected(bool on)
{
    if (on)
        connect();
    else
        disconnect();
}

// Makes the live connections afresh from the specifications. Without a target in a file it returns
// early and leaves existing connections alone; with an origin that no longer resolves, the old
// ones are already gone and none replace them.
void TLEvent_PinConnection::connect()
{
    ISceneGNode* node = target();
    if (!node || !node->GetFileBase())
        return;
    // Dropping the old connections first keeps a repeated fire from doubling them.
    disconnect();
    ISceneGNode* origin = m_origin ? NodeHandles::resolve(m_origin) : nullptr;
    if (!origin)
        return;
    ISGMgr* manager = sceneGraphManager(node->GetFileBase());
    // A connect may run scripts that add specifications: work on a copy.
    const ConnSpecList specs = m_specs;
    for (const ConnSpec& spec : specs) {
        // One specification can expand into several connections, each tried on its own.
        ConnSpecExpander expander(spec, origin, origin);
        while (expander.next()) {
            auto connection = makeCounted<IPinConnection>(manager, expander.current());
            // Only connections made by this very call are kept for disconnect; for any other
            // result the local reference is simply let go.
            if (connection->connect(origin, origin) == IPinConnection::kConnectedNow)
                m_live.push_back(std::move(connection));
        }
    }
}

void TLEvent_PinConnection::disconnect()
{
    disconnectAll(m_live);
}

// A connected event is taken down and connected again around the change, so that the new
// specification goes live with the others.
void TLEvent_PinConnection::addSpec(const ConnSpec& spec)
{
    const bool wasConnected = connected();
    if (wasConnected)
        disconnect();
    addConnSpecUnique(m_specs, spec);
    if (wasConnected)
        connect();
}

// Labels the event by its first specification, using the last part of the source path:
// "Group/Logo" with pin "Play" reads "Logo.Play". A missing name or pin leaves its side of the dot
// empty.
TWString TLEvent_PinConnection::describe() const
{
    if (m_specs.empty())
        return TWString("No Connection");
    const ConnSpec& first = m_specs.front();
    std::string_view node = first.fromName.isNull() ? std::string_view() : std::string_view(first.fromName.c_str());
    const std::size_t slash = node.rfind('/');
    if (slash != std::string_view::npos)
        node = node.substr(slash + 1);
    TWString out{std::string(node)};
    out += ".";
    out += first.fromPin.isNull() ? "" : first.fromPin.c_str();
    return out;
}

void TLEvent_PinConnection::registerStrings(INodeRecordFile& file)
{
    registerConnSpecStrings(file, m_specs);
}

void TLEvent_PinConnection::Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const
{
    timelineEvent::Write(file, storage, list);
    writeLink(storage, list);
    writeConnSpecList(file, storage, m_specs);
}

void TLEvent_PinConnection::Read(INodeRecordFile& file, Storage& storage, std::int32_t version)
{
    timelineEvent::Read(file, storage, version);
    readLink(storage);
    // The live connections came from the specifications about to be replaced, so they are taken
    // down first.
    disconnect();
    m_specs.clear();
    readConnSpecList(file, storage, m_specs);
}

// --- End, sync point, demo.

bool TLEvent_End::fire(ISceneGNode*)
{
    // An end event closes what its linked partner opened; with no partner, or linked to itself, it
    // does nothing.
    if (m_link && m_link != this)
        m_link->setConnected(false);
    return true;
}

void TLEvent_End::Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const
{
    timelineEvent::Write(file, storage, list);
    writeLink(storage, list);
}

void TLEvent_End::Read(INodeRecordFile& file, Storage& storage, std::int32_t version)
{
    timelineEvent::Read(file, storage, version);
    readLink(storage);
}

// Registers the event with its group and takes over the group's starting time, with -1 as the
// duration. A target that is null or not a sync group is stored without registering.
TLEvent_SyncPt::TLEvent_SyncPt(ISceneGNode* target, NodeRefTable* table) : TLEvent_Marker(TLEventType::SyncPt)
{
    m_target.set(target, table);
    if (auto* group = dynamic_cast<ISyncPtGroup*>(target)) {
        setTime(group->startingTime());
        setDuration(-1);
        group->setSyncEvent(this);
    }
}

TLEvent_SyncPt::~TLEvent_SyncPt()
{
    // The group's record must not outlive the event (the live target only: no
    // lookup while graphs are taken down).
    ISceneGNode* live = m_target.entry() ? m_target.entry()->target() : nullptr;
    // The record is cleared only if it still names this event, since the group may have been given
    // another one meanwhile.
    if (auto* group = dynamic_cast<ISyncPtGroup*>(live); group && group->syncEvent() == this)
        group->setSyncEvent(nullptr);
    m_target.release();
}

bool TLEvent_SyncPt::fire(ISceneGNode* timeline)
{
    if (auto* group = dynamic_cast<ISyncPtGroup*>(target()))
        (void)group->sync(timeline);
    // The firing of this update stops here in any case.
    return false;
}

void TLEvent_SyncPt::Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const
{
    timelineEvent::Write(file, storage, list);
    m_target.Write(storage);
}

void TLEvent_SyncPt::Read(INodeRecordFile& file, Storage& storage, std::int32_t version)
{
    timelineEvent::Read(file, storage, version);
    // Earlier files hold no target reference here, so reading one would shift everything after it.
    if (version >= 12)
        m_target.Read(file, storage);
    if (auto* group = dynamic_cast<ISyncPtGroup*>(target()))
        group->setSyncEvent(this);
}

// The format comes first because it decides whether the remaining fields exist; only format 100
// carries them.
void TLEvent_Demo::Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const
{
    timelineEvent::Write(file, storage, list);
    storage.writeCompactUInt(m_demo.format);
    if (m_demo.format != 100)
        return;
    storage.writeCompactInt(m_demo.a);
    storage.writeCompactInt(m_demo.b);
    storage.writeCompactInt(m_demo.c);
    storage << m_demo.first << m_demo.second;
}

void TLEvent_Demo::Read(INodeRecordFile& file, Storage& storage, std::int32_t version)
{
    timelineEvent::Read(file, storage, version);
    // Starting from defaults keeps old field values from surviving when the stored format has
    // none.
    m_demo = TLDemo{};
    m_demo.format = storage.readCompactUInt();
    if (m_demo.format != 100)
        return;
    m_demo.a = storage.readCompactInt();
    m_demo.b = storage.readCompactInt();
    m_demo.c = storage.readCompactInt();
    storage >> m_demo.first >> m_demo.second;
}

// Creates an empty event for a stored type, to be filled by its Read. The caller receives a plain
// pointer from new, and null for an unknown type.
timelineEvent* makeTimelineEvent(std::int32_t type, std::int32_t version)
{
    switch (type) {
    case TLEventType::PropChange:
        // Before version 7 this type number covered interpolating events too. Their records can
        // hold end values and a curve that only TLEvent_PropInterp::Read consumes, so the plain
        // class would leave the storage at the wrong place.
        if (version < 7)
            return new TLEvent_PropInterp();
        return new TLEvent_PropChange();
    case TLEventType::PinConnection:
        return new TLEvent_PinConnection();
    case TLEventType::SyncPt:
        return new TLEvent_SyncPt();
    case TLEventType::Marker:
        return new TLEvent_Marker();
    case TLEventType::End:
        return new TLEvent_End();
    case TLEventType::PropInterp:
        return new TLEvent_PropInterp();
    case TLEventType::Demo:
        return new TLEvent_Demo();
    default:
        return nullptr;
    }
}

// --- The ordered list.

TimelineEventList::TimelineEventList(const TimelineEventList& other) : m_owns(other.m_owns)
{
    // A list that does not own its events shares the same pointers; an owning list clones every
    // event, so each list deletes its own.
    if (!m_owns) {
        m_events = other.m_events;
        return;
    }
    m_events.reserve(other.m_events.size());
    for (timelineEvent* e : other.m_events)
        m_events.push_back(e->clone());
    // Links need a second pass, as a partner may come later in the list. They are carried over by
    // position: a partner at position 4 becomes the clone at index 3.
    for (std::size_t i = 0; i < other.m_events.size(); ++i) {
        const std::int32_t at = other.positionOf(other.m_events[i]->linked());
        if (at > 0)
            m_events[i]->link(m_events[static_cast<std::size_t>(at - 1)]);
    }
}

// Orders by time, then puts late events last, then goes by sequence. At time 500, a late event
// with sequence 0 comes after an ordinary one with sequence 1. Equal events compare false both
// ways, as the sorting algorithms require.
bool TimelineEventList::before(timelineEvent* a, timelineEvent* b)
{
    if (a->time() != b->time())
        return a->time() < b->time();
    const bool lateA = a->late();
    const bool lateB = b->late();
    if (lateA != lateB)
        return !lateA;
    return a->sequence() < b->sequence();
}

// The list must already be sorted, because the place is found by binary search. Removals can make
// a sequence number occur twice; upper_bound then still puts the newcomer after its equals.
void TimelineEventList::insert(timelineEvent* event)
{
    event->setSequence(static_cast<std::int32_t>(m_events.size()));
    const auto at = std::upper_bound(m_events.begin(), m_events.end(), event,
                                     [](timelineEvent* value, timelineEvent* e) { return before(value, e); });
    m_events.insert(at, event);
}

// Takes the pointers as they are, without cloning, and renumbers the events to follow the present
// ones. With noSort the caller must sort before the next insert.
void TimelineEventList::appendAll(const TimelineEventList& other, bool noSort)
{
    for (timelineEvent* e : other.m_events) {
        e->setSequence(static_cast<std::int32_t>(m_events.size()));
        m_events.push_back(e);
    }
    if (!noSort)
        sort();
}

// Takes the event off the list without deleting it, even if the list owns its events; false means
// it was not there.
bool TimelineEventList::remove(timelineEvent* event)
{
    const auto it = std::find(m_events.begin(), m_events.end(), event);
    if (it == m_events.end())
        return false;
    m_events.erase(it);
    return true;
}

void TimelineEventList::move(timelineEvent* event, std::int32_t time, std::int32_t duration)
{
    const std::int32_t number = event->sequence();
    // The event leaves the list before its time changes, since a wrong time in place would break
    // the order that insert searches.
    remove(event);
    event->setTime(time);
    event->setDuration(duration);
    insert(event);
    // insert assigned a fresh number, so the earlier one is put back.
    event->setSequence(number);
}

// Empties the member list before deleting, so anything a destructor sets off finds no half-deleted
// events in it. Linked pairs can go in either order, as each destructor clears its partner's
// pointer.
void TimelineEventList::clear()
{
    std::vector<timelineEvent*> events;
    events.swap(m_events);
    if (m_owns)
        for (timelineEvent* e : events)
            delete e;
}

void TimelineEventList::sort()
{
    // A stable sort keeps events that tie on time, lateness and sequence in their present order.
    std::stable_sort(m_events.begin(), m_events.end(), [](timelineEvent* a, timelineEvent* b) { return before(a, b); });
}

// Call this after all events are read and before any sorting, because stored positions count in
// the order of writing. Values outside 1 to the count, such as the -1 for no link, are skipped.
void TimelineEventList::resolveLinks()
{
    const auto count = static_cast<std::int32_t>(m_events.size());
    for (timelineEvent* e : m_events) {
        const std::int32_t at = e->storedLink();
        if (at > 0 && at <= count)
            e->link(m_events[static_cast<std::size_t>(at - 1)]);
    }
}

// Counts from 1, so 0 is not a valid position, and gives -1 for null or for an event not in the
// list.
std::int32_t TimelineEventList::positionOf(const timelineEvent* event) const
{
    if (!event)
        return -1;
    for (std::size_t i = 0; i < m_events.size(); ++i)
        if (m_events[i] == event)
            return static_cast<std::int32_t>(i + 1);
    return -1;
}

} // namespace TW
