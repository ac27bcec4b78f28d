#pragma once
// The system overlay: a scene the runtime keeps on top of every other (its
// window stays above theirs) once a desktop scene is replaced while the
// graphics system draws. The overlay's own library makes it through the
// installed factory; without a factory no overlay is made. The runtime owns
// what the factory returns and deletes it like any scene. Main thread only.
#include "foundation/Variant.h"

#include <cstdint>
#include <functional>

namespace TW {

class ISceneGraph;
class ISceneGNode;

// What the runtime asks of the overlay scene for pausing, waiting and dialogs;
// the overlay the factory makes implements it. An overlay without it (or no
// overlay) makes these calls do nothing.
class ISystemOverlay {
public:
    virtual ~ISystemOverlay() = default;
    virtual void showPauseGraphic(bool show) = 0;
    virtual void showWaiting(bool show) = 0;
    virtual bool getWaitingShown() const = 0;
    // The node shown while paused; null restores the default.
    virtual bool setPauseGraphic(ISceneGNode* graphic, bool reinstall) = 0;
    virtual bool setWaitingGraphic(ISceneGNode* graphic) = 0;
    virtual ISceneGNode* getWaitingGraphic() const = 0;
    // Shows a clone of the node as the top dialog; the clone.
    virtual ISceneGNode* pushDialog(ISceneGNode* node, const IVariant& handler) = 0;
    virtual void popDialog() = 0;
    // Whether the "Dialog" switch holds a dialog.
    virtual bool hasDialog() const = 0;
    // The pointer drawn by the overlay (a cursor component installed in place
    // of the system cursor): its shape, the component itself (null removes it;
    // the overlay makes its own copy), its position and whether it shows.
    virtual void setMouseType(std::int32_t /*type*/) {}
    virtual void setCustomMouse(ISceneGNode* /*component*/, std::int32_t /*type*/, std::int32_t /*x*/,
                                std::int32_t /*y*/) {}
    virtual void moveMouse(std::int32_t /*x*/, std::int32_t /*y*/) {}
    virtual void showMouse(bool /*show*/) {}
};

using SystemOverlayFactory = std::function<ISceneGraph*()>;

// Installs the factory; returns the previous one.
SystemOverlayFactory setSystemOverlayFactory(SystemOverlayFactory factory);
// A new overlay scene, or null (no factory, or it made none).
ISceneGraph* makeSystemOverlay();

} // namespace TW
