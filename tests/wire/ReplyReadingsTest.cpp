// The ways a message's values read when their types are not known: crafted replies, a
// reference that follows every reading with the message reader itself over thousands of
// small random messages, and the work the search takes on large hostile ones.
#include "wire/ReplyReadings.h"
#include "wire/Request.h"
#include "wire/RequestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace TW;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Ways = ReplyReadings::Ways;

constexpr std::size_t npos = ReplyReadings::kNoEnd;

// Hex digits, blanks between the parts of a message.
Bytes hex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        while (text[i] == ' ')
            ++i;
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes repeated(const Bytes& part, std::size_t times)
{
    Bytes out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A message on names "I" and "c" whose values are body, in the byte order given
// (ByteOrderCode), with the end marker unless told otherwise.
Bytes message(const Bytes& body, int order = ByteOrderCode::Little, bool endMarker = true)
{
    Bytes bytes = {'T', 'W', static_cast<std::uint8_t>(order), 1};
    const auto put32 = [&](std::uint32_t v) {
        const std::uint32_t wire = ByteOrder::convert(v, order);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&wire);
        bytes.insert(bytes.end(), p, p + 4);
    };
    put32(static_cast<std::uint32_t>(16 + 2 + body.size() + 4));
    put32(1);
    put32(1);
    bytes.push_back('I');
    bytes.push_back('c');
    bytes.insert(bytes.end(), body.begin(), body.end());
    const std::uint8_t marker[4] = {Request::TagEnd, 'E', 'N', endMarker ? std::uint8_t('D') : std::uint8_t('X')};
    bytes.insert(bytes.end(), marker, marker + 4);
    return bytes;
}

constexpr std::size_t kFirst = 18;

// Whether nothing but end markers follow the place.
bool onlyEndMarkersFrom(const Bytes& bytes, std::size_t at)
{
    static const std::uint8_t kMarker[4] = {Request::TagEnd, 'E', 'N', 'D'};
    if (at >= bytes.size() || (bytes.size() - at) % 4 != 0)
        return false;
    for (; at < bytes.size(); at += 4)
        if (std::memcmp(bytes.data() + at, kMarker, 4) != 0)
            return false;
    return true;
}

// Where each value starts when every one is read by its tags, as the tool reads them;
// empty when that reading does not end at the end marker.
std::vector<std::size_t> taggedStarts(const Bytes& bytes, bool& whole)
{
    Request r;
    r.setFromBuffer(bytes.data(), bytes.size());
    const std::size_t end = bytes.size() - 4;
    std::vector<std::size_t> starts;
    whole = false;
    try {
        while (r.position() < end && !onlyEndMarkersFrom(bytes, r.position())) {
            starts.push_back(r.position());
            briefValue(r);
        }
        whole = onlyEndMarkersFrom(bytes, r.position());
    } catch (const IException&) {
    }
    return starts;
}

// Every reading followed by the message reader itself, without shortcuts: each value by
// its tags (briefValue) or as a typed vector 1 to 64 deep of chars, shorts, longs or
// endpoints that holds an element.
class Reference {
public:
    explicit Reference(const Bytes& bytes) : m_bytes(bytes), m_end(bytes.size() - 4)
    {
        m_request.setFromBuffer(bytes.data(), bytes.size());
    }

    // Where each reading of the value at the place ends, and whether it is a typed one.
    std::vector<std::pair<std::size_t, bool>> readingsFrom(std::size_t at)
    {
        std::vector<std::pair<std::size_t, bool>> ends;
        m_request.seek(at);
        try {
            briefValue(m_request);
            if (m_request.position() <= m_end)
                ends.emplace_back(m_request.position(), false);
        } catch (const IException&) {
        }
        // Each level's header takes five bytes.
        for (std::size_t depth = 1; depth <= std::size_t(Request::MaxNesting) && 5 * depth <= m_end - at; ++depth)
            for (int kind = 0; kind < 4; ++kind) {
                m_request.seek(at);
                bool element = false;
                try {
                    readTyped(static_cast<int>(depth), kind, element);
                    if (element && m_request.position() <= m_end)
                        ends.emplace_back(m_request.position(), true);
                } catch (const IException&) {
                }
            }
        return ends;
    }

