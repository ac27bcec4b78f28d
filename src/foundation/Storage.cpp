/*
 * Turns typed values into bytes and back on top of the virtual read and write that a subclass
 * supplies. Numbers pass through writeFixed and readFixed, which apply the data order; lengths and
 * counts go through the compact integer code. Variants, dictionaries and arrays call one another
 * recursively, carrying a depth that bounds the recursion. The stream records neither the compact
 * flag nor the byte order, so a reader must be set as the writer was before the first value. Each
 * write routine has a read counterpart that must change with it.
 */
#include "foundation/Storage.h"

#include "foundation/IException.h"
#include "foundation/NameAtom.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace TW {

namespace {

constexpr const char* kBadVariantType = "default case: unexpected IVariant::type() in Storage stream operator";

using TW::ByteOrder;

template <class T>
T swapped(T v)
{
    return ByteOrder::swapped(v);
}

[[noreturn]] void throwNesting(const char* what)
{
    throw IException(ErrorCode::General, formatString(96, "Storage::%s nesting too deep (> %u)", what, Storage::MaxNesting));
}

} // namespace

// ---- Storage: settings and fixed-width values

void Storage::setForeignByteOrder(bool foreign)
{
    // The choice is relative to this machine: on a little-endian one, true selects big and false
    // little. Passing false on a big-endian machine therefore moves the data order away from its
    // initial little.
    const int machine = m_byteOrder.order();
    m_dataOrder = foreign ? (machine == ByteOrderCode::Little ? ByteOrderCode::Big : ByteOrderCode::Little) : machine;
}

template <class T>
void Storage::writeFixed(T v)
{
    // v is a by-value copy, so converting it in place leaves the caller's number alone.
    v = m_byteOrder.convert(v, m_dataOrder);
    write(&v, sizeof v);
}

template <class T>
T Storage::readFixed()
{
    T v{};
    read(&v, sizeof v);
    return m_byteOrder.convert(v, m_dataOrder);
}

char Storage::readByte()
{
    char c = 0;
    read(&c, 1);
    return c;
}

bool Storage::readBool()
{
    return readByte() != 0;
}

Storage& Storage::operator<<(short v)
{
    writeFixed<std::int16_t>(v);
    return *this;
}

Storage& Storage::operator>>(short& v)
{
    v = readFixed<std::int16_t>();
    return *this;
}

Storage& Storage::operator<<(unsigned short v)
{
    writeFixed<std::uint16_t>(v);
    return *this;
}

Storage& Storage::operator>>(unsigned short& v)
{
    v = readFixed<std::uint16_t>();
    return *this;
}

Storage& Storage::operator<<(float v)
{
    writeFixed(v);
    return *this;
}

Storage& Storage::operator>>(float& v)
{
    v = readFixed<float>();
    return *this;
}

Storage& Storage::operator<<(double v)
{
    writeFixed(v);
    return *this;
}

Storage& Storage::operator>>(double& v)
{
    v = readFixed<double>();
    return *this;
}

// ---- Compact integers

void Storage::writeCompactUInt(std::uint32_t v)
{
    // The compact form gives one byte up to 253, because 0xFE and 0xFF are markers for a 2-byte or
    // 4-byte value that follows. In little order 300 becomes FE 2C 01. 65535 would fit 16 bits but
    // takes the 4-byte form.
    if (!m_compact) {
        writeFixed(v);
    } else if (v <= 253) {
        writeByte(static_cast<char>(v));
    } else if (v <= 65534) {
        writeByte(static_cast<char>(0xFE));
        writeFixed(static_cast<std::uint16_t>(v));
    } else {
        writeByte(static_cast<char>(0xFF));
        writeFixed(v);
    }
}

std::uint32_t Storage::readCompactUInt()
{
    if (!m_compact)
        return readFixed<std::uint32_t>();
    // The unsigned cast is needed where char is signed: 0xFE would otherwise read as -2 and pass
    // as a small value.
    const auto b = static_cast<unsigned char>(readByte());
    if (b < 0xFE)
        return b;
    if (b == 0xFE)
        return readFixed<std::uint16_t>();
    return readFixed<std::uint32_t>();
}

