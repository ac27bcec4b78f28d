// The registration-point fixer over an actor: recentred on its bounds with the
// pivot reset, what is inside shifted back so that nothing moves on the screen,
// "DefaultView" untouched, joints, canvases and layout frames shifted without
// entering them, nested actors undoing only their own shift.
#include "BehaviourDoubles.h"
#include "scenegraph/IListenerNode.h"
#include "visuals/ICanvasNode.h"
#include "visuals/IJointNode.h"
#include "visuals/ILayoutFrame.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/RegistrationPtFixer.h"

#include <gtest/gtest.h>

namespace {

using namespace TW;
using namespace BehaviourTest;

ISimpleShape2d* visualAt(MGroup* parent, const char* name, float x, float y)
{
    auto* v = new ISimpleShape2d(name);
    v->setRect(FRect{x - 2, y - 2, x + 2, y + 2}, true);
    parent->AddChild(v);
    return v;
}

FloatPoint centre(const ISimpleShape2d* v)
{
    return v->getLocation();
}

// A polygon and a path factory: what the fixer asks of them, in order.
class Polygon : public ISimpleShape2d, public IPolygonRecentre {
public:
    explicit Polygon(std::vector<std::string>& log) : ISimpleShape2d("Poly"), m_log(&log) { }
    void accept(IVisitor& v) override { v.visitVisualPolygon2d(this); }
    void recentre() override
    {
        m_log->push_back("recentre");
        // The points' centre was (3, 3) in the actor's coordinates.
        setRect(FRect{1, 1, 5, 5}, true);
    }

private:
    std::vector<std::string>* m_log;
};

// A window: the default view of a scene is one.
class Window : public MGroup {
public:
    explicit Window(const char* name) : MGroup(name) { }
    void accept(IVisitor& v) override { v.visitWindow(this); }
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::UIWindow);
    }
};

class Path : public ISceneGNode, public IPathTranslate {
public:
    explicit Path(std::vector<std::string>& log) : ISceneGNode("Path"), m_log(&log) { }
    void accept(IVisitor& v) override { v.visitFactoryPath2dNode(this); }
    void translatePath(float dx, float dy) override
    {
        m_log->push_back("path " + std::to_string(static_cast<int>(dx)) + "," + std::to_string(static_cast<int>(dy)));
    }

private:
    std::vector<std::string>* m_log;
};

TEST(RegPointFixer, RecentresTheActorAndShiftsWhatItHoldsBack)
{
    MGroup parent("Parent");
    auto* actor = new Actor("Actor", 10, 10, 100, 50);
    parent.AddChild(actor);
    actor->setPivot(3, 4);
    actor->setPosition(13, 14); // origin at (10, 10)
    actor->setBounds(FRect{0, 0, 100, 50});
    ISimpleShape2d* visual = visualAt(actor, "V", 0, 0);
    auto* defaultView = new Window("DefaultView");
    actor->AddChild(defaultView);
    ISimpleShape2d* kept = visualAt(defaultView, "Kept", 5, 5);
    auto* joint = new IJointNode("J");
    joint->setPosition(3, 4);
    actor->AddChild(joint);
    ISimpleShape2d* inJoint = visualAt(joint, "InJoint", 1, 1);
    auto* canvas = new ICanvasNode("C");
    canvas->SetGroupLocation(2, 2);
    actor->AddChild(canvas);
    ISimpleShape2d* inCanvas = visualAt(canvas, "InCanvas", 1, 1);
    auto* plain = new MGroup("Plain");
    actor->AddChild(plain);
    ISimpleShape2d* inPlain = visualAt(plain, "InPlain", 7, 8);
    auto* listener = new IListenerNode("L");
    actor->AddChild(listener);
    std::vector<std::string> log;
    actor->AddChild(new Path(log));
    auto* polygon = new Polygon(log);
    actor->AddChild(polygon);
    // A nested actor at (20, 0) in the actor's coordinates, bounds (20, 0)-(40, 10).
    auto* nested = new Actor("Nested", 20, 0, 20, 10);
    nested->setBounds(FRect{20, 0, 40, 10});
    actor->AddChild(nested);
    ISimpleShape2d* inNested = visualAt(nested, "InNested", 0, 0);

    SGRegistrationPtFixerVisitor fixer;
    actor->accept(fixer);

    EXPECT_FLOAT_EQ(actor->position().x, 50);
    EXPECT_FLOAT_EQ(actor->position().y, 25);
    EXPECT_FLOAT_EQ(actor->pivot().x, 0);
    EXPECT_FLOAT_EQ(actor->pivot().y, 0);
    EXPECT_FLOAT_EQ(centre(visual).x, -40);
    EXPECT_FLOAT_EQ(centre(visual).y, -15);
    EXPECT_FLOAT_EQ(centre(inPlain).x, -33);
    EXPECT_FLOAT_EQ(centre(inPlain).y, -7);
    // Untouched: the default view, and what joints and canvases hold.
    EXPECT_FLOAT_EQ(centre(kept).x, 5);
    EXPECT_FLOAT_EQ(centre(inJoint).x, 1);
    EXPECT_FLOAT_EQ(centre(inCanvas).x, 1);
    EXPECT_FLOAT_EQ(joint->position().x, -37);
    EXPECT_FLOAT_EQ(joint->position().y, -11);
    EXPECT_FLOAT_EQ(canvas->locationX(), -38);
    EXPECT_FLOAT_EQ(canvas->locationY(), -13);
    // The polygon is recentred first, then shifted; the path moves by minus the offsets.
    EXPECT_EQ(log, (std::vector<std::string>{"path -40,-15", "recentre"}));
    EXPECT_FLOAT_EQ(centre(polygon).x, -37);
    EXPECT_FLOAT_EQ(centre(polygon).y, -12);
    // The nested actor undoes only its own shift (10, 5) and subtracts its parent's.
    EXPECT_FLOAT_EQ(nested->position().x, -10);
    EXPECT_FLOAT_EQ(nested->position().y, -10);
    EXPECT_FLOAT_EQ(centre(inNested).x, -10);
    EXPECT_FLOAT_EQ(centre(inNested).y, -5);
    // The offsets are back at zero after the walk.
    EXPECT_EQ(fixer.xOffset(), 0.0f);
    EXPECT_EQ(fixer.yOffset(), 0.0f);
}

