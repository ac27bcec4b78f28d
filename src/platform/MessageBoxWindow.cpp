/*
 * Lays out, draws and runs a modal message box. layoutMessageBox turns caption, text and kind into
 * pixel positions, drawBox paints them into a Cairo image, and presentBox copies that image to the
 * SDL window. Measuring and drawing both go through selectBoxFont, so the widths the layout
 * reserves are those the text takes when drawn. showOwnMessageBox computes the layout once, then
 * polls events, keeps focus, hover and press as indices into the layout's buttons, and repaints
 * the whole image when one of them changes. Events for the rest of the program are set aside and
 * pushed back after the answer.
 */
#include "platform/MessageBoxWindow.h"

#include "platform/Desktop.h"
#include "platform/DisplayLoss.h"
#include "platform/TextLines.h"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace TW::Platform {

namespace {

constexpr const char* kBoxFont = "Liberation Sans";
constexpr double kBoxFontPixels = 13.5;
constexpr int kMargin = 16;
constexpr int kTitleHeight = 30;
constexpr int kIconSize = 32;
constexpr int kGap = 14;
// These limits are for the text column alone. With the left margin, icon, gap and right margin (16
// + 32 + 14 + 16 = 78) the box is between 278 and 518 pixels wide.
constexpr int kMinTextWidth = 200;
constexpr int kMaxTextWidth = 440;
constexpr int kMaxHeight = 560;
constexpr int kButtonHeight = 28;
constexpr int kButtonMinWidth = 84;
constexpr int kButtonGap = 8;

// Components run from 0 to 1, as Cairo takes them.
struct BoxRgb {
    double r, g, b;
};
constexpr BoxRgb kBackground{0.95, 0.95, 0.95};
constexpr BoxRgb kTitle{0.16, 0.37, 0.66};
constexpr BoxRgb kFrame{0.35, 0.35, 0.35};
constexpr BoxRgb kInk{0.10, 0.10, 0.10};
constexpr BoxRgb kButton{0.99, 0.99, 0.99};
constexpr BoxRgb kButtonHover{0.90, 0.93, 0.98};
constexpr BoxRgb kButtonPressed{0.79, 0.85, 0.94};
constexpr BoxRgb kButtonEdge{0.54, 0.54, 0.54};

void setBoxColour(cairo_t* cr, const BoxRgb& c)
{
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// The choice stays in the context until the next call, so callers switch back to the regular face
// after measuring or drawing the bold caption.
void selectBoxFont(cairo_t* cr, bool bold)
{
    cairo_select_font_face(cr, kBoxFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kBoxFontPixels);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_set_font_options(cr, options);
    // Cairo keeps its own copy of the options, so they are freed here at once.
    cairo_font_options_destroy(options);
}

// Gives the advance, not the inked width, so spaces at the ends count. It uses whichever font is
// selected in the context at that moment.
double boxAdvance(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// Takes the raw flags and reduces them with boxKind itself, so callers pass the kind on unchanged.
// The icon fills a square of kIconSize with its top left corner at (x, y).
void drawBoxIcon(cairo_t* cr, int boxFlags, double x, double y)
{
    const int kind = boxKind(boxFlags);
    const double s = kIconSize;
    const double cx = x + s / 2, cy = y + s / 2;
    if (kind == 1) {
        // Error: a red disc with a white cross.
        cairo_arc(cr, cx, cy, s / 2, 0, 2 * M_PI);
        cairo_set_source_rgb(cr, 0.78, 0.20, 0.16);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 3.5);
        cairo_move_to(cr, cx - 7, cy - 7);
        cairo_line_to(cr, cx + 7, cy + 7);
        cairo_move_to(cr, cx + 7, cy - 7);
        cairo_line_to(cr, cx - 7, cy + 7);
        cairo_stroke(cr);
    } else if (kind == 0 || kind == 2 || kind == 3) {
        // Exclamation: an amber triangle with a dark mark.
        cairo_move_to(cr, cx, y + 1);
        cairo_line_to(cr, x + s, y + s - 2);
        cairo_line_to(cr, x, y + s - 2);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0.93, 0.71, 0.05);
        cairo_fill(cr);
        setBoxColour(cr, kInk);
        cairo_rectangle(cr, cx - 1.75, y + 10, 3.5, 11);
        cairo_rectangle(cr, cx - 1.75, y + 24, 3.5, 3.5);
        cairo_fill(cr);
    } else {
        // Information: a blue disc with a white "i".
        cairo_arc(cr, cx, cy, s / 2, 0, 2 * M_PI);
        setBoxColour(cr, kTitle);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, cx - 2, cy - 3, 4, 12);
        cairo_rectangle(cr, cx - 2, cy - 10, 4, 4);
        cairo_fill(cr);
    }
}

