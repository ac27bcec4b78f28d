// The frame-timing panel in pixels: drawn with the real renderers onto an
// offscreen screen canvas, a see-through blue box with one text line per counter.
#include "graphics/IGraphicsSystem.h"
#include "graphics/ProfilePanel.h"
#include "support/GraphicsDoubles.h"

#include <gtest/gtest.h>

namespace {
using namespace TWTest;

struct Counters : IProfileSource {
    std::int32_t counterCount() const override { return static_cast<std::int32_t>(lines.size()); }
    std::int32_t longestNameLength() const override { return 10; }
    std::int32_t refreshIntervalMs() const override { return 100; }
    void formatLines(std::int32_t, const std::function<void(std::int32_t, const TWString&)>& line) const override
    {
        for (std::size_t i = 0; i < lines.size(); ++i)
            line(static_cast<std::int32_t>(i), lines[i]);
    }
    std::vector<TWString> lines{"True FPS:      60.0", "Game Loop:     16.6", "Render:         4.2"};
};

std::uint32_t red(std::uint32_t c) { return (c >> 16) & 0xFF; }
std::uint32_t blue(std::uint32_t c) { return c & 0xFF; }

TEST(ProfileWindow, ASeeThroughBlueBoxWithOneDarkTextLinePerCounter)
{
    IGraphicsSystem graphics;
    ASSERT_TRUE(graphics.init({"Skia"}, std::make_unique<TestVideoCard>(nullptr)));
    ASSERT_EQ(graphics.setOffscreenMode(320, 200, PixelFormat::kPix32), 0);
    IArtistCommune* screen = graphics.getScreenArtist();
    ASSERT_NE(screen, nullptr);
    screen->getCanvas()->clear(0xFFFFFFFFu);
    screen->setClipRect({0, 0, 320, 200});

    Counters counters;
    graphics.toggleProfilePanel(&counters);
    EXPECT_TRUE(graphics.profilePanelShown());
    EXPECT_TRUE(graphics.profilePanelBeforePreRender(1000));
    graphics.drawProfilePanel();
    const IRect r = graphics.profilePanel()->rect();
    ASSERT_EQ(r, (IRect{5, 5, 195, 54})); // 190 wide, three lines of 15 and 4
    const auto at = [&](std::int32_t x, std::int32_t y) { return screen->getCanvas()->getPixel(x, y); };

    // Outside the box the screen is as it was; the clip and opacity are given back.
    for (const IPoint p : {IPoint{4, 4}, IPoint{r.right, 20}, IPoint{20, r.bottom}, IPoint{300, 190}}) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(at(p.x, p.y), 0xFFFFFFFFu);
    }
    EXPECT_EQ(screen->getClipRect(), (IRect{0, 0, 320, 200}));
    EXPECT_EQ(screen->getOpacity(), 255);

    // Below the last line: the blue background blended over the white screen.
    const std::uint32_t background = at(r.right - 2, r.bottom - 2);
    EXPECT_LT(red(background), 0xFFu);
    EXPECT_GT(red(background), 0u);
    EXPECT_GT(blue(background), red(background));
    EXPECT_EQ(at(r.left, r.bottom - 1), background);

    // Each counter's line band holds text darker than the background.
    for (std::int32_t line = 0; line < 3; ++line) {
        SCOPED_TRACE(line);
        int dark = 0;
        for (std::int32_t y = r.top + 15 * line + 1; y < r.top + 15 * line + 15; ++y)
            for (std::int32_t x = r.left + 2; x < r.left + 150; ++x)
                dark += blue(at(x, y)) + 40 < blue(background) ? 1 : 0;
        EXPECT_GT(dark, 20);
    }

    // Hidden again, it is not drawn: the screen keeps what it has.
    graphics.toggleProfilePanel(&counters);
    EXPECT_FALSE(graphics.profilePanelShown());
    screen->getCanvas()->clear(0xFFFFFFFFu);
    EXPECT_FALSE(graphics.profilePanelBeforePreRender(2000));
    graphics.drawProfilePanel();
    EXPECT_EQ(at(r.right - 2, r.bottom - 2), 0xFFFFFFFFu);
}

} // namespace
