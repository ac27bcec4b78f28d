#pragma once
// The events of a timeline: each has a time in ms on its timeline and a target
// node (given by its controller) and is fired when the timeline's clock passes
// its time. The kinds set properties at once, interpolate a property with easing
// parts and a middle of constant, linear or Bézier form, connect pins and later
// disconnect them, hold the timeline at a sync point, or only mark a time.
//
// Events live in one controller's owning TimelineEventList; the timeline's
// list of active events only refers to them. Main thread only.
#include "foundation/CountedBody.h"
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"
#include "scenegraph/ConnSpec.h"
#include "scenegraph/NodeRef.h"
#include "scenegraph/PropertyValue.h"
#include "visuals/Easing.h"

#include <climits>
#include <cstdint>
#include <vector>

namespace TW {

class INodeRecordFile;
class IPin;
class IPinConnection;
class ISceneGNode;
class Storage;
class TimelineEventList;

// A time computed in 64 bits, brought back into the 32-bit range (stored times are the file's).
inline std::int32_t clampTime(std::int64_t ms)
{
    return static_cast<std::int32_t>(ms < INT32_MIN ? INT32_MIN : ms > INT32_MAX ? INT32_MAX : ms);
}

// Event type codes, as stored.
namespace TLEventType {
inline constexpr std::int32_t PropChange = 0;
inline constexpr std::int32_t PinConnection = 4;
inline constexpr std::int32_t SyncPt = 5;
inline constexpr std::int32_t Marker = 7;
inline constexpr std::int32_t End = 8;
inline constexpr std::int32_t PropInterp = 9;
inline constexpr std::int32_t Demo = 10;
} // namespace TLEventType

class timelineEvent {
public:
    explicit timelineEvent(std::int32_t type) : m_type(type) { }
    // The same fields; no link (lists restore links by position), no sequence number.
    timelineEvent(const timelineEvent& other);
    timelineEvent& operator=(const timelineEvent&) = delete;
    // A partner pointing here lets go of this event.
    virtual ~timelineEvent();

    virtual timelineEvent* clone() const = 0;
    // True lets the timeline fire further due events in this update.
    virtual bool fire(ISceneGNode* timeline) = 0;
    virtual void setConnected(bool) { }
    virtual std::int32_t duration() const { return m_duration; }
    // The list is the one being written (links are stored as positions in it).
    virtual void Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const;
    virtual void Read(INodeRecordFile& file, Storage& storage, std::int32_t version);
    virtual void registerStrings(INodeRecordFile&) { }
    virtual TWString describe() const { return TWString("Event"); }
    // Stores the partner here and this event as the partner's; null clears this side.
    virtual void link(timelineEvent* partner);
    virtual IVariant valueAt(std::int32_t) { return IVariant(0); }
    virtual bool running() const { return false; }
    virtual void setRunning(bool) { }
    virtual void update(std::int32_t) { }
    virtual bool markerOnly() const { return false; }

    // Set only for a property event whose first value selects a child through a
    // pin with pin flag 4; computed on first use and kept.
    bool late();

    std::int32_t type() const { return m_type; }
    std::int32_t time() const { return m_time; }
    void setTime(std::int32_t t) { m_time = t; }
    void setDuration(std::int32_t d) { m_duration = d; }
    std::int32_t durationField() const { return m_duration; }
    std::int32_t sequence() const { return m_sequence; }
    void setSequence(std::int32_t n) { m_sequence = n; }
    std::int32_t nextTime() const { return m_nextTime; }
    void setNextTime(std::int32_t t) { m_nextTime = t; }
    timelineEvent* linked() const { return m_link; }
    // The target node, resolved on the way; null when there is none.
    ISceneGNode* target() const { return m_target.get(); }
    NodeRefHolder& targetRef() { return m_target; }
    const NodeRefHolder& targetRef() const { return m_target; }
    void setTargetRef(const NodeRefHolder& ref) { m_target = ref; }
    // The 1-based link position read from a file, until the list resolves it.
    std::int32_t storedLink() const { return m_storedLink; }

protected:
    virtual bool computeLate() { return false; }
    void writeLink(Storage& storage, const TimelineEventList& list) const;
    void readLink(Storage& storage);

