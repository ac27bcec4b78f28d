#pragma once
// IBehaviorDrop (class 62): makes its parent screen component a drop target for
// drag behaviours. It takes the "DragCmd" commands that reach the component:
// a drop is accepted when the drag's command text is in the accepted set (an
// empty set accepts all), the pointer is inside the drop area (a constrained
// drag is accepted anywhere) and the script's own-name handler does not answer
// false; it then answers the action, the target path and the snap flag. It
// reports hovering drags ("OnDragOver") and completed drops
// ("OnDropCompleted") to the script and tells the drag its cursor.
#include "foundation/Geometry.h"
#include "foundation/TWString.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MBehavior.h"

#include <cstdint>
#include <set>
#include <string>

namespace TW {

class IBehaviorDrop : public ISceneGNode, public MBehavior, public ICommandTarget {
public:
    static constexpr std::uint32_t DragOverBit = 0x1;
    static constexpr std::uint32_t DropCompletedBit = 0x2;
    static constexpr std::uint32_t OwnNameBit = 0x4;
    // SnapToCenter's bit of the stored flag word.
    static constexpr std::uint16_t SnapToCenterFlag = 0x1;
    // Format versions at which the stored form changed.
    static constexpr std::uint32_t kInsetsVersion = 0x90002; // up to it: no insets
    static constexpr std::uint32_t kParentPathVersion = 0x90025; // before: no ParentWhenDropped

    explicit IBehaviorDrop(const char* name = nullptr);
    IBehaviorDrop(const IBehaviorDrop& other) = default;
    IBehaviorDrop& operator=(const IBehaviorDrop&) = delete;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    ISceneGNode* Clone() const override { return new IBehaviorDrop(*this); }
    bool Validate() override { return true; }
    int QueryInterface(std::int32_t kind, void** out) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // MBehavior: no cursor of its own.
    std::int32_t cursorQuery() override { return 0; }
    bool focusChangeQuery(bool) override { return true; }
    // ICommandTarget: the "DragCmd" stages.
    bool takeCommand(ToolCommand& command) override;

    // The cursor for a drag passing over: 7 when the runtime's last pointer
    // position is inside the drop area, else 8.
    std::int32_t dragCursor() const;
    // The parent component's rectangle less the insets, in its position space;
    // empty without a screen-component ancestor.
    bool dropArea(FRect& area) const;
    // A desktop point inside the area (right and bottom edges outside).
    bool containsDesktopPoint(std::int32_t x, std::int32_t y) const;

    // The set from a text split at spaces and commas; read back joined with ", ".
    void setAcceptDropItems(const TWString& text);
    TWString acceptDropItems() const;
    const std::set<std::string>& acceptedSet() const { return m_accepted; }
    std::int32_t dropAction() const { return m_action; }
    void setDropAction(std::int32_t action) { m_action = action; }
    const TWString& parentWhenDropped() const { return m_parentPath; }
    void setParentWhenDropped(const TWString& path) { m_parentPath = path; }
    bool snapToCenter() const { return (baseflags() & SnapToCenterFlag) != 0; }
    void setSnapToCenter(bool on) { setBaseflag(SnapToCenterFlag, on); }
    const FRect& insets() const { return m_insets; }
    void setInsets(const FRect& insets) { m_insets = insets; }
    std::uint32_t handlerBits() const { return m_handlers; }

private:
    // The script's "OnDragOver" with the event and the dragged node.
    void reportDragOver(IEvent* event, ISceneGNode* dragged);

    std::set<std::string> m_accepted;
    std::int32_t m_action = 0;
    TWString m_parentPath;
    FRect m_insets;
    std::uint32_t m_handlers = 0;
};

ISceneGNode* makeBehaviorDrop();

} // namespace TW
