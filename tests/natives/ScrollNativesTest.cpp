// Scroll bar natives on a bar beside a component that records the commands it sends.
#include "NativeTestSupport.h"
#include "scenegraph/MGroup.h"
#include "support/TestRuntime.h"
#include "ui/UIScreenComponent.h"
#include "ui/UIScrollbar.h"

namespace NativesTest {
namespace {

const char* const kBar = "com.tarnwick.Scrollbar";

class RecordingComponent : public UIScreenComponent {
public:
    using UIScreenComponent::UIScreenComponent;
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
        bar->setSendCommandsTo("../Rec");
        bar->setRange(0.0f, 100.0f);
    }
    ~BarWorld() { setSceneRuntime(previous); }
    std::int32_t h() { return NativeInterface::valueOf(bar); }
    float get(const char* method) { return Natives::asFloat(n.one(kBar, method, {h()})); }

    Natives n;
    SceneTest::TestRuntime runtime;
    ISceneRuntime* previous = setSceneRuntime(&runtime);
    MGroup parent{"Parent"};
    UIScrollbar* bar = new UIScrollbar("Bar");
    RecordingComponent* target = new RecordingComponent("Rec");
};

TEST(ScrollNatives, RangeValueAndIncrements)
{
    BarWorld w;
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
    EXPECT_TRUE(w.n.fails(kBar, "getValue", {0}));
}

TEST(ScrollNatives, OnlyAChangedValueIsSent)
{
    BarWorld w;
    w.n.none(kBar, "setMinMax", {w.h(), Natives::bits(0.0f), Natives::bits(10.0f)});
    w.n.none(kBar, "setValue", {w.h(), Natives::bits(50.0f)});
    ASSERT_EQ(w.target->sent.size(), 1u);
    EXPECT_EQ(w.target->sent[0], std::make_pair(0.0f, 10.0f));
    w.n.none(kBar, "setValue", {w.h(), Natives::bits(50.0f)});
    EXPECT_EQ(w.target->sent.size(), 1u);
    w.n.none(kBar, "setValue", {w.h(), Natives::bits(4.0f)});
    ASSERT_EQ(w.target->sent.size(), 2u);
    EXPECT_EQ(w.target->sent[1], std::make_pair(10.0f, 4.0f));
    // A new range moves the value without sending it.
    w.n.none(kBar, "setMinMax", {w.h(), Natives::bits(5.0f), Natives::bits(15.0f)});
    EXPECT_EQ(w.get("getValue"), 5.0f);
    EXPECT_EQ(w.target->sent.size(), 2u);
}

} // namespace
} // namespace NativesTest
