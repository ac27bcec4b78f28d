/*
 * Checks the binary storage streams byte by byte: values go into a memory stream, the bytes are
 * compared with hex tables, and a stream over the same bytes must give the values back. The
 * helpers at the top do the writing, reading and comparing, and most tables run in both
 * little-endian and big-endian order. Neither the data order nor the compact flag is recorded in
 * the bytes, so the writing and the reading stream must be set alike. Later tests feed truncated,
 * oversized and deeply nested data and expect an exception with a given code and message. The last
 * ones cover buffer growth, seeking, copying, the discarding stream and files in a temporary
 * folder.
 */
#include "foundation/FileStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/Storage.h"

#include "support/Python.h"
#include "support/TempDir.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using namespace TW;
using TWTest::thrownBy;

namespace {

// "04 7e 2c01" -> bytes; blanks are only for reading.
std::string bytesOf(const std::string& hex)
{
    // Blanks are dropped first and the remaining digits are taken in pairs, so grouping in the
    // tables has no effect: "2c 01" and "2c01" both give 0x2c, 0x01. A single digit left at the
    // end is ignored.
    std::string out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

std::string hexOf(const std::string& bytes)
{
    return TWTest::hexOf(bytes);
}

// Turns an expected string into the same form that hexOf gives for real output, so the tables may
// be spaced freely and still compare as plain strings.
std::string compactHex(const std::string& hex)
{
    return hexOf(bytesOf(hex));
}

// Writes with the given action into a fresh stream in either data order.
std::string written(const std::function<void(Storage&)>& action, bool bigEndian = false, bool compact = true)
{
    // The stream is opened for writing, and both settings must be made before the action runs
    // because they decide how each value is laid out. The foreign order is big-endian here, since
    // the machine order is little-endian (see the ByteOrderConverter test).
    MemStorage s(true);
    s.setForeignByteOrder(bigEndian);
    s.setCompact(compact);
    action(s);
    return s.buffer();
}

// Opens the bytes for reading with the compact flag at its default. A test of full-width data has
// to switch the flag off itself.
MemStorage reader(const std::string& bytes, bool bigEndian = false)
{
    MemStorage s(bytes, false);
    s.setForeignByteOrder(bigEndian);
    return s;
}

// Equality that looks into dictionaries (variants compare those by identity).
bool sameValue(const IVariant& a, const IVariant& b)
{
    // Types must match exactly, so an int 5 and a 64-bit 5 are different even though their numbers
    // agree. A lost or changed type tag is therefore noticed.
    if (a.type() != b.type())
        return false;
    if (a.type() == IVariant::TArray) {
        const VArray& x = a.toVArray();
        const VArray& y = b.toVArray();
        // The four-iterator form of equal also compares the lengths, so an array that is only a
        // prefix of the other does not pass.
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), sameValue);
    }
    if (a.type() == IVariant::TDictionary) {
        // Both dictionary pointers are dereferenced without a test, so a dictionary variant passed
        // in must hold one.
        const VDictionary& x = *a.dictionary();
        const VDictionary& y = *b.dictionary();
        // Entries are paired by position, which works as long as both dictionaries iterate in the
        // same order. Values go through sameValue again, so nested containers are compared by
        // content as well.
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [](const auto& p, const auto& q) { return p.first == q.first && sameValue(p.second, q.second); });
    }
    return a == b;
}

// A case of a compact table: the value, the first byte and the payload as written
// little-endian; big-endian data holds the same payload reversed.
struct CompactCase {
    // 64 bits hold the unsigned 32-bit, signed 32-bit and 64-bit test values alike, so one table
    // type serves all three encodings.
    std::int64_t value;
    std::string first;
    std::string payloadLE;
};

// Reverses the whole string of bytes, "2c01" to "012c". This equals a change of byte order only
// because a compact payload is a single integer; it would scramble a payload of several values.
std::string reversedHex(const std::string& hex)
{
    std::string b = bytesOf(hex);
    return hexOf(std::string(b.rbegin(), b.rend()));
}

// Runs each case in both orders: write, compare the bytes, read them back. The first byte is the
// same in either order and only the payload is turned round.
template <class Write, class Read>
void checkCompactTable(const std::vector<CompactCase>& cases, Write write, Read read)
{
    for (const bool big : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.value << (big ? " big-endian" : " little-endian"));
            const std::string expected = c.first + (big ? reversedHex(c.payloadLE) : compactHex(c.payloadLE));
            const std::string out = written([&](Storage& s) { write(s, c.value); }, big);
            EXPECT_EQ(hexOf(out), expected);
            MemStorage in = reader(out, big);
            EXPECT_EQ(read(in), c.value);
            // The reader must stop exactly at the end. A payload read too narrow could still give
            // the right small value but would leave bytes behind.
            EXPECT_EQ(in.position(), in.size());
        }
    }
}

} // namespace

TEST(Storage, CompactUnsignedTable)
{
    // Values up to 253 are their own single byte, 0xfe announces 16 bits and 0xff announces 32
    // bits. 300 is 0x012c, hence fe 2c01. The cases sit on both sides of each switch; 65535 would
    // fit into 16 bits but is already written with 32.
    const std::vector<CompactCase> cases = {
        {0, "00", ""},
        {253, "fd", ""},
        {254, "fe", "fe00"},
        {300, "fe", "2c01"},
        {65534, "fe", "feff"},
        {65535, "ff", "ffff0000"},
        {0x12345678, "ff", "78563412"},
        {0xFFFFFFFF, "ff", "ffffffff"},
    };
    checkCompactTable(
        cases, [](Storage& s, std::int64_t v) { s.writeCompactUInt(static_cast<std::uint32_t>(v)); },
        [](Storage& s) { return std::int64_t(s.readCompactUInt()); });
}

