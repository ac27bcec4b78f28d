/*
 * Implements the life cycle, conversions, text form and comparison of IVariant, where m_type
 * decides which member of the payload union is valid. Constructors and assignments keep the two in
 * step, and freePayload gives back what the heap types own. Conversions read the payload without
 * changing it; convertedTo picks one by type number and serves both convertTo and compare. Text
 * output for the other types runs through appendText, which recurses into arrays and dictionaries.
 * Equality and order of two values of one type meet in relate, while compare first brings mixed
 * types to a common one.
 */
#include "foundation/Variant.h"

#include "foundation/IException.h"
#include "foundation/TextNumbers.h"
#include "foundation/VDictionary.h"
#include "platform/NeverDestroyed.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <functional>
#include <type_traits>
#include <utility>

namespace TW {

namespace {

const char* const TimeTextFormat = "%m/%d/%Y %H:%M:%S";

// Gives toStringRef an object to refer to when an atom is null; a local string would be gone on
// return.
const TWString& emptyText()
{
    static const NeverDestroyed<TWString> empty;
    return *empty;
}

bool isAggregate(int type)
{
    return type == IVariant::TBlob || type == IVariant::TDictionary || type == IVariant::TArray;
}

bool isTrueChar(char c)
{
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || c == '1';
}

// Truncation toward zero that stays defined outside the target range (held at the
// limits; NaN gives 0).
std::int32_t truncToInt32(double d)
{
    // NaN fails both range tests below and would reach the cast, which is undefined for it, so it
    // is caught first.
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return static_cast<std::int32_t>(d);
}

std::int64_t truncToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // As a double this limit rounds up to 2^63, which no longer fits. The test with >= therefore
    // holds 2^63 itself at INT64_MAX, while the next lower double, 2^63 - 1024, is still converted
    // exactly.
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<std::int64_t>(d);
}

// Rounds to float as the hardware does, without the undefined cast for values
// beyond the float range.
float narrowToFloat(double d)
{
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
        // FLT_MAX is 2^128 - 2^104, so this value lies halfway between it and 2^128.
        // Round-to-nearest-even sends the halfway case to infinity, hence >= in the next line;
        // anything smaller goes back to FLT_MAX.
        const double roundsToInfinity = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
        const float magnitude = std::fabs(d) >= roundsToInfinity ? HUGE_VALF : FLT_MAX;
        return d < 0 ? -magnitude : magnitude;
    }
    return static_cast<float>(d);
}

template <class T>
void appendInteger(TWString& out, T v)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars has enough
    // room. It writes no terminating zero; the length comes from the end pointer.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, static_cast<std::size_t>(r.ptr - buffer));
}

// printf "%g".
void appendDouble(TWString& out, double v)
{
    char buffer[64];
    // Six significant digits: 1234567.0 gives 1.23457e+06 and 0.5 gives 0.5. to_chars ignores the
    // locale, so the decimal point stays a point.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
    out.append(buffer, static_cast<std::size_t>(r.ptr - buffer));
}

// Declared ahead because appendArray and appendText call each other for nested arrays.
void appendText(TWString& out, const IVariant& v);

void appendArray(TWString& out, const VArray& array)
{
    out += '(';
    bool first = true;
    for (const IVariant& element : array) {
        if (!first)
            out += ", ";
        first = false;
        appendText(out, element);
    }
    out += ')';
}

} // namespace

// ---- construction -------------------------------------------------------------

IVariant::IVariant(const char* s) : IVariant()
{
    if (s)
        hold(new TWString(s));
}

