#pragma once
// What the runtime and the application frame ask of the graphics system: the
// video card made at start-up, the start with the renderer names, the screen
// canvas and its artist, the frame's update strategy, invalidation, presenting,
// the desktop size and the shutdown. The graphics system implements it and is
// installed process-wide (setGraphicsSystem); until then the application
// installs a stand-in without a screen canvas. Main thread only.
#include "foundation/AffineTransform2D.h"
#include "foundation/TWString.h"
#include "scenegraph/RenderServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace TW {

class ISceneGNode;
class IWindow;

namespace VideoModeResult {
inline constexpr std::int32_t Ok = 0;
inline constexpr std::int32_t Failed = 1;       // the mode is not accepted or the change failed
inline constexpr std::int32_t NeedsRestart = 2; // the change needs a restart
inline constexpr std::int32_t RestoreFailed = 4; // restoring the desktop mode failed
} // namespace VideoModeResult

// The display adapter: the current display mode, and the tests and changes of
// display modes for full-screen operation (answering the codes above). The
// start-up makes one and hands it to the graphics system, which owns it.
class AVideoCard {
public:
    AVideoCard() = default;
    virtual ~AVideoCard() = default;
    AVideoCard(const AVideoCard&) = delete;
    AVideoCard& operator=(const AVideoCard&) = delete;

    // Whether the mode could be set; never changes the display.
    virtual std::int32_t testMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat) = 0;
    virtual std::int32_t SetFullScreenMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                                           std::int32_t refreshRate) = 0;
    virtual std::int32_t restoreDisplayMode() = 0;
    virtual bool supportsModeChange() const { return true; }
    // Reads the current display mode into the fields.
    virtual bool updateVideoData() = 0;

    std::int32_t width() const { return m_width; }
    std::int32_t height() const { return m_height; }
    std::int32_t refreshRate() const { return m_refreshRate; }
    // The pixel-format code of the display (1 palette, 4 16-bit, 8 24-bit, 16 32-bit, 128 other).
    std::int32_t pixelFormat() const { return m_pixelFormat; }

    // The current desktop mode as the start-up reads it.
    std::int32_t desktopWidth() const { return m_width; }
    std::int32_t desktopHeight() const { return m_height; }
    std::int32_t bitsPerPixel() const
    {
        switch (m_pixelFormat) {
        case 1:
            return 8;
        case 2:
            return 15;
        case 4:
            return 16;
        case 8:
            return 24;
        case 16:
        case 17:
            return 32;
        default:
            return 0;
        }
    }
    bool canChangeDisplayMode() const { return supportsModeChange(); }

protected:
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_refreshRate = 0;
    std::int32_t m_pixelFormat = 1;
};

// How a frame is drawn, as the runtime and the framework drive it: per frame
// beginFrame, any number of addDirtyRect, endFrame (which draws), then the
// rectangles to present and clearDirtyRects. The graphics library's four kinds
// implement it (graphics/AUpdateStrategy.h).
class AUpdateStrategy {
public:
    // The codes of getType and createUpdateStrategy.
    static constexpr std::int32_t FullScreen = 1;
    static constexpr std::int32_t Immediate = 2;
    static constexpr std::int32_t DirtyRects = 3;
    static constexpr std::int32_t None = 4;

    virtual ~AUpdateStrategy() = default;
    // The frame starts with its draw context (kept, not owned), the root to draw
    // (null: none) and the artist.
    virtual void beginFrame(DrawContext& context, ISceneGNode* root, ISceneArtist* artist) = 0;
    virtual void addDirtyRect(const IRect& rect) = 0;
    // Draws what the frame damaged.
    virtual void endFrame() = 0;
    // Appends the rectangles to present.
    virtual void getDirtyRects(std::vector<IRect>& out) const = 0;
    virtual bool hasDirtyRects() const = 0;
    virtual void clearDirtyRects() = 0;
    virtual bool coversWholeFrame() const = 0;
    virtual std::int32_t getType() const = 0;
    virtual const TWString& name() const = 0;
    // Whether each drawn area is outlined (a debugging aid).
    virtual bool showUpdateAreas() const = 0;
    virtual void setShowUpdateAreas(bool on) = 0;
};