TEST(Storage, CompactSignedTable)
{
    // One byte covers -126 to 125, 0x7e announces 16 bits and 0x7f announces 32. -127 is 0xff81 in
    // 16 bits, so it is stored as 7e 81ff. The 16-bit form ends at 32766 and -32766, one short of
    // what the width could hold on the positive side.
    const std::vector<CompactCase> cases = {
        {0, "00", ""},
        {-1, "ff", ""},
        {-126, "82", ""},
        {125, "7d", ""},
        {126, "7e", "7e00"},
        {-127, "7e", "81ff"},
        {32766, "7e", "fe7f"},
        {-32766, "7e", "0280"},
        {32767, "7f", "ff7f0000"},
        {-32767, "7f", "0180ffff"},
        {INT_MAX, "7f", "ffffff7f"},
        {INT_MIN, "7f", "00000080"},
    };
    checkCompactTable(
        cases, [](Storage& s, std::int64_t v) { s.writeCompactInt(static_cast<std::int32_t>(v)); },
        [](Storage& s) { return std::int64_t(s.readCompactInt()); });
}

TEST(Storage, CompactInt64Table)
{
    // Three markers are needed here, 0x7d, 0x7e and 0x7f for 16, 32 and 64 bits, so the one-byte
    // range shrinks to -125 to 124. The number 125 is therefore one byte in the 32-bit encoding
    // but 7d 7d00 in this one, and the two readers cannot be exchanged.
    const std::vector<CompactCase> cases = {
        {0, "00", ""},
        {-125, "83", ""},
        {124, "7c", ""},
        {125, "7d", "7d00"},
        {-126, "7d", "82ff"},
        {32766, "7d", "fe7f"},
        {-32766, "7d", "0280"},
        {32767, "7e", "ff7f0000"},
        {-2147483646, "7e", "02000080"},
        {2147483646, "7e", "feffff7f"},
        {2147483647, "7f", "ffffff7f00000000"},
        {-2147483647, "7f", "01000080ffffffff"},
        {INT64_MAX, "7f", "ffffffffffffff7f"},
        {INT64_MIN, "7f", "0000000000000080"},
    };
    checkCompactTable(
        cases, [](Storage& s, std::int64_t v) { s.writeCompactInt64(v); },
        [](Storage& s) { return s.readCompactInt64(); });
}

TEST(Storage, CompactReadersAcceptTheWholeFirstByteRange)
{
    // Never written, still read: the first byte is taken as a signed value.
    EXPECT_EQ(reader(bytesOf("80")).readCompactInt(), -128);
    // The writer stores -127 with a 16-bit payload, yet the reader also takes the one-byte form.
    EXPECT_EQ(reader(bytesOf("81")).readCompactInt(), -127);
    EXPECT_EQ(reader(bytesOf("80")).readCompactInt64(), -128);
    // 0x7d is a plain value for the 32-bit reader, while the 64-bit reader takes the same byte as
    // the marker of a 16-bit payload.
    EXPECT_EQ(reader(bytesOf("7d")).readCompactInt(), 125);
    // A 16-bit payload below the written range.
    EXPECT_EQ(reader(bytesOf("7e 0080")).readCompactInt(), -32768);
    // 5 is normally the single byte 05. The longer form is accepted too, so a reader must not
    // insist on the shortest encoding.
    EXPECT_EQ(reader(bytesOf("fe 0500")).readCompactUInt(), 5u);
}

// With the flag off, the compact calls write 4 or 8 plain bytes without a marker. String lengths
// follow the flag as well, so "ab" becomes a 4-byte count and two characters.
TEST(Storage, CompactFlagOffWritesFullWidth)
{
    struct Case {
        std::function<void(Storage&)> write;
        std::string little;
        std::string big;
    };
    const Case cases[] = {
        {[](Storage& s) { s.writeCompactUInt(5); }, "05000000", "00000005"},
        {[](Storage& s) { s << 5u; }, "05000000", "00000005"},
        {[](Storage& s) { s.writeCompactInt(-2); }, "feffffff", "fffffffe"},
        {[](Storage& s) { s.writeCompactInt64(258); }, "0201000000000000", "0000000000000102"},
        {[](Storage& s) { s << TWString("ab"); }, "02000000 6162", "00000002 6162"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexOf(written(c.write, false, false)), compactHex(c.little));
        EXPECT_EQ(hexOf(written(c.write, true, false)), compactHex(c.big));
    }
    // Three values lie back to back, 4 + 8 + 4 bytes. Nothing marks their widths, so they must be
    // read with the same calls in the same order.
    MemStorage in = reader(bytesOf("feffffff 0201000000000000 05000000"));
    in.setCompact(false);
    EXPECT_EQ(in.readCompactInt(), -2);
    EXPECT_EQ(in.readCompactInt64(), 258);
    EXPECT_EQ(in.readCompactUInt(), 5u);
}

