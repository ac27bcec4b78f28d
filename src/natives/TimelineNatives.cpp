/*
 * Binds the script methods of the two timeline classes to native code that unpacks the arguments
 * and forwards them. Clock calls go straight to the node in slot 0, while editing calls wrap that
 * node in a Timeline2Editor that lasts for the one call. Event records are read field by field
 * into native values before the editor sees them, so an unusable record is turned away with
 * nothing added. Some methods are bound merely to give script a constant answer.
 */
#include "natives/TimelineNatives.h"

#include "natives/NativeArgs.h"
#include "ovo/Interpreter.h"
#include "ovo/JObject.h"
#include "ovo/NativeSupport.h"
#include "visuals/ISequence.h"
#include "visuals/ITimeline.h"
#include "visuals/ITimeline2.h"
#include "visuals/Timeline2Editor.h"

#include <array>
#include <cstring>

namespace TW {

namespace {

// Lip-sync is wired only from a sequence.
constexpr std::int32_t kSequenceClassId = 6;

// The dynamic_cast lets both timeline classes share pause and resume, since it asks only for the
// timebased base. It gives null for a null node as well as for one of another type, so the one
// test covers both.
MTimebasedNode& timedArg(NativeArgs& a)
{
    auto* timed = dynamic_cast<MTimebasedNode*>(a.node(0));
    if (!timed)
        NativeArgs::fail();
    return *timed;
}

// The first four elements of an int or float array field; false when it holds fewer.
template <class T>
bool firstFour(Interpreter& vm, std::int32_t record, const char* field, int type, std::array<T, 4>& out)
{
    std::uint32_t length = 0;
    int elementType = 0;
    JArray* array = getObjectArrayField(vm, record, nativeAtom(field), length, elementType);
    // The element type must match before the raw copy, or the bits of a float would be taken for
    // an int. The length test keeps the copy of four elements inside the array; elements past the
    // fourth are ignored.
    if (!array || elementType != type || length < 4)
        return false;
    std::memcpy(out.data(), array->bytes(), sizeof(T) * 4);
    return true;
}

// A null record ends in failure, while a record whose arrays are missing, of the wrong type or too
// short answers false.
std::int32_t* addEventInterp(NativeArgs& a)
{
    Timeline2Editor editor(&a.nodeOfClass<ITimeline2>(0));
    Interpreter& vm = a.vm();
    const std::int32_t record = a.i(1);
    if (record == 0)
        NativeArgs::fail();
    std::array<std::int32_t, 4> times{};
    std::array<float, 4> values{};
    // The two arrays run in parallel, one time for each value. Times 0, 100, 400, 500 with values
    // 0, 1, 1, 0 give easeInEnd 100, middleEnd 400 and easeOutEnd 500, with k0 to k3 as 0, 1, 1,
    // 0. The start is not taken from times[0] but from m_startTime below.
    if (!firstFour(vm, record, "m_times", JType::Int, times) || !firstFour(vm, record, "m_values", JType::Float, values))
        return a.ret(false);
    InterpEventSpec spec;
    spec.easeInEnd = times[1];
    spec.middleEnd = times[2];
    spec.easeOutEnd = times[3];
    spec.k0 = IVariant(values[0]);
    spec.k1 = IVariant(values[1]);
    spec.k2 = IVariant(values[2]);
    spec.k3 = IVariant(values[3]);
    // Narrowed to one byte, so only the low eight bits of the field count: 256 arrives as 0.
    spec.easeInType = static_cast<std::uint8_t>(getObjectField(vm, record, nativeAtom("m_easeInType")));
    spec.easeOutType = static_cast<std::uint8_t>(getObjectField(vm, record, nativeAtom("m_easeOutType")));
    // Read once and used twice: integralTypeOf derives the integral type from it, and the curve
    // shape keeps the raw number.
    const std::int32_t curve = getObjectField(vm, record, nativeAtom("m_bezCurveType"));
    spec.integralType = InterpEventSpec::integralTypeOf(curve);
    spec.curveShape = curve;
    spec.minimum = getObjectFloatField(vm, record, nativeAtom("m_minValue"));
    spec.maximum = getObjectFloatField(vm, record, nativeAtom("m_maxValue"));
    return a.ret(editor.nativeAddEventInterp(getObjectStringField(vm, record, nativeAtom("m_ctrlrPath")),
                                             getObjectField(vm, record, nativeAtom("m_startTime")), spec));
}

std::int32_t* addEventPropCh(NativeArgs& a)
{
    Timeline2Editor editor(&a.nodeOfClass<ITimeline2>(0));
    Interpreter& vm = a.vm();
    const std::int32_t record = a.i(1);
    if (record == 0)
        NativeArgs::fail();
    const std::int32_t start = getObjectField(vm, record, nativeAtom("m_startTime"));
    // A negative start answers false before the variant is looked up, so in that case even an
    // unknown variant id does not cause a failure.
    if (start < 0)
        return a.ret(false);
    // The record holds an id, not the value itself. The handle table resolves it on each call and
    // gives null when it names no variant.
    IVariant* value = a.handles().variant(getObjectField(vm, record, nativeAtom("m_variantResource")));
    if (!value)
        NativeArgs::fail();
    return a.ret(editor.nativeAddEventPropCh(getObjectStringField(vm, record, nativeAtom("m_ctrlrPath")), start, *value));
}

} // namespace

void bindTimelineNatives(NativeBindingTable& t)
{
    // Both classes get the same clock and marker methods; the methods bound after the loop belong
    // to one class each.
    for (const char* c : {"com.tarnwick.Timeline", "com.tarnwick.Timeline2"}) {
        t.bind(c, "getTotalTime",
               nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int32_t>(a.node(0)->GetEndTime())); }));
        // The timeline forwards these to its audio tracks and actor transitions itself.
        t.bind(c, "pause", nativeFn([](NativeArgs& a) {
                   timedArg(a).requestPause();
                   return a.none();
               }));
        t.bind(c, "resume", nativeFn([](NativeArgs& a) {
                   timedArg(a).requestResume();
                   return a.none();
               }));
        // Markers are not kept: one marker answered, nothing set or added.
        t.bind(c, "_getMarker", nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{1}); }));
        for (const char* m : {"_getNumMarkers", "_setMarker", "_addMarker"})
            t.bind(c, m, nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{0}); }));
    }
    t.bind("com.tarnwick.Timeline2", "_setTimeMarkers", nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{0}); }));
    const char* t2 = "com.tarnwick.Timeline2";
    t.bind(t2, "_addController", nativeFn([](NativeArgs& a) {
               Timeline2Editor editor(&a.nodeOfClass<ITimeline2>(0));
               // The controller's name is interned here, because the editor takes an atom, while
               // the path variant below passes its text on.
               return a.ret(editor.nativeAddController(a.node(1), nativeAtom(a.s(2).view())));
           }));
    t.bind(t2, "_addControllerPath", nativeFn([](NativeArgs& a) {
               Timeline2Editor editor(&a.nodeOfClass<ITimeline2>(0));
               return a.ret(editor.nativeAddControllerPath(a.s(1)));
           }));
    t.bind(t2, "_addEventAudio", nativeFn([](NativeArgs& a) {
               Timeline2Editor editor(&a.nodeOfClass<ITimeline2>(0));
               (void)editor.nativeAddEventAudio(a.s(2), a.node(1), a.i(3));
               // The editor's result is dropped, so script reads 0 whether or not the event was
               // added. The next two natives answer the same way.
               return a.ret(std::int32_t{0});
           }));
    t.bind(t2, "_addAudioController", nativeFn([](NativeArgs& a) {
               Timeline2Editor editor(&a.nodeOfClass<ITimeline2>(0));
               (void)editor.nativeInsertAudioController(a.s(1).c_str());
               return a.ret(std::int32_t{0});
           }));
    t.bind(t2, "_addPinConnection", nativeFn([](NativeArgs& a) {
               // Slot 3 is reinterpreted as unsigned on its way to the editor, so -1 from script
               // arrives as 4294967295.
               Timeline2Editor editor(&a.nodeOfClass<ITimeline2>(0));
               (void)editor.nativeAddPinConnection(a.s(1), a.s(2), static_cast<std::uint32_t>(a.i(3)), a.i(4));
               return a.ret(std::int32_t{0});
           }));
    t.bind(t2, "_addEventInterp", nativeFn(addEventInterp));
    t.bind(t2, "_addEventPropCh", nativeFn(addEventPropCh));
    t.bind("com.tarnwick.Timeline", "addLipSyncConnections", nativeFn([](NativeArgs& a) {
               ITimeline& timeline = a.nodeOfClass<ITimeline>(0);
               ISceneGNode* group = NativeInterface::nodeOf(a.i(1));
               ISceneGNode* character = NativeInterface::nodeOf(a.i(2));
               // Both nodes are tested before the class id is read through group. If either is
               // missing, or the group is not a sequence, the call does nothing and reports
               // nothing.
               if (group && character && group->GetClassID() == kSequenceClassId)
                   timeline.addLipSyncConnections(group, character);
               return a.none();
           }));
}

} // namespace TW