// Indices into the layout's buttons, not button ids. -1 stands for no button; focused has no such
// value and must stay a valid index, since Return reads the button at it.
struct BoxButtonsState {
    int focused = 0;
    int hovered = -1;
    int pressed = -1;
};

// Paints the complete box from scratch for the given state. The background goes first and covers
// every pixel with an opaque colour, so nothing of an earlier state shows through and the image
// holds no transparency.
void drawBox(cairo_surface_t* surface, const MessageBoxLayout& layout, int kind, const BoxButtonsState& state)
{
    cairo_t* cr = cairo_create(surface);
    setBoxColour(cr, kBackground);
    cairo_paint(cr);
    // The title strip with the caption.
    setBoxColour(cr, kTitle);
    cairo_rectangle(cr, 0, 0, layout.width, layout.titleHeight);
    cairo_fill(cr);
    selectBoxFont(cr, true);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    // A clip can only be widened again by restoring the saved state. Here it stops a caption
    // longer than the box 8 pixels short of the right edge.
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, layout.width - 8, layout.titleHeight);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // Centres the line's height in the strip and then goes down by the ascent, as Cairo places
    // text by its baseline. With a height of 16 and an ascent of 12 the baseline is at (30 - 16) /
    // 2 + 12 = 19. Rounding keeps it on a whole pixel.
    cairo_move_to(cr, 12, std::round((layout.titleHeight - font.height) / 2 + font.ascent));
    cairo_show_text(cr, layout.caption.c_str());
    cairo_restore(cr);
    // The frame.
    setBoxColour(cr, kFrame);
    cairo_set_line_width(cr, 1);
    // Cairo centres a stroke on its path, so a line one pixel wide must run through pixel centres,
    // at 0.5, to fill one row instead of blurring over two.
    cairo_rectangle(cr, 0.5, 0.5, layout.width - 1, layout.height - 1);
    cairo_stroke(cr);

    drawBoxIcon(cr, kind, kMargin, layout.titleHeight + kMargin);
    selectBoxFont(cr, false);
    // Replaces the bold extents with those of the regular font, which the text lines and the
    // button labels below both use.
    cairo_font_extents(cr, &font);
    setBoxColour(cr, kInk);
    double y = layout.textTop + font.ascent;
    for (const std::string& line : layout.lines) {
        cairo_move_to(cr, layout.textLeft, std::round(y));
        cairo_show_text(cr, line.c_str());
        y += layout.lineHeight;
    }

    for (int i = 0; i < static_cast<int>(layout.buttons.size()); ++i) {
        const MessageBoxLayout::Button& b = layout.buttons[static_cast<std::size_t>(i)];
        // Pressed wins over hovered, as the pointer is usually over the button it presses.
        setBoxColour(cr, i == state.pressed ? kButtonPressed : i == state.hovered ? kButtonHover : kButton);
        cairo_rectangle(cr, b.left, b.top, b.width, b.height);
        cairo_fill(cr);
        const bool focus = i == state.focused;
        setBoxColour(cr, focus ? kTitle : kButtonEdge);
        cairo_set_line_width(cr, focus ? 2 : 1);
        // Half the line width, so the edge lies wholly inside the button: a 2 pixel line at inset
        // 1 covers the outermost two pixels, a 1 pixel line at 0.5 the outermost one.
        const double inset = focus ? 1 : 0.5;
        cairo_rectangle(cr, b.left + inset, b.top + inset, b.width - 2 * inset, b.height - 2 * inset);
        cairo_stroke(cr);
        setBoxColour(cr, kInk);
        const double w = boxAdvance(cr, b.label);
        cairo_move_to(cr, std::round(b.left + (b.width - w) / 2),
                      std::round(b.top + (b.height - font.height) / 2 + font.ascent));
        cairo_show_text(cr, b.label.c_str());
    }
    cairo_destroy(cr);
    // presentBox reads the pixels directly, so Cairo must have finished writing them.
    cairo_surface_flush(surface);
}

