/*
 * Lists the modes of SDL display 0 and switches the full-screen window between them, behind an
 * interface that the card and manager classes use without calling SDL themselves. A manager builds
 * one description from the layer's mode list, and a card made from it copies that description but
 * keeps a reference to the layer, so the layer must outlive both. A mode change runs from
 * SetFullScreenMode through setDisplayMode, which first tests the request and then applies it. The
 * card remembers a successful change in m_modeChanged, and that flag decides whether the desktop
 * mode is put back later. The probe at the end boils the mode list down to a few sizes for the
 * system record.
 */
#include "graphics/VideoCard.h"

#include "foundation/AppLog.h"
#include "graphics/PixelFormat.h"
#include "platform/Desktop.h"

#include <SDL.h>

#include <chrono>

namespace TW {

namespace {

// Uses the steady clock, so an adjustment of the wall clock cannot distort a measured time;
// fractions of a millisecond are cut off.
std::int64_t millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class SdlDisplayLayer : public IDisplayLayer {
public:
    // When video cannot start the list is empty, and a mode that SDL fails to describe ends the
    // list with the modes read so far.
    std::vector<IVideoModeDesc> listModes() override
    {
        std::vector<IVideoModeDesc> modes;
        if (!Platform::startVideo())
            return modes;
        const int count = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < count; ++i) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(0, i, &mode) != 0)
                break;
            modes.emplace_back(mode.w, mode.h, int(SDL_BITSPERPIXEL(mode.format)), mode.refresh_rate);
        }
        return modes;
    }

    // Leaves the output untouched on failure, so a caller must look at the result before using it.
    bool currentMode(IVideoModeDesc& out) override
    {
        SDL_DisplayMode mode{};
        if (!Platform::startVideo() || SDL_GetCurrentDisplayMode(0, &mode) != 0)
            return false;
        out = IVideoModeDesc(mode.w, mode.h, int(SDL_BITSPERPIXEL(mode.format)), mode.refresh_rate);
        return true;
    }

    std::int32_t pixelsPerInch() override
    {
        float dpi = 0;
        // Only the horizontal density is asked for. The test is written as !(dpi > 0) so that a
        // NaN is refused along with zero and negative values.
        if (!Platform::startVideo() || SDL_GetDisplayDPI(0, nullptr, &dpi, nullptr) != 0 || !(dpi > 0))
            return 0;
        // Rounds to the nearest whole number: 95.6 becomes 96.1 and is cut to 96, where a plain
        // cast would give 95.
        return static_cast<std::int32_t>(dpi + 0.5f);
    }

    // Only looks for a matching mode and needs no window, so a request can pass here and still get
    // Failed from changeMode when no window is set.
    DisplayChange testMode(const DisplayModeRequest& request) override
    {
        SDL_DisplayMode found{};
        return find(request, found) ? DisplayChange::Successful : DisplayChange::BadMode;
    }

    DisplayChange changeMode(const DisplayModeRequest& request) override
    {
        SDL_DisplayMode found{};
        if (!find(request, found))
            return DisplayChange::BadMode;
        if (!s_window)
            return DisplayChange::Failed;
        // The mode is stored on the window first, because SDL applies a window's display mode when
        // that window is in real full screen. If the second call fails, the stored mode stays on
        // the window.
        if (SDL_SetWindowDisplayMode(s_window, &found) != 0 ||
            SDL_SetWindowFullscreen(s_window, SDL_WINDOW_FULLSCREEN) != 0)
            return DisplayChange::Failed;
        return DisplayChange::Successful;
    }

    bool restoreDesktopMode() override
    {
        // Leaving full screen lets SDL return to the desktop mode. Without a window changeMode
        // cannot have succeeded through this layer, so there is nothing to undo and the answer is
        // true.
        return !s_window || SDL_SetWindowFullscreen(s_window, 0) == 0;
    }

    // Borrowed, not owned: it has to be set to null or replaced before the window is destroyed,
    // since changeMode and restoreDesktopMode hand it straight to SDL. Being static, it is shared
    // by the whole class.
    static inline SDL_Window* s_window = nullptr;

