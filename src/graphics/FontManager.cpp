/*
 * Makes GDI-style fonts from font records, caches them, and registers font files with the
 * platform. createFont looks the record's key up through find and, on a miss, builds the font from
 * logFontOf, copies its metrics and trims the cache. m_entries and m_recency are two halves of one
 * cache: an entry holds the iterator of its key's list node, so a change to one has to be matched
 * in the other. The installer is separate and keeps the paths that uninstallFont will accept.
 */
#include "graphics/FontManager.h"

#include "foundation/AppLog.h"
#include "foundation/IDir.h"
#include "foundation/LogChannelTable.h"
#include "graphics/ACanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace TW {

namespace {

// A log line with the source and line this component has always reported.
void logLine(int level, const char* category, const char* className, const char* method, const TWString& text,
             const char* source, const char* line)
{
    // Comes before the level test, so messages of a disabled level are counted as well.
    AppLog::countLevel(level);
    if (AppLog::levelEnabled(level))
        AppLog::log(className, method, text, category, level, source, line);
}

} // namespace

Platform::LogFont logFontOf(const FontDesc& font)
{
    Platform::LogFont lf;
    // MulDiv rounds half away from zero.
    const std::int64_t scaled = std::int64_t(font.pointSize) * 96;
    // Adding half the divisor rounds to nearest: 10 points give 960, then 996 / 72 = 13, so the
    // height is -13. Negative sizes are mirrored because integer division truncates towards zero.
    const std::int64_t height = scaled >= 0 ? (scaled + 36) / 72 : -((-scaled + 36) / 72);
    lf.height = -static_cast<std::int32_t>(height);
    // An infinite or NaN angle counts as 0. The clamp keeps ten times the angle, at most
    // 2147483640, within 32 bits.
    const double angle = std::isfinite(font.angle) ? std::round(double(font.angle)) : 0.0;
    lf.escapement = static_cast<std::int32_t>(-10.0 * std::clamp(angle, -214748364.0, 214748364.0));
    lf.weight = (font.flags & 1) ? Platform::kFontWeightBold : Platform::kFontWeightDontCare;
    lf.italic = (font.flags & 2) ? 1 : 0;
    lf.underline = (font.flags & 4) ? 1 : 0;
    lf.strikeOut = (font.flags & 8) ? 1 : 0;
    lf.charSet = font.language == 1 ? Platform::kShiftJisCharset : Platform::kDefaultCharset;
    lf.quality = Platform::kAntialiasedQuality;
    std::strncpy(lf.faceName, font.face.c_str(), sizeof lf.faceName - 1);
    return lf;
}

TWString fontCacheKeyOf(const FontDesc& font)
{
    char key[161];
    // Arial at 12 points, flags 1 and angle 0 gives "Arial_12_1_0.0".
    std::snprintf(key, sizeof key, "%s_%d_%d_%3.1f", font.face.c_str(), int(font.pointSize), int(font.flags),
                  double(font.angle));
    return key;
}

// --- iGDIFontManager.

iGDIFontManager& iGDIFontManager::instance()
{
    static iGDIFontManager manager;
    return manager;
}

void iGDIFontManager::clear()
{
    // Both containers are emptied together, since entries point into the list. The count of fonts
    // made runs on.
    m_entries.clear();
    m_recency.clear();
}

iGDIFontManager::Entry* iGDIFontManager::find(const TWString& key)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return nullptr;
    Entry& e = it->second;
    // Splicing moves the node to the back without copying it, so e.position stays valid.
    m_recency.splice(m_recency.end(), m_recency, e.position);
    e.lastUse = std::int64_t(std::time(nullptr));
    return &e;
}

