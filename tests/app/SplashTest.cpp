// The splash screen on SDL's dummy display: its window, the status line read
// back from its Cairo image, the 2 seconds it is held (while the start goes on),
// its size from the banner and the status, and what is left after hide; and the
// application's cursor table.
#include "app/AppCursor.h"
#include "app/AppHooks.h"
#include "app/SplashScreen.h"
#include "foundation/ScopedInstall.h"
#include "platform/Desktop.h"
#include "support/TestLog.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

using namespace TW;

namespace {

struct Ink {
    int left = -1, right = -1, top = -1, bottom = -1;
    bool any() const { return left >= 0; }
};

// Where the status lines' box holds dark pixels.
Ink inkOf(const IRTSplashScreen& splash)
{
    Ink ink;
    cairo_surface_t* surface = splash.surface();
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = splash.statusTop(); y < splash.height() - 1; ++y)
        for (int x = IRTSplashScreen::kTextLeft; x < IRTSplashScreen::kTextLeft + splash.statusWidth(); ++x) {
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
    cairo_set_font_size(cr, IRTSplashScreen::kStatusPixels);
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

TEST(Splash, IsHeldTwoSecondsFromShowAndDrawsEachStatus)
{
    ASSERT_TRUE(Platform::startVideo());
    TWTest::LogCapture log;
    std::vector<std::uint32_t> sleeps;
    ScopedInstall<SleepHook> sleep(&setSleepHook, SleepHook([&](std::uint32_t ms) { sleeps.push_back(ms); }));
    IRTSplashScreen splash(nullptr, "Liberation Sans", "Tarnwick banner");
    // Showing does not hold the start. The hold counts from here, drawing the texts below
    // included.
    const auto shown = std::chrono::steady_clock::now();
    splash.show();
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(log->contains("msg=Tarnwick banner"));
    ASSERT_TRUE(splash.hasWindow());
    ASSERT_TRUE(splash.surface());
    EXPECT_EQ(cairo_image_surface_get_width(splash.surface()), splash.width());
    EXPECT_EQ(cairo_image_surface_get_height(splash.surface()), splash.height());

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
        const Ink ink = inkOf(splash);
        ASSERT_TRUE(ink.any());
        EXPECT_LE(ink.left - IRTSplashScreen::kTextLeft, 2);
        if (c.lines == 1) {
            EXPECT_NEAR(ink.right - ink.left + 1, textWidth("Liberation Sans", c.text), 2.5);
            EXPECT_LT(ink.bottom - ink.top, 17);
        } else {
            EXPECT_GT(ink.bottom - ink.top, 17);
        }
    }
    splash.ShowStatusMsg("");
    EXPECT_FALSE(inkOf(splash).any());

    // Held for what is left of its 2 seconds: a start that took 300 ms (and the drawing
    // above) behind it waits that much less.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::uint32_t waited = splash.holdUntilSeen();
    const auto up = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown);
    EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0u), waited);
    EXPECT_LE(waited, 1700u);
    EXPECT_GE(waited + up.count() + 5, 2000u);

    // Hidden: the window is gone but the splash still says it has one; texts go to the log
    // only, and nothing more is held.
    splash.hide();
    EXPECT_TRUE(splash.hasWindow());
    EXPECT_EQ(splash.surface(), nullptr);
    splash.ShowStatusMsg("after");
    EXPECT_TRUE(log->contains("msg=after"));
    EXPECT_EQ(splash.holdUntilSeen(), 0u);
}

TEST(Splash, TheBannerFitsOnOneLineAndALongStatusMakesItTaller)
{
    ASSERT_TRUE(Platform::startVideo());
    ScopedInstall<SleepHook> sleep(&setSleepHook, SleepHook([](std::uint32_t) {}));
    // The program's own banner, which wrapped ("Project" alone) in a box of 282 x 73.
    const char* banner = "Tarnwick - Copyright (c) The Tarnwick Project";
    IRTSplashScreen splash(nullptr, "Liberation Sans", banner);
    splash.show();
    ASSERT_TRUE(splash.surface());
    const Ink one = inkOf(splash);
    ASSERT_TRUE(one.any());
    EXPECT_LT(one.bottom - one.top, 17) << "one line";
    EXPECT_NEAR(one.right - one.left + 1, textWidth("Liberation Sans", banner), 2.5);
    EXPECT_LT(one.right, splash.width() - 1);
    // Text of a readable size: a capital is more than 9 pixels high.
    splash.ShowStatusMsg("H");
    const Ink capital = inkOf(splash);
    EXPECT_GE(capital.bottom - capital.top + 1, 9);

    // A status of several lines (the update's countdown) makes the window taller, all of it shown.
    const int height = splash.height();
    const char* countdown = "An updated version of The Tarnwick is required to run.\nHowever, an error has "
                            "prevented automatic update. Please try again soon.\n\nThe Tarnwick will shutdown in: 9";
    splash.ShowStatusMsg(countdown);
    EXPECT_GT(splash.height(), height);
    EXPECT_EQ(cairo_image_surface_get_height(splash.surface()), splash.height());
    const Ink many = inkOf(splash);
    EXPECT_LT(many.bottom, splash.height() - IRTSplashScreen::kMargin + 4);
    EXPECT_GT(many.bottom - many.top, 4 * 15);
}

// Its fonts measured on a thread while the display opens: the splash is the same, to the pixel.
TEST(Splash, FontsPreparedAheadDrawTheSameSplash)
{
    ScopedInstall<SleepHook> sleep(&setSleepHook, SleepHook([](std::uint32_t) {}));
    const char* banner = "Tarnwick - Copyright (c) The Tarnwick Project";
    IRTSplashScreen prepared(nullptr, "Liberation Sans", banner);
    prepared.prepareFonts();
    prepared.prepareFonts();
    ASSERT_TRUE(Platform::startVideo());
    prepared.show();
    IRTSplashScreen plain(nullptr, "Liberation Sans", banner);
    plain.show();
    ASSERT_TRUE(prepared.surface() && plain.surface());
    ASSERT_EQ(prepared.width(), plain.width());
    ASSERT_EQ(prepared.height(), plain.height());
    const auto bytes = [](const IRTSplashScreen& splash) {
        cairo_surface_flush(splash.surface());
        const unsigned char* data = cairo_image_surface_get_data(splash.surface());
        return std::vector<unsigned char>(data,
                                          data + cairo_image_surface_get_stride(splash.surface()) * splash.height());
    };
    EXPECT_TRUE(bytes(prepared) == bytes(plain));
    EXPECT_TRUE(inkOf(prepared).any());
    // Made and dropped before it was shown (a start that found no display): nothing waits on it.
    IRTSplashScreen unused(nullptr, "Liberation Sans", banner);
    unused.prepareFonts();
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
