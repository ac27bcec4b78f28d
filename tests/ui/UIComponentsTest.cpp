// The text cursor (its line, blinking on a stepped clock, never stored, the
// report when the runtime's cursor is removed without a parent), the push
// button (one behaviour, one caption, locked size, property reads past the
// component) and the drawn frame (its parts, their places, hits that fall
// through, the record).
#include "foundation/MemStorage.h"
#include "runtime/IRuntime.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "support/PlainRecordFile.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIBehaviors.h"
#include "ui/UIComponents.h"
#include "ui/UIDialogBehaviors.h"
#include "visuals/BehaviourDoubles.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/IVisualPanel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// A record file with a string table (entry 0 the empty string) shared by the
// writing and the reading side.
class StringsFile : public PlainRecordFile {
public:
    // The table belongs to the caller and is filled by the writing side; the reading side finds it
    // filled and adds nothing. Entry 0 has to exist, as stringAt falls back to it.
    StringsFile(std::uint32_t version, std::vector<NameAtom>& table) : PlainRecordFile(version), m_table(table)
    {
        if (m_table.empty())
            m_table.push_back(NameAtom());
    }
    std::uint32_t indexOfString(NameAtom name) const override
    {
        // The search starts at 1, so 0 means the empty name and also a name that was not
        // registered; such a name would read back as empty.
        for (std::size_t i = 1; i < m_table.size(); ++i)
            if (m_table[i] == name)
                return static_cast<std::uint32_t>(i);
        return 0;
    }
    NameAtom stringAt(std::uint32_t index) const override { return index < m_table.size() ? m_table[index] : m_table[0]; }
    void addString(NameAtom name) override
    {
        // Registering a name twice keeps its first index, so the table holds it once.
        if (indexOfString(name) == 0)
            m_table.push_back(name);
    }

private:
    std::vector<NameAtom>& m_table;
};

// Writes with one file and reads with another of the same version, both on one table. The strings
// are registered first because Write asks for their indices.
void copyWithStrings(ISceneGNode& from, ISceneGNode& to, std::uint32_t version = RecordFormat::Current)
{
    std::vector<NameAtom> table;
    StringsFile writing(version, table);
    from.registerStrings(writing);
    MemStorage out;
    from.Write(writing, out);
    MemStorage in(out.buffer(), false);
    // Write puts two compact integers in front of the record that Read does not take, so they are
    // read off here.
    in.readCompactUInt();
    in.readCompactUInt();
    StringsFile reading(version, table);
    to.Read(reading, in);
}

// The blink shows in the top byte of the colour: 0xFF000000 gives 255, the line shown, and 0 is
// the line hidden.
std::uint32_t lineAlpha(const UITextCursor& cursor)
{
    return cursor.line()->paint().color >> 24;
}

TEST(TextCursor, ALineThatBlinksOnTheClock)
{
    std::uint32_t now = 1000;
    // The clock reads now by reference, so assigning to now moves the time, and the next
    // worldTime().update() lets the timers catch up with it.
    const ScopedInstall<std::function<std::uint32_t()>> clock{&setAppClockSource, [&] { return now; }};
    DragWorld world;
    auto* cursor = world.add(world.contents, new UITextCursor());
    EXPECT_FALSE(cursor->isInputEnabled());
    EXPECT_FALSE(cursor->isSavable()) << "a text cursor is never stored";
    ISimpleShape2d* line = cursor->line();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->name().text(), "CursorLine");
    EXPECT_EQ(line->paint().color, 0xFF000000u);
    EXPECT_FLOAT_EQ(line->getWidth(), 2.0f);
    EXPECT_FLOAT_EQ(line->getHeight(), 20.0f);
    EXPECT_FALSE(line->isSavable());
    // Brings the world time to 1000 before activation, so the first firing falls at 1001.
    world.runtime->worldTime().update();
    world.activate();
    struct Step {
        std::uint32_t at;
        std::uint32_t alpha;
    };
    // First firing 1 ms after activation (hidden), 200 ms hidden, 500 ms shown.
    const Step steps[] = {{1000, 255}, {1001, 0}, {1100, 0}, {1201, 255}, {1600, 255}, {1701, 0}, {1901, 255}};
    // The changes fall at 1001 (hidden), 200 ms later at 1201 (shown), 500 ms after that at 1701
    // (hidden) and at 1901 (shown). 1100 and 1600 lie inside a phase and must change nothing.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        now = s.at;
        world.runtime->worldTime().update();
        EXPECT_EQ(lineAlpha(*cursor), s.alpha);
    }
    // The last step left the line shown, and 5000 is far past the next change, due at 2401, so a
    // cursor still running would have fired again.
    world.contents->onActiveTraversal(false);
    now = 5000;
    world.runtime->worldTime().update();
    EXPECT_EQ(lineAlpha(*cursor), 255u) << "an inactive cursor does not blink";
    // The line comes out one wider than the width given, 4 for 3; the height is taken as it is.
    cursor->setCursorSize(3, 16);
    EXPECT_FLOAT_EQ(line->getWidth(), 4.0f);
    EXPECT_FLOAT_EQ(line->getHeight(), 16.0f);

    std::unique_ptr<ISceneGNode> copy(cursor->Clone());
    auto* copied = dynamic_cast<UITextCursor*>(copy.get());
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied->line(), nullptr) << "a clone is a fresh cursor with its own line";
    EXPECT_NE(copied->line(), line);
    // One child means that the source's line is not copied beside the one the new cursor makes.
    EXPECT_EQ(copied->children().size(), 1u);
}