void presentBox(SDL_Window* window, cairo_surface_t* image)
{
    // Asked for on each call and not kept, because SDL makes the old surface invalid when the
    // window changes size. Without one this frame is skipped.
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target)
        return;
    // Wraps Cairo's pixels without copying them; freeing the SDL surface leaves them to the image.
    // Both formats are 32-bit native words with alpha on top, and since the box is opaque, Cairo's
    // premultiplied alpha makes no difference.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
        cairo_image_surface_get_data(image), cairo_image_surface_get_width(image),
        cairo_image_surface_get_height(image), 32, cairo_image_surface_get_stride(image), SDL_PIXELFORMAT_ARGB8888);
    if (source) {
        SDL_BlitSurface(source, nullptr, target, nullptr);
        SDL_FreeSurface(source);
    }
    SDL_UpdateWindowSurface(window);
}

// The right and bottom edges are exclusive: a button at left 178, 84 wide, takes x from 178 to
// 261. Gives -1 between buttons and outside them.
int boxButtonAt(const MessageBoxLayout& layout, int x, int y)
{
    for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
        const MessageBoxLayout::Button& b = layout.buttons[i];
        if (x >= b.left && x < b.left + b.width && y >= b.top && y < b.top + b.height)
            return static_cast<int>(i);
    }
    return -1;
}

// Relies on SDL's numbering, where keyboard, mouse, joystick, controller, touch and gesture events
// lie between these two. A keymap change has a number in that range but is no input, so it is kept
// for the program.
bool isInputEvent(Uint32 type)
{
    return type >= SDL_KEYDOWN && type < SDL_CLIPBOARDUPDATE && type != SDL_KEYMAPCHANGED;
}

} // namespace

std::vector<std::pair<int, const char*>> messageBoxButtons(int kind)
{
    switch (boxKind(kind)) {
    case 2:
        return {{ButtonId::Ok, "OK"}, {ButtonId::Cancel, "Cancel"}};
    case 3:
        return {{ButtonId::Yes, "Yes"}, {ButtonId::No, "No"}};
    case 4:
        return {{ButtonId::Yes, "Yes"}, {ButtonId::No, "No"}, {ButtonId::Cancel, "Cancel"}};
    default:
        return {{ButtonId::Ok, "OK"}};
    }
}

