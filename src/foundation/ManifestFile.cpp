/*
 * Reads a manifest of installed or offered files and works out what an update has to do. Text
 * becomes sections, and interpret turns them into entries along one of two routes, a headed format
 * 2 or a bare "filelist" taken as format 1. The caller then runs compare on the installed manifest
 * with the newer one, which sorts names into five sets and returns a severity from 0 to 3. Entries
 * whose name or relative path would leave their folder get no path and are never fetched, updated
 * or removed. The location folders are shared by the whole process behind one lock.
 */
#include "foundation/ManifestFile.h"

#include "foundation/AFile.h"
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "foundation/Mutex.h"
#include "foundation/PlatformCodes.h"
#include "foundation/SystemInfo.h"
#include "platform/NeverDestroyed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <vector>

namespace TW {

namespace {

constexpr const char* kCategory = "Utils";
constexpr std::size_t kReadChunk = 1 << 16;

// Indexed by an entry's location number. Each folder stays "." until setLocationFolders is called,
// and both reading and writing hold the lock.
struct LocationFolders {
    Mutex lock;
    std::array<TWString, 4> folders{".", ".", ".", "."};
};

LocationFolders& locationFolders()
{
    static NeverDestroyed<LocationFolders> folders;
    return *folders;
}

IDate epochDate()
{
    return IDate::fromDayNumber(IDate::UnixEpochDay, 0);
}

// Matches anywhere in the text, not only at its end: ".exe" is found in "Tool.EXE" and also in
// "a.exe.bak".
bool containsNoCase(const TWString& text, std::string_view needle)
{
    return text.lowered().find(TWString(needle).lowered()) != TWString::npos;
}

// The index of the name in the list, ignoring case; the fallback when absent.
template <std::size_t N>
int indexOfNoCase(const TWString& text, const std::array<const char*, N>& names, int fallback)
{
    // The position found is stored as the enum value, so the order of a name list has to follow
    // its enum. For "exe" in readEntry's class list the result is 2.
    for (std::size_t i = 0; i < N; ++i)
        if (text.equalsNoCase(names[i]))
            return static_cast<int>(i);
    return fallback;
}

// The CRC is written most significant byte first.
std::uint32_t fromBigEndian(std::uint32_t v)
{
    // Swaps the four bytes on a little-endian machine: 0x11223344 becomes 0x44332211. A big-endian
    // machine keeps the value.
    if constexpr (std::endian::native == std::endian::little)
        return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
    return v;
}

// Tells whether a name or relative path could lead out of the folder it is joined to: a leading
// slash, a drive, a NUL or a ".." step. Empty text passes, because an entry need not have a
// relative path.
bool componentIsUnsafe(std::string_view text)
{
    if (text.empty())
        return false;
    if (text.front() == '/' || text.front() == '\\' || IPath::driveLength(text) > 0)
        return true;
    // A NUL would cut the name where the system reads it, hiding a ".." behind it.
    if (text.find('\0') != std::string_view::npos)
        return true;
    std::size_t pos = 0;
    // Both slash kinds split the text, and only a whole piece equal to ".." counts: "a/../b" is
    // refused, "a..b" is not. After the last piece pos becomes size + 1, which ends the loop
    // before substr could throw.
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\\/", pos);
        if (end == std::string_view::npos)
            end = text.size();
        if (text.substr(pos, end - pos) == "..")
            return true;
        pos = end + 1;
    }
    return false;
}

using EntryList = std::vector<const ManifestFileEntry*>;

// Holds pointers into the entry map, so the map must stay unchanged while a Grouped is in use.
struct Grouped {
    EntryList current, orphan, prune;
};

// Keeps the map's order inside each group. A status other than orphan or prune counts as current.
Grouped groupByStatus(const ManifestFile::EntryMap& entries)
{
    Grouped g;
    for (const auto& [name, entry] : entries) {
        switch (entry.status()) {
        case ManifestFileEntry::kOrphan:
            g.orphan.push_back(&entry);
            break;
        case ManifestFileEntry::kPrune:
            g.prune.push_back(&entry);
            break;
        default:
            g.current.push_back(&entry);
            break;
        }
    }
    return g;
}

void logUnsafe(const ManifestFileEntry& entry)
{
    TW_LOG(LogLevel::Warning, kCategory, "ManifestFile", "compare",
           "Entry '" << entry.name() << "' (relative path '" << entry.relativePath()
                     << "') leads outside its folder: skipped");
}

// applies(), with a log line for an entry skipped for its path.
bool appliesHere(const ManifestFileEntry& entry)
{
    if (!entry.pathIsSafe()) {
        logUnsafe(entry);
        return false;
    }
    return entry.applies();
}

// An entry the newer manifest marks for removal; an unsafe one is skipped instead.
void listForRemoval(const ManifestFileEntry& entry, ManifestNameSet& target, ManifestNameSet& skip)
{
    if (entry.pathIsSafe()) {
        target.insert(entry.name());
    } else {
        logUnsafe(entry);
        skip.insert(entry.name());
    }
}

// Rates one replaced file: 1 for a manifest, 2 for a normal file, 3 for an executable or when
// either side is locked. The class is judged first, so a package or directory throws even if
// locked, and the exception leaves compare with its sets partly filled.
int updateSeverity(const ManifestFileEntry& newer, const ManifestFileEntry& installed)
{
    int severity;
    switch (newer.fileClass()) {
    case ManifestFileEntry::kManifest:
        severity = 1;
        break;
    case ManifestFileEntry::kNormalFile:
        severity = 2;
        break;
    case ManifestFileEntry::kExecutable:
        severity = 3;
        break;
    case ManifestFileEntry::kMacOSXPackage:
        throw IException(ErrorCode::NotImplemented, "ManifestFileEntry::kMacOSXPackage is not supported.");
    case ManifestFileEntry::kNormalDir:
        throw IException(ErrorCode::NotImplemented, "ManifestFileEntry::kNormalDir is not supported.");
    default:
        throw IException(ErrorCode::NotImplemented, "rOther.fileClass() returned unknown/unsupported value.");
    }
    if (newer.lock() || installed.lock())
        severity = 3;
    return severity;
}

} // namespace

