// The request forms of the asset records. Like the code under test, this file
// includes no storage header.
#include "assets/AssetDescSelector.h"
#include "assets/FileRef.h"
#include "assets/ResRecord.h"
#include "assets/ResRef.h"
#include "foundation/VDictionary.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

using namespace TW;

namespace {

// Gives the order the running machine does not use, so the tests can make a message that has to be
// converted on any host.
int otherOrder()
{
    return ByteOrder::machine() == ByteOrder::LeastSignificantFirst ? ByteOrder::MostSignificantFirst
                                                                    : ByteOrder::LeastSignificantFirst;
}

// A message as a peer of the given byte order would send it.
template <class Write>
Request received(int order, Write write)
{
    // The reading Request is given only the finished buffer and its size, so it has to find the
    // byte order in the message itself. finalize comes before data() and size() are taken.
    Request out("Test", "cmd", order);
    write(out);
    out.finalize(true);
    Request in;
    in.setFromBuffer(out.data(), out.size());
    return in;
}

class Candidate : public AssetDescCandidate {
public:
    // The comma operator logs the question first and then returns the configured flag, so a
    // refused question still appears in calls.
    bool isAssetDescCandidate() override { return log("first"), first; }
    bool isSelectable() override { return log("second"), second; }
    bool takeSelector(const AssetDescSelector& s) override { return log("take:" + s.name), taken; }
    bool matchesKey(const AssetDescKeyEx& key, const IVariant& argument) override
    {
        // Logs the argument handed to accept, not the key's own second part: key ("k", 1) with
        // argument 5 gives "match:k:5".
        return log("match:" + key.name + ":" + argument.toString()), matches;
    }
    bool log(const std::string& s)
    {
        calls += calls.empty() ? s : " " + s;
        return true;
    }
    bool first = true, second = true, taken = true, matches = true;
    std::string calls;
};

} // namespace

TEST(AssetRequests, FileRefIsStringLongLong)
{
    for (int order : {ByteOrder::machine(), otherOrder()}) {
        Request in = received(order, [](Request& r) { r << FileRef("TW\\a.irt", 7, 1234); });
        // Peeking must not consume the string, because the extraction below still has to read it.
        EXPECT_EQ(in.peekType(), Request::TagString);
        FileRef ref;
        in >> ref;
        EXPECT_EQ(ref, FileRef("TW\\a.irt", 7, 1234));
    }
}

TEST(AssetRequests, ResRefCrcTravelsAsSent)
{
    // The four bytes of the crc all differ, so a reversal cannot go unnoticed.
    const ResRef sent(0x01020304, 0x0A0B0C0D, 42);
    ResRef same;
    Request plain = received(ByteOrder::machine(), [&](Request& r) { r << sent; });
    plain >> same;
    EXPECT_EQ(same, sent);

    ResRef swapped;
    Request foreign = received(otherOrder(), [&](Request& r) { r << sent; });
    foreign >> swapped;
    EXPECT_EQ(swapped.oid, sent.oid);
    EXPECT_EQ(swapped.version, sent.version);
    // oid and version are converted to the reader's order, but the crc keeps its bytes as sent: 0A
    // 0B 0C 0D read in the other order is 0x0D0C0B0A.
    EXPECT_EQ(static_cast<std::uint32_t>(swapped.crc), 0x0D0C0B0Au);

    ResRef fromCache(5, 0, 0);
    // The dictionary fills in crc and version and leaves the oid at 5.
    fromCache.set(VDictionary{{"crc", IVariant(77)}, {"version", IVariant(3)}});
    EXPECT_EQ(fromCache, ResRef(5, 77, 3));
}

TEST(AssetRequests, ResRecordCarriesBytesAndDependencies)
{
    ResRecord record(ResRef(9, 8, 7));
    // The explicit length of 7 keeps the leading zero byte, which would otherwise end the string
    // at once.
    record.set(std::string("\0bytes\xFF", 7), ResRef(9, 8, 7), {30, -1, 5});
    Request in = received(ByteOrder::machine(), [&](Request& r) { r << record; });
    ResRecord read;
    in >> read;
    EXPECT_EQ(read.ref, ResRef(9, 8, 7));
    EXPECT_EQ(read.bytes(), std::string("\0bytes\xFF", 7));
    EXPECT_EQ(read.depends, (ResRecord::DependSet{-1, 5, 30}));
    ResRecord copy(read);
    EXPECT_EQ(copy.bytes(), read.bytes());
}

