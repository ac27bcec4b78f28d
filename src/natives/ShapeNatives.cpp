/*
 * Binds script methods for images, lines, pens, polygons and rectangles, plus the location setter
 * of text nodes. Most of them resolve the node in slot 0, read plain numbers from the later slots
 * and forward. Lines take their points as script objects, whose float fields are read by name
 * through pointArg. Polygon edits copy the point list, change the copy and hand it back, with
 * polyIndex guarding the index. Location setters for images, rectangles and text share one
 * function, because they need no more than AVisual offers.
 */
#include "natives/ShapeNatives.h"

#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "ovo/NativeSupport.h"
#include "scenegraph/NodeClassDescription.h"
#include "visuals/AVisual.h"
#include "visuals/IVisualImage.h"
#include "visuals/IVisualLine2d.h"
#include "visuals/IVisualPolygon2d.h"

#include <cstring>
#include <vector>

namespace TW {

namespace {

// The node class whose setRect sets both size-operation flags first.
constexpr std::int32_t kSizeOpsOnSetRectClass = 10;

// Object fields are written as 32-bit integers, so the float's bit pattern is copied across
// unchanged. For 1.0f that stores 0x3F800000; a numeric cast would store 1 and the script would
// read a wrong float. Using memcpy keeps the reinterpretation well defined in C++.
void setShapeFloatField(NativeArgs& a, std::int32_t h, const char* name, float value)
{
    std::int32_t bits;
    std::memcpy(&bits, &value, 4);
    setObjectField(a.vm(), h, nativeAtom(name), bits);
}

// Slot holds a script object with float fields x and y. A zero handle fails the native before
// either field is read.
FloatPoint pointArg(NativeArgs& a, int slot)
{
    const std::int32_t h = a.i(slot);
    if (!h)
        NativeArgs::fail();
    return {getObjectFloatField(a.vm(), h, nativeAtom("x")), getObjectFloatField(a.vm(), h, nativeAtom("y"))};
}

// A polygon's point at a script index; the index must name a point.
std::size_t polyIndex(NativeArgs& a, const std::vector<FloatPoint>& points, int slot)
{
    const std::int32_t i = a.i(slot);
    // The sign is tested first, so the cast to size_t only sees values from zero up. With three
    // points, 0 to 2 pass while -1 and 3 fail; with an empty list every index fails.
    if (i < 0 || static_cast<std::size_t>(i) >= points.size())
        NativeArgs::fail();
    return static_cast<std::size_t>(i);
}

// Works on the AVisual base, so the image, rectangle and text classes can all bind it.
std::int32_t* setVisualLocation(NativeArgs& a)
{
    a.nodeOfClass<AVisual>(0).setLocation({a.f(1), a.f(2)}, false);
    return a.none();
}

// Slot 1 is the integer index of the warp point, and slots 2 to 6 are its five float values.
std::int32_t* warpPointTexture(NativeArgs& a)
{
    a.nodeOfClass<IVisualImage>(0).warpPointTexture(a.i(1), a.f(2), a.f(3), a.f(4), a.f(5), a.f(6));
    return a.none();
}

void bindImageNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.VisualImage";
    t.bind(c, "_getWarpPoint", nativeFn([](NativeArgs& a) {
               // Starts at zero, so a value that getWarpPoint leaves alone reaches the script as
               // 0.
               float v[5] = {0, 0, 0, 0, 0};
               a.nodeOfClass<IVisualImage>(0).getWarpPoint(a.i(1), v[0], v[1], v[2], v[3], v[4]);
               const std::int32_t h = a.newValueObject(nativeAtom("com.tarnwick.TexturedPoint"));
               // The names must stay in the order in which getWarpPoint fills v, since the loop
               // pairs them by position.
               const char* names[5] = {"x", "y", "z", "u", "v"};
               for (int i = 0; i < 5; ++i)
                   setShapeFloatField(a, h, names[i], v[i]);
               return a.ret(h);
           }));
    t.bind(c, "_warpPoint", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<IVisualImage>(0).warpPoint(a.i(1), a.f(2), a.f(3), a.f(4));
               return a.none();
           }));
    t.bind(c, "_warpPointTexture", nativeFn(warpPointTexture));
    t.bind(c, "_warpResetPoints", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<IVisualImage>(0).resetWarp(false);
               return a.none();
           }));
    t.bind(c, "setXY", nativeFn(setVisualLocation));
}

void bindLineNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.VisualLine";
    t.bind(c, "getPt1", nativeFn([](NativeArgs& a) {
               const FloatPoint& p = a.nodeOfClass<IVisualLine2d>(0).point1();
               return retPoint2d(a, p.x, p.y);
           }));
    t.bind(c, "getPt2", nativeFn([](NativeArgs& a) {
               const FloatPoint& p = a.nodeOfClass<IVisualLine2d>(0).point2();
               return retPoint2d(a, p.x, p.y);
           }));
    t.bind(c, "setPt1", nativeFn([](NativeArgs& a) {
               IVisualLine2d& line = a.nodeOfClass<IVisualLine2d>(0);
               // The line is set as a whole, so the end that is not being changed is read back and
               // passed along. It is passed as a temporary copy, so setLine does not work from a
               // reference into the line it is changing.
               line.setLine(pointArg(a, 1), FloatPoint(line.point2()));
               return a.none();
           }));
    t.bind(c, "setPt2", nativeFn([](NativeArgs& a) {
               IVisualLine2d& line = a.nodeOfClass<IVisualLine2d>(0);
               line.setLine(FloatPoint(line.point1()), pointArg(a, 1));
               return a.none();
           }));
}

void bindPenNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.VisualPen";
    t.bind(c, "addPoint", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<IVisualPen>(0).addPoint({a.f(1), a.f(2)});
               return a.none();
           }));
    t.bind(c, "reset", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<IVisualPen>(0).clearStroke();
               return a.none();
           }));
}

void bindPolyNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.VisualPoly";
    // The number returned is the size of the point list, so valid indices for getX, getY, remove
    // and setXY run from 0 to one less than this.
    t.bind(c, "getNumSegments", nativeFn([](NativeArgs& a) {
               return a.ret(static_cast<std::int32_t>(a.nodeOfClass<IVisualPolygon2d>(0).points().size()));
           }));
    t.bind(c, "getX", nativeFn([](NativeArgs& a) {
               const auto& points = a.nodeOfClass<IVisualPolygon2d>(0).points();
               return a.ret(points[polyIndex(a, points, 1)].x);
           }));
    t.bind(c, "getY", nativeFn([](NativeArgs& a) {
               const auto& points = a.nodeOfClass<IVisualPolygon2d>(0).points();
               return a.ret(points[polyIndex(a, points, 1)].y);
           }));
    // Every edit works on a copy set back whole, so the node recomputes its shape.
    t.bind(c, "insert", nativeFn([](NativeArgs& a) {
               IVisualPolygon2d& poly = a.nodeOfClass<IVisualPolygon2d>(0);
               std::vector<FloatPoint> points = poly.points();
               const std::int32_t i = a.i(1);
               const FloatPoint p{a.f(2), a.f(3)};
               // An index outside the list appends instead of failing, unlike in remove and setXY.
               // With three points, inserting at 1 moves the old points 1 and 2 up by one, while
               // inserting at 3 or -1 adds the point at the end.
               if (i < 0 || static_cast<std::size_t>(i) >= points.size())
                   points.push_back(p);
               else
                   points.insert(points.begin() + i, p);
               poly.setPoints(points);
               return a.none();
           }));
    t.bind(c, "remove", nativeFn([](NativeArgs& a) {
               IVisualPolygon2d& poly = a.nodeOfClass<IVisualPolygon2d>(0);
               std::vector<FloatPoint> points = poly.points();
               // polyIndex runs before erase, so a bad index fails while the node still has its
               // old points. Later points move down by one: after removing index 0, the old point
               // 1 is point 0.
               points.erase(points.begin() + static_cast<std::ptrdiff_t>(polyIndex(a, points, 1)));
               poly.setPoints(points);
               return a.none();
           }));
    t.bind(c, "removeAll", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<IVisualPolygon2d>(0).setPoints({});
               return a.none();
           }));
    t.bind(c, "setXY", nativeFn([](NativeArgs& a) {
               IVisualPolygon2d& poly = a.nodeOfClass<IVisualPolygon2d>(0);
               std::vector<FloatPoint> points = poly.points();
               // The index is checked against the copy, and the node is touched only by setPoints
               // afterwards.
               points[polyIndex(a, points, 1)] = {a.f(2), a.f(3)};
               poly.setPoints(points);
               return a.none();
           }));
}

void bindRectNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.VisualRect";
    t.bind(c, "setLocation", nativeFn(setVisualLocation));
    t.bind(c, "getLocation", nativeFn([](NativeArgs& a) {
               const FloatPoint p = a.nodeOfClass<AVisual>(0).getLocation();
               return retPoint2d(a, p.x, p.y);
           }));
    t.bind(c, "getX", nativeFn([](NativeArgs& a) { return a.ret(a.nodeOfClass<AVisual>(0).getLocation().x); }));
    t.bind(c, "getY", nativeFn([](NativeArgs& a) { return a.ret(a.nodeOfClass<AVisual>(0).getLocation().y); }));
    t.bind(c, "getRect", nativeFn([](NativeArgs& a) { return retRect(a, a.nodeOfClass<AVisual>(0).getRect(0)); }));
    t.bind(c, "setRect", nativeFn([](NativeArgs& a) {
               AVisual& visual = a.nodeOfClass<AVisual>(0);
               const FRect rect = rectArg(a, 1);
               const ISceneGNodeClassDescription* d = visual.GetClassDescription();
               // The flags have to be set before setRect runs. A node without a class description
               // skips this step and just gets the rectangle.
               if (d && d->classId() == kSizeOpsOnSetRectClass)
                   visual.setSizeOps(1, 1);
               visual.setRect(rect, false);
               return a.none();
           }));
    t.bind(c, "setSize", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<AVisual>(0).setDims(a.f(1), a.f(2), false);
               return a.none();
           }));
    // The two script booleans are turned into 1 or 0, the integer form that setSizeOps is also
    // given in setRect above.
    t.bind(c, "setSizeOps", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<AVisual>(0).setSizeOps(a.b(1) ? 1 : 0, a.b(2) ? 1 : 0);
               return a.none();
           }));
}

} // namespace

void bindShapeNatives(NativeBindingTable& table)
{
    bindImageNatives(table);
    bindLineNatives(table);
    bindPenNatives(table);
    bindPolyNatives(table);
    bindRectNatives(table);
}

// Kept apart from bindShapeNatives so that the text class can be bound with its own group while
// reusing the same setter.
void bindTextLocationNatives(NativeBindingTable& table)
{
    table.bind("com.tarnwick.VisualText", "setLocation", nativeFn(setVisualLocation));
}

} // namespace TW
