#pragma once
// Text broken into lines that fit a width, as Cairo measures it in the font
// selected on the context: at blanks, '\n' always, and inside a word only when
// the word alone is wider than the line (between UTF-8 characters).
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace TW::Platform {

std::vector<std::string> wrapTextLines(cairo_t* cr, const std::string& text, double width);

} // namespace TW::Platform