private:
    // The first listed mode that matches every field the request names.
    bool find(const DisplayModeRequest& request, SDL_DisplayMode& out)
    {
        if (!Platform::startVideo())
            return false;
        const int count = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < count; ++i) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(0, i, &mode) != 0)
                break;
            const int bits = int(SDL_BITSPERPIXEL(mode.format));
            // 32-bit requests take the 24-bit colour modes SDL reports for 32-bit pixels.
            const bool bitsMatch = bits == request.bitsPerPixel || (request.bitsPerPixel == 32 && bits == 24);
            // A field whose bit is missing from the mask is not compared. With only width 1024 and
            // height 768 named, the first 1024 by 768 mode in SDL's order wins, whatever its depth
            // or refresh rate.
            if ((request.fields & DisplayModeRequest::kWidth) && mode.w != request.width)
                continue;
            if ((request.fields & DisplayModeRequest::kHeight) && mode.h != request.height)
                continue;
            if ((request.fields & DisplayModeRequest::kBits) && !bitsMatch)
                continue;
            if ((request.fields & DisplayModeRequest::kFrequency) && mode.refresh_rate != request.frequency)
                continue;
            out = mode;
            return true;
        }
        return false;
    }
};

} // namespace

IDisplayLayer& sdlDisplayLayer()
{
    // Built on the first call and kept until the program exits, so cards and managers may hold a
    // reference to it.
    static SdlDisplayLayer layer;
    return layer;
}

void setSdlFullscreenWindow(SDL_Window* window)
{
    SdlDisplayLayer::s_window = window;
}

void IVideoModeDesc::Dump() const
{
    TW_LOG(LogLevel::Info, "Graphics", "IVideoModeDesc", "Dump",
           "VideoMode: w=" << width << " h=" << height << " BPP=" << bitsPerPixel << " refresh=" << refreshRate);
}

// The modes are printed on request only, and dumpExtra is the hook through which a derived
// description adds lines of its own.
void IVideoCardDesc::Dump(bool showModes, bool extra) const
{
    TW_LOG(LogLevel::Info, "Graphics", "IVideoCardDesc", "Dump", "DriverName : " << driverName);
    TW_LOG(LogLevel::Info, "Graphics", "IVideoCardDesc", "Dump", "Description: " << description);
    if (showModes) {
        TW_LOG(LogLevel::Info, "Graphics", "IVideoCardDesc", "Dump", "Resolutions Supported:");
        for (const IVideoModeDesc& mode : modes)
            mode.Dump();
    }
    if (extra)
        dumpExtra();
}

// --- The card.

IVideoCardWin32::IVideoCardWin32(IDisplayLayer& display, const IVideoCardDesc& desc) : m_display(display)
{
    m_desc.driverName = desc.driverName;
    m_desc.description = desc.description;
    m_desc.modes = desc.modes;
}

IVideoCardWin32::~IVideoCardWin32()
{
    // A card that never changed the mode leaves the display alone. The result is ignored, as
    // nobody is left to try again.
    if (m_modeChanged)
        m_display.restoreDesktopMode();
}

// Returns 0 on success, 1 when the request is refused or fails, and 2 when the layer asks for a
// restart. It does not touch m_modeChanged; SetFullScreenMode does that after a 0.
std::int32_t IVideoCardWin32::setDisplayMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                                             std::int32_t refreshRate, bool testOnly)
{
    const auto start = std::chrono::steady_clock::now();
    DisplayModeRequest request;
    request.width = width;
    request.height = height;
    request.bitsPerPixel = displayBitsOfFormat(pixelFormat);
    request.frequency = refreshRate;
    request.fields = DisplayModeRequest::kFlags;
    // A zero argument means "don't care" and keeps its bit out of the mask. Width 1024, height
    // 768, some non-zero format and refresh rate 0 give 0x1 + 0x2 + 0x4 + 0x8 = 0xF, so the rate
    // is not compared.
    if (width)
        request.fields |= DisplayModeRequest::kWidth;
    if (height)
        request.fields |= DisplayModeRequest::kHeight;
    if (pixelFormat)
        request.fields |= DisplayModeRequest::kBits;
    if (refreshRate)
        request.fields |= DisplayModeRequest::kFrequency;
    // The request is tested before anything is changed, so an unsupported mode is turned down with
    // the screen as it was. This is also all that a test-only call does.
    switch (m_display.testMode(request)) {
    case DisplayChange::Successful:
        break;
    case DisplayChange::Restart:
        return 2;
    default:
        return 1;
    }
    if (testOnly)
        return 0;
    const auto log = [](const char* text) {
        TW_LOG(LogLevel::Info, "Graphics", "IVideoCardWin32", "setDisplayMode", text);
    };
    switch (m_display.changeMode(request)) {
    case DisplayChange::Successful:
        TW_LOG(LogLevel::Info, "Graphics", "IVideoCardWin32", "setDisplayMode",
               "Display changed successfully to: w=" << width << " h=" << height << " bpp=" << request.bitsPerPixel);
        TW_LOG(LogLevel::Info, "RT", "IVideoCardWin32", "setDisplayMode",
               "Time in funtion=" << millisecondsSince(start));
        return 0;
    case DisplayChange::Restart:
        log("DISP_CHANGE_RESTART");
        return 2;
    case DisplayChange::BadFlags:
        log("DISP_CHANGE_BADFLAGS");
        return 1;
    // The one failure listed here that returns without a log line.
    case DisplayChange::NotUpdated:
        return 1;
    case DisplayChange::BadMode:
        log("DISP_CHANGE_BADMODE");
        return 1;
    case DisplayChange::Failed:
        log("DISP_CHANGE_FAILED");
        return 1;
    default:
        log("Undocumented return value!!!!");
        return 1;
    }
}

