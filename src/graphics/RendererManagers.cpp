/*
 * Makes the artists and canvases of the Skia and GDI+ renderer managers and brings finished
 * canvases onto a window. In present, each changed rectangle is mapped to device pixels and then
 * either copied to the window's surface or, for Skia with a scaled viewport, uploaded to a
 * texture. Given a window handle, present just records the mapped rectangles for the window to
 * repaint. The DIB-section canvas lets Cairo draw on its 8- and 24-bit pixels through a 32-bit
 * copy, and code that reads the pixels must first have the drawn part written back.
 */
#include "graphics/RendererManagers.h"

#include "foundation/AppLog.h"
#include "foundation/LogChannelTable.h"
#include "graphics/AUpdateStrategy.h"
#include "graphics/IArtistCommune.h"
#include "graphics/GdiRenderers.h"
#include "graphics/SkiaRenderer.h"
#include "graphics/SoftwareBlitters.h"
#include "graphics/TextRenderers.h"
#include "platform/DisplayLoss.h"
#include "platform/GdiText.h"
#include "runtime/PlatformUtilities.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace Tarnwick {

using namespace TW;

namespace {

SDL_Rect sdlRect(const IRect& r)
{
    return SDL_Rect{r.left, r.top, r.width(), r.height()};
}

std::int32_t roundedPixel(float v)
{
    // Adding a half and cutting toward zero gives 3 for 2.5, while -1.7 becomes -1.2 and ends as
    // -1.
    return pixelOf(std::trunc(double(v) + 0.5));
}

SDL_Window* nativeOf(IRenderWindow* window)
{
    return window ? window->renderHandle() : nullptr;
}

} // namespace

IRect mapToDevice(const IRect& rect, const AffineTransform2D& transform, bool round)
{
    // With a scale both corners are mapped and rounded on their own, so rectangles that shared an
    // edge still share it. Without one the rectangle is just moved and keeps its exact size.
    if (transform.kind & AffineTransform2D::kScale) {
        float x1 = float(rect.left), y1 = float(rect.top), x2 = float(rect.right), y2 = float(rect.bottom);
        transform.transformInPlace(x1, y1);
        transform.transformInPlace(x2, y2);
        return {roundedPixel(x1), roundedPixel(y1), roundedPixel(x2), roundedPixel(y2)};
    }
    const std::int32_t dx = round ? roundedPixel(transform.tx) : pixelOf(transform.tx);
    const std::int32_t dy = round ? roundedPixel(transform.ty) : pixelOf(transform.ty);
    return rect.moved(dx, dy);
}

// --- Renderer sets.

std::int32_t createSkiaRenderers(std::int32_t pixelFormat, std::int32_t kindMask,
                                 std::vector<CountedPointer<APrimitiveRenderer>>& out)
{
    std::int32_t made = 0;
    // The software blitter of the format copies images into the bitmap's pixels.
    if (kindMask & RendererKind::Blitter) {
        // A format for which no software blitter is made adds nothing to the list and is left out
        // of the returned count.
        if (CountedPointer<APrimitiveRendererBlitter> blitter = createSoftwareBlitter(pixelFormat)) {
            out.emplace_back(std::move(blitter));
            ++made;
        }
    }
    if (kindMask & RendererKind::TwoD) {
        out.push_back(makeCounted<IPrimitiveRenderer2d_Skia>());
        ++made;
    }
    if (kindMask & RendererKind::Text) {
        out.push_back(makeCounted<IPrimitiveRendererFont_Skia>());
        ++made;
    }
    return made;
}

namespace {

// The GDI sets: their own 2D renderer, the GDI text renderer and the software
// blitter of the format, in that order.
template <class TwoD>
std::int32_t createGdiSet(std::int32_t pixelFormat, std::int32_t kindMask,
                          std::vector<CountedPointer<APrimitiveRenderer>>& out)
{
    std::int32_t made = 0;
    if (kindMask & RendererKind::TwoD) {
        out.push_back(makeCounted<TwoD>());
        ++made;
    }
    if (kindMask & RendererKind::Text) {
        out.push_back(makeCounted<IPrimitiveRendererFont_GDI>());
        ++made;
    }
    if (kindMask & RendererKind::Blitter) {
        if (CountedPointer<APrimitiveRendererBlitter> blitter = createSoftwareBlitter(pixelFormat)) {
            out.emplace_back(std::move(blitter));
            ++made;
        }
    }
    return made;
}

} // namespace

std::int32_t createGdiPlusRenderers(std::int32_t pixelFormat, std::int32_t kindMask,
                                    std::vector<CountedPointer<APrimitiveRenderer>>& out)
{
    return createGdiSet<IPrimitiveRenderer2d_GDIPlusPlus>(pixelFormat, kindMask, out);
}

std::int32_t createGdiRenderers(std::int32_t pixelFormat, std::int32_t kindMask,
                                std::vector<CountedPointer<APrimitiveRenderer>>& out)
{
    return createGdiSet<IPrimitiveRenderer2d_GDI>(pixelFormat, kindMask, out);
}

