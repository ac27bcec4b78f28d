#pragma once
// IVariant: the program's loosely typed value (configuration values, property
// values, script arguments, message payloads, SQLite columns). Scalars, times and
// dates live inside the variant; strings, blobs and arrays are owned on the heap
// and copied deeply; a dictionary is copied deeply too, and shared only when a
// CountedPointer<VDictionary> is assigned.
#include "foundation/CountedBody.h"
#include "foundation/NameAtom.h"
#include "foundation/StringStream.h"
#include "foundation/TWString.h"
#include "foundation/Time.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace TW {

class IVariant;
class VDictionary;

using VArray = std::vector<IVariant>;
// Raw bytes. A type apart from TWString so that text never becomes a blob by accident.
using Blob = std::vector<std::uint8_t>;

class IVariant {
public:
    // Fixed numbers: they are stored in files and compared across the program.
    enum Type : int {
        TNull = 0,
        TBool = 1,
        TChar = 2,
        TShort = 3,
        TInt = 4,
        TDouble = 5,
        TString = 6,
        TTime = 7,
        TDate = 8,
        TAtom = 9,
        TBlob = 10,
        TFloat = 11,
        TDictionary = 12,
        TArray = 13,
        TInt64 = 14,
        TObject = 15,
    };

    IVariant() noexcept { m_value.i64 = 0; }
    IVariant(std::nullptr_t) noexcept : IVariant() {}
    IVariant(bool v) noexcept : m_type(TBool) { m_value.i64 = 0, m_value.b = v; }
    IVariant(char v) noexcept : m_type(TChar) { m_value.i64 = 0, m_value.c = static_cast<std::int8_t>(v); }
    IVariant(signed char v) noexcept : m_type(TChar) { m_value.i64 = 0, m_value.c = v; }
    IVariant(short v) noexcept : m_type(TShort) { m_value.i64 = 0, m_value.s = v; }
    IVariant(int v) noexcept : m_type(TInt) { m_value.i64 = 0, m_value.i = v; }
    // Kept as the same 32 bits.
    IVariant(unsigned int v) noexcept : m_type(TInt) { m_value.i64 = 0, m_value.i = static_cast<std::int32_t>(v); }
    // long is 64 bits here, so it goes with long long.
    IVariant(long v) noexcept : m_type(TInt64) { m_value.i64 = v; }
    IVariant(unsigned long v) noexcept : m_type(TInt64) { m_value.i64 = static_cast<std::int64_t>(v); }
    IVariant(long long v) noexcept : m_type(TInt64) { m_value.i64 = v; }
    IVariant(unsigned long long v) noexcept : m_type(TInt64) { m_value.i64 = static_cast<std::int64_t>(v); }
    IVariant(double v) noexcept : m_type(TDouble) { m_value.d = v; }
    IVariant(float v) noexcept : m_type(TFloat) { m_value.i64 = 0, m_value.f = v; }
    IVariant(void* p) noexcept : m_type(TObject) { m_value.i64 = 0, m_value.object = p; }
    IVariant(const void* p) noexcept : IVariant(const_cast<void*>(p)) {}
    IVariant(NameAtom a) noexcept : m_type(TAtom) { m_value.i64 = 0, m_value.atom = a.get(); }
    // A null pointer gives the null variant.
    IVariant(const char* s);
    IVariant(const TWString& s);
    IVariant(TWString&& s);
    IVariant(const std::string& s);
    IVariant(std::string&& s);
    IVariant(std::string_view s);
    IVariant(const ITime& t) noexcept : m_type(TTime) { m_value.i64 = t.seconds(); }
    IVariant(const IDate& d) noexcept : m_type(TDate) { m_value.date = {d.dayNumber(), d.secondOfDay()}; }
    IVariant(const Blob& b);
    IVariant(Blob&& b);
    IVariant(const VArray& a);
    IVariant(VArray&& a);
    // A new dictionary copied from the given one.
    IVariant(const VDictionary& d);
    // Shares the dictionary (one more reference).
    IVariant(const CountedPointer<VDictionary>& d);

    IVariant(const IVariant& o);
    IVariant(IVariant&& o) noexcept : m_type(o.m_type), m_value(o.m_value)
    {
        o.m_type = TNull;
        o.m_value.i64 = 0;
    }
    ~IVariant() { clear(); }

