#pragma once
// A switch whose children are alternative sound clips: only the active child
// is active, so only it plays. Audio chooses the clip (a child index or name);
// Volume, Pan and Frequency go to the clip that plays when they change, and the
// playing clip's MouthPos, Viseme and WordSpoken are the group's own. A group
// made by name returns to its initial clip whenever it is deactivated.
//
// Main thread only. Timelines address it by its properties.
#include "visuals/ISwitchNode.h"

#include <cstdint>

namespace TW {

class IAudioTrack2;

class IAudioTrackGroup : public ISwitchNode {
public:
    // With a name: trigger on deactivation, back to the initial child.
    explicit IAudioTrackGroup(const char* name = nullptr);
    IAudioTrackGroup(const IAudioTrackGroup& other) = default;

    // The active child when it is an audio track, else null.
    IAudioTrack2* playingTrack() const;
    // Stored as given; the playing track gets (and clamps) a changed value.
    void setGroupVolume(std::int32_t v);
    void setGroupPan(std::int32_t p);
    void setGroupFrequency(std::int32_t f);
    std::int32_t groupVolume() const { return m_volume; }
    std::int32_t groupPan() const { return m_pan; }
    std::int32_t groupFrequency() const { return m_frequency; }
    // The hold of a sequence-like insertion is not kept.
    bool addChildWithHold(ISceneGNode* node, std::int32_t index, std::int32_t hold);

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool onActiveTraversal(bool active) override;
    // Pause visitors reach every child, not just the active one.
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    double GetEndTime() const override { return 4000.0; }
    void Dump(int indent) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;

private:
    std::int32_t m_volume = 100;
    std::int32_t m_pan = 0;
    std::int32_t m_frequency = 0;
};

ISceneGNode* makeAudioTrackGroup();

} // namespace TW
