#pragma once
// A group that moves, turns and scales everything below it through its joint:
// its local transform is the joint's, so its descendants are drawn, hit and
// bounded through it.
#include "scenegraph/MGroup.h"
#include "visuals/MJoint.h"

namespace TW {

// Files up to this version keep a joint's offset in the group location.
inline constexpr std::uint32_t kJointFoldsGroupLocation = 0x90020;

class IJointNode : public MGroup, public MJoint {
public:
    explicit IJointNode(const char* name = nullptr);
    IJointNode(const IJointNode& other) = default;

    // The group's record, then the joint's seven floats. A joint of an old file
    // whose pivot has a zero coordinate takes the group location into its position.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // The transform first, then the group.
    void Update(UpdateFrame& frame) override;
    ISceneGNode* Clone() const override;
    void accept(IVisitor& visitor) override;
    bool Validate() override { return MGroup::Validate(); }
    // Kind 4 answers the joint.
    int QueryInterface(std::int32_t kind, void** out) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    // The joint's properties first, then the group's.
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    AffineTransform2D GetLocalTransform() const override;

    // Compare first; a change redoes the layout and announces "Location",
    // "PivotPt", "Angle" or "Scale".
    using MJoint::setPosition;
    void setPosition(float x, float y) override;
    void setPivot(float x, float y) override;
    void setAngle(float degrees) override;
    void setScale(float sx, float sy) override;
};

ISceneGNode* makeJointNode();

} // namespace TW
