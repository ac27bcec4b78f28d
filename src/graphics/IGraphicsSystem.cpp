/*
 * Owns the screen's render target, that is an artist and its canvas, together with the renderer
 * manager, video card and fonts behind it. init picks the manager from the preferred names and
 * must come before a mode switch, which can build a target only with a manager. The windowed,
 * full-screen and offscreen switches and resize share one path: lift the update strategy out,
 * release the target, build a new one, put the strategy back. invalidateRect marks dirty
 * rectangles in the canvas's strategy, and present hands them to the manager.
 */
#include "graphics/IGraphicsSystem.h"
#include "graphics/SkiaRenderer.h"

#include "foundation/AppLog.h"

#include <algorithm>
#include <cstdint>

namespace TW {

IGraphicsSystem& IGraphicsSystem::instance()
{
    static IGraphicsSystem system;
    return system;
}

IGraphicsSystem::IGraphicsSystem() = default;

IGraphicsSystem::~IGraphicsSystem()
{
    // shutdown leaves the palette and fonts alone and does nothing without a preceding init, so
    // the rest is let go here.
    shutdown();
    m_videoCard.reset();
    m_manager.reset();
    m_palette.reset();
    m_fontInstaller.uninstallAll();
}

std::int32_t IGraphicsSystem::installFonts(const TWString& folder)
{
    std::vector<TWString> paths;
    FontInstaller::findFonts(folder, paths);
    return m_fontInstaller.installFonts(paths);
}

bool IGraphicsSystem::init(const std::vector<TWString>& preferences, std::unique_ptr<AVideoCard> card)
{
    // Set before releaseRenderTarget is called below, which returns at once while this is false.
    m_initialised = true;
    m_doubleBuffer = true;
    m_usableRenderers.clear();
    for (const TWString& name : preferences)
        if (m_registry.hasRenderer(name))
            m_usableRenderers.push_back(name);
    // Without a card the current one stays: the display modes come from the
    // card the start-up made.
    if (card && card != m_videoCard) {
        // The old target goes while the old card is still in place, because releaseRenderTarget
        // also needs a card.
        releaseRenderTarget();
        m_videoCard = std::move(card);
    }
    m_manager = CreateRenderMgr(m_usableRenderers);
    return true;
}

CountedPointer<Tarnwick::ARendererManager> IGraphicsSystem::CreateRenderMgr(const std::vector<TWString>& names)
{
    // The order of names is the order of preference, and a known name without a manager is passed
    // over: for "GDI", "Skia" the first factory answers null and the Skia manager is used. The log
    // line comes before the attempt, so it can name an engine that is then skipped.
    for (const TWString& name : names) {
        if (!m_registry.hasRenderer(name))
            continue;
        TW_LOG(LogLevel::Info, "Runtime", "GraphicSystem", "CreateRenderMgr", "Using Render Engine: " << name);
        if (CountedPointer<Tarnwick::ARendererManager> manager = m_registry.createManager(name))
            return manager;
    }
    return nullptr;
}

AUpdateStrategy* IGraphicsSystem::getUpdateStrategy() const
{
    return m_screenCanvas ? m_screenCanvas->updateStrategy() : nullptr;
}

void IGraphicsSystem::releaseRenderTarget()
{
    if (!m_initialised || !m_videoCard)
        return;
    // The old strategy comes back as a temporary and is deleted here, unless takeStrategy lifted
    // it out before. The artist goes before the canvas so that its destructor detaches the
    // renderers first.
    if (m_screenCanvas)
        m_screenCanvas->setUpdateStrategy(nullptr);
    m_screenArtist.reset();
    m_screenCanvas.reset();
}

std::unique_ptr<AUpdateStrategy> IGraphicsSystem::takeStrategy()
{
    // The canvas gives up ownership, so the strategy and what it has gathered outlive the canvas.
    // This must run before releaseRenderTarget, which would delete it.
    return m_screenCanvas ? m_screenCanvas->setUpdateStrategy(nullptr) : nullptr;
}

void IGraphicsSystem::putStrategyBack(std::unique_ptr<AUpdateStrategy> strategy)
{
    // The strategy the rebuilt canvas came with is deleted here.
    if (strategy && m_screenCanvas)
        m_screenCanvas->setUpdateStrategy(std::move(strategy));
}

bool IGraphicsSystem::createRendererToTarget(IRenderWindow* window, std::int32_t width, std::int32_t height,
                                             std::int32_t pixelFormat)
{
    m_renderWidth = width;
    m_renderHeight = height;
    m_renderPixelFormat = pixelFormat;
    const auto failed = [this] {
        TW_LOG(LogLevel::Critical, "RT", "IGraphicsSystem", "createRendererToTarge", "Failed to create Render Canvas");
        // Nothing half-built stays: a later switch starts over.
        m_screenArtist.reset();
        m_screenCanvas.reset();
        return false;
    };
    if (!m_manager)
        return failed();
    std::unique_ptr<IArtistCommune> artist;
    if (m_manager->createArtist(pixelFormat, RendererKind::All, artist) != 0 || !artist)
        return failed();
    m_screenArtist = std::move(artist);
    CountedPointer<ACanvas> canvas;
    // Without a window, as in offscreen mode, the target is an ordinary canvas of the manager.
    const std::int32_t made = window ? m_manager->createScreenCanvas(canvas, window, width, height, pixelFormat)
                                     : m_manager->createCanvas(canvas, 1, 0, width, height, pixelFormat, 1);
    if (made != 0 || !canvas)
        return failed();
    m_screenCanvas = canvas;
    m_screenArtist->setCanvas(canvas.get());
    if (!canvas->updateStrategy())
        canvas->setUpdateStrategy(std::make_unique<IFrameUpdateStrategy>());
    // Must follow the strategy: without one invalidateRect has nowhere to record the rectangle.
    invalidateRect();
    TW_LOG(LogLevel::Info, "Graphics", "IGraphicsSystem", "createRenderer",
           "Successfully created render buffer w=" << canvas->width() << " h=" << canvas->height()
                                                   << " pixFormat=" << pixelFormatName(canvas->pixelFormat())
                                                   << " dblBuffer=" << (m_doubleBuffer ? "true" : "false"));
    return true;
}

std::int32_t IGraphicsSystem::setWindowedMode(IRenderWindow* window, std::int32_t width, std::int32_t height,
                                              std::int32_t pixelFormat)
{
    // Repeating the mode at the current size leaves target, strategy and display mode alone.
    if (m_mode == GraphicsMode::Windowed && width == m_renderWidth && height == m_renderHeight)
        return 0;
    std::unique_ptr<AUpdateStrategy> strategy = takeStrategy();
    releaseRenderTarget();
    if (m_videoCard)
        if (const std::int32_t code = m_videoCard->restoreDisplayMode())
            return code;
    m_mode = GraphicsMode::Windowed;
    m_window = window;
    // The artist is still there when releaseRenderTarget had no card and did nothing; the old
    // target is then kept instead of built again.
    if (!m_screenArtist && !createRendererToTarget(window, width, height, pixelFormat))
        return kRenderTargetFailed;
    putStrategyBack(std::move(strategy));
    // setCanvas made the window rectangle the canvas size, so a canvas of the requested size maps
    // one to one.
    m_screenArtist->setViewportRect({0, 0, width, height});
    return 0;
}

std::int32_t IGraphicsSystem::setFullscreenMode(IRenderWindow* window, std::int32_t width, std::int32_t height,
                                                std::int32_t pixelFormat, std::int32_t canvasWidth,
                                                std::int32_t canvasHeight)
{
    // Each axis falls back on its own: canvas size, then mode size, then the card's size. With
    // canvasWidth 0 and width 1024, cw is 1024; with both 0 it is the card's width.
    std::int32_t cw = canvasWidth ? canvasWidth : width;
    std::int32_t ch = canvasHeight ? canvasHeight : height;
    if (cw == 0 && m_videoCard)
        cw = m_videoCard->width();
    if (ch == 0 && m_videoCard)
        ch = m_videoCard->height();
    if (m_mode == GraphicsMode::Fullscreen && cw == m_renderWidth && ch == m_renderHeight)
        return 0;
    // Asked before anything is torn down, so a refused mode leaves the present target in place.
    if (m_videoCard)
        if (const std::int32_t code = m_videoCard->testMode(width, height, pixelFormat))
            return code;
    std::unique_ptr<AUpdateStrategy> strategy = takeStrategy();
    releaseRenderTarget();
    m_window = window;
    if (m_videoCard)
        if (const std::int32_t code = m_videoCard->SetFullScreenMode(width, height, pixelFormat, 0))
            return code;
    // Whatever the display depth, the full-screen target is 32-bit.
    if (!m_screenArtist && !createRendererToTarget(window, cw, ch, PixelFormat::kPix32))
        return kRenderTargetFailed;
    putStrategyBack(std::move(strategy));
    // The viewport takes the mode size, not the canvas size: an 800 by 600 canvas in a 1600 by
    // 1200 mode gets scale factors of 2, while the clip stays within the canvas.
    m_screenArtist->setViewportRect({0, 0, width, height});
    m_mode = GraphicsMode::Fullscreen;
    return 0;
}

std::int32_t IGraphicsSystem::setOffscreenMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat)
{
    // There is no early return for an unchanged size here, unlike in the two window modes.
    std::unique_ptr<AUpdateStrategy> strategy = takeStrategy();
    releaseRenderTarget();
    if (m_videoCard)
        if (const std::int32_t code = m_videoCard->restoreDisplayMode())
            return code;
    m_mode = GraphicsMode::Offscreen;
    m_window = nullptr;
    if (!m_screenArtist && !createRendererToTarget(nullptr, width, height, pixelFormat))
        return kRenderTargetFailed;
    putStrategyBack(std::move(strategy));
    return 0;
}

