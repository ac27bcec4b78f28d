#pragma once
// A group with a rectangle of its own whose children a layout manager places.
// The frame owns exactly one layout, runs it when its children, its rectangle or
// its settings changed (or at every bounds pass with "AutoRecalculate"), can fit
// itself into the enclosing screen component and answers the size-and-move
// interface like the visuals.
#include "scenegraph/MGroup.h"
#include "visuals/ALayout.h"
#include "visuals/MSizeMove.h"

#include <cstdint>
#include <memory>

namespace TW {

namespace LayoutFrameFormat {
inline constexpr std::uint32_t ExtraFloats = 0x80008; // below: four more floats after the flags
inline constexpr std::uint32_t LayoutKind = 0x80006; // from here: the layout's kind and record
inline constexpr std::uint32_t Duration = 0x90027; // from here: the animation duration
} // namespace LayoutFrameFormat

class ILayoutFrame : public MGroup, public MSizeMove {
public:
    explicit ILayoutFrame(const char* name = nullptr);
    // Rectangles, a clone of the layout, duration, locks, size to parent and the
    // dirty flag; the effective rectangle cleared and auto recalculate set. No children.
    ILayoutFrame(const ILayoutFrame& other);
    ~ILayoutFrame() override;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool updateBounds(UpdateFrame& frame) override;
    bool isSizedToParent() const override;
    void sizeToParent() override;
    void invalidate(DirtyList& dirty) override;
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    int QueryInterface(std::int32_t kind, void** out) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    bool AddChild(ISceneGNode* node, std::int32_t index = -1) override;
    bool RemoveChildAt(std::int32_t index, bool unregister) override;
    // Marks the layout dirty, except while the layout itself runs.
    void invalidateLayout() override;

    // MSizeMove: "Rect" is the world rectangle.
    FloatPoint getLocation() const override;
    void setLocation(const FloatPoint& point, bool force) override;
    void moveBy(float dx, float dy, bool force) override;
    float getWidth() const override { return m_worldRect.right - m_worldRect.left; }
    float getHeight() const override { return m_worldRect.bottom - m_worldRect.top; }
    void setDims(float width, float height, bool force) override;
    FRect getRect(std::int32_t) const override { return m_worldRect; }
    FRect getBounds() const override { return m_worldRect; }
    IRect getScreenRect() const override { return m_drawnRect; }
    void setRect(const FRect& rect, bool force) override;
    FRect getFinalRect() const override { return m_effectiveRect; }
    std::int32_t getLockPosition() const override { return m_lockPosition; }
    void setLockPosition(std::int32_t mode) override;
    std::int32_t getLockDimensions() const override { return m_lockDimensions; }
    void setLockDimensions(std::int32_t mode) override;
    bool isSizeToEnclosingActor() const override { return m_sizeToParent; }
    void setSizeToEnclosingActor(bool on, const FRect* insets) override;
    const FRect& getInsets() const override;

    // The old layout goes; the new one takes its insets, area, frame, paddings and alignment.
    void setLayout(std::unique_ptr<ALayout> layout);
    // Through the factory; a code that makes no layout changes nothing.
    void setLayoutKind(std::int32_t code);
    void setPadding(float row, float column);
    void setAlignment(std::uint32_t flags);
    void recalculateLayout();
    void updateEffectiveRect();

    ALayout* layout() const { return m_layout.get(); }
    const FRect& worldRect() const { return m_worldRect; }
    const FRect& effectiveRect() const { return m_effectiveRect; }
    bool layoutDirty() const { return m_layoutDirty; }
    bool recalculating() const { return m_recalculating; }
    bool autoRecalculate() const { return m_autoRecalculate; }
    void setAutoRecalculate(bool on) { m_autoRecalculate = on; }
    float animationDuration() const { return m_duration; }

private:
    IRect m_drawnRect;
    FRect m_worldRect{0.0f, 0.0f, 100.0f, 100.0f};
    FRect m_effectiveRect;
    std::unique_ptr<ALayout> m_layout;
    float m_duration = 0.0f;
    std::int32_t m_lockPosition = 0;
    std::int32_t m_lockDimensions = 0;
    bool m_sizeToParent = false;
    bool m_recalculating = false;
    bool m_layoutDirty = true;
    bool m_autoRecalculate = true;
    FRect m_floatBounds;
};

ISceneGNode* makeLayoutFrame();

} // namespace TW