namespace {

// Shared by the managers, which pass their renderer set as a function. The artist gets a counted
// reference to the manager, so the manager lives at least as long as its artists.
std::unique_ptr<IArtistCommune> artistWith(std::int32_t pixelFormat, std::int32_t kindMask, ARendererManager* manager,
                                           std::int32_t (*set)(std::int32_t, std::int32_t,
                                                               std::vector<CountedPointer<APrimitiveRenderer>>&))
{
    auto artist = std::make_unique<IArtistCommune>(pixelFormat, CountedPointer<ARendererManager>::share(manager));
    std::vector<CountedPointer<APrimitiveRenderer>> renderers;
    set(pixelFormat, kindMask, renderers);
    artist->setRenderers(renderers);
    return artist;
}

} // namespace

// --- canUseDirect3D.

bool canUseDirect3D(std::int32_t textureWidth, std::int32_t textureHeight)
{
    // The probe below needs a window, and SDL cannot make one before its video part is started.
    if (textureWidth <= 0 || textureHeight <= 0 || !SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    // A renderer that names no maximum (the software one) would try to allocate the
    // probe whatever its size; pixels beyond what an int byte count holds are unusable.
    if (static_cast<std::int64_t>(textureWidth) * textureHeight * 4 > std::numeric_limits<std::int32_t>::max())
        return false;
    // A device on a display that went away would be made on a dead connection.
    if (!Platform::displayAlive())
        return false;
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
    if (!probe)
        return false;
    bool usable = false;
    if (SDL_Renderer* renderer = SDL_CreateRenderer(probe, -1, 0)) {
        SDL_RendererInfo info{};
        // A maximum of 0 means that the renderer states no limit; creating the texture then
        // decides.
        const bool fits = SDL_GetRendererInfo(renderer, &info) == 0 &&
            (info.max_texture_width == 0 || info.max_texture_width >= textureWidth) &&
            (info.max_texture_height == 0 || info.max_texture_height >= textureHeight);
        if (fits) {
            if (SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                         SDL_TEXTUREACCESS_STREAMING, textureWidth, textureHeight)) {
                usable = true;
                SDL_DestroyTexture(texture);
            }
        }
        // Destroyed in reverse order of creation, since the renderer belongs to the probe window.
        SDL_DestroyRenderer(renderer);
    }
    SDL_DestroyWindow(probe);
    return usable;
}

// --- The compose buffer.

SkiaComposeBuffer_dx9::SkiaComposeBuffer_dx9() = default;

SkiaComposeBuffer_dx9::~SkiaComposeBuffer_dx9()
{
    release();
}

int SkiaComposeBuffer_dx9::onEvent(void* self, SDL_Event* event)
{
    // Both events mean that texture contents may be gone. The callback just marks the loss, and
    // present rebuilds the device later, outside SDL's event delivery. SDL ignores the return
    // value of an event watch.
    if (event->type == SDL_RENDER_DEVICE_RESET || event->type == SDL_RENDER_TARGETS_RESET)
        static_cast<SkiaComposeBuffer_dx9*>(self)->markDeviceLost();
    return 0;
}

// Can be called repeatedly, because each handle is cleared once it is destroyed. The texture goes
// before the renderer, as destroying an SDL renderer frees its textures too and would leave
// m_texture dangling. The mode and the lost flag are left for the caller to set.
void SkiaComposeBuffer_dx9::release()
{
    m_scratch.clear();
    if (m_watching)
        SDL_DelEventWatch(&SkiaComposeBuffer_dx9::onEvent, this);
    m_watching = false;
    if (m_texture)
        SDL_DestroyTexture(m_texture);
    m_texture = nullptr;
    m_textureMadeWidth = m_textureMadeHeight = 0;
    if (m_renderer)
        SDL_DestroyRenderer(m_renderer);
    m_renderer = nullptr;
}

// Makes the renderer and a texture of the size that configure stored. A failure can leave the
// renderer and the event watch in place, so callers follow a false result with release().
bool SkiaComposeBuffer_dx9::createDevice()
{
    SDL_Window* window = nativeOf(m_window);
    if (!window)
        return false;
    m_renderer = SDL_CreateRenderer(window, -1, 0);
    if (!m_renderer)
        return false;
    SDL_AddEventWatch(&SkiaComposeBuffer_dx9::onEvent, this);
    m_watching = true;
    m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, m_textureWidth,
                                  m_textureHeight);
    if (!m_texture)
        return false;
    // The size really made is kept apart from the wanted size, so that upload can tell when a
    // canvas no longer fits the texture.
    m_textureMadeWidth = m_textureWidth;
    m_textureMadeHeight = m_textureHeight;
    // Without blending the canvas replaces what is on the target, whatever its alpha bytes hold.
    SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(m_texture, SDL_ScaleModeLinear);
    return true;
}

void SkiaComposeBuffer_dx9::configure(const IRect& viewport, const IRect& canvasRect)
{
    m_viewport = viewport;
    std::int32_t clientWidth = 0, clientHeight = 0;
    if (m_window)
        m_window->renderClientSize(clientWidth, clientHeight);
    // Nothing is rebuilt while the client and canvas sizes are unchanged, but texture mode must
    // also still have its renderer; after a release() the choice is made again.
    if (clientWidth == m_clientWidth && clientHeight == m_clientHeight && canvasRect.width() == m_textureWidth &&
        canvasRect.height() == m_textureHeight && (m_mode == CopyToSurface || m_renderer))
        return;
    m_clientWidth = clientWidth;
    m_clientHeight = clientHeight;
    m_textureWidth = canvasRect.width();
    m_textureHeight = canvasRect.height();
    release();
    // One matching dimension is enough to choose plain copying. A viewport of 800 by 600 with a
    // canvas of 800 by 300 copies, while a canvas of 400 by 300 goes on to try a texture that the
    // renderer stretches.
    if (viewport.width() == canvasRect.width() || viewport.height() == canvasRect.height()) {
        m_mode = CopyToSurface;
        return;
    }
    if (canUseDirect3D(m_textureWidth, m_textureHeight)) {
        m_mode = Texture;
        if (createDevice())
            return;
    }
    // Reached when the probe refused or the device was made only in part; the leftovers must go
    // before the window's surface is used.
    release();
    m_mode = CopyToSurface;
    m_deviceLost = false;
}

