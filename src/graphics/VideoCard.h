#pragma once
// The display adapter and its modes. The manager lists the primary display's
// modes as one card named "Default"; the card tests, sets and restores the
// full-screen mode and reads the current one. Everything goes through a display
// layer: SDL's (sdlDisplayLayer) in the program, a fake in tests, since neither
// Xvfb nor SDL's dummy driver can change modes. Main thread only.
#include "foundation/SystemInfo.h"
#include "foundation/TWString.h"
#include "runtime/GraphicsServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct SDL_Window;

namespace TW {

struct IVideoModeDesc {
    IVideoModeDesc() = default;
    IVideoModeDesc(std::int32_t w, std::int32_t h, std::int32_t bits, std::int32_t rate)
        : width(w), height(h), bitsPerPixel(bits), refreshRate(rate)
    {
    }
    virtual ~IVideoModeDesc() = default;
    IVideoModeDesc(const IVideoModeDesc&) = default;
    IVideoModeDesc& operator=(const IVideoModeDesc&) = default;
    // "VideoMode: w=... h=... BPP=... refresh=..."
    virtual void Dump() const;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitsPerPixel = 0;
    std::int32_t refreshRate = 0;
};

struct IVideoCardDesc {
    virtual ~IVideoCardDesc() = default;
    virtual void Dump(bool showModes, bool extra) const;
    virtual void dumpExtra() const { }

    TWString driverName;
    TWString description;
    std::vector<IVideoModeDesc> modes;
};

// A mode change as the display layer is asked it: the fields named in the mask
// are the ones that count.
struct DisplayModeRequest {
    static constexpr std::uint32_t kFlags = 0x1;
    static constexpr std::uint32_t kWidth = 0x2;
    static constexpr std::uint32_t kHeight = 0x4;
    static constexpr std::uint32_t kBits = 0x8;
    static constexpr std::uint32_t kFrequency = 0x10;
    std::uint32_t fields = kFlags;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitsPerPixel = 0;
    std::int32_t frequency = 0;
};

enum class DisplayChange { Successful, Restart, BadFlags, NotUpdated, BadMode, Failed, Other };

class IDisplayLayer {
public:
    virtual ~IDisplayLayer() = default;
    // The primary display's modes in enumeration order.
    virtual std::vector<IVideoModeDesc> listModes() = 0;
    // The current mode; false when there is no display.
    virtual bool currentMode(IVideoModeDesc& mode) = 0;
    // Logical pixels per inch; 0 when unknown.
    virtual std::int32_t pixelsPerInch() = 0;
    virtual DisplayChange testMode(const DisplayModeRequest& request) = 0;
    virtual DisplayChange changeMode(const DisplayModeRequest& request) = 0;
    // Back to the desktop's own mode; false when that failed.
    virtual bool restoreDesktopMode() = 0;
};

// SDL's display 0. Modes are changed on the full-screen window when one is set
// (SDL changes modes only for a full-screen window); without one a change fails.
IDisplayLayer& sdlDisplayLayer();
void setSdlFullscreenWindow(SDL_Window* window);

class IVideoCardWin32 : public AVideoCard {
public:
    IVideoCardWin32(IDisplayLayer& display, const IVideoCardDesc& desc);
    // Restores the desktop mode when this card changed it.
    ~IVideoCardWin32() override;

    std::int32_t testMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat) override;
    std::int32_t SetFullScreenMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                                   std::int32_t refreshRate) override;
    // 4 when the desktop mode could not be restored (the card tries again later).
    std::int32_t restoreDisplayMode() override;
    bool updateVideoData() override;
    virtual bool init();

    const IVideoCardDesc& desc() const { return m_desc; }
    bool modeChanged() const { return m_modeChanged; }

private:
    std::int32_t setDisplayMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                                std::int32_t refreshRate, bool testOnly);

    IDisplayLayer& m_display;
    IVideoCardDesc m_desc;
    bool m_modeChanged = false;
};

class VideoManager {
public:
    virtual ~VideoManager() = default;
    // A card for the first description; null when there is none.
    virtual std::unique_ptr<AVideoCard> getDefaultCard();
    virtual const std::vector<std::unique_ptr<IVideoCardDesc>>& enumerateCards() = 0;
    virtual std::unique_ptr<AVideoCard> createCard(const IVideoCardDesc& desc) = 0;
    virtual void clearCards();
    virtual void dumpCards(bool ignored, bool enable, bool showModes);

protected:
    std::vector<std::unique_ptr<IVideoCardDesc>> m_cards;
    bool m_enumerated = false;
};

class IVideoManagerWin32 : public VideoManager {
public:
    explicit IVideoManagerWin32(IDisplayLayer& display) : m_display(display) { }
    // One description, "Default", with every mode of the display; enumerated once.
    const std::vector<std::unique_ptr<IVideoCardDesc>>& enumerateCards() override;
    std::unique_ptr<AVideoCard> createCard(const IVideoCardDesc& desc) override;

private:
    IDisplayLayer& m_display;
};

struct DisplayModeProbe {
    std::uint16_t smallestWidth = 65535, smallestHeight = 65535;
    std::uint16_t largestWidth = 0, largestHeight = 0;
    std::uint16_t desktopWidth = 0, desktopHeight = 0;
    bool has1024x768 = false;
    bool has1280x720 = false;
};
// The smallest and largest modes of 24 or 32 bits, the desktop size and whether
// 1024 × 768 and 1280 × 720 exist at those depths.
DisplayModeProbe probeDisplayModes(IDisplayLayer& display);
// What the system information asks (install with setDisplayModeProvider).
std::function<void(SystemRecord&)> displayModeProvider(IDisplayLayer& display);

} // namespace TW