TEST(Storage, FixedWidthValuesInEitherOrder)
{
    struct Case {
        std::function<void(Storage&)> write;
        std::string little;
        std::string big;
    };
    // These values ignore the compact flag: a short takes 2 bytes, a float 4, a double 8, a char
    // or bool 1. The one written with writeUInt32BE has identical bytes in both columns because it
    // is big-endian whatever the data order of the stream.
    const Case cases[] = {
        {[](Storage& s) { s << static_cast<short>(0x0102); }, "0201", "0102"},
        {[](Storage& s) { s << static_cast<unsigned short>(0xFFFE); }, "feff", "fffe"},
        {[](Storage& s) { s << 1.0f; }, "0000803f", "3f800000"},
        {[](Storage& s) { s << 1.5; }, "000000000000f83f", "3ff8000000000000"},
        {[](Storage& s) { s << 'x' << true << false; }, "78 01 00", "78 01 00"},
        {[](Storage& s) { s.writeUInt32BE(0x5343454E); }, "5343454e", "5343454e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexOf(written(c.write, false)), compactHex(c.little));
        EXPECT_EQ(hexOf(written(c.write, true)), compactHex(c.big));
    }

    for (const bool big : {false, true}) {
        MemStorage in = reader(written(
                                   [](Storage& s) {
                                       // No type tags are written here, so the reading chain below
                                       // has to name the same types in the same order.
                                       s << static_cast<short>(-2) << static_cast<unsigned short>(65535) << 0.25f
                                         << -1e300 << 'q' << true;
                                       s.writeUInt32BE(0x43414348);
                                   },
                                   big),
                               big);
        // Each variable starts with a value other than the one stored, so a read that leaves its
        // target alone fails the check.
        short sh = 0;
        unsigned short us = 0;
        float f = 0;
        double d = 0;
        char c = 0;
        bool b = false;
        in >> sh >> us >> f >> d >> c >> b;
        EXPECT_EQ(sh, -2);
        EXPECT_EQ(us, 65535);
        EXPECT_EQ(f, 0.25f);
        EXPECT_EQ(d, -1e300);
        EXPECT_EQ(c, 'q');
        EXPECT_TRUE(b);
        EXPECT_EQ(in.readUInt32BE(), 0x43414348u);
    }
    // Any non-zero byte is true.
    EXPECT_TRUE(reader(bytesOf("7f")).readBool());
}

// convert swaps only when the given order differs from the machine's: 0x0102 stays as it is for
// Little and becomes 0x0201 for Big. The expected results hold on a little-endian machine, which
// the second check establishes first.
TEST(Storage, ByteOrderConverter)
{
    ByteOrder order;
    EXPECT_EQ(order.order(), ByteOrderCode::Little);
    EXPECT_EQ(ByteOrder::machineOrder(), ByteOrderCode::Little);
    EXPECT_EQ(order.convert(std::uint16_t(0x0102), ByteOrderCode::Little), 0x0102);
    EXPECT_EQ(order.convert(std::uint16_t(0x0102), ByteOrderCode::Big), 0x0201);
    EXPECT_EQ(order.convert(std::int64_t(0x0102030405060708), ByteOrderCode::Big), 0x0807060504030201);
    EXPECT_EQ(order.toBigEndian32(0x11223344), 0x44332211u);
    EXPECT_EQ(order.toLittleEndian32(0x11223344), 0x11223344u);
    // Swapping twice must restore the number, so the same call serves for both writing and
    // reading.
    EXPECT_EQ(order.convert(order.convert(2.5, ByteOrderCode::Big), ByteOrderCode::Big), 2.5);
    // The wide string is converted in place, unlike the numbers, whose result is returned. Bytes
    // are swapped inside each 16-bit unit and the units keep their sequence.
    TWWString w(u"\u0102\u0304");
    order.convert(w, ByteOrderCode::Big);
    EXPECT_EQ(w, TWWString(u"\u0201\u0403"));

    MemStorage s;
    EXPECT_FALSE(s.needsSwap());
    s.setForeignByteOrder(true);
    EXPECT_TRUE(s.needsSwap());
    EXPECT_EQ(s.dataOrder(), ByteOrderCode::Big);
    s.setForeignByteOrder(false);
    EXPECT_EQ(s.dataOrder(), ByteOrderCode::Little);
}

TEST(Storage, Strings)
{
    // 254 is the first length that no longer fits into the single count byte, so the count becomes
    // fe followed by 16 bits.
    const std::string long254(254, 'z');
    struct Case {
        std::function<void(Storage&)> write;
        std::string little;
        std::string big;
    };
    // A string is a count and its characters, with no terminator, so an embedded zero byte
    // survives. For wide strings the count is in 16-bit units: three units take six bytes, and
    // each unit is swapped for big-endian data.
    const Case cases[] = {
        {[](Storage& s) { s << TWString("abc"); }, "03 616263", "03 616263"},
        {[](Storage& s) { s << "abc"; }, "03 616263", "03 616263"},
        {[](Storage& s) { s << std::string("a\0b", 3); }, "03 610062", "03 610062"},
        {[](Storage& s) { s << TWString(); }, "00", "00"},
        {[&](Storage& s) { s << long254; }, "fe fe00" + hexOf(long254), "fe 00fe" + hexOf(long254)},
        {[](Storage& s) { s << TWWString(u"ab\u20ac"); }, "03 6100 6200 ac20", "03 0061 0062 20ac"},
        {[](Storage& s) { s << TWWString(); }, "00", "00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexOf(written(c.write, false)), compactHex(c.little));
        EXPECT_EQ(hexOf(written(c.write, true)), compactHex(c.big));
    }

    for (const bool big : {false, true}) {
        // The last character lies outside the 16-bit range and takes two units. Each is swapped by
        // itself, and the pair must come back in its sequence.
        const TWWString wide(u"wide \u00e9\u20ac\U0001F600");
        const TWWString original = wide;
        MemStorage in = reader(written([&](Storage& s) { s << TWString("x y") << wide << TWString(); }, big), big);
        EXPECT_EQ(wide, original) << "writing swaps a copy";
        // c starts filled so that reading an empty string is seen to clear its target.
        TWString a, c("not empty");
        TWWString b;
        in >> a >> b >> c;
        EXPECT_EQ(a, "x y");
        EXPECT_EQ(b, wide);
        EXPECT_EQ(c, "");
    }
}

// A length above the limit is refused with code 1, and the message names both figures. Narrow and
// wide strings have separate messages.
TEST(Storage, StringLengthLimit)
{
    MemStorage in = reader(bytesOf("05 6162636465"));
    in.setMaxStringLength(4);
    TWString s;
    IException e = thrownBy([&] { in >> s; });
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.message(), "Storage::operator>>(String&) overflow (5 > 4)");

    // Ten bytes of text but five units: the limit counts characters as stored in the prefix, not
    // bytes.
    MemStorage wide = reader(bytesOf("05 61006200630064006500"));
    wide.setMaxStringLength(4);
    TWWString w;
    e = thrownBy([&] { wide >> w; });
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.message(), "Storage::operator>>(WString&) overflow (5 > 4)");

    // The limit is inclusive, so four characters pass with a limit of 4.
    MemStorage exact = reader(bytesOf("04 61626364"));
    exact.setMaxStringLength(4);
    exact >> s;
    EXPECT_EQ(s, "abcd");
    EXPECT_EQ(MemStorage().maxStringLength(), 4294967294u);
}