// Delegating to the null constructor first matters when the allocation throws: the destructor then
// runs on a null variant and has nothing to free. hold() sets payload and type only once the heap
// object exists.
IVariant::IVariant(const TWString& s) : IVariant() { hold(new TWString(s)); }
IVariant::IVariant(TWString&& s) : IVariant() { hold(new TWString(std::move(s))); }
IVariant::IVariant(const std::string& s) : IVariant() { hold(new TWString(s)); }
IVariant::IVariant(std::string&& s) : IVariant() { hold(new TWString(std::move(s))); }
IVariant::IVariant(std::string_view s) : IVariant() { hold(new TWString(s)); }
IVariant::IVariant(const Blob& b) : IVariant() { hold(new Blob(b)); }
IVariant::IVariant(Blob&& b) : IVariant() { hold(new Blob(std::move(b))); }
IVariant::IVariant(const VArray& a) : IVariant() { hold(new VArray(a)); }
IVariant::IVariant(VArray&& a) : IVariant() { hold(new VArray(std::move(a))); }
IVariant::IVariant(const VDictionary& d) : IVariant() { hold(new VDictionary(d)); }

IVariant::IVariant(const CountedPointer<VDictionary>& d) : IVariant()
{
    // The reference taken here belongs to the payload and is given back in freePayload.
    hold(CountedBody::addRef(d.get()));
}

IVariant::IVariant(const IVariant& o) : IVariant()
{
    switch (o.m_type) {
    case TString:
        hold(new TWString(*o.m_value.str));
        break;
    case TBlob:
        hold(new Blob(*o.m_value.blob));
        break;
    case TArray:
        hold(new VArray(*o.m_value.array));
        break;
    case TDictionary:
        // A dictionary variant may hold a null pointer; the copy keeps both the type and the null.
        hold(o.m_value.dict ? new VDictionary(*o.m_value.dict) : nullptr);
        break;
    default:
        // The remaining types live in the union itself, atoms and object pointers included, so
        // copying the union is enough; the objects pointed to are not owned.
        m_value = o.m_value;
        m_type = o.m_type;
        break;
    }
}

IVariant& IVariant::operator=(const IVariant& o)
{
    // The copy is complete before the old payload is freed. If copying throws, this variant keeps
    // its value.
    if (this != &o)
        *this = IVariant(o);
    return *this;
}

IVariant& IVariant::operator=(IVariant&& o) noexcept
{
    if (this != &o) {
        // Detach the source first: it may live inside this variant's own payload.
        const int type = o.m_type;
        const Payload value = o.m_value;
        o.m_type = TNull;
        o.m_value.i64 = 0;
        // When an element of this variant's own array is assigned to it, this call deletes the
        // array and o with it, so o must not be touched from here on.
        clear();
        m_type = type;
        m_value = value;
    }
    return *this;
}

IVariant& IVariant::operator=(const CountedPointer<VDictionary>& d)
{
    if (m_type != TDictionary)
        return *this = IVariant(d);
    VDictionary* old = m_value.dict;
    // The new reference is taken before the old one is released. In the other order, assigning the
    // dictionary already held could drop its last reference and destroy it before it is stored
    // again.
    m_value.dict = CountedBody::addRef(d.get());
    CountedBody::release(old);
    return *this;
}

void IVariant::adoptString(std::unique_ptr<TWString> s)
{
    clear();
    if (s)
        hold(s.release());
}

void IVariant::adoptVArray(std::unique_ptr<VArray> a)
{
    clear();
    if (a)
        hold(a.release());
}

void IVariant::adoptBlob(std::unique_ptr<Blob> b)
{
    clear();
    if (b)
        hold(b.release());
}

void IVariant::freePayload() noexcept
{
    // clear() calls this for type numbers from TString up, which include times, dates, atoms and
    // other types without a heap payload; those fall to the default. The type is not reset here,
    // so the caller has to do it before the payload can be used again.
    switch (m_type) {
    case TString:
        delete m_value.str;
        break;
    case TBlob:
        delete m_value.blob;
        break;
    case TArray:
        delete m_value.array;
        break;
    case TDictionary:
        CountedBody::release(m_value.dict);
        break;
    default:
        break;
    }
}

// ---- references ----------------------------------------------------------------

const TWString& IVariant::toStringRef() const
{
    if (m_type == TString)
        return *m_value.str;
    if (m_type == TAtom)
        return m_value.atom ? *m_value.atom : emptyText();
    throw IException(ErrorCode::ConversionNotSupported, "IVariant::toStringRef - conversion not suppored");
}

