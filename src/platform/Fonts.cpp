/*
 * Finds installed and private fonts through fontconfig, opens them with FreeType and wraps them as
 * cairo faces, then measures and places text at a pixel size. A request goes through matchTypeface
 * to a shared Typeface; a ScaledFont built on that turns code points into glyph indexes, advances
 * and positions, which showGlyphs and glyphPath hand to cairo. One FontState for the process holds
 * the FreeType library, the opened typefaces and the remembered matches. Adding or removing a
 * private font drops the matches but keeps the typefaces.
 */
#include "platform/Fonts.h"

#include "platform/FileSystem.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

// Glyph vectors are passed to cairo by a cast, so the layout must stay that of cairo_glyph_t:
// index, x, y. This checks the size only, not the order of the fields.
static_assert(sizeof(TW::Platform::GlyphPosition) == sizeof(cairo_glyph_t));

namespace TW::Platform {

namespace {

struct FontState {
    FT_Library library = nullptr;
    // Typefaces by file and face index; matches by request.
    std::map<std::pair<std::string, int>, TypefaceRef> typefaces;
    // The key is the family plus style marks: "Sans" in bold upright is "Sans|b-". A null value
    // records that nothing opened, so the search is not repeated.
    std::map<std::string, TypefaceRef> matches;
    // Native paths, one entry for each successful add: a file added twice must be removed twice.
    std::vector<std::string> privateFonts;

    FontState()
    {
        FcInit();
        FT_Init_FreeType(&library);
    }
};

// Made on first use. The library is never shut down, because cairo may release a face late and
// FT_Done_Face still needs the library then.
FontState& state()
{
    static FontState s;
    return s;
}

// Only the address matters; it tells this user data apart from that of others.
const cairo_user_data_key_t kFaceKey{};

// Runs when the last reference to the cairo face goes, which can be after the Typeface is gone if
// a scaled font still holds it.
void releaseFace(void* face)
{
    FT_Done_Face(static_cast<FT_Face>(face));
}

int faceCount(const std::string& path)
{
    FT_Face face = nullptr;
    // Index -1 asks FreeType only to recognise the file and count its faces; the handle is no use
    // for glyphs.
    if (!state().library || FT_New_Face(state().library, path.c_str(), -1, &face) != 0)
        return 0;
    const int count = int(face->num_faces);
    FT_Done_Face(face);
    return count;
}

} // namespace

// An early return leaves the typeface invalid, and matchTypeface then tries the next candidate.
// The metrics are in font units, not pixels.
Typeface::Typeface(std::string file, int index, std::string family)
    : m_file(std::move(file)), m_index(index), m_family(std::move(family))
{
    FT_Face face = nullptr;
    if (!state().library || FT_New_Face(state().library, m_file.c_str(), m_index, &face) != 0)
        return;
    if (!(face->face_flags & FT_FACE_FLAG_SCALABLE) || face->units_per_EM == 0) {
        FT_Done_Face(face);
        return;
    }
    m_valid = true;
    m_unitsPerEm = face->units_per_EM;
    m_ascender = face->ascender;
    m_descender = face->descender;
    // The descender is negative, so adding it takes off its depth: height 2500, ascender 1900,
    // descender -500 give a gap of 100. A height of 2300 would give -100 and is held at 0.
    m_lineGap = std::max(0, int(face->height) - int(face->ascender) + int(face->descender));
    m_underlinePosition = face->underline_position;
    m_underlineThickness = std::max<int>(1, face->underline_thickness);
    m_italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    m_weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    // FreeType marks a missing OS/2 table with version 0xFFFF. A weight class of 0 keeps the 400
    // or 700 taken from the style flags.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
        if (os2->usWeightClass > 0)
            m_weight = os2->usWeightClass;
        m_strikeoutPosition = os2->yStrikeoutPosition;
        m_strikeoutSize = os2->yStrikeoutSize;
    }
    if (m_strikeoutSize <= 0) {
        m_strikeoutSize = m_underlineThickness;
        m_strikeoutPosition = m_ascender * 22 / 100;
    }
    if (m_family.empty() && face->family_name)
        m_family = face->family_name;
    // The plain variant keeps this face; the others open their own.
    m_faces[0] = cairo_ft_font_face_create_for_ft_face(face, 0);
    // Once this succeeds the cairo face owns the FreeType face. On failure both are released by
    // hand, the cairo face first because it refers to the other.
    if (cairo_font_face_set_user_data(m_faces[0], &kFaceKey, face, &releaseFace) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(m_faces[0]);
        m_faces[0] = nullptr;
        FT_Done_Face(face);
        m_valid = false;
    }
}

Typeface::~Typeface()
{
    for (cairo_font_face_t*& f : m_faces)
        if (f)
            cairo_font_face_destroy(f);
}