    std::int32_t m_type;
    std::int32_t m_time = -1;
    std::int32_t m_duration = -1;
    NodeRefHolder m_target;
    timelineEvent* m_link = nullptr;
    std::int32_t m_sequence = -1;
    std::int32_t m_nextTime = -1;
    std::int32_t m_storedLink = -1;
    bool m_latePending = true;
    bool m_late = false;
};

// An ease-in or ease-out part; times in ms from the event's time. Type 0: absent.
struct EaseAnim {
    std::int32_t begin = 0;
    std::int32_t end = 0;
    IVariant start = IVariant(0);
    IVariant endValue = IVariant(0);
    std::uint8_t type = 0;
    bool present() const { return type != 0; }
};

// One part of an interpolation's middle; the first is the one evaluated.
struct BezCurveInfo {
    std::int32_t duration = 0;
    BezierCurve curve;
    std::int32_t integralType = 1; // 0 constant, 2 Bézier, anything else linear
    IVariant startValue = IVariant(0);
    IVariant endValue = IVariant(0);
    FloatPoint startControl;
    FloatPoint endControl;
};

class TLEvent_PropChange : public timelineEvent {
public:
    TLEvent_PropChange() : timelineEvent(TLEventType::PropChange) { }
    TLEvent_PropChange(const TLEvent_PropChange&) = default;

    timelineEvent* clone() const override { return new TLEvent_PropChange(*this); }
    bool fire(ISceneGNode* timeline) override;
    std::int32_t duration() const override;
    void Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const override;
    void Read(INodeRecordFile& file, Storage& storage, std::int32_t version) override;
    TWString describe() const override;
    // The pin names of the values.
    void registerStrings(INodeRecordFile& file) override;

    virtual void addValues(PropertyValueIter from, PropertyValueIter to);
    virtual void clearValues() { m_values.clear(); }
    // Appends the value when the target resolves (a compound one entry per element).
    virtual bool setValue(NameAtom name, const PropertyDescriptor* d, const IVariant& value);
    // The smallest and largest value as floats; false when there is none.
    virtual bool valueRange(float& minimum, float& maximum);

    const PropertyValueList& values() const { return m_values; }
    bool ownTarget() const { return m_ownTarget; }
    void setOwnTarget(bool on) { m_ownTarget = on; }
    // The pin of the first value on the target, and the node that owns it.
    IPin* selectionPin(ISceneGNode*& pinNode) const;

protected:
    explicit TLEvent_PropChange(std::int32_t type) : timelineEvent(type) { }
    bool computeLate() override;
    // A value of "ActiveIndex" or "Audio".
    bool firstIsChildSelection() const;
    // The child a selection value names on a switch or an audio-track group; null otherwise.
    ISceneGNode* selectedChild(ISceneGNode* pinNode) const;
    bool applyTo(ISceneGNode* node, const PropertyValueList& values) const;

    PropertyValueList m_values;
    bool m_ownTarget = false;
};

class TLEvent_PropInterp : public TLEvent_PropChange {
public:
    TLEvent_PropInterp();
    TLEvent_PropInterp(const TLEvent_PropInterp&) = default;

    timelineEvent* clone() const override { return new TLEvent_PropInterp(*this); }
    bool fire(ISceneGNode* timeline) override;
    std::int32_t duration() const override;
    void Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const override;
    void Read(INodeRecordFile& file, Storage& storage, std::int32_t version) override;
    IVariant valueAt(std::int32_t t) override;
    bool running() const override { return m_running; }
    void setRunning(bool on) override { m_running = on; }
    void update(std::int32_t t) override;

