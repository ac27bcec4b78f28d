// The geometry of a screen component case by case: the rectangles that come out
// and the properties announced, in order.
#include "ui/UIScreenComponent.h"
#include "visuals/VisualsDoubles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using namespace TW;
using VisualsTest::Announcements;

// A leaf box of its parent's space, for the bounds pass.
class GeometryBox : public ISceneGNode {
public:
    // The box hands its rectangle to the frame mapped by whatever transform is current, so a
    // turned parent receives the upright bounds of the turned box. It returns true on each pass,
    // whether or not anything moved.
    explicit GeometryBox(const FRect& rect) : ISceneGNode("box"), rect(rect) {}
    bool updateBounds(UpdateFrame& frame) override
    {
        frame.addBounds(frame.transform.mapRectBounds(rect));
        return true;
    }
    bool hasBounds() const override { return true; }
    FRect rect;
};

// One row of the table. setUp brings a new component into its starting state, act is the step
// under test, and world and finalized are what getRect(0) and getFinalRect() must give afterwards.
// The announced names are separated by spaces and compared in order; an empty string means that
// act must announce nothing.
struct GeometryCase {
    const char* what;
    void (*setUp)(UIScreenComponent&); // before the announcements are recorded
    void (*act)(UIScreenComponent&);
    FRect world;
    FRect finalized;
    std::string announced;
};

// A new component is centred on its location and sized to its children. Both are turned off here
// so that a case can set or move the rectangle directly, without the location or the children
// deciding it.
void notCentred(UIScreenComponent& c)
{
    c.setActorLocationIsCenter(false);
    c.clearSizeMode();
}

TEST(ScreenComponentGeometry, CasesAndTheirAnnouncements)
{
    // About 14.142 - 20 = -5.858, so {k, k, -k, -k} is a square of about 11.716 a side around the
    // origin.
    const float k = 10.0f * std::sqrt(2.0f) - 20.0f; // see the last case
    const GeometryCase cases[] = {
        {"moveBy(0, 0) is silent", [](UIScreenComponent&) {}, [](UIScreenComponent& c) { c.moveBy(0, 0, false); },
         {0, 0, 100, 100}, {0, 0, 100, 100}, ""},
        {"LockPosition 3, not centred: the moved rectangle is refused",
         [](UIScreenComponent& c) { notCentred(c), c.setLockPosition(3); },
         [](UIScreenComponent& c) { c.moveBy(5, 5, false); }, {0, 0, 100, 100}, {0, 0, 100, 100}, ""},
        {"an inverted rectangle only announces Rect", notCentred,
         [](UIScreenComponent& c) { c.setRect(FRect{30, 0, 10, 20}, false); }, {0, 0, 100, 100}, {0, 0, 100, 100},
         "Rect"},
        {"LockDimensions 3 keeps the size", [](UIScreenComponent& c) { c.setLockDimensions(3); },
         [](UIScreenComponent& c) { c.setDims(40, 50, false); }, {0, 0, 100, 100}, {0, 0, 100, 100}, ""},
        {"size to children on", notCentred, [](UIScreenComponent& c) { c.setSizeToChildren(true); },
         {0, 0, 100, 100}, {0, 0, 100, 100}, "LockDimensions SizeTo SizeToChildren"},
        {"a size mode off from a zero rectangle gives 100 x 100 around the location",
         [](UIScreenComponent& c) { c.setSizeToEnclosingActor(true, nullptr); },
         [](UIScreenComponent& c) { c.setSizeToEnclosingActor(false, nullptr); }, {-50, -50, 50, 50},
         {-50, -50, 50, 50}, "FinalizedWorldRect Dims Rect LockPosition SizeTo SizeToEnclosingActor"},
        {"FlippingFlags 1 at X = 50 mirrors around the location",
         [](UIScreenComponent& c) {
             // The move comes first: without centring it shifts the rectangle too, so after
             // setRect it would spoil the 10 to 30 span. With the location at x = 50, mirroring
             // gives 2 * 50 - 30 = 70 and 2 * 50 - 10 = 90.
             notCentred(c), c.moveBy(50, 0, false), c.setRect(FRect{10, 0, 30, 20}, false);
         },
         [](UIScreenComponent& c) { c.setFlippingFlags(1), c.finalizeRect(); }, {10, 0, 30, 20}, {70, 0, 90, 20},
         "Scale FlippingFlags FinalizedWorldRect"},
        {"size to children under a parent turned 45 degrees", [](UIScreenComponent& c) {
             // notCentred is left out on purpose: the default mode, size to children, must stay on
             // for the bounds pass to resize the component from this box.
             c.AddChild(new GeometryBox({-10, -10, 10, 10}));
         },
         [](UIScreenComponent& c) {
             UpdateFrame frame;
             frame.transform.rotate(45.0f);
             c.updateBounds(frame);
         },
         {k, k, -k, -k}, {k, k, -k, -k}, "Location Rect Dims FinalizedWorldRect"},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto* component = new UIScreenComponent();
        Announcements parent(component);
        c.setUp(*component);
        // Attaching the component and running setUp may already have announced properties.
        // Dropping those names leaves just what act causes.
        parent.names.clear();
        c.act(*component);
        const FRect w = component->getRect(0), f = component->getFinalRect();
        EXPECT_NEAR(w.left, c.world.left, 1e-3);
        EXPECT_NEAR(w.top, c.world.top, 1e-3);
        EXPECT_NEAR(w.right, c.world.right, 1e-3);
        EXPECT_NEAR(w.bottom, c.world.bottom, 1e-3);
        EXPECT_NEAR(f.left, c.finalized.left, 1e-3);
        EXPECT_NEAR(f.right, c.finalized.right, 1e-3);
        EXPECT_EQ(parent.joined(), c.announced);
    }
}

TEST(ScreenComponentGeometry, InsetsInsideAnUntransformedParent)
{
    auto* outer = new UIScreenComponent();
    Announcements holder(outer);
    outer->setActorLocationIsCenter(false);
    outer->clearSizeMode();
    auto* inner = new UIScreenComponent();
    ASSERT_TRUE(outer->AddChild(inner));
    const FRect insets{5, 5, 5, 5};
    inner->setSizeToEnclosingActor(true, &insets);
    EXPECT_EQ(inner->getInsets(), insets);
    EXPECT_EQ(inner->getLockPosition(), 3);
    // The parent keeps its default 100 x 100, so insets of 5 on each side leave 100 - 5 - 5 = 90
    // both ways.
    inner->sizeToParent();
    EXPECT_EQ(inner->getWidth(), 90.0f);
    EXPECT_EQ(inner->getHeight(), 90.0f);
    inner->setSizeToEnclosingActor(true, nullptr);
    EXPECT_EQ(inner->getInsets(), insets) << "unchanged state: the insets stay";
}

} // namespace