const Blob& IVariant::toBlobRef() const
{
    if (m_type != TBlob)
        throw IException(ErrorCode::ConversionNotSupported, "IVariant::toBlobRef - conversion not suppored");
    return *m_value.blob;
}

const VArray& IVariant::toVArray() const
{
    if (m_type != TArray)
        throw IException(ErrorCode::ConversionNotSupported, "IVariant::toVArray - conversion not supported");
    return *m_value.array;
}

VArray& IVariant::toVArray()
{
    // Reuses the type check of the const overload; dropping const is allowed because this variant
    // itself is not const here.
    return const_cast<VArray&>(static_cast<const IVariant*>(this)->toVArray());
}

VArray& IVariant::makeVArray()
{
    // Whatever the type was, an array is held afterwards: null becomes an empty one, and an int 5
    // becomes an array with that one element.
    convertTo(TArray);
    return *m_value.array;
}

// ---- conversions -----------------------------------------------------------------

bool IVariant::toBool() const
{
    switch (m_type) {
    case TBool:
        return m_value.b;
    case TChar:
        // A char is judged as a letter, not as a number: '1' and 'y' are true, while a char with
        // the numeric value 1 is false.
        return isTrueChar(static_cast<char>(m_value.c));
    case TShort:
        return m_value.s != 0;
    case TInt:
        return m_value.i != 0;
    case TInt64:
        return m_value.i64 != 0;
    case TDouble:
        return m_value.d != 0.0;
    case TFloat:
        return m_value.f != 0.0f;
    case TString:
    case TAtom: {
        const TWString& s = toStringRef();
        // Only the first character counts: "yes", "True" and "1" are true, "on", "2" and " 1" are
        // false.
        return !s.empty() && isTrueChar(s[0]);
    }
    // An empty dictionary is still true, unlike an empty array; only a null pointer is false.
    case TDictionary:
        return m_value.dict != nullptr;
    case TArray:
        return !m_value.array->empty();
    default:
        return false;
    }
}

bool IVariant::smallInteger(std::int32_t& out) const
{
    switch (m_type) {
    case TBool:
        out = m_value.b ? 1 : 0;
        return true;
    case TChar:
        // The stored char is signed, so the byte 0xE9 gives -23.
        out = m_value.c;
        return true;
    case TShort:
        out = m_value.s;
        return true;
    case TInt:
        out = m_value.i;
        return true;
    default:
        return false;
    }
}

bool IVariant::narrowInteger(std::int32_t& out) const
{
    if (smallInteger(out))
        return true;
    switch (m_type) {
    case TInt64:
        // Integers wrap and floating point is held at the limits: the int64 4294967297 gives 1,
        // the double 1e10 gives 2147483647.
        out = static_cast<std::int32_t>(m_value.i64);
        return true;
    case TDouble:
        out = truncToInt32(m_value.d);
        return true;
    case TFloat:
        out = truncToInt32(m_value.f);
        return true;
    default:
        return false;
    }
}

char IVariant::toChar() const
{
    std::int32_t v;
    // Numbers are taken as a character code, of which the low byte stays: both 65 and 321 give
    // 'A'. Text gives its first character, so "65" gives '6'.
    if (narrowInteger(v))
        return static_cast<char>(v);
    if (m_type == TString || m_type == TAtom) {
        const TWString& s = toStringRef();
        return s.empty() ? 0 : s[0];
    }
    return 0;
}

short IVariant::toShort() const
{
    std::int32_t v;
    // Narrows in two steps: the double 70000.0 becomes the int 70000 and then the short 4464.
    if (narrowInteger(v))
        return static_cast<short>(v);
    if (m_type == TString || m_type == TAtom)
        return static_cast<short>(parseUnsigned32(toStringRef()));
    return 0;
}