std::int32_t IVideoCardWin32::testMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat)
{
    // Refresh rate 0 leaves the rate open, so a mode of the right size and depth passes at
    // whatever rate it has.
    return setDisplayMode(width, height, pixelFormat, 0, true);
}

std::int32_t IVideoCardWin32::SetFullScreenMode(std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                                                std::int32_t refreshRate)
{
    const auto start = std::chrono::steady_clock::now();
    // Any non-zero code leaves before m_modeChanged is set, so a failed change never makes the
    // card restore a mode it did not set.
    if (const std::int32_t code = setDisplayMode(width, height, pixelFormat, refreshRate, false))
        return code;
    const char* const kClass = "IVideoCardWin32";
    TW_LOG(LogLevel::Info, "RT", kClass, "SetFullScreenMode", "Time to setDisplayMode=" << millisecondsSince(start));
    const auto blanked = std::chrono::steady_clock::now();
    TW_LOG(LogLevel::Info, "RT", kClass, "SetFullScreenMode", "Time to blank desktop=" << millisecondsSince(blanked));
    // From here on the destructor and restoreDisplayMode owe the desktop its mode back.
    m_modeChanged = true;
    const auto updating = std::chrono::steady_clock::now();
    updateVideoData();
    TW_LOG(LogLevel::Info, "RT", kClass, "SetFullScreenMode", "Time to updateVideoData=" << millisecondsSince(updating));
    TW_LOG(LogLevel::Info, "RT", kClass, "SetFullScreenMode", "Leaving");
    return 0;
}

std::int32_t IVideoCardWin32::restoreDisplayMode()
{
    if (m_modeChanged) {
        // On failure the flag stays set and the stored figures are not refreshed, so a later call
        // or the destructor makes another attempt.
        if (!m_display.restoreDesktopMode())
            return 4;
        m_modeChanged = false;
    }
    // Runs even when this card changed nothing, so the call also serves to refresh the stored
    // size, rate and format.
    updateVideoData();
    return 0;
}

bool IVideoCardWin32::updateVideoData()
{
    IVideoModeDesc mode;
    // With no readable mode a default one is used, so the stored width, height and refresh rate
    // become 0 instead of keeping stale figures. The method returns true in this case too.
    if (!m_display.currentMode(mode))
        mode = IVideoModeDesc();
    m_width = mode.width;
    m_height = mode.height;
    m_refreshRate = mode.refreshRate;
    m_pixelFormat = formatOfDisplayBits(mode.bitsPerPixel);
    // Raster capabilities have no SDL counterpart: none are reported.
    TW_LOG(LogLevel::Info, "Graphics", "IVideoCardWin32", "updateVideoData",
           "Current VideoCardData: w=" << m_width << " h=" << m_height << " pixelFormat="
                                       << pixelFormatName(m_pixelFormat) << " refreshRate=" << m_refreshRate
                                       << " uFlags=" << 0);
    return true;
}

bool IVideoCardWin32::init()
{
    updateVideoData();
    std::int32_t dpi = m_display.pixelsPerInch();
    // An unknown density counts as 96, so it is logged as Small Fonts. The value only picks the
    // log text: 110, for example, falls between 96 and 120 and gives the "between" line.
    if (dpi <= 0)
        dpi = 96;
    const char* text = dpi < 96 ? "Windows is using smaller than Small Fonts"
        : dpi == 96             ? "Windows is using Small Fonts"
        : dpi < 120             ? "Windows is using between Small Fonts and Large Fonts"
        : dpi == 120            ? "Windows is using Large Fonts"
                                : "Windows is using larger than Large Fonts";
    TW_LOG(LogLevel::Debug, "Graphics", "Tarnwick", "Init", text);
    return true;
}

