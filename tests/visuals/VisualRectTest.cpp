// The rectangle visual: its rectangle through the size-and-move interface with
// locks and announcements, its properties, its stored form, bounds, hits and
// dirty areas.
#include "VisualsDoubles.h"
#include "scenegraph/NodeClassRegistry.h"
#include "support/GraphicsDoubles.h"
#include "visuals/AVisual.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
using namespace VisualsTest;

// A rectangle visual under an active parent that records its announcements. The order of the
// members matters: visual is initialised first because the parent's constructor already adds it as
// a child and activates it.
struct Held {
    Held() : visual(new AVisualRect("visual")), parent(visual) { }
    AVisualRect* visual;
    Announcements parent;
};

TEST(VisualRect, Defaults)
{
    AVisualRect v;
    EXPECT_EQ(v.getRect(0), (FRect{-10, -10, 10, 10}));
    EXPECT_EQ(v.getFinalRect(), (FRect{-10, -10, 10, 10}));
    EXPECT_EQ(v.getLocation(), (FloatPoint{0, 0}));
    EXPECT_TRUE(v.hasVisualFlag(VisualFlag::BoxPick));
    // The screen rectangle stays empty until a bounds pass has run, although the visual already
    // has a size.
    EXPECT_EQ(v.getScreenRect(), IRect());
    EXPECT_EQ(v.getInsets(), FRect());
    EXPECT_EQ(v.GetClassDescription()->name(), std::string("AVisualRect"));
    EXPECT_EQ(querySizeMove(&v), static_cast<MSizeMove*>(&v));
}