TEST(TextCursor, TheRuntimeMakesOneAndRemovingItWithoutAParentIsReported)
{
    const ScreenComponentFactories components;
    DragWorld world;
    auto* cursor = dynamic_cast<UITextCursor*>(world.runtime->getTextCursor());
    ASSERT_NE(cursor, nullptr) << "made at start-up";
    auto* field = world.add(world.contents, new UIScreenComponent("Field"));
    EXPECT_EQ(world.runtime->GrabTextCursor(field), cursor);
    EXPECT_EQ(cursor->parent(), field);
    world.runtime->releaseTextCursor(field);
    EXPECT_EQ(cursor->parent(), nullptr);
    EXPECT_TRUE(world.boxes.shown.empty());
    // The tab focus is set so that its clearing by onRemove can be seen. The cursor has no parent
    // at that point, which is what makes the removal be reported.
    world.runtime->setTabFocusComponent(field);
    cursor->onRemove();
    EXPECT_EQ(world.runtime->getTabFocusComponent(), nullptr);
    ASSERT_EQ(world.boxes.shown.size(), 1u);
    EXPECT_NE(world.boxes.shown[0].text.find("Text cursor is being deleted when it shouldn't be. Must be a bug in a "
                                             "control not returning it when it should have."),
              std::string::npos);
}

TEST(PushButton, OneBehaviourOneCaptionAndALockedSize)
{
    UIButton button;
    EXPECT_EQ(button.name().text(), "UIButon");
    EXPECT_EQ(button.getLockDimensions(), 3);
    EXPECT_EQ(button.getLockPosition(), 0);
    // The second round shows that Reset and a new caption replace the behaviour and the panel
    // instead of adding more.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        button.Reset();
        EXPECT_TRUE(button.setCaption(i == 0 ? "Go" : "Again", PanelFrameStyle::defaultStyle()));
        int behaviours = 0, captions = 0;
        for (ISceneGNode* child : button.children()) {
            behaviours += dynamic_cast<UIButtonBehavior_FSM*>(child) ? 1 : 0;
            captions += dynamic_cast<IVisualPanel*>(child) ? 1 : 0;
        }
        EXPECT_EQ(behaviours, 1);
        EXPECT_EQ(captions, 1);
        auto* fsm = dynamic_cast<UIButtonBehavior_FSM*>(button.FindChild(1, NameAtomTable::intern("Button")));
        ASSERT_NE(fsm, nullptr);
        EXPECT_EQ(fsm->state(), 0);
        auto* caption = dynamic_cast<IVisualPanel*>(button.FindChild(1, NameAtom(), "IVisualPanel"));
        ASSERT_NE(caption, nullptr);
        EXPECT_TRUE(caption->fillsComponent());
        EXPECT_FLOAT_EQ(button.getWidth(), caption->getWidth());
        EXPECT_FLOAT_EQ(button.getHeight(), caption->getHeight());
    }
    button.setDims(500, 500, false);
    EXPECT_NE(button.getWidth(), 500.0f) << "the size is locked";

    struct Case {
        std::uint32_t id;
        int answered;
    };
    const Case cases[] = {{PropId::Rect, 0}, {PropId::TabStop, 0}, {PropId::Name, 1}, {PropId::Visible, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        PropertyValueList values;
        EXPECT_EQ(button.GetProperty(propertyDescriptor(c.id), values), c.answered);
    }
}

