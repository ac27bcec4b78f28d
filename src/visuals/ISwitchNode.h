#pragma once
// A group that shows and runs one child at a time: the active child is the only
// one drawn, hit, updated and active. Scripts, properties, input events, child
// task messages or the switch's own activation change which child that is.
#include "scenegraph/MGroup.h"
#include "scenegraph/SceneServices.h"

#include <cstdint>
#include <functional>

namespace TW {

// What fires a switch's trigger.
namespace SwitchTrigger {
inline constexpr std::int32_t Never = 0;
inline constexpr std::int32_t LeftPress = 1;     // a button-down event of the left mouse button
inline constexpr std::int32_t OtherButtons = 2;  // events 7, 8, 11, 12 of any other button or key
inline constexpr std::int32_t ChildFinished = 3; // a child reports task finished
inline constexpr std::int32_t Deactivation = 4;  // after the active child is deactivated
inline constexpr std::int32_t Activation = 5;    // before the active child is activated
} // namespace SwitchTrigger

// What a trigger does.
namespace SwitchResult {
inline constexpr std::int32_t Next = 0; // after the last: the first
inline constexpr std::int32_t Random = 1;
inline constexpr std::int32_t Nothing = 2;
inline constexpr std::int32_t Previous = 3; // before the first: the last
inline constexpr std::int32_t Initial = 4;
} // namespace SwitchResult


class ISwitchNode : public MGroup, public ISwitchChildren, public AProxyProtocol {
public:
    explicit ISwitchNode(const char* name = nullptr);
    // The switch's own fields; the copy's active child is its initial one.
    ISwitchNode(const ISwitchNode& other);

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool updateBounds(UpdateFrame& frame) override;
    bool GetChildrenBounds(UpdateFrame& frame, FRect& out) override;
    void invalidate(DirtyList& dirty) override;
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    void Update(UpdateFrame& frame) override;
    bool Draw(DrawContext& context) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    ISceneGNode* Clone() const override;
    // Kind 10 (QueryKind::Proxy) answers the switch as the node standing for its active child.
    int QueryInterface(std::int32_t kind, void** out) override;
    ISceneGNode* proxiedNode() const override { return activeChild(); }
    double GetEndTime() const override;
    void Dump(int indent) override;
    void HandleChildMessage(NodeMessage& message) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    // An insertion at or before the active child keeps the same child active.
    bool AddChild(ISceneGNode* node, std::int32_t index = -1) override;
    // Removing the active child activates the one that takes its index (or the
    // new last one); removing one before it keeps the same child active.
    bool RemoveChildAt(std::int32_t index, bool unregister) override;
    // A first child added to an active switch becomes its active child.
    bool shouldActivateChild(ISceneGNode* node, std::int32_t index) const override;

    // False (nothing changes) for an index below -1 or past the last child.
    virtual bool SetActiveChildIndex(std::int32_t index, bool force);
    // False when the node is not a child.
    bool SetActiveChild(ISceneGNode* node, bool force);
    virtual void trigger();
    void makeActiveChild(ISceneGNode* child, std::int32_t flags) override;

    // The child the switch stands for; null without an active child.
    ISceneGNode* activeChild() const;
    std::int32_t activeIndex() const { return m_activeIndex; }
    std::int32_t initialActiveIndex() const { return m_initialActiveIndex; }
    std::int32_t triggerOn() const { return m_triggerOn; }
    std::int32_t triggerResult() const { return m_triggerResult; }
    void setTriggerOn(std::int32_t on) { m_triggerOn = on; }
    void setTriggerResult(std::int32_t result) { m_triggerResult = result; }
    void setInitialActiveIndex(std::int32_t index) { m_initialActiveIndex = index; }

    // Every switch (class 7 exactly) below and including the node returns to its
    // initial child.
    static void initAllSwitches(ISceneGNode* root);

    // The 15-bit draws behind randomInRange (VisualNumerics.h), which picks the
    // random child; std::rand by default. Returns the one installed before.
    using RandomSource = std::function<std::int32_t()>;
    static RandomSource setRandomSource(RandomSource source);

protected:
    // The active child's Update, with the next one's when that changed it.
    void updateActiveChild(UpdateFrame& frame);
    // A child index from a number or a child's name; -2 for a name no child has.
    std::int32_t childIndexFromValue(const IVariant& value) const;

    std::int32_t m_initialActiveIndex = 0;
    // Written by shouldActivateChild, which the group asks from a const context.
    mutable std::int32_t m_activeIndex = -1;
    std::int32_t m_lastDrawnIndex = -1;
    std::int32_t m_triggerOn = SwitchTrigger::Never;
    std::int32_t m_triggerResult = SwitchResult::Next;
};

ISceneGNode* makeSwitchNode();

} // namespace TW
