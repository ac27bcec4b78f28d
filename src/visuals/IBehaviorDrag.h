#pragma once
// IBehaviorDrag (class 61): makes its parent node (a screen component) draggable
// with the mouse. A press captures the mouse; the drag starts beyond 6 pixels
// (or at once in sticky mode, where a second click drops); the dragged node, or
// a clone of another node, follows the pointer, kept inside its container's
// area when asked. Drop targets hear of the drag through "DragCmd" commands and
// answer what happens at the drop: stay, slide back, snap, re-parent, hide or
// delete. The scene script hears the stages through handlers named after the
// behaviour.
//
// The dragged node, the drop handler and the containers are held as node
// handles: one deleted during a drag is never touched.
#include "foundation/Geometry.h"
#include "foundation/TWString.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MBehavior.h"

#include <cstdint>

namespace TW {

class IBehaviorDrag : public ISceneGNode, public MBehavior {
public:
    // Script handlers the scene has.
    static constexpr std::uint32_t DraggingBit = 0x1;
    static constexpr std::uint32_t DragStartBit = 0x2;
    static constexpr std::uint32_t OwnNameBit = 0x4;
    static constexpr std::uint32_t DragCompletedBit = 0x8;
    // Bits of the stored flag word.
    static constexpr std::uint16_t DisableOnDropFlag = 0x1;
    static constexpr std::uint16_t AllowStickyDragFlag = 0x2;
    static constexpr std::uint16_t SnapToMouseFlag = 0x4;
    // States.
    static constexpr std::int32_t Idle = 0;
    static constexpr std::int32_t Pressed = 1;
    static constexpr std::int32_t Dragging = 2;
    // Beyond this many pixels from the press a drag starts (compared squared).
    static constexpr std::int32_t kThreshold = 6;
    // Format versions at which the stored form changed.
    static constexpr std::uint32_t kFloatRectVersion = 0x90003; // before: an integer rectangle
    static constexpr std::uint32_t kParentPathVersion = 0x90025; // before: no ParentWhenDragging
    static constexpr std::uint32_t kStickyVersion = 0x90027; // before: sticky drag forced on

    explicit IBehaviorDrag(const char* name = nullptr);
    IBehaviorDrag(const IBehaviorDrag& other);
    IBehaviorDrag& operator=(const IBehaviorDrag&) = delete;
    ~IBehaviorDrag() override = default;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void SetInputEnabled(bool enabled) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    ISceneGNode* Clone() const override { return new IBehaviorDrag(*this); }
    bool Validate() override { return true; }
    int QueryInterface(std::int32_t kind, void** out) override;
    void BubbleNotification(SceneNotification& notification) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // MBehavior: 1 while sliding back, else the drag cursor (6 idle or pressed,
    // 8 dragging, 7 over a drop area that would take the drop).
    std::int32_t cursorQuery() override;
    bool focusChangeQuery(bool) override { return true; }

    // Settings.
    const TWString& nodeToClone() const { return m_nodeToClone; }
    void setNodeToClone(const TWString& path) { m_nodeToClone = path; }
    const TWString& parentWhenDragging() const { return m_parentWhenDragging; }
    void setParentWhenDragging(const TWString& path) { m_parentWhenDragging = path; }
    const TWString& dropCmdName() const { return m_dropCmd; }
    void setDropCmdName(const TWString& text) { m_dropCmd = text; }
    std::int32_t constrainTo() const { return m_constrainTo; }
    // Also clears the inset rectangle.
    void setConstrainTo(std::int32_t mode);
    const FRect& insets() const { return m_rect; }
    void setInsets(const FRect& rect) { m_rect = rect; }
    bool flag(std::uint16_t bit) const { return (baseflags() & bit) != 0; }
    void setFlag(std::uint16_t bit, bool on) { setBaseflag(bit, on); }

    // State, for the components and tests.
    std::int32_t state() const { return m_state; }
    bool isReturning() const { return m_returning; }
    bool isCloneBehaviour() const { return m_cloneBehaviour; }
    ISceneGNode* draggedNode() const;
    std::uint32_t handlerBits() const { return m_handlers; }
    const FRect& clampRect() const { return m_clamp; }
    const FloatPoint& startPosition() const { return m_startPos; }
    // The container's area in its children's coordinates, less the insets of
    // this behaviour and of the container's first drop behaviour; all zero
    // without a container.
    FRect containerArea(ISceneGNode* node) const;
    // The class-wide drag cursor.
    static std::int32_t dragCursor();

private:
    bool beyondThreshold(const IEvent& event) const;
    bool startDrag(IEvent* event);
    void dragStep(IEvent* event);
    // Moves the node by the offset, kept inside its container's area when
    // constrained; true when it moved.
    bool moveBy(ISceneGNode* node, float dx, float dy);
    void dropNow(IEvent* event);
    void endDrag(bool cancelled, IEvent* event);
    void slideTo(ISceneGNode* node, FloatPoint to);
    void finishDrag();
    void probeHandlers();
    void releaseCapture();
    // The parent stops being the runtime's key edit control.
    void releaseKeyEdit();
    void sendDragCommand(ISceneGNode* receiver, std::int32_t stage, IEvent* event);

    TWString m_nodeToClone;
    TWString m_parentWhenDragging;
    TWString m_dropCmd;
    std::int32_t m_constrainTo = 0;
    FRect m_rect;

    std::int32_t m_state = Idle;
    std::int32_t m_pressX = 0, m_pressY = 0;
    std::int32_t m_lastX = 0, m_lastY = 0;
    FloatPoint m_startPos;
    std::uint32_t m_dragged = 0;
    std::uint32_t m_dropHandler = 0;
    std::uint32_t m_home = 0;
    std::int32_t m_homeIndex = -1;
    std::uint32_t m_final = 0;
    std::int32_t m_finalIndex = -1;
    FRect m_clamp;
    std::uint32_t m_handlers = 0;
    bool m_cloneBehaviour = false;
    bool m_returning = false;
    bool m_deleteAtEnd = false;
    bool m_lastCancel = false;
};

ISceneGNode* makeBehaviorDrag();

} // namespace TW