// A variant is a type byte followed by the value in that type's own encoding. Changing a type byte
// or an encoding makes data that is already stored unreadable, and this table would show it.
TEST(Storage, VariantTable)
{
    // "b" is put in first, yet the expected bytes start with "a": 0161 is the key, 01 01 the value
    // true, then 0162 and 04 01 for the integer 1.
    auto dict = makeCounted<VDictionary>(VDictionary::Entries{{"b", 1}, {"a", true}});
    const IDate noon(2000, 1, 1, 12, 0, 0);
    struct Case {
        IVariant value;
        std::string little;
        std::string big;
    };
    // 300 appears twice: as an int it is 04 7e 2c01, as a 64-bit integer 0e 7d 2c01, because the
    // two encodings use different markers. Containers hold a count and then complete variants,
    // each with its own type byte.
    const Case cases[] = {
        {IVariant(), "00", "00"},
        {IVariant(true), "01 01", "01 01"},
        {IVariant('x'), "02 78", "02 78"},
        {IVariant(static_cast<short>(0x0102)), "03 0201", "03 0102"},
        {IVariant(300), "04 7e 2c01", "04 7e 012c"},
        {IVariant(-5), "04 fb", "04 fb"},
        {IVariant(1.5), "05 000000000000f83f", "05 3ff8000000000000"},
        {IVariant("abc"), "06 03 616263", "06 03 616263"},
        {IVariant(ITime(0x12345678)), "07 ff 78563412", "07 ff 12345678"},
        // 2000-01-01 12:00 is day 36526.5 of the OLE date numbers.
        {IVariant(noon), "08 00000000d0d5e140", "08 40e1d5d000000000"},
        {IVariant(atom("nine")), "09 04 6e696e65", "09 04 6e696e65"},
        {IVariant(Blob{1, 0, 0xff}), "0a 03 0100ff", "0a 03 0100ff"},
        {IVariant(1.0f), "0b 0000803f", "0b 3f800000"},
        {IVariant(dict), "0c 02 0161 0101 0162 0401", "0c 02 0161 0101 0162 0401"},
        {IVariant(VDictionary()), "0c 00", "0c 00"},
        {IVariant(VArray{IVariant(1), IVariant("a"), IVariant(VArray{})}), "0d 03 0401 06 01 61 0d 00",
         "0d 03 0401 06 01 61 0d 00"},
        {IVariant(5LL), "0e 05", "0e 05"},
        {IVariant(300LL), "0e 7d 2c01", "0e 7d 012c"},
        {IVariant(2147483647LL), "0e 7f ffffff7f00000000", "0e 7f 000000007fffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.little);
        for (const bool big : {false, true}) {
            const std::string out = written([&](Storage& s) { s << c.value; }, big);
            EXPECT_EQ(hexOf(out), compactHex(big ? c.big : c.little));
            MemStorage in = reader(out, big);
            // The target already holds an integer, so the empty variant in the first case must
            // really replace it.
            IVariant back(12345);
            in >> back;
            EXPECT_EQ(back.type(), c.value.type());
            EXPECT_TRUE(sameValue(back, c.value)) << back.toString() << " vs " << c.value.toString();
            EXPECT_EQ(in.position(), in.size());
        }
    }
}

TEST(Storage, VariantReadsBackTheTypesAndValues)
{
    MemStorage in = reader(written([](Storage& s) {
        s << IVariant(atom("name")) << IVariant(ITime(0x100000005LL)) << IVariant(IDate(1999, 12, 31, 23, 59, 58));
    }));
    // The atom takes 6 bytes (type, length, four letters), which is 12 hex digits, so the time
    // starts at digit 12. Of 0x100000005 the low 32 bits are 5, a single byte after the type byte
    // 07.
    EXPECT_EQ(hexOf(in.buffer()).substr(12, 4), "0705") << "only the low 32 bits of the seconds";
    IVariant a, t, d;
    in >> a >> t >> d;
    ASSERT_EQ(a.type(), IVariant::TAtom);
    EXPECT_EQ(a.toAtom(), atom("name")) << "interned";
    EXPECT_EQ(t.toTime().seconds(), 5);
    EXPECT_EQ(d.toDate(), IDate(1999, 12, 31, 23, 59, 58));

    // A read dictionary is a new one, held only by the variant.
    MemStorage dictionary = reader(bytesOf("0c 01 0178 0401"));
    IVariant v;
    dictionary >> v;
    ASSERT_NE(v.dictionary(), nullptr);
    // A count of 1 means that the reader kept no reference of its own to the new dictionary.
    EXPECT_EQ(v.dictionary()->count(), 1);
    EXPECT_EQ((*v.dictionary())["x"].toInt(), 1);
}

TEST(Storage, DatesBeforeDayZeroKeepTheirTimeOfDay)
{
    // 80041 seconds is 22:14:01. As a part of a day, 80041 / 86400 has no exact binary form, so
    // the reader must come back to the right second from a rounded number, and on a negative day
    // as well.
    const IVariant date(IDate::fromDayNumber(-6565464, 80041));
    const std::string once = written([&](Storage& s) { s << date; });
    MemStorage in = reader(once);
    IVariant back;
    in >> back;
    EXPECT_EQ(back.toDate().dayNumber(), -6565464);
    EXPECT_EQ(back.toDate().secondOfDay(), 80041);
    EXPECT_EQ(written([&](Storage& s) { s << back; }), once) << "stored again unchanged";
}

// A raw pointer has no meaning in a file, so writing one throws with code 3. The type is rejected
// before its type byte goes out, which keeps the stream usable for what came before.
TEST(Storage, UnstorableVariantTypes)
{
    int object = 0;
    MemStorage out;
    IException e = thrownBy([&] { out << IVariant(static_cast<void*>(&object)); });
    EXPECT_EQ(e.code(), 3);
    EXPECT_EQ(e.message(), "default case: unexpected IVariant::type() in Storage stream operator");
    EXPECT_EQ(out.size(), 0u) << "nothing written for it";

    // 0x0e is the highest type byte in the variant table, so 0x0f is the first one past it. The
    // error must be the one for the type, not a read past the end, though nothing follows the
    // byte.
    for (const char* hex : {"0f", "10", "ff"}) {
        MemStorage in = reader(bytesOf(hex));
        IVariant v;
        e = thrownBy([&] { in >> v; });
        EXPECT_EQ(e.code(), 3) << hex;
        EXPECT_EQ(e.message(), "default case: unexpected IVariant::type() in Storage stream operator");
    }
}

TEST(Storage, DictionariesInKeyOrder)
{
    // Keys are compared as unsigned bytes. With signed characters 0xc3 would be negative and this
    // key would come first instead of last.
    VDictionary d{{"b", 1}, {"a", true}, {"B", IVariant()}, {"\xc3\xa9", 2}};
    // "B" (0x42) < "a" < "b" < "\xc3\xa9": byte order, not insertion order.
    EXPECT_EQ(hexOf(written([&](Storage& s) { s << d; })),
              compactHex("04 0142 00 0161 0101 0162 0401 02c3a9 0402"));

    // A repeated key keeps the later value; reading adds to what the dictionary holds.
    VDictionary into{{"kept", 7}};
    // Two entries with the same key "a", first 1 and then 2. The count in the data is 2, but only
    // one entry is added.
    MemStorage in = reader(bytesOf("02 0161 0401 0161 0402"));
    in >> into;
    EXPECT_EQ(into.size(), 2u);
    EXPECT_EQ(into["a"].toInt(), 2);
    EXPECT_EQ(into["kept"].toInt(), 7);
}

TEST(Storage, ArraysAndSectionMaps)
{
    // The outer array is written without a type byte, just its count 03, while the array and the
    // dictionary inside it are variants and carry 0d and 0c.
    VArray a{IVariant(1), IVariant(VArray{IVariant("x")}), IVariant(VDictionary{{"k", 2.5}})};
    const std::string out = written([&](Storage& s) { s << a; });
    EXPECT_EQ(hexOf(out), compactHex("03 0401 0d 01 06 01 78 0c 01 016b 05 0000000000000440"));
    // Reading an array replaces the old contents, whereas reading a dictionary adds to them. The
    // leftover element would make the comparison below fail.
    VArray back{IVariant("old")};
    MemStorage in = reader(out);
    in >> back;
    EXPECT_TRUE(sameValue(IVariant(back), IVariant(a)));

    // Sections are put in from last to first and must be stored by name. Each is a name, an entry
    // count and the entries: 025330 00 is "S0" with nothing in it.
    SectionMap sections;
    sections["S2"] = makeCounted<VDictionary>(VDictionary::Entries{{"k", 1}});
    sections["S1"] = makeCounted<VDictionary>();
    sections["S0"] = CountedPointer<VDictionary>(); // absent: stored empty
    const std::string stored = written([&](Storage& s) { s << sections; });
    EXPECT_EQ(hexOf(stored), compactHex("03 025330 00 025331 00 025332 01 016b 0401"));

    SectionMap read;
    read["S2"] = makeCounted<VDictionary>(VDictionary::Entries{{"gone", 1}});
    MemStorage sin = reader(stored);
    sin >> read;
    ASSERT_EQ(read.size(), 3u);
    // An absent section comes back as an empty dictionary, not as a null pointer, so the
    // difference is lost once it has been stored.
    EXPECT_TRUE(read["S0"]->empty());
    EXPECT_EQ(read["S2"]->size(), 1u) << "a section read replaces the one of the same name";
    EXPECT_EQ((*read["S2"])["k"].toInt(), 1);
}

TEST(Storage, RoundTripInEveryMode)
{
    // Nested containers with values that need wide forms: -70000 does not fit into 16 bits.
    VDictionary inner{{"deep", VArray{IVariant(-70000), IVariant(static_cast<short>(-3)), IVariant(1e-300)}}};
    // Chosen at the edges: the smallest and largest integers, a time above the signed 32-bit
    // range, a date at the last second of an unsigned 32-bit Unix time, and a blob and a string
    // whose lengths need the 32-bit count.
    const IVariant value(VArray{
        IVariant(), IVariant(false), IVariant('\xff'), IVariant(static_cast<short>(-32768)), IVariant(INT_MIN),
        IVariant(INT_MAX), IVariant(-0.0), IVariant("text \xe2\x82\xac"), IVariant(ITime(4000000000LL)),
        IVariant(IDate(2106, 2, 7, 6, 28, 15)), IVariant(atom("atom")), IVariant(Blob(70000, 0xAB)),
        IVariant(-1.25f), IVariant(inner), IVariant(INT64_MIN), IVariant(std::string(100000, 's'))});
    for (const bool big : {false, true})
        for (const bool compact : {true, false}) {
            MemStorage out;
            out.setForeignByteOrder(big);
            out.setCompact(compact);
            // Written twice so that the second value is read correctly only if the first one
            // stopped exactly at its own end.
            out << value << value;
            MemStorage in(out.buffer(), false);
            in.setForeignByteOrder(big);
            in.setCompact(compact);
            IVariant a, b;
            in >> a >> b;
            EXPECT_TRUE(sameValue(a, value)) << big << compact;
            EXPECT_TRUE(sameValue(b, value));
            EXPECT_EQ(in.position(), in.size());
        }
}

TEST(Storage, EveryTruncationThrowsReadPastEnd)
{
    // The array holds most of the variant types, so cutting it at each position lands inside
    // markers, payloads, counts, keys and characters. The 300-character string adds a 16-bit
    // length.
    const IVariant samples[] = {
        IVariant(VArray{IVariant(300), IVariant("abc"), IVariant(Blob{1, 2, 3}), IVariant(ITime(70000)),
                        IVariant(VDictionary{{"k", 1.5}, {"l", IVariant(atom("v"))}}), IVariant(-3000000000LL),
                        IVariant(IDate(2001, 2, 3, 4, 5, 6)), IVariant(2.5f), IVariant(static_cast<short>(9))}),
        IVariant(std::string(300, 'x')),
    };
    for (const bool big : {false, true})
        for (const IVariant& sample : samples) {
            const std::string full = written([&](Storage& s) { s << sample << TWWString(u"w\u00e9"); }, big);
            // Each proper prefix is tried, from no bytes at all to one byte short. No cut may pass
            // as a shorter valid value or raise another error.
            for (std::size_t n = 0; n < full.size(); ++n) {
                MemStorage in = reader(full.substr(0, n), big);
                IException e = thrownBy([&] {
                    IVariant v;
                    TWWString w;
                    in >> v >> w;
                });
                EXPECT_EQ(e.code(), 1) << n;
                EXPECT_EQ(e.message(), "MemStorage::Read past end") << n;
            }
        }
    // Each reader on its own, too.
    const std::function<void(Storage&)> readers[] = {
        [](Storage& s) { s.readCompactUInt(); },  [](Storage& s) { s.readCompactInt(); },
        [](Storage& s) { s.readCompactInt64(); }, [](Storage& s) { s.readUInt32BE(); },
        [](Storage& s) {
            SectionMap m;
            s >> m;
        },
    };
    // Paired with the readers by index. Each announces more than it delivers: ff 0102 has two of
    // four payload bytes, 7f 01020304 has four of eight, and the last stops after the key "k" with
    // its value absent.
    const std::string prefixes[] = {"ff 0102", "7f 0102", "7f 01020304", "010203", "01 0153 01 016b"};
    for (std::size_t i = 0; i < std::size(readers); ++i) {
        MemStorage in = reader(bytesOf(prefixes[i]));
        EXPECT_EQ(thrownBy([&] { readers[i](in); }).message(), "MemStorage::Read past end") << i;
    }
}

namespace {

// Serves a fixed prefix and then zeros for ever, recording the largest single read.
class EndlessStorage : public Storage {
public:
    // The limit ends the endless supply: a reader that follows a huge length gets an exception
    // after that many bytes instead of running on.
    explicit EndlessStorage(std::string prefix, std::uint64_t limit) : m_prefix(std::move(prefix)), m_limit(limit) {}
    // Reports success and drops the data, since only reading matters here.
    std::size_t write(const void*, std::size_t n) override { return n; }
    std::size_t read(void* data, std::size_t n) override
    {
        // Recorded before the limit is checked, so a single oversized request is noticed even
        // though it is refused.
        largest = std::max(largest, n);
        if (m_position + n > m_limit)
            throw IException(1, "EndlessStorage: limit");
        auto* out = static_cast<char*>(data);
        // The position moves on with each byte, past the prefix into the zeros. A refused read
        // never gets here and leaves the position unchanged.
        for (std::size_t i = 0; i < n; ++i, ++m_position)
            out[i] = m_position < m_prefix.size() ? m_prefix[m_position] : 0;
        return n;
    }
    // Gives the limit, not the length of the prefix, so the announced size does not betray how
    // little real data there is.
    std::uint64_t size() override { return m_limit; }
    std::uint64_t position() override { return m_position; }
    bool seek(std::int64_t, SeekOrigin) override { return false; }
    bool canSeek() const override { return false; }

    std::size_t largest = 0;

private:
    std::string m_prefix;
    std::uint64_t m_limit;
    std::uint64_t m_position = 0;
};

} // namespace

TEST(Storage, DamagedLengthsAllocateOnlyAsBytesArrive)
{
    // Lengths and counts of about 4 GiB over a few bytes of data.
    const char* damaged[] = {"06 ff ffffff7f 61", "0a ff ffffffff 00", "0d ff ffffffff 00", "0c ff ffffffff 0161 00"};
    for (const char* hex : damaged) {
        MemStorage in = reader(bytesOf(hex));
        IVariant v;
        EXPECT_EQ(thrownBy([&] { in >> v; }).message(), "MemStorage::Read past end") << hex;
    }
    // The length is 0xfeffffff, just below the default string limit of 4294967294, so it is the
    // lack of bytes that stops the read and not the limit.
    MemStorage wide = reader(bytesOf("ff fffffffe 6100"));
    TWWString w;
    EXPECT_EQ(thrownBy([&] { wide >> w; }).message(), "MemStorage::Read past end");

    // Where the bytes do keep coming, they are taken in bounded chunks.
    EndlessStorage endless(bytesOf("06 ff 00000001"), 300000);
    IVariant v;
    EXPECT_EQ(thrownBy([&] { endless >> v; }).message(), "EndlessStorage: limit");
    EXPECT_LE(endless.largest, Storage::ReadChunk);
    // The read must also have made real progress; a reader that gave up at once would satisfy the
    // chunk check above.
    EXPECT_GT(endless.position(), 200000u);
}

TEST(Storage, NestingIsBounded)
{
    // Builds the given number of containers inside one another: even levels are arrays of one
    // element, odd levels dictionaries with the single key "a", and an empty variant closes the
    // innermost. Depth 2 gives 0d 01 0c 01 0161 00.
    auto nested = [](unsigned depth) {
        std::string bytes;
        for (unsigned i = 0; i < depth; ++i)
            bytes += bytesOf(i % 2 ? "0c 01 0161" : "0d 01");
        return bytes + bytesOf("00");
    };
    {
        // Exactly the maximum depth is still allowed, for reading as well as for writing.
        MemStorage in = reader(nested(Storage::MaxNesting));
        IVariant v;
        in >> v;
        // Written again byte for byte.
        EXPECT_EQ(written([&](Storage& s) { s << v; }), nested(Storage::MaxNesting));
    }
    // One level too many tests the boundary. The depth of 100000 shows that reading stops at the
    // limit instead of recursing through all the data.
    for (unsigned depth : {Storage::MaxNesting + 1, 100000u}) {
        MemStorage in = reader(nested(depth));
        IVariant v;
        IException e = thrownBy([&] { in >> v; });
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.message(), "Storage::operator>> nesting too deep (> 256)");
    }
    // Built in memory, where the reader's check never applies, so the writer has to keep its own
    // limit. The loop runs MaxNesting + 1 times and ends one level too deep.
    IVariant deep;
    for (unsigned i = 0; i <= Storage::MaxNesting; ++i)
        deep = IVariant(VArray{std::move(deep)});
    MemStorage out;
    EXPECT_EQ(thrownBy([&] { out << deep; }).message(), "Storage::operator<< nesting too deep (> 256)");
}

