#pragma once
// The process-wide owner of everything that puts pixels on the screen: the
// registry of renderer back-ends, the chosen renderer manager, the video card, the
// screen canvas with its frame update strategy, the screen artist and the palette.
// The application framework starts it and switches it between windowed,
// full-screen and offscreen operation; the runtime's frame drives one frame
// through the screen canvas's strategy and presents it. Main thread only.
//
// A frame, in the runtime's order: a root DrawContext over the screen artist,
// clipped to the runtime's size; the strategy's beginFrame; the frame's work, with
// every damaged rectangle passed to invalidateRect; the strategy's endFrame (which
// draws); the screen canvas's notifyUpdate and present; the strategy's
// clearDirtyRects.
#include "foundation/TWString.h"
#include "graphics/ACanvas.h"
#include "graphics/ARendererManager.h"
#include "graphics/FontManager.h"
#include "graphics/AUpdateStrategy.h"
#include "runtime/GraphicsServices.h"
#include "runtime/WindowServices.h"
#include "graphics/GraphicRendererRegistry.h"
#include "graphics/IArtistCommune.h"
#include "graphics/IPalette.h"
#include "graphics/ProfilePanel.h"
#include "scenegraph/SceneHooks.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace TW {

namespace GraphicsMode {
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t Windowed = 1;
inline constexpr std::int32_t Fullscreen = 2;
inline constexpr std::int32_t Offscreen = 3;
} // namespace GraphicsMode

// A mode switch that could not build its render target.
inline constexpr std::int32_t kRenderTargetFailed = 5;

class IGraphicsSystem : public AGraphicsSystem, public ISceneGraphicsSystem {
public:
    // The one the program uses, built on first use and ended at exit.
    static IGraphicsSystem& instance();

    // Tests build their own.
    IGraphicsSystem();
    ~IGraphicsSystem() override;
    IGraphicsSystem(const IGraphicsSystem&) = delete;
    IGraphicsSystem& operator=(const IGraphicsSystem&) = delete;

    // Keeps the preferred names the registry knows, adopts the card (null keeps
    // the current one) and picks the first manager that the names yield. True.
    bool init(const std::vector<TWString>& preferences, std::unique_ptr<AVideoCard> card);
    // Walks the names, logging "Using Render Engine: " for each known one; the
    // first manager made is the result, null when none is.
    CountedPointer<Tarnwick::ARendererManager> CreateRenderMgr(const std::vector<TWString>& names);