// Variants are numbered 0 plain, 1 bold, 2 oblique, 3 both, and opened when first asked for. The
// result is borrowed from the Typeface. If a variant cannot be made, the plain face is returned
// and nothing is stored, so the next call tries again.
cairo_font_face_t* Typeface::cairoFace(bool synthBold, bool synthOblique)
{
    const int variant = (synthBold ? 1 : 0) | (synthOblique ? 2 : 0);
    if (m_faces[variant] || !m_valid)
        return m_faces[variant];
    FT_Face face = nullptr;
    if (FT_New_Face(state().library, m_file.c_str(), m_index, &face) != 0)
        return m_faces[0];
    cairo_font_face_t* made = cairo_ft_font_face_create_for_ft_face(face, 0);
    if (cairo_font_face_set_user_data(made, &kFaceKey, face, &releaseFace) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(made);
        FT_Done_Face(face);
        return m_faces[0];
    }
    // Synthesis is a setting of the cairo face itself, which is why each variant has a face of its
    // own and the plain one stays unchanged.
    cairo_ft_font_face_set_synthesize(made, (synthBold ? CAIRO_FT_SYNTHESIZE_BOLD : 0) |
                                                (synthOblique ? CAIRO_FT_SYNTHESIZE_OBLIQUE : 0));
    m_faces[variant] = made;
    return made;
}

TypefaceRef matchTypeface(std::string_view family, bool bold, bool italic)
{
    FontState& s = state();
    std::string key(family);
    key += bold ? "|b" : "|-";
    key += italic ? "i" : "-";
    if (auto it = s.matches.find(key); it != s.matches.end())
        return it->second;

    TypefaceRef found;
    FcPattern* pattern = FcPatternCreate();
    const std::string name(family);
    if (!name.empty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // This steers the ranking but does not filter, so the Typeface constructor still has to refuse
    // bitmap-only fonts.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must come before the sort: the first applies the configured aliases, the
    // second fills in properties still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    // The best match first, then the rest in fontconfig's order, until one opens.
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    for (int i = 0; sorted && i < sorted->nfont && !found; ++i) {
        FcPattern* candidate = sorted->fonts[i];
        FcChar8* file = nullptr;
        if (FcPatternGetString(candidate, FC_FILE, 0, &file) != FcResultMatch)
            continue;
        int index = 0;
        FcPatternGetInteger(candidate, FC_INDEX, 0, &index);
        FcChar8* fcFamily = nullptr;
        FcPatternGetString(candidate, FC_FAMILY, 0, &fcFamily);
        // The file name belongs to the pattern, so it is copied before the font set is destroyed.
        const auto id = std::make_pair(std::string(reinterpret_cast<const char*>(file)), index);
        auto it = s.typefaces.find(id);
        if (it == s.typefaces.end()) {
            auto made = std::make_shared<Typeface>(id.first, index,
                                                   fcFamily ? reinterpret_cast<const char*>(fcFamily) : "");
            // Invalid typefaces are kept too, so a file that failed is not opened again by later
            // requests.
            it = s.typefaces.emplace(id, std::move(made)).first;
        }
        if (it->second->valid())
            found = it->second;
    }
    if (sorted)
        FcFontSetDestroy(sorted);
    FcPatternDestroy(pattern);
    s.matches.emplace(std::move(key), found);
    return found;
}

int addPrivateFont(const std::string& programPath)
{
    FontState& s = state();
    const std::string path = nativePath(programPath);
    const int faces = faceCount(path);
    if (faces <= 0)
        return 0;
    if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())))
        return 0;
    s.privateFonts.push_back(path);
    // The new font may suit a remembered request better, or answer one that found nothing.
    s.matches.clear();
    return faces;
}

// The path is resolved as in addPrivateFont, so another spelling of the same existing file still
// finds its entry.
bool removePrivateFont(const std::string& programPath)
{
    FontState& s = state();
    const std::string path = nativePath(programPath);
    auto it = std::find(s.privateFonts.begin(), s.privateFonts.end(), path);
    if (it == s.privateFonts.end())
        return false;
    s.privateFonts.erase(it);
    // fontconfig removes private fonts only all at once.
    FcConfigAppFontClear(nullptr);
    for (const std::string& other : s.privateFonts)
        FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(other.c_str()));
    s.matches.clear();
    return true;
}

// Made once and shared by the scaled fonts; callers must neither change nor destroy it.
const cairo_font_options_t* textFontOptions()
{
    static cairo_font_options_t* options = [] {
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_subpixel_order(o, CAIRO_SUBPIXEL_ORDER_DEFAULT);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
        return o;
    }();
    return options;
}

// --- ScaledFont.

