/*
 * Joins a group of children to a joint, so that the joint's position, pivot, angle and scale
 * become the group's local transform. The setters change the joint, then invalidate the layout and
 * announce the property. The transform itself is refreshed later, on demand, by Update or
 * GetLocalTransform. Records and properties are split between the two bases.
 */
#include "visuals/IJointNode.h"

#include "foundation/Storage.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"

#include <memory>

namespace TW {

IJointNode::IJointNode(const char* name) : MGroup(name) { }

ISceneGNode* makeJointNode()
{
    return new IJointNode();
}

const ISceneGNodeClassDescription* IJointNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IJointNode);
}

void IJointNode::Write(INodeRecordFile& file, Storage& storage)
{
    MGroup::Write(file, storage);
    MJoint::write(storage);
}

void IJointNode::Read(INodeRecordFile& file, Storage& storage)
{
    MGroup::Read(file, storage);
    MJoint::read(storage);
    // The joint has to be read first, since the fold uses its scale and pivot: position 5, scale 2
    // and group location 10 give 5 + 2 * 10 = 25. The group location is then cleared so that the
    // offset does not count twice.
    if (file.formatVersion() <= kJointFoldsGroupLocation && (m_pivot.x == 0.0f || m_pivot.y == 0.0f)) {
        m_position.x += m_scale.x * m_locationX;
        m_position.y += m_scale.y * m_locationY;
        m_locationX = m_locationY = 0.0f;
    }
}

void IJointNode::Update(UpdateFrame& frame)
{
    updateTransform(false);
    MGroup::Update(frame);
}

void IJointNode::accept(IVisitor& visitor)
{
    visitor.visitJointNode(this);
}

ISceneGNode* IJointNode::Clone() const
{
    // The unique_ptr frees the half-built copy if cloning a child throws.
    auto copy = std::make_unique<IJointNode>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

int IJointNode::QueryInterface(std::int32_t kind, void** out)
{
    if (kind == QueryKind::Joint) {
        // The void pointer loses its type, so the receiver must cast it back to IPositioned and
        // nothing else.
        if (out)
            *out = static_cast<IPositioned*>(static_cast<MJoint*>(this));
        return 0;
    }
    return MGroup::QueryInterface(kind, out);
}

AffineTransform2D IJointNode::GetLocalTransform() const
{
    // The transform is a cache of the four joint values.
    const_cast<IJointNode*>(this)->updateTransform(false);
    return m_transform;
}

int IJointNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (const int n = getJointProperty(d, values))
        return n;
    return MGroup::GetProperty(d, values, flags);
}

int IJointNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (const int n = setJointProperty(cursor, end))
        return n;
    return MGroup::SetProperty(cursor, end);
}

void IJointNode::setPosition(float x, float y)
{
    if (x == m_position.x && y == m_position.y)
        return;
    // The qualified call reaches the joint's own setter; an unqualified one would recurse.
    MJoint::setPosition(x, y);
    invalidateLayout();
    propertyChanged(PropId::Location);
}

void IJointNode::setPivot(float x, float y)
{
    if (x == m_pivot.x && y == m_pivot.y)
        return;
    MJoint::setPivot(x, y);
    invalidateLayout();
    propertyChanged(PropId::PivotPt);
}

void IJointNode::setAngle(float degrees)
{
    if (degrees == m_angle)
        return;
    MJoint::setAngle(degrees);
    invalidateLayout();
    propertyChanged(PropId::Angle);
}

void IJointNode::setScale(float sx, float sy)
{
    if (sx == m_scale.x && sy == m_scale.y)
        return;
    MJoint::setScale(sx, sy);
    invalidateLayout();
    propertyChanged(PropId::Scale);
}

} // namespace TW
