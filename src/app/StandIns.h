#pragma once
// The services the start-up and the runtime need from libraries that are not
// built yet, in their least form, used by the program until the real ones come:
// a user session in which nobody logs in; and a graphics system without a screen
// canvas, a base for tests' doubles.
#include "runtime/GraphicsServices.h"
#include "runtime/SessionServices.h"
#include "scenegraph/SceneHooks.h"
#include "app/SplashScreen.h"

#include <memory>

namespace TW {

class StandInGraphicsSystem : public AGraphicsSystem, public ISceneGraphicsSystem {
public:
    bool start(const std::vector<TWString>& renderAPIs, std::unique_ptr<AVideoCard> card) override;
    bool isRunning() const override { return m_running; }
    std::int32_t getMode() const override { return Windowed; }
    std::vector<TWString> rendererNames() const override { return {}; }
    std::int32_t rendererCapability(std::int32_t) const override { return -1; }
    bool checkHardwareStretch(std::int32_t, std::int32_t) const override { return false; }
    std::int32_t installFonts(const TWString&) override { return 0; }
    bool hasScreenCanvas() const override { return false; }
    IRect screenCanvasRect() const override { return IRect{0, 0, m_width, m_height}; }
    void clearScreenCanvas(std::uint32_t) override {}
    void sendCanvasUpdate() override {}
    ISceneArtist* screenArtist() override { return nullptr; }
    AUpdateStrategy* getUpdateStrategy() override { return nullptr; }
    void setUpdateStrategyCode(std::int32_t) override {}
    void invalidateRect(const IRect*) override {}
    void present(IWindow*, bool) override {}
    bool setDesktopSize(std::int32_t width, std::int32_t height) override;
    void shutdown() override;
    AVideoCard* videoCard() const { return m_card.get(); }

    // --- ISceneGraphicsSystem.
    bool paletteMode() const override { return false; }
    void installDefaultPalette() override {}
    void setUpdateStrategy(std::int32_t code) override { setUpdateStrategyCode(code); }

private:
    bool m_running = false;
    std::unique_ptr<AVideoCard> m_card;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
};

class StandInUserSession : public IUserLoggedIn {
public:
    bool isLoggedIn() const override { return false; }
};

} // namespace TW
