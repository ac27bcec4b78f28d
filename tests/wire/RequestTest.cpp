// The bytes of values and headers, the compact rule inside vectors, the typed
// readers' checks and the header checks of received messages.
#include "RequestFrames.h"
#include "support/Python.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace TW;
using namespace TWTest;

namespace {

constexpr int Little = ByteOrder::LeastSignificantFirst;
constexpr int Big = ByteOrder::MostSignificantFirst;

// The value bytes of a request being built, as hex.
std::string valuesHex(const Request& r)
{
    return hexOf(std::string(r.buffer().begin() + r.headerLength(), r.buffer().end()));
}

std::vector<std::uint8_t> fromHex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A received little-endian message "I"/"c" carrying the given value bytes.
Request received(const std::string& valueHex, bool withEnd = true)
{
    // The size field reads 16 here and is overwritten below, once the length is known:
    // received("0e") has 18 + 1 + 4 = 23 bytes.
    std::vector<std::uint8_t> bytes = fromHex("5457010010000000" "01000000" "01000000" "4963");
    const auto values = fromHex(valueHex);
    bytes.insert(bytes.end(), values.begin(), values.end());
    if (withEnd)
        bytes.insert(bytes.end(), {0x0f, 'E', 'N', 'D'});
    const auto total = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(bytes.data() + 4, &total, 4);
    Request r;
    r.setFromBuffer(std::move(bytes));
    return r;
}

// Runs f and returns a copy of the IException it throws; exceptions of other types pass through.
// When nothing is thrown the failure is recorded and code 0 comes back, so the caller's own checks
// still run.
template <class F>
IException thrown(F f)
{
    try {
        f();
    } catch (const IException& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return IException(0, "");
}

} // namespace

TEST(Request, HeaderOfABuiltAndFinalisedRequest)
{
    Request r("Svc", "ping");
    EXPECT_EQ(r.headerLength(), 16u + 3 + 4);
    // Until finalize the size field holds the header alone: 16 + 3 + 4 = 23, 0x17. Finalising adds
    // to it the long (5 bytes) and the end marker (4): 32, 0x20.
    EXPECT_EQ(hexOf(std::string(r.buffer().begin(), r.buffer().end())),
              "54570100" "17000000" "03000000" "04000000" + hexOf("Svcping"));
    r << std::int32_t(1);
    r.finalize(true);
    EXPECT_TRUE(r.isFinalized());
    EXPECT_EQ(r.position(), 0u);
    EXPECT_EQ(hexOf(std::string(r.buffer().begin(), r.buffer().end())),
              "54570101" "20000000" "03000000" "04000000" + hexOf("Svcping") + "0201000000" "0f454e44");
    // Finalising once more changes nothing.
    r.finalize(false);
    // No second end marker is added, and the reply flag set by the first call survives
    // finalize(false).
    EXPECT_EQ(r.size(), 32u);
    EXPECT_EQ(r.buffer()[3], 1);

    Request big("Svc", "ping", Big);
    big.finalize(false);
    EXPECT_EQ(hexOf(std::string(big.buffer().begin(), big.buffer().begin() + 16)),
              "54570000" "0000001b" "00000003" "00000004");
}

TEST(Request, ValueBytesInBothOrders)
{
    struct Case {
        const char* name;
        void (*write)(Request&);
        std::string little;
        std::string big;
    };
    const std::string text258 = hexOf(std::string(258, 'x'));
    // Numbers and vector counts follow the message's order, but the length in front of a string
    // stays big-endian in both: 258 is 00000102 in either column, and the text in an exception is
    // no different. Date 1899-12-31 is the double 1.0, one day after day zero. A time keeps its
    // low 32 bits: 0x100000001 is sent as 1. Longs in a vector lose their tags, while generic
    // values keep theirs, because the reader learns the type from them.
    const Case cases[] = {
        {"long 258", [](Request& r) { r << std::int32_t(258); }, "0202010000", "0200000102"},
        {"string of 258 bytes", [](Request& r) { r << TWString(258, 'x'); }, "0700000102" + text258,
         "0700000102" + text258},
        {"empty string", [](Request& r) { r << ""; }, "0700000000", "0700000000"},
        {"empty blob", [](Request& r) { r << Blob{}; }, "0900000000", "0900000000"},
        {"short", [](Request& r) { r << short(0x0102); }, "030201", "030102"},
        {"bool", [](Request& r) { r << true << false; }, "04010400", "04010400"},
        {"longlong", [](Request& r) { r << 0x0102030405060708LL; }, "010807060504030201", "010102030405060708"},
        {"double", [](Request& r) { r << 1.0; }, "06000000000000f03f", "063ff0000000000000"},
        {"date 1899-12-31", [](Request& r) { r << IDate(1899, 12, 31, 0, 0, 0); }, "10000000000000f03f",
         "103ff0000000000000"},
        {"time", [](Request& r) { r << ITime(0x1'0000'0001LL); }, "1101000000", "1100000001"},
        {"exception", [](Request& r) { r << IException(3, "x"); }, "0d0203000000070000000178",
         "0d0200000003070000000178"},
        {"vector of longs", [](Request& r) { r << std::vector<std::int32_t>{1, 2}; },
         "0a020000000100000002000000", "0a000000020000000100000002"},
        {"vector of generic values", [](Request& r) { r << VArray{IVariant(1), IVariant(2)}; },
         "0a02000000" "0201000000" "0202000000", "0a00000002" "0200000001" "0200000002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request little("I", "c", Little);
        c.write(little);
        Request big("I", "c", Big);
        c.write(big);
        EXPECT_EQ(valuesHex(little), c.little);
        EXPECT_EQ(valuesHex(big), c.big);
    }
}

TEST(Request, CompactElementsInsideVectorsOnly)
{
    const FileVer f{"n", 1, 2};
    Request top("I", "c");
    top << f;
    EXPECT_EQ(valuesHex(top), "07000000016e" "0201000000" "0202000000");

    Request inVector("I", "c");
    // Inside a vector the string keeps its tag and length while the two longs shrink from five
    // bytes to four.
    inVector << std::vector<FileVer>{f};
    EXPECT_EQ(valuesHex(inVector), "0a01000000" "07000000016e" "01000000" "02000000");

    Request inMap("I", "c");
    // A map does not switch on the compact form, so the record looks as it does at the top level.
    inMap << std::map<TWString, FileVer>{{"k", f}};
    EXPECT_EQ(valuesHex(inMap), "0b01000000" "07000000016b" "07000000016e" "0201000000" "0202000000");

    // Chars, shorts and longs lose their tags; every other tag stays.
    Request mixed("I", "c");
    mixed << std::vector<char>{'a'} << std::vector<short>{5} << std::vector<float>{0.0f}
          << std::vector<std::vector<char>>{{'b'}};
    // The third vector's 05 is the tag of the float, which stays, whereas in the second 0500 is
    // the short 5 without a tag. The inner vector keeps its 0a and drops the tag of its char.
    EXPECT_EQ(valuesHex(mixed), "0a0100000061" "0a010000000500" "0a010000000500000000"
                                "0a010000000a0100000062");
    EXPECT_EQ(mixed.depth(), 0);
}

TEST(Request, ReadsBackWhatItWrites)
{
    for (int order : {Little, Big}) {
        Request w("I", "c", order);
        // Writer and checker run through the same frame functions, so a value is checked where it
        // was written; the three calls must come in the same order on both sides.
        FrameWriter writer{w};
        scalarsFrame(writer);
        collectionsFrame(writer);
        variantsFrame(writer);
        w.finalize(false);
        Request r;
        r.setFromBuffer(w.data(), w.size());
        FrameChecker checker{r};
        scalarsFrame(checker);
        collectionsFrame(checker);
        variantsFrame(checker);
        EXPECT_EQ(r.peekType(), Request::TagEnd);
    }
}

TEST(Request, TypeMismatchTexts)
{
    struct Case {
        const char* values;
        void (*read)(Request&);
        const char* message;
    };
    // The first byte is the tag found, the lambda picks the reader: 07 under a long reader gives
    // "expected 'long', got 'string'". Tags without a type name, 0x63 (99) and 0x12 (18), are
    // reported by number.
    const Case cases[] = {
        {"0700000000", [](Request& r) { std::int32_t x; r >> x; }, "expected 'long', got 'string'"},
        {"0201000000", [](Request& r) { TWString x; r >> x; }, "expected 'string', got 'long'"},
        {"0201000000", [](Request& r) { Blob x; r >> x; }, "expected 'blob', got 'long'"},
        {"0e", [](Request& r) { double x; r >> x; }, "expected 'double', got 'null'"},
        {"0401", [](Request& r) { long long x; r >> x; }, "expected 'longlong', got 'char'"},
        {"0201000000", [](Request& r) { std::vector<std::int32_t> x; r >> x; }, "expected 'vector', got 'long'"},
        {"0a00000000", [](Request& r) { VDictionary x; r >> x; }, "expected 'map', got 'vector'"},
        {"0201000000", [](Request& r) { IException x(0, ""); r >> x; }, "expected 'exception', got 'long'"},
        {"6300", [](Request& r) { IDate x; r >> x; }, "expected 'date', got 'error: unknown type(99)'"},
        {"1200000000", [](Request& r) { std::int32_t x; r >> x; }, "expected 'long', got 'error: unknown type(18)'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        Request r = received(c.values);
        const std::size_t before = r.position();
        const IException e = thrown([&] { c.read(r); });
        EXPECT_EQ(e.code(), 3076);
        EXPECT_EQ(e.message(), std::string("Type mismatch in Request::copyTo: ") + c.message);
        // Nothing is skipped: the reader stands behind the wrong tag byte.
        EXPECT_EQ(r.position(), before + 1);
        EXPECT_EQ(r.depth(), 0);
    }
}

TEST(Request, TypeNames)
{
    EXPECT_EQ(Request::typeName(0), "unknown");
    EXPECT_EQ(Request::typeName(1), "longlong");
    EXPECT_EQ(Request::typeName(13), "exception");
    EXPECT_EQ(Request::typeName(17), "time");
    EXPECT_EQ(Request::typeName(18), "error: unknown type(18)");
    EXPECT_EQ(Request::typeName(99), "error: unknown type(99)");
    EXPECT_EQ(Request::typeName(255), "max");
    EXPECT_EQ(Request::typeName(-1), "error: unknown type(-1)");
}

TEST(Request, GenericValuesAtTheEndAndUnsendableTypes)
{
    // Nothing at all, the end marker, and tag 8 are refused alike by the generic reader. The
    // values are sent without the added end marker, so that the first case really has no byte
    // left.
    for (const char* values : {"", "0f454e44", "08000000000c"}) {
        Request r = received(values, false);
        const IException e = thrown([&] { IVariant v; r >> v; });
        EXPECT_EQ(e.code(), 3076);
        EXPECT_EQ(e.message(), "Unknown variant type in Request streaming operator>>.");
    }
    int object = 0;
    for (const IVariant& v : {IVariant(atom("name")), IVariant(static_cast<void*>(&object))}) {
        Request w("I", "c");
        const IException e = thrown([&] { w << v; });
        EXPECT_EQ(e.code(), 3076);
        EXPECT_EQ(e.message(), "Unknown variant type in Request streaming operator<<.");
    }
}

TEST(Request, GenericCharByteAndTimeForms)
{
    // Tag 4 carries both bools and chars, and the generic reader tells them apart by value: 0 and
    // 1 become bools, 2 a char. A char of 1 therefore comes back as true. Under tag 17 the bytes
    // 00000080 are 0x80000000, which would be negative if taken as signed.
    Request r = received("0401" "0402" "0400" "1100000080" "1200000000010000000e");
    IVariant a, b, c, d, e;
    r >> a >> b >> c >> d;
    EXPECT_TRUE(sameValue(a, IVariant(true)));
    EXPECT_TRUE(sameValue(b, IVariant(char(2))));
    EXPECT_TRUE(sameValue(c, IVariant(false)));
    // A 4-byte time is taken zero-extended.
    EXPECT_TRUE(sameValue(d, IVariant(ITime(0x80000000LL))));
    // Tag 18 is read by the time reader only.
    ITime t(0);
    r >> t >> e;
    // Tag 18 has eight bytes, low ones first: 00000000 01000000 is 1 in the upper half, 1 << 32.
    EXPECT_EQ(t.seconds(), 1LL << 32);
    EXPECT_EQ(e.type(), IVariant::TNull);

    // Another tag leaves the time as it was and consumes nothing.
    Request s = received("0700000000");
    ITime u(42);
    s >> u;
    // Unlike the readers in TypeMismatchTexts, this one does not throw, and the string's tag is
    // still there to be read.
    EXPECT_EQ(u.seconds(), 42);
    EXPECT_EQ(s.peekType(), Request::TagString);
}

TEST(Request, ExceptionsAsValues)
{
    Request w("I", "c");
    w << IException(3075, "Unknown command") << std::int32_t(1);
    w.finalize(false);
    Request r;
    r.setFromBuffer(w.data(), w.size());
    EXPECT_TRUE(r.isException());
    const IException e = r.getException();
    EXPECT_EQ(e.code(), 3075);
    EXPECT_EQ(e.message(), "Unknown command");
    EXPECT_FALSE(r.isException());
    // With no exception next, an error with code 1 is returned instead of thrown, and the reader
    // does not move, as the 1 read below shows.
    const IException none = r.getException();
    EXPECT_EQ(none.code(), 1);
    EXPECT_EQ(none.message(), "No exception in Request, but getException called.");
    std::int32_t x = 0;
    r >> x;
    EXPECT_EQ(x, 1);
}

TEST(Request, PeekLengthAndRawLong)
{
    // The bytes are a string tag and the length 0x00000102, 258, with no text behind: peekLength
    // reports the length without asking whether the text is there.
    Request r = received("0700000102");
    EXPECT_EQ(r.peekType(), Request::TagString);
    EXPECT_EQ(r.peekLength(), 258u);
    Request shortOne = received("07000001", false);
    EXPECT_EQ(shortOne.peekLength(), 0u);

    // From a big-endian sender a long is converted, a raw long is kept as sent.
    Request w("I", "c", Big);
    w << std::int32_t(258) << std::int32_t(258);
    w.finalize(false);
    Request b;
    b.setFromBuffer(w.data(), w.size());
    std::int32_t converted = 0, raw = 0;
    b >> converted;
    // The sender's bytes 00 00 01 02 stay as they are, so a little-endian machine sees 0x02010000.
    b.readRawLong(raw);
    EXPECT_EQ(converted, 258);
    EXPECT_EQ(raw, ByteOrder::swapped(std::int32_t(258)));
}

TEST(Request, CountsAheadOfAListWrittenByHand)
{
    Request w("I", "c");
    // The count is that of pairs, not of values: four values follow a count of 2. Until endVector
    // the longs go out without tags; the 9 after it has its tag again.
    w.writeVectorHeader(2) << std::int32_t(7) << "x" << std::int32_t(8) << "y";
    w.endVector() << std::int32_t(9);
    EXPECT_EQ(valuesHex(w), "0a02000000" "07000000" "070000000178" "08000000" "070000000179" "0209000000");
    w.finalize(false);
    Request r;
    r.setFromBuffer(w.data(), w.size());
    const std::uint32_t count = r.readVectorHeader();
    ASSERT_EQ(count, 2u);
    std::int32_t a, b, c;
    TWString x, y;
    r >> a >> x >> b >> y;
    // The reader has to leave the vector at the same place as the writer, or the tag in front of
    // the 9 would be taken for part of the number.
    r.endVector() >> c;
    EXPECT_EQ(a + b + c, 24);
    EXPECT_EQ(x + y, "xy");
}

TEST(Request, DepthIsRestoredWhenAnElementThrows)
{
    Request w("I", "c");
    const VArray values{IVariant(1), IVariant(atom("unsendable"))};
    EXPECT_THROW(w << std::vector<VArray>{values}, IException);
    EXPECT_EQ(w.depth(), 0);

    // Three longs need 12 bytes; the four of the 1, the 07 and the end marker make nine, so the
    // vector cannot be filled.
    Request r = received("0a03000000" "01000000" "07");
    std::vector<std::int32_t> v;
    EXPECT_THROW(r >> v, IException);
    EXPECT_EQ(r.depth(), 0);
}

TEST(Request, HeaderChecksOfReceivedMessages)
{
    struct Case {
        const char* bytes;
        int code;
        const char* message;
    };
    // Sizes are read in the order the header names: 01000002 with order byte 01 is 0x02000001,
    // 33554433, one too many, and 81000000 is 129, one above the limit for a name. Names of 2 and
    // 3 bytes need five where four follow the header, so reading them runs past the end. Lengths
    // of ffffffff are refused as too large, not taken for -1. The 'X' form is refused for want of
    // a secure connection.
    const Case cases[] = {
        {"54570100100000000000", 3072, "Invalid size specified for header - too small."},
        {"54590100" "10000000" "00000000" "00000000", 3072, "Not valid header on incoming request."},
        {"58570100" "10000000" "00000000" "00000000", 3072, "Not valid header on incoming request."},
        {"54570100" "0f000000" "00000000" "00000000", 3072, "Message size specified is invalid!!!"},
        {"54570100" "01000002" "00000000" "00000000", 3072, "Maximum message size exceeded!!!"},
        {"54570100" "14000000" "00000000" "00000000", 3072, "Incomplete message: 16 bytes of 20 received."},
        {"54570100" "14000000" "81000000" "00000000" "00000000", 3072, "Maximum interface size exceeded!!!"},
        {"54570100" "14000000" "00000000" "81000000" "00000000", 3072, "Maximum command size exceeded!!!"},
        {"54570100" "14000000" "02000000" "03000000" "00000000", 1, "MemStorage::Read past end"},
        {"54570000" "00000014" "ffffffff" "ffffffff" "00000000", 3072, "Maximum interface size exceeded!!!"},
        {"54580100" "10000000" "00000000" "00000000", 3113, "not a secure connection"},
    };
    LogCapture log("Net");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Request r;
        const auto bytes = fromHex(c.bytes);
        const IException e = thrown([&] { r.setFromBuffer(bytes.data(), bytes.size()); });
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_TRUE(log->contains(
        "Maximum Message Size (33554432 bytes) is too small for Request of 33554433 bytes"));
}

TEST(Request, AcceptedHeaders)
{
    // Header only; any non-zero reply byte; bytes behind the stated length dropped.
    Request r;
    // The reply byte is 7f, the total 16, and the two bytes aabb lie beyond it: the size becomes
    // 16, and peekType finds nothing and gives 0.
    const auto bytes = fromHex("5457017f" "10000000" "00000000" "00000000" "aabb");
    r.setFromBuffer(bytes.data(), bytes.size());
    EXPECT_TRUE(r.replyExpected());
    EXPECT_EQ(r.size(), 16u);
    EXPECT_EQ(r.peekType(), 0);

    const TWString longest(128, 'i');
    Request w(longest, TWString(128, 'c'), Big);
    w << std::int32_t(5);
    w.finalize(false);
    Request b;
    b.setFromBuffer(w.data(), w.size());
    EXPECT_EQ(b.interfaceName(), longest);
    EXPECT_EQ(b.commandName(), TWString(128, 'c'));
    EXPECT_FALSE(b.replyExpected());
    EXPECT_EQ(b.messageByteOrder(), Big);
    std::int32_t x = 0;
    b >> x;
    EXPECT_EQ(x, 5);

    // Ready for an answer: header again, in this machine's order.
    b.resetBuffer();
    EXPECT_EQ(b.messageByteOrder(), ByteOrder::machine());
    EXPECT_EQ(b.size(), b.headerLength());
    EXPECT_FALSE(b.isFinalized());
}

TEST(Request, NestingOfGenericValuesIsBounded)
{
    auto nestedArrays = [](int levels) {
        std::string hex;
        for (int i = 0; i < levels; ++i)
            hex += "0a01000000";
        return hex + "0e";
    };
    Request ok = received(nestedArrays(Request::MaxNesting));
    IVariant v;
    ok >> v;
    EXPECT_EQ(v.type(), IVariant::TArray);

    // 65 is the first depth refused. 200000 levels are about a million bytes, far below the
    // message limit, so it is the nesting check that has to stop the reader before the recursion
    // uses up the stack.
    for (int levels : {Request::MaxNesting + 1, 200000}) {
        Request deep = received(nestedArrays(levels));
        const IException e = thrown([&] { IVariant x; deep >> x; });
        EXPECT_EQ(e.code(), 3072);
        EXPECT_EQ(e.message(), "Request values nested more than 64 levels deep.");
        EXPECT_EQ(deep.depth(), 0);
    }

    // A dictionary that holds itself cannot be written.
    auto dict = makeCounted<VDictionary>();
    (*dict)["self"] = dict;
    // The dictionary would be written within itself without end; writing is bounded too, and error
    // 3072 ends it.
    Request w("I", "c");
    EXPECT_EQ(thrown([&] { w << IVariant(dict); }).code(), 3072);
    // Breaks the circle of counted pointers, which would otherwise keep the dictionary alive for
    // good.
    dict->clear();
}

TEST(Request, DatesReadBackToTheSameBytes)
{
    struct Case {
        double days;
        int dayNumber;
        int secondOfDay;
    };
    // Day 0 of this scale is day number 2415019: 36526 + 2415019 = 2451545, and half a day is
    // 43200 seconds. -2415020.25 goes down to -2415021, day number -2, leaving 0.75 * 86400 =
    // 64800 seconds. 0.99999999999 is less than a second short of midnight and becomes the next
    // day, second 0.
    const Case cases[] = {
        {36526.5, 2451545, 43200},           // 2000-01-01 12:00
        {-2415020.25, -2, 64800},            // before day 0: the day below, the fraction forward
        {0.99999999999, 2415020, 0},         // rounds up to the next midnight
        {1e300, IDate().dayNumber(), 0},     // outside the day range: the empty date
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        Request w("I", "c");
        w << c.days;
        // A date has the same eight bytes as a double, so changing the tag from 06 to 10 turns the
        // number into a date.
        Request r = received(valuesHex(w).replace(0, 2, "10"));
        IDate d;
        r >> d;
        EXPECT_EQ(d.dayNumber(), c.dayNumber);
        EXPECT_EQ(d.secondOfDay(), c.secondOfDay);
        Request again("I", "c");
        again << d;
        Request twice = received(valuesHex(again));
        IDate e;
        twice >> e;
        EXPECT_EQ(e, d);
    }
}
