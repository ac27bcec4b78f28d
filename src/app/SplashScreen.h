#pragma once
// The splash screen: a small undecorated window centred on the screen while
// the program starts, with the product's icon and name and one status line at a
// time under it. It is as wide as the banner needs to fit on one line, and as
// tall as the status needs (two lines at least). It is drawn with Cairo into an
// image of its own and copied to the window whenever the text changes, so it
// needs no message loop of its own. Without a display the texts only go to the
// log. Main thread only.
//
// Start-up goes on while the splash is up: show does not wait; before the splash
// goes after a good start, holdUntilSeen waits what is left of the 2 seconds it
// must be seen. A start that fails does not wait for it.
#include "foundation/TWString.h"

#include <chrono>
#include <cstdint>
#include <thread>

struct SDL_Window;
typedef struct _cairo_surface cairo_surface_t;

namespace TW {

class IRTSplashScreen {
public:
    static constexpr const char* kProductName = "Tarnwick";
    // Fonts, in pixels: the product name (bold) and the status line.
    static constexpr double kTitlePixels = 18.0;
    static constexpr double kStatusPixels = 13.5;
    static constexpr int kMargin = 16;
    static constexpr int kIconSize = 40;
    // Where the product name and the status start.
    static constexpr int kTextLeft = kMargin + kIconSize + 16;
    static constexpr int kMinWidth = 340;
    static constexpr int kMaxWidth = 640;
    static constexpr int kMinStatusLines = 2;
    static constexpr int kMaxStatusLines = 12;
    // How long the splash is seen at least.
    static constexpr std::uint32_t kShowMs = 2000;

    // No window yet. The font family is a sans-serif face fontconfig can find;
    // the banner is the first status show writes.
    explicit IRTSplashScreen(void* instance = nullptr, TWString fontFamily = "Liberation Sans",
                             TWString banner = "Tarnwick");
    virtual ~IRTSplashScreen();
    IRTSplashScreen(const IRTSplashScreen&) = delete;
    IRTSplashScreen& operator=(const IRTSplashScreen&) = delete;

    // Starts measuring the splash's text on a thread of its own while the start goes on:
    // the first use of fonts reads every font configuration file. show waits for it.
    void prepareFonts();

    // Once shown, stays true after hide.
    virtual bool hasWindow() const { return m_windowMade; }
    // Makes and shows the window (when there is a display) and writes the banner;
    // the time it is shown from.
    virtual void show();
    // Destroys the window; later texts only go to the log.
    virtual void hide();
    // Logs "msg=" and the text at level 6 and draws it as the status line.
    virtual void ShowStatusMsg(const TWString& text);

    // The banner as the status line again.
    void showBanner() { ShowStatusMsg(m_banner); }
    // Waits (through the application's sleep hook) until the splash has been up
    // kShowMs since show, copying it to the screen meanwhile; at once when it was
    // never shown or is hidden. The milliseconds it waited.
    std::uint32_t holdUntilSeen();

    const TWString& statusText() const { return m_text; }
    // The drawn image (ARGB32, width() x height()) while the window is up; null
    // otherwise.
    cairo_surface_t* surface() const { return m_surface; }
    const TWString& fontFamily() const { return m_font; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // The status lines' box: from kTextLeft, statusTop() down, statusWidth() wide.
    int statusTop() const { return m_statusTop; }
    int statusWidth() const { return m_width - kTextLeft - kMargin; }

private:
    void layout(int statusLines);
    void fontsReady();
    void draw();
    void present();

    void* m_instance;
    TWString m_font;
    TWString m_banner;
    TWString m_text;
    SDL_Window* m_window = nullptr;
    cairo_surface_t* m_surface = nullptr;
    bool m_windowMade = false;
    int m_width = kMinWidth;
    int m_height = 0;
    int m_statusTop = 0;
    int m_statusLineHeight = 0;
    std::chrono::steady_clock::time_point m_shownAt;
    std::thread m_preparing;
};

} // namespace TW