// Locks are applied to the requested rectangle first, and the outcome is then compared with the
// old one. That decides the announcements: Location appears only when the centre moved, and
// nothing is announced when the locks bring back the old rectangle. An inverted rectangle
// announces Rect but changes no geometry.
TEST(VisualRect, SetRectAnnouncesWhatFollowsFromIt)
{
    struct Case {
        const char* what;
        FRect rect;
        bool force;
        // A position lock of 1 holds the centre's x, and 3 holds both coordinates; a dimension
        // lock of 3 holds width and height.
        std::int32_t lockPosition, lockDimensions;
        const char* announced;
        // The visual starts at -10,-10 to 10,10. With both positions locked, a 30 by 30 request is
        // laid around the old centre 0,0, giving -15 to 15. With both dimensions locked, a request
        // of 0 to 40 moves the centre to 20,20 but keeps the size 20, giving 10 to 30.
        FRect result;
    } cases[] = {
        {"equal: nothing", {-10, -10, 10, 10}, false, 0, 0, "", {-10, -10, 10, 10}},
        {"inverted: Rect alone", {10, 0, 0, 5}, false, 0, 0, "Rect", {-10, -10, 10, 10}},
        {"same centre", {-20, -5, 20, 5}, false, 0, 0, "Rect Dims FinalizedWorldRect", {-20, -5, 20, 5}},
        {"moved", {0, 0, 20, 20}, false, 0, 0, "Rect Dims FinalizedWorldRect Location", {0, 0, 20, 20}},
        {"both positions locked", {0, 0, 30, 30}, false, 3, 0, "Rect Dims FinalizedWorldRect", {-15, -15, 15, 15}},
        {"x locked", {0, 0, 20, 20}, false, 1, 0, "Rect Dims FinalizedWorldRect Location", {-10, 0, 10, 20}},
        {"both dimensions locked",
         {0, 0, 40, 40},
         false,
         0,
         3,
         "Rect Dims FinalizedWorldRect Location",
         {10, 10, 30, 30}},
        {"locks ignored when forced",
         {0, 0, 40, 40},
         true,
         3,
         3,
         "Rect Dims FinalizedWorldRect Location",
         {0, 0, 40, 40}},
        {"locked into what it was", {5, 5, 25, 25}, false, 3, 3, "", {-10, -10, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Held h;
        h.visual->setLockPosition(c.lockPosition);
        h.visual->setLockDimensions(c.lockDimensions);
        // Changing a lock is announced too, so those names are dropped before the call under test.
        h.parent.names.clear();
        h.visual->setRect(c.rect, c.force);
        EXPECT_EQ(h.parent.joined(), c.announced);
        EXPECT_EQ(h.visual->getRect(0), c.result);
        EXPECT_EQ(h.visual->getFinalRect(), c.result);
    }
}

TEST(VisualRect, LocationDimsAndLocks)
{
    Held h;
    // The location is the centre, so 5,5 shifts the 20 by 20 rectangle to -5 to 15. moveBy then
    // adds to it: 5-5 and 5+5 give 0,10.
    h.visual->setLocation({5, 5}, false);
    EXPECT_EQ(h.visual->getRect(0), (FRect{-5, -5, 15, 15}));
    h.visual->moveBy(-5, 5, false);
    EXPECT_EQ(h.visual->getLocation(), (FloatPoint{0, 10}));
    h.parent.names.clear();
    // A negative width is refused and the old one kept, but Dims is announced all the same.
    h.visual->setDims(-1, 10, false);
    EXPECT_EQ(h.parent.joined(), "Dims");
    EXPECT_EQ(h.visual->getWidth(), 20.0f);
    // Zero is allowed, unlike a negative size, and collapses the rectangle onto its centre 0,10.
    h.visual->setDims(0, 0, false);
    EXPECT_EQ(h.visual->getRect(0), (FRect{0, 10, 0, 10}));

    h.visual->setRect({0, 0, 10, 10}, true);
    h.visual->setLockPosition(3);
    EXPECT_EQ(h.visual->getLockPosition(), 3);
    // Not forced, so the full position lock keeps the centre at 5,5.
    h.visual->setLocation({100, 100}, false);
    EXPECT_EQ(h.visual->getLocation(), (FloatPoint{5, 5}));
    h.parent.names.clear();
    // The lock is already 3, so this call announces nothing. The next two calls change something,
    // which accounts for the two names expected.
    h.visual->setLockPosition(3);
    h.visual->setLockDimensions(2);
    h.visual->setLockPosition(9); // not a lock: none
    EXPECT_EQ(h.parent.joined(), "LockDimensions LockPosition");
    EXPECT_EQ(h.visual->getLockPosition(), 0);
    // The low four flag bits hold the position and dimension locks. The position lock has been
    // cleared, so the height lock from setLockDimensions(2) is all that remains.
    EXPECT_EQ(h.visual->visualFlags() & 0xF, VisualFlag::LockHeight);
}

TEST(VisualRect, PropertiesByIdAndByName)
{
    Held h;
    PropertyValueList values;
    // A group property is read as one value for each of its parts, here the four insets.
    ASSERT_EQ(h.visual->GetProperty(prop(PropId::Insets), values), 4);
    for (const PropertyValue& v : values)
        EXPECT_EQ(v.value.toFloat(), 0.0f);
    // Writing the insets changes nothing of the geometry.
    PropertyValueList insets;
    insets.add(prop(PropId::InsetsLeft), IVariant(5.0f));
    EXPECT_TRUE(h.visual->applyValues(insets));
    EXPECT_EQ(h.visual->getRect(0), (FRect{-10, -10, 10, 10}));

    // The values are applied in list order. Right 30 makes x run from -10 to 30; the width 40
    // keeps that; LocationX 100 then centres those 40 units, giving 80 to 120. The y range stays
    // at -10 to 10.
    PropertyValueList set;
    set.add(prop(PropId::Right), IVariant(30.0f));
    set.add(prop(PropId::Dims), IVariant(40));
    // A continuation supplies the next component of the entry before it, here the height belonging
    // to Dims, so it must come directly after that entry.
    set.add(continuationDescriptor(), IVariant(-2));
    set.add(prop(PropId::LocationX), IVariant(100.0f));
    set.add(prop(PropId::SizeOpsY), IVariant(5));
    set.add(prop(PropId::BoxPick), IVariant(false));
    EXPECT_TRUE(h.visual->applyValues(set));
    EXPECT_EQ(h.visual->getRect(0), (FRect{80, -10, 120, 10})); // negative dims refused
    EXPECT_EQ(h.visual->sizeOpsY(), 5);
    EXPECT_FALSE(h.visual->hasVisualFlag(VisualFlag::BoxPick));
    PropertyValueList finalRect;
    EXPECT_EQ(h.visual->GetProperty(prop(PropId::FinalizedWorldRect), finalRect), 4);
    // The finalized rectangle can be read but not set, and applyValues reports the refusal by
    // returning false.
    PropertyValueList readOnly;
    readOnly.add(prop(PropId::FinalizedWorldRect), IVariant(1.0f));
    EXPECT_FALSE(h.visual->applyValues(readOnly));

    VDictionary byName;
    byName["Location"] = IVariant(VArray{IVariant(1.0f), IVariant(2.0f)});
    byName["SizeTo"] = IVariant(2);
    h.visual->SetPropertiesByName(byName);
    EXPECT_EQ(h.visual->getLocation(), (FloatPoint{1, 2}));
    EXPECT_EQ(h.visual->getSizeTo(), SizeToMode::Actor);
    VDictionary read;
    h.visual->GetPropertiesByName(read, true);
    // The width is still 40 from the values set above, so a centre at x 1 puts the left edge at
    // 1-20, which is -19.
    EXPECT_EQ(read["Rect.Left"].toFloat(), -19.0f);
    EXPECT_EQ(read["SizeTo"].toInt(), 2);
}

TEST(VisualRect, SizeToTheEnclosingActor)
{
    Held h;
    h.parent.names.clear();
    h.visual->setSizeTo(2);
    EXPECT_TRUE(h.visual->isSizeToEnclosingActor());
    EXPECT_TRUE(h.visual->hasVisualFlag(VisualFlag::SizeToActor));
    h.visual->setSizeTo(1); // not a mode: nothing
    EXPECT_TRUE(h.visual->isSizeToEnclosingActor());
    struct Case {
        // The mode may come as a number or as a name in any letter case. An unknown name gives
        // mode 0, whereas the unknown number passed to setSizeTo above left the mode alone.
        IVariant value;
        std::int32_t sizeTo;
    } cases[] = {{IVariant(TWString("Content")), 0},
                 {IVariant(TWString("ACTOR")), 2},
                 {IVariant(TWString("Rect")), 0},
                 {IVariant(2), 2},
                 {IVariant(TWString("Other")), 0}};
    for (const Case& c : cases) {
        PropertyValueList list;
        list.add(prop(PropId::SizeTo), c.value);
        EXPECT_TRUE(h.visual->applyValues(list));
        EXPECT_EQ(h.visual->getSizeTo(), c.sizeTo) << c.value.toString().c_str();
    }
    // The suppression bit hides the mode; setting the mode clears it.
    h.visual->setSizeToEnclosingActor(true, nullptr);
    h.visual->setBaseflag(VisualFlag::SizeToActorSuppressed, true);
    EXPECT_TRUE(h.visual->isSizeToActorSuppressed());
    EXPECT_FALSE(h.visual->isSizeToEnclosingActor());
    h.visual->setSizeToEnclosingActor(true, nullptr);
    EXPECT_FALSE(h.visual->isSizeToActorSuppressed());
    EXPECT_TRUE(h.visual->isSizeToEnclosingActor());
    // Seven is the number of mode changes: one by setSizeTo(2), five by the table, where each row
    // differs from the one before, and one by the first setSizeToEnclosingActor. Clearing the
    // suppression bit adds none.
    EXPECT_EQ(std::count(h.parent.names.begin(), h.parent.names.end(), "SizeToEnclosingActor"), 7);
}

TEST(VisualRect, StoredFormSizeOpsAndRectangle)
{
    AVisualRect written;
    written.setRect({1, 2, 30, 40}, true);
    written.setSizeOps(3, 5);
    AVisualRect read;
    copyRecord(written, read, RecordFormat::Current);
    EXPECT_EQ(read.getRect(0), (FRect{1, 2, 30, 40}));
    EXPECT_EQ(read.getFinalRect(), (FRect{1, 2, 30, 40}));
    EXPECT_EQ(read.sizeOpsX(), 3);
    EXPECT_EQ(read.sizeOpsY(), 5);
    PlainRecordFile file(RecordFormat::Current);
    MemStorage node, visual;
    // The qualified call bypasses the override and writes the base node's part alone. Its length
    // is therefore the offset at which the visual's own bytes begin.
    static_cast<ISceneGNode&>(written).ISceneGNode::Write(file, node);
    written.Write(file, visual);
    // The visual adds one byte for both size operations and 16 for the rectangle's four floats.
    ASSERT_EQ(visual.buffer().size(), node.buffer().size() + 1 + 16);
    EXPECT_EQ(static_cast<std::uint8_t>(visual.buffer()[node.buffer().size()]), 3 * 8 + 5);
}

TEST(VisualRect, SizeOpsByteIsXTimesEightPlusY)
{
    // Reading divides by eight for x and takes the remainder for y: 74 gives 9 and 2. That works
    // for y from 0 to 7 and x up to 31, where 31 times 8 is 248 and still fits the byte.
    struct Case {
        std::int32_t x, y;
        std::uint8_t byte;
    } cases[] = {{0, 0, 0}, {3, 5, 29}, {7, 7, 63}, {9, 2, 74}, {31, 0, 248}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        AVisualRect written;
        written.setSizeOps(c.x, c.y);
        PlainRecordFile file(RecordFormat::Current);
        MemStorage node, visual;
        static_cast<ISceneGNode&>(written).ISceneGNode::Write(file, node);
        written.Write(file, visual);
        EXPECT_EQ(static_cast<std::uint8_t>(visual.buffer()[node.buffer().size()]), c.byte);
        AVisualRect read;
        copyRecord(written, read);
        EXPECT_EQ(read.sizeOpsX(), c.x);
        EXPECT_EQ(read.sizeOpsY(), c.y);
    }
}

TEST(VisualRect, BoundsHitsAndDirtyAreas)
{
    NodeClassRegistry::registerAll();
    MGroup root("root");
    auto* v = new AVisualRect("v");
    root.AddChild(v);
    v->setRect({0.5f, 0, 10.5f, 10}, true);
    UpdateFrame frame;
    frame.transform = AffineTransform2D::translation(100, 50);
    EXPECT_TRUE(v->updateBounds(frame));
    EXPECT_EQ(v->getScreenRect(), (IRect{100, 50, 110, 60})); // each edge rounded down
    // The world rectangle is taken before the frame's transform, while the frame's bounds are the
    // transformed edges without rounding.
    EXPECT_EQ(v->worldRect(), (FRect{0.5f, 0, 10.5f, 10}));
    EXPECT_EQ(frame.bounds, (FRect{100.5f, 50, 110.5f, 60}));
    // A plain translation does not count as transformed; the scaled pass further down does.
    EXPECT_FALSE(v->hasVisualFlag(VisualFlag::Transformed));
    // A second pass with nothing changed has nothing to do and says so.
    EXPECT_FALSE(v->updateBounds(frame));

    // Half-open: the right and bottom edges miss.
    HitTestResult hit;
    EXPECT_TRUE(v->HitTest({100, 50}, hit));
    EXPECT_EQ(hit.hit, v);
    for (HitPoint p : {HitPoint{110, 55}, HitPoint{105, 60}, HitPoint{99.9f, 55}}) {
        HitTestResult miss;
        EXPECT_FALSE(v->HitTest(p, miss));
    }
    v->SetInputEnabled(false);
    EXPECT_FALSE(v->HitTest({105, 55}, hit));

    // Flipped by the pass, and scaled.
    UpdateFrame flipped;
    // The flip mirrors x about zero, so 0.5 to 10.5 becomes -10.5 to -0.5. Scaling by two then
    // gives -21 to -1 on the screen and 0 to 20 in y.
    flipped.flipFlags = 1;
    flipped.transform.scale(2, 2);
    v->updateBounds(flipped);
    EXPECT_EQ(v->getFinalRect(), (FRect{-10.5f, 0, -0.5f, 10}));
    EXPECT_EQ(v->getScreenRect(), (IRect{-21, 0, -1, 20}));
    EXPECT_TRUE(v->hasVisualFlag(VisualFlag::Transformed));

    // An empty rectangle covers nothing and is never hit.
    v->SetInputEnabled(true);
    v->setRect({3, 3, 3, 3}, true);
    v->updateBounds(frame);
    EXPECT_EQ(v->getScreenRect(), IRect());
    HitTestResult none;
    EXPECT_FALSE(v->HitTest({0, 0}, none));

    // A moved visual damages where it was and where it is.
    v->setRect({0, 0, 10, 10}, true);
    v->updateBounds(frame);
    DirtyList first;
    // Uses up the damage collected so far, so that the next list holds the move alone.
    root.invalidate(first);
    v->setLocation({20, 5}, false);
    v->updateBounds(frame);
    DirtyList moved;
    v->invalidate(moved);
    // The centre 20,5 puts the 10 by 10 rectangle at 15 to 25 in x and 0 to 10 in y; the
    // translation by 100,50 makes that 115,50 to 125,60. The old area comes first.
    EXPECT_EQ(moved.rects, (std::vector<IRect>{{100, 50, 110, 60}, {115, 50, 125, 60}}));
}

TEST(VisualRect, AVisualWithoutContentDrawsItsPlaceholder)
{
    TWTest::TestBackEnd backEnd;
    auto manager = CountedPointer<Tarnwick::ARendererManager>::adopt(new TWTest::TestRendererManager(&backEnd));
    std::unique_ptr<IArtistCommune> artist;
    manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist);
    auto canvas = makeCounted<TWTest::TestCanvas>();
    canvas->allocate(100, 100, PixelFormat::kPix32);
    artist->setCanvas(canvas.get());
    backEnd.journal.clear();
    DrawContext context(artist.get());
    // The rectangle has no size, so the placeholder takes 50 by 50 from its corner 10,20, ending
    // at 60,70. The white fill comes first, so the two red diagonals stay visible on it.
    drawMissingImagePlaceholder(context, {10, 20, 10, 20});
    EXPECT_EQ(
        TWTest::linesStartingWith(backEnd.journal, "2d."),
        (TWTest::Journal{"2d.beginDraw", "2d.setBrush ffffffff", "2d.fillRect 10 20 60 70", "2d.setPen ffff0000 1 0",
                         "2d.drawLine 10 20 60 70", "2d.drawLine 10 70 60 20", "2d.endDraw"}));
}

} // namespace