void SkiaComposeBuffer_dx9::restoreDevice()
{
    // SDL has no cooperative-level test: the device and its texture are made anew.
    release();
    // Cleared before the device is made, so a reset reported during creation is still noticed by
    // the next present.
    m_deviceLost = false;
    if (!createDevice()) {
        release();
        // Copying then stays in use until configure next makes its choice.
        m_mode = CopyToSurface;
    }
}

void SkiaComposeBuffer_dx9::upload(ACanvas* canvas, const IRect& rect)
{
    if (!m_renderer || !canvas || m_deviceLost)
        return;
    // The texture must have the canvas's exact size, since upload uses canvas coordinates for it.
    // The recorded size changes after success, so a failed creation is tried again when a canvas
    // of that size next comes in.
    if (canvas->width() != m_textureMadeWidth || canvas->height() != m_textureMadeHeight) {
        if (m_texture)
            SDL_DestroyTexture(m_texture);
        m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                      canvas->width(), canvas->height());
        if (!m_texture)
            return;
        m_textureMadeWidth = canvas->width();
        m_textureMadeHeight = canvas->height();
        SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(m_texture, SDL_ScaleModeLinear);
    }
    // The cut to the canvas keeps the address below inside its pixels. With 400 bytes per row, a
    // rectangle at left 10 and top 2 starts at byte 2 * 400 + 10 * 4 = 840.
    const IRect r = rect.intersected({0, 0, canvas->width(), canvas->height()});
    if (r.isEmpty())
        return;
    const std::uint8_t* pixels = canvas->lockPixels();
    if (pixels) {
        const SDL_Rect area = sdlRect(r);
        SDL_UpdateTexture(m_texture, &area,
                          pixels + std::size_t(r.top) * std::size_t(canvas->rowBytes()) + std::size_t(r.left) * 4,
                          canvas->rowBytes());
    }
    canvas->unlockPixels();
}

bool SkiaComposeBuffer_dx9::copyToSurface(ACanvas* canvas, const IRect& source, const IRect& device)
{
    SDL_Window* window = nativeOf(m_window);
    // SDL does not allow a window's surface to be used together with a renderer on that window,
    // which is why each switch to this mode comes with a release().
    SDL_Surface* target = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!target || !canvas)
        return false;
    std::uint8_t* pixels = canvas->lockPixels();
    // This surface borrows the canvas's pixels without copying them, so it is freed before the
    // canvas is unlocked.
    SDL_Surface* from = pixels ? SDL_CreateRGBSurfaceWithFormatFrom(pixels, canvas->width(), canvas->height(), 32,
                                                                    canvas->rowBytes(), SDL_PIXELFORMAT_ARGB8888)
                               : nullptr;
    bool copied = false;
    if (from) {
        SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
        SDL_Rect src = sdlRect(source);
        SDL_Rect dst = sdlRect(device);
        // Equal sizes take the plain blit; the scaled one is needed only when the transform
        // changed the rectangle's size.
        if (source.width() == device.width() && source.height() == device.height())
            copied = SDL_BlitSurface(from, &src, target, &dst) == 0;
        else
            copied = SDL_BlitScaled(from, &src, target, &dst) == 0;
        SDL_FreeSurface(from);
    }
    canvas->unlockPixels();
    return copied;
}

bool SkiaComposeBuffer_dx9::present(ACanvas* canvas, const std::vector<IRect>& rects,
                                    const AffineTransform2D& transform, const IRect& windowRect,
                                    const IRect& viewportRect, void* windowHandle)
{
    // windowRect stands for the canvas size here. A change of either size may call for the other
    // mode, so the choice is made before any rectangle is handled.
    if (viewportRect.width() != m_viewport.width() || viewportRect.height() != m_viewport.height() ||
        windowRect.width() != m_textureWidth || windowRect.height() != m_textureHeight)
        configure(viewportRect, windowRect);
    std::vector<SDL_Rect> updated;
    for (const IRect& rect : rects) {
        const IRect device = mapToDevice(rect, transform, true);
        if (windowHandle) {
            // The window repaints these itself.
            m_invalidated.push_back(device);
            continue;
        }
        if (m_mode == Texture) {
            // A new texture has no contents, so the whole canvas goes up first and not just this
            // rectangle. If the device cannot be made again, the mode has changed and the next
            // rectangles in the loop are copied to the surface.
            if (m_deviceLost) {
                restoreDevice();
                if (canvas)
                    upload(canvas, {0, 0, canvas->width(), canvas->height()});
            }
            upload(canvas, rect);
        } else if (copyToSurface(canvas, rect, device)) {
            updated.push_back(sdlRect(device));
        }
    }
    // Nothing was drawn in this case; the mapped rectangles wait in m_invalidated.
    if (windowHandle)
        return true;
    if (m_mode == Texture && m_renderer && !m_deviceLost) {
        // The whole texture is drawn even after a small upload, because SDL does not promise that
        // the back buffer keeps its contents after a present.
        const SDL_Rect target = sdlRect(m_viewport);
        SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
        // A drawing failure gives up the device, and later calls copy to the surface. This call
        // still reports true although it showed nothing.
        if (SDL_RenderClear(m_renderer) != 0 || SDL_RenderCopy(m_renderer, m_texture, nullptr, &target) != 0) {
            release();
            m_mode = CopyToSurface;
            return true;
        }
        SDL_RenderPresent(m_renderer);
    } else if (m_mode == CopyToSurface && !updated.empty()) {
        if (SDL_Window* window = nativeOf(m_window)) {
            // Only what was copied goes to the screen; rectangles off the window are dropped by SDL's clip.
            std::int32_t w = 0, h = 0;
            m_window->renderClientSize(w, h);
            std::vector<SDL_Rect> visible;
            for (const SDL_Rect& r : updated) {
                SDL_Rect clipped;
                const SDL_Rect all{0, 0, w, h};
                // In a window 800 wide, a copy 40 wide at x 780 is cut to 20; one wholly outside
                // is left out.
                if (SDL_IntersectRect(&r, &all, &clipped))
                    visible.push_back(clipped);
            }
            if (!visible.empty())
                SDL_UpdateWindowSurfaceRects(window, visible.data(), static_cast<int>(visible.size()));
        }
    }
    return true;
}

