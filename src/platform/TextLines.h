#pragma once
// Text broken into lines that fit a width, as Cairo measures it in the font
// selected on the context: at blanks, '\n' always, and inside a word only when
// the word alone is wider than the line (between UTF-8 characters).
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace TW::Platform {

// A Cairo context over a one-pixel image: for measuring text before there is
// anything to draw on.
class MeasuringContext {
public:
    MeasuringContext();
    ~MeasuringContext();
    MeasuringContext(const MeasuringContext&) = delete;
    MeasuringContext& operator=(const MeasuringContext&) = delete;
    cairo_t* get() const { return m_cr; }

private:
    cairo_surface_t* m_surface;
    cairo_t* m_cr;
};

std::vector<std::string> wrapTextLines(cairo_t* cr, const std::string& text, double width);

// The text with every byte that does not belong to a well-formed UTF-8 character
// (a stray continuation, a cut or overlong sequence, a surrogate, a code point past
// U+10FFFF) replaced by U+FFFD. Cairo's text calls put their context into an error
// state on such a byte, after which it draws nothing more.
std::string validUtf8(const std::string& text);

} // namespace TW::Platform
