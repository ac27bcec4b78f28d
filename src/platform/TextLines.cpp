#include "platform/TextLines.h"

#include <cairo.h>

namespace TW::Platform {

namespace {

double lineAdvance(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// A word wider than the line, cut before the character that no longer fits
// (at least one character per piece).
void breakWord(cairo_t* cr, const std::string& word, double width, std::vector<std::string>& pieces)
{
    std::string piece;
    for (std::size_t at = 0; at < word.size();) {
        std::size_t next = at + 1;
        while (next < word.size() && (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80)
            ++next;
        const std::string character = word.substr(at, next - at);
        if (!piece.empty() && lineAdvance(cr, piece + character) > width) {
            pieces.push_back(piece);
            piece.clear();
        }
        piece += character;
        at = next;
    }
    pieces.push_back(piece);
}

} // namespace

MeasuringContext::MeasuringContext()
    : m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), m_cr(cairo_create(m_surface))
{
}

MeasuringContext::~MeasuringContext()
{
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
}

std::vector<std::string> wrapTextLines(cairo_t* cr, const std::string& text, double width)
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
            if (lineAdvance(cr, candidate) <= width) {
                line = candidate;
            } else {
                if (!line.empty())
                    lines.push_back(line);
                std::vector<std::string> pieces;
                breakWord(cr, word, width, pieces);
                for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
                    lines.push_back(pieces[i]);
                line = pieces.back();
            }
            at = next + 1;
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace TW::Platform
