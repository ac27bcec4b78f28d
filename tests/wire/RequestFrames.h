/*
 * Sample values for requests are listed once here as templates, and the Io object passed in
 * decides whether they are written, compared or merely consumed. A test picks a list by name
 * through runFrame, which hands each value in turn to the Io's call operator. The value's static
 * type selects the stream operator, so changing a type or the order of the calls changes the bytes
 * that both sides must agree on. Each Io refers to a Request owned by the caller, which must
 * outlive it. Comparison goes through the sameValue overloads, which descend into nested
 * containers.
 */
#pragma once
// The frames of tests/peers/twwire.py on the C++ side: each frame is one list of
// values walked by an Io that writes them, reads and checks them, or only reads
// them.
#include "foundation/VDictionary.h"
#include "wire/Request.h"
#include "wire/Endpoint.h"
#include "wire/RequestRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace TWTest {
using namespace TW;

// Requests written by the tests carry this interface name, and received frames are checked against
// it, so it has to match the one the script uses.
inline const char* const FrameInterface = "TestService";

// Equality that looks into dictionaries (variants compare those by identity).
inline bool sameValue(const IVariant& a, const IVariant& b);

// The sizes are compared first because the loop tests only the end of a. The walk pairs entries by
// position, so both containers must iterate their keys in the same order.
template <class M>
bool sameEntries(const M& a, const M& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || !sameValue(i->second, j->second))
            return false;
    return true;
}

inline bool sameValue(const VDictionary& a, const VDictionary& b)
{
    return sameEntries(a, b);
}

inline bool sameValue(const std::map<TWString, IVariant>& a, const std::map<TWString, IVariant>& b)
{
    return sameEntries(a, b);
}

// The types must agree before any content is looked at, so a short 1 and a long 1 count as
// different. Dictionaries go through sameEntries, which calls back here for each value, and arrays
// recurse element by element; this is how a dictionary inside an array inside a dictionary is
// compared by content. Other kinds use their own ==.
inline bool sameValue(const IVariant& a, const IVariant& b)
{
    if (a.type() != b.type())
        return false;
    if (a.type() == IVariant::TDictionary)
        return sameValue(*a.dictionary(), *b.dictionary());
    if (a.type() == IVariant::TArray) {
        const VArray& x = a.toVArray();
        const VArray& y = b.toVArray();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!sameValue(x[i], y[i]))
                return false;
        return true;
    }
    return a == b;
}

// Only the code and the message are compared; anything else an exception holds is ignored.
inline bool sameValue(const IException& a, const IException& b)
{
    return a.code() == b.code() && a.message() == b.message();
}

// This is the fallback for types without an overload of their own. A map of Endpoint lands here
// and uses ==, while a map of IVariant takes the overload above.
template <class T>
bool sameValue(const T& a, const T& b)
{
    return a == b;
}

struct FrameWriter {
    Request& request;
    template <class T>
    void operator()(const T& value)
    {
        request << value;
    }
    // Forms that only a reader meets are skipped by frames written here.
    static constexpr bool writes = true;
};

// Reads each value and compares it with the expected one.
struct FrameChecker {
    Request& request;
    // Position of the value within the frame, counted from zero, shown in failure messages to find
    // the io call concerned.
    int index = 0;
    template <class T>
    void operator()(const T& expected)
    {
        // The expected value supplies the type to read as well as the content to compare.
        T got = blank(expected);
        request >> got;
        // EXPECT lets the walk go on after a mismatch, so the later values are still read and the
        // caller's end checks still run.
        EXPECT_TRUE(sameValue(got, expected)) << "value " << index;
        ++index;
    }
    static constexpr bool writes = false;

    template <class T>
    static T blank(const T&)
    {
        return T{};
    }
    // Overload resolution prefers these exact non-template matches, so exceptions and times start
    // from explicit arguments instead of T{}.
    static IException blank(const IException&) { return IException(0, ""); }
    static ITime blank(const ITime&) { return ITime(0); }
};

// Reads each value and throws away what it got.
struct FrameReader {
    // The expected value is used only for its type here, so no comparison can fail while a
    // shortened frame is being read.
    Request& request;
    template <class T>
    void operator()(const T& expected)
    {
        T got = FrameChecker::blank(expected);
        request >> got;
    }
    static constexpr bool writes = false;
};

// The string has 258 bytes: each byte value from 0 to 255 once, then "ab". It therefore contains a
// null at the front, and its length does not fit in one byte.
inline TWString allBytes()
{
    TWString s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s + "ab";
}

template <class Io>
void scalarsFrame(Io& io)
{
    io(-1234567890123LL);
    // 258 is 0x0102, whose bytes differ, so reading it in the wrong byte order gives another
    // number. The casts around here matter too, since they choose which integer form is written.
    io(std::int32_t(258));
    io(std::int32_t(-5));
    io(short(-2));
    io(static_cast<unsigned short>(65535));
    io('A');
    io(true);
    io(false);
    io(1.5f);
    io(-2.25e10);
    io(TWString());
    io(allBytes());
    io(Blob{0x00, 0x01, 0xff});
    io(Blob{});
    io(IDate(2000, 1, 1, 12, 0, 0));
    io(ITime(1700000000));
    io(0x0102030405060708LL);
    io(0xFFFFFFFFu);
    io(IException(3074, "Unknown interface"));
    io(NumberedName{7, "IUser"});
    io(FileVer{"scene.twc", 3, 4096});
    FileVerData data;
    data.name = "a.bin";
    data.first = 1;
    data.second = 2;
    data.third = 3;
    data.data = Blob{0x10, 0x20};
    io(data);
}

