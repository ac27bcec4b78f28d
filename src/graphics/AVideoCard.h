#pragma once
// The display adapter as the graphics system sees it: the current display mode,
// and the tests and changes of display modes for full-screen operation.
//
// Result codes of the mode operations: 0 success; 1 the mode is not accepted or
// the change failed; 2 the change needs a restart; 4 restoring the desktop mode
// failed.
#include "graphics/PixelFormat.h"

#include <cstdint>

namespace TW {

namespace VideoModeResult {
inline constexpr std::int32_t Ok = 0;
inline constexpr std::int32_t Failed = 1;
inline constexpr std::int32_t NeedsRestart = 2;
inline constexpr std::int32_t RestoreFailed = 4;
} // namespace VideoModeResult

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
    std::int32_t pixelFormat() const { return m_pixelFormat; }

protected:
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_refreshRate = 0;
    std::int32_t m_pixelFormat = PixelFormat::kPixPalette8;
};

} // namespace TW