MessageBoxLayout layoutMessageBox(const std::string& caption, const std::string& rawText, int kind)
{
    const MeasuringContext measuring;
    cairo_t* const cr = measuring.get();
    MessageBoxLayout layout;
    layout.titleHeight = kTitleHeight;
    // Texts come from logs, files and the network: one stray byte must not blank the box.
    layout.caption = validUtf8(caption);
    const std::string text = validUtf8(rawText);

    selectBoxFont(cr, false);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    layout.lineHeight = static_cast<int>(std::ceil(font.height));
    int buttonsWidth = 0;
    // The buttons get their sizes here but their positions only at the end, when the box's width
    // and height are known. The gap is counted before each button but the first: two of 84 make 84
    // + 8 + 84 = 176.
    for (const auto& [id, label] : messageBoxButtons(kind)) {
        MessageBoxLayout::Button b;
        b.id = id;
        b.label = label;
        b.width = std::max(kButtonMinWidth, static_cast<int>(std::ceil(boxAdvance(cr, label))) + 24);
        b.height = kButtonHeight;
        buttonsWidth += (buttonsWidth ? kButtonGap : 0) + b.width;
        layout.buttons.push_back(b);
    }

    // The text as wide as it needs, up to the widest box; as wide as the caption or the
    // buttons ask when they are wider.
    double widest = 0;
    // This first wrapping only finds the widest line; the lines that are drawn come from the
    // second one, at the final width.
    for (const std::string& line : wrapTextLines(cr, text, kMaxTextWidth))
        widest = std::max(widest, boxAdvance(cr, line));
    selectBoxFont(cr, true);
    const int captionWidth = static_cast<int>(std::ceil(boxAdvance(cr, layout.caption))) + 24;
    selectBoxFont(cr, false);
    layout.textLeft = kMargin + kIconSize + kGap;
    const int textWidth = std::clamp(static_cast<int>(std::ceil(widest)), kMinTextWidth, kMaxTextWidth);
    // For a short text with three buttons of 84 the text asks for 62 + 200 + 16 = 278 and the
    // buttons for 268 + 32 = 300, so the box is 300 wide and the text is wrapped to 222.
    layout.width = std::max({layout.textLeft + textWidth + kMargin, captionWidth, buttonsWidth + 2 * kMargin});
    // A long caption may widen the box to 518 and no further; drawBox clips the rest of it.
    layout.width = std::min(layout.width, layout.textLeft + kMaxTextWidth + kMargin);
    layout.lines = wrapTextLines(cr, text, layout.width - layout.textLeft - kMargin);

    // A text longer than the box can be is cut, its last line ending in "...".
    const int fixed = layout.titleHeight + 3 * kMargin + kButtonHeight;
    const auto fit = static_cast<std::size_t>(std::max(1, (kMaxHeight - fixed) / layout.lineHeight));
    if (layout.lines.size() > fit) {
        layout.lines.resize(fit);
        layout.lines.back() += " ...";
    }
    layout.textTop = layout.titleHeight + kMargin;
    const int textHeight = static_cast<int>(layout.lines.size()) * layout.lineHeight;
    const int body = std::max(kIconSize, textHeight);
    // One line of 16 leaves the icon's 32 as the body, giving a height of 106 + 32 = 138, and the
    // text moves down by 8 to sit level with the icon's middle.
    layout.height = layout.titleHeight + kMargin + body + kMargin + kButtonHeight + kMargin;
    // Centred beside the icon when the text is shorter than it.
    if (textHeight < kIconSize)
        layout.textTop += (kIconSize - textHeight) / 2;

    // The row ends at the right margin: in a box 278 wide, buttons of 84 start at 86 and 178.
    int x = layout.width - kMargin - buttonsWidth;
    for (MessageBoxLayout::Button& b : layout.buttons) {
        b.left = x;
        b.top = layout.height - kMargin - kButtonHeight;
        x += b.width + kButtonGap;
    }
    return layout;
}

void drawMessageBox(cairo_surface_t* surface, const MessageBoxLayout& layout, int kind)
{
    BoxButtonsState state;
    state.focused = defaultButtonIndex(kind, static_cast<int>(layout.buttons.size()));
    drawBox(surface, layout, kind, state);
}

