// Containers in requests: the bytes each form takes, and how received containers
// meet what their target already holds.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/VDictionary.h"
#include "wire/Request.h"
#include "wire/RequestRecords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace TW;

namespace {

// Most significant byte first lets the hex in the cases be read like ordinary numbers: a count of
// 2 appears as 00000002.
constexpr int kContainerOrder = ByteOrder::MostSignificantFirst;

// The output is lowercase with no separators, so two results can be compared as plain strings. The
// three-character buffer holds the two digits and the terminating null that snprintf adds.
std::string containerHex(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out;
}

// The string is taken by value because its spaces are erased here; the cases use them only to
// group fields. A single digit left at the end is ignored, and std::stoul throws if a pair does
// not begin with a hex digit.
std::vector<std::uint8_t> containerBytes(std::string hex)
{
    std::erase(hex, ' ');
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The values written so far, as hex.
std::string containerBody(const Request& r)
{
    // The tests call this before finalize, so the expected hex holds the values alone, without an
    // end marker.
    return containerHex(r.data() + r.headerLength(), r.size() - r.headerLength());
}

// A request holding exactly the given value bytes, ready to be read.
Request containerReader(const std::string& hex)
{
    // The bytes go in already encoded, so a test can present forms that no operator<< here would
    // produce. They must be appended before finalize, because readers expect the end marker right
    // after the last value.
    Request r("Test", "containers", kContainerOrder);
    const std::vector<std::uint8_t> bytes = containerBytes(hex);
    r.appendEncoded(bytes);
    r.finalize(false);
    r.seekToBody();
    return r;
}

// The std::function members hide the value's type, so cases for sets, lists, maps and records can
// sit in one vector and share one loop.
struct ContainerCase {
    const char* name;
    std::function<void(Request&)> write;
    std::function<bool(Request&)> readsBack;
    const char* hex;
};

template <class T>
ContainerCase containerCase(const char* name, T value, const char* hex)
{
    // Both lambdas capture their own copy of the value, since the parameter is gone by the time
    // the loop runs them.
    return {name, [value](Request& r) { r << value; },
            [value](Request& r) {
                // The target has to start empty: received sets and maps add to what is already
                // there, so leftovers would spoil the comparison.
                T read{};
                r >> read;
                return read == value;
            },
            hex};
}

// Values are compared through their text, so a difference in type alone shows only if it changes
// the text. Equal sizes plus finding each key of a in b is enough to prove that the key sets
// match.
bool sameDictionary(const VDictionary& a, const VDictionary& b)
{
    if (a.size() != b.size())
        return false;
    for (const auto& [key, value] : a) {
        const IVariant* other = b.find(key);
        if (!other || other->toString() != value.toString())
            return false;
    }
    return true;
}

} // namespace

TEST(RequestContainers, EachFormTakesItsBytesAndReadsBack)
{
    VDictionary longValue;
    longValue["n"] = 5;
    // In these bytes 0a opens a list-like container and 0b a map, each followed by a four-byte
    // count. Longs inside a vector, list or set follow bare, while strings keep tag 07 and a
    // four-byte length. Map keys and values keep their tags, so {"a", 1} becomes 07 00000001 61 02
    // 00000001. The set is given as 3, 1, 2 but is written in ascending order.
    const std::vector<ContainerCase> cases = {
        containerCase("set of longs, ascending and untagged", std::set<std::int32_t>{3, 1, 2},
                      "0a 00000003 00000001 00000002 00000003"),
        containerCase("vector of longs", std::vector<std::int32_t>{1, 2}, "0a 00000002 00000001 00000002"),
        containerCase("list of longs", std::list<std::int32_t>{7}, "0a 00000001 00000007"),
        containerCase("empty vector", std::vector<std::int32_t>{}, "0a 00000000"),
        containerCase("set of strings keeps their tags", std::set<TWString>{"b", "a"},
                      "0a 00000002 07 00000001 61 07 00000001 62"),
        containerCase("list of strings", std::list<std::string>{"x"}, "0a 00000001 07 00000001 78"),
        containerCase("map of text to long", std::map<TWString, std::int32_t>{{"a", 1}},
                      "0b 00000001 07 00000001 61 02 00000001"),
        containerCase("map of long to set: the key keeps its tag, the set's elements do not",
                      std::map<std::int32_t, std::set<std::int32_t>>{{7, {2, 1}}},
                      "0b 00000001 02 00000007 0a 00000002 00000001 00000002"),
        containerCase("list of triples", std::list<IntTriple>{{1, 2, 3}}, "0a 00000001 00000001 00000002 00000003"),
        containerCase("cached-object version as four longs", CachedObjectVersion{1, 2, 3, 4},
                      "02 00000001 02 00000002 02 00000003 02 00000004"),
    };
    for (const ContainerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Request out("Test", "containers", kContainerOrder);
        c.write(out);
        // The expected text goes to bytes and back only to lose its grouping spaces.
        EXPECT_EQ(containerBody(out), containerHex(containerBytes(c.hex).data(), containerBytes(c.hex).size()));
        // Reading starts from the literal bytes, not from what was just written, so a writer and a
        // reader that share the same mistake cannot hide it.
        Request in = containerReader(c.hex);
        EXPECT_TRUE(c.readsBack(in));
        // Meeting the end tag here shows that the reader consumed the value's bytes exactly,
        // neither stopping early nor running on.
        EXPECT_EQ(in.peekType(), Request::TagEnd);
    }
}

TEST(RequestContainers, DictionaryLongKeepsItsTagUnlikeInAVector)
{
    VDictionary dictionary;
    dictionary["n"] = 5;
    Request out("Test", "containers", kContainerOrder);
    // Both containers hold the single long 5. The dictionary writes it as 02 00000005, the vector
    // as 00000005 alone. Putting them in one request also checks that the first reader stops
    // exactly where the second container begins.
    out << dictionary << std::vector<std::int32_t>{5};
    EXPECT_EQ(containerBody(out), "0b0000000107000000016e0200000005"
                                  "0a0000000100000005");
    Request in = containerReader(containerBody(out));
    VDictionary read;
    std::vector<std::int32_t> numbers;
    in >> read >> numbers;
    // ASSERT ends the test here if the key is absent, because the next line dereferences the
    // pointer.
    ASSERT_NE(read.find("n"), nullptr);
    EXPECT_EQ(read.find("n")->toInt(), 5);
    EXPECT_EQ(numbers, std::vector<std::int32_t>{5});
}

TEST(RequestContainers, ReceivedSetsAndMapsAddToTheTargetVectorsReplaceIt)
{
    {
        SCOPED_TRACE("dictionary: present keys keep their value");
        VDictionary target;
        target["keep"] = 1;
        // The same key is sent with 5, and the 9 already in the target must survive. Only "new" is
        // added, which makes three entries.
        target["n"] = 9;
        VDictionary sent;
        sent["n"] = 5;
        sent["new"] = 2;
        Request out("Test", "containers", kContainerOrder);
        out << sent;
        Request in = containerReader(containerBody(out));
        in >> target;
        VDictionary expected;
        expected["keep"] = 1;
        expected["n"] = 9;
        expected["new"] = 2;
        EXPECT_TRUE(sameDictionary(target, expected));
    }
    {
        SCOPED_TRACE("set");
        // The 5 is not among the received elements, so it remains only if reading merges into the
        // set.
        std::set<std::int32_t> target{5};
        Request in = containerReader("0a 00000002 00000001 00000002");
        in >> target;
        EXPECT_EQ(target, (std::set<std::int32_t>{1, 2, 5}));
    }
    {
        SCOPED_TRACE("map");
        // The request carries "a" as 1 and "b" as 2. The existing 7 stays for "a", as in the
        // dictionary, and "b" is inserted.
        std::map<TWString, std::int32_t> target{{"a", 7}};
        Request in = containerReader("0b 00000002 07 00000001 61 02 00000001 07 00000001 62 02 00000002");
        in >> target;
        EXPECT_EQ(target, (std::map<TWString, std::int32_t>{{"a", 7}, {"b", 2}}));
    }
    {
        SCOPED_TRACE("vector");
        // The target is longer than the two received elements, so a reader that only overwrote the
        // front would leave a trailing 9.
        std::vector<std::int32_t> target{9, 9, 9};
        Request in = containerReader("0a 00000002 00000001 00000002");
        in >> target;
        EXPECT_EQ(target, (std::vector<std::int32_t>{1, 2}));
    }
}

TEST(RequestContainers, AWrongTagKeepsWhatWasRead)
{
    {
        SCOPED_TRACE("set of strings meeting a long");
        std::set<TWString> target;
        // The count promises two strings. The first is stored as soon as it is read, then tag 02
        // stands where 07 is needed and the read throws, leaving "a" in the set.
        Request in = containerReader("0a 00000002 07 00000001 61 02 00000001");
        EXPECT_THROW(in >> target, IException);
        EXPECT_EQ(target, std::set<TWString>{"a"});
    }
    {
        SCOPED_TRACE("dictionary whose second key is a long");
        VDictionary target;
        // The first pair is complete and stays in the dictionary. The second starts with tag 02
        // where a text key is required, so nothing of it is stored.
        Request in = containerReader("0b 00000002 07 00000001 61 02 00000001 02 00000001 02 00000001");
        EXPECT_THROW(in >> target, IException);
        EXPECT_EQ(target.size(), 1u);
        EXPECT_TRUE(target.contains("a"));
    }
    {
        SCOPED_TRACE("a vector where a map was expected");
        std::map<TWString, std::int32_t> target{{"a", 1}};
        // With a count of zero there are no elements to fail on, so the throw can only come from
        // the container tag. The target keeps its one entry.
        Request in = containerReader("0a 00000000");
        EXPECT_THROW(in >> target, IException);
        EXPECT_EQ(target.size(), 1u);
    }
}

TEST(RequestContainers, ACountBeyondTheBytesLeftIsRefused)
{
    // The count 7fffffff is 2147483647, yet only a few value bytes follow it. Each container type
    // meets both strings, so it sees the huge count behind its own tag and also the other kind's
    // tag; both must throw.
    const char* forged[] = {"0a 7fffffff 00000001", "0b 7fffffff 02 00000001 02 00000001"};
    for (const char* hex : forged) {
        SCOPED_TRACE(hex);
        std::vector<std::int32_t> vector;
        std::set<std::int32_t> set;
        std::list<IntTriple> triples;
        std::map<std::int32_t, std::set<std::int32_t>> map;
        VDictionary dictionary;
        // Each read gets a fresh Request, so a failed read cannot affect where the next one
        // starts.
        Request a = containerReader(hex);
        EXPECT_THROW(a >> vector, IException);
        Request b = containerReader(hex);
        EXPECT_THROW(b >> set, IException);
        Request c = containerReader(hex);
        EXPECT_THROW(c >> triples, IException);
        Request d = containerReader(hex);
        EXPECT_THROW(d >> map, IException);
        Request e = containerReader(hex);
        EXPECT_THROW(e >> dictionary, IException);
    }
}

TEST(ContainerStorageForms, EachFormTakesItsBytesAndReadsBack)
{
    VDictionary dictionary;
    dictionary["k"] = 3;
    const NumberedName owner{1001, "IUser"};
    // This is the counterpart of ContainerCase for Storage. Here hex may be null, and then only
    // the round trip is checked.
    struct StorageCase {
        const char* name;
        std::function<void(Storage&)> write;
        std::function<bool(Storage&)> readsBack;
        const char* hex;
    };
    // Storage writes no type tags in the listed bytes, and counts and numbers are compact. Small
    // values such as 3 take one byte, while 300 becomes fe followed by 2c01, its two bytes with
    // the least significant first. In the same way 1001 becomes fe e903. Strings have a compact
    // length in front, so "a" is 01 61.
    const std::vector<StorageCase> cases = {
        {"set of strings: compact count, then the strings",
         [](Storage& s) { s << std::set<TWString>{"b", "a"}; },
         [](Storage& s) {
             std::set<TWString> v;
             s >> v;
             return v == std::set<TWString>{"a", "b"};
         },
         "02 01 61 01 62"},
        {"record of four values: four compact numbers",
         [](Storage& s) { s << CachedObjectVersion{1, 300, 3, 4}; },
         [](Storage& s) {
             CachedObjectVersion v;
             s >> v;
             return v == CachedObjectVersion{1, 300, 3, 4};
         },
         "01 fe 2c01 03 04"},
        {"record of a name, a value and an owner",
         [owner](Storage& s) { s << CachedObjectId{"t", 2, owner}; },
         [owner](Storage& s) {
             CachedObjectId v;
             s >> v;
             return v == CachedObjectId{"t", 2, owner};
         },
         "01 74 02 fe e903 05 4955736572"},
        {"dictionary: compact count, then key and variant",
         [dictionary](Storage& s) { s << dictionary; },
         [dictionary](Storage& s) {
             VDictionary v;
             s >> v;
             return sameDictionary(v, dictionary);
         },
         nullptr},
    };
    for (const StorageCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemStorage out;
        c.write(out);
        if (c.hex) {
            const std::vector<std::uint8_t> expected = containerBytes(c.hex);
            EXPECT_EQ(containerHex(reinterpret_cast<const std::uint8_t*>(out.buffer().data()), out.buffer().size()),
                      containerHex(expected.data(), expected.size()));
        }
        MemStorage in(out.buffer(), false);
        EXPECT_TRUE(c.readsBack(in));
        // Nothing may be left over, which catches a reader that returns the right value but stops
        // before the end of its bytes.
        EXPECT_EQ(in.remaining().size(), 0u);
    }
}