ScaledFont::ScaledFont(TypefaceRef typeface, double pixelSize, bool synthBold, bool synthOblique)
    : m_typeface(std::move(typeface)), m_pixelSize(pixelSize)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    // m_font then stays null and glyphs come out with default values.
    if (!m_typeface || !m_typeface->valid() || !(pixelSize > 0.0) || !std::isfinite(pixelSize))
        return;
    cairo_font_face_t* face = m_typeface->cairoFace(synthBold, synthOblique);
    if (!face)
        return;
    cairo_matrix_t size, identity;
    cairo_matrix_init_scale(&size, pixelSize, pixelSize);
    cairo_matrix_init_identity(&identity);
    m_font = cairo_scaled_font_create(face, &size, &identity, textFontOptions());
    // cairo reports failure through an error object rather than null, so the status has to be
    // asked.
    if (cairo_scaled_font_status(m_font) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(m_font);
        m_font = nullptr;
        return;
    }
    if (FT_Face ft = cairo_ft_scaled_font_lock_face(m_font)) {
        const FT_Size_Metrics& m = ft->size->metrics;
        // FreeType gives 26.6 fixed point; adding 63 before the shift rounds up. An ascender of
        // 784 (12.25 pixels) gives 13, a descender of -224 (-3.5) gives 4, and the height is 17.
        m_sizeMetrics.ascent = int((m.ascender + 63) >> 6);
        m_sizeMetrics.descent = int((-m.descender + 63) >> 6);
        m_sizeMetrics.height = m_sizeMetrics.ascent + m_sizeMetrics.descent;
        m_sizeMetrics.maxAdvance = int((m.max_advance + 63) >> 6);
        cairo_ft_scaled_font_unlock_face(m_font);
    }
}

ScaledFont::~ScaledFont()
{
    if (m_font)
        cairo_scaled_font_destroy(m_font);
}

ScaledFont::Glyph ScaledFont::makeGlyph(char32_t codePoint)
{
    Glyph g;
    if (!m_font)
        return g;
    if (FT_Face ft = cairo_ft_scaled_font_lock_face(m_font)) {
        // A code point the font lacks gives index 0, the missing-glyph shape, which is measured
        // like any other.
        g.index = FT_Get_Char_Index(ft, codePoint);
        cairo_ft_scaled_font_unlock_face(m_font);
    }
    cairo_glyph_t one{g.index, 0.0, 0.0};
    cairo_text_extents_t e;
    cairo_scaled_font_glyph_extents(m_font, &one, 1, &e);
    g.advance = std::round(e.x_advance);
    if (e.width > 0.0) {
        g.inkLeft = e.x_bearing;
        g.inkRight = e.x_bearing + e.width;
    } else {
        g.inkLeft = 0.0;
        g.inkRight = 0.0;
    }
    // The three add up to the advance. Ink from -0.5 to 8.25 with advance 8 gives a = -1, b = 10,
    // c = -1: negative values mean ink reaching outside the advance.
    g.a = int(std::floor(g.inkLeft));
    g.b = int(std::ceil(g.inkRight)) - g.a;
    g.c = int(g.advance) - g.a - g.b;
    return g;
}

// The reference points into the cache. endGlyphs holds such pointers while more glyphs are made,
// so m_others must be a container whose elements stay in place as it grows.
const ScaledFont::Glyph& ScaledFont::glyph(char32_t codePoint)
{
    if (codePoint < 128) {
        if (!m_asciiMade[codePoint]) {
            m_ascii[codePoint] = makeGlyph(codePoint);
            m_asciiMade[codePoint] = true;
        }
        return m_ascii[codePoint];
    }
    auto it = m_others.find(codePoint);
    if (it == m_others.end())
        it = m_others.emplace(codePoint, makeGlyph(codePoint)).first;
    return it->second;
}

// Adds the same rounded advances that layout steps by, so measured and placed widths agree; no
// kerning is applied.
double ScaledFont::advance(const char16_t* text, std::size_t count)
{
    double total = 0.0;
    forEachCodePoint(text, count, [&](char32_t c) { total += glyph(c).advance; });
    return total;
}

// Returns the pen position after the last glyph: from x = 10, advances 8 and 4 place glyphs at 10
// and 18 and return 22.
double ScaledFont::layout(const char16_t* text, std::size_t count, double x, double y,
                          std::vector<GlyphPosition>& out)
{
    out.clear();
    out.reserve(count);
    forEachCodePoint(text, count, [&](char32_t c) {
        const Glyph& g = glyph(c);
        out.push_back({g.index, x, y});
        x += g.advance;
    });
    return x;
}

// For a single code point both pointers are the same; for empty text both are null and the result
// is false.
bool ScaledFont::endGlyphs(const char16_t* text, std::size_t count, const Glyph*& first, const Glyph*& last)
{
    first = last = nullptr;
    forEachCodePoint(text, count, [&](char32_t c) {
        const Glyph& g = glyph(c);
        if (!first)
            first = &g;
        last = &g;
    });
    return first != nullptr;
}

// Glyph indexes mean something only in the font that laid them out, so the context must have that
// font set.
void showGlyphs(cairo_t* cr, const std::vector<GlyphPosition>& glyphs)
{
    if (!glyphs.empty())
        cairo_show_glyphs(cr, reinterpret_cast<const cairo_glyph_t*>(glyphs.data()), int(glyphs.size()));
}

// Adds the outlines to the current path and leaves filling or stroking to the caller.
void glyphPath(cairo_t* cr, const std::vector<GlyphPosition>& glyphs)
{
    if (!glyphs.empty())
        cairo_glyph_path(cr, reinterpret_cast<const cairo_glyph_t*>(glyphs.data()), int(glyphs.size()));
}

} // namespace TW::Platform