    void addValues(PropertyValueIter from, PropertyValueIter to) override;
    void clearValues() override;
    bool setValue(NameAtom name, const PropertyDescriptor* d, const IVariant& value) override;
    bool valueRange(float& minimum, float& maximum) override;

    void setEaseIn(std::int32_t end, const IVariant& start, const IVariant& endValue, std::uint8_t type);
    void setEaseOut(std::int32_t begin, std::int32_t end, const IVariant& start, const IVariant& endValue,
                    std::uint8_t type);
    // Fits the ease parts and the first segment together and samples its curve.
    void layout();
    // The end of the interpolation in ms on the timeline.
    std::int32_t endTime() const;

    const PropertyValueList& endValues() const { return m_endValues; }
    const EaseAnim& easeIn() const { return m_easeIn; }
    const EaseAnim& easeOut() const { return m_easeOut; }
    std::vector<BezCurveInfo>& segments() { return m_segments; }
    const std::vector<BezCurveInfo>& segments() const { return m_segments; }
    float minRange() const { return m_minRange; }
    float maxRange() const { return m_maxRange; }
    // 3.4028e38 as stored by the editing tools (bits 0x7F7FFF8B).
    static float defaultRange();
    void setRange(float minimum, float maximum)
    {
        m_minRange = minimum;
        m_maxRange = maximum;
    }
    // The first start value and the first end value, where there are entries.
    void setFirstValues(const IVariant& start, const IVariant& end);

private:
    // Neither a child selection nor a compound value.
    bool firstIsInterpolable() const;

    PropertyValueList m_endValues;
    PropertyValueList m_work;
    bool m_running = false;
    EaseAnim m_easeIn;
    EaseAnim m_easeOut;
    std::vector<BezCurveInfo> m_segments;
    float m_minRange;
    float m_maxRange;
};

class TLEvent_PinConnection : public timelineEvent {
public:
    TLEvent_PinConnection();
    // The specifications, not the live connections.
    TLEvent_PinConnection(const TLEvent_PinConnection& other);
    ~TLEvent_PinConnection() override;

    timelineEvent* clone() const override { return new TLEvent_PinConnection(*this); }
    bool fire(ISceneGNode* timeline) override;
    void setConnected(bool on) override;
    std::int32_t duration() const override { return 0; }
    void Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const override;
    void Read(INodeRecordFile& file, Storage& storage, std::int32_t version) override;
    void registerStrings(INodeRecordFile& file) override;
    TWString describe() const override;

    // Adds the connection unless an equal one is listed (reconnecting when connected).
    void addSpec(const ConnSpec& spec);
    const ConnSpecList& specs() const { return m_specs; }
    bool connected() const { return !m_live.empty(); }

private:
    void connect();
    void disconnect();

