#pragma once
// Positions and ranges of the rich-text model, in UTF-16 units. A cursor is a
// point whose x is the character offset (y is carried along); a selection is a
// start and an end that are never normalised: whoever needs the low and the high
// end takes them with low() and high().
#include <algorithm>
#include <cstdint>

namespace TW {

struct TCursor {
    std::int32_t x = 0;
    std::int32_t y = 0;

    TCursor() = default;
    TCursor(std::int32_t x, std::int32_t y = 0) : x(x), y(y) { }

    // By line first, then by offset.
    friend bool operator<(const TCursor& a, const TCursor& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }
    friend bool operator==(const TCursor&, const TCursor&) = default;
};

struct TSelection {
    std::int32_t start = 0;
    std::int32_t end = 0;

    TSelection() = default;
    TSelection(std::int32_t s, std::int32_t e) : start(s), end(e) { }
    // From the first cursor's x to the second's.
    TSelection(const TCursor& from, const TCursor& to) : start(from.x), end(to.x) { }

    std::int32_t getStart() const { return start; }
    std::int32_t getEnd() const { return end; }
    void setStart(std::int32_t s) { start = s; }
    void setEnd(std::int32_t e) { end = e; }
    void set(std::int32_t s, std::int32_t e)
    {
        start = s;
        end = e;
    }
    std::int32_t low() const { return std::min(start, end); }
    std::int32_t high() const { return std::max(start, end); }
    bool isEmpty() const { return start == end; }

    // Grows the end that lies further on: start when the range runs backwards.
    void extendFarEnd(std::int32_t n)
    {
        if (end < start)
            start += n;
        else
            end += n;
    }

    // True when the other range begins or ends strictly inside this one, or
    // covers it ends included: an empty range at p overlaps every range that
    // holds p, its ends too.
    bool overlaps(const TSelection& other) const
    {
        const std::int32_t lowA = low(), highA = high(), lowB = other.low(), highB = other.high();
        if (lowA < lowB && lowB < highA)
            return true;
        if (lowA < highB && highB < highA)
            return true;
        return lowB <= lowA && highB >= highA;
    }

    friend bool operator==(const TSelection&, const TSelection&) = default;
};

} // namespace TW