    // The readings from the place to the end marker, up to two.
    int ways(std::size_t at)
    {
        if (onlyEndMarkersFrom(m_bytes, at))
            return 1;
        if (const auto known = m_ways.find(at); known != m_ways.end())
            return known->second;
        int ways = 0;
        for (const auto& [end, typed] : readingsFrom(at))
            ways = std::min(2, ways + this->ways(end));
        return m_ways[at] = ways;
    }

    // Whether a typed reading of the value at the place leads to a whole reading.
    bool typedLeadsOn(std::size_t at)
    {
        for (const auto& [end, typed] : readingsFrom(at))
            if (typed && ways(end) > 0)
                return true;
        return false;
    }

private:
    void readTyped(int depth, int kind, bool& element)
    {
        const std::uint32_t count = m_request.readVectorHeader();
        struct VectorEnd {
            Request& request;
            ~VectorEnd() { request.endVector(); }
        } end{m_request};
        for (std::uint32_t k = 0; k < count; ++k) {
            if (depth > 1) {
                readTyped(depth - 1, kind, element);
                continue;
            }
            element = true;
            switch (kind) {
            case 0: {
                std::uint8_t v;
                m_request >> v;
                break;
            }
            case 1: {
                short v;
                m_request >> v;
                break;
            }
            case 2: {
                std::int32_t v;
                m_request >> v;
                break;
            }
            default: {
                Endpoint v;
                m_request >> v;
                break;
            }
            }
        }
    }

    const Bytes& m_bytes;
    Request m_request;
    std::size_t m_end;
    std::map<std::size_t, int> m_ways;
};

struct Answer {
    Ways any = Ways::Unknown;
    ReplyReadings::Besides besides;
    bool tagged = false;
};

Answer answerOf(const Bytes& bytes, std::uint64_t steps = 0)
{
    Answer answer;
    const std::vector<std::size_t> starts = taggedStarts(bytes, answer.tagged);
    answer.any = ReplyReadings(bytes, kFirst, bytes[2], steps).anyReading();
    if (answer.tagged)
        answer.besides = ReplyReadings(bytes, kFirst, bytes[2], steps).besidesTagged(starts);
    return answer;
}

const char* wayName(Ways w)
{
    switch (w) {
    case Ways::None:
        return "none";
    case Ways::One:
        return "one";
    case Ways::Several:
        return "several";
    default:
        return "unknown";
    }
}

} // namespace