void Storage::writeCompactInt(std::int32_t v)
{
    // The markers here are 0x7E and 0x7F, that is 126 and 127, so the one-byte form must stop at
    // 125. -127 is outside the one-byte range and goes out as 7E 81 FF in little order.
    if (!m_compact) {
        writeFixed(v);
    } else if (v >= -126 && v <= 125) {
        writeByte(static_cast<char>(v));
    } else if (v >= -32766 && v <= 32766) {
        writeByte(0x7E);
        writeFixed(static_cast<std::int16_t>(v));
    } else {
        writeByte(0x7F);
        writeFixed(v);
    }
}

std::int32_t Storage::readCompactInt()
{
    if (!m_compact)
        return readFixed<std::int32_t>();
    // Signed on purpose: bytes 0x80 and up are the negative one-byte values, and only 126 and 127
    // announce more bytes.
    const auto s = static_cast<signed char>(readByte());
    if (s <= 125)
        return s;
    if (s == 126)
        return readFixed<std::int16_t>();
    return readFixed<std::int32_t>();
}

void Storage::writeCompactInt64(std::int64_t v)
{
    // Three markers are needed for the 2, 4 and 8-byte forms, so one byte ends at 124, not 125.
    // The encoding differs from writeCompactInt: 125 is the single byte 7D there but 7D 7D 00
    // here, so a value must be read with the matching function.
    if (!m_compact) {
        writeFixed(v);
    } else if (v >= -125 && v <= 124) {
        writeByte(static_cast<char>(v));
    } else if (v >= -32766 && v <= 32766) {
        writeByte(0x7D);
        writeFixed(static_cast<std::int16_t>(v));
    } else if (v >= -2147483646LL && v <= 2147483646LL) {
        writeByte(0x7E);
        writeFixed(static_cast<std::int32_t>(v));
    } else {
        writeByte(0x7F);
        writeFixed(v);
    }
}

std::int64_t Storage::readCompactInt64()
{
    if (!m_compact)
        return readFixed<std::int64_t>();
    const auto s = static_cast<signed char>(readByte());
    if (s <= 124)
        return s;
    if (s == 125)
        return readFixed<std::int16_t>();
    if (s == 126)
        return readFixed<std::int32_t>();
    return readFixed<std::int64_t>();
}

void Storage::writeUInt32BE(std::uint32_t v)
{
    // Shifting picks the bytes by value, so neither the machine's order nor the data order
    // matters.
    for (int shift = 24; shift >= 0; shift -= 8)
        writeByte(static_cast<char>((v >> shift) & 0xFF));
}

std::uint32_t Storage::readUInt32BE()
{
    std::uint32_t v = 0;
    // Without the unsigned cast a byte of 0x80 or more could be sign-extended and overwrite the
    // bits already gathered.
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(readByte());
    return v;
}

// ---- Strings and blobs

void Storage::writeLength(std::size_t n)
{
    // A longer length would be cut to 32 bits and the data after it misread.
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw IException(ErrorCode::General, "Storage::operator<< length above 4 GiB");
    writeCompactUInt(static_cast<std::uint32_t>(n));
}

Storage& Storage::writeText(std::string_view s)
{
    writeLength(s.size());
    if (!s.empty())
        write(s.data(), s.size());
    return *this;
}

template <class Units>
void Storage::readChunked(Units& out, std::uint64_t n)
{
    using Unit = typename Units::value_type;
    // Counted in units, so wide strings take half as many per chunk as byte strings. A blob of
    // 200000 bytes arrives as three reads of 65536 and one of 3392. If a read throws, out keeps a
    // partial content.
    constexpr std::uint64_t perChunk = ReadChunk / sizeof(Unit);
    out.clear();
    std::uint64_t done = 0;
    while (done < n) {
        const auto chunk = static_cast<std::size_t>(std::min(n - done, perChunk));
        out.resize(static_cast<std::size_t>(done) + chunk);
        read(out.data() + done, chunk * sizeof(Unit));
        done += chunk;
    }
}