int showOwnMessageBox(SDL_Window* owner, const std::string& caption, const std::string& text, int kind,
                      std::string& error)
{
    const MessageBoxLayout layout = layoutMessageBox(caption, text, kind);
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (owner) {
        int ox = 0, oy = 0, ow = 0, oh = 0;
        SDL_GetWindowPosition(owner, &ox, &oy);
        SDL_GetWindowSize(owner, &ow, &oh);
        // An owner without a size leaves the position to SDL, centred on the desktop.
        if (ow > 0 && oh > 0) {
            x = ox + (ow - layout.width) / 2;
            y = oy + (oh - layout.height) / 2;
        }
    }
    // SDL would wait without end for a box on a display that went away to be shown.
    if (!displayAlive()) {
        error = "the display " + lostDisplayName() + " went away";
        return -1;
    }
    SDL_Window* window = SDL_CreateWindow(layout.caption.c_str(), x, y, layout.width, layout.height,
                                          SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP);
    if (!window) {
        error = SDL_GetError();
        return -1;
    }
    // Closes the window on every return from here on, unless released at the end for a lost
    // display.
    std::unique_ptr<SDL_Window, void (*)(SDL_Window*)> held(window, &SDL_DestroyWindow);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, layout.width, layout.height);
    const std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> heldImage(image, &cairo_surface_destroy);
    if (owner)
        SDL_SetWindowModalFor(window, owner);
    const Uint32 id = SDL_GetWindowID(window);
    const int count = static_cast<int>(layout.buttons.size());
    const int negative = negativeButton(kind);

    BoxButtonsState state;
    state.focused = defaultButtonIndex(kind, count);
    auto redraw = [&] {
        drawBox(image, layout, kind, state);
        presentBox(window, image);
    };
    drawBox(image, layout, kind, state);
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    presentBox(window, image);

    // A click that comes with the box's taking the keyboard still counts (SDL drops
    // such a click unless told otherwise), as a click on a box always does.
    const char* clickThrough = SDL_GetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH);
    // Copied because the pointer belongs to SDL and may not outlive the SDL_SetHint that follows.
    // Whether there was a value at all is kept apart, in clickThrough being null, so that an unset
    // hint is unset again.
    const std::string previousClickThrough = clickThrough ? clickThrough : "";
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");

    // Other windows' events that are not input wait for the box to close.
    std::vector<SDL_Event> deferred;
    // A quit requested before the box came up does not count in the check below; only one that
    // arrives while it is open answers it.
    const bool quitBefore = quitRequested();
    bool quit = false;
    int answer = -1;
    // -1 means no answer yet, so the loop depends on button ids not being negative.
    while (answer < 0) {
        // A display that went away answers as a quit does.
        if (displayLost()) {
            quit = true;
            answer = negative;
            break;
        }
        SDL_Event e;
        // Polled, not waited for: SDL wakes a waiting thread by an X event sent to one
        // of its windows from the thread that posts, and a box gone by then would end
        // the program with BadWindow.
        if (!SDL_PollEvent(&e)) {
            if (!quitBefore && quitRequested()) {
                quit = true;
                answer = negative;
            }
            SDL_Delay(10);
            continue;
        }
        switch (e.type) {
        case SDL_QUIT:
            quit = true;
            answer = negative;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.windowID != id) {
                deferred.push_back(e);
            } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                answer = negative;
            } else if (e.window.event == SDL_WINDOWEVENT_SHOWN) {
                // Without a window manager the keyboard follows the pointer unless the box takes it.
                SDL_SetWindowInputFocus(window);
                presentBox(window, image);
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                presentBox(window, image);
            } else if (e.window.event == SDL_WINDOWEVENT_LEAVE && state.hovered >= 0) {
                state.hovered = -1;
                redraw();
            }
            break;
        case SDL_KEYDOWN:
            // Keys reach the box whichever of the program's windows has the keyboard.
            switch (e.key.keysym.sym) {
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
            case SDLK_SPACE:
                answer = layout.buttons[static_cast<std::size_t>(state.focused)].id;
                break;
            case SDLK_ESCAPE:
                answer = negative;
                break;
            case SDLK_TAB:
            case SDLK_RIGHT:
            case SDLK_LEFT: {
                const bool back = e.key.keysym.sym == SDLK_LEFT || (e.key.keysym.mod & KMOD_SHIFT);
                // Going back adds count - 1 because % of a negative number is negative in C++:
                // with three buttons, back from 0 is (0 + 2) % 3 = 2.
                state.focused = (state.focused + (back ? count - 1 : 1)) % count;
                redraw();
                break;
            }
            default:
                break;
            }
            break;
        case SDL_MOUSEMOTION:
            if (e.motion.windowID == id) {
                const int over = boxButtonAt(layout, e.motion.x, e.motion.y);
                if (over != state.hovered) {
                    state.hovered = over;
                    redraw();
                }
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.windowID == id && e.button.button == SDL_BUTTON_LEFT) {
                // A press beside the buttons gives -1, which leaves the focus where it was and
                // makes the release that follows do nothing.
                state.pressed = boxButtonAt(layout, e.button.x, e.button.y);
                if (state.pressed >= 0)
                    state.focused = state.pressed;
                redraw();
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.windowID == id && e.button.button == SDL_BUTTON_LEFT && state.pressed >= 0) {
                const int released = boxButtonAt(layout, e.button.x, e.button.y);
                // Only a release over the button that was pressed answers; moving off it before
                // letting go cancels the click.
                if (released == state.pressed)
                    answer = layout.buttons[static_cast<std::size_t>(released)].id;
                state.pressed = -1;
                redraw();
            }
            break;
        default:
            if (!isInputEvent(e.type))
                deferred.push_back(e);
            break;
        }
    }
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, clickThrough ? previousClickThrough.c_str() : nullptr);
    // They go back in the order they came, behind whatever is still in the queue.
    for (SDL_Event& e : deferred)
        SDL_PushEvent(&e);
    // The loop used up the quit to answer the box, so it is posted again for the program's own
    // loop to see.
    if (quit)
        postQuitMessage();
    // On a display that went away the box is left to the process's end: SDL would wait
    // for the server to confirm it hidden.
    if (!displayAlive())
        held.release();
    return answer;
}

} // namespace TW::Platform
