#pragma once
// The splash screen: a small undecorated window centred on the screen while
// the program starts, with the product's icon and one status line at a time.
// It is drawn with Cairo into an image of its own and copied to the window
// whenever the text changes, so it needs no message loop of its own. Without
// a display the texts only go to the log. Main thread only.
#include "foundation/TWString.h"

#include <cstdint>

struct SDL_Window;
typedef struct _cairo_surface cairo_surface_t;

namespace TW {

class IRTSplashScreen {
public:
    static constexpr int kWidth = 282;
    static constexpr int kHeight = 73;
    static constexpr double kFontPoints = 8.0;
    // The status line's box.
    static constexpr int kTextLeft = 57;
    static constexpr int kTextTop = 11;
    static constexpr int kTextWidth = 215;
    static constexpr int kTextHeight = 50;
    // How long show keeps the splash in front before start-up goes on.
    static constexpr std::uint32_t kShowMs = 2000;

    // No window yet. The font family is a sans-serif face fontconfig can find;
    // the banner is the first status show writes.
    explicit IRTSplashScreen(void* instance = nullptr, TWString fontFamily = "Liberation Sans",
                             TWString banner = "Tarnwick");
    virtual ~IRTSplashScreen();
    IRTSplashScreen(const IRTSplashScreen&) = delete;
    IRTSplashScreen& operator=(const IRTSplashScreen&) = delete;

    // Once shown, stays true after hide.
    virtual bool hasWindow() const { return m_windowMade; }
    // Makes and shows the window (when there is a display), writes the banner
    // and waits 2 s (through the application's sleep hook).
    virtual void show();
    // Destroys the window; later texts only go to the log.
    virtual void hide();
    // Logs "msg=" and the text at level 6 and draws it as the status line.
    virtual void ShowStatusMsg(const TWString& text);

    // The banner as the status line again.
    void showBanner() { ShowStatusMsg(m_banner); }

    const TWString& statusText() const { return m_text; }
    // The drawn image (ARGB32, kWidth x kHeight) while the window is up; null
    // otherwise.
    cairo_surface_t* surface() const { return m_surface; }
    const TWString& fontFamily() const { return m_font; }

private:
    void draw();
    void present();

    void* m_instance;
    TWString m_font;
    TWString m_banner;
    TWString m_text;
    SDL_Window* m_window = nullptr;
    cairo_surface_t* m_surface = nullptr;
    bool m_windowMade = false;
};

} // namespace TW
