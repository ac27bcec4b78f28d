#pragma once
// A group that holds its timeline at one point until the animations that point
// starts have completed. Its own controller's events fire together when the
// timeline reaches the group's sync-point event; for every event that makes a
// child of a switch active, that child's "Completed" pin is connected to the
// group's "SyncFinishedTrigger" pin, and each write of that pin counts one
// completion. At zero the connections go and the timeline runs on.
// Main thread only.
#include "foundation/CountedBody.h"
#include "scenegraph/ConnSpec.h"
#include "scenegraph/MGroup.h"
#include "visuals/ITimeline2.h"

#include <cstdint>
#include <vector>

namespace TW {

class IPinConnection;

class ISyncPtGroup : public MGroup {
public:
    static constexpr std::int32_t kVersion = 20;

    explicit ISyncPtGroup(const char* name = nullptr);
    // Starting time, the controller with its events, the count and the
    // sync-point event; no specifications and no connections.
    ISyncPtGroup(const ISyncPtGroup& other);
    ~ISyncPtGroup() override;

    void Write(INodeRecordFile& file, Storage& storage) override;
    // A controller longer than the bytes left throws IException.
    void Read(INodeRecordFile& file, Storage& storage) override;
    void Update(UpdateFrame& frame) override;
    bool onActiveTraversal(bool active) override;
    ISceneGNode* Clone() const override;
    void registerStrings(INodeRecordFile& file) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // Fires the events with the timeline, holding it while completions are
    // awaited through live connections; true while the count is above 0.
    bool sync(ISceneGNode* timeline);
    // One completion; at 0 or less the connections go and the timeline held
    // by this group is released.
    void countCompletion();
    // Stores the time and moves every event there.
    void setStartingTime(std::int32_t ms);
    void releaseConnections();
    // One connection per event that selects a switch child with a "Completed" pin.
    void buildConnSpecs();

    std::int32_t startingTime() const { return m_startingTime; }
    std::int32_t syncCount() const { return m_syncCount; }
    bool isFinished() const { return m_syncCount <= 0; }
    TLEventController& controller() { return m_controller; }
    const ConnSpecList& connSpecs() const { return m_specs; }
    std::size_t connectionCount() const { return m_connections.size(); }
    timelineEvent* syncEvent() const { return m_syncEvent; }
    void setSyncEvent(timelineEvent* event) { m_syncEvent = event; }

private:
    std::int32_t m_startingTime = 0;
    TLEventController m_controller;
    ConnSpecList m_specs;
    std::vector<CountedPointer<IPinConnection>> m_connections;
    std::int32_t m_syncCount = 0;
    timelineEvent* m_syncEvent = nullptr;
    // The timeline held by the last sync, by handle: it may go away meanwhile.
    std::uint32_t m_heldTimeline = 0;
};

ISceneGNode* makeSyncPtGroup();

} // namespace TW
