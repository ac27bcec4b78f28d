#include "natives/TimelineNatives.h"

#include "natives/NativeArgs.h"
#include "visuals/ISequence.h"
#include "visuals/ITimeline.h"

namespace TW {

namespace {

// Lip-sync is wired only from a sequence.
constexpr std::int32_t kSequenceClassId = 6;

MTimebasedNode& timedArg(NativeArgs& a)
{
    auto* timed = dynamic_cast<MTimebasedNode*>(a.node(0));
    if (!timed)
        NativeArgs::fail();
    return *timed;
}

} // namespace

void bindTimelineNatives(NativeBindingTable& t)
{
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
    t.bind("com.tarnwick.Timeline", "addLipSyncConnections", nativeFn([](NativeArgs& a) {
               ITimeline& timeline = a.nodeOfClass<ITimeline>(0);
               ISceneGNode* group = NativeInterface::nodeOf(a.i(1));
               ISceneGNode* character = NativeInterface::nodeOf(a.i(2));
               if (group && character && group->GetClassID() == kSequenceClassId)
                   timeline.addLipSyncConnections(group, character);
               return a.none();
           }));
}

} // namespace TW