Storage& Storage::operator>>(TWString& s)
{
    const std::uint32_t n = readCompactUInt();
    // Checked before the string is touched, so a refused length leaves s as it was. The length
    // itself is already consumed.
    if (n > m_maxStringLength)
        throw IException(ErrorCode::General,
                         formatString(64, "Storage::operator>>(String&) overflow (%u > %u)", n, m_maxStringLength));
    readChunked(s, n);
    return *this;
}

Storage& Storage::operator<<(const TWWString& s)
{
    writeLength(s.size());
    if (s.empty())
        return *this;
    if (!needsSwap()) {
        write(s.data(), s.size() * sizeof(char16_t));
    } else {
        // The source is const, so the units are swapped in a copy.
        TWWString copy(s);
        m_byteOrder.convert(copy, m_dataOrder);
        write(copy.data(), copy.size() * sizeof(char16_t));
    }
    return *this;
}

Storage& Storage::operator>>(TWWString& s)
{
    // Counts UTF-16 units, not bytes, and the limit is compared with that count.
    const std::uint32_t n = readCompactUInt();
    if (n > m_maxStringLength)
        throw IException(ErrorCode::General,
                         formatString(64, "Storage::operator>>(WString&) overflow (%u > %u)", n, m_maxStringLength));
    readChunked(s, n);
    m_byteOrder.convert(s, m_dataOrder);
    return *this;
}

Storage& Storage::operator<<(const Blob& b)
{
    writeLength(b.size());
    if (!b.empty())
        write(b.data(), b.size());
    return *this;
}

Storage& Storage::operator>>(Blob& b)
{
    // The maximum string length does not apply to blobs; only the chunked reading limits what a
    // wrong count can allocate.
    readChunked(b, readCompactUInt());
    return *this;
}

// ---- Variants, dictionaries, arrays, sections

Storage& Storage::operator<<(const IVariant& v)
{
    writeVariant(v, 0);
    return *this;
}

Storage& Storage::operator>>(IVariant& v)
{
    readVariant(v, 0);
    return *this;
}

Storage& Storage::operator<<(const VDictionary& d)
{
    writeDictionary(&d, 0);
    return *this;
}

Storage& Storage::operator>>(VDictionary& d)
{
    readDictionary(d, 0);
    return *this;
}

Storage& Storage::operator<<(const VArray& a)
{
    writeArray(a, 0);
    return *this;
}

Storage& Storage::operator>>(VArray& a)
{
    readArray(a, 0);
    return *this;
}

void Storage::writeVariant(const IVariant& v, unsigned depth)
{
    const int type = v.type();
    // Tested before the type byte goes out, so a refused variant adds nothing of its own to the
    // stream. The codes are written as they are: renumbering the IVariant types would change the
    // stored format.
    if (type < IVariant::TNull || type > IVariant::TInt64)
        throw IException(ErrorCode::CheckFailed, kBadVariantType);
    writeByte(static_cast<char>(type));
    switch (type) {
    case IVariant::TNull:
        break;
    case IVariant::TBool:
        writeBool(v.toBool());
        break;
    case IVariant::TChar:
        writeByte(v.toChar());
        break;
    case IVariant::TShort:
        *this << v.toShort();
        break;
    case IVariant::TInt:
        writeCompactInt(v.toInt());
        break;
    case IVariant::TDouble:
        *this << v.toDouble();
        break;
    case IVariant::TString:
    // Atoms are stored as their text, not as a number; the type byte alone tells the reader to
    // intern it again.
    case IVariant::TAtom:
        *this << v.toStringRef();
        break;
    case IVariant::TTime:
        writeCompactUInt(static_cast<std::uint32_t>(v.toTime().seconds()));
        break;
    case IVariant::TDate:
        *this << v.toDate().toOleDate();
        break;
    case IVariant::TBlob:
        *this << v.toBlobRef();
        break;
    case IVariant::TFloat:
        *this << v.toFloat();
        break;
    case IVariant::TDictionary:
        writeDictionary(v.dictionary(), depth + 1);
        break;
    case IVariant::TArray:
        writeArray(v.toVArray(), depth + 1);
        break;
    case IVariant::TInt64:
        writeCompactInt64(v.toLongLong());
        break;
    }
}

