#pragma once
// Double dispatch over the node classes. A node's accept calls the one visitor
// operation of its class with the node and does nothing else: children are not
// visited, so a visitor that walks a tree calls accept on the children itself
// (typically from its group operation).
//
// Every class operation defaults to the generic visit, so a concrete visitor
// defines visit and overrides only the classes it treats apart. The operations
// are numbered (their slot, 2 to 66, in this order); numbers that belong to no
// class are kept as reserved operations so that the numbering never shifts.
// A class built in a higher library calls its own operation from its accept;
// a class without one inherits its base's accept.
//
// Visitors run on the thread that runs the scenes.
#include <cstdint>

namespace TW {

class IAssetBag;
class ISceneGNode;
class ISceneGNodeClassDescription;
class MGroup;

// slot, operation, parameter type
#define TW_VISITOR_SLOTS(X)                                                                                            \
    X(2, visitSceneGNode, ISceneGNode)                                                                                 \
    X(3, visitAudioTrack2, ISceneGNode)                                                                                \
    X(4, reserved4, ISceneGNode)                                                                                       \
    X(5, visitPaletteNode, ISceneGNode)                                                                                \
    X(6, reserved6, ISceneGNode)                                                                                       \
    X(7, reserved7, ISceneGNode)                                                                                       \
    X(8, visitMethod, ISceneGNode)                                                                                     \
    X(9, visitBehaviorScreenComponent, ISceneGNode)                                                                    \
    X(10, visitGroup, MGroup)                                                                                          \
    X(11, visitVisual, ISceneGNode)                                                                                    \
    X(12, visitScript, ISceneGNode)                                                                                    \
    X(13, visitProtoRef, MGroup)                                                                                       \
    X(14, visitDataTable, ISceneGNode)                                                                                 \
    X(15, visitDataGridNode, ISceneGNode)                                                                              \
    X(16, reserved16, ISceneGNode)                                                                                     \
    X(17, visitDialogBehavior, ISceneGNode)                                                                            \
    X(18, reserved18, ISceneGNode)                                                                                     \
    X(19, reserved19, ISceneGNode)                                                                                     \
    X(20, reserved20, ISceneGNode)                                                                                     \
    X(21, visitBehaviorDrag, ISceneGNode)                                                                              \
    X(22, visitBehaviorDrop, ISceneGNode)                                                                              \
    X(23, visitButtonBehaviorFSM, ISceneGNode)                                                                         \
    X(24, visitViewNodeProxy, ISceneGNode)                                                                             \
    X(25, visitSwitchNode, MGroup)                                                                                     \
    X(26, visitScreenComponent, MGroup)                                                                                \
    X(27, visitAssetBag, IAssetBag)                                                                                    \
    X(28, visitSequence, MGroup)                                                                                       \
    X(29, visitProtoNode, MGroup)                                                                                      \
    X(30, reserved30, ISceneGNode)                                                                                     \
    X(31, reserved31, ISceneGNode)                                                                                     \
    X(32, visitButton, MGroup)                                                                                         \
    X(33, reserved33, ISceneGNode)                                                                                     \
    X(34, visitListBox, MGroup)                                                                                        \
    X(35, visitMultiLineEdit, MGroup)                                                                                  \
    X(36, visitScrollbar, MGroup)                                                                                      \
    X(37, visitScrollingForm, MGroup)                                                                                  \
    X(38, visitSingleLineEdit, MGroup)                                                                                 \
    X(39, visitTextCursor, MGroup)                                                                                     \
    X(40, visitWindow, MGroup)                                                                                         \
    X(41, reserved41, ISceneGNode)                                                                                     \
    X(42, reserved42, ISceneGNode)                                                                                     \
    X(43, reserved43, ISceneGNode)                                                                                     \
    X(44, visitFrameDrawn, MGroup)                                                                                     \
    X(45, visitVisualImage, ISceneGNode)                                                                               \
    X(46, visitVisualText, ISceneGNode)                                                                                \
    X(47, visitVisualPanel, ISceneGNode)                                                                               \
    X(48, visitVisualLine2d, ISceneGNode)                                                                              \
    X(49, visitSimpleShape2d, ISceneGNode)                                                                             \
    X(50, visitVisualPolygon2d, ISceneGNode)                                                                           \
    X(51, visitCustomShape2d, ISceneGNode)                                                                             \
    X(52, visitPause, ISceneGNode)                                                                                     \
    X(53, visitTimeline, MGroup)                                                                                       \
    X(54, visitTimeline2, MGroup)                                                                                      \
    X(55, visitAudioTrackGroup, MGroup)                                                                                \
    X(56, visitActorTransitions, ISceneGNode)                                                                          \
    X(57, visitFactoryPath2dNode, ISceneGNode)                                                                         \
    X(58, visitJointNode, MGroup)                                                                                      \
    X(59, visitCanvasNode, MGroup)                                                                                     \
    X(60, visitFactoryNumericNode, ISceneGNode)                                                                        \
    X(61, reserved61, ISceneGNode)                                                                                     \
    X(62, reserved62, ISceneGNode)                                                                                     \
    X(63, visitPinConnectionsNode, ISceneGNode)                                                                        \
    X(64, visitLayoutFrame, MGroup)                                                                                    \
    X(65, visitDataFileNode, ISceneGNode)                                                                              \
    X(66, visitListenerNode, ISceneGNode)

class IVisitor {
public:
    virtual ~IVisitor() = default;

    // Slot 1: every node that has no operation of its own overridden comes here.
    virtual void visit(ISceneGNode* node) = 0;

#define TW_VISITOR_DECLARE(slot, operation, type) virtual void operation(type* node);
    TW_VISITOR_SLOTS(TW_VISITOR_DECLARE)
#undef TW_VISITOR_DECLARE
};

// The slot numbers of the operations; 0 for a class whose accept calls no visitor.
namespace VisitSlot {
inline constexpr int None = 0;
inline constexpr int Generic = 1;
#define TW_VISITOR_SLOT_CONSTANT(slot, operation, type) inline constexpr int operation = slot;
TW_VISITOR_SLOTS(TW_VISITOR_SLOT_CONSTANT)
#undef TW_VISITOR_SLOT_CONSTANT
inline constexpr int Count = 67;
} // namespace VisitSlot

// The operation a node class's accept calls (VisitSlot::None for the classes
// that call none: IVisualPen, AShapeNode and AVisualRect).
int visitSlotOf(const ISceneGNodeClassDescription* description);
// Calls the operation of the slot with the node: the generic visit for slot 1,
// nothing for 0 or an unknown slot. A group slot given a node that is no group
// (or slot 27 a node that is no asset bag) takes the generic visit instead.
void visitBySlot(IVisitor& visitor, int slot, ISceneGNode* node);

} // namespace TW
