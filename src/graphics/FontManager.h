#pragma once
// The GDI-style font manager and the program's own font files. iGDIFontManager
// turns a font record into a GDI-style font with its metrics and keeps the 30
// used last, keyed by a text made from the record, so that the GDI-style text
// renderer does not make a font for every draw. FontInstaller makes font files
// visible to this process alone and takes them away again; both text renderers
// find them by family. Main thread only.
#include "foundation/TWString.h"
#include "graphics/APrimitiveRenderer.h"
#include "platform/GdiText.h"

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace TW {

class ACanvas;

// The logical font of a record: height -MulDiv(points, 96, 72), escapement -10 x
// the angle rounded half away from zero, weight 700 with flag 1, italic,
// underline and strike-out from flags 2, 4 and 8, the Shift-JIS character set for
// language 1, anti-aliased quality, the face cut to 31 characters.
Platform::LogFont logFontOf(const FontDesc& font);
// "%s_%d_%d_%3.1f" of face, point size, flags and angle, at most 160 characters.
TWString fontCacheKeyOf(const FontDesc& font);

class iGDIFontManager {
public:
    static constexpr std::size_t kCapacity = 30;

    // The process-wide manager, built on first use.
    static iGDIFontManager& instance();

    iGDIFontManager() = default;
    iGDIFontManager(const iGDIFontManager&) = delete;
    iGDIFontManager& operator=(const iGDIFontManager&) = delete;

    // The font of the record (its cache key made and stored back when empty),
    // from the cache or made anew; a face that cannot be made falls back to
    // "Arial". Null when neither can be made. The canvas, when given, is held
    // through beginGdi and endGdi while the font is made.
    std::shared_ptr<Platform::GdiFont> createFont(ACanvas* canvas, FontDesc& font, FontMetrics* metrics);

    std::size_t size() const { return m_entries.size(); }
    bool contains(const TWString& key) const { return m_entries.count(key) != 0; }
    // Least recently used first.
    std::vector<TWString> keys() const { return {m_recency.begin(), m_recency.end()}; }
    // Fonts made since the manager began (the cache's misses).
    std::int64_t fontsMade() const { return m_fontsMade; }
    void clear();

private:
    struct Entry {
        std::shared_ptr<Platform::GdiFont> font;
        FontMetrics metrics;
        std::int64_t lastUse = 0;
        std::list<TWString>::iterator position;
    };
    Entry* find(const TWString& key);

    std::unordered_map<std::string, Entry> m_entries;
    std::list<TWString> m_recency;
    std::int64_t m_fontsMade = 0;
};

class FontInstaller {
public:
    FontInstaller() = default;
    FontInstaller(const FontInstaller&) = delete;
    FontInstaller& operator=(const FontInstaller&) = delete;

    // Appends the plain files of the folder matching "*.ttf", then "*.TTF", then
    // "*.otf" (matched without regard to case, so a file may come twice) and
    // answers how many it appended.
    static std::int32_t findFonts(const TWString& folder, std::vector<TWString>& out);
    // Once per path: true when the file held exactly one font; the path is kept
    // when it held any.
    bool installFont(const TWString& path);
    // How many installFont calls answered true.
    std::int32_t installFonts(const std::vector<TWString>& paths);
    // False for a path that is not installed.
    bool uninstallFont(const TWString& path);
    void uninstallAll();

    const std::vector<TWString>& installed() const { return m_installed; }

private:
    std::vector<TWString> m_installed;
};

} // namespace TW