    std::uint32_t m_origin = 0; // node handle of the timeline that fired it
    ConnSpecList m_specs;
    std::vector<CountedPointer<IPinConnection>> m_live;
};

class TLEvent_End : public timelineEvent {
public:
    TLEvent_End() : timelineEvent(TLEventType::End) { }
    TLEvent_End(const TLEvent_End&) = default;
    timelineEvent* clone() const override { return new TLEvent_End(*this); }
    bool fire(ISceneGNode* timeline) override;
    std::int32_t duration() const override { return 0; }
    void Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const override;
    void Read(INodeRecordFile& file, Storage& storage, std::int32_t version) override;
    TWString describe() const override { return TWString("End"); }
};

class TLEvent_Marker : public timelineEvent {
public:
    TLEvent_Marker() : timelineEvent(TLEventType::Marker) { }
    TLEvent_Marker(const TLEvent_Marker&) = default;
    timelineEvent* clone() const override { return new TLEvent_Marker(*this); }
    bool fire(ISceneGNode*) override { return true; }
    bool markerOnly() const override { return true; }

protected:
    explicit TLEvent_Marker(std::int32_t type) : timelineEvent(type) { }
};

// Runs its sync-point group's sync with the timeline; the firing of the update
// stops here, whether or not the group holds the timeline.
class TLEvent_SyncPt : public TLEvent_Marker {
public:
    TLEvent_SyncPt() : TLEvent_Marker(TLEventType::SyncPt) { }
    // Aimed at a sync-point group: the event takes the group's starting time and
    // duration -1, and the group records it as its sync-point event.
    explicit TLEvent_SyncPt(ISceneGNode* target, NodeRefTable* table = nullptr);
    TLEvent_SyncPt(const TLEvent_SyncPt&) = default;
    ~TLEvent_SyncPt() override;
    timelineEvent* clone() const override { return new TLEvent_SyncPt(*this); }
    bool fire(ISceneGNode* timeline) override;
    void Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const override;
    void Read(INodeRecordFile& file, Storage& storage, std::int32_t version) override;
};

// Opaque data of the authoring tools, stored and copied with the event.
struct TLDemo {
    std::uint32_t format = 100;
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    TWString first;
    TWString second;
};

class TLEvent_Demo : public TLEvent_Marker {
public:
    TLEvent_Demo() : TLEvent_Marker(TLEventType::Demo) { }
    TLEvent_Demo(const TLEvent_Demo&) = default;
    timelineEvent* clone() const override { return new TLEvent_Demo(*this); }
    // Ends the firing of the update, as a sync point does.
    bool fire(ISceneGNode*) override { return false; }
    void Write(INodeRecordFile& file, Storage& storage, const TimelineEventList& list) const override;
    void Read(INodeRecordFile& file, Storage& storage, std::int32_t version) override;

    TLDemo& demo() { return m_demo; }
    const TLDemo& demo() const { return m_demo; }

private:
    TLDemo m_demo;
};

// A new event of the type code; null for a code that names no kind. A code 0
// below timeline version 7 makes an interpolation.
timelineEvent* makeTimelineEvent(std::int32_t type, std::int32_t version);

// The ordered event list of controllers (owning) and of the timeline (not owning).
class TimelineEventList {
public:
    explicit TimelineEventList(bool owns) : m_owns(owns) { }
    // An owning list's copy clones every event and restores the links by position.
    TimelineEventList(const TimelineEventList& other);
    TimelineEventList& operator=(const TimelineEventList&) = delete;
    ~TimelineEventList() { clear(); }

    // The event order: time, then the late flag (clear first), then the sequence number.
    static bool before(timelineEvent* a, timelineEvent* b);

    // Numbers the event with the list's size and puts it after every event that
    // does not come after it.
    void insert(timelineEvent* event);
    // Appends the other list's events numbered by their positions here.
    void appendAll(const TimelineEventList& other, bool noSort);
    // Takes the event out (not deleted); false when it is not listed.
    bool remove(timelineEvent* event);
    // Takes the event out, sets its time and duration, inserts it again and gives
    // it back its earlier sequence number.
    void move(timelineEvent* event, std::int32_t time, std::int32_t duration);
    // Deletes the events of an owning list.
    void clear();
    void sort();
    void reserve(std::size_t n) { m_events.reserve(n); }
    // Takes an event at the end without numbering it (reading).
    void push(timelineEvent* event) { m_events.push_back(event); }
    // Each stored link position becomes the event at that position.
    void resolveLinks();
    // 1-based position of the event, -1 when it is not listed.
    std::int32_t positionOf(const timelineEvent* event) const;

    bool owns() const { return m_owns; }
    std::size_t size() const { return m_events.size(); }
    bool empty() const { return m_events.empty(); }
    timelineEvent* operator[](std::size_t i) const { return m_events[i]; }
    std::vector<timelineEvent*>::const_iterator begin() const { return m_events.begin(); }
    std::vector<timelineEvent*>::const_iterator end() const { return m_events.end(); }

private:
    std::vector<timelineEvent*> m_events;
    bool m_owns;
};

} // namespace TW
