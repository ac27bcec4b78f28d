#pragma once
// The two renderer managers and their canvases. "Skia" draws into Cairo image
// surfaces (twSkiaCanvas) and presents through its compose buffer: copied or
// stretched onto the window's surface (mode 0), or uploaded into a streaming
// texture that SDL's renderer scales, linearly filtered, into the viewport (mode
// 2). "GDIPlus" (also "NativeOS") keeps DIB-section canvases in memory and blits
// or stretches them onto the window's surface. An SDL window has a surface or a
// renderer, never both: the compose buffer releases its renderer before it copies
// to the surface again.
#include "graphics/ACanvas.h"
#include "graphics/APrimitiveRenderer.h"
#include "graphics/ARendererManager.h"
#include "platform/GdiText.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
union SDL_Event;


namespace Tarnwick {

// Whether SDL's renderer can hold a streaming ARGB8888 texture of the size.
bool canUseDirect3D(std::int32_t textureWidth, std::int32_t textureHeight);

// The renderer sets: new renderers for (pixel format, kind mask) appended in the
// order 2D, text, blitter; the count appended.
std::int32_t createSkiaRenderers(std::int32_t pixelFormat, std::int32_t kindMask,
                                 std::vector<TW::CountedPointer<TW::APrimitiveRenderer>>& out);
std::int32_t createGdiPlusRenderers(std::int32_t pixelFormat, std::int32_t kindMask,
                                    std::vector<TW::CountedPointer<TW::APrimitiveRenderer>>& out);
// The plain GDI set: it has no manager and draws on the GDI+ manager's canvases.
std::int32_t createGdiRenderers(std::int32_t pixelFormat, std::int32_t kindMask,
                                std::vector<TW::CountedPointer<TW::APrimitiveRenderer>>& out);

class SkiaComposeBuffer_dx9 {
public:
    enum Mode { CopyToSurface = 0, Texture = 2 };

    SkiaComposeBuffer_dx9();
    ~SkiaComposeBuffer_dx9();
    SkiaComposeBuffer_dx9(const SkiaComposeBuffer_dx9&) = delete;
    SkiaComposeBuffer_dx9& operator=(const SkiaComposeBuffer_dx9&) = delete;

    void setWindow(TW::IRenderWindow* window) { m_window = window; }
    void setTextureSize(std::int32_t width, std::int32_t height)
    {
        m_textureWidth = width;
        m_textureHeight = height;
    }
    // Settles the mode: 0 when the viewport has the canvas's width or height, 2
    // when it scales and a texture can be made, 0 again when that fails.
    void configure(const TW::IRect& viewport, const TW::IRect& canvasRect);
    bool present(TW::ACanvas* canvas, const std::vector<TW::IRect>& rects, const TW::AffineTransform2D& transform,
                 const TW::IRect& windowRect, const TW::IRect& viewportRect, void* windowHandle);
    void release();

    std::int32_t mode() const { return m_mode; }
    bool deviceLost() const { return m_deviceLost; }
    bool hasDevice() const { return m_renderer != nullptr; }
    const TW::IRect& viewport() const { return m_viewport; }
    // The device rectangles a presentation with a window handle marked.
    const std::vector<TW::IRect>& invalidated() const { return m_invalidated; }
    // What SDL's render reset (device or targets) sets.
    void markDeviceLost() { m_deviceLost = true; }

private:
    bool createDevice();
    void restoreDevice();
    void upload(TW::ACanvas* canvas, const TW::IRect& rect);
    bool copyToSurface(TW::ACanvas* canvas, const TW::IRect& source, const TW::IRect& device);
    static int onEvent(void* self, SDL_Event* event);

    std::int32_t m_textureWidth = 800;
    std::int32_t m_textureHeight = 600;
    std::int32_t m_clientWidth = 0;
    std::int32_t m_clientHeight = 0;
    TW::IRect m_viewport;
    TW::IRenderWindow* m_window = nullptr;
    std::int32_t m_mode = Texture;
    bool m_deviceLost = false;
    SDL_Renderer* m_renderer = nullptr;
    SDL_Texture* m_texture = nullptr;
    std::int32_t m_textureMadeWidth = 0;
    std::int32_t m_textureMadeHeight = 0;
    bool m_watching = false;
    std::vector<TW::IRect> m_invalidated;
    std::vector<int> m_scratch; // the device rectangles of one present, as SDL_Rects
};

class SkiaRendererManager : public ARendererManager {
public:
    SkiaRendererManager();
    ~SkiaRendererManager() override;

    TW::TWString getName() const override { return "Skia"; }
    std::int32_t queryFeature(std::int32_t feature) const override { return feature == 1 ? 1 : -1; }
    std::int32_t createArtist(std::int32_t pixelFormat, std::int32_t kindMask,
                              std::unique_ptr<TW::IArtistCommune>& out) override;
    std::int32_t createCanvas(TW::CountedPointer<TW::ACanvas>& out, std::int32_t esfc, std::int32_t eloc,
                              std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                              std::int32_t further) override;
    std::int32_t createScreenCanvas(TW::CountedPointer<TW::ACanvas>& out, TW::IRenderWindow* window,
                                    std::int32_t width, std::int32_t height, std::int32_t pixelFormat) override;
    bool present(TW::ACanvas* canvas, const std::vector<TW::IRect>& rects, const TW::AffineTransform2D& transform,
                 const TW::IRect& windowRect, const TW::IRect& viewportRect, void* windowHandle,
                 void* deviceContext) override;

