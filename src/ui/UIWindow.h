#pragma once
// The window of a scene: a screen component with an optional background fill, a
// client area child, closing, minimizing, maximizing and restoring, and moving
// and resizing driven by the commands of its title bar and frame buttons. The
// window at the root of a scene's view is what the runtime lays out, collects
// damage from, draws and hit-tests (IScreenWindow, IDesktopHitTest).
#include "runtime/ScreenServices.h"
#include "ui/UIScreenComponent.h"

namespace TW {

class UIWindow : public UIScreenComponent, public IScreenWindow, public IDesktopHitTest {
public:
    static constexpr std::int32_t DragIdle = 0;
    static constexpr std::int32_t DragMoving = 1;
    static constexpr std::int32_t DragClosed = 2;
    static constexpr std::int32_t DragResizing = 3;
    static constexpr std::int32_t StateNormal = 0;
    static constexpr std::int32_t StateMinimized = 1;
    static constexpr std::int32_t StateMaximized = 2;
    // The default background: 204, 204, 204, opaque (0xAARRGGBB).
    static constexpr std::uint32_t kDefaultFill = 0xFFCCCCCC;

    explicit UIWindow(const char* name = nullptr);
    UIWindow(const UIWindow& other);
    ~UIWindow() override;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool Draw(DrawContext& context) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    ISceneGNode* Clone() const override;
    void HandleChildMessage(NodeMessage& message) override;
    bool tracksDirtyArea() const override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool OnCommand(ToolCommand& command) override;
    void setSize(float width, float height) override;

    // --- Window operations.
    // Sets the size, then puts the location in the middle of it.
    virtual bool setClientSize(float width, float height);
    virtual bool closeFromCommand() { return close(); }
    virtual bool close();
    virtual bool canClose() { return true; }

    // "ClientArea", else "Scroller" (renamed), else the window itself; cached.
    MGroup* getClientArea();
    MGroup* contentNode() override { return getClientArea(); }
    void setClientArea(MGroup* node);
    void beginMove();
    void beginResize(std::int32_t horizontalEdge, std::int32_t verticalEdge);
    void endDrag();
    void minimize();
    void maximize();
    void restore();
    // Before its scene is submitted: laid out again at its own rectangle and
    // given the maximized bit (0x2) of its state word; a normal window keeps
    // that rectangle for restore.
    void prepareForSubmit();
    void setBGFillColor(std::uint32_t colour);
    void setBGFillAuthoringOnly(bool on);
    void setBringToTop(bool on);

    std::int32_t dragState() const { return m_dragState; }
    std::int32_t windowState() const { return m_windowState; }
    std::uint32_t bgFillColor() const { return m_bgFill; }
    bool bgFillAuthoringOnly() const { return m_bgFillAuthoringOnly; }
    bool bringToTop() const { return (m_options & kBringToTopOff) == 0; }
    std::int32_t onClose() const { return m_onClose; }
    void setOnClose(std::int32_t action) { m_onClose = action; }

    // --- IScreenWindow.
    bool layoutStep() override;
    void finishLayout() override;
    void updateDamage() override;
    void damagedRects(std::vector<IRect>& out, float scale) override;
    void maximizeToDesktop(std::int32_t width, std::int32_t height) override;
    bool fillsDesktop(std::int32_t width, std::int32_t height) const override;
    void activateWindow(bool active) override;
    void markEmbedded() override { invalidateLayout(); }
    void clearPending() override {}
    std::uint16_t stackingFlags() const override { return m_stackingFlags; }
    void setStackingFlags(std::uint16_t flags) override { m_stackingFlags = flags; }

    // --- IDesktopHitTest: the component under the point and the node hit inside it.
    void hitTest(std::int32_t x, std::int32_t y, std::int32_t flags, ISceneGNode* dragged, ISceneGNode*& target,
                 ISceneGNode*& subTarget) override;

private:
    // BringToTop is kept inverted in the options word.
    static constexpr std::uint16_t kBringToTopOff = 0x8;

    void saveForRestore();
    void startFromLastPointer();
    void bringWindowToTop();
    void resizeStep(std::int32_t x, std::int32_t y);

    std::int32_t m_dragState = DragIdle;
    std::int32_t m_onClose = 0;
    std::int32_t m_windowState = StateMaximized;
    MGroup* m_clientArea = nullptr;
    bool m_legacyDrag = false;
    bool m_hasLastPointer = false;
    std::int32_t m_lastX = 0;
    std::int32_t m_lastY = 0;
    FRect m_restoreRect;
    std::uint32_t m_bgFill = kDefaultFill;
    bool m_bgFillAuthoringOnly = true;
    std::int32_t m_resizeH = 0;
    std::int32_t m_resizeV = 0;
    std::uint16_t m_stackingFlags = 0;
    std::vector<IRect> m_damage;
};

// The factory's maker of class 21.
ISceneGNode* makeWindow();

} // namespace TW
