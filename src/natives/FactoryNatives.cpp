/*
 * Exposes numeric factories, path factories and connectors to scripts, with slot 0 naming the node
 * and the arguments following it. The connection natives are templates over the node class:
 * connectionsOf hides how each class stores its list, and an edit copies the list, changes the
 * copy and sets it back whole. Path point edits follow the same pattern, from points to an edited
 * copy to a new path. The remaining natives forward to the node, its ramp, its path factory or
 * that factory's interpolator.
 */
#include "natives/FactoryNatives.h"

#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "ovo/NativeSupport.h"
#include "scenegraph/IPinConnectionsNode.h"
#include "visuals/AnimationFactory.h"
#include "visuals/PathMotion.h"

#include <functional>
#include <type_traits>

namespace TW {

namespace {

// Resolves slot 0 as a node of class T; the clock, ramp and path natives come through here.
template <class T>
T& factoryNodeArg(NativeArgs& a)
{
    return a.nodeOfClass<T>(0);
}

// The connection list of one of the three node kinds and how it is replaced whole.
struct ConnectionList {
    // A reference into the node's own list, not a snapshot. Use it within the native call that
    // made it, and copy it before calling set, which replaces the list it refers to.
    const ConnSpecList& specs;
    // Holds the node by reference, so it must not outlive the node.
    std::function<void(const ConnSpecList&)> set;
};

// Used for the two factory classes, whose connections live in a separate FactoryConnections
// object. The active state is asked when the list is set, not when this pair is built.
ConnectionList factoryConnections(ISceneGNode& node, FactoryConnections& connections)
{
    // Flag 1: a list set on an active node is connected at once.
    return {connections.specs(),
            [&node, &connections](const ConnSpecList& list) { connections.replace(node, list, node.isActive()); }};
}

template <class T>
ConnectionList connectionsOf(NativeArgs& a)
{
    T& node = a.nodeOfClass<T>(0);
    // Decided at compile time: a connector has no connections() call to compile here, and keeps
    // its list behind connSpecs and SetConnections.
    if constexpr (std::is_same_v<T, IPinConnectionsNode>)
        return {node.connSpecs(), [&node](const ConnSpecList& list) { node.SetConnections(list, true); }};
    else
        return factoryConnections(node, node.connections());
}

template <class T>
void appendConnection(NativeArgs& a, const ConnSpec& spec)
{
    ConnectionList list = connectionsOf<T>(a);
    // Adding goes through a full copy because the setter accepts only a whole list. With two
    // connections present, the copy grows to three and replaces both old entries and the new one
    // together.
    ConnSpecList copy = list.specs;
    copy.push_back(spec);
    list.set(copy);
}

template <class T>
std::int32_t* addConnection(NativeArgs& a)
{
    // Slots 1 to 4 are the four strings of the connection, in constructor order.
    appendConnection<T>(a, ConnSpec(a.s(1), a.s(2), a.s(3), a.s(4)));
    return a.none();
}

template <class T>
std::int32_t* addConnection2(NativeArgs& a)
{
    // The slot order differs from the constructor order: the flags come from slot 8 but are passed
    // fifth, ahead of the two floats in slots 5 and 6 and the string in slot 7.
    appendConnection<T>(a, ConnSpec(a.s(1), a.s(2), a.s(3), a.s(4), static_cast<std::uint32_t>(a.i(8)), a.f(5), a.f(6),
                                 a.s(7)));
    return a.none();
}

template <class T>
std::int32_t* addConnectionObject(NativeArgs& a)
{
    // A zero handle is refused before the conversion is tried, and a conversion that yields
    // nothing fails too, so the list is left as it was in both cases.
    if (a.i(1) == 0)
        NativeArgs::fail();
    std::unique_ptr<ConnSpec> spec = connSpecFromScript(a.vm(), a.i(1));
    if (!spec)
        NativeArgs::fail();
    appendConnection<T>(a, *spec);
    return a.none();
}

template <class T>
std::int32_t* getConnection(NativeArgs& a)
{
    ConnectionList list = connectionsOf<T>(a);
    const std::int32_t index = a.i(1);
    // The sign is tested first, since a negative index cast to size_t would become a huge number.
    // For a list of three, 0 to 2 are inside.
    const bool in = index >= 0 && static_cast<std::size_t>(index) < list.specs.size();
    a.loadClass(nativeAtom("com.tarnwick.Connection"));
    // An index outside the list is passed on as a null spec instead of failing here; the native
    // fails only when the resulting handle is 0.
    const std::int32_t h = connSpecToScript(in ? &list.specs[static_cast<std::size_t>(index)] : nullptr, a.vm());
    if (h == 0)
        NativeArgs::fail();
    return a.ret(h);
}

template <class T>
std::int32_t* removeConnection(NativeArgs& a)
{
    ConnectionList list = connectionsOf<T>(a);
    const std::int32_t index = a.i(1);
    // An index outside the list is ignored without an error and without setting the list again.
    if (index < 0 || static_cast<std::size_t>(index) >= list.specs.size())
        return a.none();
    ConnSpecList copy = list.specs;
    // Later connections move down by one, so a script removing several by index should go from the
    // highest to the lowest.
    copy.erase(copy.begin() + index);
    list.set(copy);
    return a.none();
}

template <class T>
std::int32_t* removeAllConnections(NativeArgs& a)
{
    // Setting an empty list takes the same path as any other edit, so the node's own replace rules
    // apply.
    connectionsOf<T>(a).set(ConnSpecList());
    return a.none();
}

template <class T>
std::int32_t* connectionCount(NativeArgs& a)
{
    return a.ret(static_cast<std::int32_t>(connectionsOf<T>(a).specs.size()));
}

// The connection natives; names differing by class are given for each.
template <class T>
void bindConnectionNatives(NativeBindingTable& t, const char* c, const char* getName, const char* countName,
                           const char* removeAllName)
{
    // The forms that take separate strings are not bound here: FactoryNumeric and Connector bind
    // their own, and FactoryPath2d gets only this object form.
    t.bind(c, "_addConnectionObj", nativeFn(addConnectionObject<T>));
    t.bind(c, getName, nativeFn(getConnection<T>));
    t.bind(c, countName, nativeFn(connectionCount<T>));
    t.bind(c, "_removeConnection", nativeFn(removeConnection<T>));
    t.bind(c, removeAllName, nativeFn(removeAllConnections<T>));
}

bool timePaused(const MTimebasedNode& clock)
{
    // A pause that has been asked for but has not yet taken effect already counts as paused.
    return clock.state() == MTimebasedNode::Paused || clock.state() == MTimebasedNode::PauseRequested;
}

// pause, resume and isPaused of a factory's time source.
template <class T>
void bindClockNatives(NativeBindingTable& t, const char* c)
{
    // T must offer state, requestPause, requestResume and getElapsedSeconds. Pausing and resuming
    // are requests to the node's clock, and the script gets no result from them.
    t.bind(c, "isPaused", nativeFn([](NativeArgs& a) { return a.ret(timePaused(factoryNodeArg<T>(a))); }));
    t.bind(c, "pause", nativeFn([](NativeArgs& a) {
               factoryNodeArg<T>(a).requestPause();
               return a.none();
           }));
    t.bind(c, "resume", nativeFn([](NativeArgs& a) {
               factoryNodeArg<T>(a).requestResume();
               return a.none();
           }));
    t.bind(c, "getCurrentTime", nativeFn([](NativeArgs& a) {
               return a.ret(static_cast<float>(factoryNodeArg<T>(a).getElapsedSeconds()));
           }));
}

IFactoryNumeric& numericArg(NativeArgs& a)
{
    return factoryNodeArg<IFactoryNumericNode>(a).numeric();
}

// ---- Path factories

IFactoryPath2dNode& pathArg(NativeArgs& a)
{
    return factoryNodeArg<IFactoryPath2dNode>(a);
}

std::vector<FloatPoint> pathPoints(const IFactoryPath2d& factory)
{
    std::vector<FloatPoint> points;
    // The same flag, true, is given to toPoints here and to fromPoints in storePathPoints; keep
    // the two alike so that an edit reads and writes points in the same form.
    factory.path().toPoints(points, true);
    return points;
}

// Stores an edited copy of the points and spreads the duration over the new segments.
void storePathPoints(IFactoryPath2d& factory, const std::vector<FloatPoint>& points)
{
    GeoPath2d path;
    path.fromPoints(points, true);
    // The path goes in before the duration is written back, since the duration is to be shared
    // among the segments of the new path.
    factory.setPath(path);
    factory.setDuration(factory.getDuration());
}

std::int32_t* pathInsertPoint(NativeArgs& a)
{
    IFactoryPath2dNode& node = pathArg(a);
    // An active path accepts no new point, and the script is not told.
    if (node.isActive())
        return a.none();
    std::vector<FloatPoint> points = pathPoints(node.factory());
    std::int32_t index = a.i(1);
    // -1 means append. With three points it becomes 3, the same as passing 3 directly.
    if (index == -1)
        index = static_cast<std::int32_t>(points.size());
    // An index equal to the size is allowed, as it inserts at the end. With three points, 0 to 3
    // are accepted, while 4 and -2 do nothing.
    if (index < 0 || static_cast<std::size_t>(index) > points.size())
        return a.none();
    points.insert(points.begin() + index, FloatPoint{a.f(2), a.f(3)});
    storePathPoints(node.factory(), points);
    return a.none();
}

std::int32_t* pathRemovePoint(NativeArgs& a)
{
    IFactoryPath2dNode& node = pathArg(a);
    std::vector<FloatPoint> points = pathPoints(node.factory());
    const std::int32_t index = a.i(1);
    // At least two points must remain. A path of three may lose one, but a path of two is left
    // alone whatever the index.
    if (points.size() < 3 || index < 0 || static_cast<std::size_t>(index) >= points.size())
        return a.none();
    points.erase(points.begin() + index);
    storePathPoints(node.factory(), points);
    return a.none();
}

std::int32_t* pathRemoveAllPoints(NativeArgs& a)
{
    IFactoryPath2dNode& node = pathArg(a);
    std::vector<FloatPoint> points = pathPoints(node.factory());
    if (points.size() < 3)
        return a.none();
    // Despite the name, the first two points stay: a path of five points shrinks to points 0 and
    // 1.
    points.resize(2);
    storePathPoints(node.factory(), points);
    return a.none();
}

// Point index, or none.
bool pathPoint(NativeArgs& a, FloatPoint& point)
{
    // getPathPoint also reports a time, which these natives discard.
    float seconds = 0.0f;
    return pathArg(a).factory().getPathPoint(a.i(1), point, seconds);
}

} // namespace

void bindFactoryNatives(NativeBindingTable& t)
{
    const char* n = "com.tarnwick.FactoryNumeric";
    t.bind(n, "addConnection", nativeFn(addConnection<IFactoryNumericNode>));
    t.bind(n, "addConnection2", nativeFn(addConnection2<IFactoryNumericNode>));
    bindConnectionNatives<IFactoryNumericNode>(t, n, "getConnection", "getNumConnections", "removeAllConnections");
    bindClockNatives<IFactoryNumericNode>(t, n);
    t.bind(n, "getCurrentValue", nativeFn([](NativeArgs& a) { return a.ret(numericArg(a).value()); }));
    t.bind(n, "getDuration", nativeFn([](NativeArgs& a) { return a.ret(numericArg(a).getDuration()); }));
    t.bind(n, "setDuration", nativeFn([](NativeArgs& a) {
               numericArg(a).setDuration(a.f(1));
               return a.none();
           }));
    t.bind(n, "getStartVal", nativeFn([](NativeArgs& a) { return a.ret(numericArg(a).startValue()); }));
    t.bind(n, "getEndVal", nativeFn([](NativeArgs& a) { return a.ret(numericArg(a).endValue()); }));
    t.bind(n, "setStartVal", nativeFn([](NativeArgs& a) {
               IFactoryNumeric& ramp = numericArg(a);
               // setRange takes both ends, so the end not being changed is read back and passed
               // again. On a range of 0 to 10, setStartVal(4) gives 4 to 10, and setEndVal works
               // the same way from the other side.
               ramp.setRange(a.f(1), ramp.endValue());
               return a.none();
           }));
    t.bind(n, "setEndVal", nativeFn([](NativeArgs& a) {
               IFactoryNumeric& ramp = numericArg(a);
               ramp.setRange(ramp.startValue(), a.f(1));
               return a.none();
           }));

    const char* p = "com.tarnwick.FactoryPath2d";
    bindConnectionNatives<IFactoryPath2dNode>(t, p, "getConnection", "getNumConnections", "_removeAllConnections");
    bindClockNatives<IFactoryPath2dNode>(t, p);
    t.bind(p, "getCurrentValue", nativeFn([](NativeArgs& a) {
               // The current value comes from the node, whereas durations and points come from the
               // factory it holds.
               const FloatPoint at = pathArg(a).location();
               return retPoint2d(a, at.x, at.y);
           }));
    t.bind(p, "getDuration", nativeFn([](NativeArgs& a) { return a.ret(pathArg(a).factory().getDuration()); }));
    t.bind(p, "setDuration", nativeFn([](NativeArgs& a) {
               pathArg(a).factory().setDuration(a.f(1));
               return a.none();
           }));
    t.bind(p, "setCurrentTime", nativeFn([](NativeArgs& a) {
               // Goes to the node's startAt and leaves the path and its segment times to the
               // factory.
               pathArg(a).startAt(a.f(1));
               return a.none();
           }));
    t.bind(p, "getNumSegments",
           nativeFn([](NativeArgs& a) { return a.ret(pathArg(a).factory().interpolator().segmentCount()); }));
    t.bind(p, "getSegmentDuration", nativeFn([](NativeArgs& a) {
               return a.ret(pathArg(a).factory().interpolator().getSegmentTime(a.i(1)));
           }));
    t.bind(p, "setSegmentDuration", nativeFn([](NativeArgs& a) {
               // Slot 1 is the segment index and slot 2 its new time; both are handed to the
               // interpolator without a range check here.
               pathArg(a).factory().interpolator().setSegmentTime(a.i(1), a.f(2));
               return a.none();
           }));
    t.bind(p, "getPt", nativeFn([](NativeArgs& a) {
               FloatPoint point;
               // On a failed lookup the point is reset, so nothing partly written by getPathPoint
               // reaches the script.
               if (!pathPoint(a, point))
                   point = FloatPoint{};
               return retPoint2d(a, point.x, point.y);
           }));
    t.bind(p, "getX", nativeFn([](NativeArgs& a) {
               FloatPoint point;
               // The fraction is cut off towards zero: 12.9 reads as 12 and -12.9 as -12. A
               // missing point reads as 0, which a script can't tell from a real 0.
               return a.ret(pathPoint(a, point) ? static_cast<std::int32_t>(point.x) : 0);
           }));
    t.bind(p, "getY", nativeFn([](NativeArgs& a) {
               FloatPoint point;
               return a.ret(pathPoint(a, point) ? static_cast<std::int32_t>(point.y) : 0);
           }));
    t.bind(p, "setXY", nativeFn([](NativeArgs& a) {
               pathArg(a).factory().setPathPoint(a.i(1), FloatPoint{a.f(2), a.f(3)});
               return a.none();
           }));
    t.bind(p, "setXYDuration", nativeFn([](NativeArgs& a) {
               // Sets position and time in one call: index in slot 1, x and y in slots 2 and 3,
               // time in slot 4.
               pathArg(a).factory().setPathPointAndTime(a.i(1), FloatPoint{a.f(2), a.f(3)}, a.f(4));
               return a.none();
           }));
    t.bind(p, "insertPoint", nativeFn(pathInsertPoint));
    t.bind(p, "removePoint", nativeFn(pathRemovePoint));
    t.bind(p, "removeAllPoints", nativeFn(pathRemoveAllPoints));
    t.bind(p, "getStopAtPathPoint",
           nativeFn([](NativeArgs& a) { return a.ret(pathArg(a).factory().interpolator().stopAtPathPoint()); }));
    t.bind(p, "setStopAtPathPoint", nativeFn([](NativeArgs& a) {
               pathArg(a).factory().interpolator().setStopAtPathPoint(a.b(1));
               return a.none();
           }));
}

void bindConnectorNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Connector";
    t.bind(c, "_addConnection", nativeFn([](NativeArgs& a) {
               auto& connector = factoryNodeArg<IPinConnectionsNode>(a);
               // The script gives only the four strings; the flags are fixed for connections added
               // this way.
               const ConnSpec spec(a.s(1), a.s(2), a.s(3), a.s(4), 0x18);
               // An active connector connects it at once; otherwise it waits in the list.
               if (connector.isActive())
                   connector.connectSpec(spec);
               else
                   connector.addConnSpec(spec);
               return a.none();
           }));
    // Connector shares the list natives with the factories, under names that begin with an
    // underscore.
    bindConnectionNatives<IPinConnectionsNode>(t, c, "_getConnection", "_getNumConnections", "_removeAllConnections");
}

} // namespace TW
