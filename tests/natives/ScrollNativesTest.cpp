// Scroll bar natives on a bar beside a component that records the commands it sends.
#include "NativeTestSupport.h"
#include "scenegraph/MGroup.h"
#include "support/TestRuntime.h"
#include "ui/UIScreenComponent.h"
#include "ovo/NativeSupport.h"
#include "ui/UIDialogBehaviors.h"
#include "ui/UIScrollbar.h"
#include "ui/UIScrollingForm.h"

namespace NativesTest {
namespace {

// Calls the scroll bar and scroller natives by class and method name, passing floats as their bit
// patterns in integer slots, and reads back the values they leave. The bar tests share BarWorld,
// where the bar and a recording component are siblings, so that each scroll command the bar sends
// can be counted. The scroller test builds its own form. Both install a test runtime as the scene
// runtime and put the previous one back.
const char* const kBar = "com.tarnwick.Scrollbar";

// Keeps each scroll command as a pair of previous and new value, in the order of arrival.
class RecordingComponent : public UIScreenComponent {
public:
    using UIScreenComponent::UIScreenComponent;
    // Answers true for other commands as well, but only scroll commands are recorded.
    bool OnCommand(ToolCommand& command) override
    {
        if (auto* scroll = dynamic_cast<ScrollCommand*>(&command))
            sent.emplace_back(scroll->previousValue(), scroll->newValue());
        return true;
    }
    std::vector<std::pair<float, float>> sent;
};

struct BarWorld {
    BarWorld()
    {
        parent.AddChild(bar);
        parent.AddChild(target);
        // The path climbs from the bar to the parent and down to the sibling, so it depends on the
        // target being named "Rec".
        bar->setSendCommandsTo("../Rec");
        bar->setRange(0.0f, 100.0f);
    }
    // Runs before the members are destroyed, so the nodes go after the previous runtime is back.
    ~BarWorld() { setSceneRuntime(previous); }
    std::int32_t h() { return NativeInterface::valueOf(bar); }
    float get(const char* method) { return Natives::asFloat(n.one(kBar, method, {h()})); }

