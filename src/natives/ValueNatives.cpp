/*
 * Implements script dictionaries, arrays and variants on top of a handle table, plus the text
 * conversions of the basic value classes. Create puts a new native object in the table and gives
 * script its id, and Release gives the id back. The methods in between resolve their ids anew on
 * each call, so no native pointer is kept from one call to the next. Entries, elements and
 * containers inside a variant are handed out as borrowed ids, requested by the owner's id and,
 * where needed, a key or index. Several dictionary and array methods take id 0 as an empty object
 * rather than a failure.
 */
#include "natives/ValueNatives.h"

#include "foundation/Time.h"
#include "natives/NativeArgs.h"
#include "ovo/Interpreter.h"
#include "ovo/JObject.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace TW {

namespace {

using HandleKind = NativeHandleTable::Kind;

// The most elements VArray.resize makes.
constexpr std::int32_t kMaxVArraySize = 1 << 20;

// "%g" in the C locale, whatever the process's locale says.
TWString formatG(double value)
{
    // "%g" prints at most six significant digits, so even "-1.23457e-308" is far shorter than the
    // buffer.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    // snprintf follows the process's locale: where the point is a comma, 1.5 is printed as "1,5"
    // and turned back into "1.5" here.
    const char point = *std::localeconv()->decimal_point;
    if (point != '.')
        for (char& c : buffer)
            if (c == point)
                c = '.';
    return TWString(buffer);
}

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The leading decimal floating-point number of the text as strtod reads it in the C
// locale (blanks, sign, digits with a point, exponent); 0 when there is none.
double leadingNumber(const TWString& text)
{
    // Worked through for " -12.5e2x": the blank is skipped, the sign noted, start set at the 1,
    // three digits counted and end placed after "e2". "12.5e2" is parsed as 1250, and the answer
    // is -1250.
    const std::string_view s = text.view();
    std::size_t i = 0;
    // The range from tab to carriage return also takes in newline, vertical tab and form feed, the
    // same blanks strtod skips in the C locale.
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = false;
    // The sign is kept apart because from_chars accepts no leading plus. It is applied at the very
    // end, so "-0" gives negative zero.
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    const std::size_t start = i;
    std::size_t digits = 0;
    while (i < s.size() && isDecimalDigit(s[i]))
        ++i, ++digits;
    // Digits on either side of the point count towards the same total, so ".5" and "5." are
    // numbers while a lone "." is not.
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && isDecimalDigit(s[i]); ++i)
            ++digits;
    if (digits == 0)
        return 0.0;
    std::size_t end = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        // The exponent is taken only if a digit follows it. For "3e" or "3e+" end stays behind the
        // 3 and the answer is 3.
        if (j < s.size() && isDecimalDigit(s[j])) {
            while (j < s.size() && isDecimalDigit(s[j]))
                ++j;
            end = j;
        }
    }
    double value = 0.0;
    // from_chars pays no heed to the locale and needs no terminator, so the exact span found above
    // can be parsed in place.
    const auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + end, value, std::chars_format::general);
    (void)ptr;
    // from_chars leaves value untouched in this case, so an answer has to be put in by hand.
    if (ec == std::errc::result_out_of_range) {
        // strtod's answers: overflow gives infinity, underflow 0.
        std::size_t e = start;
        while (e < end && s[e] != 'e' && s[e] != 'E')
            ++e;
        // The error does not say in which direction the number ran out, so the sign of the
        // exponent decides: "1e999" gives infinity and "1e-999" gives 0.
        const bool tiny = e + 1 < end && s[e + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

// Uses the fields as std::tm holds them, with years counted from 1900 and months from 0: March
// 2024 starts with 124, 2. variantSetDate takes the same form.
std::vector<std::int32_t> brokenDown(const std::tm& t)
{
    return {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// ---- Dictionary

std::int32_t* dictCreate(NativeArgs& a)
{
    return a.ret(a.handles().addDictionary(CountedPointer<VDictionary>::adopt(new VDictionary)));
}

// Releasing id 0 does nothing; any other id that the table does not release as a dictionary is a
// failure.
std::int32_t* dictRelease(NativeArgs& a)
{
    if (a.i(0) != 0 && !a.handles().release(a.i(0), HandleKind::Dictionary))
        NativeArgs::fail();
    return a.none();
}

std::int32_t* dictClone(NativeArgs& a)
{
    if (a.i(0) == 0)
        return a.ret(std::int32_t{0});
    VDictionary& d = a.dictionary(0);
    return a.ret(a.handles().addDictionary(CountedPointer<VDictionary>::adopt(new VDictionary(d))));
}

std::int32_t* dictHasKey(NativeArgs& a)
{
    VDictionary& d = a.dictionary(0);
    return a.ret(d.contains(a.s(1).view()));
}

// The flag in slot 2 decides about a missing key: when false the answer is 0 and the dictionary
// stays as it was, when true the entry is created first.
std::int32_t* dictGetVariant(NativeArgs& a)
{
    VDictionary& d = a.dictionary(0);
    const TWString key = a.s(1);
    if (!d.contains(key.view())) {
        if (!a.b(2))
            return a.ret(std::int32_t{0});
        // Indexed for its effect alone: it makes the entry that borrowEntry names below.
        d[key.view()];
    }
    return a.ret(a.handles().borrowEntry(a.i(0), key));
}

std::int32_t* dictSetString(NativeArgs& a)
{
    VDictionary& d = a.dictionary(0);
    d[a.s(1).view()] = a.s(2);
    return a.none();
}

std::int32_t* dictSetVariant(NativeArgs& a)
{
    VDictionary& d = a.dictionary(0);
    // The source may be a borrowed entry of this very dictionary, so it is copied before the
    // indexing below can add to or change the dictionary.
    const IVariant copy(a.variant(2));
    d[a.s(1).view()] = copy;
    return a.none();
}

std::int32_t* dictErase(NativeArgs& a)
{
    if (a.i(0) != 0)
        a.dictionary(0).erase(a.s(1).view());
    return a.none();
}

std::int32_t* dictGetKeys(NativeArgs& a)
{
    // Id 0 gives a null array here, not an empty one.
    if (a.i(0) == 0)
        return a.ret(std::int32_t{0});
    std::vector<TWString> keys;
    for (const auto& entry : a.dictionary(0))
        keys.push_back(entry.first);
    return a.retStrings(keys);
}

std::int32_t* dictGetValues(NativeArgs& a)
{
    if (a.i(0) == 0)
        return a.ret(std::int32_t{0});
    const std::int32_t id = a.i(0);
    std::vector<TWString> keys;
    // The keys are copied out first, because the constructors run further down may change the
    // dictionary and upset an iteration over it.
    for (const auto& entry : a.dictionary(0))
        keys.push_back(entry.first);
    Interpreter& vm = a.vm();
    // Interned on the first call and kept for later ones.
    static const NameAtom entryClass = nativeAtom("com.tarnwick.DictionaryValueType");
    static const NameAtom variantClass = nativeAtom("com.tarnwick.Variant");
    static const NameAtom keyField = nativeAtom("key");
    static const NameAtom valueField = nativeAtom("value");
    const std::int32_t array = vm.newObjectArray(static_cast<std::int32_t>(keys.size()), entryClass);
    a.ret(array);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Constructors run script code: the dictionary is looked up again for each entry.
        const std::int32_t entry = a.newValueObject(entryClass);
        // The array is looked up and tested again in each round for the same reason: a pointer
        // obtained before the constructor ran might no longer hold.
        const ObjectEntry* e = vm.entryOf(array);
        if (!e || !e->data || !e->data->isArray() || static_cast<JArray*>(e->data)->length() <= i)
            NativeArgs::fail();
        // The entry is placed in the array before its fields are filled, so the array already
        // refers to it while the Variant constructor below runs.
        std::memcpy(static_cast<JArray*>(e->data)->bytes() + 4 * i, &entry, 4);
        setObjectStringField(vm, entry, keyField, keys[i]);
        // Requested by dictionary id and key, not by reference, so no pointer into the dictionary
        // lives through the constructor call that follows.
        const std::int32_t place = a.handles().borrowEntry(id, keys[i]);
        const std::int32_t value = a.newObject(variantClass, true, place);
        setObjectField(vm, entry, valueField, value);
    }
    return a.ret(array);
}

// ---- VArray

std::int32_t* varrayCreate(NativeArgs& a)
{
    return a.ret(a.handles().addArray(std::make_unique<VArray>()));
}

std::int32_t* varrayRelease(NativeArgs& a)
{
    if (a.i(0) != 0 && !a.handles().release(a.i(0), HandleKind::Array))
        NativeArgs::fail();
    return a.none();
}

std::int32_t* varraySize(NativeArgs& a)
{
    if (a.i(0) == 0)
        return a.ret(std::int32_t{0});
    return a.ret(static_cast<std::int32_t>(a.array(0).size()));
}

std::int32_t* varrayResize(NativeArgs& a)
{
    if (a.i(0) == 0)
        return a.none();
    VArray& v = a.array(0);
    const std::int32_t count = a.i(1);
    // Accepts 0 to 1048576. A negative count has to be stopped here, as the cast below would make
    // it enormous.
    if (count < 0 || count > kMaxVArraySize)
        NativeArgs::fail();
    v.resize(static_cast<std::size_t>(count));
    return a.none();
}

std::int32_t* varrayItem(NativeArgs& a)
{
    if (a.i(0) == 0)
        return a.ret(std::int32_t{0});
    // The result is not used: the call is there to have the id resolved as an array before one of
    // its elements is borrowed.
    a.array(0);
    return a.ret(a.handles().borrowElement(a.i(0), a.i(1)));
}

// ---- Variant

std::int32_t* variantCreate(NativeArgs& a)
{
    return a.ret(a.handles().addVariant(std::make_unique<IVariant>()));
}

std::int32_t* variantRelease(NativeArgs& a)
{
    if (a.i(0) != 0 && !a.handles().release(a.i(0), HandleKind::Variant))
        NativeArgs::fail();
    return a.none();
}

// The type of value picks the IVariant constructor and with it the kind stored, so callers must
// pass the exact type they mean. The variant's former content is replaced whole.
template <class T>
std::int32_t* variantSet(NativeArgs& a, T value)
{
    a.variant(0) = IVariant(value);
    return a.none();
}

std::int32_t* variantSetDate(NativeArgs& a)
{
    IVariant& v = a.variant(0);
    std::tm t{};
    t.tm_year = a.i(1);
    t.tm_mon = a.i(2);
    t.tm_mday = a.i(3);
    t.tm_hour = a.i(4);
    t.tm_min = a.i(5);
    t.tm_sec = a.i(6);
    // A negative value makes mktime work out by itself whether daylight saving time applies.
    t.tm_isdst = -1;
    // Reads the fields as local time and carries over those out of range: 32 January becomes 1
    // February.
    const std::time_t seconds = std::mktime(&t);
    v = ITime(static_cast<std::int64_t>(seconds));
    return a.none();
}

std::int32_t* variantSetDictionary(NativeArgs& a)
{
    IVariant& v = a.variant(0);
    VDictionary& d = a.dictionary(1);
    // The variant shares the dictionary instead of copying it, so a change made through either one
    // shows in the other.
    v = CountedPointer<VDictionary>::share(&d);
    return a.none();
}

std::int32_t* variantSetVariant(NativeArgs& a)
{
    IVariant& v = a.variant(0);
    // The source may lie inside the target, for instance as an entry of a dictionary the target
    // holds. Assigning directly could destroy it while it is being read.
    const IVariant copy(a.variant(1));
    v = copy;
    return a.none();
}

std::int32_t* variantToDate(NativeArgs& a)
{
    const IVariant& v = a.variant(0);
    if (v.type() == IVariant::TDate) {
        const IDate d = v.toDate();
        // IDate counts full years and months from 1, so both are shifted to the std::tm form: 15
        // March 2024 gives 124, 2, 15.
        return a.retInts({d.year() - 1900, d.month() - 1, d.day(), d.hour(), d.minute(), d.second()});
    }
    std::tm t{};
    // A failed conversion may leave t partly filled; clearing it makes the answer six zeros.
    if (!v.toTime().toLocalTm(t))
        t = std::tm{};
    return a.retInts(brokenDown(t));
}

// Changes the variant it reads: a value that is no dictionary is converted in place, and if that
// yields none it is replaced by an empty dictionary. The borrow at the end therefore finds a
// dictionary present.
std::int32_t* variantToDictionary(NativeArgs& a)
{
    IVariant& v = a.variant(0);
    if (!v.dictionary())
        v.convertTo(IVariant::TDictionary);
    if (!v.dictionary())
        v = CountedPointer<VDictionary>::adopt(new VDictionary);
    return a.ret(a.handles().borrowVariantDictionary(a.i(0)));
}

std::int32_t* variantToVArray(NativeArgs& a)
{
    // Turns the variant itself into an array first, so that the borrowed id has an array to name.
    a.variant(0).makeVArray();
    return a.ret(a.handles().borrowVariantArray(a.i(0)));
}

} // namespace

void bindDictionaryNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Dictionary";
    t.bind(c, "Create", nativeFn(dictCreate));
    t.bind(c, "Release", nativeFn(dictRelease));
    t.bind(c, "clone", nativeFn(dictClone));
    t.bind(c, "erase", nativeFn(dictErase));
    t.bind(c, "getKeys", nativeFn(dictGetKeys));
    t.bind(c, "getValues", nativeFn(dictGetValues));
    t.bind(c, "getVariant", nativeFn(dictGetVariant));
    t.bind(c, "hasKey", nativeFn(dictHasKey));
    t.bind(c, "setString", nativeFn(dictSetString));
    t.bind(c, "setVariant", nativeFn(dictSetVariant));
}

void bindVArrayNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.VArray";
    t.bind(c, "Create", nativeFn(varrayCreate));
    t.bind(c, "Release", nativeFn(varrayRelease));
    t.bind(c, "item", nativeFn(varrayItem));
    t.bind(c, "resize", nativeFn(varrayResize));
    t.bind(c, "size", nativeFn(varraySize));
}

