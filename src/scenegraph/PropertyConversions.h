#pragma once
// Flattening the shared compound records into property value lists and
// rebuilding them from lists. A producer appends the values of one property and
// answers how many (0, appending nothing, for a descriptor it does not handle).
// A consumer takes entries from the cursor, advances it past what it used and
// answers how many (0, consuming nothing, for an entry it does not handle; an
// entry without descriptor is never handled). A list that ends inside a
// compound value is refused whole: nothing beyond its end is read and the
// record is left as it was.
#include "scenegraph/PropertyRecords.h"
#include "scenegraph/PropertyValue.h"

#include <cstdint>

namespace TW {

// The ids of one rectangle property: its own, then left, top, right, bottom.
struct RectPropertyIds {
    std::uint32_t rect;
    std::uint32_t left;
    std::uint32_t top;
    std::uint32_t right;
    std::uint32_t bottom;

    static const RectPropertyIds Rect;
    static const RectPropertyIds Insets;
    static const RectPropertyIds ConstrainToArea;
    static const RectPropertyIds Borders;
};

// ColorComponents, RGB, Alpha, Red, Green, Blue, HSL, Hue, Saturation, Lightness.
int getColourProperty(const PropertyDescriptor* d, PropertyValueList& values, Colour colour);
int setColourProperty(PropertyValueIter& cursor, PropertyValueIter end, Colour& colour);

// Paint and its Color (text form) and Alpha.
int getPaintProperty(const PropertyDescriptor* d, PropertyValueList& values, Colour colour);
int setPaintProperty(PropertyValueIter& cursor, PropertyValueIter end, Colour& colour);

// FontDesc and its Name, PointSize, Angle, Language, FX, Leading. The whole
// value reads as face, point size, angle, language and flags; setting takes a
// sixth value, the leading, when one follows.
int getFontDescProperty(const PropertyDescriptor* d, PropertyValueList& values, const FontDesc& font);
int setFontDescProperty(PropertyValueIter& cursor, PropertyValueIter end, FontDesc& font);

// FontStyle and its FG, BG, Transparent, alignments; FontRenderStyle; the
// outline's Width and Style (only while the render style is not 0).
int getFontStyleProperty(const PropertyDescriptor* d, PropertyValueList& values, const FontStyle& style);
int setFontStyleProperty(PropertyValueIter& cursor, PropertyValueIter end, FontStyle& style);

// Pen and its fields; the colour ids apply to the pen's colour.
// The dash offset reads as an unsigned integer (fraction dropped) and is stored as a float.
int getPenProperty(const PropertyDescriptor* d, PropertyValueList& values, const IPenAttributes& pen);
int setPenProperty(PropertyValueIter& cursor, PropertyValueIter end, IPenAttributes& pen);

// A rectangle group: the whole rectangle (first entry tagged with the
// descriptor, the other three "~") or one side.
int getRectProperty(const PropertyDescriptor* d, PropertyValueList& values, const FRect& rect,
                    const RectPropertyIds& ids);
int setRectProperty(PropertyValueIter& cursor, PropertyValueIter end, FRect& rect, const RectPropertyIds& ids);

// Dims (width, height) or one of Width and Height.
int setSizeProperty(PropertyValueIter& cursor, PropertyValueIter end, IntSize& size);

// Two entries taken as floats, whatever their descriptors.
int setPointProperty(PropertyValueIter& cursor, PropertyValueIter end, FloatPoint& point);

} // namespace TW
