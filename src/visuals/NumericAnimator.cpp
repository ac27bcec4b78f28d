/*
 * Runs a numeric property of a node along a ramp. The constructor takes a ramp from the installed
 * factory and a reference on the node; each update evaluates the ramp and writes its value, and
 * finish sends the notification and gives the reference back. Nodes are kept as handles and
 * resolved at each use, so a deleted one turns up as null. The free functions at the end add
 * animators to a scene and kill them there.
 */
#include "visuals/NumericAnimator.h"

#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/NodeHandles.h"

namespace TW {

namespace {

// A static inside the function is built on first use, so a factory can be installed even during
// the start-up of other globals.
NumericRampFactory& numericRampFactorySlot()
{
    static NumericRampFactory factory;
    return factory;
}

NameAtom animatorFinishedName()
{
    static const NameAtom name = NameAtomTable::intern("_animator_finished");
    return name;
}

} // namespace

void LinearRamp::setRange(float start, float end)
{
    m_start = start;
    m_end = end;
    m_value = start;
    m_done = false;
}

void LinearRamp::evaluate(float seconds)
{
    // Written as a negated test so that a NaN duration, like zero or a negative one, jumps
    // straight to the end value instead of dividing by it.
    if (!(m_duration > 0.0f) || seconds >= m_duration) {
        m_value = m_end;
        m_done = true;
        return;
    }
    // With a range of 10 to 20 over 2 seconds, 0.5 seconds gives t = 0.25 and the value 12.5.
    // Times before the start hold the start value.
    const float t = seconds > 0.0f ? seconds / m_duration : 0.0f;
    m_value = m_start + (m_end - m_start) * t;
    m_done = false;
}

NumericRampFactory setNumericRampFactory(NumericRampFactory factory)
{
    NumericRampFactory previous = std::move(numericRampFactorySlot());
    numericRampFactorySlot() = std::move(factory);
    return previous;
}

std::unique_ptr<NumericRamp> makeNumericRamp()
{
    // A missing factory and one that returns null both fall through to the linear ramp, so the
    // result is not null.
    if (numericRampFactorySlot())
        if (std::unique_ptr<NumericRamp> ramp = numericRampFactorySlot()())
            return ramp;
    return std::make_unique<LinearRamp>();
}

NumericAnimator::NumericAnimator(std::int32_t id, ISceneGNode* node, NameAtom property, float start, float end,
                                 float duration, float delay, ISceneGNode* owner, std::int32_t easing)
    : m_ramp(makeNumericRamp()), m_property(property), m_delay(delay), m_id(id)
{
    m_ramp->setDuration(duration);
    m_ramp->setRange(start, end);
    m_ramp->setEasing(easing);
    if (node) {
        node->addReference();
        m_node = NodeHandles::handleOf(node);
    }
    // The owner is held by handle alone, without a reference; if it is gone by the end, finish
    // sends no notification.
    if (ISceneGNode* o = owner ? owner : node)
        m_owner = NodeHandles::handleOf(o);
}

ISceneGNode* NumericAnimator::node() const
{
    return m_node ? NodeHandles::resolve(m_node) : nullptr;
}

ISceneGNode* NumericAnimator::getOwner() const
{
    return m_owner ? NodeHandles::resolve(m_owner) : nullptr;
}

bool NumericAnimator::animates(const ISceneGNode* node) const
{
    return node && m_node && NodeHandles::resolve(m_node) == node;
}

void NumericAnimator::write()
{
    if (ISceneGNode* n = node())
        n->SetPinValue(m_property, IVariant(m_ramp->value()));
}

bool NumericAnimator::update(float now)
{
    // Zero marks an animator that has not started. First updated at 10 with a delay of 0.5 and a
    // linear ramp of 2 seconds, it writes nothing before 10.5, is halfway at 11.5 and done at
    // 12.5.
    if (m_startTime == 0.0f)
        m_startTime = now;
    if (now < m_startTime + m_delay)
        return false;
    m_ramp->evaluate(now - m_startTime - m_delay);
    write();
    return m_ramp->isDone();
}

void NumericAnimator::finish(bool interrupted, bool jumpToEnd)
{
    // The handle is cleared at the end, so a later call neither notifies nor releases the
    // reference again.
    if (m_node == 0)
        return;
    ISceneGNode* animated = node();
    // Without the jump, an interrupted animation leaves the property at the last value written.
    if (interrupted && jumpToEnd) {
        m_ramp->evaluate(m_ramp->duration());
        write();
    }
    if (m_id != 0)
        if (ISceneGNode* owner = getOwner()) {
            SceneNotification notification;
            notification.name = animatorFinishedName();
            notification.sender = animated;
            notification.origin = animated;
            notification.count = m_id;
            notification.data = IVariant(interrupted);
            owner->BubbleNotification(notification);
        }
    // The notification may have deleted the node: it is looked up again.
    if (ISceneGNode* n = node())
        n->removeReference();
    m_node = 0;
}

IScene* addNumericAnimator(ISceneGNode* node, NameAtom property, float start, float end, float duration,
                           std::int32_t easing, std::int32_t id, float delay, ISceneGNode* owner)
{
    if (!node)
        return nullptr;
    auto* scene = dynamic_cast<IScene*>(node->GetSceneGraph());
    // The class id is compared as well, so a graph that derives from IScene under another id is
    // refused.
    if (!scene || scene->GetClassID() != NodeClassId::IScene)
        return nullptr;
    scene->addAnimator(
        std::make_unique<NumericAnimator>(id, node, property, start, end, duration, delay, owner, easing));
    return scene;
}

bool killAnimatorsWithId(ISceneGNode* graph, std::int32_t id, bool jump)
{
    auto* scene = dynamic_cast<IScene*>(graph);
    // A null graph or one that is not a scene answers false.
    return scene && scene->GetClassID() == NodeClassId::IScene && scene->animators().killWithId(id, jump);
}

bool killAnimatorsWithOwner(ISceneGNode* graph, ISceneGNode* owner, bool jump)
{
    auto* scene = dynamic_cast<IScene*>(graph);
    return scene && scene->GetClassID() == NodeClassId::IScene && scene->animators().killWithOwner(owner, jump);
}

} // namespace TW