// The figures follow one rule: when a write does not fit, the capacity becomes the largest of
// twice the old one, 1024 and the size needed.
TEST(MemStorage, GrowthRule)
{
    MemStorage s;
    const std::size_t initial = s.buffer().capacity();
    // Doubling a starting capacity of 512 or more would reach 1024 or beyond, and the figures
    // below would no longer follow from the minimum.
    ASSERT_LT(initial, 512u);
    s.write(std::string(initial, 'a').data(), initial);
    EXPECT_EQ(s.buffer().capacity(), initial) << "fits";
    s.writeByte('a');
    EXPECT_EQ(s.buffer().capacity(), 1024u);

    // One byte more than the initial capacity is in use, so 1023 - initial bytes fill the buffer
    // to exactly 1024 and the next byte has to enlarge it.
    s.write(std::string(1023 - initial, 'b').data(), 1023 - initial);
    EXPECT_EQ(s.buffer().capacity(), 1024u) << "fits";
    s.writeByte('c');
    EXPECT_EQ(s.buffer().capacity(), 2048u);

    MemStorage big;
    big.write(std::string(65536, 'x').data(), 65536);
    ASSERT_EQ(big.buffer().capacity(), 65536u);
    big.writeByte('y');
    EXPECT_EQ(big.buffer().capacity(), 131072u);

    // Never less than what the write needs.
    MemStorage huge;
    huge.write(std::string(5000, 'x').data(), 5000);
    EXPECT_EQ(huge.buffer().capacity(), 5000u);
}

