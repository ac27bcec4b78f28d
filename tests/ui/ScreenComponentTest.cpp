// Screen components: geometry, the bounds pass, drawing order and clipping, hit
// testing and damage, through a window and the scrolling form of a scene's view.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IViewNodeProxy.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/SceneEvents.h"
#include "support/PlainRecordFile.h"
#include "support/TestArtist.h"
#include "ui/SceneViewDoubles.h"
#include "ui/UIScrollingForm.h"
#include "ui/UIWindow.h"
#include "visuals/DragCommand.h"
#include "visuals/IBehaviorDrop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TW;

// A leaf with a rectangle in its parent's coordinates: mapped by the bounds pass,
// drawn into the test artist's list, hit inside its screen rectangle.
class BoxNode : public ISceneGNode {
public:
    BoxNode(const char* name, const FRect& rect) : ISceneGNode(name), rect(rect) {}

    // The screen rectangle is rounded outward to whole pixels, while the frame gets the exact
    // mapped bounds. The result says whether the rounded rectangle changed, so a move too small to
    // alter it reports no change.
    bool updateBounds(UpdateFrame& frame) override
    {
        const IRect before = screen;
        screen = IRect::roundedOut(frame.transform.mapRectBounds(rect));
        frame.addBounds(frame.transform.mapRectBounds(rect));
        return !(before == screen);
    }
    void invalidate(DirtyList& dirty) override { invalidateBounds(screen, dirty); }
    bool tracksDirtyArea() const override { return true; }
    // The point is in screen coordinates and is tested against the rectangle left by the last
    // bounds pass, so updateBounds must have run before a hit means anything.
    bool HitTest(const HitPoint& point, HitTestResult& result) override
    {
        if (!screen.contains(point.x, point.y))
            return false;
        result.hit = this;
        return true;
    }
    // The context must hold a TestArtist, since the cast is unchecked. Name and clip are pushed
    // together, so the same index in both lists belongs to the same draw.
    bool Draw(DrawContext& context) override
    {
        auto* artist = static_cast<SceneTest::TestArtist*>(context.artist);
        artist->drawn.push_back(name().c_str());
        artist->clipsWhenDrawn.push_back(artist->getClipRect());
        return true;
    }
    bool hasBounds() const override { return true; }

    FRect rect;
    IRect screen;
};

// Written as the file writes it, read back whole into another node.
void copyWholeRecord(ISceneGNode& from, ISceneGNode& to)
{
    EXPECT_EQ(copyRecord(from, to), 0u) << "the whole record is read";
}

// --- Records.

TEST(ScreenComponentRecord, WindowAndFormRoundTrip)
{
    // The values set here differ from the defaults where the other tests show them: alpha 128
    // against 255, and false for the authoring-only fill and bring-to-top, which start true. A
    // field lost on the way would therefore show up as its default.
    UIWindow w;
    w.setActorLocationIsCenter(false);
    w.clearSizeMode();
    w.setRect(FRect{10, 20, 330, 260}, false);
    w.setFlippingFlags(2);
    w.setAlphaTrans(128);
    w.setLockDimensions(1);
    w.setOnClose(2);
    w.setBGFillColor(0x80102030);
    w.setBGFillAuthoringOnly(false);
    w.setBringToTop(false);
    UIWindow back;
    copyWholeRecord(w, back);
    EXPECT_EQ(back.getRect(0), (FRect{10, 20, 330, 260}));
    EXPECT_EQ(back.flippingFlags(), 2);
    EXPECT_EQ(back.alphaTrans(), 128);
    EXPECT_EQ(back.getLockDimensions(), 1);
    EXPECT_EQ(back.sizeTo(), ComponentSizeTo::None);
    EXPECT_EQ(back.onClose(), 2);
    EXPECT_EQ(back.bgFillColor(), 0x80102030u);
    EXPECT_FALSE(back.bgFillAuthoringOnly());
    EXPECT_FALSE(back.bringToTop());
    EXPECT_FALSE(back.hasComponentFlag(ComponentFlag::ActorLocationIsCenter));

    UIScrollingForm form;
    form.setBorders(FRect{1, 2, 3, 4});
    form.setRotation(90.0f);
    UIScrollingForm formBack;
    copyWholeRecord(form, formBack);
    EXPECT_EQ(formBack.borders(), (FRect{1, 2, 3, 4}));
    EXPECT_FLOAT_EQ(formBack.rotation(), form.rotation());
    EXPECT_EQ(formBack.content(), FRect()) << "the content is worked out again from the children";
    EXPECT_EQ(formBack.sizeTo(), ComponentSizeTo::None);
}

