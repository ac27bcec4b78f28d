#pragma once
// A message box the program draws itself: an undecorated SDL window, drawn with
// Cairo, with the caption as its own title strip (so it reads the same with or
// without a window manager), an icon of the box's kind, the text wrapped to the
// box and a row of buttons. It is the box of displays where SDL's own cannot be
// shown (an X server without the bitmap fonts SDL's box asks for).
//
// Modal: while it is up, input meant for the program's other windows is dropped,
// and their other events wait in SDL's queue until it closes. Return and Space
// press the button with the focus (the first at the start), Escape the negative
// one, Tab and the arrow keys move the focus; a click on a button presses it; a
// close from the window manager or a quit (SIGINT, SIGTERM, a closed terminal, the
// display going away) answers the negative button, and the quit stays posted. Main
// thread only.
#include <string>
#include <utility>
#include <vector>

struct SDL_Window;
typedef struct _cairo_surface cairo_surface_t;

namespace TW::Platform {

struct MessageBoxLayout {
    struct Button {
        int id = 0;
        std::string label;
        int left = 0, top = 0, width = 0, height = 0;
    };
    int width = 0;
    int height = 0;
    int titleHeight = 0;
    // The caption as drawn in the title strip.
    std::string caption;
    // The text's lines as drawn (a text too long for the screen ends in "...").
    std::vector<std::string> lines;
    int textLeft = 0;
    int textTop = 0;
    int lineHeight = 0;
    std::vector<Button> buttons;
};

// The buttons of a box of the kind, left to right: (id, label).
std::vector<std::pair<int, const char*>> messageBoxButtons(int kind);

// Where everything of a box of the kind goes (button ids and kinds as showMessageBox).
// Caption and text are taken as UTF-8, a byte that is not part of a character as U+FFFD.
MessageBoxLayout layoutMessageBox(const std::string& caption, const std::string& text, int kind);

// Draws the box as it first shows (the default button has the focus) into an ARGB32
// image of the layout's size.
void drawMessageBox(cairo_surface_t* surface, const MessageBoxLayout& layout, int kind);

// Shows the box, centred over the owner (or the desktop), and waits for the
// answer: the id of the pressed button. -1 when the window cannot be made, with
// the reason in error.
int showOwnMessageBox(SDL_Window* owner, const std::string& caption, const std::string& text, int kind,
                      std::string& error);

} // namespace TW::Platform