int IVariant::toInt() const
{
    std::int32_t v;
    if (narrowInteger(v))
        return v;
    switch (m_type) {
    case TTime:
        // Keeps the low 32 bits of the seconds; toLongLong gives them all. narrowInteger leaves
        // times out, so toShort and toChar give 0 for them.
        return static_cast<int>(m_value.i64);
    case TObject:
        return static_cast<int>(reinterpret_cast<std::intptr_t>(m_value.object));
    case TString:
    case TAtom:
        return static_cast<int>(parseUnsigned32(toStringRef()));
    default:
        return 0;
    }
}

long long IVariant::toLongLong() const
{
    std::int32_t small;
    if (smallInteger(small))
        return small;
    switch (m_type) {
    case TInt64:
    case TTime:
        return m_value.i64;
    case TObject:
        return static_cast<long long>(reinterpret_cast<std::intptr_t>(m_value.object));
    case TDouble:
        return truncToInt64(m_value.d);
    case TFloat:
        return truncToInt64(m_value.f);
    case TString:
    case TAtom:
        return parseSigned64(toStringRef());
    default:
        return 0;
    }
}

double IVariant::toDouble() const
{
    std::int32_t small;
    if (smallInteger(small))
        return small;
    switch (m_type) {
    case TInt64:
        return static_cast<double>(m_value.i64);
    case TDouble:
        return m_value.d;
    case TFloat:
        return m_value.f;
    case TString:
    case TAtom:
        return parseDecimalDouble(toStringRef());
    case TTime:
        // Times and dates become OLE day numbers here, not seconds. A caller that wants the
        // seconds of a time uses toLongLong.
        return IDate(ITime(m_value.i64), false).toOleDate();
    case TDate:
        return toDate().toOleDate();
    default:
        return 0.0;
    }
}

float IVariant::toFloat() const
{
    switch (m_type) {
    case TFloat:
        return m_value.f;
    // Converted directly, because going through double would round twice and could end on a
    // different float.
    case TInt64:
        return static_cast<float>(m_value.i64);
    default:
        return narrowToFloat(toDouble());
    }
}

ITime IVariant::toTime() const
{
    switch (m_type) {
    case TDouble:
    case TFloat:
        return IDate(toDouble()).toTime(true);
    case TString:
    case TAtom:
        return IDate::parse(toStringRef()).toTime(true);
    case TTime:
    case TInt64: // all 64 bits: seconds past 2038 stay intact
        return ITime(m_value.i64);
    case TDate:
        return toDate().toTime(false);
    default:
        // The 32-bit types count as seconds; null and the types toInt has no number for give time
        // 0.
        return ITime(static_cast<std::int64_t>(toInt()));
    }
}

IDate IVariant::toDate() const
{
    switch (m_type) {
    case TDouble:
    case TFloat:
        return IDate(toDouble());
    case TString:
    case TAtom:
        return IDate::parse(toStringRef());
    case TTime:
    case TInt64:
        return IDate(ITime(m_value.i64), false);
    case TDate:
        return IDate::fromDayNumber(m_value.date.dayNumber, m_value.date.secondOfDay);
    default:
        return IDate(ITime(static_cast<std::int64_t>(toInt())), false);
    }
}

namespace {

// Writes to the end of the given text, so nested values need no temporary string for each level.
// It must not call toString for the types that toString sends back here, as the two would recurse
// without end.
void appendText(TWString& out, const IVariant& v)
{
    switch (v.type()) {
    case IVariant::TBool:
        out += v.toBool() ? "true" : "false";
        break;
    case IVariant::TChar:
        // Written as the character itself: the char 'A' gives "A", whereas the short 65 gives
        // "65".
        out += v.toChar();
        break;
    case IVariant::TShort:
        appendInteger(out, v.toShort());
        break;
    case IVariant::TInt:
        appendInteger(out, v.toInt());
        break;
    case IVariant::TInt64:
        appendInteger(out, v.toLongLong());
        break;
    case IVariant::TDouble:
    case IVariant::TFloat:
        appendDouble(out, v.toDouble());
        break;
    case IVariant::TString:
    case IVariant::TAtom:
        out += v.toStringRef();
        break;
    case IVariant::TTime:
        out += v.toTime().format(TimeTextFormat, false);
        break;
    case IVariant::TDate:
        out += v.toDate().format(TimeTextFormat);
        break;
    case IVariant::TBlob:
        out += "BLOB";
        break;
    case IVariant::TDictionary:
        // A null dictionary pointer adds no text.
        if (const VDictionary* d = v.dictionary())
            d->dump(out, 0);
        break;
    case IVariant::TArray:
        appendArray(out, v.toVArray());
        break;
    default: // null and object pointers
        break;
    }
}

} // namespace

