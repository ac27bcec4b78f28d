#pragma once
// A selection of the rich-text model: a start and an end character index.
#include <cstdint>

namespace TW {

struct TSelection {
    std::int32_t start = 0;
    std::int32_t end = 0;

    std::int32_t getStart() const { return start; }
    std::int32_t getEnd() const { return end; }
    void setStart(std::int32_t s) { start = s; }
    void setEnd(std::int32_t e) { end = e; }
    void set(std::int32_t s, std::int32_t e)
    {
        start = s;
        end = e;
    }
    friend bool operator==(const TSelection&, const TSelection&) = default;
};

} // namespace TW