// --- The Skia manager.

SkiaRendererManager::SkiaRendererManager() : m_compose(std::make_unique<SkiaComposeBuffer_dx9>()) { }

SkiaRendererManager::~SkiaRendererManager()
{
    m_compose->release();
}

std::int32_t SkiaRendererManager::createArtist(std::int32_t pixelFormat, std::int32_t kindMask,
                                               std::unique_ptr<IArtistCommune>& out)
{
    out = artistWith(pixelFormat, kindMask, this, &createSkiaRenderers);
    return 0;
}

std::int32_t SkiaRendererManager::createCanvas(CountedPointer<ACanvas>& out, std::int32_t esfc, std::int32_t eloc,
                                               std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                                               std::int32_t)
{
    // Cleared first, so a failed allocation leaves the caller with a null pointer and -1.
    out.reset();
    auto canvas = makeCounted<twSkiaCanvas>();
    if (!canvas->allocate(esfc, eloc, width, height, pixelFormat))
        return -1;
    out = canvas;
    return 0;
}

std::int32_t SkiaRendererManager::createScreenCanvas(CountedPointer<ACanvas>& out, IRenderWindow* window,
                                                     std::int32_t width, std::int32_t height,
                                                     std::int32_t pixelFormat)
{
    m_window = window;
    // The device is bound to the previous window, so it goes before the new window is handed over.
    m_compose->release();
    auto canvas = makeCounted<twSkiaCanvas>();
    if (!canvas->allocate(0, 0, width, height, pixelFormat))
        return -1;
    // The previous strategy, if any, goes with the returned pointer.
    canvas->setUpdateStrategy(std::make_unique<IFullscreenUpdateStrategy>());
    logPrintf(0, "Allocating Texture memory...");
    m_compose->setWindow(window);
    m_compose->setTextureSize(width, height);
    // The viewport keeps its corner but takes the canvas's size, so configure settles on plain
    // copying here. A texture can come into use later, when present brings a viewport of another
    // size.
    const IRect viewport = m_compose->viewport();
    m_compose->configure({viewport.left, viewport.top, width, height}, {0, 0, width, height});
    out = canvas;
    return 0;
}

bool SkiaRendererManager::present(ACanvas* canvas, const std::vector<IRect>& rects,
                                  const AffineTransform2D& transform, const IRect& windowRect,
                                  const IRect& viewportRect, void* windowHandle, void*)
{
    return m_compose->present(canvas, rects, transform, windowRect, viewportRect, windowHandle);
}

// --- The DIB-section canvas.

ICanvasDibSection::ICanvasDibSection() = default;

ICanvasDibSection::~ICanvasDibSection()
{
    release();
}

void ICanvasDibSection::release()
{
    // The context points into the copy or the pixels, so it is detached before either is freed.
    if (m_dc)
        m_dc->rebind(nullptr, 0, 0, 0);
    m_copy.reset();
    m_copyCurrent = {};
    m_copyDrawn = {};
    m_pixels.reset();
    m_pixelsEnd = nullptr;
    m_bitmapWidth = 0;
    m_bitsPerPixel = 0;
    setSize(0, 0, 0);
}

