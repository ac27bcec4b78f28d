#pragma once
// The joint mix-in: a position, a pivot, an angle and a scale that make one
// transform, so that a point p of the node's own space lands at
//     position + R(angle) · S(scale) · (p − pivot)
// in its parent's space. Joint nodes and screen components carry one; their
// setters override the virtual ones here to compare and announce.
#include "foundation/AffineTransform2D.h"
#include "scenegraph/PropertyValue.h"
#include "scenegraph/SceneServices.h"

#include <cstdint>

namespace TW {

class ISceneGNode;
class Storage;

class MJoint : public IPositioned {
public:
    MJoint() = default;
    MJoint(const MJoint&) = default;
    MJoint& operator=(const MJoint&) = default;
    ~MJoint() override = default;

    // Each setter stores its value and marks the transform for rebuilding.
    virtual void setPosition(float x, float y);
    // Through the first form, so that an override of it serves both.
    void setPosition(const FloatPoint& p) { setPosition(p.x, p.y); }
    virtual void setPivot(float x, float y);
    virtual void setAngle(float degrees);
    virtual void setScale(float sx, float sy);
    // Rebuilds the transform when it is stale or when forced.
    virtual void updateTransform(bool force);

    // The defaults: at the origin, no turn, scale 1, not stale.
    void reset();
    // Position, angle, scale and pivot as seven floats.
    void write(Storage& storage) const;
    void read(Storage& storage);
    // 10 Angle, 22 Joint (eleven values, the last four those of its empty
    // "Rect"), 86 Location and its X and Y, 89 Scale and its Width and Height,
    // 92 PivotPt and its X and Y, 201 Rect and its sides. 0 for any other id.
    int getJointProperty(const PropertyDescriptor* d, PropertyValueList& values) const;
    // Through the virtual setters; 1 after a single value, 2 after a pair (a third
    // "Scale" value that follows is consumed and ignored), 0 when the property is
    // not the joint's or is read-only ("Joint", "Rect").
    int setJointProperty(PropertyValueIter& cursor, PropertyValueIter end);

    void getPosition(float& x, float& y) const override
    {
        x = m_position.x;
        y = m_position.y;
    }

    const FloatPoint& position() const { return m_position; }
    const FloatPoint& pivot() const { return m_pivot; }
    float angle() const { return m_angle; }
    const FloatPoint& scale() const { return m_scale; }
    // As last built (updateTransform first for a fresh one).
    const AffineTransform2D& transform() const { return m_transform; }
    bool isDirty() const { return m_dirty != 0; }

protected:
    std::int32_t m_dirty = 0;
    FloatPoint m_position;
    FloatPoint m_pivot;
    float m_angle = 0.0f;
    FloatPoint m_scale{1.0f, 1.0f};
    AffineTransform2D m_transform;
};

// The node's joint, or null.
MJoint* queryJoint(ISceneGNode* node);

} // namespace TW
