// Numeric animation factories: ranges, easing, end actions, the animators'
// ramp, and the factory nodes' activation, abort and stored forms.
#include "VisualsDoubles.h"
#include "foundation/MemStorage.h"
#include "scenegraph/NodeOwner.h"
#include "visuals/AnimationFactory.h"
#include "visuals/NumericAnimator.h"
#include "visuals/PathMotion.h"

#include <gtest/gtest.h>

namespace {
using namespace VisualsTest;

// Runs numeric animations by hand through evaluate, which takes a time in seconds, updates the
// value and reports a finish or a new cycle, and then the nodes around them, whose steps and end
// times are in milliseconds. numeric builds a reset factory that by default eases linearly and
// finishes at its end. Easing code 0 needs care, as its effect differs between the factory, the
// animators' ramp and files of older versions.
IFactoryNumeric numeric(float start, float end, float duration, std::int32_t endAction = 0, std::int32_t easing = 1)
{
    IFactoryNumeric f;
    f.setRange(start, end);
    f.setDuration(duration);
    f.setEndAction(endAction);
    f.setEasing(easing);
    f.reset();
    return f;
}

TEST(FactoryNumeric, EvaluatesRunsAndEndActions)
{
    // One evaluation at time t and the outcome expected of it. The steps of a case run in order on
    // the same factory, because the finish and the cycle start carry over from one to the next.
    struct Step {
        float t;
        float value;
        bool finished;
        bool cycled;
    };
    // End action 1 restarts, 2 runs back and 7 holds. With action 1 and a duration of 2, time 2.5
    // opens a new cycle at the start value, and time 3 is one second into the cycle that began at
    // 2: 10 * 1 / 2 = 5. An ordinary run reports its finish once: true at 3, false again at 4.
    struct Case {
        const char* what;
        IFactoryNumeric f;
        std::vector<Step> steps;
    } cases[] = {
        {"linear 0 to 100 over 3 s", numeric(0, 100, 3),
         {{0, 0, false, false}, {1.5f, 50, false, false}, {3, 100, true, false}, {4, 100, false, false}}},
        {"equal ends stay put", numeric(10, 10, 3), {{0, 10, false, false}, {2, 10, false, false}, {3, 10, true, false}}},
        {"restart at 2.5 s", numeric(0, 10, 2, 1),
         {{1, 5, false, false}, {2.5f, 0, false, true}, {3, 5, false, false}}},
        {"reverse", numeric(0, 10, 2, 2), {{2, 10, false, true}, {3, 5, false, false}, {4, 0, false, true}}},
        {"hold at the end", numeric(0, 10, 2, 7), {{5, 10, false, false}, {6, 10, false, false}}},
        {"duration 0 ends at high", numeric(20, 5, 0), {{0, 20, true, false}}},
        {"descending clamps at low", numeric(100, 0, 4), {{2, 50, false, false}, {4, 0, true, false}}},
        {"easing 0 never moves", numeric(0, 10, 2, 0, 0), {{1, 0, false, false}, {2, 0, true, false}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Step& s : c.steps) {
            bool cycled = false;
            EXPECT_EQ(c.f.evaluate(s.t, cycled), s.finished) << "at " << s.t;
            EXPECT_FLOAT_EQ(c.f.value(), s.value) << "at " << s.t;
            EXPECT_EQ(cycled, s.cycled) << "at " << s.t;
        }
    }
    IFactoryNumeric reversed = numeric(10, 10, 3);
    // Equal ends count as descending, although neither is the greater.
    EXPECT_TRUE(reversed.descending());
    IFactoryNumeric restart = numeric(0, 10, 2, 1);
    bool cycled = false;
    (void)restart.evaluate(2.5f, cycled);
    // The new cycle is dated from the end of the last one, 2.0, and not from the call at 2.5, so a
    // late call does not shift the rhythm.
    EXPECT_EQ(restart.cycleStart(), 2.0f);
}

TEST(FactoryNumeric, StoredFormReadsEasingZeroAsLinearInOldFiles)
{
    IFactoryNumeric f = numeric(30, 10, 1.5f, 2, 0);
    MemStorage out;
    f.Write(out);
    // Start, end and duration take four bytes as floats; end action and easing take one byte
    // apiece.
    EXPECT_EQ(out.buffer().size(), 1u + 4 + 4 + 4 + 1);
    // The same bytes are read under both versions: up to 0x90011 a stored easing of 0 becomes 1,
    // from 0x90012 on it stays 0.
    for (auto [version, easing] : {std::pair{0x90011u, 1}, std::pair{0x90012u, 0}}) {
        MemStorage in(out.buffer(), false);
        IFactoryNumeric back;
        back.Read(in, version);
        EXPECT_EQ(back.easing(), easing) << std::hex << version;
        EXPECT_EQ(back.startValue(), 30.0f);
        EXPECT_EQ(back.endValue(), 10.0f);
        EXPECT_EQ(back.getDuration(), 1.5f);
        EXPECT_EQ(back.getEndAction(), 2);
    }
}

TEST(FactoryNumeric, TheAnimatorsRampEases)
{
    auto ramp = makeFactoryRamp();
    ramp->setDuration(2);
    ramp->setRange(0, 100);
    ramp->setEasing(3); // quadratic in
    ramp->evaluate(1);
    // Halfway through, quadratic easing gives 100 * 0.5 * 0.5 = 25.
    EXPECT_FLOAT_EQ(ramp->value(), 25);
    EXPECT_FALSE(ramp->isDone());
    ramp->evaluate(2);
    EXPECT_FLOAT_EQ(ramp->value(), 100);
    EXPECT_TRUE(ramp->isDone());
    // In a factory code 0 keeps the value at its start; the ramp takes it as linear, so half the
    // time gives 50.
    auto plain = makeFactoryRamp();
    plain->setDuration(2);
    plain->setRange(0, 100);
    plain->setEasing(0); // an animator without a code runs linearly
    plain->evaluate(1);
    EXPECT_FLOAT_EQ(plain->value(), 50);
}

TEST(FactoryNumericNode, NobodyListeningNothingAdvancesAndAbortEndsAtTheEnd)
{
    auto* node = new IFactoryNumericNode("F");
    Announcements parent(node);
    EXPECT_FALSE(node->finished());
    node->step(500);
    node->step(500);
    // Two steps of 500 ms would be a third of the default run of 3000 ms, yet the value is still
    // 0.
    EXPECT_EQ(node->numeric().value(), 0.0f);
    EXPECT_EQ(node->GetEndTime(), 3000.0);
    // Deactivation skips the rest of the run: the value jumps to its end, and the three
    // announcements follow in a fixed order.
    node->onActiveTraversal(false);
    EXPECT_EQ(node->numeric().value(), 100.0f);
    EXPECT_TRUE(node->finished());
    EXPECT_EQ(parent.joined(), "Value Finished Completed");
}

TEST(FactoryNumericNode, StoredFormAndTimeScaleByVersion)
{
    IFactoryNumericNode a("a");
    a.numeric().setRange(5, 6);
    a.numeric().setDuration(2.25f);
    PropertyValueList set;
    set.add(prop(PropId::TimeScale), IVariant(2.0f));
    PropertyValueIter it = set.begin();
    a.SetProperty(it, set.end());
    EXPECT_EQ(a.timeScale(), 2.0f);
    IFactoryNumericNode b("b");
    copyRecord(a, b, RecordFormat::Current);
    EXPECT_EQ(b.timeScale(), 2.0f);
    EXPECT_EQ(b.numeric().startValue(), 5.0f);
    // 2.25 s gives 2250 ms; the time scale of 2 does not enter the end time.
    EXPECT_EQ(b.GetEndTime(), 2250.0);

    // A file of 0x90023 holds no time scale: the bytes end before it.
    PlainRecordFile writing(RecordFormat::Current);
    MemStorage out;
    a.Write(writing, out);
    std::string bytes = out.buffer();
    // The time scale is a 4-byte float at the very end of the record, so cutting four bytes yields
    // the older form.
    bytes.resize(bytes.size() - 4);
    MemStorage in(bytes, false);
    // Write puts two compact numbers ahead of the part that Read starts with, so they have to be
    // consumed first.
    in.readCompactUInt();
    in.readCompactUInt();
    PlainRecordFile old(0x90023);
    IFactoryNumericNode c("c");
    c.Read(old, in);
    EXPECT_EQ(c.timeScale(), 1.0f);
    // Reading has to stop exactly at the shortened end, neither short of it nor beyond.
    EXPECT_EQ(in.position(), in.size());
}

} // namespace

namespace {

TEST(FactoryNodes, PauseRequestsReachTheirClocks)
{
    IFactoryNumericNode numeric("n");
    IFactoryPath2dNode path("p");
    PauseResumeVisitor pause(true, 0.0);
    numeric.accept(pause);
    path.accept(pause);
    // The visitor leaves a request behind; the node does not go straight to a paused state.
    EXPECT_EQ(numeric.state(), MTimebasedNode::PauseRequested);
    EXPECT_EQ(path.state(), MTimebasedNode::PauseRequested);
}

} // namespace