bool ICanvasDibSection::allocate(std::int32_t esfc, std::int32_t eloc, std::int32_t width, std::int32_t height,
                                 std::int32_t pixelFormat)
{
    release();
    const int bits = pixelFormat == PixelFormat::kPixPalette8 ? 8
        : pixelFormat == PixelFormat::kPix24                  ? 24
        : pixelFormat == PixelFormat::kPix32 || pixelFormat == PixelFormat::kPix32Alpha ? 32
                                                                                        : 0;
    const char* failure = nullptr;
    // Rows are rounded up to a multiple of 4 pixels, which also makes their byte length a multiple
    // of 4. A width of 101 becomes 104, or 312 bytes at 24 bits.
    const std::int64_t rounded = (std::int64_t(width) + 3) / 4 * 4;
    const std::int64_t rowBytes = rounded * bits / 8;
    const std::int64_t bytes = rowBytes * std::int64_t(height);
    if (bits == 0 || width <= 0 || height <= 0) {
        failure = "The parameter is incorrect.";
    } else if (bytes > std::int64_t(MemoryImage::kMaxImageBytes) || rowBytes > INT32_MAX) {
        failure = "Not enough memory resources are available to process this command.";
    } else {
        // The empty parentheses fill the new pixels with zero, and nothrow turns a lack of memory
        // into a null pointer that is reported below.
        m_pixels.reset(new (std::nothrow) std::uint8_t[std::size_t(bytes)]());
        if (!m_pixels)
            failure = "Not enough memory resources are available to process this command.";
    }
    if (failure) {
        showMessageBox("Error", failure, MessageBoxKinds::Error);
        TW_LOG(LogLevel::Error, "", "Tarnwick", "DibSection Create", failure);
        release();
        return false;
    }
    m_bitmapWidth = static_cast<std::int32_t>(rounded);
    m_bitsPerPixel = bits;
    m_pixelsEnd = m_pixels.get() + bytes;
    setCreationWords(esfc, 2);
    (void)eloc;
    setSize(width, height, static_cast<std::int32_t>(rowBytes));
    setPixelFormat(pixelFormat);
    setHasAlpha(pixelFormat == PixelFormat::kPix32Alpha);
    if (!m_dc)
        m_dc = std::make_unique<Platform::GdiDC>();
    // Drops the hook of an earlier 8- or 24-bit allocation. 32-bit pixels are bound directly; for
    // the other depths the context stays without pixels until beginGdi gives it the copy.
    m_dc->setPixelAccessHook(nullptr);
    const bool words = pixelFormat == PixelFormat::kPix32 || pixelFormat == PixelFormat::kPix32Alpha;
    m_dc->rebind(words ? m_pixels.get() : nullptr, width, height, static_cast<std::int32_t>(rowBytes));
    return true;
}

void ICanvasDibSection::clear(std::uint32_t)
{
    // The colour argument has no effect: all bytes become zero, which on an 8-bit canvas means
    // palette index 0 and not necessarily black.
    if (m_pixels)
        std::memset(m_pixels.get(), 0, std::size_t(m_pixelsEnd - m_pixels.get()));
    // Whatever was drawn is cleared too.
    m_copyDrawn = {};
    forgetCopy();
}

std::uint8_t* ICanvasDibSection::lockPixels(std::int32_t, std::int32_t)
{
    // Comes before forgetCopy so that the caller sees what was drawn, and because a drawn part
    // must lie inside the current part of the copy.
    writeBackCopy();
    // The caller may write: the copy is taken again before the next drawing.
    forgetCopy();
    return m_pixels.get();
}

void* ICanvasDibSection::beginGdi()
{
    if (!m_pixels)
        return nullptr;
    const bool indexedOrRgb = m_bitsPerPixel == 8 || m_bitsPerPixel == 24;
    // The copy is made once, at the outermost call, and kept for later drawing. Replacing it
    // during a nested call would pull the pixels from under a context in use.
    if (indexedOrRgb && !m_copy && m_gdiNesting == 0) {
        // Cairo draws on 32-bit pixels only: the context draws into a copy.
        const std::size_t words = std::size_t(m_bitmapWidth) * std::size_t(m_height);
        // Left unfilled on purpose: the current part starts empty, and prepareCopy fetches the
        // pixels an operation needs when the context's hook asks for them.
        m_copy.reset(new (std::nothrow) std::uint32_t[words]);
        if (m_copy) {
            m_dc->rebind(reinterpret_cast<std::uint8_t*>(m_copy.get()), m_width, m_height, m_bitmapWidth * 4);
            if (m_dc->hasPixels())
                m_dc->setPixelAccessHook(
                    [this](bool write, const Platform::DeviceBox& box) { prepareCopy(write, box); });
            else
                m_copy.reset();
        }
        m_copyCurrent = {};
        m_copyDrawn = {};
    }
    ++m_gdiNesting;
    return m_dc.get();
}

void ICanvasDibSection::endGdi()
{
    // Each successful beginGdi needs one endGdi. Only the outermost writes back, so nested drawing
    // is converted once.
    if (--m_gdiNesting == 0)
        writeBackCopy();
}

// Marks the copy as out of date without freeing it. The drawn part is not touched, so callers
// first write it back or, as in clear, drop it.
void ICanvasDibSection::forgetCopy()
{
    m_copyCurrent = {};
}

