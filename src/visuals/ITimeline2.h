#pragma once
// The timeline node: plays events over a fixed span of milliseconds. Its events
// are grouped into controllers, each bound to one target node and one property
// or pin of it; when the timeline's clock passes an event's time the event
// fires. The children are the nodes it animates or plays; the clock, pause and
// resume are the time-based mix-in's. Main thread only.
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeRef.h"
#include "visuals/ISequence.h"
#include "visuals/TimelineEvents.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

// Stored flag of the timeline: remaining events fire when it is deactivated early.
namespace TimelineFlag {
inline constexpr std::uint16_t OnAbortRunToEnd = 0x1000;
} // namespace TimelineFlag

// The events of one target and one property or pin, owned with its events by a
// timeline (or a sync-point group).
class TLEventController {
public:
    explicit TLEventController(ISceneGNode* owner = nullptr) : m_owner(owner) { }
    // The target reference, pin name, property, paths and a copy of every event
    // (links restored by position); the owner stays the same until setOwner.
    TLEventController(const TLEventController& other);
    TLEventController& operator=(const TLEventController&) = delete;
    ~TLEventController();

    // Activating: the target is resolved (found again by the node path when the
    // reference is empty) and handed to every event; deactivating empties them.
    void bind(ISceneGNode* owner, bool activating);
    // A resolved target becomes a path relative to the previous owner, to be
    // found again from the new one.
    void setOwner(ISceneGNode* owner);

    // The form of the current timeline version.
    void write(INodeRecordFile& file, Storage& storage) const;
    // The form of the given timeline version. A type code that names no kind,
    // or a count longer than the bytes left, throws IException.
    void read(INodeRecordFile& file, Storage& storage, std::int32_t version);
    void registerStrings(INodeRecordFile& file);

    // The target from now on (in the given table, else the node file's).
    void setTarget(ISceneGNode* node, NodeRefTable* table = nullptr);
    ISceneGNode* targetNode() const { return m_target.get(); }
    NodeRefHolder& targetRef() { return m_target; }
    NameAtom pinName() const { return m_pinName; }
    void setPinName(NameAtom name) { m_pinName = name; }
    const PropertyDescriptor* property() const { return m_property; }
    void setProperty(const PropertyDescriptor* d) { m_property = d; }
    TimelineEventList& events() { return m_events; }
    const TimelineEventList& events() const { return m_events; }
    ISceneGNode* owner() const { return m_owner; }
    const TWString& nodePath() const { return m_nodePath; }
    const TWString& pinPath() const { return m_pinPath; }
    void setPinPath(const TWString& path) { m_pinPath = path; }
    // Adds an event in event order; the controller owns it from now on.
    void addEvent(timelineEvent* event);

private:
    NodeRefHolder m_target;
    NameAtom m_pinName;
    const PropertyDescriptor* m_property = nullptr;
    TimelineEventList m_events{true};
    ISceneGNode* m_owner;
    TWString m_nodePath;
    TWString m_pinPath;
    // Where a target found again by its path is referred from when the owner's
    // file keeps no table.
    NodeRefTable* m_table = nullptr;
};

class ITimeline2 : public MGroup, public MTimebasedNode {
public:
    static constexpr std::int32_t kVersion = 20;

    explicit ITimeline2(const char* name = nullptr);
    // Times, the completed flag, the clock and copies of the controllers, each
    // owned by the copy; "OnAbortRunToEnd" off; no children.
    ITimeline2(const ITimeline2& other);
    ~ITimeline2() override;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void Update(UpdateFrame& frame) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void collectReferencedNodes(std::set<ISceneGNode*>& nodes) override;
    void registerStrings(INodeRecordFile& file) override;
    double GetEndTime() const override { return m_endTime; }
    double GetDuration() const override { return static_cast<double>(m_endTime) - m_startTime; }
    void Dump(int indent) override;
    bool Validate() override;
    void releaseReferences() override;
    bool SignalTaskFinished(std::int32_t reason) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    void DeleteAllChildren() override;
    // The group's count goes down; finished only when no events are active.
    bool finishSyncTask() override;
    bool childTaskFinished() { return finishSyncTask(); }

    // Dump also lists the controllers while on; answers the previous setting.
    static bool setDumpDetail(bool on);

    void setStartTime(std::int32_t ms);
    void setEndTime(std::int32_t ms);
    std::int32_t startTime() const { return m_startTime; }
    std::int32_t endTime() const { return m_endTime; }
    // Fires the events due at t and updates the running ones.
    void advanceTo(std::int32_t t);
    void complete();
    // Fires what is left up to the end, passing over sync points and events aimed
    // at audio-track groups.
    void runToEnd();
    void sendFinished();
    void collectEvents();
    void linkEventTimes();
    void holdAtSyncPoint(bool hold);
    bool heldAtSyncPoint() const { return m_held; }
    bool completed() const { return m_completed; }

    TLEventController* findController(const TWString& dottedName) const;
    ISceneGNode* findControllerNode(const TWString& dottedName) const;
    TLEventController* findControllerFor(ISceneGNode* node, NameAtom pinName, const PropertyDescriptor* d,
                                         std::int32_t& index) const;
    TLEventController* findControllerByPath(const TWString& pinPath) const;
    // The child "_Audio Tracks", made (through the manager's add command when
    // there is one) as the first child when missing.
    MGroup* getAudioTracksGroup();

    // Bracket a change for the file's scene-graph manager.
    void beginEdit();
    void endEdit();

    // The controller list; the timeline owns what is added.
    TLEventController* addController(std::unique_ptr<TLEventController> controller);
    const std::vector<std::unique_ptr<TLEventController>>& controllers() const { return m_controllers; }
    TLEventController& syncController() { return m_syncController; }
    const TimelineEventList& activeEvents() const { return m_active; }
    std::size_t nextEventIndex() const { return m_next; }

private:
    void callScript(const char* method, std::int32_t reason, bool withReason);
    // After a new start or end time: the holding sequence's count, the change
    // announced (and HoldCount in a sequence), bracketed as an edit.
    void spanChanged(std::uint32_t changed);
    // Fires the due events from the next one on, up to one that stops the
    // firing; to the end, sync points and audio-track group events are passed.
    void fireDue(std::int32_t t, bool toEnd);
    void updateRunning(std::int32_t t);

    std::int32_t m_startTime = 0;
    std::int32_t m_endTime = 3000;
    std::vector<std::unique_ptr<TLEventController>> m_controllers;
    TLEventController m_syncController;
    TimelineEventList m_active{false};
    std::size_t m_next = 0;
    bool m_completed = false;
    bool m_held = false;
    bool m_editNotified = false;
};

ISceneGNode* makeTimeline2();

} // namespace TW