void Storage::readVariant(IVariant& v, unsigned depth)
{
    const auto type = static_cast<unsigned char>(readByte());
    switch (type) {
    case IVariant::TNull:
        // Needed when the target already holds a value, as with a repeated dictionary key.
        v.clear();
        break;
    case IVariant::TBool:
        v = readBool();
        break;
    case IVariant::TChar:
        v = readByte();
        break;
    case IVariant::TShort:
        v = readFixed<std::int16_t>();
        break;
    case IVariant::TInt:
        v = readCompactInt();
        break;
    case IVariant::TDouble:
        v = readFixed<double>();
        break;
    case IVariant::TString: {
        TWString s;
        *this >> s;
        v = std::move(s);
        break;
    }
    case IVariant::TTime:
        v = ITime(static_cast<std::int64_t>(readCompactUInt()));
        break;
    case IVariant::TDate:
        v = IDate(readFixed<double>());
        break;
    case IVariant::TAtom: {
        TWString s;
        *this >> s;
        v = NameAtomTable::intern(s);
        break;
    }
    case IVariant::TBlob: {
        Blob b;
        *this >> b;
        v = std::move(b);
        break;
    }
    case IVariant::TFloat:
        v = readFixed<float>();
        break;
    case IVariant::TDictionary: {
        auto d = makeCounted<VDictionary>();
        readDictionary(*d, depth + 1);
        v = d;
        break;
    }
    case IVariant::TArray: {
        VArray a;
        readArray(a, depth + 1);
        v = std::move(a);
        break;
    }
    case IVariant::TInt64:
        v = static_cast<long long>(readCompactInt64());
        break;
    default:
        throw IException(ErrorCode::CheckFailed, kBadVariantType);
    }
}

void Storage::writeDictionary(const VDictionary* d, unsigned depth)
{
    // A dictionary streamed directly starts at depth 0, so 257 levels pass; inside a variant the
    // outermost container is already at 1, so 256 do. The levels above have been partly written
    // when this throws.
    if (depth > MaxNesting)
        throwNesting("operator<<");
    // A null dictionary is stored as an empty one and comes back as such, not as null.
    if (!d) {
        writeCompactUInt(0);
        return;
    }
    writeLength(d->size());
    for (const auto& [key, value] : *d) {
        *this << key;
        writeVariant(value, depth);
    }
}

void Storage::readDictionary(VDictionary& d, unsigned depth)
{
    if (depth > MaxNesting)
        throwNesting("operator>>");
    const std::uint32_t n = readCompactUInt();
    TWString key;
    for (std::uint32_t i = 0; i < n; ++i) {
        *this >> key;
        // The value is read straight into the entry, so a failure midway leaves d with the entries
        // read so far.
        readVariant(d[key], depth);
    }
}

void Storage::writeArray(const VArray& a, unsigned depth)
{
    if (depth > MaxNesting)
        throwNesting("operator<<");
    writeLength(a.size());
    for (const IVariant& v : a)
        writeVariant(v, depth);
}

void Storage::readArray(VArray& a, unsigned depth)
{
    if (depth > MaxNesting)
        throwNesting("operator>>");
    const std::uint32_t n = readCompactUInt();
    // Grown as elements arrive: the count alone decides no allocation.
    VArray elements;
    for (std::uint32_t i = 0; i < n; ++i)
        readVariant(elements.emplace_back(), depth);
    // Handed over only once complete: if an element fails to read, a keeps its old content.
    a = std::move(elements);
}

Storage& Storage::operator<<(const SectionMap& m)
{
    writeLength(m.size());
    for (const auto& [name, section] : m) {
        *this << name;
        // Nesting is counted afresh for each section, and a null section is written as an empty
        // dictionary.
        writeDictionary(section.get(), 0);
    }
    return *this;
}

Storage& Storage::operator>>(SectionMap& m)
{
    const std::uint32_t n = readCompactUInt();
    TWString name;
    for (std::uint32_t i = 0; i < n; ++i) {
        *this >> name;
        // A fresh dictionary per section makes a repeated name replace the earlier section instead
        // of merging with it. It is filed only after a full read, so a failure keeps the finished
        // sections and drops the broken one.
        auto section = makeCounted<VDictionary>();
        readDictionary(*section, 0);
        m[name] = section;
    }
    return *this;
}

} // namespace TW