// ---- ManifestFileEntry ----

bool ManifestFileEntry::pathIsSafe() const
{
    // The parts are tested one by one because path() joins them behind the location folder, where
    // a leading slash or drive would no longer stand at the front.
    return !componentIsUnsafe(m_name) && !componentIsUnsafe(m_relativePath);
}

// Built on first use and then kept, so a later setLocationFolders does not move an entry whose
// path was already asked for. A refused entry returns the empty string and logs again on each
// call.
const TWString& ManifestFileEntry::path()
{
    if (m_fullPath.empty()) {
        if (!pathIsSafe()) {
            TW_LOG(LogLevel::Warning, kCategory, "ManifestFileEntry", "path",
                   "Entry '" << m_name << "' (relative path '" << m_relativePath
                             << "') leads outside its folder: it has no path");
            return m_fullPath;
        }
        m_fullPath = IPath::join({ManifestFile::locationFolder(m_location), m_relativePath, m_name}, "\\/");
    }
    return m_fullPath;
}

bool ManifestFileEntry::applies() const
{
    return applies(getOSFamily(), getOSCode(), getArchitectureCode());
}

// When both a platform and systems are given, a known osCode is checked against the systems alone,
// and the family decides only if osCode is 0. Without a platform, the systems list decides by
// itself. An architecture of 0, or an empty architecture list, matches.
bool ManifestFileEntry::applies(int osFamily, int osCode, int architecture) const
{
    if (!pathIsSafe())
        return false;
    if (m_platform != 0) {
        if (!m_systems.empty()) {
            if (osCode != 0 ? m_systems.count(osCode) == 0 : m_platform != osFamily)
                return false;
        } else if (m_platform != osFamily) {
            return false;
        }
    } else if (!m_systems.empty() && m_systems.count(osCode) == 0) {
        return false;
    }
    return architecture == 0 || m_architectures.empty() || m_architectures.count(architecture) != 0;
}

// ---- ManifestFile ----

ManifestFile::ManifestFile() : m_minEffectiveDate(epochDate()), m_maxEffectiveDate(epochDate()) {}

// Run at the start of each parse, so nothing of an earlier manifest remains among these fields.
// m_replaceAll is not among them and keeps its value.
void ManifestFile::reset()
{
    m_entries.clear();
    m_product.clear();
    m_format = 0;
    m_version = 0;
    m_bad = false;
    m_minEffectiveDate = epochDate();
    m_maxEffectiveDate = epochDate();
    m_minEffectiveDateGiven = false;
    m_maxEffectiveDateGiven = false;
}

TWString ManifestFile::fileName(const TWString& suffix)
{
    return suffix.empty() ? TWString("tarnwick.man") : TWString("tarnwick_" + suffix + ".man");
}

