// The scroll bar: its range and value, the track its thumb moves along, the
// commands it sends and takes, its records; and the scrolling form it drives.
#include "foundation/MemStorage.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneEvents.h"
#include "support/PlainRecordFile.h"
#include "support/Thrown.h"
#include "assets/AssetError.h"
#include "ui/UIScrollbar.h"
#include "ui/UIScrollingForm.h"
#include "visuals/DragCommand.h"
#include "visuals/IBehaviorDrag.h"
#include "visuals/IBehaviorDrop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace TW;

// A component that keeps every command it is given.
class CommandRecorder : public UIScreenComponent {
public:
    explicit CommandRecorder(const char* name) : UIScreenComponent(name) { }
    // Every command leaves its text; a scroll command also leaves two numbers. For
    // "_ScrollbarActivation" these are the raw words 0 and 1, for the other scroll commands the
    // previous and the new value, as in "Scroll.Vertical 10 20". The expected lines in the tests
    // are spelled in this format, so the two must change together.
    bool OnCommand(ToolCommand& command) override
    {
        std::string line = command.text.c_str();
        if (auto* scroll = dynamic_cast<ScrollCommand*>(&command)) {
            if (line == "_ScrollbarActivation")
                line += " " + std::to_string(scroll->words[0]) + " " + std::to_string(scroll->words[1]);
            else
                line += " " + std::string(formatString(64, "%g %g", double(scroll->previousValue()),
                                                       double(scroll->newValue())));
        }
        got.push_back(line);
        return true;
    }
    std::vector<std::string> got;
};

// The caller gets a bare pointer and passes it on through AddChild. With centred locations off and
// pivot and joint at 0, the location is the rectangle's top-left corner, so a thumb's location can
// be compared directly with the edges of the bar's track.
UIScreenComponent* placedPivotedComponent(const char* name, const FRect& rect)
{
    auto* c = new UIScreenComponent(name);
    c->setActorLocationIsCenter(false);
    c->clearSizeMode();
    c->setRect(rect, true);
    c->setJointPivot(0, 0);
    c->setJointPosition(0, 0);
    return c;
}

// A bar beside its target under a plain group: the guide (0, 0)-(10, 100), the thumb
// (0, 0)-(10, 20), both located at (0, 0); the track runs from y 0 to 80.
struct Bar {
    // The member initialisers below run before this body, so root already exists here. The default
    // target path climbs from the bar to root and down to the recorder. Without a thumb the
    // pointer stays null, and a test built that way must not touch it.
    explicit Bar(bool withThumb = true, const char* target = "../Target")
    {
        root.AddChild(recorder = new CommandRecorder("Target"));
        bar = new UIScrollbar("VBar");
        root.AddChild(bar);
        bar->AddChild(guide = placedPivotedComponent("Guide", {0, 0, 10, 100}));
        if (withThumb)
            bar->AddChild(thumb = placedPivotedComponent("Thumb", {0, 0, 10, 20}));
        bar->setSendCommandsTo(target);
    }
    // Hands over what the target has heard since the last call and leaves its list empty, so each
    // expectation sees only the commands of the step before it. Calls whose result is dropped
    // serve to clear the commands of a test's set-up.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(recorder->got);
        return out;
    }

    MGroup root{"root"};
    CommandRecorder* recorder = nullptr;
    UIScrollbar* bar = nullptr;
    UIScreenComponent* guide = nullptr;
    UIScreenComponent* thumb = nullptr;
};

using Lines = std::vector<std::string>;

// --- Value and range.

TEST(ScrollbarValue, Defaults)
{
    // This bar has no parent, guide or thumb and is never activated, so the numbers below are its
    // built-in ones, the track included. Other tests lean on them: steps of 1 and 10, and a range
    // of 0 to 100.
    UIScrollbar bar;
    EXPECT_EQ(bar.minimum(), 0.0f);
    EXPECT_EQ(bar.maximum(), 100.0f);
    EXPECT_EQ(bar.value(), 0.0f);
    EXPECT_EQ(bar.thumbLength(), 0.0f);
    EXPECT_EQ(bar.unitIncrement(), 1.0f);
    EXPECT_EQ(bar.pageIncrement(), 10.0f);
    EXPECT_EQ(bar.track(), (FRect{0, 0, 100, 10}));
    EXPECT_EQ(bar.getDirection(), ScrollDirection::Vertical); // no guide
    EXPECT_EQ(std::string(bar.GetClassDescription()->name()), "UIScrollbar");
    EXPECT_EQ(bar.GetClassID(), 27);
}