template <class Io>
void collectionsFrame(Io& io)
{
    io(std::vector<std::int32_t>{1, 2});
    io(std::vector<short>{-1, 300});
    io(std::vector<bool>{true, false, true});
    io(std::vector<TWString>{"one", "", "three"});
    io(std::vector<double>{0.5, -1e300});
    io(std::vector<long long>{1LL << 40});
    // The inner vectors have lengths 1, 2 and 0, so each needs its own count, and the empty one
    // comes last.
    io(std::vector<std::vector<std::int32_t>>{{1}, {2, 3}, {}});
    io(std::vector<FileVer>{{"f", 1, 2}, {"g", -1, 0}});
    io(std::set<TWString>{"b", "a"});
    io(std::map<TWString, IVariant>{{"a", IVariant(1)}, {"b", IVariant("x")}});
    io(std::vector<ITime>{ITime(1000), ITime(2000)});
    io(std::vector<IDate>{IDate(45000.25)});
    io(std::vector<Blob>{Blob{0x01}, Blob{}});
}

// The levels are a dictionary, an array and another dictionary whose only value is an empty
// variant. Comparing this by identity would fail after any round trip.
inline IVariant nestedDictionary()
{
    VDictionary inner{{"inner", IVariant()}};
    VArray array{IVariant(1), IVariant("s"), IVariant(inner)};
    VDictionary outer{{"k1", IVariant(1)}, {"k2", IVariant(array)}};
    return IVariant(outer);
}

template <class Io>
void variantsFrame(Io& io)
{
    io(IVariant());
    io(IVariant(true));
    io(IVariant(false));
    io(IVariant(char(2)));
    io(IVariant(short(-3)));
    io(IVariant(258));
    io(IVariant(3.25));
    io(IVariant("text"));
    io(IVariant(ITime(86400 * 365)));
    io(IVariant(IDate(45000.25)));
    io(IVariant(Blob{0x01, 0x02}));
    io(IVariant(-0.75f));
    io(nestedDictionary());
    io(IVariant(VArray{IVariant(1), IVariant(2)}));
    io(IVariant(-(1LL << 50)));
}

// Forms no writer makes: a time of tag 18, a time sent as a long, a char byte 2 read generically.
template <class Io>
void readonlyFrame(Io& io)
{
    // 5000000000 is above 4294967295, so it cannot fit in 32 bits, unlike the 1234 that follows.
    io(ITime(5000000000LL));
    io(ITime(1234));
    io(IVariant(char(2)));
}

template <class Io>
void recordsFrame(Io& io)
{
    io(Endpoint("server1", 12500));
    io(Endpoint());
    io(std::vector<Endpoint>{Endpoint("10.0.0.5", 12500), Endpoint("a", 65535)});
    io(PeerLocation(Endpoint("10.0.0.5", 12500), Endpoint("203.0.113.9", 4000), "203.0.113.9"));
    // This location is built from one endpoint alone, so its other parts travel with their default
    // values.
    io(std::vector<PeerLocation>{PeerLocation(Endpoint("h", 1))});
    io(std::map<TWString, Endpoint>{{"primary", Endpoint("x", 1)}});
}

// Generic values only, each kind with its awkward cases.
template <class Io>
void genericFrame(Io& io)
{
    io(IVariant());
    io(IVariant(true));
    io(IVariant(false));
    // 200 lies outside the range of a signed char, so where char is signed it is held as -56.
    io(IVariant(static_cast<char>(200)));
    io(IVariant(short(-32768)));
    // The lowest 32-bit number is written as a subtraction because 2147483648 does not fit in an
    // int, and negating it would yield a wider type.
    io(IVariant(std::int32_t(-2147483647 - 1)));
    io(IVariant(9223372036854775807LL));
    io(IVariant(1.1f));
    io(IVariant(0.1));
    io(IVariant(-2.5e-300));
    io(IVariant(""));
    io(IVariant("tab\t \"quoted\" back\\slash caf\xc3\xa9"));
    io(IVariant(Blob{}));
    io(IVariant(Blob{0x00, 0xff}));
    io(IVariant(ITime(4294967295LL)));
    io(IVariant(IDate(45000.25)));
    io(IVariant(IDate(1899, 12, 28, 12, 0, 0)));
    io(IVariant(VArray{}));
    io(IVariant(VDictionary{}));
    VDictionary inner{{"b", IVariant(Blob{0x01})}};
    VDictionary outer{{"a", IVariant(VArray{IVariant(1), IVariant(inner)})}, {"z", IVariant()}};
    io(IVariant(outer));
}

// The same names are given to the script and stored as the request's command name. An unknown name
// records a test failure and leaves the Io untouched.
template <class Io>
void runFrame(const std::string& name, Io& io)
{
    if (name == "scalars")
        scalarsFrame(io);
    else if (name == "collections")
        collectionsFrame(io);
    else if (name == "variants")
        variantsFrame(io);
    else if (name == "readonly")
        readonlyFrame(io);
    else if (name == "records")
        recordsFrame(io);
    else if (name == "generic")
        genericFrame(io);
    else
        ADD_FAILURE() << "unknown frame " << name;
}

} // namespace TWTest
