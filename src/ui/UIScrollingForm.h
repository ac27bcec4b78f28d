#pragma once
// A screen component that shows its children through a viewport: the children
// live in content coordinates, the viewport V is a rectangle of them, and the
// view transform (scroll point, rotation, zoom) maps V onto the form's own
// rectangle. The default view of a scene holds one ("ClientArea") that shows
// the scene's contents through a view proxy.
#include "runtime/ScreenServices.h"
#include "ui/UIScreenComponent.h"

namespace TW {

class UIScrollbar;

class UIScrollingForm : public UIScreenComponent, public IScrollingFormView, public IScrollingFormOrigin {
public:
    static constexpr std::uint16_t AutoScrollToContent = 0x1;
    static constexpr std::uint16_t KeepViewerWithinContent = 0x2;

    explicit UIScrollingForm(const char* name = nullptr);
    UIScrollingForm(const UIScrollingForm& other) = default;
    ~UIScrollingForm() override = default;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void Update(UpdateFrame& frame) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    ISceneGNode* Clone() const override;
    bool tracksDirtyArea() const override { return true; }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    void invalidateLayout() override;
    // The joint's transform after the view transform.
    AffineTransform2D GetLocalTransform() const override;
    bool GetChildrenBounds(UpdateFrame& frame, FRect& out) override;
    bool setFocused(bool) override { return false; }
    // Its children are its content.
    MGroup* contentNode() override { return this; }
    void onSizeChanged(float width, float height) override;
    bool OnCommand(ToolCommand& command) override;

    void scrollTo(const FloatPoint& point);
    void scrollBy(const FloatPoint& delta);
    void setViewport(const FRect& rect);
    void setZoom(float zoom);
    void setRotation(float degrees);
    void setBorders(const FRect& borders);
    void setKeepViewerWithinContent(bool on) override;
    void setAutoScrollToContent(bool on) override;
    void updateContent();
    void rebuildViewTransform();
    // The bars' ranges from the content and the viewport: from C's top to its
    // bottom less V's height, a page of ceil(V's height) - 1, a tenth of that per unit.
    void updateScrollBarRanges();
    // The bars' values from the scroll point.
    void updateScrollBarPositions();
    UIScrollbar* horizontalBar() const;
    UIScrollbar* verticalBar() const;

    // IScrollingFormView and IScrollingFormOrigin.
    void setSizingMode(std::int32_t mode) override { setSizeTo(mode); }
    void scrollTo(float x, float y) override { scrollTo(FloatPoint{x, y}); }
    void setOrigin(float x, float y) override { scrollTo(FloatPoint{x, y}); }

    const FRect& content() const { return m_content; }
    const FRect& viewport() const { return m_viewport; }
    const FRect& localRect() const { return m_local; }
    FloatPoint scrollPoint() const { return {m_viewport.left, m_viewport.top}; }
    float zoom() const { return m_zoom; }
    float rotation() const { return m_rotation; }
    const FRect& borders() const { return m_borders; }
    bool scrolled() const { return m_scrolled; }
    const AffineTransform2D& viewTransform() const { return m_viewTransform; }

    // R moved so that it lies in C as far as it can (per axis).
    static FRect constrainTo(const FRect& r, const FRect& c);

private:
    void recomputeLocal();

    FRect m_content;
    FRect m_viewport;
    FRect m_local;
    FRect m_borders;
    bool m_scrolled = false;
    bool m_layoutInvalid = true;
    AffineTransform2D m_viewTransform;
    float m_rotation = 0.0f;
    float m_zoom = 1.0f;
    FloatPoint m_unitsPerPixel{1.0f, 1.0f};
    // The children's bounds of the last bounds pass (window coordinates) and the
    // transform they were taken through, for the content rectangle.
    FRect m_childrenWindowBounds;
    // Node handles of the scroll bars that registered (not owned).
    std::uint32_t m_horizontalBar = 0;
    std::uint32_t m_verticalBar = 0;
    AffineTransform2D m_childrenTransform;
};

// The factory's maker of class 23.
ISceneGNode* makeScrollingForm();

} // namespace TW
