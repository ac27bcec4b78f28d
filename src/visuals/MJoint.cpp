/*
 * Keeps the joint's state, its stored form and its property access in step. The setters store a
 * value and raise m_dirty; the transform keeps its old content until updateTransform rebuilds it,
 * so a caller that needs a fresh one must run that first. Reading from storage fills the fields
 * directly and marks the joint stale, while property writes go through the virtual setters so that
 * an override sees each change. A compound property travels as one entry under its own descriptor,
 * followed by entries under the continuation descriptor.
 */
#include "visuals/MJoint.h"

#include "foundation/Storage.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/PropertyIds.h"

#include <iterator>

namespace TW {

void MJoint::setPosition(float x, float y)
{
    m_position = {x, y};
    m_dirty = 1;
}

void MJoint::setPivot(float x, float y)
{
    m_pivot = {x, y};
    m_dirty = 1;
}

void MJoint::setAngle(float degrees)
{
    m_angle = degrees;
    m_dirty = 1;
}

void MJoint::setScale(float sx, float sy)
{
    m_scale = {sx, sy};
    m_dirty = 1;
}

// Does nothing while the transform is current, unless forced. With position (10, 0), pivot (5, 5),
// angle 0 and scale 2, the point (6, 5) lands at (10 + 2 · 1, 0 + 2 · 0) = (12, 0).
void MJoint::updateTransform(bool force)
{
    if (!m_dirty && !force)
        return;
    // Each step is left out when it does nothing: T(position) R S T(−pivot).
    m_transform.composePivot(m_position, m_pivot, m_angle, m_scale.x, m_scale.y);
    m_dirty = 0;
}

// Assigns a default joint over this one, so the virtual setters are not called and an override of
// them does not hear of the change.
void MJoint::reset()
{
    *this = MJoint();
}

void MJoint::write(Storage& storage) const
{
    storage << m_position.x << m_position.y << m_angle << m_scale.x << m_scale.y << m_pivot.x << m_pivot.y;
}

void MJoint::read(Storage& storage)
{
    // The order must stay that of write: the values are told apart by position alone, so a swap on
    // one side would load, say, the angle as a scale.
    storage >> m_position.x >> m_position.y >> m_angle >> m_scale.x >> m_scale.y >> m_pivot.x >> m_pivot.y;
    m_dirty = 1;
}

namespace {

int pair(const PropertyDescriptor* d, PropertyValueList& values, const FloatPoint& p)
{
    values.add(d, IVariant(p.x));
    values.add(continuationDescriptor(), IVariant(p.y));
    return 2;
}

} // namespace

int MJoint::getJointProperty(const PropertyDescriptor* d, PropertyValueList& values) const
{
    switch (d ? d->id() : 0) {
    case PropId::Angle:
        return values.addOne(d, IVariant(m_angle));
    case PropId::Joint: {
        const PropertyDescriptor* more = continuationDescriptor();
        // One value under the property's own descriptor and ten continuations make the eleven.
        // Scale comes first here and position later, unlike the order used in storage.
        values.add(d, IVariant(m_scale.x));
        for (float v : {m_scale.y, m_angle, m_position.x, m_position.y, m_pivot.x, m_pivot.y, 0.0f, 0.0f, 0.0f, 0.0f})
            values.add(more, IVariant(v));
        return 11;
    }
    case PropId::Location:
        return pair(d, values, m_position);
    case PropId::LocationX:
        return values.addOne(d, IVariant(m_position.x));
    case PropId::LocationY:
        return values.addOne(d, IVariant(m_position.y));
    case PropId::Scale:
        return pair(d, values, m_scale);
    case PropId::ScaleWidth:
        return values.addOne(d, IVariant(m_scale.x));
    case PropId::ScaleHeight:
        return values.addOne(d, IVariant(m_scale.y));
    case PropId::PivotPt:
        return pair(d, values, m_pivot);
    case PropId::PivotX:
        return values.addOne(d, IVariant(m_pivot.x));
    case PropId::PivotY:
        return values.addOne(d, IVariant(m_pivot.y));
    case PropId::JointRect: {
        const PropertyDescriptor* more = continuationDescriptor();
        values.add(d, IVariant(0.0f));
        for (int i = 0; i < 3; ++i)
            values.add(more, IVariant(0.0f));
        return 4;
    }
    case PropId::Left:
    case PropId::Top:
    case PropId::Right:
    case PropId::Bottom:
        return values.addOne(d, IVariant(0.0f));
    default:
        return 0;
    }
}

int MJoint::setJointProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const float v = cursor->value.toFloat();
    // Takes two entries or none: with only one left it returns 0 and neither moves the cursor nor
    // calls the setter. The second value is read before the cursor moves past both.
    const auto pairOf = [&](auto apply) {
        if (std::distance(cursor, end) < 2)
            return 0;
        const float second = (cursor + 1)->value.toFloat();
        cursor += 2;
        apply(v, second);
        return 2;
    };
    switch (cursor->descriptor->id()) {
    case PropId::Angle:
        ++cursor;
        setAngle(v);
        return 1;
    case PropId::Location:
        return pairOf([this](float x, float y) { setPosition(x, y); });
    case PropId::LocationX:
        ++cursor;
        // A single axis is set together with the current value of the other, so the same virtual
        // setter serves the pair and its parts.
        setPosition(v, m_position.y);
        return 1;
    case PropId::LocationY:
        ++cursor;
        setPosition(m_position.x, v);
        return 1;
    case PropId::Scale: {
        const int n = pairOf([this](float x, float y) { setScale(x, y); });
        // A third value of the compound is taken and ignored.
        if (n == 2 && cursor != end && cursor->descriptor == continuationDescriptor())
            ++cursor;
        // Still 2 when a third value was skipped, so the cursor, not this count, tells how far the
        // list was consumed.
        return n;
    }
    case PropId::ScaleWidth:
        ++cursor;
        setScale(v, m_scale.y);
        return 1;
    case PropId::ScaleHeight:
        ++cursor;
        setScale(m_scale.x, v);
        return 1;
    case PropId::PivotPt:
        return pairOf([this](float x, float y) { setPivot(x, y); });
    case PropId::PivotX:
        ++cursor;
        setPivot(v, m_pivot.y);
        return 1;
    case PropId::PivotY:
        ++cursor;
        setPivot(m_pivot.x, v);
        return 1;
    default:
        return 0;
    }
}

MJoint* queryJoint(ISceneGNode* node)
{
    void* out = nullptr;
    if (!node || node->QueryInterface(QueryKind::Joint, &out) != 0 || !out)
        return nullptr;
    // The void pointer is read as an IPositioned, so that is the base a node must hand out for
    // this query; the dynamic cast then gives null for an object that is not a joint.
    return dynamic_cast<MJoint*>(static_cast<IPositioned*>(out));
}

} // namespace TW
