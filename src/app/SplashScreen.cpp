/*
 * Draws a small borderless start window with cairo and copies the picture into an SDL window.
 * Fonts can be warmed up on a worker thread, which show and the destructor join before going on.
 * show sizes and makes the window and puts the banner up as its first status; each later status is
 * wrapped, may change the window's height, and is drawn and copied at once. Size, cairo surface
 * and window must agree, so drawing recomputes the layout before it paints. Without a window,
 * status texts are still logged but nothing is drawn.
 */
#include "app/SplashScreen.h"

#include "app/AppHooks.h"
#include "foundation/AppLog.h"
#include "platform/Desktop.h"
#include "platform/DisplayLoss.h"
#include "platform/TextLines.h"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

namespace TW {

namespace {

// Every cairo context starts with default font settings, so each one that measures or draws has to
// pass through here; equal options keep measured widths true for the drawn text.
void selectSplashFont(cairo_t* cr, const TWString& family, bool title)
{
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_set_font_options(cr, options);
    // The context keeps its own copy of the options, so they can be freed here.
    cairo_font_options_destroy(options);
    cairo_select_font_face(cr, family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           title ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, title ? IRTSplashScreen::kTitlePixels : IRTSplashScreen::kStatusPixels);
}

} // namespace

IRTSplashScreen::IRTSplashScreen(void* instance, TWString fontFamily, TWString banner)
    : m_instance(instance), m_font(std::move(fontFamily)), m_banner(std::move(banner))
{
}

// The worker is joined first, because destroying a std::thread that is still joinable ends the
// program.
IRTSplashScreen::~IRTSplashScreen()
{
    fontsReady();
    hide();
}

void IRTSplashScreen::prepareFonts()
{
    // A finished thread stays joinable until it is joined, so a second call before fontsReady does
    // nothing; assigning over a joinable thread would end the program.
    if (m_preparing.joinable())
        return;
    try {
        // The same faces, sizes and options as layout and draw: cairo keeps the fonts made here.
        m_preparing = std::thread([font = m_font, banner = m_banner] {
            const Platform::MeasuringContext measuring;
            cairo_text_extents_t extents;
            selectSplashFont(measuring.get(), font, true);
            // The extents are thrown away; the call is made for the font loading it causes.
            cairo_text_extents(measuring.get(), kProductName, &extents);
            selectSplashFont(measuring.get(), font, false);
            cairo_text_extents(measuring.get(), banner.c_str(), &extents);
        });
    } catch (const std::system_error&) {
        // No thread: show measures them itself.
    }
}

void IRTSplashScreen::fontsReady()
{
    if (m_preparing.joinable())
        m_preparing.join();
}

// Works out width, line height, status top and window height from the fonts. The width depends on
// the banner alone, so only the height varies with the number of status lines.
void IRTSplashScreen::layout(int statusLines)
{
    const Platform::MeasuringContext measuring;
    cairo_t* const cr = measuring.get();
    selectSplashFont(cr, m_font, false);
    // As wide as the banner needs on one line.
    cairo_text_extents_t banner;
    cairo_text_extents(cr, m_banner.c_str(), &banner);
    m_width = std::clamp(kTextLeft + static_cast<int>(std::ceil(banner.x_advance)) + kMargin, kMinWidth, kMaxWidth);
    cairo_font_extents_t status;
    cairo_font_extents(cr, &status);
    m_statusLineHeight = static_cast<int>(std::ceil(status.height));
    selectSplashFont(cr, m_font, true);
    cairo_font_extents_t title;
    cairo_font_extents(cr, &title);
    m_statusTop = kMargin + static_cast<int>(std::ceil(title.height)) + 4;
    const int lines = std::clamp(statusLines, kMinStatusLines, kMaxStatusLines);
    // The second value keeps the icon and its margins inside when the text needs less height.
    m_height = std::max(m_statusTop + lines * m_statusLineHeight + kMargin, kIconSize + 2 * kMargin);
}

void IRTSplashScreen::show()
{
    fontsReady();
    layout(kMinStatusLines);
    // m_windowMade stays set after hide, so a later show does not make a second window; after a
    // failed creation it is still false and show tries again.
    if (!m_window && !m_windowMade && Platform::startVideo() && Platform::displayAlive()) {
        SDL_DisplayMode mode{};
        int x = SDL_WINDOWPOS_CENTERED;
        int y = SDL_WINDOWPOS_CENTERED;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            // Centred on the first display by hand: a 400 pixel wide window on a 1920 pixel
            // desktop starts at x = 760. If the mode cannot be read, SDL's own centring is used.
            x = (mode.w - m_width) / 2;
            y = (mode.h - m_height) / 2;
        }
        // Made hidden and shown once the server is known to be there: SDL waits for a
        // window it shows to be mapped, without end on a display that went away.
        m_window = SDL_CreateWindow(kProductName, x, y, m_width, m_height,
                                    SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR |
                                        SDL_WINDOW_ALWAYS_ON_TOP);
        if (m_window && Platform::displayAlive())
            SDL_ShowWindow(m_window);
        if (m_window) {
            m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height);
            m_windowMade = true;
        } else {
            TW_LOG(LogLevel::Warning, "RT", "IRTSplashScreen", "show",
                   "The splash window could not be made: " << SDL_GetError());
        }
    }
    m_shownAt = std::chrono::steady_clock::now();
    ShowStatusMsg(m_banner);
}