TEST(RegPointFixer, AnActorCentredOnItsOriginIsLeftAlone)
{
    MGroup parent("Parent");
    auto* actor = new Actor("Actor", 11, 11, 20, 20);
    parent.AddChild(actor);
    actor->setPivot(1, 1); // origin at (10, 10)
    actor->setBounds(FRect{0, 0, 20, 20});
    ISimpleShape2d* visual = visualAt(actor, "V", 3, 3);
    SGRegistrationPtFixerVisitor fixer;
    actor->accept(fixer);
    EXPECT_FLOAT_EQ(actor->position().x, 11);
    EXPECT_FLOAT_EQ(actor->pivot().x, 1);
    EXPECT_FLOAT_EQ(centre(visual).x, 3);
}

TEST(RegPointFixer, LayoutFramesMoveAsAWholeAndGroupsOfOtherCategoriesAreWalked)
{
    MGroup parent("Parent");
    auto* actor = new Actor("Actor", 0, 0, 10, 10);
    parent.AddChild(actor);
    actor->setBounds(FRect{0, 0, 10, 20});
    auto* frame = new ILayoutFrame("F");
    frame->setRect(FRect{1, 2, 3, 4}, true);
    actor->AddChild(frame);
    SGRegistrationPtFixerVisitor fixer;
    actor->accept(fixer);
    const FRect r = frame->getRect(0);
    EXPECT_FLOAT_EQ(r.left, -4);
    EXPECT_FLOAT_EQ(r.top, -8);
    EXPECT_FLOAT_EQ(r.right, -2);
    EXPECT_FLOAT_EQ(r.bottom, -6);
    EXPECT_FLOAT_EQ(actor->position().x, 5);
    EXPECT_FLOAT_EQ(actor->position().y, 10);
}

} // namespace

namespace {

TEST(RegPointFixer, TheNativeBringsTheBoundsUpToDateFirst)
{
    MGroup parent("Parent");
    auto* actor = new Actor("Actor", 10, 10, 100, 50);
    parent.AddChild(actor);
    auto* v = new ISimpleShape2d("V");
    v->setRect(FRect{0, 0, 100, 50}, true);
    actor->AddChild(v);
    updateRegistrationPoint(actor);
    // Bounds (10, 10)-(110, 60) in the parent: the joint goes to their centre and
    // the visual back by (50, 25), so that it stays where it was on the screen.
    EXPECT_FLOAT_EQ(actor->position().x, 60);
    EXPECT_FLOAT_EQ(actor->position().y, 35);
    EXPECT_FLOAT_EQ(v->getLocation().x, 0);
    EXPECT_FLOAT_EQ(v->getLocation().y, 0);
    updateRegistrationPoint(nullptr);
}

} // namespace
