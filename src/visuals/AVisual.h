#pragma once
// The bases of every drawable node that is not a screen component. AVisual holds
// the visual flags (in the node's user flags word), the two size operations and
// the integer rectangle the node covers on the screen. AVisualRect adds a
// rectangle in the node's own coordinates, centred on its location, and turns it
// into that screen rectangle once per bounds pass; hit tests and dirty areas use
// it, and the rectangle visual answers the size-and-move interface.
#include "scenegraph/ISceneGNode.h"
#include "visuals/MSizeMove.h"

#include <cstdint>

namespace TW {

class APrimitiveRenderer2d;

namespace VisualFlag {
inline constexpr std::uint16_t LockWidth = 0x0001;
inline constexpr std::uint16_t LockHeight = 0x0002;
inline constexpr std::uint16_t LockX = 0x0004;
inline constexpr std::uint16_t LockY = 0x0008;
inline constexpr std::uint16_t BoxPick = 0x0020;
// The last bounds pass used a transform that scales or rotates.
inline constexpr std::uint16_t Transformed = 0x0040;
inline constexpr std::uint16_t SizeToActor = 0x0200;
// While set the node reports that it is not sized to the enclosing actor.
inline constexpr std::uint16_t SizeToActorSuppressed = 0x1000;
} // namespace VisualFlag

namespace SizeToMode {
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t Actor = 2;
} // namespace SizeToMode

class AVisual : public ISceneGNode, public MSizeMove {
public:
    explicit AVisual(const char* name = nullptr);
    AVisual(const AVisual& other) = default;

    // The node's fields, then one byte of size operations (X × 8 + Y).
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // A change marks the node for redraw; becoming visible forgets the drawn area.
    void SetVisible(bool visible) override;
    bool onActiveTraversal(bool active) override;
    // Kind 17 answers the size-and-move interface.
    int QueryInterface(std::int32_t kind, void** out) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    // The size-and-move properties first, then "SizeToEnclosingActor",
    // "BoxPick", "SizeOps" with its X and Y, and "SizeTo".
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    bool updateBounds(UpdateFrame&) override { return false; }
    bool HitTest(const HitPoint&, HitTestResult&) override { return false; }
    void invalidate(DirtyList&) override { }
    void Update(UpdateFrame&) override { }
    bool Draw(DrawContext&) override { return true; }

    // When either differs: stores both, marks the node for redraw, announces "SizeOps".
    virtual void setSizeOps(std::int32_t x, std::int32_t y);
    // 0 turns sizing to the enclosing actor off, 2 on; other modes change nothing.
    virtual void setSizeTo(std::int32_t mode);
    // 2 when sized to the enclosing actor, else 0.
    virtual std::int32_t getSizeTo() const;
    virtual bool isSizeToActorSuppressed() const { return (m_baseflags & VisualFlag::SizeToActorSuppressed) != 0; }
    const IRect& screenRectRef() const { return m_screenRect; }

    std::uint16_t visualFlags() const { return m_baseflags; }
    bool hasVisualFlag(std::uint16_t bit) const { return (m_baseflags & bit) != 0; }
    std::int32_t sizeOpsX() const { return m_sizeOpsX; }
    std::int32_t sizeOpsY() const { return m_sizeOpsY; }

protected:
    // The parent redoes its layout when this node takes part in it.
    void relayoutParent();
    void markForRedraw()
    {
        if (isVisible())
            setNeedsRedraw();
    }

    IRect m_screenRect;
    std::int32_t m_sizeOpsX = 0;
    std::int32_t m_sizeOpsY = 0;
};

class AVisualRect : public AVisual {
public:
    explicit AVisualRect(const char* name = nullptr);
    AVisualRect(const AVisualRect& other) = default;

    // The visual's record, then the local rectangle as four floats; reading
    // makes it the finalized rectangle too.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // Finalizes the rectangle, maps it to the screen and adds it to the parent's
    // bounds; true when the world rectangle changed.
    bool updateBounds(UpdateFrame& frame) override;
    bool isSizedToParent() const override;
    void sizeToParent() override;
    void invalidate(DirtyList& dirty) override;
    bool tracksDirtyArea() const override { return true; }
    // Input-enabled and inside the screen rectangle (right and bottom excluded).
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    ISceneGNode* Clone() const override;
    void addToParentBounds(UpdateFrame& frame) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;

    // MSizeMove.
    FloatPoint getLocation() const override;
    void setLocation(const FloatPoint& point, bool force) override;
    void moveBy(float dx, float dy, bool force) override;
    float getWidth() const override { return m_rect.right - m_rect.left; }
    float getHeight() const override { return m_rect.bottom - m_rect.top; }
    void setDims(float width, float height, bool force) override;
    FRect getRect(std::int32_t) const override { return m_rect; }
    FRect getBounds() const override { return m_rect; }
    IRect getScreenRect() const override { return m_screenRect; }
    // Equal: nothing. Inverted: announces "Rect" only. Otherwise the locks apply
    // (unless forced); the rectangle becomes the local and finalized one, the
    // parent redoes its layout and "Rect", "Dims" and "FinalizedWorldRect" are
    // announced, with "Location" when the centre moved.
    void setRect(const FRect& rect, bool force) override;
    FRect getFinalRect() const override { return m_finalRect; }
    std::int32_t getLockPosition() const override;
    void setLockPosition(std::int32_t mode) override;
    std::int32_t getLockDimensions() const override;
    void setLockDimensions(std::int32_t mode) override;
    bool isSizeToEnclosingActor() const override;
    void setSizeToEnclosingActor(bool on, const FRect* insets) override;
    const FRect& getInsets() const override;

    // Fits the rectangle into an enclosing component's rectangle seen through a
    // transform, keeping its aspect.
    virtual void fitToActorRect(const FRect& actorRect, const AffineTransform2D& transform);
    // The local rectangle flipped as the bounds pass asks; announces
    // "FinalizedWorldRect" when it changed.
    virtual void finalizeLocalRect(const UpdateFrame& frame);
    // The screen rectangle (edges rounded down) and the world rectangle.
    virtual void computeWorldRect(const AffineTransform2D& transform);

    const FRect& worldRect() const { return m_worldRect; }
    std::uint32_t flipFlags() const { return m_flipFlags; }

protected:
    FRect m_rect{-10.0f, -10.0f, 10.0f, 10.0f};
    FRect m_finalRect{-10.0f, -10.0f, 10.0f, 10.0f};
    // The finalized rectangle mapped through the transform, less its translation.
    FRect m_worldRect{-10.0f, -10.0f, 10.0f, 10.0f};
    std::uint32_t m_flipFlags = 0;
};

// Bit 0 negates left and right, bit 1 top and bottom; each pair is then put in order.
FRect flipRect(const FRect& rect, std::uint32_t flags);

// The picture of a visual without content: the rectangle (an empty width or
// height becomes 50) filled white with its two diagonals in red, through the
// context's 2D renderer.
void drawMissingImagePlaceholder(DrawContext& context, const IRect& rect);

ISceneGNode* makeVisualRect();

} // namespace TW