// Waits out what is left of kShowMs since show and returns the time it set out to wait, 0 without
// a window. With 250 ms left it sleeps 100, 100 and 50 and returns 250.
std::uint32_t IRTSplashScreen::holdUntilSeen()
{
    if (!m_window)
        return 0;
    const auto up = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_shownAt);
    // Compared before subtracting, since the unsigned difference would wrap once the time is over.
    std::uint32_t left = up.count() >= kShowMs ? 0 : kShowMs - static_cast<std::uint32_t>(up.count());
    const std::uint32_t waited = left;
    // Copied again while it waits: the window server may map it only after the first copy.
    constexpr std::uint32_t kStep = 100;
    while (left > 0) {
        const std::uint32_t step = std::min(left, kStep);
        appSleep(step);
        left -= step;
        present();
    }
    return waited;
}

void IRTSplashScreen::hide()
{
    if (m_window) {
        // Left to the process's end on a display that went away (SDL would wait there).
        if (Platform::displayAlive())
            SDL_DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (m_surface) {
        cairo_surface_destroy(m_surface);
        m_surface = nullptr;
    }
}

void IRTSplashScreen::ShowStatusMsg(const TWString& text)
{
    TW_LOG(LogLevel::Info, "RT", "IRTSplashScreen", "ShowStatusMsg", "msg=" << text);
    m_text = text;
    draw();
}

void IRTSplashScreen::draw()
{
    if (!m_window || !m_surface || Platform::displayLost())
        return;
    std::vector<std::string> lines;
    {
        const Platform::MeasuringContext measuring;
        selectSplashFont(measuring.get(), m_font, false);
        // Wrapped to the present width; the layout below leaves that width alone, so the breaks
        // stay right.
        lines = Platform::wrapTextLines(measuring.get(), m_text.std(), statusWidth());
    }
    // A status of more lines than the window holds makes it taller (and the window
    // stays centred where it was).
    const int before = m_height;
    layout(static_cast<int>(lines.size()));
    if (m_height != before) {
        int x = 0, y = 0;
        SDL_GetWindowPosition(m_window, &x, &y);
        SDL_SetWindowSize(m_window, m_width, m_height);
        // Half the growth goes above: from 80 to 120 pixels the window moves up by 20, and it
        // moves down again when a shorter status shrinks it.
        SDL_SetWindowPosition(m_window, x, y - (m_height - before) / 2);
        cairo_surface_destroy(m_surface);
        m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height);
    }
    cairo_t* cr = cairo_create(m_surface);
    // Background and frame.
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
    cairo_set_line_width(cr, 1.0);
    // The half pixel offset puts the one pixel line on whole pixels instead of smearing it over
    // two.
    cairo_rectangle(cr, 0.5, 0.5, m_width - 1, m_height - 1);
    cairo_stroke(cr);
    // The icon: a blue tile with a white "T", beside the product name.
    const double ix = kMargin, iy = kMargin, is = kIconSize, r = 6;
    cairo_new_sub_path(cr);
    cairo_arc(cr, ix + is - r, iy + r, r, -M_PI / 2, 0);
    cairo_arc(cr, ix + is - r, iy + is - r, r, 0, M_PI / 2);
    cairo_arc(cr, ix + r, iy + is - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, ix + r, iy + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.16, 0.38, 0.71);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, ix + 9, iy + 9, is - 18, 6);
    cairo_rectangle(cr, ix + is / 2 - 3, iy + 9, 6, is - 17);
    cairo_fill(cr);
    // The product name, then the status lines, clipped to the window's inside.
    cairo_rectangle(cr, kTextLeft, 1, m_width - kTextLeft - 1, m_height - 2);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    selectSplashFont(cr, m_font, true);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    // cairo places text by its baseline, so the ascent is added to the top edge.
    cairo_move_to(cr, kTextLeft, std::round(kMargin + font.ascent));
    cairo_show_text(cr, kProductName);
    selectSplashFont(cr, m_font, false);
    cairo_font_extents(cr, &font);
    double y = m_statusTop + font.ascent;
    for (const std::string& line : lines) {
        cairo_move_to(cr, kTextLeft, std::round(y));
        cairo_show_text(cr, line.c_str());
        y += m_statusLineHeight;
    }
    cairo_destroy(cr);
    // cairo must finish pending drawing before present reads the pixels directly.
    cairo_surface_flush(m_surface);
    present();
}

void IRTSplashScreen::present()
{
    if (!m_window || !m_surface || Platform::displayLost())
        return;
    // Copied to the window's own surface; SDL converts the pixel format.
    if (SDL_Surface* target = SDL_GetWindowSurface(m_window)) {
        // This surface borrows cairo's pixels without copying them, so it is freed right after the
        // blit and m_surface must outlive it.
        SDL_Surface* source =
            SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(m_surface), m_width, m_height, 32,
                                               cairo_image_surface_get_stride(m_surface), SDL_PIXELFORMAT_ARGB8888);
        if (source) {
            SDL_BlitSurface(source, nullptr, target, nullptr);
            SDL_FreeSurface(source);
        }
        SDL_UpdateWindowSurface(m_window);
    }
    SDL_PumpEvents();
}

} // namespace TW
