#pragma once
// The services the start-up and the runtime need from libraries that are not
// built yet, in their least form, used by the program until the real ones come:
// the network object that sets up
// the log and the crash marker, a user session in which nobody logs in; and a graphics
// system without a screen canvas, a base for tests' doubles.
#include "runtime/GraphicsServices.h"
#include "runtime/SessionServices.h"
#include "scenegraph/SceneHooks.h"
#include "app/SplashScreen.h"

#include <memory>

namespace TW {

class IRuntimeApp;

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

// The network object's start until the whole network start-up is built: the start-up
// log and its reports (services/StartupLog.h) in the cache folder, the
// crash marker [AppConfig] AppRunning, the firewall check when listeners are
// allowed, and of the network start the settings of [AppConfig] and [Proxy], the
// login cache (under the data folder, or the configured CacheDir), the network layer (unless [AppConfig]
// GoOnline is false) and the TCP listener on ListenPort when listeners run. No
// peer group is joined. Shutdown ends the login cache and the network layer.
class StandInNetwork : public INetwork {
public:
    // Where the name server is looked for when [AppConfig] NSHost is not set.
    static constexpr const char* kDefaultNSHost = "localhost";

    // app: the application object the status servant keeps (may be null).
    explicit StandInNetwork(FirewallCheck check, TWString cacheFolder = TWString(), IRuntimeApp* app = nullptr)
        : m_check(std::move(check)), m_cacheFolder(std::move(cacheFolder)), m_app(app)
    {
    }
    ~StandInNetwork() override { Shutdown(); }
    bool init(AppSettings& settings) override;
    void Shutdown() override;
    bool listenersAllowed() const override { return m_listeners; }
    // The copy the start's rotation made of a log whose run did not end
    // cleanly; "" when the last run ended cleanly or nothing was moved.
    const TWString& previousRunLog() const { return m_previousLog; }
    bool sendPreviousLog() const { return m_sendPreviousLog; }

private:
    void startNetwork(AppSettings& settings);
    // The self-update's action and whether it runs by itself, from [AppConfig].
    void applyUpdateSettings(AppSettings& settings, bool goOnline);
    // With the listener: "AppControl" (callers from [AppConfig] AppControlHosts) and "StatusMonitor".
    void registerServants(AppSettings& settings);
    TWString cacheFolder(AppSettings& settings) const;

    FirewallCheck m_check;
    TWString m_cacheFolder;
    IRuntimeApp* m_app = nullptr;
    AppSettings* m_settings = nullptr;
    bool m_listeners = false;
    bool m_shutDown = false;
    TWString m_previousLog;
    bool m_sendPreviousLog = false;
};

class StandInUserSession : public IUserLoggedIn {
public:
    bool isLoggedIn() const override { return false; }
};

} // namespace TW
