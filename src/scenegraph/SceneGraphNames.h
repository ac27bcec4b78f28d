#pragma once
// The scene graph's fixed vocabulary of interned names, made once on first use so
// that code compares names by atom identity. Constants of the same text are the
// same atom, also as the name of a property descriptor.
#include "foundation/NameAtom.h"

namespace TW {

struct SceneGraphNames {
    SceneGraphNames();

    // The name of an unnamed thing.
    const NameAtom Empty;

    // Property names that code uses outside the descriptor table.
    const NameAtom Continuation; // "~": a further value of the property before it
    const NameAtom Angle;
    const NameAtom Location;
    const NameAtom KeyLocation;
    const NameAtom X;
    const NameAtom Y;
    const NameAtom Completed;
    const NameAtom SyncFinishedTrigger;
    // Dotted property paths (drag behaviour and flow layout).
    const NameAtom JointLocation;
    const NameAtom JointLocationX;
    const NameAtom JointLocationY;

    // Input events.
    const NameAtom OnBrowseEnter;
    const NameAtom OnBrowseLeave;
    const NameAtom OnBrowseOver;
    const NameAtom OnButtonPressed;
    const NameAtom OnButtonReleased;
    const NameAtom OnKeyboardChar;
    const NameAtom OnPointerMoved;
    const NameAtom OnIme;
    const NameAtom OnFocusChange;
    const NameAtom OnSetCursor;
    const NameAtom OnButton;
    // Scenes and scene graphs.
    const NameAtom OnEnter;
    const NameAtom OnExit;
    const NameAtom OnStart;
    const NameAtom OnInactivity;
    const NameAtom OnSystemNotification;
    // Commands and messages.
    const NameAtom OnCommand;
    const NameAtom OnMessage;
    // Node life.
    const NameAtom OnFinished;
    const NameAtom OnDeactivate;
    const NameAtom OnCompleted;
    // Edit controls.
    const NameAtom OnClicked;
    const NameAtom PrefilterKeys;
    const NameAtom OnTextChanged;
    // Drag and drop.
    const NameAtom OnDragStart;
    const NameAtom OnDragging;
    const NameAtom OnDragCompleted;
    const NameAtom OnDragOver;
    const NameAtom OnDropCompleted;

    // Well-known child nodes.
    const NameAtom ClientArea;
    const NameAtom DefaultView;
    const NameAtom Contents;
    const NameAtom Shortcuts;
    const NameAtom ViewGroup;
    const NameAtom Proxy;
    const NameAtom AudioTracks;         // "_Audio Tracks"
    const NameAtom Markers;             // "_Markers"
    const NameAtom ActorTransitions;    // "_Actor Transitions"
    const NameAtom MGroup;
    const NameAtom AudioPinConnections; // "_AudioPinConnections"
    const NameAtom Guide;
    const NameAtom Thumb;
    const NameAtom Mouth1;
    const NameAtom States;

    // Button behaviour states.
    const NameAtom Up;
    const NameAtom Down;
    const NameAtom DownNotHi;
    const NameAtom Hilited;
    const NameAtom Disabled;

    // Regions of the box layout.
    const NameAtom RegionT;
    const NameAtom RegionB;
    const NameAtom RegionL;
    const NameAtom RegionR;
    const NameAtom RegionC;
    const NameAtom RegionTL;
    const NameAtom RegionTR;
    const NameAtom RegionBL;
    const NameAtom RegionBR;

    // Called on every script object when the script engine goes away.
    const NameAtom Finalize;          // "finalize"
    // Marker counted among the text runs while words are highlighted.
    const NameAtom HighlightNextWord; // "highlightNextWord"
    // A class name compared as an atom.
    const NameAtom UIButtonBehaviorFSM; // "UIButtonBehavior_FSM"
};

// Made on first use, thread-safe; valid until the exit handlers free the atoms.
const SceneGraphNames& sgNames();

} // namespace TW
