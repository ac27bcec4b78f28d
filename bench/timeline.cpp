// A timeline of 1,000 events in 20 controllers (property changes and linear
// interpolations of 2 s, up to 100 running at once) stepped at 33 ms through
// its 10 s span: the timeline's per-frame Update beside the baseline that
// applies the same values to the same targets directly from a precomputed
// schedule. And collecting the 1,000 events into the active list, as each
// activation does. Items are frames (Update) and events (collection).
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeOwner.h"
#include "scenegraph/NodeRef.h"
#include "scenegraph/PropertyIds.h"
#include "visuals/IJointNode.h"
#include "visuals/ITimeline2.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace TW;

namespace {

// Builds a stage of joints driven by a timeline and, beside it, a flat plan of the same events,
// then times both ways of playing them. The constructor fills the controllers and the plan in one
// loop, so the two sides cannot drift apart. The timeline benchmark restarts the timeline untimed
// and feeds it frames with a rising scene time; the direct one walks the sorted plan with a cursor
// and a list of running interpolations. A third benchmark only repeats the collection of events.
// Each benchmark builds its own world.
constexpr int kControllers = 20;
constexpr int kEventsEach = 50;
constexpr int kSpacing = 200;         // ms between a controller's events
// Odd events start 400 ms apart, so 2000 / 400 = 5 overlap in a controller, or 100 over all 20.
constexpr int kInterpLength = 2000;   // every other event interpolates for 2 s
constexpr int kSpan = kEventsEach * kSpacing;
constexpr std::uint32_t kFrameMs = 33;
constexpr std::uint32_t kBaseClock = 1000;

// One event as the baseline sees it. The target is not owned, and "to" is read only when the event
// interpolates.
struct Planned {
    ISceneGNode* target;
    std::int32_t time;
    bool interpolates;
    float from, to;
};

struct TimelineWorld {
    TimelineWorld() : stage(new MGroup("stage")), owner(stage), table(stage)
    {
        const PropertyDescriptor* angle = propertyDescriptor(PropId::Angle);
        tl = new ITimeline2("TL");
        tl->setEndTime(kSpan);
        for (int c = 0; c < kControllers; ++c) {
            auto* joint = new IJointNode("J");
            stage->AddChild(joint);
            auto controller = std::make_unique<TLEventController>();
            controller->setTarget(joint, &table);
            controller->setProperty(angle);
            for (int k = 0; k < kEventsEach; ++k) {
                // The controller index shifts its events by 0 to 19 ms, so no two share a time:
                // event 2 of controller 3 falls at 403 ms.
                const std::int32_t time = k * kSpacing + c;
                const float from = static_cast<float>(k);
                const float to = static_cast<float>(k + 90);
                PropertyValueList value;
                value.add(angle, IVariant(from));
                const bool interpolates = k % 2 == 1;
                if (interpolates) {
                    auto* e = new TLEvent_PropInterp();
                    e->setTime(time);
                    e->addValues(value.begin(), value.end());
                    // front() needs a segment to be present by now. The segment runs from k to k +
                    // 90, the same ends the plan records below.
                    BezCurveInfo& s = e->segments().front();
                    s.startValue = IVariant(from);
                    s.endValue = IVariant(to);
                    s.duration = kInterpLength;
                    controller->addEvent(e);
                } else {
                    auto* e = new TLEvent_PropChange();
                    e->setTime(time);
                    e->addValues(value.begin(), value.end());
                    controller->addEvent(e);
                }
                plan.push_back({joint, time, interpolates, from, to});
            }
            tl->addController(std::move(controller));
        }
        stage->AddChild(tl);
        // Activation order of the schedule: by time, then controller.
        std::stable_sort(plan.begin(), plan.end(), [](const Planned& a, const Planned& b) { return a.time < b.time; });
        stage->onActiveTraversal(true);
    }

    // Switches the timeline off and on again so that the next pass plays from the beginning.
    void restart()
    {
        tl->onActiveTraversal(false);
        tl->onActiveTraversal(true);
    }