// --- The managers.

std::unique_ptr<AVideoCard> VideoManager::getDefaultCard()
{
    const auto& cards = enumerateCards();
    if (cards.empty())
        return nullptr;
    return createCard(*cards.front());
}

void VideoManager::clearCards()
{
    m_cards.clear();
}

void VideoManager::dumpCards(bool, bool enable, bool showModes)
{
    // Returning first also avoids enumerating the display when dumping is off.
    if (!enable)
        return;
    for (const auto& card : enumerateCards())
        card->Dump(showModes, true);
}

const std::vector<std::unique_ptr<IVideoCardDesc>>& IVideoManagerWin32::enumerateCards()
{
    // The modes are read from the display on the first call only; later calls return the same
    // vector. The reference belongs to the manager and must not be used after it is gone.
    if (!m_enumerated) {
        m_enumerated = true;
        auto desc = std::make_unique<IVideoCardDesc>();
        desc->driverName = "Default";
        desc->modes = m_display.listModes();
        m_cards.push_back(std::move(desc));
    }
    return m_cards;
}

std::unique_ptr<AVideoCard> IVideoManagerWin32::createCard(const IVideoCardDesc& desc)
{
    auto card = std::make_unique<IVideoCardWin32>(m_display, desc);
    // Initialised here so that the card already holds the current mode's figures when the caller
    // gets it.
    card->init();
    return card;
}

DisplayModeProbe probeDisplayModes(IDisplayLayer& display)
{
    DisplayModeProbe probe;
    // A fresh manager for each probe means the modes are read from the display again every time.
    IVideoManagerWin32 manager(display);
    const auto& cards = manager.enumerateCards();
    const auto u16 = [](std::int32_t v) { return static_cast<std::uint16_t>(v); };
    if (!cards.empty()) {
        for (const IVideoModeDesc& mode : cards.front()->modes) {
            if (mode.bitsPerPixel != 24 && mode.bitsPerPixel != 32)
                continue;
            // Sizes are ordered by height first and width only breaks a tie. Of 1280 by 720 and
            // 1024 by 768, the first is the smallest and the second the largest, although it is
            // narrower. With no mode of 24 or 32 bits the starting values remain: 65535 for the
            // smallest and 0 for the largest.
            if (mode.height < probe.smallestHeight ||
                (mode.height == probe.smallestHeight && mode.width < probe.smallestWidth)) {
                probe.smallestWidth = u16(mode.width);
                probe.smallestHeight = u16(mode.height);
            }
            if (mode.height > probe.largestHeight ||
                (mode.height == probe.largestHeight && mode.width > probe.largestWidth)) {
                probe.largestWidth = u16(mode.width);
                probe.largestHeight = u16(mode.height);
            }
            probe.has1024x768 |= mode.width == 1024 && mode.height == 768;
            probe.has1280x720 |= mode.width == 1280 && mode.height == 720;
        }
    }
    IVideoModeDesc desktop;
    if (display.currentMode(desktop)) {
        probe.desktopWidth = u16(desktop.width);
        probe.desktopHeight = u16(desktop.height);
    }
    return probe;
}

std::function<void(SystemRecord&)> displayModeProvider(IDisplayLayer& display)
{
    // The display is captured by reference and must outlive the returned function, which probes
    // anew on each call. The pairs are stored in the order smallest, largest, desktop, each as
    // width then height.
    return [&display](SystemRecord& record) {
        const DisplayModeProbe probe = probeDisplayModes(display);
        record.displayModePairs[0][0] = probe.smallestWidth;
        record.displayModePairs[0][1] = probe.smallestHeight;
        record.displayModePairs[1][0] = probe.largestWidth;
        record.displayModePairs[1][1] = probe.largestHeight;
        record.displayModePairs[2][0] = probe.desktopWidth;
        record.displayModePairs[2][1] = probe.desktopHeight;
        record.displayModeFlags[0] = probe.has1024x768;
        record.displayModeFlags[1] = probe.has1280x720;
    };
}

} // namespace TW
