/*
 * Converts between script objects and native C++ values, field by field through interned names:
 * colours, ranges, font properties, object arrays and list holders. The functions that take an
 * argument slot resolve its handle and test the entry before touching a field, and end in
 * NativeArgs::fail otherwise. The functions that build a record create a value object first, fill
 * it and return its handle. Font reading and writing rest on the colour helpers, and the holder
 * and array helpers let list natives fill a script's own array in place.
 */
#include "natives/TextRecords.h"

#include "ovo/Interpreter.h"
#include "ovo/JObject.h"
#include "ovo/NativeSupport.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace TW {

namespace {

std::int32_t textField(NativeArgs& a, std::int32_t record, const char* name)
{
    return getObjectField(a.vm(), record, nativeAtom(name));
}

void setTextField(NativeArgs& a, std::int32_t record, const char* name, std::int32_t value)
{
    setObjectField(a.vm(), record, nativeAtom(name), value);
}

} // namespace

std::int32_t recordObjectArg(NativeArgs& a, int slot)
{
    const ObjectEntry* e = a.vm().entryOf(a.i(slot));
    // The tests run in this order so that each pointer is known to be set before the next test
    // reads through it. fail has to leave the native: code after such checks here uses the entry
    // without testing again.
    if (!e || !e->data || e->data->isArray())
        NativeArgs::fail();
    return a.i(slot);
}

Colour colourRecordOf(NativeArgs& a, std::int32_t record)
{
    const ObjectEntry* e = a.vm().entryOf(record);
    if (!e || !e->data || e->data->isArray())
        NativeArgs::fail();
    // The cast keeps the low eight bits of each field, so 256 reads as 0 and -1 as 255.
    const auto channel = [&](const char* name) { return static_cast<std::uint8_t>(textField(a, record, name)); };
    return makeColour(channel("r"), channel("g"), channel("b"), channel("a"));
}

Colour colourArg(NativeArgs& a, int slot) { return colourRecordOf(a, a.i(slot)); }

std::int32_t newColourRecord(NativeArgs& a, Colour colour)
{
    const std::int32_t h = a.newValueObject(nativeAtom("com.tarnwick.Color"));
    setTextField(a, h, "r", colourRed(colour));
    setTextField(a, h, "g", colourGreen(colour));
    setTextField(a, h, "b", colourBlue(colour));
    setTextField(a, h, "a", colourAlpha(colour));
    return h;
}

TSelection rangeArg(NativeArgs& a, int slot)
{
    const std::int32_t h = recordObjectArg(a, slot);
    return TSelection(textField(a, h, "m_startx"), textField(a, h, "m_stopx"));
}

std::int32_t newRangeRecord(NativeArgs& a, const TSelection& range)
{
    const std::int32_t h = a.newValueObject(nativeAtom("com.tarnwick.TSelection"));
    setTextField(a, h, "m_startx", range.start);
    setTextField(a, h, "m_stopx", range.end);
    return h;
}

std::int32_t newRecordArray(NativeArgs& a, const char* elementClass, const std::vector<std::int32_t>& handles,
                            std::size_t length)
{
    Interpreter& vm = a.vm();
    // A length shorter than the handle list is raised to it: 2 with five handles makes five
    // elements, while 8 with five leaves the last three as newObjectArray made them.
    length = std::max(length, handles.size());
    // Checked before the casts below, which would otherwise turn an oversized length into a
    // negative or smaller one.
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        NativeArgs::fail();
    const std::int32_t array = vm.newObjectArray(static_cast<std::int32_t>(length), nativeAtom(elementClass));
    fillRecordArray(*static_cast<JArray*>(vm.entryOf(array)->data), handles, static_cast<std::uint32_t>(length));
    return array;
}

std::uint32_t fillRecordArray(JArray& array, const std::vector<std::int32_t>& handles, std::uint32_t room)
{
    // The smallest of the three limits wins: room 10, an array of 4 and 6 handles give 4. The
    // handle count is capped before its cast so that a huge list cannot wrap to a small number.
    const std::uint32_t n =
        std::min({room, array.length(), static_cast<std::uint32_t>(std::min<std::size_t>(handles.size(), UINT32_MAX))});
    // Handles are copied as raw 32-bit values, so the elements must be four bytes wide; for
    // another width nothing is written and the answer is 0. The zero test keeps an empty vector's
    // data pointer away from memcpy.
    if (n != 0 && array.elementSize() == 4)
        std::memcpy(array.bytes(), handles.data(), std::size_t(n) * 4);
    return array.elementSize() == 4 ? n : 0;
}

JArray* holderList(NativeArgs& a, std::int32_t holder, std::uint32_t& room)
{
    std::uint32_t length = 0;
    int type = 0;
    JArray* list = getObjectArrayField(a.vm(), holder, nativeAtom("list"), length, type);
    // Set before the early return, so a caller that gets no list also sees no room.
    room = 0;
    if (!list || type != JType::Reference || list->elementSize() != 4)
        return nullptr;
    const std::int32_t size = textField(a, holder, "size");
    // The sign is tested before the cast, because -1 would become 4294967295 and open the whole
    // array. A size of 10 over a length of 6 gives 6; a size of 0 or less still returns the list,
    // with room 0.
    room = size > 0 ? std::min(length, static_cast<std::uint32_t>(size)) : 0;
    return list;
}