    IVariant& operator=(const IVariant& o);
    IVariant& operator=(IVariant&& o) noexcept;
    // Replaces only the held reference when a dictionary is already held.
    IVariant& operator=(const CountedPointer<VDictionary>& d);
    // Every other payload type: the value is built first, then the old one freed, so
    // assigning a part of this variant's own payload is safe.
    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, IVariant> &&
                 !std::is_same_v<std::remove_cvref_t<T>, CountedPointer<VDictionary>>)
    IVariant& operator=(T&& v)
    {
        return *this = IVariant(std::forward<T>(v));
    }

    // Take over a heap object without copying; a null pointer gives the null variant.
    void adoptString(std::unique_ptr<TWString> s);
    void adoptVArray(std::unique_ptr<VArray> a);
    void adoptBlob(std::unique_ptr<Blob> b);

    // Frees the payload and becomes null.
    void clear() noexcept
    {
        if (m_type >= TString)
            freePayload();
        m_type = TNull;
        m_value.i64 = 0;
    }

    int type() const { return m_type; }
    bool isNull() const { return m_type == TNull; }
    // The value of an int (4) or bool (1) variant, for callers that checked the type;
    // what toInt and toBool give for those types, without the call.
    std::int32_t heldInt() const { return m_value.i; }
    bool heldBool() const { return m_value.b; }

    // The held text of a string or atom; 0x1C00 for any other type.
    const TWString& toStringRef() const;
    // The held bytes of a blob; 0x1C00 otherwise.
    const Blob& toBlobRef() const;
    // The held array; 0x1C00 otherwise.
    const VArray& toVArray() const;
    VArray& toVArray();
    // Converts in place to an array and returns it.
    VArray& makeVArray();

    // Conversions; none of them changes the variant or throws for a type mismatch.
    bool toBool() const;
    char toChar() const;
    short toShort() const;
    int toInt() const;
    long long toLongLong() const;
    double toDouble() const;
    float toFloat() const;
    ITime toTime() const;
    IDate toDate() const;
    TWString toString() const;
    NameAtom toAtom() const;
    Blob toBlob() const;
    VArray getVArray() const;
    // For a dictionary the held one, shared; otherwise a new empty one the variant does not keep.
    CountedPointer<VDictionary> toDictionary() const;

    void getString(TWString& out) const { out = toString(); }
    void getBlob(Blob& out) const { out = toBlob(); }
    void getInt(int& out) const { out = toInt(); }
    void getDate(IDate& out) const { out = toDate(); }
    void getTime(ITime& out) const { out = toTime(); }
    void getVArray(VArray& out) const { out = getVArray(); }
    void getAtom(NameAtom& out) const { out = toAtom(); }
    void getDictionary(CountedPointer<VDictionary>& out) const;

    // The held dictionary (12), or null; no reference is added.
    VDictionary* dictionary() const { return m_type == TDictionary ? m_value.dict : nullptr; }

    // Replaces the value by its conversion; nothing happens when the type is already
    // the target or the target is not a convertible type (above 14). 0 clears; 12
    // gives a new empty dictionary.
    void convertTo(int type);

    bool operator==(const IVariant& o) const;
    bool operator!=(const IVariant& o) const { return !(*this == o); }
    bool operator<(const IVariant& o) const;
    // -1, 0 or 1; see the .cpp for the rules across types.
    int compare(const IVariant& o) const;

private:
    struct DatePayload {
        std::int32_t dayNumber;
        std::int32_t secondOfDay;
    };
    union Payload {
        bool b;
        std::int8_t c;
        std::int16_t s;
        std::int32_t i;
        std::int64_t i64; // 64-bit integers and times
        double d;
        float f;
        void* object;
        const TWString* atom;
        DatePayload date;
        TWString* str;
        Blob* blob;
        VArray* array;
        VDictionary* dict; // owns one reference
    };

    void hold(TWString* s) noexcept { m_value.str = s, m_type = TString; }
    void hold(Blob* b) noexcept { m_value.blob = b, m_type = TBlob; }
    void hold(VArray* a) noexcept { m_value.array = a, m_type = TArray; }
    void hold(VDictionary* d) noexcept { m_value.dict = d, m_type = TDictionary; }
    void freePayload() noexcept;
    // bool (0 or 1), char, short and int.
    bool smallInteger(std::int32_t& out) const;
    // The small integers, int64 (low bits) and truncated floating point as 32 bits.
    bool narrowInteger(std::int32_t& out) const;
    template <class Op>
    bool relate(const IVariant& o, Op op) const;
    bool lessSameType(const IVariant& o) const;
    IVariant convertedTo(int type) const;

    int m_type = TNull;
    Payload m_value;
};

// The variant's text form.
StringStream& operator<<(StringStream& s, const IVariant& v);

} // namespace TW