// --- Geometry.

TEST(ScreenComponentGeometry, NewComponentDefaults)
{
    UIScreenComponent c;
    EXPECT_EQ(c.getRect(0), (FRect{0, 0, 100, 100}));
    EXPECT_EQ(c.getFinalRect(), (FRect{0, 0, 100, 100}));
    EXPECT_EQ(c.sizeTo(), ComponentSizeTo::Children);
    EXPECT_EQ(c.alphaTrans(), 255);
    EXPECT_TRUE(c.hasComponentFlag(ComponentFlag::BoxPick));
    EXPECT_TRUE(c.hasComponentFlag(ComponentFlag::ActorLocationIsCenter));
    EXPECT_FALSE(c.hasComponentFlag(ComponentFlag::ClipChildren));
    EXPECT_FALSE(c.hasComponentFlag(ComponentFlag::Sealed));
    EXPECT_EQ(c.getRect(7), FRect()) << "kinds beyond 3 are no rectangle of the component";
}

TEST(ScreenComponentGeometry, MovesSizesAndLocks)
{
    struct Case {
        const char* what;
        void (*act)(UIScreenComponent&);
        FRect world;
        FloatPoint location;
    };
    // While centred, the rectangle is the location plus and minus half the size: a move by (10,
    // 20) with 100 x 100 gives -40 to 60 and -30 to 70. The other way round, setting {10, 20, 50,
    // 80} puts the location at its middle, (30, 50).
    const Case cases[] = {
        {"a zero move changes nothing", [](UIScreenComponent& c) { c.moveBy(0, 0, false); }, {0, 0, 100, 100}, {0, 0}},
        {"centred: a move keeps the size around the new location",
         [](UIScreenComponent& c) { c.clearSizeMode(), c.moveBy(10, 20, false); }, {-40, -30, 60, 70}, {10, 20}},
        {"not centred: the rectangle moves by the delta",
         [](UIScreenComponent& c) { c.setActorLocationIsCenter(false), c.clearSizeMode(), c.moveBy(10, 20, false); },
         {10, 20, 110, 120}, {10, 20}},
        {"position locked: location kept, the moved rectangle refused",
         [](UIScreenComponent& c) {
             // The lock goes on last, just before the move, so that the setup calls run unlocked.
             c.setActorLocationIsCenter(false), c.clearSizeMode(), c.setLockPosition(3), c.moveBy(5, 5, false);
         },
         {0, 0, 100, 100}, {0, 0}},
        {"an inverted rectangle changes nothing",
         [](UIScreenComponent& c) { c.setActorLocationIsCenter(false), c.setRect(FRect{10, 10, 5, 20}, false); },
         {0, 0, 100, 100}, {0, 0}},
        {"dimensions locked", [](UIScreenComponent& c) { c.setLockDimensions(3), c.setDims(40, 50, false); },
         {0, 0, 100, 100}, {0, 0}},
        {"dimensions forced past the lock",
         [](UIScreenComponent& c) { c.clearSizeMode(), c.setLockDimensions(3), c.setDims(40, 50, true); },
         {-20, -25, 20, 25}, {0, 0}},
        {"centred: a rectangle sets location and size",
         [](UIScreenComponent& c) { c.clearSizeMode(), c.setRect(FRect{10, 20, 50, 80}, false); }, {10, 20, 50, 80},
         {30, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new component, so locks and modes don't carry over. The expected
        // values are whole numbers that a float holds exactly, which allows comparison without a
        // tolerance.
        UIScreenComponent component;
        c.act(component);
        EXPECT_EQ(component.getRect(0), c.world);
        EXPECT_EQ(component.getLocation().x, c.location.x);
        EXPECT_EQ(component.getLocation().y, c.location.y);
    }
}

TEST(ScreenComponentGeometry, SizeModes)
{
    UIScreenComponent c;
    c.clearSizeMode();
    EXPECT_EQ(c.sizeTo(), ComponentSizeTo::None);
    c.setSizeToChildren(true);
    // The two size modes lock different things: sizing to children takes over the dimensions and
    // leaves the position free, while sizing to the enclosing actor, below, locks the position.
    EXPECT_EQ(c.getLockDimensions(), 3);
    EXPECT_EQ(c.getLockPosition(), 0);

    UIScreenComponent zero;
    // This component has no parent, so there is nothing to take a size from and the rectangle
    // collapses to zero. That is the state the switch back off has to recover from.
    zero.setSizeToEnclosingActor(true, nullptr);
    EXPECT_EQ(zero.getRect(0), FRect());
    EXPECT_EQ(zero.getLockPosition(), 3);
    zero.setSizeToEnclosingActor(false, nullptr);
    EXPECT_EQ(zero.getRect(0).width(), 100.0f) << "off from a zero-sized rectangle gives 100 x 100";
    EXPECT_EQ(zero.getRect(0).height(), 100.0f);
}

TEST(ScreenComponentGeometry, FlippingMirrorsAroundTheLocation)
{
    UIScreenComponent c;
    c.setActorLocationIsCenter(false);
    c.clearSizeMode();
    c.moveBy(50, 0, false);
    c.setRect(FRect{10, 0, 30, 20}, false);
    c.setFlippingFlags(1);
    // Flipping leaves the world rectangle alone and shows in the finalized one, so finalizeRect
    // runs before that is read. The mirrored axis also gets a negative scale.
    c.finalizeRect();
    EXPECT_EQ(c.getFinalRect(), (FRect{70, 0, 90, 20}));
    EXPECT_LT(c.scale().x, 0.0f);
}

TEST(ScreenComponentGeometry, SizeToEnclosingWithInsets)
{
    auto parent = std::make_unique<UIScreenComponent>();
    parent->setActorLocationIsCenter(false);
    parent->clearSizeMode();
    auto* child = new UIScreenComponent();
    ASSERT_TRUE(parent->AddChild(child));
    const FRect insets{5, 5, 5, 5};
    child->setSizeToEnclosingActor(true, &insets);
    ASSERT_TRUE(child->isSizedToParent());
    // The parent is 100 x 100, and the insets take 5 from each side: 100 - 5 - 5 = 90.
    child->sizeToParent();
    EXPECT_EQ(child->getWidth(), 90.0f);
    EXPECT_EQ(child->getHeight(), 90.0f);
}

// --- Bounds, drawing and hit testing of one component.

TEST(ScreenComponentFrame, BoundsClipAndHits)
{
    auto c = std::make_unique<UIScreenComponent>();
    c->setActorLocationIsCenter(false);
    c->clearSizeMode();
    c->setRect(FRect{10, 20, 110, 70}, false);
    auto* inside = new BoxNode("inside", {20, 30, 40, 50});
    auto* outside = new BoxNode("outside", {200, 30, 220, 50});
    c->AddChild(inside);
    c->AddChild(outside);

    UpdateFrame frame;
    // The shift by (5, 5) separates the two spaces: screen rectangles and hit points include it,
    // bounds() does not. So the inside box lies at {25, 35, 45, 55} on the screen and the outside
    // one at {205, 35, 225, 55}.
    frame.transform = AffineTransform2D::translation(5, 5);
    EXPECT_TRUE(c->updateBounds(frame));
    EXPECT_EQ(c->getScreenRect(), (IRect{15, 25, 115, 75}));
    // Not clipping: the children widen the bounds and are hit outside the rectangle.
    EXPECT_EQ(c->bounds(), (FRect{10, 20, 220, 70}));
    HitTestResult hit;
    EXPECT_TRUE(c->HitTest(HitPoint{210, 40}, hit));
    EXPECT_EQ(hit.hit, outside);
    hit = {};
    // The point (100, 70) lies within the component's {15, 25, 115, 75} but in neither box, so no
    // child can claim it first.
    EXPECT_TRUE(c->HitTest(HitPoint{100, 70}, hit)) << "box pick: the component itself";
    EXPECT_EQ(hit.hit, c.get());

    c->setClipChildren(true);
    // The frame collects bounds and is used a second time, so what the first pass left in it is
    // emptied before the next one.
    frame.bounds = FRect();
    c->updateBounds(frame);
    EXPECT_EQ(c->bounds(), (FRect{10, 20, 110, 70}));
    hit = {};
    EXPECT_FALSE(c->HitTest(HitPoint{210, 40}, hit)) << "clipping: nothing outside the rectangle";
    hit = {};
    EXPECT_TRUE(c->HitTest(HitPoint{30, 40}, hit));
    EXPECT_EQ(hit.hit, inside);

    SceneTest::TestArtist artist;
    artist.clip = {0, 0, 640, 480};
    DrawContext context(&artist);
    EXPECT_TRUE(c->Draw(context));
    // The outside box is still asked to draw although it lies beyond the clip: clipping narrows
    // the artist's clip rectangle and does not drop children here. The size is asserted before the
    // clip list is indexed.
    ASSERT_EQ(artist.drawn, (std::vector<std::string>{"inside", "outside"}));
    EXPECT_EQ(artist.clipsWhenDrawn[0], (IRect{15, 25, 115, 75}));
    EXPECT_EQ(artist.clip, (IRect{0, 0, 640, 480})) << "the clip is given back";

    c->setAlphaTrans(0);
    artist.drawn.clear();
    EXPECT_FALSE(c->Draw(context)) << "fully transparent: nothing drawn";
    EXPECT_TRUE(artist.drawn.empty());

    // The point is the one that hit the inside box above, so the miss shows that turning input off
    // shuts out the children as well as the component.
    c->SetInputEnabled(false);
    hit = {};
    EXPECT_FALSE(c->HitTest(HitPoint{30, 40}, hit));
}

// --- Commands.

TEST(ScreenComponentCommands, BehavioursAreOfferedTheCommandFirst)
{
    UIScreenComponent c;
    auto* drop = new IBehaviorDrop("D");
    drop->setAcceptDropItems(TWString("Card"));
    ASSERT_TRUE(c.AddChild(drop));
    DragCommand taken(TWString("Card"), nullptr, DragStage::Dropped, nullptr, true);
    EXPECT_TRUE(c.OnCommand(taken));
    // The command names the component as its result, not the behaviour that accepted the item. The
    // cast gives both sides of the comparison the same pointer type.
    EXPECT_EQ(taken.resultNode(), static_cast<ISceneGNode*>(&c));
    DragCommand refused(TWString("Coin"), nullptr, DragStage::Dropped, nullptr, true);
    EXPECT_FALSE(c.OnCommand(refused)) << "no behaviour, script or ancestor takes it";
    EXPECT_FALSE(refused.handled());
}

// A behaviour whose command handling deletes the component it sits in.
class DeletingBehaviour : public IBehaviorDrop {
public:
    // The component is deleted while its own command handling is still on the call stack. Nothing
    // of this object may be used after the delete, so the function just returns a constant; false
    // means the command was not taken, which would normally pass it on to the next behaviour.
    bool takeCommand(ToolCommand&) override
    {
        delete parent();
        return false;
    }
};

TEST(ScreenComponentCommands, ABehaviourMayDeleteTheComponent)
{
    // Both ways in are tried, the free function and the method, because each has to cope with the
    // component being gone when the behaviour returns.
    for (const bool throughEntry : {false, true}) {
        SCOPED_TRACE(throughEntry ? "the command entry" : "OnCommand");
        auto* c = new UIScreenComponent();
        ASSERT_TRUE(c->AddChild(new DeletingBehaviour()));
        // A second behaviour after the deleting one matters: a loop that simply went on to the
        // next child would read a component that no longer exists.
        ASSERT_TRUE(c->AddChild(new IBehaviorDrop("Later")));
        // The handle is taken while the component is alive. Afterwards the pointer must not be
        // used, and a handle that resolves to null is the proof of the deletion.
        const std::uint32_t handle = NodeHandles::handleOf(c);
        ToolCommand command(TWString("Anything"));
        EXPECT_FALSE(throughEntry ? deliverComponentCommand(c, command) : c->OnCommand(command));
        EXPECT_EQ(NodeHandles::resolve(handle), nullptr);
    }
}

// --- The view of a scene: window, scrolling form, proxy, contents.

struct View {
    // The contents must exist before the view is made, because the view is given a plain pointer
    // to them. The layout at the end fills in the screen rectangles that the tests read straight
    // away.
    View()
    {
        contents = std::make_unique<MGroup>("Contents");
        box = new BoxNode("box", {-10, -10, 10, 10});
        contents->AddChild(box);
        UITest::SceneViewParts parts = UITest::makeSceneView(400, 300, contents.get());
        window = std::move(parts.window);
        form = parts.form;
        proxy = parts.proxy;
        layout();
    }
    // The window goes first, while the contents its view refers to are still alive.
    ~View() { window.reset(); }

    void layout() { UITest::layOut(*window); }
    // Damage has to be brought up to date before it is read out. The rectangles come at scale 1,
    // so they compare directly with screen rectangles.
    std::vector<IRect> damage()
    {
        window->updateDamage();
        std::vector<IRect> rects;
        window->damagedRects(rects, 1.0f);
        return rects;
    }

    std::unique_ptr<MGroup> contents;
    std::unique_ptr<UIWindow> window;
    // These three only point into the view and the contents; the two unique pointers above do the
    // owning.
    UIScrollingForm* form = nullptr;
    IViewNodeProxy* proxy = nullptr;
    BoxNode* box = nullptr;
};

TEST(ScreenView, TheContentsOriginIsTheMiddleOfTheView)
{
    View view;
    EXPECT_EQ(view.window->getFinalRect(), (FRect{0, 0, 400, 300}));
    EXPECT_EQ(view.form->viewport(), (FRect{-200, -150, 200, 150}));
    // The 400 x 300 view puts the contents' origin at (200, 150), so a box from -10 to 10 covers
    // 190 to 210 across and 140 to 160 down.
    EXPECT_EQ(view.box->screen, (IRect{190, 140, 210, 160}));
    EXPECT_EQ(view.window->getScreenRect(), (IRect{0, 0, 400, 300}));
}

TEST(ScreenView, HitTestNamesTheFormAndTheNodeInsideIt)
{
    View view;
    ISceneGNode* target = nullptr;
    ISceneGNode* sub = nullptr;
    view.window->hitTest(200, 150, 0, nullptr, target, sub);
    EXPECT_EQ(target, view.form);
    EXPECT_EQ(sub, view.box);

    view.window->hitTest(20, 20, 0, nullptr, target, sub);
    EXPECT_EQ(target, view.form) << "the form's box pick";
    EXPECT_EQ(sub, nullptr);

    view.window->hitTest(200, 150, 0, view.box, target, sub);
    EXPECT_EQ(sub, nullptr) << "the dragged node is left out";

    // x = 500 lies beyond the 400 wide window. Target still holds the form from the call before,
    // so this also checks that a miss clears both outputs.
    view.window->hitTest(500, 150, 0, nullptr, target, sub);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(sub, nullptr);
}

TEST(ScreenView, ScrollingMovesTheContents)
{
    View view;
    view.form->scrollBy(FloatPoint{50, 0});
    view.layout();
    // Scrolling moves the viewport, so the contents go the opposite way: 190 - 50 = 140.
    EXPECT_EQ(view.box->screen, (IRect{140, 140, 160, 160}));
    view.form->setZoom(2.0f);
    EXPECT_EQ(view.form->viewport().width(), 200.0f) << "a zoom of 2 halves the viewport";
    EXPECT_EQ(view.form->viewport().height(), 150.0f);
    view.layout();
    // Zooming keeps the viewport's top left corner, here (-150, -150), and scales distances from
    // it: (-10 + 150) * 2 = 280 and (10 + 150) * 2 = 320.
    EXPECT_EQ(view.box->screen, (IRect{280, 280, 320, 320}));
}

TEST(ScreenView, ChangedContentsDamageTheOldAndTheNewPlace)
{
    View view;
    // The first layout leaves damage of its own. Reading it once uses it up, so the next call can
    // show that an unchanged view reports none.
    view.damage();
    EXPECT_TRUE(view.damage().empty()) << "nothing changed";

    // The contents are not below the window: their change alone must reach its layout.
    view.box->rect = {40, -10, 60, 10};
    // The box's rectangle is a plain field, and writing it tells nobody, so the contents have to
    // be marked by hand before the layout.
    view.contents->invalidateLayout();
    view.layout();
    const std::vector<IRect> rects = view.damage();
    // The search asks for an exact rectangle anywhere in the list, so order and further damage
    // don't matter, but merging the two places into one rectangle would fail.
    auto has = [&](const IRect& r) { return std::find(rects.begin(), rects.end(), r) != rects.end(); };
    EXPECT_TRUE(has(IRect{190, 140, 210, 160})) << "where it was";
    EXPECT_TRUE(has(IRect{240, 140, 260, 160})) << "where it is";
}

TEST(ScreenView, DrawingGoesThroughTheFormToTheContents)
{
    View view;
    SceneTest::TestArtist artist;
    artist.clip = {0, 0, 400, 300};
    DrawContext context(&artist);
    EXPECT_TRUE(view.window->Draw(context));
    ASSERT_EQ(artist.drawn, std::vector<std::string>{"box"});

    artist.drawn.clear();
    // The box covers 190 to 210 across, so a clip starting at x = 300 does not touch it.
    artist.clip = {300, 0, 400, 100};
    view.window->Draw(context);
    EXPECT_TRUE(artist.drawn.empty()) << "contents outside the area drawn are left out";

    view.window->show(false);
    artist.drawn.clear();
    view.window->Draw(context);
    EXPECT_TRUE(artist.drawn.empty()) << "a hidden window draws nothing";
}

// --- Scrolling-form rules.

TEST(ScrollingForm, ConstrainsTheViewportToTheContent)
{
    struct Case {
        FRect r, c, want;
    };
    // Each row gives the viewport, the content and the expected result. The size is kept and just
    // the position shifts: 95 to 105 is 5 past the edge at 100 and becomes 90 to 100. If the
    // content is too narrow to fill the viewport, the left edge wins.
    const Case cases[] = {
        {{0, 0, 10, 10}, {0, 0, 100, 100}, {0, 0, 10, 10}},    // inside already
        {{95, 0, 105, 10}, {0, 0, 100, 100}, {90, 0, 100, 10}}, // past the right edge
        {{-5, -5, 5, 5}, {0, 0, 100, 100}, {0, 0, 10, 10}},     // before the left and top edges
        {{30, 0, 80, 10}, {0, 0, 20, 100}, {0, 0, 50, 10}},     // content narrower: left edges meet
    };
    for (const Case& c : cases)
        EXPECT_EQ(UIScrollingForm::constrainTo(c.r, c.c), c.want);
}

TEST(ScrollingForm, CommandsAndWheel)
{
    View view;
    ToolCommand toLocation(TWString("Scroll.ToLocation"));
    EXPECT_TRUE(view.form->OnCommand(toLocation));
    EXPECT_EQ(view.form->scrollPoint().x, -200.0f) << "\"Scroll\" changes nothing here";

    IEvent wheel(EventKind::Wheel, 3, 0, false, 200, 150);
    EXPECT_EQ(view.form->HandleEvent(&wheel), view.form);
    // The wheel amount of 3 is added to the scroll point, whose y starts at the viewport's top:
    // -150 + 3 = -147.
    EXPECT_EQ(view.form->scrollPoint().y, -147.0f);
    IEvent withCtrl(EventKind::Wheel, 3, 4, false, 200, 150);
    EXPECT_EQ(view.form->HandleEvent(&withCtrl), nullptr) << "a wheel with modifiers is left alone";
    EXPECT_FALSE(view.form->setFocused(true)) << "a form never takes the keyboard focus";
}

// --- Window rules.

TEST(Window, ClientAreaAndStates)
{
    UIWindow bare;
    EXPECT_EQ(bare.getClientArea(), &bare) << "without children the window is its own client area";
    auto* scroller = new UIScrollingForm("Scroller");
    bare.AddChild(scroller);
    EXPECT_EQ(bare.getClientArea(), scroller);
    // Adding the form made it the client area and also renamed it, so looking it up as "Scroller"
    // would no longer work.
    EXPECT_EQ(scroller->name().text(), "ClientArea");

    UIWindow w;
    w.setActorLocationIsCenter(false);
    w.restore();
    w.setRect(FRect{10, 10, 210, 110}, false);
    w.minimize();
    // Minimizing replaces the finalized rectangle with a small one at the origin. The rectangle
    // set before has to survive that, since restore brings it back unchanged.
    EXPECT_EQ(w.getFinalRect(), (FRect{0, 0, 100, 20}));
    w.restore();
    EXPECT_EQ(w.getFinalRect(), (FRect{10, 10, 210, 110}));

    ToolCommand cancel(TWString("DlgCancel"));
    // The cancel command closes the window, which hides it and leaves it in the closed state; the
    // object itself stays usable, as the calls after it rely on.
    EXPECT_TRUE(w.OnCommand(cancel));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.dragState(), UIWindow::DragClosed);
    EXPECT_TRUE(w.close()) << "a second close answers true";
}

TEST(Window, BackgroundColourText)
{
    UIWindow w;
    EXPECT_EQ(w.bgFillColor(), UIWindow::kDefaultFill);
    EXPECT_TRUE(w.bgFillAuthoringOnly());
    EXPECT_TRUE(w.bringToTop());
    // A window starts out differently from a plain component, which does not clip its children and
    // is sized to them.
    EXPECT_TRUE(w.hasComponentFlag(ComponentFlag::ClipChildren));
    EXPECT_EQ(w.sizeTo(), ComponentSizeTo::None);
}

} // namespace
