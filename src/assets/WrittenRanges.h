#pragma once
// The pieces of a file written beyond the end of its written prefix (the bytes from
// 0 on that are all there). A file is complete only when its prefix reaches its size:
// a last piece written first must not make it look whole while earlier bytes are
// missing. The ranges live in memory only; after a crash the pieces beyond the
// prefix count as not written and are fetched again.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace TW {

class WrittenRanges {
public:
    // Records the piece [offset, offset + count) of a file whose prefix ends at
    // prefixEnd, and answers the new end of the prefix: the piece and every recorded
    // range it reaches are folded in when the piece touches the prefix; otherwise the
    // piece is kept (merged with its neighbours) and the prefix stays.
    std::uint64_t add(std::uint64_t prefixEnd, std::uint64_t offset, std::uint64_t count)
    {
        const std::uint64_t end = offset + count;
        if (count == 0)
            return fold(prefixEnd);
        if (offset <= prefixEnd)
            return fold(std::max(prefixEnd, end));
        std::uint64_t start = offset;
        std::uint64_t stop = end;
        // Merge with every range that overlaps or touches the piece.
        auto it = m_ranges.upper_bound(start);
        if (it != m_ranges.begin() && std::prev(it)->second >= start)
            --it;
        while (it != m_ranges.end() && it->first <= stop) {
            start = std::min(start, it->first);
            stop = std::max(stop, it->second);
            it = m_ranges.erase(it);
        }
        m_ranges.emplace(start, stop);
        return fold(prefixEnd);
    }

    // Folds in what the prefix reaches now (it may have grown elsewhere).
    std::uint64_t fold(std::uint64_t prefixEnd)
    {
        while (!m_ranges.empty() && m_ranges.begin()->first <= prefixEnd) {
            prefixEnd = std::max(prefixEnd, m_ranges.begin()->second);
            m_ranges.erase(m_ranges.begin());
        }
        return prefixEnd;
    }

    void clear() { m_ranges.clear(); }
    bool empty() const { return m_ranges.empty(); }
    std::size_t count() const { return m_ranges.size(); }

private:
    // Start -> end, disjoint and not touching, every start beyond the prefix.
    std::map<std::uint64_t, std::uint64_t> m_ranges;
};

} // namespace TW
