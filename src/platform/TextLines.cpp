/*
 * Breaks text into lines that fit a width, going by Cairo's advance widths, and repairs malformed
 * UTF-8. wrapTextLines splits at newlines, fills each line word by word, and hands a word that no
 * longer fits to breakWord, whose last piece starts the next line. Neither checks the encoding;
 * that is the job of validUtf8, to be run beforehand. Widths depend on the font selected on the
 * context at the time of the call.
 */
#include "platform/TextLines.h"

#include <cairo.h>

namespace TW::Platform {

namespace {

double lineAdvance(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // The advance, unlike the ink width, counts blanks at the end.
    return extents.x_advance;
}

// A word wider than the line, cut before the character that no longer fits
// (at least one character per piece).
void breakWord(cairo_t* cr, const std::string& word, double width, std::vector<std::string>& pieces)
{
    std::string piece;
    for (std::size_t at = 0; at < word.size();) {
        // Continuation bytes (10xxxxxx) stay with their lead byte, so no cut falls inside a
        // character.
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
    // Reached for an empty word too, so the caller can rely on at least one piece.
    pieces.push_back(piece);
}

// The length of the well-formed UTF-8 character at the position; 0 when the bytes
// there are not one.
std::size_t wellFormedLength(const std::string& text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range (RFC 3629's table)
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // make a surrogate.
        low = b0 == 0xE0 ? 0xA0 : 0x80;
        high = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        low = b0 == 0xF0 ? 0x90 : 0x80;
        high = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the text is refused before
    // its missing bytes are read.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace

std::string validUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = wellFormedLength(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Skipping a single byte keeps a good character right after a cut one; the cut
            // sequence E2 82 gives two replacements.
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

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
        // After the last newline find gives npos, which min turns into the text's end. Empty text
        // gives one empty line, "a\n" gives "a" and an empty line.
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
                // A word that fits a line of its own comes back whole, as the single piece.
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