bool IGraphicsSystem::resize(std::int32_t width, std::int32_t height)
{
    if (m_mode != GraphicsMode::Offscreen && !m_window)
        return false;
    // A size of 0 by 0 becomes 1 by 1. The raise comes before the comparison, so a second 0 by 0
    // counts as unchanged.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == m_renderWidth && height == m_renderHeight)
        return false;
    std::unique_ptr<AUpdateStrategy> strategy = takeStrategy();
    releaseRenderTarget();
    if (!createRendererToTarget(m_window, width, height, m_renderPixelFormat))
        return false;
    putStrategyBack(std::move(strategy));
    // Both rectangles get the new size, so a scale set up by full-screen mode ends here and the
    // mapping is one to one.
    m_screenArtist->setWindowRect({0, 0, width, height});
    m_screenArtist->setViewportRect({0, 0, width, height});
    return true;
}

std::unique_ptr<AUpdateStrategy> IGraphicsSystem::SetUpdateStrategy(std::unique_ptr<AUpdateStrategy> strategy)
{
    AUpdateStrategy* current = getUpdateStrategy();
    TW_LOG(LogLevel::Info, "Runtime", "GraphicSystem", "SetUpdateStrategy",
           "Changing UpdateStrategy from=" << (current ? current->name() : TWString("<none>")) << " to "
                                           << (strategy ? strategy->name() : TWString("<none>")));
    const bool showUpdateAreas = current ? current->showUpdateAreas() : false;
    // With no strategy to ask, pending work is assumed, so that the new one starts with the whole
    // canvas.
    const bool hadPending = current ? current->hasDirtyRects() : true;
    if (!m_screenCanvas)
        return nullptr;
    // The move below empties strategy, so the bare pointer is kept for the calls after it.
    AUpdateStrategy* installed = strategy.get();
    std::unique_ptr<AUpdateStrategy> previous = m_screenCanvas->setUpdateStrategy(std::move(strategy));
    if (!installed)
        return previous;
    installed->setShowUpdateAreas(showUpdateAreas);
    // Single pending rectangles are not carried over; the whole canvas stands in for them.
    if (hadPending)
        invalidateRect();
    return previous;
}

