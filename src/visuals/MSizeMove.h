#pragma once
// The size-and-move interface through which layouts, behaviours and scripts move
// and resize visuals, layout frames and screen components; and the properties
// every implementer answers through it ("Rect", "Insets", "Location", "Dims",
// the locks, "SizeToEnclosingActor", "FinalizedWorldRect"). With force false the
// lock settings apply.
#include "foundation/Geometry.h"
#include "scenegraph/PropertyValue.h"
#include "scenegraph/SceneServices.h"

#include <cstdint>

namespace TW {

class ISceneGNode;

class MSizeMove : public IPositioned {
public:
    ~MSizeMove() override = default;

    virtual FloatPoint getLocation() const = 0;
    virtual void setLocation(const FloatPoint& point, bool force) = 0;
    virtual void moveBy(float dx, float dy, bool force) = 0;
    virtual float getWidth() const = 0;
    virtual float getHeight() const = 0;
    // A negative width or height changes nothing and announces "Dims".
    virtual void setDims(float width, float height, bool force) = 0;
    virtual FRect getRect(std::int32_t kind) const = 0;
    virtual FRect getBounds() const = 0;
    virtual IRect getScreenRect() const = 0;
    virtual void setRect(const FRect& rect, bool force) = 0;
    virtual FRect getFinalRect() const = 0;
    // 1 keeps the x of the centre, 2 its y, 3 both.
    virtual std::int32_t getLockPosition() const = 0;
    virtual void setLockPosition(std::int32_t mode) = 0;
    // 1 keeps the width, 2 the height, 3 both.
    virtual std::int32_t getLockDimensions() const = 0;
    virtual void setLockDimensions(std::int32_t mode) = 0;
    virtual bool isSizeToEnclosingActor() const = 0;
    // insets may be null.
    virtual void setSizeToEnclosingActor(bool on, const FRect* insets) = 0;
    virtual const FRect& getInsets() const = 0;

    void getPosition(float& x, float& y) const override
    {
        const FloatPoint p = getLocation();
        x = p.x;
        y = p.y;
    }

    // The shared properties; 0 when the id is not one of them.
    int getSizeMoveProperty(const PropertyDescriptor* d, PropertyValueList& values) const;
    int setSizeMoveProperty(PropertyValueIter& cursor, PropertyValueIter end);
};

// The node's size-and-move interface, or null.
MSizeMove* querySizeMove(ISceneGNode* node);

} // namespace TW
