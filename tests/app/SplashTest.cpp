// The splash screen on SDL's dummy display: its window, the status line read
// back from its Cairo image, the 2-second show, and what is left after hide;
// and the application's cursor table.
#include "app/AppCursor.h"
#include "app/AppHooks.h"
#include "app/SplashScreen.h"
#include "foundation/ScopedInstall.h"
#include "platform/Desktop.h"
#include "support/TestLog.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <numeric>

using namespace TW;

namespace {

struct Ink {
    int left = -1, right = -1, top = -1, bottom = -1;
    bool any() const { return left >= 0; }
};

// Where the status box holds dark pixels.
Ink inkOf(cairo_surface_t* surface)
{
    Ink ink;
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = IRTSplashScreen::kTextTop; y < IRTSplashScreen::kTextTop + IRTSplashScreen::kTextHeight; ++y)
        for (int x = IRTSplashScreen::kTextLeft; x < IRTSplashScreen::kTextLeft + IRTSplashScreen::kTextWidth; ++x) {
            const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            if (((pixel >> 8) & 0xFF) < 128) {
                if (!ink.any() || x < ink.left)
                    ink.left = x;
                ink.right = std::max(ink.right, x);
                if (ink.top < 0)
                    ink.top = y;
                ink.bottom = y;
            }
        }
    return ink;
}

// The width the text takes in the splash's font, measured by Cairo itself.
double textWidth(const char* family, const char* text)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(s);
    cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, IRTSplashScreen::kFontPoints * 96.0 / 72.0);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return e.width;
}

} // namespace

TEST(Splash, BeforeShowTheStatusOnlyGoesToTheLog)
{
    TWTest::LogCapture log;
    IRTSplashScreen splash;
    splash.ShowStatusMsg("Checking for Firewall Status...");
    EXPECT_TRUE(log->contains("msg=Checking for Firewall Status..."));
    EXPECT_EQ(log->levels().back(), LogLevel::Info);
    EXPECT_FALSE(splash.hasWindow());
    EXPECT_EQ(splash.surface(), nullptr);
}

TEST(Splash, ShowsTheBannerForTwoSecondsAndDrawsEachStatus)
{
    ASSERT_TRUE(Platform::startVideo());
    TWTest::LogCapture log;
    std::vector<std::uint32_t> sleeps;
    ScopedInstall<SleepHook> sleep(&setSleepHook, SleepHook([&](std::uint32_t ms) { sleeps.push_back(ms); }));
    IRTSplashScreen splash(nullptr, "Liberation Sans", "Tarnwick banner");
    splash.show();
    EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0u), 2000u);
    EXPECT_TRUE(log->contains("msg=Tarnwick banner"));
    ASSERT_TRUE(splash.hasWindow());
    ASSERT_TRUE(splash.surface());
    EXPECT_EQ(cairo_image_surface_get_width(splash.surface()), IRTSplashScreen::kWidth);
    EXPECT_EQ(cairo_image_surface_get_height(splash.surface()), IRTSplashScreen::kHeight);

    // One line: its ink starts at the box's left and is as wide as Cairo measures the text.
    struct Case {
        const char* text;
        int lines;
    };
    for (const Case c : {Case{"iiii", 1}, Case{"Creating Window...", 1}, Case{"WWWWWWWWWW", 1},
                         Case{"Shutting down\npeer network", 2}}) {
        SCOPED_TRACE(c.text);
        splash.ShowStatusMsg(c.text);
        EXPECT_EQ(splash.statusText(), c.text);
        const Ink ink = inkOf(splash.surface());
        ASSERT_TRUE(ink.any());
        EXPECT_LE(ink.left - IRTSplashScreen::kTextLeft, 2);
        if (c.lines == 1) {
            EXPECT_NEAR(ink.right - ink.left + 1, textWidth("Liberation Sans", c.text), 2.5);
            EXPECT_LT(ink.bottom - ink.top, 14);
        } else {
            EXPECT_GT(ink.bottom - ink.top, 14);
        }
    }
    splash.ShowStatusMsg("");
    EXPECT_FALSE(inkOf(splash.surface()).any());

    // Hidden: the window is gone but the splash still says it has one; texts go to the log only.
    splash.hide();
    EXPECT_TRUE(splash.hasWindow());
    EXPECT_EQ(splash.surface(), nullptr);
    splash.ShowStatusMsg("after");
    EXPECT_TRUE(log->contains("msg=after"));
}

TEST(AppCursor, KindsAndTheirShapes)
{
    const AppCursorShape expected[kAppCursorKinds] = {
        AppCursorShape::None,      AppCursorShape::Arrow, AppCursorShape::Wait, AppCursorShape::Link,
        AppCursorShape::WaitArrow, AppCursorShape::Text,  AppCursorShape::Drag, AppCursorShape::Drag,
        AppCursorShape::No,        AppCursorShape::Help,  AppCursorShape::Cross};
    for (int kind = 0; kind < kAppCursorKinds; ++kind)
        EXPECT_EQ(appCursorShape(kind), expected[kind]) << kind;

    struct Case {
        int kind;
        int current;
    };
    releaseAppCursors();
    EXPECT_EQ(currentAppCursorKind(), -1);
    for (const Case c : {Case{-1, -1}, Case{42, 1}, Case{11, 1}, Case{-2, 1}, Case{0, 0}, Case{10, 10}, Case{3, 3}}) {
        SCOPED_TRACE(c.kind);
        setAppCursor(c.kind);
        EXPECT_EQ(currentAppCursorKind(), c.current);
    }
    // Without a runtime the table is not loaded.
    EXPECT_FALSE(appCursorsLoaded());
    releaseAppCursors();
}
