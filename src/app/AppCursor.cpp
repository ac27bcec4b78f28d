/*
 * Keeps one table of SDL cursors, indexed by cursor kind, and switches the visible cursor between
 * them. Setting a kind first tries to fill the table, which needs a runtime and started video;
 * until both exist the kind is only remembered or the cursor hidden. System shapes come from SDL,
 * and the others are drawn with cairo and turned into colour cursors. The table, its loaded flag
 * and the current kind share one static state without a lock, and releasing resets all three.
 */
#include "app/AppCursor.h"

#include "platform/Desktop.h"
#include "runtime/IRuntime.h"

#include <SDL.h>
#include <cairo.h>

#include <array>
#include <cmath>

namespace TW {

namespace {

// Indexed by kind, not by enum value: kinds 6 and 7 both give Drag, so from there the two
// numberings differ and kind 8 is No, whose enum value is 7.
constexpr AppCursorShape kShapes[kAppCursorKinds] = {
    AppCursorShape::None,      AppCursorShape::Arrow, AppCursorShape::Wait, AppCursorShape::Link,
    AppCursorShape::WaitArrow, AppCursorShape::Text,  AppCursorShape::Drag, AppCursorShape::Drag,
    AppCursorShape::No,        AppCursorShape::Help,  AppCursorShape::Cross};

struct CursorState {
    // A null entry hides the cursor when its kind is set. That is the normal case for None, and
    // also the result when SDL could not make a cursor.
    std::array<SDL_Cursor*, kAppCursorKinds> cursors{};
    bool loaded = false;
    int current = -1;
};

CursorState& state()
{
    static CursorState s;
    return s;
}

constexpr int kImageSize = 32;

// The tip lies at (x, y), so the caller must use the same point as the hot spot.
void arrowPath(cairo_t* cr, double x, double y, double scale)
{
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x, y + 16 * scale);
    cairo_line_to(cr, x + 4 * scale, y + 12 * scale);
    cairo_line_to(cr, x + 7 * scale, y + 18 * scale);
    cairo_line_to(cr, x + 9 * scale, y + 17 * scale);
    cairo_line_to(cr, x + 6 * scale, y + 11 * scale);
    cairo_line_to(cr, x + 11 * scale, y + 11 * scale);
    cairo_close_path(cr);
}

// Filling keeps the path so that the stroke can follow the same outline. The stroke then clears
// it, and the next shape starts without a line joining it to this one.
void outlined(cairo_t* cr)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
}

// A double-headed arrow along one axis, centred on (16, 16).
void twoWay(cairo_t* cr, bool horizontal)
{
    cairo_save(cr);
    cairo_translate(cr, 16, 16);
    // The quarter turn takes the tip at (0, -12) to (12, 0), which is (28, 16) after the
    // translation.
    if (horizontal)
        cairo_rotate(cr, M_PI / 2);
    cairo_move_to(cr, 0, -12);
    cairo_line_to(cr, 4, -7);
    cairo_line_to(cr, 1.5, -7);
    cairo_line_to(cr, 1.5, 7);
    cairo_line_to(cr, 4, 7);
    cairo_line_to(cr, 0, 12);
    cairo_line_to(cr, -4, 7);
    cairo_line_to(cr, -1.5, 7);
    cairo_line_to(cr, -1.5, -7);
    cairo_line_to(cr, -4, -7);
    cairo_close_path(cr);
    // Restoring brings back the transformation but keeps the path, which cairo does not count as
    // saved state, so the outline is drawn unrotated and still in place.
    cairo_restore(cr);
    outlined(cr);
}

