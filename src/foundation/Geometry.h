#pragma once
// Points and rectangles shared by the scene graph and the drawing path.
// Rectangles are left, top, right, bottom; right and bottom are exclusive.
#include <cstdint>

namespace TW {

struct FloatPoint {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const FloatPoint&, const FloatPoint&) = default;
};

// A rectangle in floating point. Empty when it has no area.
struct FRect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    bool isEmpty() const { return !(right > left && bottom > top); }
    float width() const { return right - left; }
    float height() const { return bottom - top; }
    FRect moved(float dx, float dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    // Left not above right, top not above bottom.
    FRect normalized() const;
    // An empty side adds nothing; an empty union takes the other rectangle.
    FRect united(const FRect& other) const;
    friend bool operator==(const FRect&, const FRect&) = default;
};

// A rectangle in pixels.
struct IRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool isEmpty() const { return !(right > left && bottom > top); }
    bool isZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // No width and no height (both): the emptiness test of the drawing path.
    bool isZeroSize() const { return right == left && bottom == top; }
    bool isInverted() const { return right < left || bottom < top; }
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    IRect moved(std::int32_t dx, std::int32_t dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    bool overlaps(const IRect& o) const
    {
        return !isEmpty() && !o.isEmpty() && left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
    bool contains(const IRect& o) const
    {
        return left <= o.left && right >= o.right && top <= o.top && bottom >= o.bottom;
    }
    IRect intersected(const IRect& o) const;
    bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
    // The smallest pixel rectangle around a float one: left and top rounded
    // down, right and bottom up; empty for an empty (or NaN) one.
    static IRect roundedOut(const FRect& r);
    FRect asFloat() const
    {
        return {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                static_cast<float>(bottom)};
    }
    friend bool operator==(const IRect&, const IRect&) = default;
};

// A coordinate as a pixel, truncated towards zero; NaN gives 0 and values
// beyond ±2^30 are held there, so sums of two stay inside 32 bits.
std::int32_t pixelOf(double v);

} // namespace TW