// Each case starts from a new bar at 0 to 100 with its value at 30. A maximum of 20 pulls that
// value down to 20 and a minimum of 40 lifts it to 40. One bound that is not finite rejects the
// whole call: with NaN and 10 the maximum stays 100 instead of becoming 10.
TEST(ScrollbarValue, RangesClampTheValueWithoutACommand)
{
    struct Case {
        float value, minimum, maximum;
        float wantMin, wantMax, wantValue;
    } cases[] = {
        {30, 50, 10, 50, 50, 50}, // a maximum below the minimum becomes the minimum
        {30, 0, 20, 0, 20, 20},   {30, 40, 90, 40, 90, 40}, {30, -5, 200, -5, 200, 30},
        {30, std::numeric_limits<float>::quiet_NaN(), 10, 0, 100, 30},
        {30, 0, std::numeric_limits<float>::infinity(), 0, 100, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum);
        Bar b;
        b.bar->setValue(c.value, true);
        b.take();
        b.bar->setRange(c.minimum, c.maximum);
        EXPECT_EQ(b.bar->minimum(), c.wantMin);
        EXPECT_EQ(b.bar->maximum(), c.wantMax);
        EXPECT_EQ(b.bar->value(), c.wantValue);
        // Setting 30 did send a command, which was taken off before the range changed. An empty
        // list here therefore shows that a value moved by clamping is not announced.
        EXPECT_EQ(b.take(), Lines{});
    }
}

