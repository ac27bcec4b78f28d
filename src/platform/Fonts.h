#pragma once
// Fonts of the process over fontconfig, FreeType and Cairo: typefaces matched by
// family and style (fontconfig substitutes what is missing), private font files
// that only this process sees, and scaled fonts that lay out runs of UTF-16 text
// at whole-pixel glyph positions. Main thread only; every object lives until the
// process ends or its last holder lets it go.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

typedef struct _cairo_font_face cairo_font_face_t;
typedef struct _cairo_scaled_font cairo_scaled_font_t;
typedef struct _cairo_font_options cairo_font_options_t;
typedef struct _cairo cairo_t;

namespace TW::Platform {

// One face of one font file, with the numbers its tables hold (font units).
class Typeface {
public:
    Typeface(std::string file, int index, std::string family);
    ~Typeface();
    Typeface(const Typeface&) = delete;
    Typeface& operator=(const Typeface&) = delete;

    // False when FreeType could not open the file.
    bool valid() const { return m_valid; }
    const std::string& family() const { return m_family; }
    const std::string& file() const { return m_file; }
    // The OS/2 weight class (400 regular, 700 bold).
    int weight() const { return m_weight; }
    bool italic() const { return m_italic; }
    int unitsPerEm() const { return m_unitsPerEm; }
    // The horizontal header: ascender above the baseline, descender (negative) below it.
    int ascender() const { return m_ascender; }
    int descender() const { return m_descender; }
    int lineGap() const { return m_lineGap; }
    int underlinePosition() const { return m_underlinePosition; }
    int underlineThickness() const { return m_underlineThickness; }
    int strikeoutPosition() const { return m_strikeoutPosition; }
    int strikeoutSize() const { return m_strikeoutSize; }

    // A Cairo face of this typeface, bold or slant made up as asked; each variant
    // has a FreeType face of its own so that one never changes another.
    cairo_font_face_t* cairoFace(bool synthBold, bool synthOblique);

private:
    std::string m_file;
    int m_index;
    std::string m_family;
    bool m_valid = false;
    int m_weight = 400;
    bool m_italic = false;
    int m_unitsPerEm = 2048;
    int m_ascender = 0;
    int m_descender = 0;
    int m_lineGap = 0;
    int m_underlinePosition = 0;
    int m_underlineThickness = 0;
    int m_strikeoutPosition = 0;
    int m_strikeoutSize = 0;
    cairo_font_face_t* m_faces[4] = {};
};

using TypefaceRef = std::shared_ptr<Typeface>;

// The best face fontconfig has for the family and style; null when no font at
// all can be opened.
TypefaceRef matchTypeface(std::string_view family, bool bold, bool italic);

// Makes a font file (a path in the program's form) visible to this process
// alone: the number of faces it holds, 0 when fontconfig or FreeType refuse it.
int addPrivateFont(const std::string& path);
// Removes one: fontconfig forgets every private font and is given the others
// again. False when the path was not added.
bool removePrivateFont(const std::string& path);

// Anti-aliased in grey levels, no sub-pixel order, slight outline hinting and
// metrics rounded to whole pixels, set explicitly so that pixels repeat.
const cairo_font_options_t* textFontOptions();

// Laid out like Cairo's glyph record (index, x, y) so a run passes to Cairo as it is.
struct GlyphPosition {
    unsigned long index;
    double x;
    double y;
};

// A typeface at one pixel size, with the metrics and glyph cache of that size.
class ScaledFont {
public:
    struct Glyph {
        std::uint32_t index = 0;
        double advance = 0.0;
        // The glyph's ink from its origin: left and right edges, and in whole pixels
        // the blank before it (A), its width (B) and the blank after it (C).
        double inkLeft = 0.0;
        double inkRight = 0.0;
        int a = 0;
        int b = 0;
        int c = 0;
    };
    // FreeType's size metrics: whole pixels, ascent above and descent below.
    struct SizeMetrics {
        int ascent = 0;
        int descent = 0;
        int height = 0;
        int maxAdvance = 0;
    };

    ScaledFont(TypefaceRef typeface, double pixelSize, bool synthBold, bool synthOblique);
    ~ScaledFont();
    ScaledFont(const ScaledFont&) = delete;
    ScaledFont& operator=(const ScaledFont&) = delete;

    bool valid() const { return m_font != nullptr; }
    cairo_scaled_font_t* cairo() const { return m_font; }
    const Typeface& typeface() const { return *m_typeface; }
    double pixelSize() const { return m_pixelSize; }
    const SizeMetrics& sizeMetrics() const { return m_sizeMetrics; }
    // The glyph of a code point (cached).
    const Glyph& glyph(char32_t codePoint);
    // Sum of the run's advances.
    double advance(const char16_t* text, std::size_t count);
    // The run's glyphs from the origin (x, y), each at a whole-pixel advance.
    // Answers the pen position after the run.
    double layout(const char16_t* text, std::size_t count, double x, double y, std::vector<GlyphPosition>& out);
    // The first and last glyphs of the run (for their overhangs); false when empty.
    bool endGlyphs(const char16_t* text, std::size_t count, const Glyph*& first, const Glyph*& last);

private:
    Glyph makeGlyph(char32_t codePoint);

    TypefaceRef m_typeface;
    double m_pixelSize;
    cairo_scaled_font_t* m_font = nullptr;
    SizeMetrics m_sizeMetrics;
    Glyph m_ascii[128];
    bool m_asciiMade[128] = {};
    std::unordered_map<char32_t, Glyph> m_others;
};

// Cairo draws a run of glyph positions (cairo_glyph_t has this layout).
void showGlyphs(cairo_t* cr, const std::vector<GlyphPosition>& glyphs);
void glyphPath(cairo_t* cr, const std::vector<GlyphPosition>& glyphs);

// Code points of UTF-16 text; an unpaired surrogate reads as U+FFFD.
template <class Visit>
void forEachCodePoint(const char16_t* text, std::size_t count, Visit visit)
{
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        visit(c);
    }
}

} // namespace TW::Platform