// The order of the four folders must match the location names in readEntry (APP, DATA, RESOURCE,
// CACHE), since the index found there picks the folder here.
void ManifestFile::setLocationFolders(const TWString& app, const TWString& data, const TWString& resource,
                                      const TWString& cache)
{
    LocationFolders& l = locationFolders();
    MutexLock hold(l.lock);
    l.folders = {app, data, resource, cache};
}

// Returns a copy made under the lock, so the caller's string is unaffected by a later change. A
// number outside 0 to 3 gives ".".
TWString ManifestFile::locationFolder(int location)
{
    LocationFolders& l = locationFolders();
    MutexLock hold(l.lock);
    if (location < 0 || location >= static_cast<int>(l.folders.size()))
        return ".";
    return l.folders[static_cast<std::size_t>(location)];
}

// Without a date in the header this is the Unix epoch day; given tells that default from a date
// that was read.
const IDate& ManifestFile::minEffectiveDate(bool* given) const
{
    if (given)
        *given = m_minEffectiveDateGiven;
    return m_minEffectiveDate;
}

const IDate& ManifestFile::maxEffectiveDate(bool* given) const
{
    if (given)
        *given = m_maxEffectiveDateGiven;
    return m_maxEffectiveDate;
}

// Takes the first manifest-class entry in map order. When there is none, out is left untouched.
bool ManifestFile::manifestEntry(ManifestFileEntry& out) const
{
    for (const auto& [name, entry] : m_entries) {
        if (entry.fileClass() == ManifestFileEntry::kManifest) {
            out = entry;
            return true;
        }
    }
    return false;
}

// Loads the whole file, then hands it to parseText. A failure to read leaves an empty manifest
// marked bad instead of throwing from here.
void ManifestFile::parseFile(const TWString& path)
{
    reset();
    if (!IFile::access(path, 4)) {
        m_bad = true;
        return;
    }
    Win32File file;
    // Stays -1 if opening or seeking to the end fails, so the one test below covers both.
    std::int64_t size = -1;
    if (file.open(path, FileAccess::Read, OpenMode::OpenExisting, SeekOrigin::Begin) &&
        file.seek(0, SeekOrigin::End))
        size = file.tell();
    if (size < 0 || !file.seek(0, SeekOrigin::Begin)) {
        TW_LOG(LogLevel::Error, kCategory, "ManifestFile", "parseFile", "Cannot open " << path);
        m_bad = true;
        return;
    }
    // Taken in as the bytes arrive, a bounded step at a time.
    TWString text;
    std::vector<char> chunk(kReadChunk);
    errno = 0;
    for (;;) {
        const std::size_t got = file.read(chunk.data(), chunk.size());
        text.append(chunk.data(), got);
        // A file of 100000 bytes takes two reads, 65536 and then a short 34464. One of exactly
        // 65536 ends after the first, because the measured size has been reached.
        if (got < chunk.size() || static_cast<std::int64_t>(text.size()) >= size)
            break;
    }
    // Only a shortfall is an error; a file that grew since it was measured may yield more bytes
    // than size and is still parsed.
    if (static_cast<std::int64_t>(text.size()) < size) {
        TWString message;
        const int code = file.lastError(message);
        TW_LOG(LogLevel::Error, kCategory, "ManifestFile", "parseFile",
               "We tried to read " << size << " characters but got " << text.size() << " characters for " << path);
        TW_LOG(LogLevel::Warning, kCategory, "ManifestFile", "parseFile",
               "Error state is: (" << code << " ): " << message);
        m_bad = true;
        return;
    }
    file.close();
    parseText(text, path);
}

// sourceName serves as the label for messages; nothing is opened here, so text already in memory
// can be parsed directly.
void ManifestFile::parseText(std::string_view text, const TWString& sourceName)
{
    reset();
    SectionMap sections;
    ConfigFile::parseText(text, sections, sourceName);
    interpret(sections, sourceName);
}

