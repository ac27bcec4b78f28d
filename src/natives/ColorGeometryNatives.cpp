/*
 * Converts colour objects to and from text and computes distances and circle intersections for
 * scripts. Arguments arrive as script value objects whose fields are read by name, and results go
 * back as new value objects or plain numbers. The circle calculation is a function of its own with
 * no script types, so other C++ code can call it too.
 */
#include "natives/ColorGeometryNatives.h"

#include "natives/NativeArgs.h"
#include "ovo/NativeSupport.h"
#include "scenegraph/PropertyRecords.h"

#include <cmath>
#include <cstring>

namespace TW {

namespace {

constexpr const char* kColorClass = "com.tarnwick.Color";
constexpr const char* kGeometryClass = "com.tarnwick.Geometry";

// A value object argument; null is the native failure.
std::int32_t valueObject(NativeArgs& a, int slot)
{
    const std::int32_t h = a.i(slot);
    if (!h)
        NativeArgs::fail();
    return h;
}

// Copies the bit pattern instead of converting the number, because setObjectField stores a 32-bit
// integer. 1.0f becomes 0x3F800000, not 1.
std::int32_t floatBits(float value)
{
    std::int32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

void pointOf(NativeArgs& a, int slot, float& x, float& y)
{
    const std::int32_t h = valueObject(a, slot);
    x = getObjectFloatField(a.vm(), h, nativeAtom("x"));
    y = getObjectFloatField(a.vm(), h, nativeAtom("y"));
}

std::int32_t* colorToText(NativeArgs& a)
{
    const std::int32_t h = valueObject(a, 0);
    Interpreter& vm = a.vm();
    const auto channel = [&](const char* name) {
        // Only the low eight bits of a field count: 256 becomes 0 and -1 becomes 255.
        return static_cast<std::uint8_t>(getObjectField(vm, h, nativeAtom(name)));
    };
    return a.retString(colorToString(makeColour(channel("r"), channel("g"), channel("b"), channel("a"))));
}

std::int32_t* colorFromText(NativeArgs& a)
{
    const TWString text = a.needString(0);
    // The starting values are opaque black, so a component the parser leaves alone keeps its value
    // here.
    std::uint8_t r = 0, g = 0, b = 0, alpha = 255;
    parseColorComponents(text.view(), r, g, b, alpha);
    const std::int32_t h = a.newValueObject(nativeAtom(kColorClass));
    Interpreter& vm = a.vm();
    setObjectField(vm, h, nativeAtom("r"), r);
    setObjectField(vm, h, nativeAtom("g"), g);
    setObjectField(vm, h, nativeAtom("b"), b);
    setObjectField(vm, h, nativeAtom("a"), alpha);
    return a.ret(h);
}

std::int32_t* distanceFrom(NativeArgs& a)
{
    float x1, y1, x2, y2;
    pointOf(a, 0, x1, y1);
    pointOf(a, 2, x2, y2); // slot 1 is not read
    // hypot avoids the overflow that squaring large differences could cause. For (1, 2) and (4, 6)
    // the answer is 5.
    return a.ret(std::hypot(x2 - x1, y2 - y1));
}

std::int32_t* circleIntersection(NativeArgs& a)
{
    float x1, y1, x2, y2;
    pointOf(a, 0, x1, y1);
    pointOf(a, 2, x2, y2);
    // Slots 0 and 2 hold the centres, slots 1 and 3 the radii.
    const std::array<float, 4> pts = interCircCirc(x1, y1, a.f(1), x2, y2, a.f(3));
    const std::int32_t h = a.newValueObject(nativeAtom("com.tarnwick.Line2d"));
    // The order must match the array from interCircCirc: x and y of the first point, then of the
    // second.
    const char* names[4] = {"pt1x", "pt1y", "pt2x", "pt2y"};
    for (int i = 0; i < 4; ++i)
        setObjectField(a.vm(), h, nativeAtom(names[i]), floatBits(pts[static_cast<std::size_t>(i)]));
    return a.ret(h);
}

} // namespace

std::array<float, 4> interCircCirc(float x1, float y1, float r1, float x2, float y2, float r2)
{
    std::array<float, 4> out{0.0f, 0.0f, 0.0f, 0.0f};
    const float dx = x2 - x1, dy = y2 - y1;
    const float d = std::sqrt(dx * dx + dy * dy);
    // Same centre: no pair of points (and the formulas would divide by zero).
    if (!(d > 0.0f) || d > r1 + r2 || d < std::fabs(r1 - r2))
        return out;
    // The distance from the first centre, along the line between the centres, to the chord through
    // both points; h is half that chord. For (0, 0, 5) and (6, 0, 5), d is 6, a is 3 and h is 4,
    // which gives (3, 4) and (3, -4).
    const float a = (r1 * r1 - r2 * r2 + d * d) / (2.0f * d);
    // Touching circles can round h² a little below zero.
    const float h2 = r1 * r1 - a * a;
    // With h at zero both points coincide: (0, 0, 2) and (5, 0, 3) give (2, 0) twice.
    const float h = h2 > 0.0f ? std::sqrt(h2) : 0.0f;
    const float px = x1 + a * dx / d, py = y1 + a * dy / d;
    out[0] = px - h * dy / d;
    out[1] = py + h * dx / d;
    out[2] = px + h * dy / d;
    out[3] = py - h * dx / d;
    return out;
}

void bindColorGeometryNatives(NativeBindingTable& table)
{
    table.bind(kColorClass, "toString", nativeFn(colorToText));
    table.bind(kColorClass, "valueOf", nativeFn(colorFromText));
    table.bind(kGeometryClass, "distanceFrom", nativeFn(distanceFrom));
    table.bind(kGeometryClass, "interCircCirc", nativeFn(circleIntersection));
}

} // namespace TW