namespace {

std::int32_t grown(std::int32_t v, std::int32_t by)
{
    // Summed in 64 bits and then clamped, so INT32_MIN grown by -3 stays INT32_MIN instead of
    // overflowing.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(v) + by, INT32_MIN, INT32_MAX));
}

} // namespace

void IGraphicsSystem::invalidateRect(const IRect& rect)
{
    AUpdateStrategy* strategy = getUpdateStrategy();
    // Grown by 3, an inverted rectangle could turn into a real one.
    if (!strategy || rect.isZeroSize() || rect.isInverted())
        return;
    // {10, 20, 30, 40} is recorded as {7, 17, 33, 43}, with no clamping to the canvas here.
    strategy->addDirtyRect({grown(rect.left, -3), grown(rect.top, -3), grown(rect.right, 3), grown(rect.bottom, 3)});
}

void IGraphicsSystem::invalidateRect()
{
    // A strategy is only found through the canvas, so m_screenCanvas cannot be null inside.
    if (AUpdateStrategy* strategy = getUpdateStrategy())
        strategy->addDirtyRect({0, 0, m_screenCanvas->width(), m_screenCanvas->height()});
}

void IGraphicsSystem::invalidateRect(const IRect* rect)
{
    if (rect)
        invalidateRect(*rect);
    else
        invalidateRect();
}

