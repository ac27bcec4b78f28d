/*
 * Supplies the default bodies of the visitor's operations and a dispatch by number in two steps:
 * visitSlotOf turns a class description into a slot, and visitBySlot calls that slot's operation
 * with a node. The first step reads a table built once from the node class keys and climbs the
 * parent chain for a description the table lacks. The default bodies and the dispatching switch
 * are both expanded from TW_VISITOR_SLOTS, so they follow the declarations by themselves;
 * slotOfClass is written by hand and has to be extended when a class gains an operation.
 */
#include "scenegraph/IVisitor.h"

#include "platform/NeverDestroyed.h"
#include "scenegraph/IAssetBag.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassDescription.h"

#include <unordered_map>

namespace TW {

// One forwarding body per row of the slot list: the row for slot 10 becomes
// IVisitor::visitGroup(MGroup* node), which calls visit(node). Passing an MGroup or IAssetBag
// pointer to visit converts it to its ISceneGNode base, so both classes must be complete here, not
// just forward declared as in the header.
#define TW_VISITOR_DEFINE(slot, operation, type)                                                                       \
    void IVisitor::operation(type* node)                                                                               \
    {                                                                                                                  \
        visit(node);                                                                                                   \
    }
TW_VISITOR_SLOTS(TW_VISITOR_DEFINE)
#undef TW_VISITOR_DEFINE

namespace {

// Several classes may share one slot: the group-like classes below all yield slot 10, and the
// first five yield slot 2. The result must be the slot that the class's own accept uses, otherwise
// dispatch by number and dispatch through accept would reach different operations for the same
// node.
int slotOfClass(NodeClass key)
{
    switch (key) {
    case NodeClass::ISceneGNode:
    case NodeClass::UIRadioButtonBehavior:
    case NodeClass::IPropSetterNode:
    case NodeClass::INodeReference:
    case NodeClass::AFactoryNode:
        return VisitSlot::visitSceneGNode;
    case NodeClass::IAudioTrack2:
        return VisitSlot::visitAudioTrack2;
    case NodeClass::IPaletteNode:
        return VisitSlot::visitPaletteNode;
    case NodeClass::IMethod:
        return VisitSlot::visitMethod;
    case NodeClass::ABehaviorScreenComponent:
        return VisitSlot::visitBehaviorScreenComponent;
    case NodeClass::MGroup:
    case NodeClass::IClassNode:
    case NodeClass::FileBase:
    case NodeClass::IScene:
    case NodeClass::ISyncPtGroup:
        return VisitSlot::visitGroup;
    case NodeClass::AVisual:
        return VisitSlot::visitVisual;
    case NodeClass::IScript:
        return VisitSlot::visitScript;
    case NodeClass::IProtoRef:
        return VisitSlot::visitProtoRef;
    case NodeClass::IDataTable:
        return VisitSlot::visitDataTable;
    case NodeClass::IDataGridNode:
        return VisitSlot::visitDataGridNode;
    case NodeClass::UIDialogBehavior:
        return VisitSlot::visitDialogBehavior;
    case NodeClass::IBehaviorDrag:
        return VisitSlot::visitBehaviorDrag;
    case NodeClass::IBehaviorDrop:
        return VisitSlot::visitBehaviorDrop;
    case NodeClass::UIButtonBehavior_FSM:
        return VisitSlot::visitButtonBehaviorFSM;
    case NodeClass::IViewNodeProxy:
        return VisitSlot::visitViewNodeProxy;
    case NodeClass::ISwitchNode:
        return VisitSlot::visitSwitchNode;
    case NodeClass::UIScreenComponent:
        return VisitSlot::visitScreenComponent;
    case NodeClass::IAssetBag:
        return VisitSlot::visitAssetBag;
    case NodeClass::ISequence:
        return VisitSlot::visitSequence;
    case NodeClass::IProtoNode:
        return VisitSlot::visitProtoNode;
    case NodeClass::UIButton:
        return VisitSlot::visitButton;
    case NodeClass::UIListBox:
        return VisitSlot::visitListBox;
    case NodeClass::UIMultiLineEdit:
        return VisitSlot::visitMultiLineEdit;
    case NodeClass::UIScrollbar:
        return VisitSlot::visitScrollbar;
    case NodeClass::UIScrollingForm:
        return VisitSlot::visitScrollingForm;
    case NodeClass::UISingleLineEdit:
        return VisitSlot::visitSingleLineEdit;
    case NodeClass::UITextCursor:
        return VisitSlot::visitTextCursor;
    case NodeClass::UIWindow:
        return VisitSlot::visitWindow;
    case NodeClass::UIFrameDrawn:
        return VisitSlot::visitFrameDrawn;
    case NodeClass::IVisualImage:
        return VisitSlot::visitVisualImage;
    case NodeClass::IVisualText:
        return VisitSlot::visitVisualText;
    case NodeClass::IVisualPanel:
        return VisitSlot::visitVisualPanel;
    case NodeClass::IVisualLine2d:
        return VisitSlot::visitVisualLine2d;
    case NodeClass::ISimpleShape2d:
        return VisitSlot::visitSimpleShape2d;
    case NodeClass::IVisualPolygon2d:
        return VisitSlot::visitVisualPolygon2d;
    case NodeClass::ICustomShape2d:
        return VisitSlot::visitCustomShape2d;
    case NodeClass::IPause:
        return VisitSlot::visitPause;
    case NodeClass::ITimeline:
        return VisitSlot::visitTimeline;
    case NodeClass::ITimeline2:
        return VisitSlot::visitTimeline2;
    case NodeClass::IAudioTrackGroup:
        return VisitSlot::visitAudioTrackGroup;
    case NodeClass::IActorTransitions:
        return VisitSlot::visitActorTransitions;
    case NodeClass::IFactoryPath2dNode:
        return VisitSlot::visitFactoryPath2dNode;
    case NodeClass::IJointNode:
        return VisitSlot::visitJointNode;
    case NodeClass::ICanvasNode:
        return VisitSlot::visitCanvasNode;
    case NodeClass::IFactoryNumericNode:
        return VisitSlot::visitFactoryNumericNode;
    case NodeClass::IPinConnectionsNode:
        return VisitSlot::visitPinConnectionsNode;
    case NodeClass::ILayoutFrame:
        return VisitSlot::visitLayoutFrame;
    case NodeClass::IDataFileNode:
        return VisitSlot::visitDataFileNode;
    case NodeClass::IListenerNode:
        return VisitSlot::visitListenerNode;
    // These get slot 0 explicitly; without their cases they would drop to the final return and be
    // visited as plain scene nodes.
    case NodeClass::IVisualPen:
    case NodeClass::AShapeNode:
    case NodeClass::AVisualRect:
        return VisitSlot::None;
    }
    // Reached by a key without a case above. The switch has no default label, which lets a
    // compiler with enum warnings point out an enumerator that was forgotten.
    return VisitSlot::visitSceneGNode;
}

// The map is keyed by the address of the description, not by its contents, so a lookup hits only
// for the very object that nodeClassDescription returns.
const std::unordered_map<const ISceneGNodeClassDescription*, int>& slotsByDescription()
{
    // The lambda runs once, on the first call; initialization of a function-local static is
    // thread-safe, and afterwards the map is only read.
    static const NeverDestroyed<std::unordered_map<const ISceneGNodeClassDescription*, int>> table([] {
        std::unordered_map<const ISceneGNodeClassDescription*, int> t;
        for (std::size_t key = 0; key < kNodeClassCount; ++key) {
            const auto k = static_cast<NodeClass>(key);
            // emplace does not overwrite: if two keys gave the same description, the slot of the
            // lower key would stay.
            t.emplace(&nodeClassDescription(k), slotOfClass(k));
        }
        return t;
    }());
    return *table;
}

// Left without a definition on purpose of the type check: a row of the slot list that names a
// parameter type with no specialization below fails to compile in visitBySlot.
template <class T>
struct VisitorCast;
template <>
struct VisitorCast<ISceneGNode> {
    static ISceneGNode* from(ISceneGNode* node) { return node; }
};
template <>
struct VisitorCast<MGroup> {
    // The group test is the node's own asGroup answer, and a null node yields null instead of
    // being dereferenced.
    static MGroup* from(ISceneGNode* node) { return node ? node->asGroup() : nullptr; }
};
template <>
struct VisitorCast<IAssetBag> {
    static IAssetBag* from(ISceneGNode* node) { return dynamic_cast<IAssetBag*>(node); }
};

} // namespace

// The walk starts at the description itself and ends at the first one found in the table. A found
// slot 0 also ends it, so a class derived from one that calls no visitor gets 0 as well and does
// not climb further to a base with an operation.
int visitSlotOf(const ISceneGNodeClassDescription* description)
{
    const auto& table = slotsByDescription();
    // A class of its own takes its nearest described base's operation.
    for (const ISceneGNodeClassDescription* d = description; d; d = d->parentDescription()) {
        auto it = table.find(d);
        if (it != table.end())
            return it->second;
    }
    // Also the answer for a null description, since the loop then never runs.
    return VisitSlot::visitSceneGNode;
}

// A null node is not filtered out: for slots 1 to 66 the casts give null and the visitor's visit
// receives it, so a visitor used this way must cope with null or the caller must check first.
void visitBySlot(IVisitor& visitor, int slot, ISceneGNode* node)
{
    switch (slot) {
    case VisitSlot::Generic:
        visitor.visit(node);
        return;
// Expands to one case per row. Slot 25 with a group node calls visitSwitchNode with the MGroup
// pointer; with a node whose asGroup gives null it calls visit with the original pointer. A slot
// number used twice in the list would produce a duplicate case label and not compile.
#define TW_VISITOR_CALL(number, operation, type)                                                                       \
    case number:                                                                                                       \
        if (type* typed = VisitorCast<type>::from(node))                                                               \
            visitor.operation(typed);                                                                                  \
        else                                                                                                           \
            visitor.visit(node);                                                                                       \
        return;
        TW_VISITOR_SLOTS(TW_VISITOR_CALL)
#undef TW_VISITOR_CALL
    default:
        return;
    }
}

} // namespace TW
