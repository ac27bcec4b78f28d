#pragma once
// The numeric animator: moves one numeric property of a node from a start to an
// end value over a duration, through a numeric ramp with an easing code, after
// an optional delay counted from its first update. It writes each value through
// the node's pin or property of that name, as a float, and holds a reference on
// the node until it is finished. With a non-zero id it tells its owner (the
// animated node when none is given) by bubbling "_animator_finished" with the
// id as the number and the interrupted flag as the data.
//
// The ramp comes from a replaceable factory: the animation factories install
// theirs; until then a linear ramp serves.
#include "foundation/NameAtom.h"
#include "scenegraph/Animator.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace TW {

class ISceneGNode;
class IScene;

// The ramp of an animator: a value from start to end over the duration.
class NumericRamp {
public:
    virtual ~NumericRamp() = default;
    virtual void setDuration(float seconds) = 0;
    virtual void setRange(float start, float end) = 0;
    virtual void setEasing(std::int32_t code) = 0;
    // Sets the current value and the done flag for the time since the start.
    virtual void evaluate(float seconds) = 0;
    virtual float value() const = 0;
    virtual bool isDone() const = 0;
    virtual float duration() const = 0;
};

// Straight from start to end, whatever the easing code; done at the duration.
class LinearRamp : public NumericRamp {
public:
    void setDuration(float seconds) override { m_duration = seconds; }
    void setRange(float start, float end) override;
    void setEasing(std::int32_t code) override { m_easing = code; }
    void evaluate(float seconds) override;
    float value() const override { return m_value; }
    bool isDone() const override { return m_done; }
    float duration() const override { return m_duration; }
    std::int32_t easing() const { return m_easing; }

private:
    float m_start = 0.0f;
    float m_end = 0.0f;
    float m_duration = 0.0f;
    float m_value = 0.0f;
    std::int32_t m_easing = 0;
    bool m_done = false;
};

using NumericRampFactory = std::function<std::unique_ptr<NumericRamp>()>;
// Returns the one installed before (install with ScopedInstall); an empty one
// brings the linear ramp back.
NumericRampFactory setNumericRampFactory(NumericRampFactory factory);
std::unique_ptr<NumericRamp> makeNumericRamp();

class NumericAnimator : public Animator {
public:
    // A null owner makes the node the owner.
    NumericAnimator(std::int32_t id, ISceneGNode* node, NameAtom property, float start, float end, float duration,
                    float delay, ISceneGNode* owner, std::int32_t easing);
    ~NumericAnimator() override = default;
    NumericAnimator(const NumericAnimator&) = delete;
    NumericAnimator& operator=(const NumericAnimator&) = delete;

    bool update(float now) override;
    bool isDone() const override { return m_ramp->isDone(); }
    void finish(bool interrupted, bool jumpToEnd) override;
    bool animates(const ISceneGNode* node) const override;
    std::int32_t getId() const override { return m_id; }
    ISceneGNode* getOwner() const override;

    ISceneGNode* node() const;
    const NumericRamp& ramp() const { return *m_ramp; }

private:
    void write();

    std::unique_ptr<NumericRamp> m_ramp;
    // By handle: a node deleted in spite of the reference held is never touched.
    std::uint32_t m_node = 0;
    NameAtom m_property;
    float m_startTime = 0.0f;
    float m_delay = 0.0f;
    std::int32_t m_id = 0;
    std::uint32_t m_owner = 0;
};

// What the script natives of animators do. The animator is made only for a
// node inside a scene (not an asset bag); the kills act only on a scene.
// Answers the scene that took the animator, or null.
IScene* addNumericAnimator(ISceneGNode* node, NameAtom property, float start, float end, float duration,
                           std::int32_t easing, std::int32_t id, float delay, ISceneGNode* owner);
bool killAnimatorsWithId(ISceneGNode* scene, std::int32_t id, bool jump);
bool killAnimatorsWithOwner(ISceneGNode* scene, ISceneGNode* owner, bool jump);

} // namespace TW