TWString IVariant::toString() const
{
    if (m_type == TString)
        return *m_value.str;
    TWString out;
    appendText(out, *this);
    return out;
}

NameAtom IVariant::toAtom() const
{
    // An atom is returned by its pointer, without a table lookup; other values are interned by
    // their text form.
    if (m_type == TAtom)
        return NameAtom(m_value.atom);
    if (m_type == TString)
        return NameAtomTable::intern(*m_value.str);
    return NameAtomTable::intern(toString());
}

Blob IVariant::toBlob() const
{
    if (m_type == TBlob)
        return *m_value.blob;
    // The bytes are those of the text form, not of the binary value: the int 12 gives the two
    // bytes 0x31 0x32.
    const TWString text = toString();
    return Blob(text.begin(), text.end());
}

VArray IVariant::getVArray() const
{
    switch (m_type) {
    case TNull:
        return VArray();
    case TArray:
        return *m_value.array;
    case TString:
        if (m_value.str->startsWith("(")) {
            VArray out;
            // Text such as "(1, 2)" is split at these characters into trimmed pieces. The pieces
            // stay strings, and inner parentheses do not produce nested arrays.
            Tokenizer<TWString> tokens(*m_value.str, "(),");
            TWString token;
            while (!tokens.done()) {
                tokens.nextToken(token);
                out.emplace_back(token.trimmed());
            }
            return out;
        }
        [[fallthrough]];
    default:
        // Any other single value, including text without a leading parenthesis, becomes the one
        // element of a new array.
        return VArray{*this};
    }
}

CountedPointer<VDictionary> IVariant::toDictionary() const
{
    // A dictionary variant with a null pointer takes the other path and gets a new empty
    // dictionary too.
    if (m_type == TDictionary && m_value.dict)
        return CountedPointer<VDictionary>::share(m_value.dict);
    return makeCounted<VDictionary>();
}

void IVariant::getDictionary(CountedPointer<VDictionary>& out) const
{
    out = toDictionary();
}

IVariant IVariant::convertedTo(int type) const
{
    if (type == m_type)
        return *this;
    switch (type) {
    case TBool:
        return IVariant(toBool());
    case TChar:
        return IVariant(toChar());
    case TShort:
        return IVariant(toShort());
    case TInt:
        return IVariant(toInt());
    case TDouble:
        return IVariant(toDouble());
    case TString:
        return IVariant(toString());
    case TTime:
        return IVariant(toTime());
    case TDate:
        return IVariant(toDate());
    case TAtom:
        return IVariant(toAtom());
    case TBlob:
        return IVariant(toBlob());
    case TFloat:
        return IVariant(toFloat());
    case TDictionary:
        // Nothing of the old value is carried over, since no other type converts to a dictionary.
        return IVariant(makeCounted<VDictionary>());
    case TArray:
        return IVariant(getVArray());
    case TInt64:
        return IVariant(toLongLong());
    default:
        return IVariant();
    }
}

void IVariant::convertTo(int type)
{
    // TObject is refused as a target along with unknown numbers. For the rest, the new value is
    // complete before the assignment frees the old payload it was made from.
    if (type == m_type || type < TNull || type > TInt64)
        return;
    *this = convertedTo(type);
}

// ---- comparison --------------------------------------------------------------------