TEST(FrameDrawn, PartsPlacesHitsAndRecord)
{
    struct Case {
        std::uint32_t style;
        bool closeButton;
    };
    for (const Case c : {Case{0, false}, Case{2, true}}) {
        SCOPED_TRACE(c.style);
        UIFrameDrawn frame;
        frame.setActorLocationIsCenter(false);
        frame.clearSizeMode();
        // The four numbers are the left, top, right and bottom edges, not a size: the frame is 200
        // by 150.
        frame.create(10, 20, 210, 170, c.style);
        EXPECT_EQ(frame.getFinalRect(), (FRect{10, 20, 210, 170}));
        ASSERT_NE(frame.backgroundPanel(), nullptr);
        ASSERT_NE(frame.titlePanel(), nullptr);
        EXPECT_EQ(frame.children().front(), frame.backgroundPanel()) << "the background is the first child";
        EXPECT_EQ(frame.titlePanel()->text().std(), "TW");
        EXPECT_EQ(frame.closeButton() != nullptr, c.closeButton);
        if (UIButton* close = frame.closeButton()) {
            EXPECT_EQ(close->name().text(), "UIButon");
            // Counted from the corner (210, 20): right 210 - 4 = 206, left 206 - 14 = 192, top 20
            // + 4 = 24, bottom 24 + 14 = 38.
            EXPECT_EQ(close->getFinalRect(), (FRect{192, 24, 206, 38})) << "4 inside the top-right corner, 14 x 14";
        }
        FRect margins;
        frame.getMargins(margins);
        EXPECT_EQ(margins, (FRect{2, 20, 2, 2}));

        UpdateFrame update;
        frame.updateBounds(update);
        const IRect screen = frame.getScreenRect();
        HitTestResult inner;
        // The point (50, 60) from the corner lies inside margins of 2, 20, 2 and 2 in a 200 by 150
        // frame, so neither the border nor the title is hit.
        EXPECT_FALSE(frame.HitTest(HitPoint{static_cast<float>(screen.left + 50), static_cast<float>(screen.top + 60)},
                                   inner))
            << "inside the margins falls through";

        frame.setTitle("Hello");
        EXPECT_EQ(frame.titlePanel()->text().std(), "Hello");
    }
    // The record (of a frame without parts: these records carry no children).
    UIFrameDrawn plain;
    EXPECT_EQ(plain.title().std(), "TW");
    plain.setTitle("Hello");
    UIFrameDrawn back;
    EXPECT_EQ(copyRecord(plain, back), 0u);
    // Both frames have the default style here; the changed title is what shows that the record was
    // read.
    EXPECT_EQ(back.style(), UIFrameDrawn::StyleCloseButton);
    EXPECT_EQ(back.title().std(), "Hello");
}

TEST(ButtonBehaviourRecord, RoundTripAndOldVersions)
{
    UIButtonBehavior_FSM fsm;
    fsm.setStyleFlags(5);
    fsm.setCommand("DlgClose");
    fsm.setStateNodePath("Faces");
    PropertyValueList v;
    v.add(propertyDescriptor(PropId::InitialChildIndex), IVariant(1));
    v.add(propertyDescriptor(PropId::GroupID), IVariant(3));
    PropertyValueIter it = v.begin();
    fsm.SetProperty(it, v.end());
    // Each call takes one property and moves the iterator on, so this second call sets GroupID.
    fsm.SetProperty(it, v.end());
    struct Case {
        std::uint32_t version;
        const char* command;
        const char* stateNode;
    };
    // The 0x90017 layout does not carry the state node path, so it comes back empty while the
    // command survives.
    const Case cases[] = {{RecordFormat::Current, "DlgClose", "Faces"},
                          {0x90017, "DlgClose", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        UIButtonBehavior_FSM back;
        copyWithStrings(fsm, back, c.version);
        EXPECT_EQ(back.styleFlags(), 5);
        EXPECT_EQ(back.groupId(), 3);
        EXPECT_EQ(back.initialChildIndex(), 1);
        EXPECT_TRUE(back.checked());
        EXPECT_EQ(back.command().std(), c.command);
        EXPECT_EQ(back.stateNodePath().std(), c.stateNode);
    }
    UIDialogBehavior dlg;
    dlg.setDefaultButton(NameAtomTable::intern("Ok"));
    UIDialogBehavior dlgBack;
    copyWithStrings(dlg, dlgBack);
    EXPECT_EQ(dlgBack.defaultButton().text(), "Ok");
    // A new behaviour is read into, so a null default button means that the record brought none.
    UIDialogBehavior old;
    copyWithStrings(dlg, old, 0x80008);
    EXPECT_TRUE(old.defaultButton().isNull()) << "no default button before 0x80009";
    UIRadioButtonBehavior group;
    group.setGroupId(4);
    UIRadioButtonBehavior groupBack;
    copyRecord(group, groupBack);
    EXPECT_EQ(groupBack.groupId(), 4);
}

} // namespace
