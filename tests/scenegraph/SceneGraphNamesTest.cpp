/*
 * Checks the table of name constants that sgNames() hands out, in two directions. The first test
 * walks a list pairing each member with its literal text and requires the member to equal the atom
 * made from that text, with no two members equal. The second compares a few of those constants
 * with the names held by the property descriptors, so that the same name reached from either side
 * is the same atom. Both tests only read the table and neither depends on the other having run.
 */
#include "scenegraph/PropertyDescriptor.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneGraphNames.h"

#include <gtest/gtest.h>

#include <set>

using namespace TW;

// The list below must have one row for each member of SceneGraphNames. A constant added there
// without a row makes the struct larger than the rows account for, and the size check at the end
// fails. That arithmetic relies on the struct holding nothing but NameAtom members.
TEST(SceneGraphNames, EachConstantHoldsTheAtomOfItsText)
{
    using Member = const NameAtom SceneGraphNames::*;
    // Each row holds a pointer to a member, not a value, so the table can be written before there
    // is an object to read from. The text is typed out because it often differs from the member's
    // name: RegionTL holds "TL", AudioTracks holds "_Audio Tracks" and Finalize starts in lower
    // case.
    const struct {
        Member member;
        const char* text;
    } cases[] = {
        {&SceneGraphNames::Empty, ""},
        {&SceneGraphNames::Continuation, "~"},
        {&SceneGraphNames::Angle, "Angle"},
        {&SceneGraphNames::Location, "Location"},
        {&SceneGraphNames::KeyLocation, "KeyLocation"},
        {&SceneGraphNames::X, "X"},
        {&SceneGraphNames::Y, "Y"},
        {&SceneGraphNames::Completed, "Completed"},
        {&SceneGraphNames::SyncFinishedTrigger, "SyncFinishedTrigger"},
        {&SceneGraphNames::JointLocation, "Joint.Location"},
        {&SceneGraphNames::JointLocationX, "Joint.Location.X"},
        {&SceneGraphNames::JointLocationY, "Joint.Location.Y"},
        {&SceneGraphNames::OnBrowseEnter, "OnBrowseEnter"},
        {&SceneGraphNames::OnBrowseLeave, "OnBrowseLeave"},
        {&SceneGraphNames::OnBrowseOver, "OnBrowseOver"},
        {&SceneGraphNames::OnButtonPressed, "OnButtonPressed"},
        {&SceneGraphNames::OnButtonReleased, "OnButtonReleased"},
        {&SceneGraphNames::OnKeyboardChar, "OnKeyboardChar"},
        {&SceneGraphNames::OnPointerMoved, "OnPointerMoved"},
        {&SceneGraphNames::OnIme, "OnIme"},
        {&SceneGraphNames::OnFocusChange, "OnFocusChange"},
        {&SceneGraphNames::OnSetCursor, "OnSetCursor"},
        {&SceneGraphNames::OnButton, "OnButton"},
        {&SceneGraphNames::OnEnter, "OnEnter"},
        {&SceneGraphNames::OnExit, "OnExit"},
        {&SceneGraphNames::OnStart, "OnStart"},
        {&SceneGraphNames::OnInactivity, "OnInactivity"},
        {&SceneGraphNames::OnSystemNotification, "OnSystemNotification"},
        {&SceneGraphNames::OnCommand, "OnCommand"},
        {&SceneGraphNames::OnMessage, "OnMessage"},
        {&SceneGraphNames::OnFinished, "OnFinished"},
        {&SceneGraphNames::OnDeactivate, "OnDeactivate"},
        {&SceneGraphNames::OnCompleted, "OnCompleted"},
        {&SceneGraphNames::OnClicked, "OnClicked"},
        {&SceneGraphNames::PrefilterKeys, "PrefilterKeys"},
        {&SceneGraphNames::OnTextChanged, "OnTextChanged"},
        {&SceneGraphNames::OnDragStart, "OnDragStart"},
        {&SceneGraphNames::OnDragging, "OnDragging"},
        {&SceneGraphNames::OnDragCompleted, "OnDragCompleted"},
        {&SceneGraphNames::OnDragOver, "OnDragOver"},
        {&SceneGraphNames::OnDropCompleted, "OnDropCompleted"},
        {&SceneGraphNames::ClientArea, "ClientArea"},
        {&SceneGraphNames::DefaultView, "DefaultView"},
        {&SceneGraphNames::Contents, "Contents"},
        {&SceneGraphNames::Shortcuts, "Shortcuts"},
        {&SceneGraphNames::ViewGroup, "ViewGroup"},
        {&SceneGraphNames::Proxy, "Proxy"},
        {&SceneGraphNames::AudioTracks, "_Audio Tracks"},
        {&SceneGraphNames::Markers, "_Markers"},
        {&SceneGraphNames::ActorTransitions, "_Actor Transitions"},
        {&SceneGraphNames::MGroup, "MGroup"},
        {&SceneGraphNames::AudioPinConnections, "_AudioPinConnections"},
        {&SceneGraphNames::Guide, "Guide"},
        {&SceneGraphNames::Thumb, "Thumb"},
        {&SceneGraphNames::Mouth1, "Mouth1"},
        {&SceneGraphNames::States, "States"},
        {&SceneGraphNames::Up, "Up"},
        {&SceneGraphNames::Down, "Down"},
        {&SceneGraphNames::DownNotHi, "DownNotHi"},
        {&SceneGraphNames::Hilited, "Hilited"},
        {&SceneGraphNames::Disabled, "Disabled"},
        {&SceneGraphNames::RegionT, "T"},
        {&SceneGraphNames::RegionB, "B"},
        {&SceneGraphNames::RegionL, "L"},
        {&SceneGraphNames::RegionR, "R"},
        {&SceneGraphNames::RegionC, "C"},
        {&SceneGraphNames::RegionTL, "TL"},
        {&SceneGraphNames::RegionTR, "TR"},
        {&SceneGraphNames::RegionBL, "BL"},
        {&SceneGraphNames::RegionBR, "BR"},
        {&SceneGraphNames::Finalize, "finalize"},
        {&SceneGraphNames::HighlightNextWord, "highlightNextWord"},
        {&SceneGraphNames::UIButtonBehaviorFSM, "UIButtonBehavior_FSM"},
    };
    // Binding by reference matters for the next check: two calls must yield the same address, so
    // callers can keep the reference and the constants are not built again for each call.
    const SceneGraphNames& names = sgNames();
    EXPECT_EQ(&names, &sgNames());
    std::set<NameAtom> distinct;
    for (const auto& c : cases) {
        const NameAtom a = names.*c.member;
        // The constant for the empty text must also be a real atom: Empty has a view of "" and
        // still is not null, so the two states can be told apart.
        EXPECT_FALSE(a.isNull()) << c.text;
        EXPECT_EQ(a.view(), c.text);
        // Making the atom anew from the text must give an equal one. This is what lets code
        // compare a name that arrives as text with a constant.
        EXPECT_EQ(a, atom(c.text)) << c.text;
        distinct.insert(a);
    }
    // Every member is covered, and no two texts share an atom.
    EXPECT_EQ(sizeof(SceneGraphNames), std::size(cases) * sizeof(NameAtom));
    // This catches what the size check cannot. If Up were listed twice and Down left out, the
    // number of rows would still fit the struct, but the set would hold one atom fewer than there
    // are rows.
    EXPECT_EQ(distinct.size(), std::size(cases));
}