std::vector<TWString> IGraphicsSystem::rendererNames() const
{
    // Listing makes the built-ins again when the registry was emptied.
    return const_cast<GraphicRendererRegistry&>(m_registry).listRendererNames();
}

std::int32_t IGraphicsSystem::rendererCapability(std::int32_t capability) const
{
    return m_manager ? m_manager->queryFeature(capability) : -1;
}

IRect IGraphicsSystem::screenCanvasRect() const
{
    return m_screenCanvas ? IRect{0, 0, m_screenCanvas->width(), m_screenCanvas->height()} : IRect();
}

void IGraphicsSystem::clearScreenCanvas(std::uint32_t colour)
{
    if (m_screenCanvas)
        m_screenCanvas->clear(colour);
}

void IGraphicsSystem::sendCanvasUpdate()
{
    if (m_screenCanvas)
        m_screenCanvas->notifyUpdate();
}

void IGraphicsSystem::present(void* windowHandle, void* deviceContext)
{
    if (m_mode == GraphicsMode::Offscreen || !m_screenCanvas || !m_screenArtist)
        return;
    std::vector<IRect> rects;
    // An existing strategy without dirty rectangles means nothing to do, whereas no strategy at
    // all means the whole canvas.
    if (AUpdateStrategy* strategy = getUpdateStrategy())
        strategy->getDirtyRects(rects);
    else
        rects.push_back({0, 0, m_screenCanvas->width(), m_screenCanvas->height()});
    if (rects.empty() || !m_manager)
        return;
    const AffineTransform2D windowToViewport = m_screenArtist->windowToViewport();
    m_manager->present(m_screenCanvas.get(), rects, windowToViewport, m_screenArtist->getWindowRect(),
                       m_screenArtist->getViewportRect(), windowHandle, deviceContext);
}

std::unique_ptr<IArtistCommune> IGraphicsSystem::createArtist(std::int32_t width, std::int32_t height,
                                                              std::int32_t pixelFormat, std::int32_t kindMask,
                                                              std::int32_t esfc, std::int32_t eloc)
{
    std::unique_ptr<IArtistCommune> artist;
    if (!m_manager || m_manager->createArtist(pixelFormat, kindMask, artist) != 0 || !artist)
        return nullptr;
    if (!artist->createOwnCanvas(width, height, esfc, eloc))
        return nullptr;
    return artist;
}

void IGraphicsSystem::setPalette(CountedPointer<IPalette> palette)
{
    // The canvas is served first, because the move below empties palette.
    if (m_screenCanvas)
        m_screenCanvas->setPalette(palette);
    m_palette = std::move(palette);
}

void IGraphicsSystem::shutdown()
{
    if (!m_initialised)
        return;
    m_profilePanel.reset();
    m_manager.reset();
    // Must come before the card is dropped and m_initialised is cleared, since releaseRenderTarget
    // returns early without either.
    releaseRenderTarget();
    m_videoCard.reset();
    m_initialised = false;
    // Stops a switch after the next init from being taken for a repeat of the old mode.
    m_mode = GraphicsMode::None;
}

