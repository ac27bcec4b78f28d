#pragma once
// What a screen component asks of its behaviour children, and what input nodes
// ask of screen components. Behaviours (category 5) answer QueryInterface kind 7
// with their MBehavior and kind 9 with their ICommandTarget; the component asks
// its enabled behaviours for a cursor (the first non-zero answer wins), for
// their consent to a focus change (all must agree) and offers them commands in
// child order. Screen components implement IScreenComponent. Main thread only.
#include "foundation/Geometry.h"

#include <cstdint>

namespace TW {

class ISceneGNode;
struct ToolCommand;

// A node of a behaviour class (category 5); false for null.
bool isBehaviorNode(const ISceneGNode* node);

class MBehavior {
public:
    virtual ~MBehavior() = default;
    // The cursor the behaviour wants; 0 for no opinion.
    virtual std::int32_t cursorQuery() = 0;
    // Whether the component may gain (or lose) the keyboard focus.
    virtual bool focusChangeQuery(bool gaining) = 0;
    virtual bool thirdQuery() { return false; }
};

class ICommandTarget {
public:
    virtual ~ICommandTarget() = default;
    // True when the command was taken.
    virtual bool takeCommand(ToolCommand& command) = 0;
};

class IScreenComponent {
public:
    virtual ~IScreenComponent() = default;
    // The component's rectangle on the desktop (left, top, right, bottom).
    virtual IRect desktopRect() const = 0;
    // The focus operation: told it gains or loses the keyboard focus; answers
    // whether it accepts. A node without it accepts.
    virtual bool setFocus(bool gaining) = 0;
};

} // namespace TW