// A list of 0 and a negative size mean "leave that field as it is"; numElements is written in
// every case.
void setHolder(NativeArgs& a, std::int32_t holder, std::int32_t list, std::int32_t count, std::int32_t size)
{
    if (list != 0)
        setTextField(a, holder, "list", list);
    setTextField(a, holder, "numElements", count);
    if (size >= 0)
        setTextField(a, holder, "size", size);
}

void setIntElement(NativeArgs& a, int slot, std::uint32_t i, std::int32_t value)
{
    const ObjectEntry* e = a.vm().entryOf(a.i(slot));
    if (!e || !e->data || !e->data->isArray())
        NativeArgs::fail();
    auto* array = static_cast<JArray*>(e->data);
    // The index is unsigned, so one comparison covers its whole range. It has to precede the raw
    // write below, which does no check of its own.
    if (array->elementType() != JType::Int || array->elementSize() != 4 || i >= array->length())
        NativeArgs::fail();
    std::memcpy(array->bytes() + 4 * std::size_t(i), &value, 4);
}

std::int32_t wholeDegrees(float angle)
{
    // NaN is the one value unequal to itself. It passes both range tests below, so it must be
    // caught before the cast, which is undefined for it.
    if (!(angle == angle))
        return 0;
    // The literal rounds to 2147483648.0f, the first float past the int range; the next lower
    // float, 2147483520, still converts exactly.
    if (angle >= 2147483647.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (angle <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(angle);
}

void readFontProperties(NativeArgs& a, std::int32_t record, FontDesc& font, FontStyle& style)
{
    // Both outputs are replaced whole, so nothing the caller had in them survives.
    font = FontDesc();
    font.setFace(getObjectStringField(a.vm(), record, nativeAtom("FontName")));
    font.setPointSize(textField(a, record, "PointSize"));
    font.setAngle(static_cast<float>(textField(a, record, "Angle")));
    font.language = textField(a, record, "Language");
    std::uint8_t bits = static_cast<std::uint8_t>(textField(a, record, "FontEffectBits"));
    // The booleans have the last word over the bits.
    const auto flag = [&](const char* name, std::uint8_t bit) {
        // Each boolean sets or clears its own bit and leaves the others. Bits 5 with IsBold 0,
        // IsItalic 1, IsStrikeout 0 and IsUnderline 1 go 4, 6, 6, 6.
        bits = textField(a, record, name) != 0 ? std::uint8_t(bits | bit) : std::uint8_t(bits & ~bit);
    };
    flag("IsBold", 1);
    flag("IsItalic", 2);
    flag("IsStrikeout", 8);
    flag("IsUnderline", 4);
    font.flags = bits;
    style = FontStyle();
    style.transparent = textField(a, record, "IsBGTransparent") != 0;
    style.horzAlignment = textField(a, record, "HorzAlignment");
    style.vertAlignment = textField(a, record, "VertAlignment");
    // Both colour fields must hold objects, or colourRecordOf fails; font and part of style are
    // already overwritten by then.
    style.textColour = colourRecordOf(a, textField(a, record, "FontColor"));
    style.backgroundColour = colourRecordOf(a, textField(a, record, "BGColor"));
}

// Stores the effect bits and the booleans from the same flags, so reading the record back gives
// matching values. The angle loses its fraction: 12.7 is stored as 12.
void writeFontProperties(NativeArgs& a, std::int32_t record, const FontDesc& font, const FontStyle& style)
{
    setObjectStringField(a.vm(), record, nativeAtom("FontName"), font.face);
    setTextField(a, record, "PointSize", font.pointSize);
    setTextField(a, record, "Angle", wholeDegrees(font.angle));
    setTextField(a, record, "Language", font.language);
    setTextField(a, record, "FontEffectBits", font.flags);
    setTextField(a, record, "IsBold", (font.flags & 1) != 0);
    setTextField(a, record, "IsItalic", (font.flags & 2) != 0);
    setTextField(a, record, "IsUnderline", (font.flags & 4) != 0);
    setTextField(a, record, "IsStrikeout", (font.flags & 8) != 0);
    setTextField(a, record, "IsBGTransparent", style.transparent);
    setTextField(a, record, "VertAlignment", style.vertAlignment);
    setTextField(a, record, "HorzAlignment", style.horzAlignment);
    // New colour objects are attached, so a colour object the record held before keeps its
    // channels.
    setTextField(a, record, "FontColor", newColourRecord(a, style.textColour));
    setTextField(a, record, "BGColor", newColourRecord(a, style.backgroundColour));
}

// A kind other than FontDesc yields a FontStyle object. The object carries just the id, which is
// resolved through the handle table on use.
std::int32_t newFontRecordObject(NativeArgs& a, NativeHandleTable::Kind kind, std::int32_t id)
{
    const char* cls = kind == NativeHandleTable::Kind::FontDesc ? "com.tarnwick.FontDesc" : "com.tarnwick.FontStyle";
    const std::int32_t h = a.newValueObject(nativeAtom(cls));
    setTextField(a, h, "m_resource", id);
    return h;
}

void pointObjectAt(NativeArgs& a, int slot, std::int32_t id)
{
    setTextField(a, recordObjectArg(a, slot), "m_resource", id);
}

} // namespace TW
