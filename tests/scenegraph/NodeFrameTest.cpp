// Groups in the frame: bounds, dirty rectangles, drawing order and clipping,
// hit tests, the update walk and window layout, with the canvas double.
#include "SceneTestDoubles.h"
#include "scenegraph/PlaceholderNodes.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TW;
using namespace SceneTest;

namespace {

// Edges are checked one by one with float tolerance, so a failure tells which edge is off. It is
// reported at the lines here, not at the caller's.
void expectRect(const FRect& r, float l, float t, float rr, float b)
{
    EXPECT_FLOAT_EQ(r.left, l);
    EXPECT_FLOAT_EQ(r.top, t);
    EXPECT_FLOAT_EQ(r.right, rr);
    EXPECT_FLOAT_EQ(r.bottom, b);
}

// The space goes in front of each name but the first, so {"c", "a"} gives "c a" and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& v)
{
    std::string out;
    for (const std::string& s : v)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// Counts layout passes and afterLayout() calls. The result still comes from MGroup, so the code
// that repeats the layout sees real changes and not a scripted answer.
struct Layout : MGroup {
    using MGroup::MGroup;
    bool updateBounds(UpdateFrame& frame) override
    {
        ++passes;
        return MGroup::updateBounds(frame);
    }
    void afterLayout() override { ++afterwards; }
    int passes = 0;
    int afterwards = 0;
};

} // namespace

TEST(NodeFrame, BoundsAreRecomputedOnlyWhenStale)
{
    MGroup root("root");
    MGroup* g = new MGroup("g");
    LeafNode* inner = new LeafNode("inner", {0, 0, 20, 10});
    LeafNode* far = new LeafNode("far", {100, 100, 110, 120});
    root.AddChild(g);
    g->AddChild(inner);
    root.AddChild(far);
    g->SetGroupLocation(10, 5);

    UpdateFrame frame;
    EXPECT_TRUE(root.updateBounds(frame));
    // The leaf's 20 by 10 box is moved by the group's location (10, 5), giving 10, 5, 30, 15. The
    // root then joins it with far, which reaches to 110, 120.
    expectRect(g->bounds(), 10, 5, 30, 15);
    EXPECT_EQ(g->clipRect(), (IRect{10, 5, 30, 15}));
    expectRect(root.bounds(), 10, 5, 110, 120);
    expectRect(frame.bounds, 10, 5, 110, 120);

    UpdateFrame again;
    // Nothing changed, so the walk reports false and does not ask the leaf again: its call count
    // stays at 1.
    EXPECT_FALSE(root.updateBounds(again));
    EXPECT_EQ(inner->boundsCalls, 1);
    expectRect(again.bounds, 10, 5, 110, 120); // the cached bounds still reach the parent

    g->SetGroupLocation(0, 0); // invalidates up the chain
    EXPECT_TRUE(root.boundsStale());
    UpdateFrame moved;
    // The frame's transform moves the clip rectangle but not the bounds, which stay in the
    // parent's coordinates: g keeps 0, 0, 20, 10 while its clip becomes 100, 50, 120, 60.
    moved.transform = AffineTransform2D::translation(100, 50);
    EXPECT_TRUE(root.updateBounds(moved));
    expectRect(g->bounds(), 0, 0, 20, 10);
    EXPECT_EQ(g->clipRect(), (IRect{100, 50, 120, 60}));
    EXPECT_EQ(inner->boundsCalls, 2);

    // Setting the pin is enough to make the bounds stale. far drops out and the root shrinks to
    // the box of g.
    far->SetPinValue(atom("BoundsContributor"), IVariant(false));
    UpdateFrame without;
    root.updateBounds(without);
    expectRect(root.bounds(), 0, 0, 20, 10);

    // A group that is neither shown nor bounded has no bounds; one that does not clip adds none.
    g->setClipping(false);
    UpdateFrame unclipped;
    root.updateBounds(unclipped);
    EXPECT_TRUE(root.bounds().isEmpty());
    g->SetVisible(false);
    g->SetInputEnabled(false);
    UpdateFrame hidden;
    // Once g is neither visible nor open to input, its old bounds must be emptied and not left
    // standing.
    EXPECT_FALSE(g->updateBounds(hidden));
    EXPECT_TRUE(g->bounds().isEmpty());
}

TEST(NodeFrame, DirtyRectanglesFollowChanges)
{
    MGroup root("root");
    LeafNode* leaf = new LeafNode("leaf", {10, 10, 20, 20});
    leaf->tracked = true;
    root.AddChild(leaf);
    UpdateFrame frame;
    root.updateBounds(frame);

    DirtyList first;
    root.invalidate(first);
    ASSERT_EQ(first.rects.size(), 2u); // the leaf, then the group that needed redrawing
    EXPECT_EQ(first.rects[0], (IRect{10, 10, 20, 20}));
    EXPECT_EQ(first.rects[1], (IRect{10, 10, 20, 20}));
    EXPECT_EQ(leaf->drawnRect(), (IRect{10, 10, 20, 20}));
    // The walk also clears the redraw mark, which is why the next one finds nothing to report.
    EXPECT_FALSE(root.needsRedraw());

    DirtyList calm;
    root.invalidate(calm);
    EXPECT_TRUE(calm.rects.empty());

    leaf->rect = {30, 10, 40, 20};
    // The box is changed directly on the test node, which tells nobody, so the layout has to be
    // marked stale by hand. updateBounds() must then run before invalidate() for the new place to
    // be known.
    root.invalidateLayout();
    UpdateFrame again;
    root.updateBounds(again);
    DirtyList moved;
    root.invalidate(moved);
    // A move dirties two places: the old one to erase the leaf and the new one to paint it.
    EXPECT_EQ(moved.rects, (std::vector<IRect>{{10, 10, 20, 20}, {30, 10, 40, 20}}));

    DirtyList faded;
    faded.opacity = 0.5f;
    root.invalidate(faded);
    EXPECT_EQ(faded.rects, (std::vector<IRect>{{30, 10, 40, 20}}));
    // Opacity is stored as a whole number: 0.5 of 255 is 127.5, cut to 127. The leaf did not move,
    // so a single rectangle is enough for the change.
    EXPECT_EQ(leaf->drawnOpacity(), 127);

    leaf->SetVisible(false);
    DirtyList gone;
    root.invalidate(gone);
    // Hiding reports the place last drawn, so that it gets repainted, and then resets the drawn
    // rectangle to zero.
    EXPECT_EQ(gone.rects, (std::vector<IRect>{{30, 10, 40, 20}}));
    EXPECT_TRUE(leaf->drawnRect().isZero());
}

TEST(NodeFrame, DrawingOrderAndClipping)
{
    MGroup root("root");
    for (const char* n : {"a", "b", "c"})
        root.AddChild(new LeafNode(n, {10, 10, 60, 60}));
    UpdateFrame frame;
    // The bounds have to be up to date before drawing, because the group's clip comes from them:
    // three equal leaves give 10, 10, 60, 60.
    root.updateBounds(frame);
    TestArtist artist;
    {
        DrawContext context(&artist);
        EXPECT_TRUE(root.Draw(context));
    }
    EXPECT_EQ(joined(artist.drawn), "a b c");
    EXPECT_EQ(artist.clipsWhenDrawn.at(0), (IRect{10, 10, 60, 60}));
    EXPECT_EQ(artist.clip, (IRect{0, 0, 640, 480})); // given back after the children

    // Moving the last child to the front gives c, a, b. Index 2 is then b, which is hidden, so c
    // and a remain.
    root.MoveChildTo(root.GetChild(2), 0);
    root.GetChild(2)->SetVisible(false);
    artist.drawn.clear();
    {
        DrawContext context(&artist);
        root.Draw(context);
    }
    EXPECT_EQ(joined(artist.drawn), "c a");

    artist.drawn.clear();
    {
        // At this offset the group falls outside the 640 by 480 clip, so a clipping group gives up
        // and returns false. Without clipping it draws its children all the same. The list was
        // cleared before, so a single "c a" at the end shows that one of the three calls drew.
        DrawContext offCanvas(&artist, 1000, 1000);
        EXPECT_FALSE(root.Draw(offCanvas));
        root.setClipping(false);
        EXPECT_TRUE(root.Draw(offCanvas));
        EXPECT_EQ(artist.clip, (IRect{0, 0, 640, 480}));
        root.SetVisible(false);
        EXPECT_FALSE(root.Draw(offCanvas));
    }
    EXPECT_EQ(joined(artist.drawn), "c a");
}

TEST(NodeFrame, ImageStatesComeBackWhenACopyEnds)
{
    TestArtist artist;
    DrawContext outer(&artist);
    {
        // A copied context starts from the state of the one it is copied from, and its end undoes
        // what was pushed through it. The braces set the moments of undoing, so moving them
        // changes what is tested.
        DrawContext copy(outer);
        // adopt() takes over the reference that new created, so the image needs no release here.
        copy.pushImageState(ArtistImageState(CountedPointer<ISceneImage>::adopt(new ISceneImage), 1, 2));
        EXPECT_TRUE(artist.state.active);
        EXPECT_EQ(artist.state.x, 1);
        {
            DrawContext inner(copy);
            inner.pushImageState(ArtistImageState());
            EXPECT_FALSE(artist.state.active);
        }
        EXPECT_EQ(artist.state.y, 2); // the copy's state is back after the inner one
        EXPECT_TRUE(copy.setClipRect({5, 5, 6, 6}));
        EXPECT_EQ(artist.clip, (IRect{5, 5, 6, 6}));
    }
    // The outer context pushed nothing, so the artist is back to no image at all and holds no
    // pointer to the one from the copy.
    EXPECT_FALSE(artist.state.active);
    EXPECT_EQ(artist.state.image, nullptr);
}

TEST(NodeFrame, HitTestsTakeTheTopmostChild)
{
    MGroup root("root");
    LeafNode* a = new LeafNode("a", {0, 0, 50, 50});
    LeafNode* b = new LeafNode("b", {25, 25, 75, 75});
    root.AddChild(a);
    root.AddChild(b);
    UpdateFrame frame;
    root.updateBounds(frame);
    // Both leaves cover (30, 30); b was added last and lies on top, so a is found there only when
    // b is excluded. Right and bottom edges do not belong to a node: 74.5 hits b, 75 misses it.
    struct Case {
        HitPoint point;
        ISceneGNode* exclude;
        ISceneGNode* expected;
    } cases[] = {
        {{30, 30}, nullptr, b}, {{30, 30}, b, a}, {{10, 10}, nullptr, a}, {{70, 70}, a, b},
        {{74.5f, 74.5f}, nullptr, b}, {{75, 75}, nullptr, nullptr}, {{200, 200}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh result for each row, so a hit left from the row before cannot pass for this one.
        HitTestResult result;
        result.exclude = c.exclude;
        EXPECT_EQ(root.HitTest(c.point, result), c.expected != nullptr);
        EXPECT_EQ(result.hit, c.expected);
    }
    // A child closed to input lets the test through to the one beneath it, whereas a closed group,
    // as below, shuts out its whole subtree.
    b->SetInputEnabled(false);
    HitTestResult underneath;
    EXPECT_TRUE(root.HitTest({30, 30}, underneath));
    EXPECT_EQ(underneath.hit, a);
    root.SetInputEnabled(false);
    HitTestResult none;
    EXPECT_FALSE(root.HitTest({30, 30}, none));
}

TEST(NodeFrame, UpdateWalksShownChildrenAndQueuesSizing)
{
    MGroup root("root");
    LeafNode* shown = new LeafNode("shown");
    LeafNode* sized = new LeafNode("sized");
    LeafNode* off = new LeafNode("off");
    sized->sized = true;
    root.AddChild(shown);
    root.AddChild(sized);
    root.AddChild(off);
    off->SetVisible(false);
    off->SetInputEnabled(false);
    std::vector<ISceneGNode*> queue;
    UpdateFrame frame;
    // The caller owns the queue and the frame only points to it, so the vector must outlive the
    // walk. Queued nodes are updated like the others: sized is in the queue and has one update
    // call too.
    frame.sizeToParentQueue = &queue;
    root.Update(frame);
    EXPECT_EQ(queue, std::vector<ISceneGNode*>{sized});
    EXPECT_EQ(shown->updateCalls, 1);
    EXPECT_EQ(sized->updateCalls, 1);
    EXPECT_EQ(off->updateCalls, 0);

    TestFile graph;
    // A frame made for a graph comes with the graph, scene time and simulation step filled in.
    const UpdateFrame forGraph = UpdateFrame::forSceneGraph(&graph);
    EXPECT_EQ(forGraph.graph, &graph);
    EXPECT_DOUBLE_EQ(forGraph.sceneTime, 12.5);
    EXPECT_DOUBLE_EQ(forGraph.simulationStep, 0.04);
}

TEST(NodeFrame, WindowsLayOutUntilStable)
{
    MGroup desktop("desktop");
    desktop.SetGroupLocation(100, 0);
    Layout* window = new Layout("window");
    window->AddChild(new LeafNode("content", {0, 0, 10, 10}));
    desktop.AddChild(window);
    layoutUntilStable(window);
    EXPECT_EQ(window->passes, 2); // changed, then stable
    EXPECT_EQ(window->afterwards, 1);
    // Layout starts at the window, not at the desktop, so the desktop's offset of 100 has to be
    // picked up from the parents: the content's 0 to 10 becomes 100 to 110.
    EXPECT_EQ(window->clipRect(), (IRect{100, 0, 110, 10}));
    FRect children;
    childrenBoundsInWindowFrame(window, children);
    expectRect(children, 100, 0, 110, 10);
    expectRect(window->GetWorldBounds(), 100, 0, 110, 10);

    Layout hidden("hidden");
    hidden.SetVisible(false);
    hidden.SetInputEnabled(false);
    layoutUntilStable(&hidden);
    // A window neither visible nor open to input is not laid out, so afterLayout() must not run
    // for it.
    EXPECT_EQ(hidden.afterwards, 0);
}

TEST(NodeFrame, TransformsComposeAndInvert)
{
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    const AffineTransform2D rotate(c, -s, 0, s, c, 0);
    const AffineTransform2D move = AffineTransform2D::translation(3, -2);
    EXPECT_EQ(move.kind, AffineTransform2D::kTranslation);
    EXPECT_EQ(AffineTransform2D().kind, 0);
    // The bit is tested alone because kind is a set of flags and may hold others beside rotation.
    EXPECT_TRUE(rotate.kind & AffineTransform2D::kRotation);
    const AffineTransform2D both = move * rotate; // rotate first, then move
    float x = 1, y = 0;
    // The rotation takes (1, 0) to (c, s), and the move then adds (3, -2). In the other order the
    // offset would be rotated too.
    both.transformInPlace(x, y);
    EXPECT_NEAR(x, c + 3, 1e-5);
    EXPECT_NEAR(y, s - 2, 1e-5);
    AffineTransform2D back;
    ASSERT_TRUE(back.setToInverse(both));
    back.transformInPlace(x, y);
    EXPECT_NEAR(x, 1, 1e-5);
    EXPECT_NEAR(y, 0, 1e-5);
    // The four linear factors are zero, so every point lands on (1, 1) and there is no inverse;
    // the return value has to be checked before the result is used.
    EXPECT_FALSE(back.setToInverse(AffineTransform2D(0, 0, 1, 0, 0, 1)));
    // The turn maps (x, y) to (-y, x), so a box 2 wide and 1 high becomes 1 wide and 2 high, left
    // of the origin: -1 to 0 across and 0 to 2 down.
    const FRect box = AffineTransform2D(0, -1, 0, 1, 0, 0).mapRectBounds({0, 0, 2, 1}); // a quarter turn
    expectRect(box, -1, 0, 0, 2);
}

TEST(NodeFrame, AudioTracksPauseAndResumeWithTheScene)
{
    MGroup root("root");
    TestAudioTrack* top = new TestAudioTrack("top");
    MGroup* sub = new MGroup("sub");
    TestAudioTrack* deep = new TestAudioTrack("deep");
    root.AddChild(top);
    root.AddChild(sub);
    sub->AddChild(deep);
    // The call goes to the root alone; deep shows that the walk goes down into nested groups.
    root.resumeAudioTracks(false);
    EXPECT_FALSE(top->playing);
    EXPECT_FALSE(deep->playing);
    root.resumeAudioTracks(true);
    EXPECT_TRUE(deep->playing);

    ISceneGraphFactory factory;
    sub->AddChild(factory.CreateNode(NodeClassId::IAudioTrack2));
    // A placeholder track in the tree is not skipped: its exception passes through the walk to the
    // caller.
    const IException e = TWTest::thrownBy([&] { root.resumeAudioTracks(false); });
    EXPECT_EQ(e.code(), ErrorCode::NotImplemented);
    EXPECT_NE(e.message().find("IAudioTrack2 is not built yet"), std::string::npos);
}

TEST(NodeFrame, ScenePositionsAndPinPoints)
{
    TestFile file;
    MGroup* contents = new MGroup("Contents");
    file.AddChild(contents);
    contents->SetGroupLocation(100, 100); // not applied: positions are in the contents' coordinates
    MGroup* g = new MGroup("g");
    MGroup* c = new MGroup("c");
    contents->AddChild(g);
    g->AddChild(c);
    g->SetGroupLocation(5, 5);
    c->SetGroupLocation(1, 2);
    float x = 0, y = 0;
    EXPECT_FALSE(c->getScenePosition(x, y)); // the file has no "Contents" group yet
    file.contents = contents;
    ASSERT_TRUE(c->getScenePosition(x, y));
    // Locations are summed from c up to, but not including, the contents group: 1 + 5 across and 2
    // + 5 down.
    EXPECT_FLOAT_EQ(x, 6);
    EXPECT_FLOAT_EQ(y, 7);
    c->sumLocationsToJoint(x, y);
    // The sum leaves out c's own location but includes the contents group: 5 + 100. The 6 and 7
    // from before are overwritten, not added to.
    EXPECT_FLOAT_EQ(x, 105);
    EXPECT_FLOAT_EQ(y, 105);

    FloatPoint point;
    ASSERT_TRUE(c->GetPinPoint(atom("GroupLocation"), point, nullptr, false));
    // With no reference node the whole chain counts: 1 + 5 + 100 and 2 + 5 + 100.
    EXPECT_FLOAT_EQ(point.x, 106); // mapped into world coordinates
    EXPECT_FLOAT_EQ(point.y, 107);
    ASSERT_TRUE(c->GetPinPoint(atom("GroupLocation"), point, g, false));
    EXPECT_FLOAT_EQ(point.x, 6); // and into the coordinates g lives in
    EXPECT_FLOAT_EQ(point.y, 7);
    ASSERT_TRUE(c->GetPinPoint(atom("GroupLocation"), point, c, false));
    // Relative to itself, c reports its plain location, since that is already in its parent's
    // coordinates.
    EXPECT_FLOAT_EQ(point.x, 1);
    EXPECT_FLOAT_EQ(point.y, 2);
    // A pin whose value is not a point gives false, so point must not be used after it.
    EXPECT_FALSE(c->GetPinPoint(atom("Name"), point, nullptr, false));
}
