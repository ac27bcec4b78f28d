#pragma once
// The on-screen statistics panel of the runtime's performance monitor: a
// translucent box near the top-left corner with one line per counter, redrawn at
// the monitor's refresh interval. The key command "DbgToggleProfileWindow"
// toggles it; while it is shown, the runtime asks it before "PreRender" whether
// it shows this frame and has it drawn after the strategy's endFrame.
#include "foundation/Geometry.h"
#include "foundation/TWString.h"
#include "runtime/GraphicsServices.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace TW {

class IArtistCommune;
class IGraphicsSystem;

class ProfilePanel {
public:
    static constexpr std::int32_t kLineHeight = 15;
    static constexpr std::uint32_t kBackground = 0xFF0000C8u; // opaque blue
    static constexpr std::int32_t kOpacity = 140;
    static constexpr const char* kFontFace = "Courier";
    static constexpr std::int32_t kFontSize = 10;

    explicit ProfilePanel(IProfileSource* source);
    ~ProfilePanel();

    // The first toggle sizes the panel from the source; a toggle while shown
    // invalidates its rectangle and drops its artist.
    void toggle(IGraphicsSystem& graphics);
    // Before "PreRender": the panel shows this frame when the refresh interval
    // has passed (a redraw) or the screen has pending rectangles anyway; either
    // way its rectangle is invalidated. False while hidden or otherwise.
    bool beforePreRender(IGraphicsSystem& graphics, std::int64_t nowMs);
    // After the strategy's endFrame: makes the panel artist when there is none or
    // the counter count changed (which forces a redraw) and paints the panel.
    void draw(IGraphicsSystem& graphics);

    bool visible() const { return m_visible; }
    const IRect& rect() const { return m_rect; }
    std::int32_t lineCount() const { return m_lineCount; }
    std::int32_t nameWidth() const { return m_nameWidth; }
    IArtistCommune* artist() const { return m_artist.get(); }
    bool redrawPending() const { return m_redraw; }

private:
    IProfileSource* m_source;
    std::unique_ptr<IArtistCommune> m_artist;
    IRect m_rect{5, 5, 260, 40};
    std::int32_t m_lineCount = 0;
    std::int32_t m_nameWidth = 20;
    bool m_visible = false;
    bool m_sized = false;
    bool m_showThisFrame = false;
    bool m_redraw = false;
    std::int64_t m_lastRedrawMs = std::numeric_limits<std::int64_t>::min();
};

} // namespace TW