TEST(AssetRequests, ResRecordWithForgedCountFailsAtTheEnd)
{
    Request in = received(ByteOrder::machine(), [](Request& r) {
        // The count announces two billion dependencies but only two follow, so the reader has to
        // throw when the message runs out.
        r << ResRef(1, 2, 3) << std::string_view("x") << 2000000000 << 1 << 2;
    });
    ResRecord read;
    EXPECT_THROW(in >> read, IException);
    Request negative = received(ByteOrder::machine(), [](Request& r) { r << ResRef() << std::string_view("") << -3; });
    EXPECT_THROW(negative >> read, IException);
}

TEST(AssetRequests, SelectorSendsItsKeyWhenItHasNoName)
{
    AssetDescSelector byKey(AssetDescKeyEx("proj.Bag", "second"));
    Request a = received(ByteOrder::machine(), [&](Request& r) { r << byKey; });
    bool flag = false;
    std::string name;
    char type = 0;
    std::string second;
    // A selector without a name sends true, then the key's name, its type and its second part; the
    // type is 2 for this string part.
    a >> flag >> name >> type >> second;
    EXPECT_TRUE(flag);
    EXPECT_EQ(name, "proj.Bag");
    EXPECT_EQ(type, 2);
    EXPECT_EQ(second, "second");

    AssetDescSelector byName("Lesson One");
    Request b = received(ByteOrder::machine(), [&](Request& r) { r << byName << byKey; });
    AssetDescSelector readName, readKey;
    // Two selectors back to back show that each extraction consumes exactly its own fields.
    b >> readName >> readKey;
    EXPECT_EQ(readName.name, "Lesson One");
    EXPECT_TRUE(readKey.name.empty());
    EXPECT_EQ(readKey.key, byKey.key);
}

TEST(AssetDescSelector, AcceptAsksInOrder)
{
    const IVariant argument(5);
    // A false from either of the first two questions ends the asking. After that the name decides:
    // with a name, the answer of takeSelector is final and the key is not asked; without one,
    // takeSelector is still called but only matchesKey counts, as rows three and four show.
    struct Case {
        bool first, second, taken, matches;
        const char* name;
        bool expected;
        const char* calls;
    } cases[] = {
        {false, true, true, true, "", false, "first"},
        {true, false, true, true, "", false, "first second"},
        {true, true, false, true, "", true, "first second take: match:k:5"},
        {true, true, true, false, "", false, "first second take: match:k:5"},
        {true, true, true, false, "n", true, "first second take:n"},
        {true, true, false, true, "n", false, "first second take:n"},
    };
    for (const Case& c : cases) {
        Candidate candidate;
        candidate.first = c.first;
        candidate.second = c.second;
        candidate.taken = c.taken;
        candidate.matches = c.matches;
        AssetDescSelector selector(AssetDescKeyEx("k", 1));
        selector.name = c.name;
        EXPECT_EQ(selector.accept(candidate, argument), c.expected) << c.calls;
        EXPECT_EQ(candidate.calls, c.calls);
    }
}

TEST(AssetDescKey, BuiltFromPrefixAndSuffix)
{
    EXPECT_EQ(AssetDescKey("", "Bag", 2).name, "Bag");
    EXPECT_EQ(AssetDescKey("proj", "Bag", 2).name, "proj.Bag");
    // The dot depends on the prefix alone, so an empty suffix still leaves "proj." behind.
    EXPECT_EQ(AssetDescKey("proj", "", 2).name, "proj.");
    TWString base;
    // The cut is made at the last dot, so "a.b.c" gives "a.b"; a name without a dot comes back
    // whole.
    AssetDescKey("a.b.c", 1).baseName(base);
    EXPECT_EQ(base, "a.b");
    AssetDescKey("abc", 1).baseName(base);
    EXPECT_EQ(base, "abc");
    // Names are compared first and the second part only breaks ties, so ("a", 2) sorts before
    // ("b", 1).
    EXPECT_TRUE(AssetDescKey("a", 2) < AssetDescKey("b", 1));
    EXPECT_TRUE(AssetDescKey("a", 1) < AssetDescKey("a", 2));
    EXPECT_FALSE(AssetDescKeyEx("a", "x") == AssetDescKeyEx("a", "y"));
}