TEST(ReplyReadings, CraftedReplies)
{
    // Each reply: whether it reads at all, and beside its tagged reading (when that is
    // whole) whether another one exists, and at which value.
    struct Row {
        const char* what;
        Bytes body;
        int order;
        bool endMarker;
        Ways any;
        Ways besides; // None: no whole tagged reading
        std::size_t value;
    };
    const Row rows[] = {
        {"no values", {}, 1, true, Ways::One, Ways::One, 0},
        {"a long", hex("0201000000"), 1, true, Ways::One, Ways::One, 0},
        {"a vector holding the long 14", hex("0a01000000020e000000"), 1, true, Ways::One, Ways::One, 0},
        // Read as a vector of one char, the long leaves 0x0f where a value would begin:
        // not the end marker.
        {"a vector holding the long 15", hex("0a01000000020f000000"), 1, true, Ways::One, Ways::One, 0},
        {"a typed vector holding the long 15", hex("0a010000000f000000"), 1, true, Ways::One, Ways::None, 0},
        {"two tagged chars, or two shorts", hex("0a0200000004410442"), 1, true, Ways::One, Ways::Several, 0},
        // [[("h", 0xbb04)]] as vectors of vectors of endpoints, and as a generic vector of
        // a vector of a text followed by the char 0xbb.
        {"a vector of vectors of endpoints", hex("0a010000000a010000000700000001 68 04bb"), 1, true, Ways::One,
         Ways::Several, 0},
        {"the same behind a long", hex("0205000000 0a010000000a010000000700000001 68 04bb"), 1, true, Ways::One,
         Ways::Several, 1},
        {"a vector of endpoints, then a text", hex("0a0100000007000000016804bb 0700000001 6e"), 1, true, Ways::One,
         Ways::Several, 0},
        {"no end marker", hex("0201000000"), 1, false, Ways::None, Ways::None, 0},
        // A reply sent back as its request came: the request's end marker, then its own.
        {"values closed by two end markers", hex("0201000000 0f454e44"), 1, true, Ways::One, Ways::One, 0},
        {"a blob that ends in the end marker's bytes", hex("0900000004 0f454e44"), 1, true, Ways::One, Ways::One, 0},
        {"an end marker amid the values", hex("0f454e44 0e"), 1, true, Ways::None, Ways::None, 0},
        {"a value that runs into the end marker", hex("02010000"), 1, true, Ways::None, Ways::None, 0},
        {"an unknown tag", hex("1b"), 1, true, Ways::None, Ways::None, 0},
        {"an exception behind a value", hex("0e0d02050000000700000001 78"), 1, true, Ways::One, Ways::One, 0},
        {"a map of one entry", hex("0b01000000070000000161 0e"), 1, true, Ways::One, Ways::One, 0},
        // 65 vectors of one: too deep by their tags; as a vector 63 deep of the char 10
        // and then a longlong over the last header and a half.
        {"vectors nested 65 deep", repeated(hex("0a01000000"), 65), 1, true, Ways::One, Ways::None, 0},
        {"vectors nested 65 deep, most significant byte first", repeated(hex("0a00000001"), 65), 0, true, Ways::None,
         Ways::None, 0},
        {"vectors nested 64 deep around a long, most significant byte first",
         [] {
             Bytes b = repeated(hex("0a00000001"), 64);
             const Bytes five = hex("0200000005");
             b.insert(b.end(), five.begin(), five.end());
             return b;
         }(),
         0, true, Ways::One, Ways::One, 0},
        {"vectors nested 64 deep around a char",
         [] {
             Bytes b = repeated(hex("0a01000000"), 64);
             b.push_back(0x41);
             return b;
         }(),
         1, true, Ways::One, Ways::None, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Answer answer = answerOf(message(row.body, row.order, row.endMarker));
        EXPECT_STREQ(wayName(answer.any), wayName(row.any));
        EXPECT_EQ(answer.tagged, row.besides != Ways::None);
        if (answer.tagged) {
            EXPECT_STREQ(wayName(answer.besides.ways), wayName(row.besides));
            if (row.besides == Ways::Several) {
                EXPECT_EQ(answer.besides.value, row.value);
            }
        }
    }
}

namespace {

// Small random messages: values of a small grammar (tagged scalars and texts, generic
// vectors and maps, typed vectors up to three deep), bytes drawn from the tags, now and
// then a byte changed or a second end marker.
class RandomReplies {
public:
    explicit RandomReplies(unsigned seed) : m_random(seed) { }

    Bytes next(int& order)
    {
        order = static_cast<int>(m_random() % 2);
        m_order = order;
        Bytes body;
        const int values = pick(4);
        for (int i = 0; i < values; ++i)
            value(body, 0, true);
        if (!body.empty() && pick(3) == 0)
            body[m_random() % body.size()] = littleByte();
        if (!body.empty() && pick(8) == 0)
            body.pop_back();
        // Now and then the end marker of a request sent back as it came.
        if (pick(10) == 0)
            body.insert(body.end(), {Request::TagEnd, 'E', 'N', 'D'});
        return body;
    }

private:
    int pick(int n) { return static_cast<int>(m_random() % static_cast<unsigned>(n)); }
    std::uint8_t littleByte()
    {
        static const std::uint8_t kBytes[] = {0, 1, 2, 3, 4, 7, 9, 10, 11, 13, 14, 15, 16, 17, 0x41, 0xff};
        return kBytes[m_random() % std::size(kBytes)];
    }
    void put32(Bytes& out, std::uint32_t v)
    {
        const std::uint32_t wire = ByteOrder::convert(v, m_order);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&wire);
        out.insert(out.end(), p, p + 4);
    }
    void text(Bytes& out)
    {
        const int length = pick(3);
        out.push_back(Request::TagString);
        out.insert(out.end(), {0, 0, 0, static_cast<std::uint8_t>(length)});
        for (int i = 0; i < length; ++i)
            out.push_back(littleByte());
    }
    void untagged(Bytes& out, int kind)
    {
        static const int kWidths[] = {1, 2, 4};
        if (kind == 3) {
            text(out);
            kind = 1;
        }
        for (int i = 0; i < kWidths[kind]; ++i)
            out.push_back(littleByte());
    }
    void typedVector(Bytes& out, int depth, int kind)
    {
        const int count = pick(3);
        out.push_back(Request::TagVector);
        put32(out, static_cast<std::uint32_t>(count));
        for (int i = 0; i < count; ++i) {
            if (depth > 1)
                typedVector(out, depth - 1, kind);
            else
                untagged(out, kind);
        }
    }
    void value(Bytes& out, int nesting, bool top)
    {
        switch (pick(nesting < 3 ? 9 : 6)) {
        case 0:
            out.push_back(Request::TagNull);
            break;
        case 1:
            out.insert(out.end(), {Request::TagChar, littleByte()});
            break;
        case 2:
            out.push_back(Request::TagLong);
            for (int i = 0; i < 4; ++i)
                out.push_back(littleByte());
            break;
        case 3:
            text(out);
            break;
        case 4:
            out.insert(out.end(), {Request::TagShort, littleByte(), littleByte()});
            break;
        case 5:
            if (top) {
                out.push_back(Request::TagException);
                out.insert(out.end(), {Request::TagLong, littleByte(), 0, 0, 0});
                text(out);
            } else {
                out.push_back(littleByte());
            }
            break;
        case 6: {
            const int count = pick(3);
            out.push_back(Request::TagVector);
            put32(out, static_cast<std::uint32_t>(count));
            for (int i = 0; i < count; ++i)
                value(out, nesting + 1, false);
            break;
        }
        case 7: {
            const int count = pick(2);
            out.push_back(Request::TagMap);
            put32(out, static_cast<std::uint32_t>(count));
            for (int i = 0; i < count; ++i) {
                text(out);
                value(out, nesting + 1, false);
            }
            break;
        }
        default:
            if (top)
                typedVector(out, 1 + pick(3), pick(4));
            else
                out.push_back(littleByte());
            break;
        }
    }

    std::mt19937 m_random;
    int m_order = 1;
};

unsigned testSeed()
{
    const char* given = std::getenv("TW_TEST_SEED");
    return given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
}

std::string hexOf(const Bytes& bytes)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

} // namespace

