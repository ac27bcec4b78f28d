#include "app/SplashScreen.h"

#include "app/AppHooks.h"
#include "foundation/AppLog.h"
#include "platform/Desktop.h"

#include <SDL.h>
#include <cairo.h>

#include <cstring>
#include <string>
#include <vector>

namespace TW {

namespace {

// Words wrapped to the width; '\n' always breaks.
std::vector<std::string> wrapLines(cairo_t* cr, const std::string& text, double width)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string paragraph = text.substr(start, end - start);
        std::string line;
        std::size_t at = 0;
        while (at < paragraph.size()) {
            std::size_t next = paragraph.find(' ', at);
            if (next == std::string::npos)
                next = paragraph.size();
            const std::string word = paragraph.substr(at, next - at);
            const std::string candidate = line.empty() ? word : line + " " + word;
            cairo_text_extents_t extents;
            cairo_text_extents(cr, candidate.c_str(), &extents);
            if (!line.empty() && extents.x_advance > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
            at = next + 1;
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace

IRTSplashScreen::IRTSplashScreen(void* instance, TWString fontFamily, TWString banner)
    : m_instance(instance), m_font(std::move(fontFamily)), m_banner(std::move(banner))
{
}

IRTSplashScreen::~IRTSplashScreen()
{
    hide();
}

void IRTSplashScreen::show()
{
    if (!m_window && !m_windowMade && Platform::startVideo()) {
        SDL_DisplayMode mode{};
        int x = SDL_WINDOWPOS_CENTERED;
        int y = SDL_WINDOWPOS_CENTERED;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            x = (mode.w - kWidth) / 2;
            y = (mode.h - kHeight) / 2;
        }
        m_window = SDL_CreateWindow("Tarnwick", x, y, kWidth, kHeight,
                                    SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_ALWAYS_ON_TOP);
        if (m_window) {
            m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
            m_windowMade = true;
        } else {
            TW_LOG(LogLevel::Warning, "RT", "IRTSplashScreen", "show",
                   "The splash window could not be made: " << SDL_GetError());
        }
    }
    ShowStatusMsg(m_banner);
    // Copied again while it waits: the window server may map it only after the first copy.
    constexpr std::uint32_t kStep = 100;
    for (std::uint32_t waited = 0; waited < kShowMs; waited += kStep) {
        appSleep(kStep);
        present();
    }
}

void IRTSplashScreen::hide()
{
    if (m_window) {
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
    if (!m_window || !m_surface)
        return;
    cairo_t* cr = cairo_create(m_surface);
    // Background and frame.
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, 0.5, 0.5, kWidth - 1, kHeight - 1);
    cairo_stroke(cr);
    // The icon: a blue tile with a white "T".
    const double ix = 12, iy = 20, is = 32, r = 5;
    cairo_new_sub_path(cr);
    cairo_arc(cr, ix + is - r, iy + r, r, -1.5708, 0);
    cairo_arc(cr, ix + is - r, iy + is - r, r, 0, 1.5708);
    cairo_arc(cr, ix + r, iy + is - r, r, 1.5708, 3.14159);
    cairo_arc(cr, ix + r, iy + r, r, 3.14159, 4.71239);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.16, 0.38, 0.71);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, ix + 7, iy + 7, is - 14, 5);
    cairo_rectangle(cr, ix + is / 2 - 2.5, iy + 7, 5, is - 13);
    cairo_fill(cr);
    // The status line, clipped to its box.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_select_font_face(cr, m_font.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kFontPoints * 96.0 / 72.0);
    cairo_rectangle(cr, kTextLeft, kTextTop, kTextWidth, kTextHeight);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    double y = kTextTop + font.ascent;
    for (const std::string& line : wrapLines(cr, m_text.std(), kTextWidth)) {
        cairo_move_to(cr, kTextLeft, y);
        cairo_show_text(cr, line.c_str());
        y += font.height;
    }
    cairo_destroy(cr);
    cairo_surface_flush(m_surface);
    present();
}

void IRTSplashScreen::present()
{
    if (!m_window || !m_surface)
        return;
    // Copied to the window's own surface; SDL converts the pixel format.
    if (SDL_Surface* target = SDL_GetWindowSurface(m_window)) {
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
            cairo_image_surface_get_data(m_surface), kWidth, kHeight, 32, cairo_image_surface_get_stride(m_surface),
            SDL_PIXELFORMAT_ARGB8888);
        if (source) {
            SDL_BlitSurface(source, nullptr, target, nullptr);
            SDL_FreeSurface(source);
        }
        SDL_UpdateWindowSurface(m_window);
    }
    SDL_PumpEvents();
}

} // namespace TW
