#pragma once
// What the drag and drop behaviours say to each other and to the components
// they sit in: the "DragCmd" command, a component's command entry, and the
// coordinate helpers both sides share. Main thread only.
#include "foundation/Geometry.h"
#include "foundation/TWString.h"
#include "scenegraph/SceneServices.h"

#include <cstdint>

namespace TW {

class IEvent;
class ISceneGNode;
class MGroup;

namespace DragStage {
inline constexpr std::int32_t Started = 0;
inline constexpr std::int32_t Dragging = 1;
inline constexpr std::int32_t Dropped = 2;
inline constexpr std::int32_t Completed = 3;
} // namespace DragStage

// The command a drag sends to drop targets; its target text is "DragCmd" and
// its sender the dragged node. A drop target that takes it sets word1 (handled)
// and word2 (the handle of the node that handled it), and answers the action,
// the path and the snap flag.
struct DragCommand : ToolCommand {
    DragCommand(const TWString& commandText, ISceneGNode* dragged, std::int32_t stage, IEvent* event, bool constrained);

    bool handled() const { return word1 != 0; }
    void setHandledBy(ISceneGNode* node);
    // The node that took it; null when none (or it is gone).
    ISceneGNode* resultNode() const;

    TWString commandText; // the drag's DropCmdName
    TWString targetPath; // answered by the drop target (action 7)
    std::int32_t stage = 0;
    std::int32_t dropAction = 0;
    bool snap = false;
    IEvent* event = nullptr; // none for stage 3
    bool constrained = false;
};

// A screen component's command entry, when it has one of its own.
class IComponentCommandEntry {
public:
    virtual ~IComponentCommandEntry() = default;
    virtual bool deliverCommand(ToolCommand& command) = 0;
};

// Offers a command to the group's behaviour children (category 5) that take
// commands, in child order, until one takes it. A behaviour that leaves the
// group or is deleted while an earlier one takes the command is skipped.
bool offerCommandToBehaviours(MGroup& group, ToolCommand& command);

// Delivers a command to a screen component: its own entry when it has one;
// otherwise its behaviour children (category 5) that take commands, in child
// order, until one takes it, then its script's name + "OnCommand" (taken when
// it answers true). False for no component.
bool deliverComponentCommand(ISceneGNode* component, ToolCommand& command);

// The pointer events a drag follows and drop targets hear about (moves, enters
// and leaves).
bool isDragPointerKind(std::int32_t kind);

// True when the node answers as a screen component.
bool isScreenComponent(ISceneGNode* node);
// The nearest screen-component ancestor of the node (not the node itself).
ISceneGNode* screenComponentAbove(const ISceneGNode* node);

// The node's position space (its parent's coordinates) onto the desktop, where
// pointer events and hit tests are: through the view that shows the node's scene.
AffineTransform2D positionSpaceToDesktop(const ISceneGNode* node);
// A desktop point in the node's position space.
FloatPoint desktopToPositionSpace(const ISceneGNode* node, float x, float y);
// A point of one group's child space in another's (null: the desktop).
FloatPoint convertBetweenSpaces(const ISceneGNode* fromGroup, const ISceneGNode* toGroup, FloatPoint p);

// A rectangle shrunk by insets: left and top grow, right and bottom shrink; a
// right below the left becomes the left, a bottom above the top the top.
FRect shrinkByInsets(const FRect& rect, const FRect& insets);

// The node's rectangle in its position space (size-and-move), or an empty one.
FRect positionRectOf(ISceneGNode* node);

} // namespace TW