// The program's own images, drawn once.
SDL_Cursor* ownCursor(AppCursorShape shape)
{
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kImageSize, kImageSize);
    cairo_t* cr = cairo_create(image);
    // With the half-pixel shift, a line one unit wide on whole coordinates covers one row of
    // pixels instead of half of two.
    cairo_translate(cr, 0.5, 0.5);
    int hotX = 0, hotY = 0;
    switch (shape) {
    case AppCursorShape::Link:
        arrowPath(cr, 1, 1, 1.0);
        outlined(cr);
        cairo_arc(cr, 17, 21, 5, 0, 2 * M_PI);
        cairo_set_source_rgb(cr, 0.1, 0.35, 0.8);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_stroke(cr);
        hotX = hotY = 1;
        break;
    case AppCursorShape::Text:
        cairo_rectangle(cr, 14, 6, 3, 20);
        cairo_rectangle(cr, 10, 5, 11, 2);
        cairo_rectangle(cr, 10, 25, 11, 2);
        outlined(cr);
        hotX = 15;
        hotY = 16;
        break;
    default:
        twoWay(cr, false);
        twoWay(cr, true);
        hotX = hotY = 16;
        break;
    }
    cairo_destroy(cr);
    cairo_surface_flush(image);
    // The SDL surface borrows cairo's pixels without copying them, so the image may be destroyed
    // only after the surface is freed. Both formats are 32-bit words with alpha in the top byte.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        cairo_image_surface_get_data(image), kImageSize, kImageSize, 32, cairo_image_surface_get_stride(image),
        SDL_PIXELFORMAT_ARGB8888);
    SDL_Cursor* cursor = surface ? SDL_CreateColorCursor(surface, hotX, hotY) : nullptr;
    if (surface)
        SDL_FreeSurface(surface);
    cairo_surface_destroy(image);
    return cursor;
}

SDL_Cursor* makeCursor(AppCursorShape shape)
{
    switch (shape) {
    case AppCursorShape::None: return nullptr;
    case AppCursorShape::Arrow: return SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    case AppCursorShape::Wait: return SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
    case AppCursorShape::WaitArrow: return SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAITARROW);
    case AppCursorShape::No: return SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO);
    // SDL has no help shape: the arrow stands in.
    case AppCursorShape::Help: return SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    case AppCursorShape::Cross: return SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    default: return ownCursor(shape);
    }
}

void loadCursors()
{
    CursorState& s = state();
    // Returning without setting loaded lets the next setAppCursor try again.
    if (s.loaded || !IRuntime::instance() || !Platform::videoStarted())
        return;
    for (int kind = 0; kind < kAppCursorKinds; ++kind)
        s.cursors[static_cast<std::size_t>(kind)] = makeCursor(kShapes[kind]);
    s.loaded = true;
}

} // namespace

AppCursorShape appCursorShape(int kind)
{
    return kind >= 0 && kind < kAppCursorKinds ? kShapes[kind] : AppCursorShape::Arrow;
}

int normalizeCursorKind(int kind)
{
    return kind < -1 || kind >= kAppCursorKinds ? 1 : kind;
}

void* setAppCursor(int kind)
{
    CursorState& s = state();
    loadCursors();
    // Read after loading but before current changes, since it must be the old kind's handle.
    SDL_Cursor* previous =
        s.current >= 0 && s.current < kAppCursorKinds ? s.cursors[static_cast<std::size_t>(s.current)] : nullptr;
    kind = normalizeCursorKind(kind);
    s.current = kind;
    if (!Platform::videoStarted())
        return previous;
    // Normalizing leaves -1 to 10, so only -1 has to be kept from the index.
    SDL_Cursor* cursor = kind >= 0 ? s.cursors[static_cast<std::size_t>(kind)] : nullptr;
    if (cursor) {
        SDL_SetCursor(cursor);
        SDL_ShowCursor(SDL_ENABLE);
    } else {
        SDL_ShowCursor(SDL_DISABLE);
    }
    return previous;
}

int currentAppCursorKind()
{
    return state().current;
}

bool appCursorsLoaded()
{
    return state().loaded;
}

// Handles that setAppCursor returned earlier are invalid after this.
void releaseAppCursors()
{
    CursorState& s = state();
    for (SDL_Cursor*& cursor : s.cursors) {
        if (cursor)
            SDL_FreeCursor(cursor);
        cursor = nullptr;
    }
    s.loaded = false;
    s.current = -1;
}

} // namespace TW