// Follows one stream through a chain of steps. Each check depends on the position the one before
// it left, so steps cannot be moved or removed singly.
TEST(MemStorage, SeekReadWriteTruncate)
{
    MemStorage s;
    s << "abcdef";
    // One count byte and six letters.
    ASSERT_EQ(s.size(), 7u);
    EXPECT_TRUE(s.seek(7, SeekOrigin::Begin)) << "to the very end";
    EXPECT_EQ(s.position(), 7u);
    EXPECT_FALSE(s.seek(8, SeekOrigin::Begin));
    EXPECT_EQ(s.position(), 7u) << "unchanged";
    char c;
    IException e = thrownBy([&] { s.read(&c, 1); });
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.message(), "MemStorage::Read past end");

    EXPECT_TRUE(s.seek(-2, SeekOrigin::End));
    EXPECT_EQ(s.position(), 5u);
    EXPECT_TRUE(s.seek(-4, SeekOrigin::Current));
    EXPECT_EQ(s.position(), 1u);
    // 1 - 2 becomes a huge unsigned number, which the check against the size refuses. The position
    // stays at 1 for the steps that follow.
    EXPECT_FALSE(s.seek(-2, SeekOrigin::Current)) << "before the start wraps past the end";
    EXPECT_FALSE(s.seek(0, static_cast<SeekOrigin>(3)));
    // Looking at the rest does not move the position: the write below still lands at 1, right
    // after the count byte.
    EXPECT_EQ(s.remaining(), "abcdef");
    s.write("XY", 2); // overwrites in place
    EXPECT_EQ(s.buffer(), bytesOf("06") + "XYcdef");
    EXPECT_TRUE(s.seek(0, SeekOrigin::End));
    s.write("gh", 2); // extends
    EXPECT_EQ(s.buffer(), bytesOf("06") + "XYcdefgh");

    // A failed read reads nothing.
    s.seek(7, SeekOrigin::Begin);
    char two[2] = {'-', '-'};
    // Two bytes are left at position 7 of 9 and three are asked for. The request is refused as a
    // whole, with no partial copy.
    EXPECT_THROW(s.read(two, 3), IException);
    EXPECT_EQ(s.position(), 7u);
    EXPECT_EQ(two[0], '-');

    // Cutting to 3 bytes also pulls the position back from 7 to the new end.
    s.truncate(3);
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s.position(), 3u);
    // A larger size than the current one extends the buffer with zero bytes and leaves the
    // position alone.
    s.truncate(5);
    EXPECT_EQ(s.buffer(), bytesOf("06") + std::string("XY\0\0", 4));
    EXPECT_EQ(s.position(), 3u);

    // A new buffer starts at position 0 and also sets the direction, here to reading. Taking the
    // buffer out leaves the stream empty.
    s.setBuffer("new", false);
    EXPECT_EQ(s.position(), 0u);
    EXPECT_FALSE(s.isWriting());
    EXPECT_EQ(s.takeBuffer(), "new");
    EXPECT_EQ(s.size(), 0u);
}

