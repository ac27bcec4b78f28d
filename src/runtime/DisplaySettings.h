#pragma once
// The start-up's display request: the size of the logical desktop, its colour
// mode (1 an 8-bit palette, 16 32-bit colour) and whether it fills the screen.
#include <cstdint>

namespace TW {

struct DisplaySettings {
    static constexpr std::int32_t Palette8 = 1;
    static constexpr std::int32_t Colour32 = 16;

    std::int32_t width = 800;
    std::int32_t height = 600;
    std::int32_t colourMode = Colour32;
    bool fullScreen = false;
    // The program instance (unused here; kept for the window and cursors).
    void* instance = nullptr;
};

} // namespace TW