TEST(ReplyReadings, AgreeWithEveryReadingOfTheMessageReader)
{
    const unsigned seed = testSeed();
    SCOPED_TRACE("TW_TEST_SEED=" + std::to_string(seed) + " replays this run");
    RandomReplies replies(seed);
    int several = 0, none = 0, untaggedOnly = 0;
    for (int round = 0; round < 3000; ++round) {
        int order = 1;
        const Bytes body = replies.next(order);
        const Bytes bytes = message(body, order);
        SCOPED_TRACE("values " + hexOf(body) + (order == 0 ? " (most significant byte first)" : ""));
        Reference reference(bytes);
        const int ways = reference.ways(kFirst);
        const Answer answer = answerOf(bytes);
        ASSERT_STREQ(wayName(answer.any), ways > 0 ? "one" : "none");
        if (!answer.tagged) {
            none += ways == 0;
            untaggedOnly += ways > 0;
            continue;
        }
        ASSERT_STREQ(wayName(answer.besides.ways), ways > 1 ? "several" : "one");
        if (ways > 1) {
            ++several;
            // The value named is the last whose typed reading leads on.
            bool whole = false;
            const std::vector<std::size_t> starts = taggedStarts(bytes, whole);
            ASSERT_LT(answer.besides.value, starts.size());
            EXPECT_TRUE(reference.typedLeadsOn(starts[answer.besides.value]));
            for (std::size_t k = answer.besides.value + 1; k < starts.size(); ++k)
                EXPECT_FALSE(reference.typedLeadsOn(starts[k])) << "value " << k;
        }
    }
    // The rounds reached every answer.
    EXPECT_GT(several, 0);
    EXPECT_GT(none, 0);
    EXPECT_GT(untaggedOnly, 0);
}

