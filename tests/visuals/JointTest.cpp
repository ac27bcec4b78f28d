// Joints: the transform they make, their setters and announcements, their
// properties, their stored form and the group location of old files, and the
// descendants seen through them.
#include "VisualsDoubles.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeOwner.h"
#include "visuals/AVisual.h"
#include "visuals/IJointNode.h"

#include <gtest/gtest.h>

namespace {
using namespace VisualsTest;

// p is taken by value, so the transform changes the copy and the caller's point stays as it was.
FloatPoint mapped(const AffineTransform2D& t, FloatPoint p)
{
    t.transformInPlace(p);
    return p;
}

// For the point (2, 0): less the pivot it is (1, 0), scaled (2, 0), turned by 90 degrees (0, 2),
// and with the position added (10, 22). The pivot itself becomes (0, 0) in the first step and so
// lands exactly on the position, whatever the angle and scale.
TEST(Joint, PointsLandAtThePositionTurnedAndScaledAboutThePivot)
{
    IJointNode joint;
    joint.setPosition(10, 20);
    joint.setAngle(90);
    joint.setScale(2, 2);
    joint.setPivot(1, 0);
    // The setters merely mark the transform as stale. GetLocalTransform rebuilds it and clears the
    // mark.
    EXPECT_TRUE(joint.isDirty());
    const AffineTransform2D t = joint.GetLocalTransform();
    EXPECT_FALSE(joint.isDirty());
    const FloatPoint pivot = mapped(t, {1, 0});
    const FloatPoint beyond = mapped(t, {2, 0});
    // Compared with a tolerance, because the sine and cosine of a quarter turn are not exact in
    // floating point.
    EXPECT_NEAR(pivot.x, 10, 1e-5);
    EXPECT_NEAR(pivot.y, 20, 1e-5);
    EXPECT_NEAR(beyond.x, 10, 1e-5);
    EXPECT_NEAR(beyond.y, 22, 1e-5);

    // Rebuilt only when stale (or forced).
    MJoint plain;
    plain.setPosition(3, 4);
    plain.updateTransform(false);
    EXPECT_EQ(plain.transform(), AffineTransform2D::translation(3, 4));
    // reset leaves the identity already in place, so nothing is stale afterwards and no rebuild is
    // due.
    plain.reset();
    EXPECT_FALSE(plain.isDirty());
    EXPECT_EQ(plain.transform(), AffineTransform2D());
}

// Each value is set twice, the position once through either overload. Eight calls give four
// announcements, since the second call of each pair finds the value unchanged.
TEST(Joint, SettersCompareFirstAndAnnounce)
{
    auto* joint = new IJointNode("joint");
    Announcements parent(joint);
    joint->setPosition(5, 6);
    joint->setPosition(FloatPoint{5, 6});
    joint->setPivot(1, 1);
    joint->setPivot(1, 1);
    joint->setAngle(30);
    joint->setAngle(30);
    joint->setScale(2, 3);
    joint->setScale(2, 3);
    EXPECT_EQ(parent.joined(), "Location PivotPt Angle Scale");
    // The group redoes its layout with each change.
    EXPECT_TRUE(joint->boundsStale());
}

// A value of two parts travels as a named entry followed by a continuation entry. SetProperty
// takes one such group at the cursor and moves the cursor past it.
TEST(Joint, PropertiesGoThroughTheSetters)
{
    auto* joint = new IJointNode("joint");
    Announcements parent(joint);
    PropertyValueList set;
    set.add(prop(PropId::Location), IVariant(10.0f));
    set.add(continuationDescriptor(), IVariant(20.0f));
    set.add(prop(PropId::Angle), IVariant(90.0f));
    set.add(prop(PropId::Scale), IVariant(2.0f));
    set.add(continuationDescriptor(), IVariant(2.0f));
    set.add(continuationDescriptor(), IVariant(99.0f)); // a third scale value: taken and ignored
    set.add(prop(PropId::PivotX), IVariant(1.0f));
    set.add(prop(PropId::LocationY), IVariant(21.0f));
    PropertyValueIter cursor = set.begin();
    // The result counts the values used, not the entries passed. The three calls return 2, 1 and
    // 2, which makes 5, while the cursor stands at 6 because the surplus scale value was skipped
    // as well.
    EXPECT_EQ(joint->SetProperty(cursor, set.end()), 2);
    EXPECT_EQ(joint->SetProperty(cursor, set.end()), 1);
    EXPECT_EQ(joint->SetProperty(cursor, set.end()), 2);
    EXPECT_EQ(cursor - set.begin(), 6);
    // What remains is PivotX and LocationY. Each changes one coordinate and keeps the other,
    // giving the pivot (1, 0) and the location (10, 21), but both are announced under the name of
    // the whole pair.
    PropertyValueList rest;
    for (; cursor != set.end(); ++cursor)
        rest.append(*cursor);
    EXPECT_TRUE(joint->applyValues(rest));
    EXPECT_EQ(joint->position(), (FloatPoint{10, 21}));
    EXPECT_EQ(joint->scale(), (FloatPoint{2, 2}));
    EXPECT_EQ(joint->pivot(), (FloatPoint{1, 0}));
    EXPECT_EQ(parent.joined(), "Location Angle Scale PivotPt Location");

    PropertyValueList whole;
    ASSERT_EQ(joint->GetProperty(prop(PropId::Joint), whole), 11);
    // The order is scale, angle, location and pivot, then four zeros: this joint has no children.
    const float expected[] = {2, 2, 90, 10, 21, 1, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < 11; ++i)
        EXPECT_EQ(whole[i].value.toFloat(), expected[i]) << i;
    for (std::uint32_t id : {PropId::Location, PropId::Scale, PropId::PivotPt})
        EXPECT_EQ(joint->GetProperty(prop(id), whole), 2) << id;
    EXPECT_EQ(joint->GetProperty(prop(PropId::JointRect), whole), 4);

    // "Joint" and its "Rect" are read-only; the group's own properties still answer.
    PropertyValueIter wholeCursor = whole.begin();
    EXPECT_EQ(joint->SetProperty(wholeCursor, whole.end()), 0);
    PropertyValueList visible;
    visible.add(prop(PropId::Visible), IVariant(false));
    EXPECT_TRUE(joint->applyValues(visible));
    EXPECT_FALSE(joint->isVisible());

    // A pair cut short is refused whole.
    PropertyValueList cut;
    // PivotPt needs a second value and the list ends after the first. The call returns 0 and
    // leaves the cursor in place, so the caller can see that nothing was taken.
    cut.add(prop(PropId::PivotPt), IVariant(3.0f));
    PropertyValueIter c = cut.begin();
    EXPECT_EQ(joint->setJointProperty(c, cut.end()), 0);
    EXPECT_EQ(c, cut.begin());
}

// In records older than 0x90021 the group location is folded into the position if either pivot
// coordinate is zero. It is multiplied by the scale first: (3, 4) times (2, 4) is (6, 16), so (10,
// 20) becomes (16, 36) and the group location becomes (0, 0). The angle of 45 plays no part.
TEST(Joint, StoredFormAndTheGroupLocationOfOldFiles)
{
    // The first and last cases have one zero in the pivot, in x and in y, and are folded. The
    // second has the same pivot as the first but the newer version, and the third has an old
    // version but no zero, so both keep the two locations apart.
    struct Case {
        std::uint32_t version;
        FloatPoint pivot;
        FloatPoint position, groupLocation;
    } cases[] = {
        {0x90020, {0, 5}, {10 + 2 * 3, 20 + 4 * 4}, {0, 0}},
        {0x90021, {0, 5}, {10, 20}, {3, 4}},
        {0x90020, {1, 5}, {10, 20}, {3, 4}},
        {0x90016, {7, 0}, {16, 36}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " pivot " + std::to_string(c.pivot.x));
        IJointNode written("joint");
        written.SetGroupLocation(3, 4);
        written.setPosition(10, 20);
        written.setAngle(45);
        written.setScale(2, 4);
        written.setPivot(c.pivot.x, c.pivot.y);
        IJointNode read;
        copyRecord(written, read, c.version);
        EXPECT_EQ(read.position(), c.position);
        EXPECT_EQ(read.locationX(), c.groupLocation.x);
        EXPECT_EQ(read.locationY(), c.groupLocation.y);
        EXPECT_EQ(read.angle(), 45.0f);
        EXPECT_EQ(read.scale(), (FloatPoint{2, 4}));
        EXPECT_EQ(read.pivot(), c.pivot);
        // The transform is not stored, so a joint just read must be marked stale for it to be
        // built from the new values.
        EXPECT_TRUE(read.isDirty());
    }
    // Seven floats after the group's record.
    IJointNode bare;
    PlainRecordFile file(RecordFormat::Current);
    MemStorage group, joint;
    // The qualified call bypasses the virtual Write and stores the group's part alone. The full
    // record of the same node is then longer by 7 * 4 = 28 bytes.
    static_cast<MGroup&>(bare).MGroup::Write(file, group);
    bare.Write(file, joint);
    EXPECT_EQ(joint.buffer().size(), group.buffer().size() + 28);
}

TEST(Joint, DescendantsAreBoundedAndHitThroughIt)
{
    NodeClassRegistry::registerAll();
    IJointNode joint("joint");
    auto* visual = new AVisualRect("visual");
    joint.AddChild(visual);
    visual->setRect({0, 0, 10, 20}, true);
    joint.setPosition(100, 50);
    joint.setAngle(90);
    UpdateFrame frame;
    joint.updateBounds(frame);
    // (0, 0, 10, 20) turned a quarter about the origin is (−20, 0, 0, 10).
    EXPECT_EQ(visual->getScreenRect(), (IRect{80, 50, 100, 60}));
    HitTestResult hit;
    // Taken back through the joint, (85, 55) is (-15, 5) from the position and (5, 15) before the
    // turn, inside the 10 by 20 rectangle. The point (105, 55) further down comes back as (5, -5),
    // above its top edge.
    EXPECT_TRUE(joint.HitTest({85, 55}, hit));
    EXPECT_EQ(hit.hit, visual);
    HitTestResult miss;
    EXPECT_FALSE(joint.HitTest({105, 55}, miss));
    // The scene graph's position query answers the joint's position.
    float x = 0, y = 0;
    void* out = nullptr;
    ASSERT_EQ(joint.QueryInterface(QueryKind::Joint, &out), 0);
    // The query hands back an untyped pointer, so the cast must name the very interface that was
    // stored in it, here IPositioned. A cast to another base would not adjust the address.
    static_cast<IPositioned*>(out)->getPosition(x, y);
    EXPECT_EQ(x, 100.0f);
    EXPECT_EQ(queryJoint(&joint), static_cast<MJoint*>(&joint));
    // A node that is no joint answers with null, even when its parent is one.
    EXPECT_EQ(queryJoint(visual), nullptr);

    // A clone copies the joint and the children.
    NodeOwner clone(joint.Clone());
    auto* copy = static_cast<IJointNode*>(clone.get());
    EXPECT_EQ(copy->position(), joint.position());
    EXPECT_EQ(copy->childCount(), 1);
}

} // namespace