TEST(SceneGraphNames, PropertyNameConstantsAreTheDescriptorNames)
{
    const SceneGraphNames& names = sgNames();
    EXPECT_EQ(AllPropertyDescriptors::at(PropId::Continuation)->name(), names.Continuation);
    EXPECT_EQ(AllPropertyDescriptors::at(PropId::KeyLocation)->name(), names.KeyLocation);
    EXPECT_EQ(AllPropertyDescriptors::at(PropId::Completed)->name(), names.Completed);
    EXPECT_EQ(AllPropertyDescriptors::at(PropId::SyncFinishedTrigger)->name(), names.SyncFinishedTrigger);
    // Three different properties share the name "Angle", so a name alone does not identify a
    // property; the id is needed for that. The id is streamed so that a failure tells which of the
    // three differs.
    for (std::uint32_t id : {PropId::Angle, PropId::PathAngle, PropId::FontAngle})
        EXPECT_EQ(AllPropertyDescriptors::at(id)->name(), names.Angle) << id;
    for (std::uint32_t id : {PropId::PathLocation, PropId::Location, PropId::ViewportLocation})
        EXPECT_EQ(AllPropertyDescriptors::at(id)->name(), names.Location) << id;
    // The Y parts of several locations carry the short name "Y", without the name of the location
    // they belong to.
    for (std::uint32_t id : {PropId::LocationY, PropId::SelectionLocationY, PropId::PathY})
        EXPECT_EQ(AllPropertyDescriptors::at(id)->name(), names.Y) << id;
    // The dotted path is an atom of its own text.
    EXPECT_NE(names.JointLocationX, names.X);
    // The dots are plain characters of a single atom here. Looking up "X" therefore never matches
    // the constant for "Joint.Location.X".
    EXPECT_EQ(names.JointLocationX.view(), "Joint.Location.X");
}
