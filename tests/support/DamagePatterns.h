#pragma once
// Frames of damage for the dirty-rectangle strategy, shared by its tests and its
// benchmark, and the merge written as a walk over every entry in order: what the
// strategy's pending list must hold, however it finds the entries to compare.
#include "graphics/AUpdateStrategy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace TWTest {

enum class Damage {
    // Rows of node rectangles, some overlapping, on 11 bands: they merge into strips.
    Rows,
    // 6 x 8 rectangles on a lattice over the window, taken in a scattered order: they
    // stay apart, and a frame of 2,048 covers a 640 x 480 window evenly.
    Lattice,
    // 8 x 6 rectangles at seeded random places, each apart from those before it (a place
    // that would overlap one is drawn again, up to 64 times).
    Scattered,
};

// n rectangles of a pattern over a window of width x height at the origin.
inline std::vector<TW::IRect> damagePattern(Damage pattern, std::int64_t n, std::int32_t width = 640,
                                            std::int32_t height = 480, std::uint32_t seed = 1)
{
    std::vector<TW::IRect> out;
    out.reserve(static_cast<std::size_t>(n));
    std::uint32_t x = seed;
    const auto next = [&x](std::int32_t below) {
        x = x * 1103515245u + 12345u;
        return static_cast<std::int32_t>((x >> 8) % static_cast<std::uint32_t>(below));
    };
    // The lattice: 64 columns, 32 rows, every step at least 6 x 8.
    constexpr std::int64_t kColumns = 64, kRows = 32;
    const std::int32_t stepX = std::max(width / std::int32_t{kColumns}, 7),
                       stepY = std::max(height / std::int32_t{kRows}, 9);
    // The pixels the scattered rectangles cover.
    std::vector<bool> covered(pattern == Damage::Scattered ? std::size_t(width) * std::size_t(height) : 0);
    const auto isFree = [&](std::int32_t left, std::int32_t top) {
        for (std::int32_t y = top; y < top + 6; ++y)
            for (std::int32_t x = left; x < left + 8; ++x)
                if (covered[std::size_t(y) * std::size_t(width) + std::size_t(x)])
                    return false;
        return true;
    };
    for (std::int64_t i = 0; i < n; ++i) {
        switch (pattern) {
        case Damage::Rows: {
            const auto left = static_cast<std::int32_t>((i * 37) % 600);
            const auto top = static_cast<std::int32_t>((i / 8) * 40 % 440);
            out.push_back({left, top, left + 30, top + 20});
            break;
        }
        case Damage::Lattice: {
            // An odd stride visits every place once, spread over the window at any count.
            const std::int64_t place = (i * 1031) % (kColumns * kRows);
            const auto left = static_cast<std::int32_t>(place % kColumns) * stepX;
            const auto top = static_cast<std::int32_t>(place / kColumns) * stepY;
            out.push_back({left, top, left + 6, top + 8});
            break;
        }
        case Damage::Scattered: {
            std::int32_t left = next(width - 8 + 1), top = next(height - 6 + 1);
            for (int tries = 1; tries < 64 && !isFree(left, top); ++tries) {
                left = next(width - 8 + 1);
                top = next(height - 6 + 1);
            }
            for (std::int32_t y = top; y < top + 6; ++y)
                for (std::int32_t x = left; x < left + 8; ++x)
                    covered[std::size_t(y) * std::size_t(width) + std::size_t(x)] = true;
            out.push_back({left, top, left + 8, top + 6});
            break;
        }
        }
    }
    return out;
}

inline std::vector<TW::IFrameUpdateStrategy::Entry> walkedMerge(const std::vector<TW::IRect>& damage,
                                                                const TW::IRect& window)
{
    std::vector<TW::IFrameUpdateStrategy::Entry> out;
    for (const TW::IRect& d : damage) {
        if (d.isZeroSize())
            continue;
        TW::IRect r{std::max(d.left, window.left), std::max(d.top, window.top), std::min(d.right, window.right),
                    std::min(d.bottom, window.bottom)};
        if (r.left >= r.right || r.top >= r.bottom)
            continue;
        if (std::any_of(out.begin(), out.end(), [&](const auto& e) { return !e.done && e.rect.contains(r); }))
            continue;
        for (auto& e : out) {
            const bool overlap =
                r.left < e.rect.right && e.rect.left < r.right && r.top < e.rect.bottom && e.rect.top < r.bottom;
            const bool shared = (r.top == e.rect.top && r.bottom == e.rect.bottom) ||
                (r.left == e.rect.left && r.right == e.rect.right);
            if (e.done || !(r.contains(e.rect) || (overlap && shared)))
                continue;
            e.done = true;
            r = {std::min(r.left, e.rect.left), std::min(r.top, e.rect.top), std::max(r.right, e.rect.right),
                 std::max(r.bottom, e.rect.bottom)};
        }
        out.push_back({r, false});
    }
    return out;
}

} // namespace TWTest
