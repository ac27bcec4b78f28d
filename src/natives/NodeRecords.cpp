/*
 * Makes script value objects out of floats and reads a Rect back. The makers all end in
 * newFloatRecord, which creates the object by class name and fills it field by field, so class and
 * field names must match the script classes.
 */
#include "natives/NodeRecords.h"

#include "ovo/NativeSupport.h"

#include <cstring>
#include <initializer_list>
#include <utility>

namespace TW {

namespace {

std::int32_t newFloatRecord(NativeArgs& a, const char* className,
                            std::initializer_list<std::pair<const char*, float>> fields)
{
    const std::int32_t h = a.newValueObject(nativeAtom(className));
    for (const auto& [name, value] : fields) {
        // The field is written as a 32-bit integer, so the float's bits are copied, not converted:
        // 1.0f is stored as 0x3F800000, where a cast would store 1.
        std::int32_t bits;
        std::memcpy(&bits, &value, 4);
        setObjectField(a.vm(), h, nativeAtom(name), bits);
    }
    return h;
}

std::int32_t* retFloatRecord(NativeArgs& a, const char* className,
                             std::initializer_list<std::pair<const char*, float>> fields)
{
    return a.ret(newFloatRecord(a, className, fields));
}

} // namespace

std::int32_t newRectRecord(NativeArgs& a, const FRect& rect)
{
    return newFloatRecord(a, "com.tarnwick.Rect",
                          {{"left", rect.left}, {"top", rect.top}, {"right", rect.right}, {"bottom", rect.bottom}});
}

std::int32_t* retRect(NativeArgs& a, const FRect& rect)
{
    return a.ret(newRectRecord(a, rect));
}

FRect rectArg(NativeArgs& a, int slot)
{
    const std::int32_t h = a.i(slot);
    // Checked before any field is read, as handle 0 has no object behind it.
    if (h == 0)
        NativeArgs::fail();
    Interpreter& vm = a.vm();
    return {getObjectFloatField(vm, h, nativeAtom("left")), getObjectFloatField(vm, h, nativeAtom("top")),
            getObjectFloatField(vm, h, nativeAtom("right")), getObjectFloatField(vm, h, nativeAtom("bottom"))};
}

std::int32_t* retPoint2d(NativeArgs& a, float x, float y)
{
    return retFloatRecord(a, "com.tarnwick.Point2d", {{"x", x}, {"y", y}});
}

std::int32_t* retDimensions(NativeArgs& a, float width, float height)
{
    return retFloatRecord(a, "com.tarnwick.Dimensions", {{"w", width}, {"h", height}});
}

} // namespace TW