TEST(ReplyReadings, ASearchIsBoundedByItsSteps)
{
    // A search that takes S steps answers within S and not within one less.
    struct Row {
        const char* what;
        Bytes body;
    };
    const Row rows[] = {
        {"vectors of endpoints read two ways", hex("0a010000000a010000000700000001 68 04bb")},
        {"vectors nested 65 deep", repeated(hex("0a01000000"), 65)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Bytes bytes = message(row.body);
        bool whole = false;
        const std::vector<std::size_t> starts = taggedStarts(bytes, whole);
        for (const bool besides : {false, true}) {
            if (besides && !whole)
                continue;
            SCOPED_TRACE(besides ? "beside the tagged reading" : "any reading");
            const auto run = [&](std::uint64_t steps, std::uint64_t* spent) {
                ReplyReadings readings(bytes, kFirst, 1, steps);
                const Ways ways = besides ? readings.besidesTagged(starts).ways : readings.anyReading();
                if (spent)
                    *spent = readings.stepsSpent();
                return ways;
            };
            std::uint64_t steps = 0;
            const Ways unbounded = run(0, &steps);
            ASSERT_NE(unbounded, Ways::Unknown);
            EXPECT_STREQ(wayName(run(steps, nullptr)), wayName(unbounded));
            EXPECT_STREQ(wayName(run(steps - 1, nullptr)), "unknown");
        }
    }
}

TEST(ReplyReadings, AMillionNestedVectorsTakeNoMoreStepsThanBytes)
{
    // Vectors of one nested a million deep: by their tags too deep; in the order that
    // puts the count's low byte next to the tag they read as typed vectors of one char
    // and longlongs (a reading exists); in the other order in none. Either way the
    // search is done in fewer steps than the message has bytes, as is one beside the
    // tagged reading of a million empty vectors of the same size.
    struct Row {
        const char* what;
        Bytes part;
        int order;
        Ways any;
    };
    const Row rows[] = {
        {"least significant byte first", hex("0a01000000"), 1, Ways::One},
        {"most significant byte first", hex("0a00000001"), 0, Ways::None},
    };
    constexpr std::size_t kDepth = 1000000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Bytes bytes = message(repeated(row.part, kDepth), row.order);
        ReplyReadings readings(bytes, kFirst, row.order);
        EXPECT_STREQ(wayName(readings.anyReading()), wayName(row.any));
        EXPECT_LT(readings.stepsSpent(), bytes.size());
    }
    const Bytes flat = message(repeated(hex("0a00000000"), kDepth));
    bool whole = false;
    const std::vector<std::size_t> starts = taggedStarts(flat, whole);
    ASSERT_TRUE(whole);
    ReplyReadings readings(flat, kFirst, 1);
    EXPECT_STREQ(wayName(readings.besidesTagged(starts).ways), "one");
    EXPECT_LT(readings.stepsSpent(), flat.size());
}