// Makes the copy valid for a box before the context reads or writes there. The box is cut to the
// bitmap, padding columns included.
void ICanvasDibSection::prepareCopy(bool write, const Platform::DeviceBox& wanted)
{
    if (!m_copy || !m_pixels)
        return;
    const Platform::DeviceBox box{std::max(wanted.left, 0), std::max(wanted.top, 0),
                                  std::min(wanted.right, m_bitmapWidth), std::min(wanted.bottom, m_height)};
    if (box.empty())
        return;
    // The current part grows to the box around both; only what it did not cover
    // is taken from the pixels (what was drawn lies inside the current part).
    const Platform::DeviceBox before = m_copyCurrent;
    // The union is one rectangle, so it also takes in the space between the two: columns 0 to 10
    // joined with 20 to 30 become 0 to 30, and 10 to 20 are fetched as well.
    const Platform::DeviceBox after = before.united(box);
    const std::size_t width = std::size_t(m_bitmapWidth);
    const auto take = [&](std::int32_t y, std::int32_t from, std::int32_t to) {
        const std::uint8_t* row = m_pixels.get() + std::size_t(y) * std::size_t(m_rowBytes);
        std::uint32_t* out = m_copy.get() + std::size_t(y) * width;
        if (m_bitsPerPixel == 8) {
            for (std::int32_t x = from; x < to; ++x)
                out[x] = 0xFF000000u | m_colorTable[row[x]];
        } else {
            // The bytes are stored as blue, green, red, so 0x10, 0x20, 0x30 become 0xFF302010.
            for (std::int32_t x = from; x < to; ++x)
                out[x] = 0xFF000000u | std::uint32_t(row[3 * x]) | std::uint32_t(row[3 * x + 1]) << 8 |
                    std::uint32_t(row[3 * x + 2]) << 16;
        }
    };
    if (after != before) {
        for (std::int32_t y = after.top; y < after.bottom; ++y) {
            // Rows above or below the old part are fetched whole, the others only to its left and
            // right. Fetching the old part again would overwrite drawing that has not been written
            // back.
            if (before.empty() || y < before.top || y >= before.bottom) {
                take(y, after.left, after.right);
            } else {
                take(y, after.left, before.left);
                take(y, before.right, after.right);
            }
        }
        // Cairo must be told that the memory was changed behind its back, or it may go on using
        // what it knew before.
        cairo_surface_mark_dirty_rectangle(m_dc->surface(), after.left, after.top, after.right - after.left,
                                           after.bottom - after.top);
        m_copyCurrent = after;
    }
    // Reads leave the drawn part alone. The box may include pixels nobody drew on, but they hold
    // colours fetched from the bitmap, so writing them back changes nothing.
    if (write)
        m_copyDrawn = m_copyDrawn.united(box);
}

namespace {

// Colour (0x00RRGGBB) to palette index for the write-back of an 8-bit copy: the
// nearest entry of the colour table (the lowest index among equals, so an exact
// entry wins). Answers are kept in a small direct-mapped cache: drawn pixels
// take few distinct colours.
class IndexFinder {
public:
    IndexFinder(const std::array<std::uint32_t, 256>& table, std::int32_t count) : m_table(table), m_count(count) { }

    std::uint8_t indexOf(std::uint32_t colour)
    {
        // Bit 31 marks a filled slot (colours have 24 bits).
        const std::uint32_t tag = colour | 0x80000000u;
        // The shifts fold the higher colour bits into the 8 that choose a slot. Two colours that
        // meet in one slot replace each other, which costs another search but does not give a
        // wrong index.
        Slot& slot = m_cache[(colour ^ (colour >> 11) ^ (colour >> 17)) & (kSlots - 1)];
        if (slot.tag != tag) {
            slot.tag = tag;
            slot.index = nearestColourIndex(m_table.data(), m_count, colour);
        }
        return slot.index;
    }

private:
    static constexpr std::size_t kSlots = 256;
    struct Slot {
        std::uint32_t tag = 0;
        std::uint8_t index = 0;
    };
    const std::array<std::uint32_t, 256>& m_table;
    std::int32_t m_count;
    std::array<Slot, kSlots> m_cache{};
};

} // namespace

void ICanvasDibSection::writeBackCopy() const
{
    if (!m_copy || !m_pixels || m_copyDrawn.empty())
        return;
    // Cairo may still hold drawing back; the flush brings it into the memory read below.
    cairo_surface_flush(m_dc->surface());
    const Platform::DeviceBox box = m_copyDrawn;
    const std::size_t width = std::size_t(m_bitmapWidth);
    // A new finder for each write-back means that no cached answer outlives a palette change. With
    // a palette, just its own entries are candidates, not leftover entries of the table.
    IndexFinder finder(m_colorTable, m_palette ? std::clamp(m_palette->count(), 0, 256) : 256);
    for (std::int32_t y = box.top; y < box.bottom; ++y) {
        std::uint8_t* row = m_pixels.get() + std::size_t(y) * std::size_t(m_rowBytes);
        const std::uint32_t* in = m_copy.get() + std::size_t(y) * width;
        if (m_bitsPerPixel == 8) {
            for (std::int32_t x = box.left; x < box.right; ++x) {
                const std::uint32_t colour = in[x] & 0x00FFFFFFu;
                // An unchanged colour keeps its index. If entries 2 and 7 have the same colour, a
                // pixel of index 7 would otherwise turn into 2.
                if (colour == m_colorTable[row[x]])
                    continue;
                row[x] = finder.indexOf(colour);
            }
        } else {
            for (std::int32_t x = box.left; x < box.right; ++x) {
                const std::uint32_t colour = in[x];
                row[3 * x] = std::uint8_t(colour);
                row[3 * x + 1] = std::uint8_t(colour >> 8);
                row[3 * x + 2] = std::uint8_t(colour >> 16);
            }
        }
    }
    // With the drawn part empty, another call returns at once until something is drawn again.
    m_copyDrawn = {};
}

