#pragma once
// What the runtime asks of the screen components that make a scene's view: the
// window at the root of the view (layout, damage, the desktop's rectangle,
// activation, embedding, stacking) and the scrolling form inside it (its
// origin). The screen components implement these on their nodes; a node that
// does not is simply left as it is. Main thread only.
#include "scenegraph/RenderServices.h"

#include <cstdint>
#include <vector>

namespace TW {

class IScreenWindow {
public:
    // Stacking flags of a scene's window among the desktop's.
    static constexpr std::uint16_t StayAtBottom = 0x1;
    static constexpr std::uint16_t StayOnTop = 0x2;

    virtual ~IScreenWindow() = default;
    // One layout step; true when something changed (the caller repeats, five at most).
    virtual bool layoutStep() = 0;
    // After the layout: marks the window for redrawing when it needs it.
    virtual void finishLayout() = 0;
    // Brings the damage up to date, then lists the damaged rectangles (scale 1.0).
    virtual void updateDamage() = 0;
    virtual void damagedRects(std::vector<IRect>& out, float scale) = 0;
    // Fills the desktop: the first time the former rectangle is kept, then state 2
    // and (0, 0, width, height).
    virtual void maximizeToDesktop(std::int32_t width, std::int32_t height) = 0;
    virtual bool fillsDesktop(std::int32_t width, std::int32_t height) const = 0;
    virtual void activateWindow(bool active) = 0;
    // The window of a scene shown on the desktop of another one.
    virtual void markEmbedded() = 0;
    virtual void clearPending() = 0;
    virtual std::uint16_t stackingFlags() const = 0;
    virtual void setStackingFlags(std::uint16_t flags) = 0;
};

// A scene that may refuse the program's shutdown (asked before the window
// closes); a scene without it agrees.
class ISceneShutdownQuery {
public:
    virtual ~ISceneShutdownQuery() = default;
    virtual bool acceptsShutdown() = 0;
};

// The desktop window's hit test: the top-level node under a desktop point and
// the node under it inside that one (either may be null); the dragged
// component is left out.
class IDesktopHitTest {
public:
    virtual ~IDesktopHitTest() = default;
    virtual void hitTest(std::int32_t x, std::int32_t y, std::int32_t flags, ISceneGNode* dragged,
                         ISceneGNode*& target, ISceneGNode*& subTarget) = 0;
};

class IScrollingFormOrigin {
public:
    virtual ~IScrollingFormOrigin() = default;
    virtual void setOrigin(float x, float y) = 0;
};

} // namespace TW
