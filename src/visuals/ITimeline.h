#pragma once
// The older timeline: a group whose children play on their own clocks
// (sequences of audio tracks and pauses, actor transitions), sorted into named
// sub-groups as they are added. It passes pause and resume on to them, reports
// when it is finished and wires the lip-sync pins of a sequence's audio tracks
// to an actor's mouth. Main thread only.
#include "scenegraph/MGroup.h"
#include "visuals/ISequence.h"

#include <cstdint>

namespace TW {

class IPinConnectionsNode;

class ITimeline : public MGroup, public MTimebasedNode {
public:
    explicit ITimeline(const char* name = nullptr);
    // The clock and the finished flag; no children (Clone copies those).
    ITimeline(const ITimeline& other);

    // Deletes the children first.
    void Read(INodeRecordFile& file, Storage& storage) override;
    void Update(UpdateFrame& frame) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void Dump(int indent) override;
    bool Validate() override;
    // Task messages of a direct "_Markers" group are dropped.
    void HandleChildMessage(NodeMessage& message) override;
    bool SignalTaskFinished(std::int32_t reason) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    // The first three children come directly; later ones are placed by class,
    // and refused (false, not added) when no place fits.
    bool AddChild(ISceneGNode* node, std::int32_t index = -1) override;

    // The own clock, then the sequences of "_Audio Tracks" and the actor
    // transitions of "_Actor Transitions".
    void requestPause() override;
    void requestResume() override;

    // Connects "MouthPos" of every child of the sequence to the actor's "Mouth"
    // pin, once, when the sequence holds an audio track.
    void addLipSyncConnections(ISceneGNode* sequence, ISceneGNode* actor);
    // The group a new child goes into: this timeline, a sub-group, or null.
    MGroup* findTrackGroup(ISceneGNode* node);
    // The child "_AudioPinConnections", made when missing.
    IPinConnectionsNode* getPinConnectionsNode();

    bool isFinished() const { return m_finished; }

private:
    MGroup* namedGroup(const char* name);
    void forward(bool pause);
    // Adds through the file's scene-graph manager when there is one.
    bool addThroughManager(MGroup* target, ISceneGNode* node);

    bool m_finished = false;
    bool m_deactivating = false;
};

ISceneGNode* makeTimeline();

} // namespace TW