// The cases share one bar, so their order matters: the previous value in each command is what the
// row before left. The range of 10 to 60 first lifts the default 0 to 10, hence "10 20" in the
// first row. Finite values are clamped before they are sent, 99 going out as 60, while infinity is
// ignored and not taken as the maximum.
TEST(ScrollbarValue, ValuesAreClampedAndSentOnce)
{
    Bar b;
    b.bar->setRange(10, 60);
    struct Case {
        float value;
        const char* sent;
        float now;
    } cases[] = {
        {20, "Scroll.Vertical 10 20", 20},
        {20, nullptr, 20}, // unchanged: nothing
        {99, "Scroll.Vertical 20 60", 60},
        {-4, "Scroll.Vertical 60 10", 10},
        {std::numeric_limits<float>::quiet_NaN(), nullptr, 10},
        {std::numeric_limits<float>::infinity(), nullptr, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        b.bar->setValue(c.value, false);
        EXPECT_EQ(b.take(), c.sent ? Lines{c.sent} : Lines{});
        EXPECT_EQ(b.bar->value(), c.now);
    }
    // The direction chooses the text of the command. The value is still 10 from the cases above,
    // so the next command starts there.
    b.bar->setDirection(ScrollDirection::Horizontal);
    b.bar->setValue(30, false);
    EXPECT_EQ(b.take(), Lines{"Scroll.Horizontal 10 30"});
    // A negative length is raised to 0.
    b.bar->setThumbLength(-3);
    EXPECT_EQ(b.bar->thumbLength(), 0.0f);
}

TEST(ScrollbarValue, Properties)
{
    Bar b;
    PropertyValueList set;
    set.add(propertyDescriptor(PropId::MaximumValue), IVariant(50.0f));
    set.add(propertyDescriptor(PropId::MinimumValue), IVariant(5.0f));
    set.add(propertyDescriptor(PropId::ThumbPosition), IVariant(25.0f));
    set.add(propertyDescriptor(PropId::UnitInc), IVariant(2.0f));
    set.add(propertyDescriptor(PropId::PageInc), IVariant(7.0f));
    set.add(propertyDescriptor(PropId::ThumbLength), IVariant(12.0f));
    set.add(propertyDescriptor(PropId::SendCommandsTo), IVariant(TWString("../Target")));
    ASSERT_TRUE(b.bar->applyValues(set));
    struct Case {
        std::uint32_t id;
        const char* value;
    } cases[] = {{PropId::MinimumValue, "5"},   {PropId::MaximumValue, "50"}, {PropId::ThumbPosition, "25"},
                 {PropId::UnitInc, "2"},        {PropId::PageInc, "7"},       {PropId::ThumbLength, "12"},
                 {PropId::ScrollConstraint, "1"}, {PropId::SendCommandsTo, "../Target"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        PropertyValueList got;
        // Asserting a count of 1 also guards got[0] in the next line against an empty list.
        ASSERT_EQ(b.bar->GetProperty(propertyDescriptor(c.id), got), 1);
        EXPECT_EQ(std::string(got[0].value.toString().c_str()), c.value);
    }
    // The minimum of 5 lifted the value from 0 without a command, so setting the position to 25
    // sends the only one, and it starts at 5. It arrives because the Bar had already set the same
    // target.
    EXPECT_EQ(b.take(), Lines{"Scroll.Vertical 5 25"});
}

TEST(ScrollbarValue, Records)
{
    // The numbers set here all differ from those in the Defaults test, so a field lost on the way
    // through the record shows up as a default in the copy.
    UIScrollbar from;
    from.setRange(-5, 250);
    from.setValue(12.5f, false);
    from.setThumbLength(8);
    from.setUnitIncrement(0.5f);
    from.setPageIncrement(40);
    from.setDirection(ScrollDirection::Horizontal);
    from.setSendCommandsTo("G Far");
    // Insets of equal edges are kept all the same.
    const FRect insets{5, 5, 5, 5};
    from.setSizeToEnclosingActor(true, &insets);
    // Switching the sizing off without giving insets keeps the earlier ones. The record is thus
    // written with insets present although the sizing itself is off.
    from.setSizeToEnclosingActor(false, nullptr);
    ASSERT_EQ(from.getInsets(), (FRect{5, 5, 5, 5}));
    UIScrollbar to;
    EXPECT_EQ(copyRecord(from, to), 0u);
    EXPECT_EQ(to.minimum(), -5.0f);
    EXPECT_EQ(to.maximum(), 250.0f);
    EXPECT_EQ(to.value(), 12.5f);
    EXPECT_EQ(to.thumbLength(), 8.0f);
    EXPECT_EQ(to.unitIncrement(), 0.5f);
    EXPECT_EQ(to.pageIncrement(), 40.0f);
    EXPECT_EQ(to.directionOverride(), ScrollDirection::Horizontal);
    EXPECT_EQ(std::string(to.sendCommandsTo().c_str()), "G Far");
    EXPECT_EQ(to.getInsets(), (FRect{5, 5, 5, 5}));

    // A presence byte above 1 is corrupt.
    PlainRecordFile writing(RecordFormat::Current);
    MemStorage out;
    from.Write(writing, out);
    std::string bytes = out.buffer();
    // Counted from the end: the presence byte and the 16 bytes behind it, the size of four floats.
    // The assertion on its value stops the test if the end of the record is ever laid out
    // differently, before some other byte is altered. A field added behind the insets needs a new
    // offset here.
    const std::size_t presence = bytes.size() - 17;
    ASSERT_EQ(bytes[presence], '\x01');
    bytes[presence] = '\x02';
    MemStorage in(bytes, false);
    // Write puts two compact integers ahead of the part that Read takes. They have to be stepped
    // over, or Read would take them for the first fields.
    in.readCompactUInt();
    in.readCompactUInt();
    UIScrollbar broken;
    EXPECT_EQ(TWTest::thrownBy([&] { broken.Read(writing, in); }).code(), AssetError::CorruptFile);
}

// --- Track.

TEST(ScrollbarTrack, ThumbLocationsThatKeepTheThumbInsideTheGuide)
{
    struct Case {
        const char* what;
        FRect dropInsets, dragInsets;
        float angle;
        // The guide less its insets, with the thumb's 10 by 20 taken off the right and bottom.
        // Drop insets {1, 2, 3, 4} give right 10 - 3 - 10 = -3 and bottom 100 - 4 - 20 = 76; drag
        // insets of 5 at top and bottom narrow 2..76 to 7..71. Right may lie left of left, so the
        // track must not be treated as an ordinary rectangle.
        FRect track;
    } cases[] = {
        {"plain", {}, {}, 0, {0, 0, 0, 80}},
        {"drop insets", {1, 2, 3, 4}, {}, 0, {1, 2, -3, 76}},
        {"drag constraints too", {1, 2, 3, 4}, {0, 5, 0, 5}, 0, {1, 7, -3, 71}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bar b;
        auto* drop = new IBehaviorDrop("Drop");
        drop->setInsets(c.dropInsets);
        b.guide->AddChild(drop);
        auto* drag = new IBehaviorDrag("Drag");
        drag->setInsets(c.dragInsets);
        b.thumb->AddChild(drag);
        // Activation is the step that reads both behaviours and works out the track and the
        // thumb's length, so the insets have to be in place before it.
        b.bar->onActiveTraversal(true);
        // Only the drop behaviour's insets are reported as the guide's; those of the drag
        // behaviour show in the track alone.
        EXPECT_EQ(b.bar->guideInsets(), c.dropInsets);
        EXPECT_EQ(b.bar->track(), c.track);
        EXPECT_EQ(b.bar->thumbLength(), 20.0f); // vertical: the thumb's height
    }
}

TEST(ScrollbarTrack, AGuideTurnedAQuarter)
{
    Bar b;
    b.guide->setAngle(90);
    // Set by hand, so that the result does not hang on the direction the bar would find for a
    // turned guide.
    b.bar->setDirection(ScrollDirection::Vertical);
    b.bar->onActiveTraversal(true);
    // The guide's corners seen through its turn: (0, 0) stays, (10, 100) becomes
    // a point 10 to one side and 100 along; the thumb's extent then comes off.
    AffineTransform2D inverse;
    ASSERT_TRUE(inverse.setToInverse(b.guide->GetLocalTransform()));
    FloatPoint c1{0, 0}, c2{10, 100};
    inverse.transformInPlace(c1);
    inverse.transformInPlace(c2);
    // A quarter turn takes (10, 100) to (100, -10) or (-100, 10), depending on its sense. The
    // absolute values add up to 110 either way, so this check holds for both.
    EXPECT_NEAR(std::fabs(c2.x) + std::fabs(c2.y), 110.0f, 1e-3);
    const FRect t = b.bar->track();
    EXPECT_NEAR(t.left, c1.x, 1e-4);
    EXPECT_NEAR(t.top, c1.y, 1e-4);
    // The thumb is not turned with the guide: its upright width of 10 comes off the right and its
    // height of 20 off the bottom.
    EXPECT_NEAR(t.right, c2.x - 10.0f, 1e-4);
    EXPECT_NEAR(t.bottom, c2.y - 20.0f, 1e-4);
}

TEST(ScrollbarTrack, ThumbPlacesAndValuesFromTheThumb)
{
    Bar b;
    b.bar->onActiveTraversal(true);
    b.bar->setValue(50, true);
    // Half of the range 0 to 100 is half of the 80 long track.
    EXPECT_EQ(b.thumb->getLocation(), (FloatPoint{0, 40}));
    b.bar->setRange(20, 20);
    EXPECT_EQ(b.thumb->getLocation(), (FloatPoint{0, 0})) << "an empty range puts the thumb at the start";
    b.bar->setRange(0, 200);
    // Moving the thumb does not by itself change the value; valueFromThumb reads the place back.
    // Here 20 of 80 is a quarter, and a quarter of 0 to 200 is 50.
    b.thumb->setPosition(0, 20);
    b.bar->valueFromThumb();
    EXPECT_EQ(b.bar->value(), 50.0f);

    // A track of no extent leaves the value as it was.
    Bar flat;
    // A guide as high as the thumb leaves 20 - 20 = 0 to move along, so there is no share of the
    // track from which a value could be worked out.
    flat.guide->setRect(FRect{0, 0, 10, 20}, true);
    flat.bar->onActiveTraversal(true);
    flat.bar->setValue(30, true);
    EXPECT_EQ(flat.bar->track().top, flat.bar->track().bottom);
    flat.thumb->setPosition(0, 5);
    flat.bar->valueFromThumb();
    EXPECT_EQ(flat.bar->value(), 30.0f);
}

// --- Commands.

TEST(ScrollbarCommands, ActivationTellsTheTarget)
{
    Bar b;
    b.bar->setValue(30, false);
    b.take();
    b.bar->onActiveTraversal(true);
    // The value has not changed, yet a scroll command follows the activation, with a previous
    // value one below the current 30. A target thus learns the bar's position at once, without
    // waiting for the next move.
    EXPECT_EQ(b.take(), (Lines{"_ScrollbarActivation 1 1", "Scroll.Vertical 29 30"}));
    // The value was set before activation; activating the bar also places the thumb, at 30 / 100 *
    // 80 = 24.
    EXPECT_EQ(b.thumb->getLocation(), (FloatPoint{0, 24}));
    b.bar->onActiveTraversal(false);
    // Deactivation sends the same pair in the same order. Only the first word differs: 1 when the
    // bar becomes active, 0 when it stops being so.
    EXPECT_EQ(b.take(), (Lines{"_ScrollbarActivation 0 1", "Scroll.Vertical 29 30"}));

    // Without a thumb nothing is sent on activation; values still go, moving nothing.
    Bar none(false);
    none.bar->onActiveTraversal(true);
    EXPECT_EQ(none.take(), Lines{});
    none.bar->setValue(10, true);
    EXPECT_EQ(none.take(), Lines{"Scroll.Vertical 0 10"});
}

TEST(ScrollbarCommands, TargetsByText)
{
    {
        // Exactly "G " is a path: the bar's child of that name.
        Bar b(true, "G ");
        // The trailing space is part of the child's name. With more text behind it, as in "G Far"
        // below, the same prefix marks a global name and no longer a path.
        auto* child = new CommandRecorder("G ");
        b.bar->AddChild(child);
        b.bar->setValue(4, false);
        EXPECT_EQ(child->got, Lines{"Scroll.Vertical 0 4"});
        EXPECT_EQ(b.take(), Lines{});
    }
    {
        // No target: the bar's own component handling, which goes up to the component above.
        CommandRecorder holder("Holder");
        auto* bar = new UIScrollbar("VBar");
        holder.AddChild(bar);
        bar->setValue(6, false);
        EXPECT_EQ(holder.got, Lines{"Scroll.Vertical 0 6"});
    }
    {
        // A path to nothing, and a global name without a file: nobody hears it.
        for (const char* target : {"../Nobody", "G Far"}) {
            Bar b(true, target);
            b.bar->setValue(3, false);
            EXPECT_EQ(b.take(), Lines{});
            // The value changes even though the command reached no one, so a bar with a wrong
            // target still works for whoever reads it.
            EXPECT_EQ(b.bar->value(), 3.0f);
        }
    }
}

TEST(ScrollbarCommands, StepsPagesAndTheThumbsDrag)
{
    Bar b;
    b.bar->onActiveTraversal(true);
    b.bar->setValue(50, true);
    b.take();
    // The rows run on from 50 with the default steps of 1 and 10 and end at 50 again, which the
    // paging part below relies on. The mixed spellings show that case does not matter in these
    // commands.
    struct Case {
        const char* command;
        float value;
    } cases[] = {{"Inc", 51}, {"dec", 50}, {"PageInc", 60}, {"PAGEDEC", 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ToolCommand command{TWString(c.command)};
        EXPECT_TRUE(b.bar->OnCommand(command));
        EXPECT_EQ(b.bar->value(), c.value);
    }
    b.take();
    // "Page" goes towards the last pointer position: above the thumb back, on its
    // top edge or below it forward. The thumb sits at y 40 (value 50); its screen
    // rectangle comes from a bounds pass.
    UpdateFrame frame;
    b.root.updateBounds(frame);
    const IRect thumbRect = b.thumb->getScreenRect();
    SCOPED_TRACE(testing::Message() << "thumb " << thumbRect.top << ".." << thumbRect.bottom);
    struct PageCase {
        std::int32_t y;
        float value;
    } pages[] = {{thumbRect.top - 1, 40}, {thumbRect.top, 60}, {thumbRect.bottom + 5, 60}};
    for (const PageCase& p : pages) {
        SCOPED_TRACE(p.y);
        // The page command carries no position of its own, so the bar has to see the pointer in an
        // event first and remember it.
        IEvent move(EventKind::Move, 0, 0, false, 5, p.y);
        b.bar->HandleEvent(&move);
        ToolCommand page{TWString("Page")};
        EXPECT_TRUE(b.bar->OnCommand(page));
        EXPECT_EQ(b.bar->value(), p.value);
        // Paging moved the value and the thumb with it. Both go back to 50, and a new bounds pass
        // brings the thumb's screen rectangle up to date, so that thumbRect holds for the next row
        // as well.
        b.bar->setValue(50, true);
        b.root.updateBounds(frame);
    }
    b.take();

    // The thumb dragged to y 60 gives 75; dragged nowhere new, it snaps back.
    b.thumb->setPosition(0, 60);
    DragCommand dragged(TWString(), b.thumb, DragStage::Dragging, nullptr, true);
    EXPECT_TRUE(b.bar->OnCommand(dragged));
    EXPECT_EQ(b.bar->value(), 75.0f);
    EXPECT_EQ(b.take(), Lines{"Scroll.Vertical 50 75"});
    b.thumb->setPosition(3, 60);
    EXPECT_TRUE(b.bar->OnCommand(dragged));
    EXPECT_EQ(b.thumb->getLocation(), (FloatPoint{3, 60}));
    // Another stage or another sender changes nothing.
    b.thumb->setPosition(0, 0);
    // With the thumb at y 0, either of these commands would bring the value down to 0 if the bar
    // heeded it. Both are still answered with true, so the result of OnCommand does not tell
    // whether anything moved.
    DragCommand dropped(TWString(), b.thumb, DragStage::Dropped, nullptr, true);
    EXPECT_TRUE(b.bar->OnCommand(dropped));
    DragCommand other(TWString(), b.guide, DragStage::Dragging, nullptr, true);
    EXPECT_TRUE(b.bar->OnCommand(other));
    EXPECT_EQ(b.bar->value(), 75.0f);
}

// --- The form it drives.

struct Viewer {
    // The form, the thumb and the target path must be in place before the bar is activated,
    // because the activation command is how the form learns of its bar. The frame run at the end
    // then gives the form its content and the bar its range.
    Viewer()
    {
        root.AddChild(form = new UIScrollingForm("Form"));
        form->setOption(ComponentFlag::ActorLocationIsCenter, false);
        form->setSizingMode(0);
        form->setJointPivot(0, 0);
        form->setJointPosition(0, 0);
        form->setRect(IRect{0, 0, 200, 100});
        form->onSizeChanged(200, 100);
        bar = new UIScrollbar("VBar");
        root.AddChild(bar);
        bar->AddChild(placedPivotedComponent("Guide", {0, 0, 10, 100}));
        bar->AddChild(thumb = placedPivotedComponent("Thumb", {0, 0, 10, 20}));
        bar->setSendCommandsTo("../Form");
        content = placedPivotedComponent("Content", {0, 0, 150, 1000});
        form->AddChild(content);
        bar->onActiveTraversal(true);
        frame();
    }
    // The bounds pass goes over the whole tree first, so that the form's Update works from the
    // places its content and the bar have in this frame.
    void frame()
    {
        UpdateFrame f;
        root.updateBounds(f);
        form->Update(f);
    }
    MGroup root{"root"};
    UIScrollingForm* form = nullptr;
    UIScrollbar* bar = nullptr;
    UIScreenComponent* thumb = nullptr;
    UIScreenComponent* content = nullptr;
};

TEST(ScrollingFormView, RangesAndPositionsThroughARealScrollBar)
{
    Viewer v;
    EXPECT_EQ(v.form->verticalBar(), v.bar);
    EXPECT_EQ(v.form->content(), (FRect{0, 0, 150, 1000}));
    EXPECT_EQ(v.form->scrollPoint(), (FloatPoint{0, 0})) << "new content: its top-left corner";
    EXPECT_EQ(v.bar->minimum(), 0.0f);
    // The furthest scroll point is the content's height less the view's, 1000 - 100 = 900.
    EXPECT_EQ(v.bar->maximum(), 900.0f) << v.form->content().bottom << " " << v.form->viewport().bottom;
    // A page is the view's height less one, 100 - 1 = 99, and the unit step a tenth of that.
    EXPECT_EQ(v.bar->pageIncrement(), 99.0f);
    EXPECT_EQ(v.bar->unitIncrement(), 9.9f);

    // This goes from the form to the bar, the steps after it from the bar to the form by way of
    // its commands. Neither side may answer the other with a different value, or the two would
    // drift apart.
    v.form->scrollBy({0, 30});
    EXPECT_EQ(v.bar->value(), 30.0f);
    v.bar->setValue(120, true);
    EXPECT_EQ(v.form->scrollPoint(), (FloatPoint{0, 120}));
    // The bar clamps 5000 to its maximum before it sends, so the form is asked for 900.
    v.bar->setValue(5000, true);
    EXPECT_EQ(v.form->scrollPoint().y, 900.0f);

    // Deactivated, the bar is forgotten.
    v.bar->onActiveTraversal(false);
    EXPECT_EQ(v.form->verticalBar(), nullptr);
}

TEST(ScrollingFormView, ScrollCommands)
{
    Viewer v;
    // One form serves all rows, so a row that is ignored repeats the point before it. The previous
    // value matters only when it is -1: the fourth row claims 5 while the form stands at 40, and
    // it still goes to 60.
    struct Case {
        const char* text;
        float previous, next;
        FloatPoint want;
    } cases[] = {
        {"Scroll.Vertical", 0, 40, {0, 40}},
        {"Scroll.ToLocation", 0, 90, {0, 40}},
        {"Scroll.Vertical", -1, 90, {0, 40}}, // a previous value of exactly -1: ignored
        {"Scroll.vertical", 5, 60, {0, 60}},
        {"Scroll.Horizontal", 0, 30, {0, 60}}, // content no wider than the view: kept at its left
        {"Scroll.Vertical", 0, std::numeric_limits<float>::quiet_NaN(), {0, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScrollCommand command(TWString(c.text), v.bar);
        // The words hold the bits of the floats. Plain assignment would convert 40 to the integer
        // 40, whose bits read as a float are next to nothing.
        command.words[4] = std::bit_cast<std::uint32_t>(c.previous);
        command.words[5] = std::bit_cast<std::uint32_t>(c.next);
        EXPECT_TRUE(v.form->OnCommand(command));
        EXPECT_EQ(v.form->scrollPoint(), c.want);
    }
}

TEST(ScrollingFormView, EdgeCases)
{
    Viewer v;
    // A scroll to the current point announces nothing (the bar hears nothing either).
    const float before = v.bar->value();
    v.form->scrollTo(v.form->scrollPoint());
    EXPECT_EQ(v.bar->value(), before);
    // A zoom of 2 halves the viewport.
    v.form->setZoom(2);
    EXPECT_EQ(v.form->viewport().width(), 100.0f);
    EXPECT_EQ(v.form->viewport().height(), 50.0f);
    // The halved view is 50 high, and the page follows it: 50 - 1 = 49.
    EXPECT_EQ(v.bar->pageIncrement(), 49.0f);
    // Nothing from non-finite or non-positive values.
    const FRect viewport = v.form->viewport();
    v.form->setZoom(0);
    v.form->setZoom(-1);
    v.form->setZoom(std::numeric_limits<float>::infinity());
    v.form->setRotation(std::numeric_limits<float>::quiet_NaN());
    // One infinite coordinate turns down the whole point, the finite one included.
    v.form->scrollTo(FloatPoint{std::numeric_limits<float>::infinity(), 0});
    EXPECT_EQ(v.form->viewport(), viewport);
    EXPECT_EQ(v.form->zoom(), 2.0f);
    EXPECT_EQ(v.form->rotation(), 0.0f);

    // Content narrower than the viewport: the left edge snaps to the content's.
    v.form->setZoom(1);
    // At zoom 1 the view is 200 wide and the content 150, so there is nowhere to scroll sideways
    // and -30 ends at 0.
    v.form->scrollTo(FloatPoint{-30, 0});
    EXPECT_EQ(v.form->scrollPoint().x, 0.0f);
}

} // namespace
