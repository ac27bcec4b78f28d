#pragma once
// Sequences for tests (class ISequence): the hold count of each child, kept with
// the child; and a node that lasts a given time, as timed nodes report it.
#include "scenegraph/MGroup.h"
#include "scenegraph/SceneServices.h"

#include <map>

namespace SceneTest {
using namespace TW;

class TestSequence : public MGroup, public ISequenceHoldCounts {
public:
    explicit TestSequence(const char* name) : MGroup(name) { }
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::ISequence);
    }
    // -1 or the child count: the last child; 0 out of range.
    std::int32_t getHoldCount(std::int32_t index) override { return holdOf(childAt(index)); }
    void setHoldCount(std::int32_t index, std::int32_t count) override
    {
        if (const ISceneGNode* child = childAt(index))
            holds[child] = count;
    }
    // 0 for a child without one.
    std::int32_t holdOf(const ISceneGNode* child) const
    {
        auto it = holds.find(child);
        return it == holds.end() ? 0 : it->second;
    }

    std::map<const ISceneGNode*, std::int32_t> holds;

private:
    const ISceneGNode* childAt(std::int32_t index) const
    {
        return index == -1 || index == childCount() ? GetChild(-1) : GetChild(index);
    }
};

// A node that ends at the given time.
class TimedNode : public MGroup {
public:
    TimedNode(const char* name, double end) : MGroup(name), endTime(end) { }
    double GetEndTime() const override { return endTime; }
    double endTime;
};

} // namespace SceneTest