void IGraphicsSystem::installDefaultPalette()
{
    // The process-wide default palette is built with the palette cache; until
    // then indexed images keep the palettes they came with.
}

void IGraphicsSystem::setUpdateStrategy(std::int32_t code)
{
    // The previous strategy is not kept: the answer is dropped and so deleted.
    SetUpdateStrategy(createUpdateStrategy(code));
}

// --- The application window's modes.

namespace {

// Presents an IWindow as the IRenderWindow the mode switches take. It only borrows the window,
// which must outlive it.
class AppRenderWindow : public IRenderWindow {
public:
    explicit AppRenderWindow(IWindow* window) : m_window(window) {}
    SDL_Window* renderHandle() const override { return m_window->handle(); }
    void renderClientSize(std::int32_t& width, std::int32_t& height) const override
    {
        m_window->getClientSize(width, height);
    }

private:
    IWindow* m_window;
};

} // namespace

IRenderWindow* IGraphicsSystem::renderWindowOf(IWindow* window)
{
    if (!window)
        return nullptr;
    // The same window gets the adapter it already has; a different window makes a new one.
    if (m_appWindowOf != window || !m_appWindow) {
        std::unique_ptr<IRenderWindow> adapter = std::make_unique<AppRenderWindow>(window);
        // The old adapter may still be the target: it goes after the switch.
        std::swap(adapter, m_appWindow);
        m_retiredWindows.push_back(std::move(adapter));
        m_appWindowOf = window;
    }
    return m_appWindow.get();
}

std::int32_t IGraphicsSystem::setWindowedModeFor(IWindow* window, std::int32_t canvasWidth,
                                                 std::int32_t canvasHeight, std::int32_t pixelFormat)
{
    const std::int32_t code = setWindowedMode(renderWindowOf(window), canvasWidth, canvasHeight,
                                              pixelFormat ? pixelFormat : PixelFormat::kPix32);
    m_retiredWindows.clear();
    return code;
}

std::int32_t IGraphicsSystem::setFullscreenModeFor(IWindow* window, std::int32_t width, std::int32_t height,
                                                   std::int32_t pixelFormat, std::int32_t canvasWidth,
                                                   std::int32_t canvasHeight)
{
    const std::int32_t code =
        setFullscreenMode(renderWindowOf(window), width, height, pixelFormat, canvasWidth, canvasHeight);
    m_retiredWindows.clear();
    return code;
}

bool IGraphicsSystem::screenViewport(IRect& viewport, AffineTransform2D& clientToLogical) const
{
    if (!m_screenArtist)
        return false;
    viewport = m_screenArtist->getViewportRect();
    clientToLogical = m_screenArtist->viewportToWindow();
    return true;
}

TWString IGraphicsSystem::screenCaptureName(const TWString& path) const
{
    if (!dynamic_cast<const Tarnwick::twSkiaCanvas*>(m_screenCanvas.get()))
        return path;
    return Tarnwick::twSkiaCanvas::pngPathOf(path);
}

bool IGraphicsSystem::saveScreenCanvas(const TWString& path)
{
    return m_screenCanvas && m_screenCanvas->saveToFile(path);
}

bool IGraphicsSystem::setScreenViewport(const IRect& viewport)
{
    // False may also mean that no renderer took the clip; the viewport is stored all the same.
    return m_screenArtist && m_screenArtist->setViewportRect(viewport);
}


// --- The frame-timing panel.

void IGraphicsSystem::toggleProfilePanel(IProfileSource* source)
{
    // source counts only when the panel is made; later calls ignore it until deleteProfilePanel.
    if (!m_profilePanel)
        m_profilePanel = std::make_unique<ProfilePanel>(source);
    m_profilePanel->toggle(*this);
}

bool IGraphicsSystem::profilePanelBeforePreRender(std::int64_t nowMs)
{
    return m_profilePanel && m_profilePanel->beforePreRender(*this, nowMs);
}

void IGraphicsSystem::drawProfilePanel()
{
    if (m_profilePanel)
        m_profilePanel->draw(*this);
}

void IGraphicsSystem::deleteProfilePanel()
{
    m_profilePanel.reset();
}

} // namespace TW