    // 0, the video card's code, or 5 when the render target could not be built.
    // The screen canvas's strategy, with what it holds, survives every switch.
    std::int32_t setWindowedMode(IRenderWindow* window, std::int32_t width, std::int32_t height,
                                 std::int32_t pixelFormat);
    // A canvas size of 0 takes the display size; the target is always kPix32.
    std::int32_t setFullscreenMode(IRenderWindow* window, std::int32_t width, std::int32_t height,
                                   std::int32_t pixelFormat, std::int32_t canvasWidth, std::int32_t canvasHeight);
    std::int32_t setOffscreenMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat);
    // The desktop size of windowed or offscreen operation; true when the render
    // target was rebuilt.
    bool resize(std::int32_t width, std::int32_t height);
    bool createRendererToTarget(IRenderWindow* window, std::int32_t width, std::int32_t height,
                                std::int32_t pixelFormat);

    ACanvas* getScreenCanvas() const { return m_screenCanvas.get(); }
    IArtistCommune* getScreenArtist() const { return m_screenArtist.get(); }
    AUpdateStrategy* getUpdateStrategy() const;
    std::int32_t getMode() const override { return m_mode; }
    // Installs the strategy on the screen canvas and hands back the previous one;
    // the new one keeps the update-areas setting and inherits a full invalidation
    // when the old one had pending rectangles. Without a screen canvas the new
    // strategy is dropped and null comes back.
    std::unique_ptr<AUpdateStrategy> SetUpdateStrategy(std::unique_ptr<AUpdateStrategy> strategy);
    // The rectangle grown by 3 pixels on each side goes to the screen strategy;
    // a zero-size or inverted one is ignored.
    void invalidateRect(const IRect& rect);
    // The whole screen canvas.
    void invalidateRect();
    // Hands the screen strategy's rectangles to the manager (nothing offscreen).
    void present(void* windowHandle, void* deviceContext);
    // An artist with a canvas of its own; null when either cannot be made.
    std::unique_ptr<IArtistCommune> createArtist(std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                                                 std::int32_t kindMask, std::int32_t esfc, std::int32_t eloc);
    void setPalette(CountedPointer<IPalette> palette);
    void shutdown() override;

    // What the runtime and the application frame ask (runtime/GraphicsServices.h).
    bool start(const std::vector<TWString>& renderAPIs, std::unique_ptr<AVideoCard> card) override
    {
        return init(renderAPIs, std::move(card));
    }
    bool isRunning() const override { return m_initialised; }
    std::vector<TWString> rendererNames() const override;
    std::int32_t rendererCapability(std::int32_t capability) const override;
    // Hardware stretching comes with its back-end.
    bool checkHardwareStretch(std::int32_t, std::int32_t) const override { return false; }
    // Every font file of the folder, for this process alone; how many were installed.
    std::int32_t installFonts(const TWString& folder) override;
    FontInstaller& fontInstaller() { return m_fontInstaller; }
    bool hasScreenCanvas() const override { return m_screenCanvas != nullptr; }
    IRect screenCanvasRect() const override;
    void clearScreenCanvas(std::uint32_t colour) override;
    void sendCanvasUpdate() override;
    ISceneArtist* screenArtist() override { return m_screenArtist.get(); }
    AUpdateStrategy* getUpdateStrategy() override { return std::as_const(*this).getUpdateStrategy(); }
    void setUpdateStrategyCode(std::int32_t code) override { setUpdateStrategy(code); }
    // Null: the whole screen canvas.
    void invalidateRect(const IRect* rect) override;
    // The frame presents without a window handle or device context.
    void present(IWindow*, bool) override { present(nullptr, nullptr); }
    bool setDesktopSize(std::int32_t width, std::int32_t height) override { return resize(width, height); }

    // What scenes change through the scene graph's hook.
    bool paletteMode() const override { return m_renderPixelFormat == PixelFormat::kPixPalette8; }
    void installDefaultPalette() override;
    void setUpdateStrategy(std::int32_t code) override;

    GraphicRendererRegistry& registry() { return m_registry; }
    Tarnwick::ARendererManager* manager() const { return m_manager.get(); }
    AVideoCard* videoCard() const override { return m_videoCard.get(); }
    // The application window's modes: the window is presented to through an
    // adapter that follows it.
    std::int32_t setWindowedModeFor(IWindow* window, std::int32_t canvasWidth, std::int32_t canvasHeight,
                                    std::int32_t pixelFormat) override;
    std::int32_t setFullscreenModeFor(IWindow* window, std::int32_t width, std::int32_t height,
                                      std::int32_t pixelFormat, std::int32_t canvasWidth,
                                      std::int32_t canvasHeight) override;
    std::int32_t currentPixelFormat() const override { return m_screenCanvas ? m_renderPixelFormat : 0; }
    bool screenViewport(IRect& viewport, AffineTransform2D& clientToLogical) const override;
    bool setScreenViewport(const IRect& viewport) override;
    // The Skia canvas writes PNG beside the path.
    TWString screenCaptureName(const TWString& path) const override;
    bool saveScreenCanvas(const TWString& path) override;
    void toggleProfilePanel(IProfileSource* source) override;
    bool profilePanelShown() const override { return m_profilePanel && m_profilePanel->visible(); }
    bool profilePanelBeforePreRender(std::int64_t nowMs) override;
    void drawProfilePanel() override;
    void deleteProfilePanel() override;
    ProfilePanel* profilePanel() const { return m_profilePanel.get(); }
    const std::vector<TWString>& usableRenderers() const { return m_usableRenderers; }
    bool isInitialised() const { return m_initialised; }
    std::int32_t renderWidth() const { return m_renderWidth; }
    std::int32_t renderHeight() const { return m_renderHeight; }
    std::int32_t renderPixelFormat() const { return m_renderPixelFormat; }
    IRenderWindow* window() const { return m_window; }
    IPalette* palette() const { return m_palette.get(); }

private:
    void releaseRenderTarget();
    std::unique_ptr<AUpdateStrategy> takeStrategy();
    void putStrategyBack(std::unique_ptr<AUpdateStrategy> strategy);

    // First: the fonts it installed go when the system does.
    FontInstaller m_fontInstaller;
    GraphicRendererRegistry m_registry;
    CountedPointer<Tarnwick::ARendererManager> m_manager;
    bool m_initialised = false;
    bool m_doubleBuffer = false;
    std::int32_t m_mode = GraphicsMode::None;
    std::vector<TWString> m_usableRenderers;
    std::unique_ptr<AVideoCard> m_videoCard;
    std::int32_t m_renderWidth = 0;
    std::int32_t m_renderHeight = 0;
    std::int32_t m_renderPixelFormat = PixelFormat::kPix32;
    CountedPointer<ACanvas> m_screenCanvas;
    std::unique_ptr<IArtistCommune> m_screenArtist;
    std::unique_ptr<ProfilePanel> m_profilePanel;
    IRenderWindow* m_window = nullptr;
    CountedPointer<IPalette> m_palette;
    // The application window as a render window.
    std::unique_ptr<IRenderWindow> m_appWindow;
    IWindow* m_appWindowOf = nullptr;
    std::vector<std::unique_ptr<IRenderWindow>> m_retiredWindows;
    IRenderWindow* renderWindowOf(IWindow* window);
};

} // namespace TW
