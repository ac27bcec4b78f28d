/*
 * Gives scripts field access to font and style records, found by the id in slot 0. Getters read
 * through fontOf or styleOf, which return const references, while setters make their change inside
 * the record's update call. recordSetter and fontSetter wrap a small change function into such a
 * setter, and the two colour setters call update directly because they must read their argument
 * first.
 */
#include "natives/FontNatives.h"

#include "natives/NativeArgs.h"
#include "natives/TextRecords.h"

namespace TW {

namespace {

constexpr const char* kFontDescClass = "com.tarnwick.FontDesc";
constexpr const char* kFontStyleClass = "com.tarnwick.FontStyle";

// The const result keeps a getter from changing the record without going through update.
const FontDesc& fontOf(NativeArgs& a) { return *fontRecordArg<FontDesc>(a, 0).get(); }
const FontStyle& styleOf(NativeArgs& a) { return *fontRecordArg<FontStyle>(a, 0).get(); }

// Change is called with the record and the arguments, and takes the new value from slot 1 onwards.
template <class Record, class Change>
NativeInterface::NativeFunction recordSetter(Change change)
{
    // The change function is captured by value because the bound native is called long after this
    // function has returned.
    return nativeFn([change](NativeArgs& a) {
        // The inner lambda may capture by reference only as long as update runs it before
        // returning.
        fontRecordArg<Record>(a, 0).update([&](Record& r) { change(r, a); });
        return a.none();
    });
}

template <class Change>
NativeInterface::NativeFunction fontSetter(Change change)
{
    return recordSetter<FontDesc>(change);
}

// One effect bit: its reader and its setter.
void bindEffectBit(NativeBindingTable& t, const char* getter, const char* setter, std::uint8_t bit)
{
    t.bind(kFontDescClass, getter, nativeFn([bit](NativeArgs& a) { return a.ret((fontOf(a).flags & bit) != 0); }));
    t.bind(kFontDescClass, setter, fontSetter([bit](FontDesc& f, NativeArgs& a) {
               // Only the named bit changes. With flags 5, clearing bit 1 gives 4, and setting bit
               // 2 gives 7. The casts are needed because | and ~ work on int.
               f.flags = a.b(1) ? std::uint8_t(f.flags | bit) : std::uint8_t(f.flags & ~bit);
           }));
}

void bindFontDescNatives(NativeBindingTable& t)
{
    const char* c = kFontDescClass;
    t.bind(c, "getFontName", nativeFn([](NativeArgs& a) { return a.retString(fontOf(a).face); }));
    // The face, size and angle go through the record's own setter functions, while leading,
    // language and flags are assigned directly.
    t.bind(c, "setFontName", fontSetter([](FontDesc& f, NativeArgs& a) { f.setFace(a.s(1)); }));
    t.bind(c, "getPointSize", nativeFn([](NativeArgs& a) { return a.ret(fontOf(a).pointSize); }));
    t.bind(c, "setPointSize", fontSetter([](FontDesc& f, NativeArgs& a) { f.setPointSize(a.i(1)); }));
    t.bind(c, "getLeading", nativeFn([](NativeArgs& a) { return a.ret(fontOf(a).leading); }));
    t.bind(c, "setLeading", fontSetter([](FontDesc& f, NativeArgs& a) { f.leading = a.i(1); }));
    t.bind(c, "getAngle", nativeFn([](NativeArgs& a) { return a.ret(wholeDegrees(fontOf(a).angle)); }));
    // Scripts deal in whole degrees: the integer is widened to float for setAngle, and getAngle
    // brings it back through wholeDegrees.
    t.bind(c, "setAngle", fontSetter([](FontDesc& f, NativeArgs& a) { f.setAngle(static_cast<float>(a.i(1))); }));
    t.bind(c, "getLanguage", nativeFn([](NativeArgs& a) { return a.ret(fontOf(a).language); }));
    t.bind(c, "setLanguage", fontSetter([](FontDesc& f, NativeArgs& a) { f.language = a.i(1); }));
    t.bind(c, "getFontEffectBits", nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{fontOf(a).flags}); }));
    // Replaces the whole set of bits at once, keeping the low eight: 0x1FF is stored as 0xFF, and
    // -1 as 255.
    t.bind(c, "setFontEffectBits",
           fontSetter([](FontDesc& f, NativeArgs& a) { f.flags = static_cast<std::uint8_t>(a.i(1) & 0xFF); }));
    // Each effect owns one separate bit, so the setters don't disturb each other. A value of 3
    // from getFontEffectBits means bold and italic.
    bindEffectBit(t, "isBold", "setBold", 1);
    bindEffectBit(t, "isItalic", "setItalic", 2);
    bindEffectBit(t, "isUnderline", "setUnderline", 4);
    bindEffectBit(t, "isStrikeout", "setStrikeout", 8);
}

void bindFontStyleNatives(NativeBindingTable& t)
{
    const char* c = kFontStyleClass;
    t.bind(c, "getTextColor", nativeFn([](NativeArgs& a) { return a.ret(newColourRecord(a, styleOf(a).textColour)); }));
    // The colour is handed over as a Color record made by newColourRecord, not as a number.
    t.bind(c, "getBGColor",
           nativeFn([](NativeArgs& a) { return a.ret(newColourRecord(a, styleOf(a).backgroundColour)); }));
    // The colour is read before the record is touched: a bad Color changes nothing.
    t.bind(c, "setTextColor", nativeFn([](NativeArgs& a) {
               FontRecordPlace<FontStyle>& place = fontRecordArg<FontStyle>(a, 0);
               // Read outside the update lambda, so a failure here comes before update is entered.
               const Colour colour = colourArg(a, 1);
               place.update([&](FontStyle& s) { s.textColour = colour; });
               return a.none();
           }));
    t.bind(c, "setBGColor", nativeFn([](NativeArgs& a) {
               FontRecordPlace<FontStyle>& place = fontRecordArg<FontStyle>(a, 0);
               const Colour colour = colourArg(a, 1);
               place.update([&](FontStyle& s) { s.backgroundColour = colour; });
               return a.none();
           }));
    t.bind(c, "isBGTransparent", nativeFn([](NativeArgs& a) { return a.ret(styleOf(a).transparent); }));
    t.bind(c, "setBGTransparency",
           recordSetter<FontStyle>([](FontStyle& s, NativeArgs& a) { s.transparent = a.b(1); }));
    t.bind(c, "getHorzAlignment", nativeFn([](NativeArgs& a) { return a.ret(styleOf(a).horzAlignment); }));
    t.bind(c, "getVertAlignment", nativeFn([](NativeArgs& a) { return a.ret(styleOf(a).vertAlignment); }));
    // Both alignments change within one update, horizontal from slot 1 and vertical from slot 2.
    t.bind(c, "setTextAlignment", recordSetter<FontStyle>([](FontStyle& s, NativeArgs& a) {
               s.horzAlignment = a.i(1);
               s.vertAlignment = a.i(2);
           }));
}

} // namespace

void bindFontNatives(NativeBindingTable& table)
{
    bindFontDescNatives(table);
    bindFontStyleNatives(table);
}

} // namespace TW