// Equality and order of two values of the same type share one walk over the types;
// they differ only for atoms and object pointers (identity against text order).
template <class Op>
bool IVariant::relate(const IVariant& o, Op op) const
{
    // Both variants must have the same type, because m_type alone selects the union member read on
    // both sides. operator== and operator< check this first, and compare either checks or
    // converts.
    constexpr bool equality = std::is_same_v<Op, std::equal_to<>>;
    const Payload& a = m_value;
    const Payload& b = o.m_value;
    switch (m_type) {
    case TNull:
        return equality;
    case TObject: // never less
        return equality && a.object == b.object;
    case TAtom:
        if (equality)
            return a.atom == b.atom;
        // a null atom first, then by text
        if (!a.atom || !b.atom)
            return !a.atom && b.atom;
        // Reached only for the order, with both atoms non-null; equality has already been settled
        // by comparing pointers.
        return *a.atom < *b.atom;
    case TBool:
        return op(a.b, b.b);
    case TChar:
        return op(a.c, b.c);
    case TShort:
        return op(a.s, b.s);
    case TInt:
        return op(a.i, b.i);
    case TTime:
    case TInt64:
        return op(a.i64, b.i64);
    case TDouble:
        // NaN is neither equal to nor less than anything, so compare gives 1 when either side is
        // NaN.
        return op(a.d, b.d);
    case TFloat:
        return op(a.f, b.f);
    case TString:
        return op(*a.str, *b.str);
    case TDate:
        // The day decides first, and the second of the day only when the days are equal.
        return op(std::pair(a.date.dayNumber, a.date.secondOfDay), std::pair(b.date.dayNumber, b.date.secondOfDay));
    case TBlob:
        return op(*a.blob, *b.blob);
    case TDictionary: // by identity and address
        // Copying a variant makes a new dictionary, so the copy does not equal its original
        // although the contents match; variants sharing one dictionary are equal.
        return op(static_cast<const void*>(a.dict), static_cast<const void*>(b.dict));
    case TArray:
        // Compares element by element with the operators of IVariant, so elements of different
        // types follow the mixed-type rules for order.
        return op(*a.array, *b.array);
    default:
        return false;
    }
}

bool IVariant::operator==(const IVariant& o) const
{
    // Different types are unequal here without any conversion: the int 1 and the double 1.0 are
    // not equal, although compare gives 0 for them.
    return m_type == o.m_type && relate(o, std::equal_to<>());
}

bool IVariant::lessSameType(const IVariant& o) const
{
    return relate(o, std::less<>());
}

bool IVariant::operator<(const IVariant& o) const
{
    if (m_type != o.m_type)
        return compare(o) < 0;
    return lessSameType(o);
}

int IVariant::compare(const IVariant& o) const
{
    // Blobs, dictionaries and arrays have no order against anything, themselves included.
    if (isAggregate(m_type) || isAggregate(o.m_type))
        return -1;
    if (m_type == o.m_type)
        return *this == o ? 0 : (lessSameType(o) ? -1 : 1);
    // Null sorts before every type that gets this far; two nulls were already found equal above.
    if (m_type == TNull)
        return -1;
    if (o.m_type == TNull)
        return 1;
    // Both go to the first of these types that either side has; text when none.
    static constexpr int order[] = {TBool, TDouble, TFloat, TInt64, TTime, TDate, TInt, TShort, TChar};
    // The position in the list decides, not the width of the type. Bool true against the int 5
    // compares as bools and gives 0; the int 10 against the text "9" compares as ints and gives 1,
    // where text order would give -1. Text against an atom finds no entry and stays text.
    int common = TString;
    for (int t : order) {
        if (m_type == t || o.m_type == t) {
            common = t;
            break;
        }
    }
    const IVariant a = convertedTo(common);
    const IVariant b = o.convertedTo(common);
    // Both sides now have the common type, as lessSameType requires.
    return a == b ? 0 : (a.lessSameType(b) ? -1 : 1);
}

StringStream& operator<<(StringStream& s, const IVariant& v)
{
    // Appends straight to the stream's own text, without building a string through toString first.
    appendText(s.str(), v);
    return s;
}

} // namespace TW