std::uint32_t ICanvasDibSection::getPixel(std::int32_t x, std::int32_t y)
{
    if (!m_pixels || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    // Pending drawing sits in the copy, so without this the old pixel would be read.
    writeBackCopy();
    const std::uint8_t* row = m_pixels.get() + std::size_t(y) * std::size_t(m_rowBytes);
    switch (m_pixelFormat) {
    case PixelFormat::kPixPalette8: {
        const std::uint8_t index = row[x];
        return m_palette ? m_palette->entry(index) : (0xFF000000u | m_colorTable[index]);
    }
    case PixelFormat::kPix32:
    case PixelFormat::kPix32Alpha: {
        std::uint32_t word;
        std::memcpy(&word, row + std::size_t(x) * 4, 4);
        return word;
    }
    default:
        return 0xFFFFFFFFu;
    }
}

void ICanvasDibSection::setPalette(const CountedPointer<IPalette>& palette)
{
    // Canvases of the other depths ignore palettes, which lets createCompatible pass one on
    // without a test.
    if (m_pixelFormat != 0 && m_pixelFormat != PixelFormat::kPixPalette8)
        return;
    // What was drawn keeps the colours it was drawn in.
    writeBackCopy();
    forgetCopy();
    setPaletteReference(palette);
    // The table keeps its colours when the palette is taken away, and a palette of fewer than 256
    // entries leaves the rest of the table as it was.
    if (!palette)
        return;
    for (std::int32_t i = 0; i < palette->count() && i < 256; ++i)
        m_colorTable[std::size_t(i)] = palette->entry(i) & 0x00FFFFFFu;
}

bool ICanvasDibSection::saveToFile(const TWString& path, const IRect* given)
{
    if (!m_pixels)
        return false;
    writeBackCopy();
    const std::int32_t bitmapWidth = m_bitmapWidth, bitmapHeight = m_height;
    // Without a given rectangle the padding is saved too: 104 columns for a canvas 101 wide.
    IRect r = given ? *given : IRect{0, 0, bitmapWidth, bitmapHeight};
    // Moved inside first, as the format has always done; then cut to the bitmap so
    // that nothing past it is read.
    std::int64_t dx = std::min<std::int64_t>(0, std::int64_t(bitmapWidth) - r.right);
    // In a bitmap 100 wide, columns 80 to 120 move by -20 to 60 to 100. Columns 0 to 150 cannot
    // move left, so they stay and are cut to 0 to 100 below.
    if (r.left + dx < 0)
        dx = -std::int64_t(r.left);
    std::int64_t dy = std::min<std::int64_t>(0, std::int64_t(bitmapHeight) - r.bottom);
    if (r.top + dy < 0)
        dy = -std::int64_t(r.top);
    const auto moved = [](std::int32_t v, std::int64_t d) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v + d, INT32_MIN, INT32_MAX));
    };
    r = {moved(r.left, dx), moved(r.top, dy), moved(r.right, dx), moved(r.bottom, dy)};
    r = r.intersected({0, 0, bitmapWidth, bitmapHeight});
    if (r.isEmpty())
        return false;
    const int bytesPerPixel = m_bitsPerPixel / 8;
    if (bytesPerPixel == 0)
        return false;
    const std::uint32_t colours = m_pixelFormat == PixelFormat::kPixPalette8 && m_palette
        ? static_cast<std::uint32_t>(m_palette->count())
        : 0;
    // BMP rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes and are written as 16.
    const std::uint32_t rowOut = (std::uint32_t(r.width()) * bytesPerPixel + 3) / 4 * 4;
    const std::uint32_t imageSize = rowOut * std::uint32_t(r.height());
    // The file header of 14 bytes and the info header of 40 come first, then 4 bytes per colour,
    // so 256 colours put the pixels at 1078.
    const std::uint32_t offset = 54 + 4 * colours;
    std::vector<std::uint8_t> header;
    // Numbers are written low byte first, one byte at a time, so the file does not depend on the
    // machine's byte order.
    const auto u16 = [&header](std::uint32_t v) {
        header.push_back(std::uint8_t(v));
        header.push_back(std::uint8_t(v >> 8));
    };
    const auto u32 = [&u16](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(0x4D42);
    u32(offset + imageSize);
    u16(0);
    u16(0);
    u32(offset);
    u32(40);
    u32(std::uint32_t(r.width()));
    u32(std::uint32_t(r.height()));
    u16(1);
    u16(std::uint32_t(m_bitsPerPixel));
    u32(0);
    u32(imageSize);
    // The resolution in pixels per metre, across and down; 2953 is about 75 per inch.
    u32(2953);
    u32(2953);
    u32(colours);
    u32(colours);
    // Each table entry is stored as blue, green, red and a zero byte.
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint32_t c = m_palette->entry(std::int32_t(i));
        header.push_back(std::uint8_t(c));
        header.push_back(std::uint8_t(c >> 8));
        header.push_back(std::uint8_t(c >> 16));
        header.push_back(0);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    // Starts as zeros, and the copy below touches just the pixel bytes, so the padding is written
    // as zeros.
    std::vector<std::uint8_t> row(rowOut, 0);
    // A positive height in the header means that the bottom row comes first in the file.
    for (std::int32_t y = r.bottom - 1; written && y >= r.top; --y) {
        const std::uint8_t* from =
            m_pixels.get() + std::size_t(y) * std::size_t(m_rowBytes) + std::size_t(r.left) * bytesPerPixel;
        std::memcpy(row.data(), from, std::size_t(r.width()) * bytesPerPixel);
        written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    // The close comes first in the condition so that it happens even after a failed write; it also
    // catches an error in flushing the last bytes.
    written = std::fclose(file) == 0 && written;
    return written;
}

CountedPointer<ACanvas> ICanvasDibSection::createCompatible(std::int32_t width, std::int32_t height)
{
    // A size of 0 takes this canvas's own width or height. The format and palette carry over, but
    // the pixels do not: the new canvas starts zeroed.
    auto copy = makeCounted<ICanvasDibSection>();
    if (!copy->allocate(m_esfc, m_eloc, width ? width : m_width, height ? height : m_height, m_pixelFormat))
        return nullptr;
    copy->setPalette(getPalette());
    return copy;
}

// Wraps the pixels without copying them: the caller frees the surface, and must do so before this
// canvas releases its pixels.
SDL_Surface* ICanvasDibSection::makeSurface() const
{
    if (!m_pixels)
        return nullptr;
    writeBackCopy();
    // SDL names its 24-bit formats by byte order, so BGR24 matches the stored blue, green, red.
    const Uint32 format = m_bitsPerPixel == 8 ? SDL_PIXELFORMAT_INDEX8
        : m_bitsPerPixel == 24                ? SDL_PIXELFORMAT_BGR24
                                              : SDL_PIXELFORMAT_ARGB8888;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(m_pixels.get(), m_bitmapWidth, m_height,
                                                              m_bitsPerPixel, m_rowBytes, format);
    if (!surface)
        return nullptr;
    // The indices mean nothing to SDL without the colours, so the whole table is handed over, each
    // entry opaque.
    if (m_bitsPerPixel == 8 && surface->format->palette) {
        SDL_Color colours[256];
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t c = m_colorTable[std::size_t(i)];
            colours[i] = SDL_Color{Uint8(c >> 16), Uint8(c >> 8), Uint8(c), 255};
        }
        SDL_SetPaletteColors(surface->format->palette, colours, 0, 256);
    }
    SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_NONE);
    return surface;
}

