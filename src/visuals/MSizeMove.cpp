/*
 * Translates between property lists and the virtual size-and-move methods, and keeps no state of
 * its own. Both directions try the rectangle group first, then the insets group, and then the
 * single ids; a result of 0 passes the property on to the next group and finally back to the
 * caller. The setter works on a cursor into a list and moves it past the entries it takes, so that
 * a caller can go on from there.
 */
#include "visuals/MSizeMove.h"

#include "scenegraph/ISceneGNode.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"

#include <iterator>

namespace TW {

namespace {

// The local rectangle's ids: "Rect" 61 with Left, Top, Right, Bottom.
const RectPropertyIds& rectIds()
{
    return RectPropertyIds::Rect;
}

const RectPropertyIds& insetIds()
{
    return RectPropertyIds::Insets;
}

} // namespace

int MSizeMove::getSizeMoveProperty(const PropertyDescriptor* d, PropertyValueList& values) const
{
    if (!d)
        return 0;
    // A non-zero count means the rectangle group answered the id and has already added its values;
    // 0 lets the insets and then the switch try.
    if (const int n = getRectProperty(d, values, getRect(0), rectIds()))
        return n;
    if (const int n = getRectProperty(d, values, getInsets(), insetIds()))
        return n;
    switch (d->id()) {
    case PropId::SizeToEnclosingActor:
        return values.addOne(d, IVariant(isSizeToEnclosingActor()));
    case PropId::LockPosition:
        return values.addOne(d, IVariant(getLockPosition()));
    case PropId::LockDimensions:
        return values.addOne(d, IVariant(getLockDimensions()));
    case PropId::Location: {
        const FloatPoint p = getLocation();
        values.add(d, IVariant(p.x));
        values.add(continuationDescriptor(), IVariant(p.y));
        return 2;
    }
    case PropId::LocationX:
        return values.addOne(d, IVariant(getLocation().x));
    case PropId::LocationY:
        return values.addOne(d, IVariant(getLocation().y));
    case PropId::Dims:
        values.add(d, IVariant(getWidth()));
        values.add(continuationDescriptor(), IVariant(getHeight()));
        return 2;
    case PropId::DimsWidth:
        return values.addOne(d, IVariant(getWidth()));
    case PropId::DimsHeight:
        return values.addOne(d, IVariant(getHeight()));
    // Can be read but not written: the setter has no case for it and returns 0.
    case PropId::FinalizedWorldRect: {
        const FRect r = getFinalRect();
        values.add(d, IVariant(r.left));
        values.add(continuationDescriptor(), IVariant(r.top));
        values.add(continuationDescriptor(), IVariant(r.right));
        values.add(continuationDescriptor(), IVariant(r.bottom));
        return 4;
    }
    default:
        return 0;
    }
}

int MSizeMove::setSizeMoveProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    {
        // An edited copy of the current rectangle goes back through setRect as a whole, with force
        // false so that the lock settings apply. When the helper returns 0 it must have left the
        // cursor in place, because the insets and the switch below look at the same entry.
        FRect rect = getRect(0);
        if (const int n = setRectProperty(cursor, end, rect, rectIds())) {
            setRect(rect, false);
            return n;
        }
        FRect insets = getInsets();
        if (const int n = setRectProperty(cursor, end, insets, insetIds())) {
            // Insets have no setter of their own, so they are passed along with the current flag,
            // which stays as it was.
            setSizeToEnclosingActor(isSizeToEnclosingActor(), &insets);
            return n;
        }
    }
    // Refers to the entry itself, not to the cursor, so it still gives the first value after the
    // cases below have moved the cursor on.
    const IVariant& value = cursor->value;
    const FloatPoint location = getLocation();
    switch (cursor->descriptor->id()) {
    case PropId::SizeToEnclosingActor:
        ++cursor;
        setSizeToEnclosingActor(value.toBool(), nullptr);
        return 1;
    case PropId::LockPosition:
        ++cursor;
        setLockPosition(value.toInt());
        return 1;
    case PropId::LockDimensions:
        ++cursor;
        setLockDimensions(value.toInt());
        return 1;
    case PropId::Location: {
        // A pair cut short is refused before the cursor moves or the location changes.
        if (std::distance(cursor, end) < 2)
            return 0;
        const FloatPoint p{value.toFloat(), (cursor + 1)->value.toFloat()};
        cursor += 2;
        setLocation(p, false);
        return 2;
    }
    case PropId::LocationX:
        ++cursor;
        // The other coordinate comes from the location read before the switch, so only one axis is
        // meant to move.
        setLocation({value.toFloat(), location.y}, false);
        return 1;
    case PropId::LocationY:
        ++cursor;
        setLocation({location.x, value.toFloat()}, false);
        return 1;
    case PropId::Dims: {
        if (std::distance(cursor, end) < 2)
            return 0;
        // Sizes go through toInt and are therefore whole numbers, while locations keep their
        // fractions. They are also set with force true, unlike the location and the rectangle.
        const auto w = static_cast<float>(value.toInt());
        const auto h = static_cast<float>((cursor + 1)->value.toInt());
        cursor += 2;
        setDims(w, h, true);
        return 2;
    }
    case PropId::DimsWidth:
        ++cursor;
        // The height is handed back as getHeight gives it, without the conversion to a whole
        // number that the new width goes through.
        setDims(static_cast<float>(value.toInt()), getHeight(), true);
        return 1;
    case PropId::DimsHeight:
        ++cursor;
        setDims(getWidth(), static_cast<float>(value.toInt()), true);
        return 1;
    default:
        return 0;
    }
}

MSizeMove* querySizeMove(ISceneGNode* node)
{
    void* out = nullptr;
    if (!node || node->QueryInterface(QueryKind::SizeMove, &out) != 0 || !out)
        return nullptr;
    // The pointer must come from the node as an IPositioned, the type it is cast back to; an
    // object of another kind gives null.
    return dynamic_cast<MSizeMove*>(static_cast<IPositioned*>(out));
}

} // namespace TW