// Copy construction and assignment differ. A constructed copy takes over the data order;
// assignment takes the buffer, position, string limit and direction but leaves the target's own
// data order and compact flag.
TEST(MemStorage, CopyAndAssignment)
{
    MemStorage a;
    a.setMaxStringLength(9);
    a.setForeignByteOrder(true);
    a.setCompact(false);
    a << "abc";
    a.seek(1, SeekOrigin::Begin);

    MemStorage copy(a);
    EXPECT_EQ(copy.buffer(), a.buffer());
    EXPECT_EQ(copy.position(), 1u);
    EXPECT_EQ(copy.dataOrder(), ByteOrderCode::Big);

    // Begins as a reading stream with other contents, so that each property taken over from the
    // source is a visible change.
    MemStorage assigned(bytesOf("00"), false);
    assigned = a;
    EXPECT_EQ(assigned.buffer(), a.buffer());
    EXPECT_EQ(assigned.position(), 1u);
    EXPECT_EQ(assigned.maxStringLength(), 9u);
    EXPECT_TRUE(assigned.isWriting());
    EXPECT_TRUE(assigned.compact()) << "the compact flag stays";
    EXPECT_EQ(assigned.dataOrder(), ByteOrderCode::Little) << "the data order stays";
}

// Writing succeeds but leaves size and position at 0. Reading throws, and so does seeking, where
// the other streams return false; callers should ask canSeek first.
TEST(NullStorage, DiscardsAndRefuses)
{
    NullStorage s;
    EXPECT_TRUE(s.isWriting());
    EXPECT_FALSE(s.compact());
    EXPECT_FALSE(s.canSeek());
    s << "abc" << IVariant(VArray{IVariant(1)});
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.position(), 0u);
    char c;
    IException e = thrownBy([&] { s.read(&c, 1); });
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.message(), "NullStorage::Read past end");
    e = thrownBy([&] { s.seek(0, SeekOrigin::Begin); });
    EXPECT_EQ(e.code(), 0x1C01);
    EXPECT_EQ(e.message(), "IException thrown.");
}

