/*
 * Moves the origin of actors to the centre of their bounds in one walk, with the shift held in m_x
 * and m_y while the nodes inside are visited. visitNode sorts groups into actors and plain groups,
 * visitActor works out the shift, visitGroup hands the walk on to the children, and the visits to
 * single nodes subtract the shift. The bounds must be current before the walk, which
 * updateRegistrationPoint sees to.
 */
#include "visuals/RegistrationPtFixer.h"

#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassDescription.h"
#include "visuals/MJoint.h"
#include "visuals/MSizeMove.h"

namespace TW {

void SGRegistrationPtFixerVisitor::visitNode(ISceneGNode* node)
{
    MGroup* group = node ? node->asGroup() : nullptr;
    if (!group)
        return;
    static const NameAtom defaultView = NameAtomTable::intern("DefaultView");
    if (group->name() == defaultView)
        return;
    const ISceneGNodeClassDescription* d = group->GetClassDescription();
    if (d && NodeCategory::isScreenCategory(d->category()))
        visitActor(group);
    else
        visitGroup(group);
}

void SGRegistrationPtFixerVisitor::visitGroup(MGroup* group)
{
    if (!group)
        return;
    // By index: a child's visit never changes the list, but is not trusted to.
    for (std::int32_t i = 0; i < group->childCount(); ++i)
        if (ISceneGNode* child = group->GetChild(i))
            child->accept(*this);
    group->invalidateLayout();
}

void SGRegistrationPtFixerVisitor::visitActor(MGroup* actor)
{
    if (!actor || m_mode != 0)
        return;
    // Where the actor's own (0, 0) falls in its parent's coordinates, the same space as the
    // bounds, so the two can be subtracted.
    FloatPoint origin;
    actor->GetLocalTransform().transformPoint(origin, FloatPoint{0.0f, 0.0f});
    const float savedX = m_x, savedY = m_y;
    // The bounds are kept in the parent's coordinates.
    const FRect& b = actor->bounds();
    const float cx = (b.left + b.right) * 0.5f, cy = (b.top + b.bottom) * 0.5f;
    if (cx == origin.x && cy == origin.y)
        return;
    // Replaced, not added: each actor undoes only its own shift.
    m_x = cx - origin.x;
    // With the origin at (0, 0) and bounds from 0 to 100 by 0 to 50, the shift is (50, 25), and a
    // visual inside at (10, 10) goes to (-40, -15).
    m_y = cy - origin.y;
    visitGroup(actor);
    // Set after the walk, so these values stand even if the walk reached the same joint. The
    // enclosing actor's shift is taken off: a centre at 20 under a shift of 50 ends at -30.
    if (MJoint* joint = queryJoint(actor)) {
        joint->setPivot(0.0f, 0.0f);
        joint->setPosition(cx - savedX, cy - savedY);
    }
    // Siblings visited next still need the enclosing actor's shift.
    m_x = savedX;
    m_y = savedY;
}

void SGRegistrationPtFixerVisitor::visitVisualPosition(ISceneGNode* node)
{
    if (MSizeMove* sm = querySizeMove(node)) {
        const FloatPoint p = sm->getLocation();
        sm->setLocation(FloatPoint{p.x - m_x, p.y - m_y}, false);
    }
}

void SGRegistrationPtFixerVisitor::visitVisualPolygon2d(ISceneGNode* node)
{
    // Recentring sets the position, so it comes before the shift, which it would otherwise
    // overwrite.
    if (auto* polygon = dynamic_cast<IPolygonRecentre*>(node))
        polygon->recentre();
    visitVisualPosition(node);
}

void SGRegistrationPtFixerVisitor::visitFactoryPath2dNode(ISceneGNode* node)
{
    if (auto* path = dynamic_cast<IPathTranslate*>(node))
        path->translatePath(-m_x, -m_y);
}

void SGRegistrationPtFixerVisitor::visitJointNode(MGroup* node)
{
    if (MJoint* joint = queryJoint(node)) {
        const FloatPoint p = joint->position();
        joint->setPosition(p.x - m_x, p.y - m_y);
    }
}

void SGRegistrationPtFixerVisitor::visitCanvasNode(MGroup* node)
{
    if (node)
        node->SetGroupLocation(node->locationX() - m_x, node->locationY() - m_y);
}

void SGRegistrationPtFixerVisitor::visitLayoutFrame(MGroup* node)
{
    if (MSizeMove* sm = querySizeMove(node))
        sm->setRect(sm->getRect(0).moved(-m_x, -m_y), false);
}

void updateRegistrationPoint(ISceneGNode* actor)
{
    if (!actor)
        return;
    if (MGroup* group = actor->asGroup()) {
        UpdateFrame frame;
        frame.transform = group->worldTransform();
        frame.force = true;
        group->updateBounds(frame);
    }
    SGRegistrationPtFixerVisitor fixer(0);
    actor->accept(fixer);
}

} // namespace TW
