#pragma once
// The base of every on-screen control of a scene: a class node (a group) with a
// joint (its children's placement) and the size-and-move interface (its own
// rectangle in its parent's coordinates). Once per bounds pass the rectangle
// becomes an integer screen rectangle, which drawing, clipping, hit testing and
// the dirty areas use. Behaviour children (category 5) are consulted for events,
// commands, cursor and focus.
//
// A frozen component draws its children once into an offscreen canvas of its
// own size and from then on only that image, until it is thawed.
// Main thread only.
#include "scenegraph/IClassNode.h"
#include "scenegraph/MBehavior.h"
#include "scenegraph/ViewServices.h"
#include "visuals/MJoint.h"
#include "visuals/ImageEnvelope.h"
#include "visuals/MSizeMove.h"

#include <cstdint>
#include <memory>

namespace TW {

class ACanvas;
class IArtistCommune;
struct ToolCommand;

// Bits of the node's stored option word that screen components use.
namespace ComponentFlag {
inline constexpr std::uint16_t BoxPick = 0x100;
inline constexpr std::uint16_t TabStop = 0x200;
inline constexpr std::uint16_t ClipChildren = 0x400;
inline constexpr std::uint16_t ActorLocationIsCenter = 0x800;
inline constexpr std::uint16_t Sealed = 0x1000;
} // namespace ComponentFlag

namespace ComponentSizeTo {
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t Children = 1;
inline constexpr std::int32_t Enclosing = 2;
} // namespace ComponentSizeTo

class UIScreenComponent : public IClassNode,
                          public MJoint,
                          public MSizeMove,
                          public IScreenComponent,
                          public IScreenComponentView {
public:
    explicit UIScreenComponent(const char* name = nullptr);
    // Everything but a frozen image: a copy of a frozen component asks for a freeze again.
    UIScreenComponent(const UIScreenComponent& other);
    UIScreenComponent& operator=(const UIScreenComponent&) = delete;
    ~UIScreenComponent() override;

    // --- Node operations.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void Reset() override;
    bool updateBounds(UpdateFrame& frame) override;
    bool isSizedToParent() const override;
    void sizeToParent() override;
    void invalidate(DirtyList& dirty) override;
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    void Update(UpdateFrame& frame) override;
    bool Draw(DrawContext& context) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    std::int32_t GetCursorType() const override;
    ISceneGNode* Clone() const override;
    bool Validate() override { return true; }
    int QueryInterface(std::int32_t kind, void** out) override;
    void BubbleNotification(SceneNotification& notification) override;
    void HandleChildMessage(NodeMessage& message) override;
    void addToParentBounds(UpdateFrame& frame) override;
    bool tracksDirtyArea() const override { return m_freezeState != 0; }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    AffineTransform2D GetLocalTransform() const override;

    // --- Component operations.
    virtual void moveTo(float x, float y, bool force);
    virtual void setSizeToChildren(bool on);
    // Asks the behaviours; false when one refuses.
    virtual bool setFocused(bool focused);
    // After every change of dimensions.
    virtual void onSizeChanged(float width, float height);
    // Behaviours, then the scene script's "OnCommand", then up the tree; true when taken.
    virtual bool OnCommand(ToolCommand& command);
    virtual void getTransformedBounds(FRect& out, const FRect& rect, const AffineTransform2D& transform) const;
    virtual bool wantsTextInput() const { return false; }
    // The group that holds the component's content (a window's client area, a
    // scrolling form itself); null for a component without one.
    virtual MGroup* contentNode() { return nullptr; }

    // Sets the Visible flag and the input with it; the previous visibility.
    bool show(bool visible);
    // Asks for a freeze: the next draw renders the children into the frozen image.
    void freeze();
    // Drops the frozen image and draws live again.
    void thaw();
    // The frozen image, while frozen (null otherwise).
    ACanvas* frozenImage() const;
    bool frozenDrawTransformed() const { return m_frozenTransformed; }

    void setAlphaTrans(std::int32_t alpha);
    void setFlippingFlags(std::int32_t flags);
    void setBoxPick(bool on);
    void setTabStop(bool on);
    void setClipChildren(bool on);
    void setActorLocationIsCenter(bool on);
    void setSealed(bool on);
    void setPivotPointAnchored(std::int32_t value) { m_pivotPointAnchored = value; }
    void setSizeTo(std::int32_t mode);
    void clearSizeMode();
    void finalizeRect();
    void fitToEnclosing(ISceneGNode* enclosing);

    // --- MJoint (compare, then relayout and announce).
    using MJoint::setPosition;
    void setPosition(float x, float y) override;
    void setPivot(float x, float y) override;
    void setAngle(float degrees) override;
    void setScale(float sx, float sy) override;

    // --- MSizeMove.
    FloatPoint getLocation() const override { return m_position; }
    void setLocation(const FloatPoint& point, bool force) override { moveTo(point.x, point.y, force); }
    void moveBy(float dx, float dy, bool force) override;
    float getWidth() const override { return m_finalRect.width(); }
    float getHeight() const override { return m_finalRect.height(); }
    void setDims(float width, float height, bool force) override;
    FRect getRect(std::int32_t kind) const override;
    FRect getBounds() const override { return getRect(2); }
    IRect getScreenRect() const override { return m_screenRect; }
    void setRect(const FRect& rect, bool force) override;
    FRect getFinalRect() const override { return m_finalRect; }
    std::int32_t getLockPosition() const override { return m_lockPosition; }
    void setLockPosition(std::int32_t mode) override;
    std::int32_t getLockDimensions() const override { return m_lockDimensions; }
    void setLockDimensions(std::int32_t mode) override;
    bool isSizeToEnclosingActor() const override { return m_sizeTo == ComponentSizeTo::Enclosing; }
    void setSizeToEnclosingActor(bool on, const FRect* insets) override;
    const FRect& getInsets() const override { return m_insets; }
    // Both interfaces answer the location.
    void getPosition(float& x, float& y) const override
    {
        x = m_position.x;
        y = m_position.y;
    }

    // --- IScreenComponent (the runtime's view).
    IRect desktopRect() const override { return m_screenRect; }
    bool setFocus(bool gaining) override { return setFocused(gaining); }

    // --- IScreenComponentView (the scene graph's default view).
    void setOption(std::uint32_t bit, bool on) override;
    void setSize(float width, float height) override;
    void setJointPivot(float x, float y) override { setPivot(x, y); }
    void setJointPosition(float x, float y) override { setPosition(x, y); }
    void setRect(const IRect& rect) override;

    // --- State.
    std::int32_t alphaTrans() const { return m_alphaTrans; }
    std::int32_t flippingFlags() const { return m_flippingFlags; }
    std::int32_t sizeTo() const { return m_sizeTo; }
    std::int32_t freezeState() const { return m_freezeState; }
    std::int32_t pivotPointAnchored() const { return m_pivotPointAnchored; }
    bool hasComponentFlag(std::uint16_t bit) const { return (m_baseflags & bit) != 0; }
    std::uint16_t options() const { return m_options; }
    bool isBoundsContributor() const { return !hasFlag(NodeFlag::NotBoundsContributor); }

    // The innermost component whose own hit test took part in the last hit
    // (the component that holds the node hit, even across a view proxy).
    static UIScreenComponent* lastHitComponent();
    static void clearLastHitComponent();

protected:
    // HandleEvent's routing: the behaviours, the scene script (unless it has been
    // offered the event already), then the parent.
    ISceneGNode* routeEvent(IEvent* event, bool offerToScript);
    // Sets or clears an option-word bit and announces the property when it changes.
    void changeComponentFlag(std::uint16_t bit, bool on, std::uint32_t propertyId);
    void markForRedraw()
    {
        if (isVisible())
            setNeedsRedraw();
    }
    // True when a tree shown by a view proxy child changed its layout.
    bool shownContentStale() const;
    // Centres W on (X − px, Y − py), keeping its size.
    void centreWorldRect();
    // Renders the children into a new frozen image; false when none can be made.
    bool makeFrozenImage(DrawContext& context);
    void drawFrozenImage(DrawContext& context);
    // The component's own properties, after the joint's and the group's.
    int getComponentProperty(const PropertyDescriptor* d, PropertyValueList& values);
    int setComponentProperty(PropertyValueIter& cursor, PropertyValueIter end);

    FRect m_worldRect{0.0f, 0.0f, 100.0f, 100.0f};
    FRect m_finalRect{0.0f, 0.0f, 100.0f, 100.0f};
    IRect m_screenRect;
    FRect m_insets;
    std::int32_t m_lockPosition = 0;
    std::int32_t m_lockDimensions = 0;
    std::int32_t m_sizeTo = ComponentSizeTo::Children;
    std::int32_t m_savedSizeTo = ComponentSizeTo::Children;
    std::int32_t m_flippingFlags = 0;
    std::int32_t m_alphaTrans = 255;
    std::int32_t m_pivotPointAnchored = 1;
    std::uint16_t m_options = 0;
    // 0 live, 1 frozen, 2 freeze requested.
    std::int32_t m_freezeState = 0;
    // The frozen image's artist owns its canvas.
    std::unique_ptr<IArtistCommune> m_frozenArtist;
    bool m_frozenTransformed = false;
    bool m_freezeWarned = false;
    ImageEnvelope m_frozenEnvelope;
};

// The factory's maker of class 12.
ISceneGNode* makeScreenComponent();

} // namespace TW
