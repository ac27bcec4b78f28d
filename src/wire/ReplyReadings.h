#pragma once
// The ways a message's values can be read when their types are not known. Each value
// is read by its tags (as a generic value), or as a typed vector whose elements carry
// no tags: a vector, nested 1 to 64 deep, of shorts, longs, chars or endpoints (the
// types a reader names that lose their tags inside a vector; vectors of any other type
// read as generic ones). A reading counts only when its values end exactly at the
// message's end marker: where nothing but end markers follow (a reply a servant sends
// back as it came, as the remote control's log commands do, closes with the end marker
// of its request and then its own).
//
// Every reading is followed from each place once, and the search ends as soon as its
// answer is known; what it reads is bounded by its steps (a header, a value, a run of
// fixed-width elements, a look at a place each count one), so a hostile message costs
// time in proportion to its size. A search that runs out of steps answers Unknown.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace TW {

class ReplyReadings {
public:
    // The steps a search of a message of that many bytes may take unless told otherwise.
    static std::uint64_t defaultSteps(std::size_t messageSize);

    // message: a whole message, the end marker included; its values begin at first and
    // its numbers travel in byteOrder (ByteOrderCode). steps 0: defaultSteps.
    ReplyReadings(std::span<const std::uint8_t> message, std::size_t first, int byteOrder, std::uint64_t steps = 0);

    enum class Ways { None, One, Several, Unknown };

    // Where the last end marker begins: no value reaches past it. kNoEnd when the message
    // does not end with one (no reading of it is whole).
    static constexpr std::size_t kNoEnd = SIZE_MAX;
    std::size_t valuesEnd() const { return m_end; }
    // Whether values that end at the place end the message: nothing but end markers follow.
    bool endsAt(std::size_t at) const;

    // Whether the values read in any way: None, One (at least one) or Unknown.
    Ways anyReading();

    struct Besides {
        Ways ways = Ways::Unknown;
        // For Several: the index of a value that may be a typed vector (its start's).
        std::size_t value = 0;
    };
    // starts: where each value begins when every value is read by its tags (a reading
    // that ends at the end marker). One: that reading is the only one.
    Besides besidesTagged(const std::vector<std::size_t>& starts);

    std::uint64_t stepsSpent() const { return m_spent; }
    std::uint64_t stepBound() const { return m_steps; }

private:
    struct Frame {
        std::size_t at;
        std::uint16_t edge; // 0: by its tags; then typed readings in turn
        std::uint8_t ways;
        std::uint8_t deepest; // the deepest typed vector the place may start
    };

    // The ways of reading from the place to the end marker, up to m_cap; kUnknownWays
    // when the steps ran out.
    static constexpr std::uint8_t kUnknownWays = 0xFF;
    std::uint8_t waysFrom(std::size_t at);
    // Where the reading edge of the place ends (kNoEnd: it fails).
    std::size_t edgeEnd(const Frame& frame);
    std::uint8_t deepestTypedVector(std::size_t at);
    // The value by its tags; top: a value of the message itself, which may be an exception.
    std::size_t taggedEnd(std::size_t at, bool top);
    // A typed vector nested depth deep of the element kind; kNoEnd also when it holds
    // no element (it then reads as a generic vector).
    std::size_t typedEnd(std::size_t at, int depth, int kind);

    bool spend(std::uint64_t steps = 1);
    bool isHeader(std::size_t at, std::uint32_t& count) const;
    std::uint32_t number32(std::size_t at) const;
    // Vector headers in a row from the place, each the first element of the one before:
    // of any count, or of one element each (ofOne); up to kDeepest + 1.
    std::uint8_t headerChain(std::size_t at, bool ofOne);

    static constexpr int kDeepest = 64;

    std::span<const std::uint8_t> m_message;
    std::size_t m_first;
    std::size_t m_end;
    // The first of the end markers that close the message.
    std::size_t m_closing = kNoEnd;
    int m_order;
    std::uint64_t m_steps;
    std::uint64_t m_spent = 0;
    std::uint8_t m_cap = 2;
    // Per place from m_first: the ways known (value + 1; 0 unknown), and the two header
    // chains (value + 1; 0 unknown).
    std::vector<std::uint8_t> m_ways;
    std::vector<std::uint8_t> m_chain;
    std::vector<std::uint8_t> m_onesChain;
    std::vector<Frame> m_stack;
};

} // namespace TW