    SkiaComposeBuffer_dx9& composeBuffer() { return *m_compose; }
    TW::IRenderWindow* window() const { return m_window; }

private:
    TW::IRenderWindow* m_window = nullptr;
    std::unique_ptr<SkiaComposeBuffer_dx9> m_compose;
};

// A device-independent bitmap in memory: rows of the width rounded up to 4
// pixels, top row first; 8 bits with a 256-entry colour table (format 1), 24
// (format 8) or 32 (formats 16 and 17).
class ICanvasDibSection : public TW::ACanvas {
public:
    ICanvasDibSection();
    ~ICanvasDibSection() override;

    const std::uint8_t* getData() const override { return nullptr; }
    const std::uint8_t* getDataEnd() const override { return nullptr; }
    // Takes back what the device context drew on formats 1 and 8 first.
    std::uint8_t* lockPixels(std::int32_t = 1, std::int32_t = 0) override;
    const std::uint8_t* getPixelsEnd() const override { return m_pixelsEnd; }
    void unlockPixels() override { }
    bool allocate(std::int32_t width, std::int32_t height, std::int32_t pixelFormat) override
    {
        return allocate(m_esfc, m_eloc, width, height, pixelFormat);
    }
    // Other formats, sizes of 0 or below and bitmaps that cannot be allocated
    // fail with the "Error" box and the "DibSection Create" line.
    bool allocate(std::int32_t esfc, std::int32_t eloc, std::int32_t width, std::int32_t height,
                  std::int32_t pixelFormat);
    bool setPixelData(std::uint8_t*, std::size_t, bool) override { return true; }
    // Every byte 0, whatever the colour.
    void clear(std::uint32_t colour) override;
    // The device context (a TW::Platform::GdiDC), null without pixels; nests. It
    // draws into formats 16 and 17 directly and into 1 and 8 through a 32-bit
    // copy, written back when the nesting ends or the pixels are next locked or
    // read, and taken again when they may have changed since.
    void* beginGdi() override;
    void endGdi() override;
    std::uint32_t getPixel(std::int32_t x, std::int32_t y) override;
    void setPalette(const TW::CountedPointer<TW::IPalette>& palette) override;
    // A Windows BMP of the rectangle (moved inside the bitmap, then cut to it) or
    // of the whole bitmap.
    bool saveToFile(const TW::TWString& path, const TW::IRect* rect = nullptr) override;
    TW::CountedPointer<TW::ACanvas> createCompatible(std::int32_t width, std::int32_t height) override;

    // The bitmap's own width: the requested one rounded up to 4.
    std::int32_t bitmapWidth() const { return m_bitmapWidth; }
    std::int32_t gdiNesting() const { return m_gdiNesting; }
    const std::array<std::uint32_t, 256>& colorTable() const { return m_colorTable; }
    // An SDL surface over the pixels (null without them); the caller frees it.
    SDL_Surface* makeSurface() const;

private:
    void release();
    // The 32-bit copy of a format 1 or 8 bitmap, before the context draws into
    // (or reads) the box: that part taken from the pixels where not current.
    void prepareCopy(bool write, const TW::Platform::DeviceBox& box);
    // What the device context drew, back into the pixels (on palette bitmaps only
    // pixels whose colour changed, so equal entries keep their indices).
    void writeBackCopy() const;
    // The pixels may change: no part of the copy is current any more.
    void forgetCopy();

    std::int32_t m_gdiNesting = 0;
    std::unique_ptr<std::uint8_t[]> m_pixels;
    std::uint8_t* m_pixelsEnd = nullptr;
    std::int32_t m_bitmapWidth = 0;
    std::int32_t m_bitsPerPixel = 0;
    std::array<std::uint32_t, 256> m_colorTable{};
    std::unique_ptr<TW::Platform::GdiDC> m_dc;
    std::unique_ptr<std::uint32_t[]> m_copy;
    TW::Platform::DeviceBox m_copyCurrent;       // the copy matches the pixels (or holds drawing) here
    mutable TW::Platform::DeviceBox m_copyDrawn; // drawn into since the last write-back
};

class GDIPlusRendererManager : public ARendererManager {
public:
    TW::TWString getName() const override { return "GDIPlus"; }
    std::int32_t queryFeature(std::int32_t feature) const override { return feature == 1 ? 0 : -1; }
    std::int32_t createArtist(std::int32_t pixelFormat, std::int32_t kindMask,
                              std::unique_ptr<TW::IArtistCommune>& out) override;
    std::int32_t createCanvas(TW::CountedPointer<TW::ACanvas>& out, std::int32_t esfc, std::int32_t eloc,
                              std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                              std::int32_t further) override;
    std::int32_t createScreenCanvas(TW::CountedPointer<TW::ACanvas>& out, TW::IRenderWindow* window,
                                    std::int32_t width, std::int32_t height, std::int32_t pixelFormat) override;
    // The device context, when given, is the SDL surface to blit onto; else the
    // window's surface.
    bool present(TW::ACanvas* canvas, const std::vector<TW::IRect>& rects, const TW::AffineTransform2D& transform,
                 const TW::IRect& windowRect, const TW::IRect& viewportRect, void* windowHandle,
                 void* deviceContext) override;

    TW::IRenderWindow* window() const { return m_window; }
    const std::vector<TW::IRect>& invalidated() const { return m_invalidated; }

private:
    TW::IRenderWindow* m_window = nullptr;
    std::vector<TW::IRect> m_invalidated;
};

// A rectangle mapped to the device: both corners through a scaling transform,
// else moved by its translation; rounded (+0.5, truncated) or truncated.
TW::IRect mapToDevice(const TW::IRect& rect, const TW::AffineTransform2D& transform, bool round);

} // namespace Tarnwick