// What the frame-timing panel shows: the runtime's performance counters.
class IProfileSource {
public:
    virtual ~IProfileSource() = default;
    virtual std::int32_t counterCount() const = 0;
    virtual std::int32_t longestNameLength() const = 0;
    virtual std::int32_t refreshIntervalMs() const = 0;
    // One text line per counter with names padded to the width, with its number.
    virtual void formatLines(std::int32_t nameWidth,
                             const std::function<void(std::int32_t, const TWString&)>& line) const = 0;
};

class AGraphicsSystem {
public:
    // getMode: a window, full screen with a changed display mode, no window.
    static constexpr std::int32_t Windowed = 1;
    static constexpr std::int32_t FullScreen = 2;
    static constexpr std::int32_t NoWindow = 3;

    virtual ~AGraphicsSystem() = default;

    // Keeps the names the renderer registry knows, adopts the video card and
    // makes the renderer manager of the first usable name. The graphics system
    // answers true even without one: the first render target then fails.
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
    virtual ISceneArtist* screenArtist() = 0;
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

    // --- Display modes, as the application frame switches them; the answers are
    // VideoModeResult codes (0 success). A graphics system without modes fails.
    // A window on the Windows desktop at its own display mode, with a screen
    // canvas of the size.
    virtual std::int32_t setWindowedModeFor(IWindow* /*window*/, std::int32_t /*canvasWidth*/,
                                            std::int32_t /*canvasHeight*/, std::int32_t /*pixelFormat*/)
    {
        return VideoModeResult::Failed;
    }
    // The display changed to width x height at the format, with a screen canvas of the canvas size.
    virtual std::int32_t setFullscreenModeFor(IWindow* /*window*/, std::int32_t /*width*/, std::int32_t /*height*/,
                                              std::int32_t /*pixelFormat*/, std::int32_t /*canvasWidth*/,
                                              std::int32_t /*canvasHeight*/)
    {
        return VideoModeResult::Failed;
    }
    virtual AVideoCard* videoCard() const { return nullptr; }
    // The pixel-format code of the screen canvas (0 before there is one).
    virtual std::int32_t currentPixelFormat() const { return 0; }
    // The screen artist's viewport (the client pixels frames fill) and the map
    // from client pixels to logical coordinates; false without an artist.
    virtual bool screenViewport(IRect& /*viewport*/, AffineTransform2D& /*clientToLogical*/) const { return false; }
    virtual bool setScreenViewport(const IRect& /*viewport*/) { return false; }
    // The file a capture of the screen canvas asked at the path is written as
    // (a back-end may write its own format beside it), and the capture itself.
    virtual TWString screenCaptureName(const TWString& path) const { return path; }
    virtual bool saveScreenCanvas(const TWString& /*path*/) { return false; }

    // --- The frame-timing panel over the source (made on the first toggle).
    virtual void toggleProfilePanel(IProfileSource* /*source*/) {}
    virtual bool profilePanelShown() const { return false; }
    // Before "PreRender": whether the panel shows this frame (and its area is damaged).
    virtual bool profilePanelBeforePreRender(std::int64_t /*nowMs*/) { return false; }
    // After the strategy's endFrame: the panel onto the screen.
    virtual void drawProfilePanel() {}
    // The source is going: the panel goes with it.
    virtual void deleteProfilePanel() {}
};

// The process's graphics system; null until one is installed.
AGraphicsSystem* graphicsSystem();
// Returns the one installed before (install with ScopedInstall).
AGraphicsSystem* setGraphicsSystem(AGraphicsSystem* system);

} // namespace TW