// --- The GDI+ manager.

std::int32_t GDIPlusRendererManager::createArtist(std::int32_t pixelFormat, std::int32_t kindMask,
                                                  std::unique_ptr<IArtistCommune>& out)
{
    out = artistWith(pixelFormat, kindMask, this, &createGdiPlusRenderers);
    return 0;
}

std::int32_t GDIPlusRendererManager::createCanvas(CountedPointer<ACanvas>& out, std::int32_t esfc, std::int32_t eloc,
                                                  std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                                                  std::int32_t)
{
    out.reset();
    auto canvas = makeCounted<ICanvasDibSection>();
    if (!canvas->allocate(esfc, eloc, width, height, pixelFormat))
        return -1;
    out = canvas;
    return 0;
}

std::int32_t GDIPlusRendererManager::createScreenCanvas(CountedPointer<ACanvas>& out, IRenderWindow* window,
                                                        std::int32_t width, std::int32_t height,
                                                        std::int32_t pixelFormat)
{
    // The window is stored even when no canvas could be made, and the result code is passed on
    // unchanged.
    const std::int32_t made = createCanvas(out, 1, 2, width, height, pixelFormat, 0);
    m_window = window;
    return made;
}

bool GDIPlusRendererManager::present(ACanvas* canvas, const std::vector<IRect>& rects,
                                     const AffineTransform2D& transform, const IRect&, const IRect& viewportRect,
                                     void* windowHandle, void* deviceContext)
{
    auto* dib = dynamic_cast<ICanvasDibSection*>(canvas);
    SDL_Window* window = nativeOf(m_window);
    std::vector<SDL_Rect> updated;
    for (const IRect& rect : rects) {
        const IRect device = mapToDevice(rect, transform, false);
        if (windowHandle) {
            m_invalidated.push_back(device);
            continue;
        }
        // beginGdi comes last in the test, so it is called just for rectangles that will be
        // handled, and each success is matched by the endGdi at the end of the loop body.
        if (!device.overlaps(viewportRect) || !dib || !dib->beginGdi())
            continue;
        // A device context, when given, is taken as an SDL surface and replaces the window's own.
        // Rectangles drawn to it are not collected, because the window has nothing to update for
        // them.
        auto* target = static_cast<SDL_Surface*>(deviceContext);
        if (!target && window)
            target = SDL_GetWindowSurface(window);
        SDL_Surface* source = target ? dib->makeSurface() : nullptr;
        if (source) {
            SDL_Rect src = sdlRect(rect);
            SDL_Rect dst = sdlRect(device);
            // A scaling transform can still leave the size as it was after rounding; the plain
            // blit is then enough.
            const bool stretch = (transform.kind & AffineTransform2D::kScale) &&
                (rect.width() != device.width() || rect.height() != device.height());
            const int result = stretch ? SDL_BlitScaled(source, &src, target, &dst)
                                       : SDL_BlitSurface(source, &src, target, &dst);
            if (result == 0 && !deviceContext)
                updated.push_back(sdlRect(device));
            SDL_FreeSurface(source);
        }
        dib->endGdi();
    }
    // The window is updated once after the loop, with the copied rectangles cut to its client
    // area.
    if (window && !updated.empty()) {
        std::int32_t w = 0, h = 0;
        m_window->renderClientSize(w, h);
        std::vector<SDL_Rect> visible;
        const SDL_Rect all{0, 0, w, h};
        for (const SDL_Rect& r : updated) {
            SDL_Rect clipped;
            if (SDL_IntersectRect(&r, &all, &clipped))
                visible.push_back(clipped);
        }
        if (!visible.empty())
            SDL_UpdateWindowSurfaceRects(window, visible.data(), static_cast<int>(visible.size()));
    }
    return true;
}

} // namespace Tarnwick
