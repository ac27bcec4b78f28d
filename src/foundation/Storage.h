#pragma once
// Storage: the byte stream under every binary format of the program. Subclasses move
// bytes (file, memory, null, cipher, gzip, checksum); the base encodes values on top
// of them in one fixed way: fixed-width numbers in the stream's byte order, compact
// integers whose size follows their magnitude, length-prefixed strings and the stored
// form of variants, dictionaries, arrays and section maps.
//
// Reads never return short: a stream that cannot deliver what is asked throws
// IException, so callers do not check counts. A stream whose read failed is
// abandoned: its position is then of no use.
#include "foundation/SeekOrigin.h"
#include "foundation/ByteOrder.h"
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"
#include "foundation/Variant.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace TW {

class Storage {
public:
    // Reads longer than this wait for the bytes to arrive before more memory is
    // taken, so that a damaged length fails as a read past the end.
    static constexpr std::size_t ReadChunk = 64 * 1024;
    // Variants nested deeper than this are refused, both ways: reading and freeing
    // them recurses once per level.
    static constexpr unsigned MaxNesting = 256;

    Storage() = default;
    Storage(const Storage& o) = default;
    // Copies the settings only: maximum string length, compact and writing flags,
    // byte orders; never data or position.
    Storage& operator=(const Storage& o) = default;
    virtual ~Storage() = default;

    // Appends or overwrites n bytes at the position; the bytes written.
    virtual std::size_t write(const void* data, std::size_t n) = 0;
    // Reads exactly n bytes or throws; gives n.
    virtual std::size_t read(void* data, std::size_t n) = 0;
    virtual std::uint64_t size() = 0;
    virtual std::uint64_t position() = 0;
    // whence 0 from the start, 1 from the end, 2 from the current position.
    virtual bool seek(std::int64_t offset, SeekOrigin whence) = 0;
    virtual bool canSeek() const = 0;

    std::uint32_t maxStringLength() const { return m_maxStringLength; }
    void setMaxStringLength(std::uint32_t n) { m_maxStringLength = n; }
    bool compact() const { return m_compact; }
    void setCompact(bool on) { m_compact = on; }
    bool isWriting() const { return m_writing; }
    void setWriting(bool on) { m_writing = on; }
    int dataOrder() const { return m_dataOrder; }
    const ByteOrder& byteOrder() const { return m_byteOrder; }
    // true: the opposite of the machine's order; false: the machine's.
    void setForeignByteOrder(bool foreign);
    bool needsSwap() const { return m_byteOrder.differs(m_dataOrder); }

    // Single bytes and bools.
    char readByte();
    void writeByte(char c) { write(&c, 1); }
    bool readBool();
    void writeBool(bool b) { writeByte(b ? 1 : 0); }
    Storage& operator<<(char c) { writeByte(c); return *this; }
    Storage& operator>>(char& c) { c = readByte(); return *this; }
    Storage& operator<<(bool b) { writeBool(b); return *this; }
    Storage& operator>>(bool& b) { b = readBool(); return *this; }

    // Fixed-width numbers in the data order.
    Storage& operator<<(short v);
    Storage& operator>>(short& v);
    Storage& operator<<(unsigned short v);
    Storage& operator>>(unsigned short& v);
    Storage& operator<<(float v);
    Storage& operator>>(float& v);
    Storage& operator<<(double v);
    Storage& operator>>(double& v);

    // Compact integers (plain 4 or 8 bytes when the compact flag is off).
    void writeCompactUInt(std::uint32_t v);
    std::uint32_t readCompactUInt();
    void writeCompactInt(std::int32_t v);
    std::int32_t readCompactInt();
    void writeCompactInt64(std::int64_t v);
    std::int64_t readCompactInt64();
    Storage& operator<<(unsigned int v) { writeCompactUInt(v); return *this; }
    Storage& operator>>(unsigned int& v) { v = readCompactUInt(); return *this; }

    // Four bytes, most significant first, whatever the data order: signatures and
    // format versions.
    void writeUInt32BE(std::uint32_t v);
    std::uint32_t readUInt32BE();

    // Strings: the compact byte length, then the bytes.
    Storage& operator<<(const TWString& s) { return writeText(s.view()); }
    Storage& operator<<(const std::string& s) { return writeText(s); }
    Storage& operator<<(const char* s) { return writeText(s ? std::string_view(s) : std::string_view()); }
    Storage& operator>>(TWString& s);
    // Wide strings: the length in UTF-16 units, then two bytes a unit in the data order.
    Storage& operator<<(const TWWString& s);
    Storage& operator>>(TWWString& s);
    void writeWString(const TWWString& s) { *this << s; }
    void readWString(TWWString& s) { *this >> s; }
    // Blobs: the compact byte count, then the bytes.
    Storage& operator<<(const Blob& b);
    Storage& operator>>(Blob& b);

    // A type byte, then the payload. Object pointers (15) cannot be stored: code 3.
    Storage& operator<<(const IVariant& v);
    Storage& operator>>(IVariant& v);
    // The entry count, then key and value per entry in key order. Reading adds the
    // entries to what the dictionary holds; a repeated key keeps the later value.
    Storage& operator<<(const VDictionary& d);
    Storage& operator>>(VDictionary& d);
    // The element count, then the elements. Reading replaces the content.
    Storage& operator<<(const VArray& a);
    Storage& operator>>(VArray& a);
    // The section count, then name and dictionary per section in name order. Reading
    // replaces a section of the same name.
    Storage& operator<<(const SectionMap& m);
    Storage& operator>>(SectionMap& m);

private:
    // Reads n units into out (a string or byte vector), growing it only as the bytes
    // arrive.
    template <class Units>
    void readChunked(Units& out, std::uint64_t n);
    Storage& writeText(std::string_view s);
    void writeLength(std::size_t n);
    template <class T>
    void writeFixed(T v);
    template <class T>
    T readFixed();
    void writeVariant(const IVariant& v, unsigned depth);
    void readVariant(IVariant& v, unsigned depth);
    void writeDictionary(const VDictionary* d, unsigned depth);
    void readDictionary(VDictionary& d, unsigned depth);
    void writeArray(const VArray& a, unsigned depth);
    void readArray(VArray& a, unsigned depth);

    std::uint32_t m_maxStringLength = 4294967294u;
    bool m_compact = true;
    bool m_writing = false;
    ByteOrder m_byteOrder;
    int m_dataOrder = ByteOrderCode::Little;
};

} // namespace TW