std::shared_ptr<Platform::GdiFont> iGDIFontManager::createFont(ACanvas* canvas, FontDesc& font, FontMetrics* metrics)
{
    // A key that is already set is used as it stands, without comparing it with the record's other
    // fields.
    if (font.cacheKey.empty())
        font.cacheKey = fontCacheKeyOf(font);
    if (canvas)
        canvas->beginGdi();
    // Ends the GDI access on each way out, cache hits and failures included.
    struct EndGdi {
        ACanvas* canvas;
        ~EndGdi()
        {
            if (canvas)
                canvas->endGdi();
        }
    } endGdi{canvas};

    auto found = [&](Entry& e) {
        if (metrics)
            *metrics = e.metrics;
        return e.font;
    };
    if (Entry* e = find(font.cacheKey))
        return found(*e);

    std::shared_ptr<Platform::GdiFont> made(Platform::GdiFont::create(logFontOf(font)));
    if (!made) {
        logLine(LogLevel::Info, "Graphics", "iGDIFontManager", "createFont",
                "Unable to create Font: " + font.face + ".  Falling back to Arial...", "GRAPHICS\\iGDIFontManager",
                "240");
        FontDesc arial(font);
        arial.cacheKey = font.cacheKey;
        arial.setFace("Arial");
        if (arial.cacheKey.empty())
            arial.cacheKey = fontCacheKeyOf(arial);
        // A cached fallback is returned as it is; nothing is added under the requested key.
        if (Entry* e = find(arial.cacheKey))
            return found(*e);
        made.reset(Platform::GdiFont::create(logFontOf(arial)).release());
        if (!made) {
            logLine(LogLevel::Error, "Graphics", "iGDIFontManager", "createFont",
                    "Unable to create Font: " + arial.face + ".", "GRAPHICS\\iGDIFontManager", "260");
            return nullptr;
        }
    }
    ++m_fontsMade;
    const Platform::TextMetric& tm = made->metrics();
    FontMetrics fm;
    fm.ascent = float(tm.ascent);
    fm.descent = float(tm.descent);
    fm.lineGap = float(tm.externalLeading);
    fm.height = float(tm.height);
    fm.lineSpacing = float(tm.height + tm.externalLeading);
    fm.baseline = float(tm.ascent);
    // The lookup above missed, so the key is in neither container and gets a single node. A
    // fallback made here is filed under the requested key, so the next request finds it.
    m_recency.push_back(font.cacheKey);
    Entry& e = m_entries[font.cacheKey];
    e = Entry{made, fm, std::int64_t(std::time(nullptr)), std::prev(m_recency.end())};
    logPrintf(0,
              "*** UseFont GDI: %s ptSize=%d ascent=%3.2f  descent=%3.2f  height=%3.2f lineGap=%3.2f "
              "lineSpacing=%3.2f  baseline=%3.2f",
              font.face.c_str(), int(font.pointSize), double(fm.ascent), double(fm.descent), double(fm.height),
              double(fm.lineGap), double(fm.lineSpacing), double(fm.baseline));
    // The 31st entry pushes out the one at the front. Callers still holding that font keep it
    // alive through their shared pointer.
    while (m_recency.size() > kCapacity) {
        m_entries.erase(m_recency.front());
        m_recency.pop_front();
    }
    if (metrics)
        *metrics = fm;
    return made;
}

// --- FontInstaller.

std::int32_t FontInstaller::findFonts(const TWString& folder, std::vector<TWString>& out)
{
    // Entries the caller already had in the list are left out of the count.
    const std::size_t before = out.size();
    for (const char* pattern : {"*.ttf", "*.TTF", "*.otf"})
        IDir::listFiles(folder, pattern, out, 0);
    return static_cast<std::int32_t>(out.size() - before);
}

bool FontInstaller::installFont(const TWString& path)
{
    for (const TWString& p : m_installed)
        if (p == path)
            return false;
    const int added = Platform::addPrivateFont(path);
    if (added > 0)
        m_installed.push_back(path);
    logLine(LogLevel::Debug, "RT", "FontInstaller", "InstallFont",
            path + (added > 0 ? ", successfully added as a Font Resource"
                              : ", Font already installed or failed to install"),
            "GRAPHICS\\FontInstaller", added > 0 ? "34" : "40");
    // A file with three fonts is recorded above and can be uninstalled, yet answers false here.
    return added == 1;
}

std::int32_t FontInstaller::installFonts(const std::vector<TWString>& paths)
{
    std::int32_t count = 0;
    for (const TWString& p : paths)
        if (installFont(p))
            ++count;
    return count;
}

bool FontInstaller::uninstallFont(const TWString& path)
{
    for (auto it = m_installed.begin(); it != m_installed.end(); ++it) {
        if (*it != path)
            continue;
        // The path is forgotten even if the platform then fails to remove the font.
        m_installed.erase(it);
        return Platform::removePrivateFont(path);
    }
    return false;
}

void FontInstaller::uninstallAll()
{
    // uninstallFont erases from m_installed, which would invalidate a loop running over that
    // vector itself.
    const std::vector<TWString> copy = m_installed;
    for (const TWString& p : copy)
        uninstallFont(p);
}

} // namespace TW