// Chooses the route by the "Header" section and reads the header before the entries, because
// readEntry supplies the version only while it is still 0.
void ManifestFile::interpret(const SectionMap& sections, const TWString& sourceName)
{
    const auto header = sections.find("Header");
    if (header == sections.end()) {
        readFormat1(sections, sourceName);
        return;
    }
    const VDictionary empty;
    // A header section without a dictionary is read as an empty one: it has no format, so the
    // manifest ends up bad.
    const VDictionary& h = header->second ? *header->second : empty;
    const IVariant* format = h.find("format");
    if (!format)
        m_bad = true;
    else
        m_format = format->toInt();
    if (m_format > 1) {
        if (const IVariant* v = h.find("version"))
            m_version = v->toInt();
        if (const IVariant* v = h.find("minEffectiveDate")) {
            m_minEffectiveDate = v->toDate();
            m_minEffectiveDateGiven = true;
        }
        if (const IVariant* v = h.find("maxEffectiveDate")) {
            m_maxEffectiveDate = v->toDate();
            m_maxEffectiveDateGiven = true;
        }
    }
    // Format 1 is accepted only without a header; a header that says 1 is refused like 3 would be.
    // For 3 the version and dates are already filled in by now, although no entries follow.
    if (m_bad || m_format != 2) {
        TW_LOG(LogLevel::Error, kCategory, "ManifestFile", "parseFile",
               sourceName << ": manifest format " << (format ? format->toString() : TWString("(none)"))
                          << " is not supported");
        m_bad = true;
        return;
    }
    for (const auto& [name, section] : sections) {
        if (name == "Header" || name == "filelist" || !section)
            continue;
        if (name == "Product")
            m_product = *section;
        else
            readEntry(name, *section);
    }
}

// The old list holds just name and version pairs, so class, lock, platform and location are
// derived from the file name.
void ManifestFile::readFormat1(const SectionMap& sections, const TWString& sourceName)
{
    const auto list = sections.find("filelist");
    if (list == sections.end() || !list->second) {
        TW_LOG(LogLevel::Error, kCategory, "ManifestFile", "parseFile",
               sourceName << ": neither a \"Header\" nor a \"filelist\" section");
        m_bad = true;
        return;
    }
    m_format = 1;
    for (const auto& [name, value] : *list->second) {
        ManifestFileEntry e;
        e.m_name = name;
        e.m_sectionName = "filelist";
        e.m_version = value.toInt();
        // Must come before the general ".exe" test, which would match this name too and leave it
        // an unlocked file without the executable class.
        if (containsNoCase(name, "Tarnwick.exe")) {
            e.m_fileClass = ManifestFileEntry::kExecutable;
            e.m_lock = true;
            e.m_platform = OSFamily::Windows;
        } else if (name == "tarnwick.man") {
            e.m_fileClass = ManifestFileEntry::kManifest;
            // The list has no header, so its version is that of its own manifest line. Without
            // that line it stays 0.
            m_version = e.m_version;
        } else if (containsNoCase(name, ".exe")) {
            e.m_platform = OSFamily::Windows;
        } else if (containsNoCase(name, ".dll")) {
            e.m_platform = OSFamily::Windows;
            e.m_lock = name.startsWith("TW");
        } else if (name == "tw.twc") {
            e.m_lock = true;
            e.m_location = ManifestFileEntry::kData;
        } else if (containsNoCase(name, ".ttf")) {
            e.m_lock = true;
        }
        // The key is copied from e.m_name before the assignment moves e away.
        m_entries[e.m_name] = std::move(e);
    }
}

void ManifestFile::readEntry(const TWString& sectionName, const VDictionary& section)
{
    static constexpr std::array<const char*, 5> kClasses{"FILE", "MAN", "EXE", "PKG", "DIR"};
    static constexpr std::array<const char*, 3> kStatuses{"CURRENT", "ORPHAN", "PRUNE"};
    static constexpr std::array<const char*, 4> kLocations{"APP", "DATA", "RESOURCE", "CACHE"};

    // A missing key yields a default IVariant, so each field below goes through the same
    // conversions whether or not the section gives it.
    auto value = [&section](const char* key) {
        const IVariant* v = section.find(key);
        return v ? *v : IVariant();
    };
    ManifestFileEntry e;
    e.m_name = value("name").toString();
    if (e.m_name.empty())
        e.m_name = sectionName;
    e.m_version = value("version").toInt();
    e.m_compress = value("compress").toBool();
    e.m_computeCRC = value("computeCRC").toBool();
    e.m_crc = fromBigEndian(static_cast<std::uint32_t>(value("CRC").toInt()));
    // Kept apart from the value, since a missing CRC and a CRC of 0 could otherwise not be told
    // apart.
    e.m_crcGiven = section.find("CRC") != nullptr;
    e.m_lock = value("lock").toBool();
    e.m_fileClass = indexOfNoCase(value("type").toString(), kClasses, ManifestFileEntry::kNormalFile);
    e.m_status = indexOfNoCase(value("status").toString(), kStatuses, ManifestFileEntry::kCurrent);
    // The platform first: it decides which system names count.
    e.m_platform = parsePlatform(value("platform").toString());
    parseOSList(value("systems").toString(), e.m_platform, e.m_systems);
    parseArchitectureList(value("architectures").toString(), e.m_architectures);
    e.m_location = indexOfNoCase(value("location").toString(), kLocations, ManifestFileEntry::kApp);
    e.m_relativePath = value("relativePath").toString();
    e.m_sectionName = sectionName;
    // A non-zero version from the header wins; otherwise the first manifest entry with a non-zero
    // version sets it.
    if (e.m_fileClass == ManifestFileEntry::kManifest && m_version == 0)
        m_version = e.m_version;
    // Two sections that give the same name share one key, and the later one replaces the earlier.
    m_entries[e.m_name] = std::move(e);
}

