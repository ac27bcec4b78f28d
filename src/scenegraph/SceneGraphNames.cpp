/*
 * Interns a fixed list of names once and shares the result through one read-only object. The
 * constructor passes the texts through a short local helper, and sgNames builds that object at its
 * first call. Code then compares a name with a member of it instead of comparing characters.
 */
#include "scenegraph/SceneGraphNames.h"

#include "platform/NeverDestroyed.h"

namespace TW {

namespace {
// intern answers the same atom for equal text, so a name read from elsewhere equals the constant
// when its characters match exactly.
NameAtom n(const char* text)
{
    return NameAtomTable::intern(text);
}
} // namespace

// Members are initialised in the order of their declaration, so a new name goes at the same place
// in both lists. The text decides the identity, not the member's name: RegionTL is the atom "TL",
// and JointLocationX is one atom "Joint.Location.X", dots included.
SceneGraphNames::SceneGraphNames()
    : Empty(NameAtomTable::emptyAtom()), Continuation(n("~")), Angle(n("Angle")), Location(n("Location")),
      KeyLocation(n("KeyLocation")), X(n("X")), Y(n("Y")), Completed(n("Completed")),
      SyncFinishedTrigger(n("SyncFinishedTrigger")), JointLocation(n("Joint.Location")),
      JointLocationX(n("Joint.Location.X")), JointLocationY(n("Joint.Location.Y")), OnBrowseEnter(n("OnBrowseEnter")),
      OnBrowseLeave(n("OnBrowseLeave")), OnBrowseOver(n("OnBrowseOver")), OnButtonPressed(n("OnButtonPressed")),
      OnButtonReleased(n("OnButtonReleased")), OnKeyboardChar(n("OnKeyboardChar")),
      OnPointerMoved(n("OnPointerMoved")), OnIme(n("OnIme")), OnFocusChange(n("OnFocusChange")),
      OnSetCursor(n("OnSetCursor")), OnButton(n("OnButton")), OnEnter(n("OnEnter")), OnExit(n("OnExit")),
      OnStart(n("OnStart")), OnInactivity(n("OnInactivity")), OnSystemNotification(n("OnSystemNotification")),
      OnCommand(n("OnCommand")), OnMessage(n("OnMessage")), OnFinished(n("OnFinished")),
      OnDeactivate(n("OnDeactivate")), OnCompleted(n("OnCompleted")), OnClicked(n("OnClicked")),
      PrefilterKeys(n("PrefilterKeys")), OnTextChanged(n("OnTextChanged")), OnDragStart(n("OnDragStart")),
      OnDragging(n("OnDragging")), OnDragCompleted(n("OnDragCompleted")), OnDragOver(n("OnDragOver")),
      OnDropCompleted(n("OnDropCompleted")), ClientArea(n("ClientArea")), DefaultView(n("DefaultView")),
      Contents(n("Contents")), Shortcuts(n("Shortcuts")), ViewGroup(n("ViewGroup")), Proxy(n("Proxy")),
      AudioTracks(n("_Audio Tracks")), Markers(n("_Markers")), ActorTransitions(n("_Actor Transitions")),
      MGroup(n("MGroup")), AudioPinConnections(n("_AudioPinConnections")), Guide(n("Guide")), Thumb(n("Thumb")),
      Mouth1(n("Mouth1")), States(n("States")), Up(n("Up")), Down(n("Down")), DownNotHi(n("DownNotHi")),
      Hilited(n("Hilited")), Disabled(n("Disabled")), RegionT(n("T")), RegionB(n("B")), RegionL(n("L")),
      RegionR(n("R")), RegionC(n("C")), RegionTL(n("TL")), RegionTR(n("TR")), RegionBL(n("BL")), RegionBR(n("BR")),
      Finalize(n("finalize")), HighlightNextWord(n("highlightNextWord")),
      UIButtonBehaviorFSM(n("UIButtonBehavior_FSM"))
{
}

const SceneGraphNames& sgNames()
{
    // The static runs the constructor at the first call; later calls return the same object.
    static const NeverDestroyed<SceneGraphNames> names;
    return *names;
}

} // namespace TW
