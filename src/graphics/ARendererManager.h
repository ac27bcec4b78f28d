#pragma once
// The factory of one rendering back-end: it makes the drawing contexts with the
// back-end's renderers, its offscreen canvases and its screen canvas, and presents
// the damaged rectangles of the screen canvas at the end of every frame. A manager
// is counted and deletes itself with its last reference. Results are 0 for
// success and -1 for failure unless said otherwise.
#include "foundation/AffineTransform2D.h"
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"
#include "graphics/ACanvas.h"

#include <cstdint>
#include <memory>
#include <vector>

struct SDL_Window;

namespace TW {
class IArtistCommune;

// What a renderer manager needs of the window it presents to: the native window
// and its client area. The application's main window implements it; tools and
// tests wrap a platform desktop window (graphics/RenderWindow.h). Kept apart from
// the application's own window class so the two never share a symbol.
class IRenderWindow {
public:
    virtual ~IRenderWindow() = default;
    // Null when there is no native window (nothing is presented).
    virtual SDL_Window* renderHandle() const = 0;
    virtual void renderClientSize(std::int32_t& width, std::int32_t& height) const = 0;
};
} // namespace TW

namespace Tarnwick {

class ARendererManager : public TW::CountedBody {
public:
    virtual TW::TWString getName() const = 0;
    // Feature 1 asks whether the back-end stretches content to the window.
    virtual std::int32_t queryFeature(std::int32_t feature) const = 0;
    // A new artist of the pixel format holding the back-end's renderers of the kinds.
    virtual std::int32_t createArtist(std::int32_t pixelFormat, std::int32_t kindMask,
                                      std::unique_ptr<TW::IArtistCommune>& out) = 0;
    // out is null on failure. The two creation words are kept by the canvas.
    virtual std::int32_t createCanvas(TW::CountedPointer<TW::ACanvas>& out, std::int32_t esfc, std::int32_t eloc,
                                      std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                                      std::int32_t further) = 0;
    virtual std::int32_t createScreenCanvas(TW::CountedPointer<TW::ACanvas>& out, TW::IRenderWindow* window,
                                            std::int32_t width, std::int32_t height, std::int32_t pixelFormat) = 0;
    // Shows the damaged rectangles of the screen canvas; with a window handle they
    // are only marked for the window to repaint.
    virtual bool present(TW::ACanvas* canvas, const std::vector<TW::IRect>& rects,
                         const TW::AffineTransform2D& windowToViewport, const TW::IRect& windowRect,
                         const TW::IRect& viewportRect, void* windowHandle, void* deviceContext) = 0;
};

} // namespace Tarnwick