// This object is the installed manifest. The sets are emptied first, and the result is 0 for
// nothing newer, otherwise the highest severity met, from 1 to 3.
int ManifestFile::compare(const ManifestFile& newer, ManifestNameSet& fetch, ManifestNameSet& update,
                          ManifestNameSet& skip, ManifestNameSet& prune, ManifestNameSet& orphan) const
{
    fetch.clear();
    update.clear();
    skip.clear();
    prune.clear();
    orphan.clear();
    if (m_version >= newer.m_version)
        return 0;

    const Grouped installed = groupByStatus(m_entries);
    const Grouped incoming = groupByStatus(newer.m_entries);

    // Either side can ask for a full replacement. The installed entries are then not consulted:
    // each current entry that applies here is an update, whatever its version.
    if (m_replaceAll || newer.m_replaceAll) {
        for (const ManifestFileEntry* e : incoming.current)
            (appliesHere(*e) ? update : skip).insert(e->name());
        for (const ManifestFileEntry* e : incoming.prune)
            listForRemoval(*e, prune, skip);
        for (const ManifestFileEntry* e : incoming.orphan)
            listForRemoval(*e, orphan, skip);
        return 3;
    }

    // Walked together in name order, ignoring case; the maps are in byte order.
    auto noCaseLess = [](const ManifestFileEntry* a, const ManifestFileEntry* b) {
        return a->name().compareNoCase(b->name()) < 0;
    };
    EntryList mine = installed.current;
    EntryList theirs = incoming.current;
    // The walk below compares names the same way as this sort; with another order it would step
    // past matching names and report them as fetched and orphaned.
    std::stable_sort(mine.begin(), mine.end(), noCaseLess);
    std::stable_sort(theirs.begin(), theirs.end(), noCaseLess);
    // Ignores case like the walk, so an installed "Old.dll" is found when the newer manifest
    // prunes "old.dll".
    std::set<TWString, TWStringNoCaseLess> newerPrune;
    for (const ManifestFileEntry* e : incoming.prune)
        newerPrune.insert(e->name());

    // A newer manifest counts as 1 even if each of its files is skipped.
    int severity = 1;
    std::size_t i = 0, j = 0;
    // With A.dll and b.txt installed and a.dll and c.txt incoming, the a.dll pair is compared by
    // version, b.txt is pruned or orphaned, and c.txt is fetched if it applies here.
    while (i < mine.size() || j < theirs.size()) {
        int order;
        if (i == mine.size())
            order = 1;
        else if (j == theirs.size())
            order = -1;
        else
            order = mine[i]->name().compareNoCase(theirs[j]->name());

        if (order > 0) {
            const ManifestFileEntry& n = *theirs[j++];
            (appliesHere(n) ? fetch : skip).insert(n.name());
        } else if (order < 0) {
            const ManifestFileEntry& o = *mine[i++];
            if (!o.pathIsSafe()) {
                logUnsafe(o);
                skip.insert(o.name());
            } else {
                (newerPrune.count(o.name()) ? prune : orphan).insert(o.name());
            }
        } else {
            const ManifestFileEntry& o = *mine[i++];
            const ManifestFileEntry& n = *theirs[j++];
            if (!appliesHere(n)) {
                skip.insert(n.name());
            } else if (!o.applies()) {
                // The installed entry was not meant for this system, so the file is treated as
                // absent and fetched whatever the versions say.
                fetch.insert(n.name());
            } else if (o.version() < n.version()) {
                // Rated before the name is inserted, so an entry whose class throws never reaches
                // update. The maximum keeps a 3 from being lowered by a later file.
                severity = std::max(severity, updateSeverity(n, o));
                update.insert(n.name());
            } else {
                skip.insert(n.name());
            }
        }
    }
    // A new file weighs as much as a replaced normal one. Pruning or orphaning alone leaves the
    // severity at 1.
    if (severity < 2 && !fetch.empty())
        severity = 2;
    return severity;
}

} // namespace TW
