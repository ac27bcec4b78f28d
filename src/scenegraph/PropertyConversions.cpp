/*
 * Translates colours, paints, fonts, pens, rectangles, sizes and points between their records and
 * flat lists of tagged values. The get functions choose by the descriptor's id. The set functions
 * choose by the id of the entry under the cursor, write into the caller's record and move the
 * cursor by the number they return, so a caller can offer an entry to one function after another
 * until one returns more than 0. Compound values are positional: the order in which a get function
 * adds them is the order its set function reads them. The pen functions hand ids they do not know
 * to the colour functions.
 */
#include "scenegraph/PropertyConversions.h"

#include "scenegraph/PropertyIds.h"

#include <iterator>
#include <limits>

namespace TW {

// The values follow the field order of RectPropertyIds: whole, left, top, right, bottom. All five
// have the same integer type, so a swapped pair would still compile and would send a side's value
// to the wrong edge.
const RectPropertyIds RectPropertyIds::Rect = {PropId::Rect, PropId::Left, PropId::Top, PropId::Right, PropId::Bottom};
const RectPropertyIds RectPropertyIds::Insets = {PropId::Insets, PropId::InsetsLeft, PropId::InsetsTop,
                                                 PropId::InsetsRight, PropId::InsetsBottom};
const RectPropertyIds RectPropertyIds::ConstrainToArea = {PropId::ConstrainToArea, PropId::ConstrainLeft,
                                                          PropId::ConstrainTop, PropId::ConstrainRight,
                                                          PropId::ConstrainBottom};
const RectPropertyIds RectPropertyIds::Borders = {PropId::Borders, PropId::BordersLeft, PropId::BordersTop,
                                                  PropId::BordersRight, PropId::BordersBottom};

namespace {

// The id of the entry under the cursor; 0 at the end or without descriptor.
std::uint32_t idAt(PropertyValueIter cursor, PropertyValueIter end)
{
    // The end test comes first because the end iterator must not be dereferenced. The resulting 0
    // matches no property, since the descriptor table accepts only ids above 0, so callers fall
    // through to their "not handled" answer.
    return cursor == end ? 0 : cursor->id();
}

// True when n entries remain.
bool remain(PropertyValueIter cursor, PropertyValueIter end, std::ptrdiff_t n)
{
    // The distance is signed and counts from the cursor's own entry, so a cursor on the last entry
    // has 1 remaining and a cursor at the end has 0.
    return std::distance(cursor, end) >= n;
}

// The n-th entry's value from the cursor; callers checked remain() first.
const IVariant& at(PropertyValueIter cursor, std::ptrdiff_t n)
{
    return (cursor + n)->value;
}

// Moves the caller's cursor and returns the same number, which keeps the answer and the movement
// in step. It has to come after the last at() or cursor->value of a branch, because those read
// relative to the cursor.
int consumed(PropertyValueIter& cursor, int n)
{
    cursor += n;
    return n;
}

// Keeps the low eight bits instead of clamping: a short of 300 becomes 44 and -1 becomes 255.
std::uint8_t lowByte(const IVariant& v)
{
    return static_cast<std::uint8_t>(v.toShort() & 0xFF);
}

// Widened to short so that a component stays a number from 0 to 255; lowByte() turns it back into
// the same byte.
IVariant shortOf(std::uint8_t b)
{
    return IVariant(static_cast<short>(b));
}

// An offset of 2.9 gives 2. The first test is written as a negated comparison so that NaN, for
// which every comparison is false, also ends up as 0 along with negative offsets.
IVariant dashOffsetValue(float offset)
{
    // Truncated to an unsigned integer; out-of-range offsets are held at the limits.
    if (!(offset > 0.0f))
        return IVariant(0u);
    // As a float this literal rounds up to 4294967296, so whatever passes the test is below 2^32
    // and fits the cast. Converting a float outside the target's range would be undefined
    // behaviour.
    if (offset >= 4294967295.0f)
        return IVariant(std::numeric_limits<unsigned>::max());
    return IVariant(static_cast<unsigned>(offset));
}

// An integer is taken as the bit pattern of an unsigned one, to match the unsigned value that
// dashOffsetValue() gives out: an int of -1 becomes about 4294967296.0, not -1.0. Values of other
// types go through toFloat() and are not truncated here, so a fraction can be stored although
// reading drops it.
float dashOffsetFrom(const IVariant& v)
{
    if (v.type() == IVariant::TInt)
        return static_cast<float>(static_cast<std::uint32_t>(v.toInt()));
    return v.toFloat();
}

} // namespace

// The four-value forms put alpha first and tag every entry with the compound's own descriptor,
// unlike getRectProperty(), which marks the later entries as continuations. An opaque pure red
// reads as 255, 255, 0, 0 for RGB.
int getColourProperty(const PropertyDescriptor* d, PropertyValueList& values, Colour colour)
{
    // A null descriptor is treated as id 0 and reaches the default branch, so nothing is added.
    switch (d ? d->id() : 0) {
    case PropId::ColorComponents:
    case PropId::RGB:
        values.add(d, shortOf(colourAlpha(colour)));
        values.add(d, shortOf(colourRed(colour)));
        values.add(d, shortOf(colourGreen(colour)));
        values.add(d, shortOf(colourBlue(colour)));
        return 4;
    case PropId::ColorAlpha:
        return values.addOne(d, shortOf(colourAlpha(colour)));
    case PropId::Red:
        return values.addOne(d, shortOf(colourRed(colour)));
    case PropId::Green:
        return values.addOne(d, shortOf(colourGreen(colour)));
    case PropId::Blue:
        return values.addOne(d, shortOf(colourBlue(colour)));
    case PropId::HSL:
        values.add(d, shortOf(colourAlpha(colour)));
        values.add(d, IVariant(getHue(colour)));
        values.add(d, IVariant(getSaturation(colour)));
        values.add(d, IVariant(getLightness(colour)));
        return 4;
    case PropId::Hue:
        return values.addOne(d, IVariant(getHue(colour)));
    case PropId::Saturation:
        return values.addOne(d, IVariant(getSaturation(colour)));
    case PropId::Lightness:
        return values.addOne(d, IVariant(getLightness(colour)));
    default:
        return 0;
    }
}

// Single components are changed within the colour passed in, so the caller must supply the present
// colour, not a blank one. For the four-value forms only the first entry's id is looked at; the
// three after it are taken by position.
int setColourProperty(PropertyValueIter& cursor, PropertyValueIter end, Colour& colour)
{
    switch (idAt(cursor, end)) {
    case PropId::ColorComponents:
    case PropId::RGB:
        if (!remain(cursor, end, 4))
            return 0;
        // The list has alpha first while makeColour() takes it last, hence the index order 1, 2,
        // 3, 0. The entries 128, 10, 20, 30 give red 10, green 20, blue 30 and alpha 128.
        colour = makeColour(lowByte(at(cursor, 1)), lowByte(at(cursor, 2)), lowByte(at(cursor, 3)),
                            lowByte(at(cursor, 0)));
        return consumed(cursor, 4);
    case PropId::ColorAlpha:
        colour = withAlpha(colour, lowByte(cursor->value));
        return consumed(cursor, 1);
    case PropId::Red:
        colour = withRed(colour, lowByte(cursor->value));
        return consumed(cursor, 1);
    case PropId::Green:
        colour = withGreen(colour, lowByte(cursor->value));
        return consumed(cursor, 1);
    case PropId::Blue:
        colour = withBlue(colour, lowByte(cursor->value));
        return consumed(cursor, 1);
    // The present alpha is kept, so copying an HSL value from one colour to another carries over
    // hue, saturation and lightness but not transparency. To change alpha as well, a separate
    // ColorAlpha entry is needed.
    case PropId::HSL:
        if (!remain(cursor, end, 4))
            return 0;
        // The first value (alpha) is read and not used. The three are set
        // together: one at a time, a grey colour would lose the hue.
        colour = hslToRgb(ColorHSL{255.0f, at(cursor, 1).toFloat(), at(cursor, 2).toFloat(), at(cursor, 3).toFloat()},
                          colourAlpha(colour));
        return consumed(cursor, 4);
    case PropId::Hue:
        colour = setHue(colour, cursor->value.toFloat());
        return consumed(cursor, 1);
    case PropId::Saturation:
        colour = setSaturation(colour, cursor->value.toFloat());
        return consumed(cursor, 1);
    case PropId::Lightness:
        colour = setLightness(colour, cursor->value.toFloat());
        return consumed(cursor, 1);
    default:
        return 0;
    }
}

// Paint and PaintColor give the same single text value; they differ only in the descriptor the
// entry is tagged with.
int getPaintProperty(const PropertyDescriptor* d, PropertyValueList& values, Colour colour)
{
    switch (d ? d->id() : 0) {
    case PropId::Paint:
    case PropId::PaintColor:
        return values.addOne(d, IVariant(colorToString(colour)));
    case PropId::PaintAlpha:
        return values.addOne(d, shortOf(colourAlpha(colour)));
    default:
        return 0;
    }
}

// The text form replaces the whole colour, whereas PaintAlpha changes only the alpha of what is
// already there. When a list holds both, the alpha entry must come after the text to have the last
// word.
int setPaintProperty(PropertyValueIter& cursor, PropertyValueIter end, Colour& colour)
{
    switch (idAt(cursor, end)) {
    case PropId::Paint:
    case PropId::PaintColor:
        colour = stringToColor(cursor->value.toString());
        return consumed(cursor, 1);
    case PropId::PaintAlpha:
        colour = withAlpha(colour, lowByte(cursor->value));
        return consumed(cursor, 1);
    default:
        return 0;
    }
}

// The whole value leaves out the leading, which is given only for its own id. A caller that wants
// a complete copy of the font must ask for Leading as well.
int getFontDescProperty(const PropertyDescriptor* d, PropertyValueList& values, const FontDesc& font)
{
    switch (d ? d->id() : 0) {
    case PropId::FontDesc:
        values.add(d, IVariant(font.face));
        values.add(d, IVariant(font.pointSize));
        values.add(d, IVariant(font.angle));
        values.add(d, IVariant(font.language));
        values.add(d, IVariant(static_cast<int>(font.flags)));
        return 5;
    case PropId::FontName:
        return values.addOne(d, IVariant(font.face));
    case PropId::PointSize:
        return values.addOne(d, IVariant(font.pointSize));
    case PropId::FontAngle:
        return values.addOne(d, IVariant(font.angle));
    case PropId::Language:
        return values.addOne(d, IVariant(font.language));
    case PropId::FX:
        return values.addOne(d, IVariant(static_cast<int>(font.flags)));
    case PropId::Leading:
        return values.addOne(d, IVariant(font.leading));
    default:
        return 0;
    }
}

namespace {

// An entry that carries on the compound value under the cursor.
bool continues(PropertyValueIter entry, PropertyValueIter end, const PropertyDescriptor* compound)
{
    // Both ways of tagging the later entries of a compound are accepted: repeating its descriptor,
    // as the font and colour functions here do, or using the continuation descriptor, as the
    // rectangle function does. The end test guards the reads after it.
    return entry != end && (entry->descriptor == compound || entry->descriptor == continuationDescriptor());
}

} // namespace

int setFontDescProperty(PropertyValueIter& cursor, PropertyValueIter end, FontDesc& font)
{
    switch (idAt(cursor, end)) {
    case PropId::FontDesc: {
        // With five entries left, cursor + 5 is at most the end iterator, so the look-ahead below
        // can form it without running past the list.
        if (!remain(cursor, end, 5))
            return 0;
        // Read as five values, set from six: the leading is taken when it follows,
        // so that what was read can be set again.
        const bool leading = continues(cursor + 5, end, cursor->descriptor);
        // Whether a leading follows was decided before any field is written, while the cursor
        // still stands on the first entry. Five values followed by a PointSize entry consume 5 and
        // leave that entry for the next call; a sixth entry that continues the value makes it 6.
        font.setFace(at(cursor, 0).toString());
        font.setPointSize(at(cursor, 1).toInt());
        font.setAngle(at(cursor, 2).toFloat());
        font.language = at(cursor, 3).toInt();
        // Only the low eight bits of the integer are kept, so 257 would be stored as 1. The single
        // FX entry below narrows in the same way.
        font.flags = static_cast<std::uint8_t>(at(cursor, 4).toInt());
        if (!leading)
            return consumed(cursor, 5);
        font.leading = at(cursor, 5).toInt();
        return consumed(cursor, 6);
    }
    case PropId::FontName:
        font.setFace(cursor->value.toString());
        return consumed(cursor, 1);
    case PropId::PointSize:
        font.setPointSize(cursor->value.toInt());
        return consumed(cursor, 1);
    case PropId::FontAngle:
        font.setAngle(cursor->value.toFloat());
        return consumed(cursor, 1);
    case PropId::Language:
        font.language = cursor->value.toInt();
        return consumed(cursor, 1);
    case PropId::FX:
        font.flags = static_cast<std::uint8_t>(cursor->value.toInt());
        return consumed(cursor, 1);
    case PropId::Leading:
        font.leading = cursor->value.toInt();
        return consumed(cursor, 1);
    default:
        return 0;
    }
}

// The whole value covers the two colours, transparency and the alignments. Render style, width and
// outline style are not in it and have to be asked for one by one.
int getFontStyleProperty(const PropertyDescriptor* d, PropertyValueList& values, const FontStyle& style)
{
    switch (d ? d->id() : 0) {
    case PropId::FontStyle:
        values.add(d, IVariant(colorToString(style.textColour)));
        values.add(d, IVariant(colorToString(style.backgroundColour)));
        values.add(d, IVariant(style.transparent));
        values.add(d, IVariant(style.horzAlignment));
        values.add(d, IVariant(style.vertAlignment));
        return 5;
    case PropId::FG:
        return values.addOne(d, IVariant(colorToString(style.textColour)));
    case PropId::BG:
        return values.addOne(d, IVariant(colorToString(style.backgroundColour)));
    case PropId::Transparent:
        return values.addOne(d, IVariant(style.transparent));
    case PropId::FontHorzAlignment:
        return values.addOne(d, IVariant(style.horzAlignment));
    case PropId::FontVertAlignment:
        return values.addOne(d, IVariant(style.vertAlignment));
    case PropId::FontRenderStyle:
        return values.addOne(d, IVariant(style.renderStyle));
    case PropId::PenWidth:
        // Both conditions are needed: the render style decides whether the outline values are
        // offered at all, and the extension pointer must be non-null before it is dereferenced.
        // Returning 0 adds no entry, so the caller sees the property as not handled.
        if (style.renderStyle == 0 || !style.extension)
            return 0;
        return values.addOne(d, IVariant(static_cast<int>(style.extension->width)));
    case PropId::Style:
        if (style.renderStyle == 0 || !style.extension)
            return 0;
        return values.addOne(d, IVariant(style.extension->style));
    default:
        return 0;
    }
}

// Order matters in a list that switches the outline on: the FontRenderStyle entry must come before
// PenWidth and Style, because those two are refused while the render style is still 0.
int setFontStyleProperty(PropertyValueIter& cursor, PropertyValueIter end, FontStyle& style)
{
    switch (idAt(cursor, end)) {
    case PropId::FontStyle:
        if (!remain(cursor, end, 5))
            return 0;
        style.textColour = stringToColor(at(cursor, 0).toString());
        style.backgroundColour = stringToColor(at(cursor, 1).toString());
        style.transparent = at(cursor, 2).toBool();
        style.horzAlignment = at(cursor, 3).toInt();
        style.vertAlignment = at(cursor, 4).toInt();
        return consumed(cursor, 5);
    case PropId::FG:
        style.textColour = stringToColor(cursor->value.toString());
        return consumed(cursor, 1);
    case PropId::BG:
        style.backgroundColour = stringToColor(cursor->value.toString());
        return consumed(cursor, 1);
    case PropId::Transparent:
        style.transparent = cursor->value.toBool();
        return consumed(cursor, 1);
    case PropId::FontHorzAlignment:
        style.horzAlignment = cursor->value.toInt();
        return consumed(cursor, 1);
    case PropId::FontVertAlignment:
        style.vertAlignment = cursor->value.toInt();
        return consumed(cursor, 1);
    case PropId::FontRenderStyle:
        style.setRenderStyle(cursor->value.toInt());
        return consumed(cursor, 1);
    case PropId::PenWidth:
        // The refused entry stays under the cursor, so the caller must skip it or offer it
        // elsewhere; calling again without doing so would return 0 each time. setPenProperty()
        // takes the same two ids without this condition.
        if (style.renderStyle == 0)
            return 0;
        style.setWidth(cursor->value.toInt());
        return consumed(cursor, 1);
    case PropId::Style:
        if (style.renderStyle == 0)
            return 0;
        style.setStyle(cursor->value.toInt());
        return consumed(cursor, 1);
    default:
        return 0;
    }
}

// The width is read through width16(), while setPenProperty() stores the incoming integer in the
// width field directly. The dash offset is the last of the nine values and loses its fraction on
// the way out.
int getPenProperty(const PropertyDescriptor* d, PropertyValueList& values, const IPenAttributes& pen)
{
    switch (d ? d->id() : 0) {
    case PropId::Pen:
        values.add(d, IVariant(colorToString(pen.color)));
        values.add(d, IVariant(static_cast<int>(pen.width16())));
        values.add(d, IVariant(pen.style));
        values.add(d, IVariant(pen.alignment));
        values.add(d, IVariant(pen.startCap));
        values.add(d, IVariant(pen.endCap));
        values.add(d, IVariant(pen.dashCap));
        values.add(d, IVariant(pen.join));
        values.add(d, dashOffsetValue(pen.dashOffset));
        return 9;
    case PropId::PenWidth:
        return values.addOne(d, IVariant(static_cast<int>(pen.width16())));
    case PropId::Style:
        return values.addOne(d, IVariant(pen.style));
    case PropId::PenColor:
        return values.addOne(d, IVariant(colorToString(pen.color)));
    case PropId::Alignment:
        return values.addOne(d, IVariant(pen.alignment));
    case PropId::StartCapStyle:
        return values.addOne(d, IVariant(pen.startCap));
    case PropId::EndCapStyle:
        return values.addOne(d, IVariant(pen.endCap));
    case PropId::DashCapStyle:
        return values.addOne(d, IVariant(pen.dashCap));
    case PropId::JoinStyle:
        return values.addOne(d, IVariant(pen.join));
    case PropId::DashOffset:
        return values.addOne(d, dashOffsetValue(pen.dashOffset));
    default:
        // Ids such as Red, ColorAlpha or HSL work on a pen through this hand-over, and an id that
        // the colour function does not know either gives 0.
        return getColourProperty(d, values, pen.color);
    }
}

// The integers for style, alignment, caps and join are stored as they come, with no range check,
// so a caller that needs limits has to apply them itself.
int setPenProperty(PropertyValueIter& cursor, PropertyValueIter end, IPenAttributes& pen)
{
    switch (idAt(cursor, end)) {
    case PropId::Pen:
        if (!remain(cursor, end, 9))
            return 0;
        // The indices mirror the order of the add() calls in getPenProperty(). A field added to
        // one list has to be added to the other, together with the count 9 in the remain() test
        // and in both return values.
        pen.color = stringToColor(at(cursor, 0).toString());
        pen.width = at(cursor, 1).toInt();
        pen.style = at(cursor, 2).toInt();
        pen.alignment = at(cursor, 3).toInt();
        pen.startCap = at(cursor, 4).toInt();
        pen.endCap = at(cursor, 5).toInt();
        pen.dashCap = at(cursor, 6).toInt();
        pen.join = at(cursor, 7).toInt();
        pen.dashOffset = dashOffsetFrom(at(cursor, 8));
        return consumed(cursor, 9);
    case PropId::PenWidth:
        pen.width = cursor->value.toInt();
        return consumed(cursor, 1);
    case PropId::Style:
        pen.style = cursor->value.toInt();
        return consumed(cursor, 1);
    case PropId::PenColor:
        pen.color = stringToColor(cursor->value.toString());
        return consumed(cursor, 1);
    case PropId::Alignment:
        pen.alignment = cursor->value.toInt();
        return consumed(cursor, 1);
    case PropId::StartCapStyle:
        pen.startCap = cursor->value.toInt();
        return consumed(cursor, 1);
    case PropId::EndCapStyle:
        pen.endCap = cursor->value.toInt();
        return consumed(cursor, 1);
    case PropId::DashCapStyle:
        pen.dashCap = cursor->value.toInt();
        return consumed(cursor, 1);
    case PropId::JoinStyle:
        pen.join = cursor->value.toInt();
        return consumed(cursor, 1);
    case PropId::DashOffset:
        pen.dashOffset = dashOffsetFrom(cursor->value);
        return consumed(cursor, 1);
    default: {
        // The colour function works on a local copy, which is written back only if an entry was
        // consumed. An entry that is not a colour therefore leaves the pen untouched.
        Colour c = pen.color;
        const int n = setColourProperty(cursor, end, c);
        if (n > 0)
            pen.color = c;
        return n;
    }
    }
}

// The ids are passed in at run time, so one function serves all four rectangle groups, and
// comparisons take the place of a switch, which needs constant labels.
int getRectProperty(const PropertyDescriptor* d, PropertyValueList& values, const FRect& rect,
                    const RectPropertyIds& ids)
{
    const std::uint32_t id = d ? d->id() : 0;
    // Stops a missing descriptor before the comparisons, so that it could not match an id set with
    // an unfilled field of 0.
    if (id == 0)
        return 0;
    if (id == ids.rect) {
        const PropertyDescriptor* more = continuationDescriptor();
        values.add(d, IVariant(rect.left));
        values.add(more, IVariant(rect.top));
        values.add(more, IVariant(rect.right));
        values.add(more, IVariant(rect.bottom));
        return 4;
    }
    // Picks the member by address so that the four sides share one add. With the Insets ids, a
    // descriptor of InsetsTop selects rect.top and gives one value; an id of another group leaves
    // the pointer null and gives 0.
    const float* side = id == ids.left     ? &rect.left
                        : id == ids.top    ? &rect.top
                        : id == ids.right  ? &rect.right
                        : id == ids.bottom ? &rect.bottom
                                           : nullptr;
    return side ? values.addOne(d, IVariant(*side)) : 0;
}

// The sides are set independently and nothing is reordered, so a left greater than the right is
// stored as given.
int setRectProperty(PropertyValueIter& cursor, PropertyValueIter end, FRect& rect, const RectPropertyIds& ids)
{
    const std::uint32_t id = idAt(cursor, end);
    if (id == 0)
        return 0;
    if (id == ids.rect) {
        // Only the count is tested, not the descriptors of the three later entries, so a rectangle
        // is accepted whether they carry the continuation descriptor or repeat the first one.
        if (!remain(cursor, end, 4))
            return 0;
        rect = {at(cursor, 0).toFloat(), at(cursor, 1).toFloat(), at(cursor, 2).toFloat(), at(cursor, 3).toFloat()};
        return consumed(cursor, 4);
    }
    // The same choice as in getRectProperty(), but through a writable pointer into the caller's
    // rectangle, so the other three sides keep their values.
    float* side = id == ids.left     ? &rect.left
                  : id == ids.top    ? &rect.top
                  : id == ids.right  ? &rect.right
                  : id == ids.bottom ? &rect.bottom
                                     : nullptr;
    if (!side)
        return 0;
    *side = cursor->value.toFloat();
    return consumed(cursor, 1);
}

// A Dims entry of 640 followed by 480 sets both sides and consumes 2, while DimsWidth or
// DimsHeight changes one and keeps the other. Zero and negative sizes are stored as given.
int setSizeProperty(PropertyValueIter& cursor, PropertyValueIter end, IntSize& size)
{
    switch (idAt(cursor, end)) {
    case PropId::Dims:
        if (!remain(cursor, end, 2))
            return 0;
        size = {at(cursor, 0).toInt(), at(cursor, 1).toInt()};
        return consumed(cursor, 2);
    case PropId::DimsWidth:
        size.width = cursor->value.toInt();
        return consumed(cursor, 1);
    case PropId::DimsHeight:
        size.height = cursor->value.toInt();
        return consumed(cursor, 1);
    default:
        return 0;
    }
}

// No id is looked at, so the caller must already know that the cursor stands on a point; offered
// any other two entries, this would take them too.
int setPointProperty(PropertyValueIter& cursor, PropertyValueIter end, FloatPoint& point)
{
    // Covers the empty list as well: a cursor at the end has 0 entries left, so nothing is
    // dereferenced.
    if (!remain(cursor, end, 2))
        return 0;
    point = {at(cursor, 0).toFloat(), at(cursor, 1).toFloat()};
    return consumed(cursor, 2);
}

} // namespace TW