// Slot 0 is the variant, so a setter's value is read from slot 1 with the accessor of its type,
// which fixes the kind variantSet stores.
void bindVariantNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Variant";
    t.bind(c, "Create", nativeFn(variantCreate));
    t.bind(c, "Release", nativeFn(variantRelease));
    t.bind(c, "clear", nativeFn([](NativeArgs& a) {
               a.variant(0).clear();
               return a.none();
           }));
    t.bind(c, "compare", nativeFn([](NativeArgs& a) {
               const IVariant& x = a.variant(0);
               // The order matters: the variant in slot 0 is compared with the one in slot 1, and
               // swapping them would swap the answer's direction.
               return a.ret(static_cast<std::int32_t>(x.compare(a.variant(1))));
           }));
    t.bind(c, "isNull", nativeFn([](NativeArgs& a) { return a.ret(a.variant(0).isNull()); }));
    t.bind(c, "setBoolean", nativeFn([](NativeArgs& a) { return variantSet(a, a.b(1)); }));
    t.bind(c, "setDate", nativeFn(variantSetDate));
    t.bind(c, "setDictionary", nativeFn(variantSetDictionary));
    t.bind(c, "setDouble", nativeFn([](NativeArgs& a) { return variantSet(a, a.d(1)); }));
    t.bind(c, "setFloat", nativeFn([](NativeArgs& a) { return variantSet(a, a.f(1)); }));
    t.bind(c, "setInt", nativeFn([](NativeArgs& a) { return variantSet(a, a.i(1)); }));
    t.bind(c, "setString", nativeFn([](NativeArgs& a) { return variantSet(a, a.s(1)); }));
    t.bind(c, "setVariant", nativeFn(variantSetVariant));
    t.bind(c, "toBoolean", nativeFn([](NativeArgs& a) { return a.ret(a.variant(0).toBool()); }));
    t.bind(c, "toDate", nativeFn(variantToDate));
    t.bind(c, "toDictionary", nativeFn(variantToDictionary));
    t.bind(c, "toDouble", nativeFn([](NativeArgs& a) { return a.ret(a.variant(0).toDouble()); }));
    t.bind(c, "toFloat", nativeFn([](NativeArgs& a) { return a.ret(a.variant(0).toFloat()); }));
    t.bind(c, "toInt", nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int32_t>(a.variant(0).toInt())); }));
    t.bind(c, "toString", nativeFn([](NativeArgs& a) { return a.retString(a.variant(0).toString()); }));
    t.bind(c, "toVArray", nativeFn(variantToVArray));
}

void bindLangValueNatives(NativeBindingTable& t)
{
    t.bind("ovo.lang.Boolean", "toString",
           nativeFn([](NativeArgs& a) { return a.retString(a.b(0) ? "true" : "false"); }));
    t.bind("ovo.lang.Character", "toString", nativeFn([](NativeArgs& a) {
               // Keeps only the low byte of the character: 0x141 gives "A", the same as 0x41.
               return a.retString(TWString(1, static_cast<char>(a.i(0) & 0xFF)));
           }));
    t.bind("ovo.lang.Double", "toString", nativeFn([](NativeArgs& a) { return a.retString(formatG(a.d(0))); }));
    // Does not fail on text without a number but answers 0, and ignores whatever follows the
    // number.
    t.bind("ovo.lang.Double", "valueOf", nativeFn([](NativeArgs& a) { return a.ret(leadingNumber(a.s(0))); }));
    t.bind("ovo.lang.Float", "toString",
           nativeFn([](NativeArgs& a) { return a.retString(formatG(static_cast<double>(a.f(0)))); }));
    t.bind("ovo.lang.Float", "valueOf",
           nativeFn([](NativeArgs& a) { return a.ret(static_cast<float>(leadingNumber(a.s(0)))); }));
}

} // namespace TW