    Natives n;
    SceneTest::TestRuntime runtime;
    // The initializer itself installs the runtime, so this member must stay below runtime and
    // above the nodes.
    ISceneRuntime* previous = setSceneRuntime(&runtime);
    MGroup parent{"Parent"};
    // Nothing here deletes the bar or the target; the constructor hands both to parent.
    UIScrollbar* bar = new UIScrollbar("Bar");
    RecordingComponent* target = new RecordingComponent("Rec");
};

TEST(ScrollNatives, RangeValueAndIncrements)
{
    BarWorld w;
    // A maximum below the minimum is raised to it, and the value is clamped: 10 and 5 give the
    // range 10 to 10, where 0 becomes 10; in -5 to 5, -20 becomes -5.
    struct Case {
        float minimum, maximum, value;
        float wantMin, wantMax, wantValue;
    } cases[] = {
        {10, 5, 0, 10, 10, 10},
        {0, 10, 50, 0, 10, 10},
        {-5, 5, -20, -5, 5, -5},
        {20, 30, 25, 20, 30, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minimum);
        w.n.none(kBar, "setMinMax", {w.h(), Natives::bits(c.minimum), Natives::bits(c.maximum)});
        w.n.none(kBar, "setValue", {w.h(), Natives::bits(c.value)});
        EXPECT_EQ(w.get("getMin"), c.wantMin);
        EXPECT_EQ(w.get("getMax"), c.wantMax);
        EXPECT_EQ(w.get("getValue"), c.wantValue);
    }
    w.n.none(kBar, "setUnitInc", {w.h(), Natives::bits(2.5f)});
    w.n.none(kBar, "setPageInc", {w.h(), Natives::bits(12.0f)});
    EXPECT_EQ(w.get("getUnitInc"), 2.5f);
    EXPECT_EQ(w.get("getPageInc"), 12.0f);
    // A null handle is a native failure, not a value of 0.
    EXPECT_TRUE(w.n.fails(kBar, "getValue", {0}));
}

TEST(ScrollNatives, OnlyAChangedValueIsSent)
{
    BarWorld w;
    w.n.none(kBar, "setMinMax", {w.h(), Natives::bits(0.0f), Natives::bits(10.0f)});
    w.n.none(kBar, "setValue", {w.h(), Natives::bits(50.0f)});
    ASSERT_EQ(w.target->sent.size(), 1u);
    // The command carries the clamped value: 50 in a range of 0 to 10 arrives as 10.
    EXPECT_EQ(w.target->sent[0], std::make_pair(0.0f, 10.0f));
    // Clamps to 10 again, which the bar already has, so nothing is sent.
    w.n.none(kBar, "setValue", {w.h(), Natives::bits(50.0f)});
    EXPECT_EQ(w.target->sent.size(), 1u);
    w.n.none(kBar, "setValue", {w.h(), Natives::bits(4.0f)});
    ASSERT_EQ(w.target->sent.size(), 2u);
    EXPECT_EQ(w.target->sent[1], std::make_pair(10.0f, 4.0f));
    // A new range moves the value without sending it.
    w.n.none(kBar, "setMinMax", {w.h(), Natives::bits(5.0f), Natives::bits(15.0f)});
    // The value was 4, below the new minimum of 5, and is lifted to it.
    EXPECT_EQ(w.get("getValue"), 5.0f);
    EXPECT_EQ(w.target->sent.size(), 2u);
}

TEST(ScrollNatives, ScrollerMovesItsViewportAndReportsIt)
{
    Natives n;
    SceneTest::TestRuntime runtime;
    ISceneRuntime* previous = setSceneRuntime(&runtime);
    {
        // The form lives in an inner scope, so it is destroyed while the test runtime is still
        // installed.
        UIScrollingForm form("Form");
        const std::int32_t f = NativeInterface::valueOf(&form);
        const char* S = "com.tarnwick.Scroller";
        const auto point = [&] {
            const std::int32_t p = n.one(S, "_getScrollPoint", {f});
            return std::make_pair(getObjectFloatField(*n.vm, p, NameAtomTable::intern("x")),
                                  getObjectFloatField(*n.vm, p, NameAtomTable::intern("y")));
        };
        // The moves are measured from this point, so no starting position is assumed: going to +3,
        // +4 and then by -1, +2 ends at +2, +6.
        const std::pair<float, float> start = point();
        n.none(S, "_scrollTo", {f, Natives::bits(start.first + 3.0f), Natives::bits(start.second + 4.0f)});
        EXPECT_EQ(point(), std::make_pair(start.first + 3.0f, start.second + 4.0f));
        n.none(S, "_scrollBy", {f, Natives::bits(-1.0f), Natives::bits(2.0f)});
        EXPECT_EQ(point(), std::make_pair(start.first + 2.0f, start.second + 6.0f));
        const std::int32_t r = n.one(S, "_getContentRect", {f});
        EXPECT_EQ(getObjectFloatField(*n.vm, r, NameAtomTable::intern("right")), form.content().right);
        EXPECT_EQ(getObjectFloatField(*n.vm, r, NameAtomTable::intern("bottom")), form.content().bottom);
        // A node of another class is the native failure.
        MGroup plain("Plain");
        EXPECT_TRUE(n.fails(S, "_scrollTo", {NativeInterface::valueOf(&plain), 0, 0}));
        UIRadioButtonBehavior radio("Radio");
        EXPECT_TRUE(n.fails("com.tarnwick.RadioButtonBehavior", "setActiveButton",
                            {NativeInterface::valueOf(&radio), 0}));
    }
    setSceneRuntime(previous);
}

} // namespace
} // namespace NativesTest
