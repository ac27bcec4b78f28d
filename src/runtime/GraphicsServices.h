#pragma once
// What the runtime and the application frame ask of the graphics system: the
// video card made at start-up, the start with the renderer names, the screen
// canvas and its artist, the frame's update strategy, invalidation, presenting,
// the desktop size and the shutdown. The graphics system implements it and is
// installed process-wide (setGraphicsSystem); until then the application
// installs a stand-in without a screen canvas. Main thread only.
#include "foundation/TWString.h"
#include "scenegraph/RenderServices.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class ISceneGNode;
class IWindow;

// The display the program runs on, as the video manager finds it.
class AVideoCard {
public:
    virtual ~AVideoCard() = default;
    // The current desktop mode.
    virtual std::int32_t desktopWidth() const = 0;
    virtual std::int32_t desktopHeight() const = 0;
    virtual std::int32_t bitsPerPixel() const = 0;
    virtual bool canChangeDisplayMode() const = 0;
};

// How a frame is drawn: which areas are dirty and when they are redrawn.
class AUpdateStrategy {
public:
    // The codes of createUpdateStrategy.
    static constexpr std::int32_t FullScreen = 1;
    static constexpr std::int32_t Immediate = 2;
    static constexpr std::int32_t DirtyRects = 3;
    static constexpr std::int32_t None = 4;

    virtual ~AUpdateStrategy() = default;
    // The frame starts with the draw context, the root to draw (null: none) and the artist.
    virtual void beginFrame(DrawContext& context, ISceneGNode* root, IArtistCommune* artist) = 0;
    // Draws every dirty rectangle.
    virtual void endFrame() = 0;
    virtual bool hasDirtyRects() const = 0;
    virtual void clearDirtyRects() = 0;
    virtual std::int32_t getType() const = 0;
};

class AGraphicsSystem {
public:
    // getMode: a window, full screen with a changed display mode, no window.
    static constexpr std::int32_t Windowed = 1;
    static constexpr std::int32_t FullScreen = 2;
    static constexpr std::int32_t NoWindow = 3;

    virtual ~AGraphicsSystem() = default;

    // Keeps the names the renderer registry knows, adopts the video card and
    // makes the renderer manager of the first usable name; false when none starts.
    virtual bool start(const std::vector<TWString>& renderAPIs, std::unique_ptr<AVideoCard> card) = 0;
    virtual bool isRunning() const = 0;
    virtual std::int32_t getMode() const = 0;
    // The names of the registered renderer managers, in registration order.
    virtual std::vector<TWString> rendererNames() const = 0;
    // The running renderer manager's answer to a capability query (1: hardware
    // stretching); -1 when unknown or without a manager.
    virtual std::int32_t rendererCapability(std::int32_t capability) const = 0;
    // True when the hardware can stretch a canvas of that size to the window.
    virtual bool checkHardwareStretch(std::int32_t width, std::int32_t height) const = 0;
    // Installs the fonts of the folder that are not installed yet; how many.
    virtual std::int32_t installFonts(const TWString& folder) = 0;

    // The screen canvas; none before there is one.
    virtual bool hasScreenCanvas() const = 0;
    virtual IRect screenCanvasRect() const = 0;
    // Fills the canvas with the colour (0xAARRGGBB).
    virtual void clearScreenCanvas(std::uint32_t colour) = 0;
    // The canvas's "CanvasUpdate" to its listeners.
    virtual void sendCanvasUpdate() = 0;
    // The screen artist; null before there is one.
    virtual IArtistCommune* screenArtist() = 0;
    // The screen canvas's strategy; null without one.
    virtual AUpdateStrategy* getUpdateStrategy() = 0;
    // Replaces the strategy by a new one of the code (createUpdateStrategy).
    virtual void setUpdateStrategyCode(std::int32_t code) = 0;
    // Adds the rectangle grown by 3 pixels on every side to the dirty area (the
    // whole canvas for none); an empty rectangle and a missing strategy do nothing.
    virtual void invalidateRect(const IRect* rect) = 0;
    // Copies the dirty areas of the screen canvas to the window.
    virtual void present(IWindow* window, bool flag) = 0;
    // With a window (or without one) and a changed size, makes the screen canvas
    // anew at that size; false when nothing changed.
    virtual bool setDesktopSize(std::int32_t width, std::int32_t height) = 0;
    // Releases the canvas, its renderers and the video card; nothing when not running.
    virtual void shutdown() = 0;
};

// The process's graphics system; null until one is installed.
AGraphicsSystem* graphicsSystem();
// Returns the one installed before (install with ScopedInstall).
AGraphicsSystem* setGraphicsSystem(AGraphicsSystem* system);

} // namespace TW