    // Members are initialised in declaration order, and owner and table are both constructed from
    // stage, so stage must stay first.
    MGroup* stage;
    NodeOwner owner;
    NodeRefTable table;
    ITimeline2* tl = nullptr;
    std::vector<Planned> plan;
};

// 10000 / 33 gives 303, and two more make 305 frames. The last one, number 304, falls at 10032 ms,
// so a pass steps beyond the end of the span; frame 303 would stop at 9999.
int frameCount()
{
    return static_cast<int>(kSpan / kFrameMs) + 2;
}

void BM_TimelineUpdate(benchmark::State& state)
{
    TimelineWorld world;
    const int frames = frameCount();
    for (auto _ : state) {
        // Reactivation is kept out of the figure, which then covers the Update calls alone.
        state.PauseTiming();
        world.restart();
        state.ResumeTiming();
        for (int f = 0; f < frames; ++f) {
            UpdateFrame frame;
            frame.sceneTime = kBaseClock + static_cast<std::uint32_t>(f) * kFrameMs;
            world.tl->Update(frame);
        }
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_TimelineUpdate)->Unit(benchmark::kMicrosecond);

// The same values to the same targets: changes when due, then every running
// interpolation's value in single precision, one property list each.
void BM_DirectApplication(benchmark::State& state)
{
    TimelineWorld world;
    const PropertyDescriptor* angle = propertyDescriptor(PropId::Angle);
    const int frames = frameCount();
    std::vector<const Planned*> running;
    // Enough to avoid growth while timing: in one frame 20 interpolations may start before the 20
    // they follow are dropped, which makes 120 at most.
    running.reserve(128);
    for (auto _ : state) {
        std::size_t next = 0;
        // Interpolations begun after 8 s are still listed when a pass ends, so the list is emptied
        // here; its capacity stays.
        running.clear();
        for (int f = 0; f < frames; ++f) {
            // Time stops at the span, so late interpolations never finish: one started at 9800 ms
            // ends with d = 200.
            const std::int64_t t = std::min<std::int64_t>(static_cast<std::int64_t>(f) * kFrameMs, kSpan);
            // The plan is sorted by time, so the first event not yet due ends the search. At 0 ms
            // one event is due, and at 33 ms the other 19 first events follow.
            while (next < world.plan.size() && world.plan[next].time <= t) {
                const Planned& p = world.plan[next++];
                PropertyValueList values;
                values.add(angle, IVariant(p.from));
                p.target->applyValues(values);
                if (p.interpolates)
                    running.push_back(&p);
            }
            // Several interpolations may write the same joint's angle, and the last write stands.
            // The list is in starting order and erase keeps it so, which lets the latest started
            // win; swapping with the last element would not.
            for (std::size_t i = 0; i < running.size();) {
                const Planned& p = *running[i];
                const std::int64_t d = std::min<std::int64_t>(t - p.time, kInterpLength);
                // For k = 1 on controller 0, started at 200 ms, t = 1200 gives d = 1000 and 1000 *
                // 0.045 + 1 = 46.
                const float value = static_cast<float>(d) * ((p.to - p.from) / kInterpLength) + p.from;
                PropertyValueList values;
                values.add(angle, IVariant(value));
                p.target->applyValues(values);
                // Tested after the value is applied, with d capped at the full length, so the end
                // value is written before the entry goes.
                if (t - p.time > kInterpLength)
                    running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                else
                    ++i;
            }
        }
        benchmark::DoNotOptimize(running.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_DirectApplication)->Unit(benchmark::kMicrosecond);

// Works on a stage that is already active, and counts 20 * 50 = 1000 items per iteration, so the
// rate is per event.
void BM_CollectEvents(benchmark::State& state)
{
    TimelineWorld world;
    for (auto _ : state) {
        world.tl->collectEvents();
        benchmark::DoNotOptimize(world.tl->activeEvents().size());
    }
    state.SetItemsProcessed(state.iterations() * kControllers * kEventsEach);
}
BENCHMARK(BM_CollectEvents)->Unit(benchmark::kMicrosecond);

} // namespace