using FileStorageTest = TWTest::TempDir;

TEST_F(FileStorageTest, WritesAndReadsAFile)
{
    const VDictionary d{{"name", "value"}, {"n", 70000}};
    {
        // The inner block matters: the stream must be destroyed, and its file closed, before
        // another process looks at the contents.
        FileStorage out(path("a.bin"), true);
        EXPECT_TRUE(out.isWriting());
        EXPECT_TRUE(out.canSeek());
        out << d;
        out.writeUInt32BE(0x4F505553);
        EXPECT_EQ(out.position(), out.size()) << "the size counts buffered bytes";
    }
    // The same values go through a memory stream, whose bytes must match the file exactly. Both
    // kinds of stream therefore share one format.
    const std::string stored = written([&](Storage& s) {
        s << d;
        s.writeUInt32BE(0x4F505553);
    });
    EXPECT_EQ(TWTest::runCommand("cat " + TWTest::shellQuote(path("a.bin"))), stored);

    FileStorage in(path("a.bin"), false);
    EXPECT_FALSE(in.isWriting());
    EXPECT_EQ(in.size(), stored.size());
    VDictionary back;
    in >> back;
    EXPECT_TRUE(sameValue(IVariant(back), IVariant(d)));
    EXPECT_EQ(in.readUInt32BE(), 0x4F505553u);
    // The last value written is 4 bytes wide, so seeking 4 back from the end lands on it again.
    EXPECT_TRUE(in.seek(-4, SeekOrigin::End));
    EXPECT_EQ(in.position(), stored.size() - 4);
    EXPECT_EQ(in.readUInt32BE(), 0x4F505553u);
}

TEST_F(FileStorageTest, ShortReadIsLoggedAndThrown)
{
    {
        // A short is 2 bytes, so the 4-byte read below gets only half of what it asks for.
        FileStorage out(path("short.bin"), true);
        out << static_cast<short>(7);
    }
    // The format flags add class, method and source line to each logged text, which is why the
    // expected line below carries a number in parentheses.
    TWTest::LogCapture log("Util", 0x1FF, LogFormat::Class | LogFormat::Method | LogFormat::SourceLine);
    FileStorage in(path("short.bin"), false);
    std::uint32_t word = 0;
    IException e = thrownBy([&] { in.read(&word, 4); });
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.message(), "FileStorage::Read error");
    EXPECT_TRUE(log->contains("FileStorage (123): From (FileStorage::Read): Preparing to throw FileStorage::Read "
                              "error, with errno = "));
    EXPECT_TRUE(log->contains(", tried to read 4 bytes and only read 2 from file: " + path("short.bin")));
    EXPECT_EQ(log->levels().back(), LogLevel::Error);
    EXPECT_FALSE(in.file()->isOpen()) << "closed after the failure";

    // A file that is not there fails at the first read.
    FileStorage missing(path("missing.bin"), false);
    EXPECT_EQ(thrownBy([&] { missing.readByte(); }).message(), "FileStorage::Read error");
    EXPECT_EQ(missing.size(), 0u);
}

TEST_F(FileStorageTest, ShortWriteIsLoggedAndThrown)
{
    TWTest::LogCapture log("Util", 0x1FF, LogFormat::Class | LogFormat::Method | LogFormat::SourceLine);
    // On Linux this device accepts being opened but fails each write with "no space left", errno
    // 28, so no full disk is needed.
    FileStorage out("/dev/full", true);
    // 1 MiB, or 1048576 bytes. The block is large so that the failure shows in the write itself
    // and is not put off by buffering.
    const std::string block(1 << 20, 'x');
    IException e = thrownBy([&] { out.write(block.data(), block.size()); });
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.message(), "FileStorage::Write error");
    EXPECT_TRUE(log->contains("FileStorage (144): From (FileStorage::Write): Preparing to throw FileStorage::Write "
                              "error, with errno = 28, and msg = "));
    // The count actually written is left out of the check, since it depends on buffering.
    EXPECT_TRUE(log->contains(", tried to write 1048576 bytes and only wrote "));
    EXPECT_TRUE(log->contains(" to file: /dev/full"));
}

TEST_F(FileStorageTest, AttachedFilesStayTheCallers)
{
    // Declared outside the block so that it outlives the stream attached to it.
    StdioFile file(path("attached.bin"), FileAccess::ReadWrite, OpenMode::CreateAlways, SeekOrigin::Begin);
    ASSERT_TRUE(file.isOpen());
    {
        FileStorage s(path("other.bin"), true);
        // The stream leaves its own file for the attached one, and its path becomes empty because
        // it did not open that file by name.
        s.attach(&file, true);
        EXPECT_TRUE(s.path().empty());
        s << "abc";
        EXPECT_EQ(s.size(), 4u) << "measured on the attached file";
    }
    EXPECT_TRUE(file.isOpen()) << "not closed by the stream";
    // Stream and file share one position, which is after the four bytes written, so it must go
    // back to the start before reading.
    file.seek(0, SeekOrigin::Begin);
    FileStorage in(&file, false);
    TWString s;
    in >> s;
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(in.size(), 4u);
    EXPECT_EQ(in.position(), 4u);

    // The cast selects the constructor that takes a file. Without a file, size and position are 0,
    // seeking returns false and reading throws the usual error.
    FileStorage none(static_cast<AFile*>(nullptr), false);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.position(), 0u);
    EXPECT_FALSE(none.seek(0, SeekOrigin::Begin));
    EXPECT_EQ(thrownBy([&] { none.readByte(); }).message(), "FileStorage::Read error");
}
