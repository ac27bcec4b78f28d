/*
 * Counts the ways a message's bytes can be cut into values that finish exactly at its closing end
 * markers. Each place in the message is a node, and each possible reading of a value is an edge to
 * the place behind it: edgeEnd picks taggedEnd or typedEnd, and waysFrom adds up the ways on its
 * own stack. What is found is remembered per place in vectors that anyReading and besidesTagged
 * size and clear, so waysFrom and headerChain work only after one of them has begun. The steps
 * spent add up over the object's life.
 */
#include "wire/ReplyReadings.h"

#include "foundation/ByteOrder.h"
#include "wire/Request.h"

#include <algorithm>
#include <cstring>

namespace TW {

namespace {

constexpr std::uint8_t kEndMarker[4] = {Request::TagEnd, 'E', 'N', 'D'};

// The element kinds of a typed vector, in the order the readings are tried.
enum ElementKind { KindChar, KindShort, KindLong, KindEndpoint, KindCount };
// Bytes per element, indexed by ElementKind, so both lists must keep the same order. An endpoint's
// width varies; typedEnd measures it.
constexpr std::size_t kElementWidth[] = {1, 2, 4, 0};

// Text and blob lengths are big-endian in every message, unlike vector and map counts, which
// number32 reads in the message's own order.
std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

} // namespace

// Linear in the size, with a fixed allowance for small messages: 1000 bytes give 32 * 1000 +
// 1048576 = 1080576 steps.
std::uint64_t ReplyReadings::defaultSteps(std::size_t messageSize)
{
    return 32 * std::uint64_t(messageSize) + (std::uint64_t(1) << 20);
}

// When the last four bytes are no marker, or it would begin before first, m_end stays kNoEnd and
// both searches answer None at once.
ReplyReadings::ReplyReadings(std::span<const std::uint8_t> message, std::size_t first, int byteOrder,
                             std::uint64_t steps)
    : m_message(message), m_first(first), m_end(kNoEnd), m_order(byteOrder),
      m_steps(steps != 0 ? steps : defaultSteps(message.size()))
{
    const auto markerAt = [&](std::size_t at) {
        return at >= first && at + sizeof kEndMarker <= message.size() &&
            std::memcmp(message.data() + at, kEndMarker, sizeof kEndMarker) == 0;
    };
    if (!markerAt(message.size() - std::min(message.size(), sizeof kEndMarker)))
        return;
    m_end = message.size() - sizeof kEndMarker;
    m_closing = m_end;
    // Steps back over markers directly before the last one. With values ending at 40 in a message
    // of 48 bytes that closes with two markers, m_end is 44 and m_closing 40, and a reading may
    // end at either.
    while (m_closing >= first + sizeof kEndMarker && markerAt(m_closing - sizeof kEndMarker))
        m_closing -= sizeof kEndMarker;
}

bool ReplyReadings::endsAt(std::size_t at) const
{
    return m_end != kNoEnd && at >= m_closing && at <= m_end && (m_end - at) % sizeof kEndMarker == 0;
}

// Charges first and compares afterwards, and the sum is never set back, so an overrun lasts.
// Callers that ignore the result compare m_spent with m_steps themselves.
bool ReplyReadings::spend(std::uint64_t steps)
{
    m_spent += steps;
    return m_spent <= m_steps;
}

std::uint32_t ReplyReadings::number32(std::size_t at) const
{
    std::uint32_t wire;
    std::memcpy(&wire, m_message.data() + at, sizeof wire);
    return ByteOrder::convert(wire, m_order);
}

bool ReplyReadings::isHeader(std::size_t at, std::uint32_t& count) const
{
    // As a reader takes one: tag and count, the count no more than the bytes behind it.
    if (at + 5 > m_end || m_message[at] != Request::TagVector)
        return false;
    count = number32(at + 1);
    return count <= m_message.size() - (at + 5);
}

// Fills the memo for the whole run it walks, so that overlapping runs are not walked again.
// Headers at 20, 25 and 30 give chains of 3, 2 and 1, stored as 4, 3 and 2 because 0 means not
// known.
std::uint8_t ReplyReadings::headerChain(std::size_t at, bool ofOne)
{
    std::vector<std::uint8_t>& memo = ofOne ? m_onesChain : m_chain;
    // Forward to a place whose chain is known or ends there, then back, each place once.
    std::size_t stop = at;
    std::uint8_t chain = 0;
    for (;; stop += 5) {
        if (const std::uint8_t known = memo[stop - m_first]) {
            chain = known - 1;
            break;
        }
        spend();
        std::uint32_t count = 0;
        if (!isHeader(stop, count) || (ofOne && count != 1)) {
            chain = 0;
            break;
        }
    }
    memo[stop - m_first] = chain + 1;
    for (std::size_t q = stop; q != at;) {
        q -= 5;
        chain = static_cast<std::uint8_t>(std::min(chain + 1, kDeepest + 1));
        memo[q - m_first] = chain + 1;
    }
    return chain;
}

// The nesting depths worth trying here. An empty vector holds no untagged element, so it gives 0.
std::uint8_t ReplyReadings::deepestTypedVector(std::size_t at)
{
    std::uint32_t count = 0;
    if (!isHeader(at, count) || count == 0)
        return 0;
    return static_cast<std::uint8_t>(std::min<int>(kDeepest, headerChain(at, false)));
}

// Walks one generic value with an explicit stack: left holds the values still due on each open
// level, entries marks the levels that are maps. A vector of two longs at 100 has its header up to
// 105, then two values of 5 bytes, and ends at 115.
std::size_t ReplyReadings::taggedEnd(std::size_t at, bool top)
{
    const std::uint8_t* const bytes = m_message.data();
    // A counted text or blob at q: its end, or kNoEnd.
    const auto counted = [&](std::size_t q, std::uint8_t tag) {
        if (q + 5 > m_end || bytes[q] != tag)
            return kNoEnd;
        const std::uint32_t length = bigEndian32(bytes + q + 1);
        return length <= m_end - q - 5 ? q + 5 + length : kNoEnd;
    };
    std::uint32_t left[kDeepest];
    bool entries[kDeepest];
    // Vectors of one element in a row are entered at once: each ends with the value inside.
    const int ones = std::min<int>(kDeepest, headerChain(at, true));
    std::fill_n(left, ones, 1);
    std::fill_n(entries, ones, false);
    int depth = ones;
    std::size_t q = at + 5 * std::size_t(ones);
    for (;;) {
        if (!spend())
            return kNoEnd;
        if (depth > 0 && entries[depth - 1]) {
            q = counted(q, Request::TagString);
            if (q == kNoEnd)
                return kNoEnd;
        }
        if (q >= m_end)
            return kNoEnd;
        std::size_t width = 0;
        switch (bytes[q]) {
        case Request::TagNull:
            width = 1;
            break;
        case Request::TagChar:
            width = 2;
            break;
        case Request::TagShort:
            width = 3;
            break;
        case Request::TagLong:
        case Request::TagFloat:
        case Request::TagTime:
            width = 5;
            break;
        case Request::TagLongLong:
        case Request::TagDouble:
        case Request::TagDate:
            width = 9;
            break;
        case Request::TagString:
        case Request::TagBlob: {
            const std::size_t end = counted(q, bytes[q]);
            if (end == kNoEnd)
                return kNoEnd;
            width = end - q;
            break;
        }
        case Request::TagException: {
            // Only a message's own value: a code and a text.
            if (!top || depth > 0 || q + 6 > m_end || bytes[q + 1] != Request::TagLong)
                return kNoEnd;
            const std::size_t end = counted(q + 6, Request::TagString);
            if (end == kNoEnd)
                return kNoEnd;
            width = end - q;
            break;
        }
        case Request::TagVector:
        case Request::TagMap: {
            const bool map = bytes[q] == Request::TagMap;
            if (depth >= kDeepest || q + 5 > m_end)
                return kNoEnd;
            const std::uint32_t count = number32(q + 1);
            const std::size_t rest = m_message.size() - (q + 5);
            // A map entry takes at least 6 bytes: 5 for an empty key and 1 for a null.
            if (count > (map ? rest / 6 : rest))
                return kNoEnd;
            q += 5;
            if (count > 0) {
                left[depth] = count;
                entries[depth] = map;
                ++depth;
                continue;
            }
            break;
        }
        default:
            return kNoEnd;
        }
        q += width;
        if (q > m_end)
            return kNoEnd;
        // The value is whole: so is each level it was the last of.
        for (;;) {
            if (depth == 0)
                return q;
            if (--left[depth - 1] > 0)
                break;
            --depth;
        }
    }
}

// Reads headers down to the level deepest, then bare elements of the kind. A vector of three
// shorts at 100 ends at 100 + 5 + 3 * 2 = 111.
std::size_t ReplyReadings::typedEnd(std::size_t at, int deepest, int kind)
{
    const std::uint8_t* const bytes = m_message.data();
    std::uint32_t left[kDeepest];
    // Outer vectors of one element in a row are entered at once, as in taggedEnd.
    const int ones = std::min<int>(deepest - 1, headerChain(at, true));
    std::fill_n(left, ones, 1);
    int depth = ones;
    bool element = false;
    std::size_t q = at + 5 * std::size_t(ones);
    for (;;) {
        if (!spend())
            return kNoEnd;
        if (depth < deepest) {
            std::uint32_t count = 0;
            if (!isHeader(q, count))
                return kNoEnd;
            q += 5;
            if (count > 0) {
                left[depth++] = count;
                continue;
            }
        } else if (kind != KindEndpoint) {
            // The innermost vector's elements in one run.
            const std::uint64_t run = std::uint64_t(left[depth - 1]) * kElementWidth[kind];
            if (run > m_end - q)
                return kNoEnd;
            q += run;
            // The run took all the elements, so one is left for the countdown below to close the
            // level.
            left[depth - 1] = 1;
            element = true;
        } else {
            // A text with its tag and a port without one.
            if (q + 5 > m_end || bytes[q] != Request::TagString)
                return kNoEnd;
            const std::uint32_t length = bigEndian32(bytes + q + 1);
            // Tag and length take 5 bytes and the port 2, so a text of 9 bytes makes 16. The sum
            // is in 64 bits because a length near the 32-bit limit would wrap.
            if (std::uint64_t(length) + 7 > m_end - q)
                return kNoEnd;
            q += 7 + length;
            element = true;
        }
        for (;;) {
            // Without an element the tagged reading already covers the same bytes; counting both
            // would report two ways for one.
            if (depth == 0)
                return element ? q : kNoEnd;
            if (--left[depth - 1] > 0)
                break;
            --depth;
        }
    }
}

// Edge 0 is the tagged reading; the others run through the four kinds at depth 1, then at depth 2,
// and so on. Edge 7 makes typed 6: depth 6 / 4 + 1 = 2 and kind 6 % 4 = 2, a vector of vectors of
// longs.
std::size_t ReplyReadings::edgeEnd(const Frame& frame)
{
    if (frame.edge == 0)
        return taggedEnd(frame.at, true);
    const int typed = frame.edge - 1;
    return typedEnd(frame.at, typed / KindCount + 1, typed % KindCount);
}

// A frame holds the next edge to try and the ways found so far; once finished, its sum goes into
// m_ways and to the frame below. A reading ends behind its start, so no place can wait on itself.
std::uint8_t ReplyReadings::waysFrom(std::size_t at)
{
    if (endsAt(at))
        return 1;
    if (const std::uint8_t known = m_ways[at - m_first])
        return known - 1;
    m_stack.clear();
    m_stack.push_back(Frame{at, 0, 0, deepestTypedVector(at)});
    if (m_spent > m_steps)
        return kUnknownWays;
    std::uint8_t result = 0;
    while (!m_stack.empty()) {
        Frame& top = m_stack.back();
        if (top.ways >= m_cap || top.edge > KindCount * top.deepest) {
            const std::uint8_t ways = top.ways;
            m_ways[top.at - m_first] = ways + 1;
            m_stack.pop_back();
            if (m_stack.empty())
                result = ways;
            else
                m_stack.back().ways = static_cast<std::uint8_t>(std::min<int>(m_cap, m_stack.back().ways + ways));
            continue;
        }
        const std::size_t end = edgeEnd(top);
        ++top.edge;
        // Checked before end is used: once the steps have run out, kNoEnd no longer means that the
        // reading failed.
        if (m_spent > m_steps)
            return kUnknownWays;
        if (end == kNoEnd)
            continue;
        const std::uint8_t known = endsAt(end) ? 2 : m_ways[end - m_first];
        if (known) {
            top.ways = static_cast<std::uint8_t>(std::min<int>(m_cap, top.ways + known - 1));
            continue;
        }
        const std::uint8_t deepest = deepestTypedVector(end);
        if (m_spent > m_steps)
            return kUnknownWays;
        m_stack.push_back(Frame{end, 0, 0, deepest});
    }
    return result;
}

ReplyReadings::Ways ReplyReadings::anyReading()
{
    if (m_end == kNoEnd)
        return Ways::None;
    m_cap = 1;
    m_ways.assign(m_end - m_first + 1, 0);
    m_chain.assign(m_end - m_first + 1, 0);
    m_onesChain.assign(m_end - m_first + 1, 0);
    const std::uint8_t ways = waysFrom(m_first);
    if (ways == kUnknownWays || m_spent > m_steps)
        return Ways::Unknown;
    return ways == 0 ? Ways::None : Ways::One;
}

// The starts must be in message order, from m_first on. A last value with count 2 and two null
// tags behind it reads as two nulls or as two chars, both ending 7 bytes on, so the answer is
// Several.
ReplyReadings::Besides ReplyReadings::besidesTagged(const std::vector<std::size_t>& starts)
{
    if (m_end == kNoEnd)
        return {Ways::None, 0};
    m_cap = 2;
    // Ways remembered under a cap of 1 cannot tell one from several, so nothing is carried over
    // from anyReading.
    m_ways.assign(m_end - m_first + 1, 0);
    m_chain.assign(m_end - m_first + 1, 0);
    m_onesChain.assign(m_end - m_first + 1, 0);
    // From the last value back: the tagged reading from each start is known, and what
    // the typed readings of a start lead to lies behind it.
    std::uint8_t after = 1;
    for (std::size_t k = starts.size(); k-- > 0;) {
        const std::size_t at = starts[k];
        std::uint8_t ways = after;
        const std::uint8_t deepest = deepestTypedVector(at);
        if (m_spent > m_steps)
            return {Ways::Unknown, 0};
        for (int typed = 0; typed < KindCount * deepest; ++typed) {
            const std::size_t end = typedEnd(at, typed / KindCount + 1, typed % KindCount);
            if (m_spent > m_steps)
                return {Ways::Unknown, 0};
            if (end == kNoEnd)
                continue;
            const std::uint8_t more = waysFrom(end);
            if (more == kUnknownWays)
                return {Ways::Unknown, 0};
            ways = static_cast<std::uint8_t>(std::min<int>(2, ways + more));
            if (ways >= 2)
                return {Ways::Several, k};
        }
        m_ways[at - m_first] = ways + 1;
        after = ways;
    }
    if (m_spent > m_steps)
        return {Ways::Unknown, 0};
    return {Ways::One, 0};
}

} // namespace TW
