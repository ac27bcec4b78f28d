// The super cache's file form: two INI indexes and one raw data file per item.
#include "supervisor/SuperCache.h"

#include "foundation/AppLog.h"
#include "foundation/CacheFolder.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileStorage.h"
#include "foundation/IDir.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/TextNumbers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace TW {

namespace {

// The first three sections exist in both indexes: CRCs, Versions and Depends describe the stored
// items, keyed by oid. The sections below them are used in the schedule index only.
// Available_Versions and Available_CRCs are also keyed by oid but hold the numbers announced for
// an entry point, which may differ from those of the data on disk.
constexpr const char* kScLogClass = "CSuperCache";
constexpr const char* kScCrcs = "CRCs";
constexpr const char* kScVersions = "Versions";
constexpr const char* kScDepends = "Depends";
constexpr const char* kScAvailVersions = "Available_Versions";
constexpr const char* kScAvailCrcs = "Available_CRCs";
// Curriculum is keyed by curriculum and StartingPoints too, so users share both. CachedCurriculum,
// UserTimeStamps and CachedStartPoint are keyed by user.
constexpr const char* kScCurriculum = "Curriculum";
constexpr const char* kScCachedCurriculum = "CachedCurriculum";
constexpr const char* kScUserTimeStamps = "UserTimeStamps";
constexpr const char* kScStartingPoints = "StartingPoints";
constexpr const char* kScCachedStartPoint = "CachedStartPoint";

// Oids and CRCs with the top bit set come out negative: 4294967294 becomes "-2". The same number
// through scUnsigned is "4294967294", which is why the lookups below try two spellings.
TWString scSigned(std::uint32_t n)
{
    return TWString(std::to_string(static_cast<std::int32_t>(n)));
}

TWString scUnsigned(std::uint32_t n)
{
    return TWString(std::to_string(n));
}

// The value of the oid's key, found under either spelling of the key.
std::optional<TWString> scValue(ConfigFile& file, const char* section, std::uint32_t key)
{
    // The signed spelling wins if both are present. Below 2147483648 the two are identical, so the
    // second lookup matters only for numbers with the top bit set. A null default is what tells a
    // missing key from an empty value.
    for (const TWString& spelling : {scSigned(key), scUnsigned(key)}) {
        const IVariant value = file.getValue(section, spelling, IVariant());
        if (!value.isNull())
            return value.toString();
    }
    return std::nullopt;
}

// A missing key and text that is not a whole number both give 0, so callers can't tell them from a
// stored 0. info() builds on this by treating 0 as "not stored".
std::uint32_t scNumber(ConfigFile& file, const char* section, std::uint32_t key)
{
    std::uint32_t value = 0;
    const auto text = scValue(file, section, key);
    if (!text || !parseWhole32(text->view(), value))
        return 0;
    return value;
}

void scRemoveKey(ConfigFile& file, const char* section, std::uint32_t key)
{
    file.removeValue(section, scSigned(key));
    file.removeValue(section, scUnsigned(key));
}

// Written under the key's signed spelling unless told otherwise; the other spelling goes.
void scSet(ConfigFile& file, const char* section, std::uint32_t key, const TWString& value, bool unsignedKey = false)
{
    // Both spellings must go first. With an unsigned key, a leftover signed one would be found
    // earlier by scValue and hide the new value.
    scRemoveKey(file, section, key);
    file.setValue(section, unsignedKey ? scUnsigned(key) : scSigned(key), IVariant(value));
}

TWString scJoin(const std::vector<std::uint32_t>& oids, const char* separator)
{
    TWString out;
    for (const std::uint32_t oid : oids) {
        // Testing the output for emptiness is enough to find the first item, because a printed
        // number is never empty. The oids 5 and 7 with "," give "5,7", and an empty list gives
        // empty text.
        if (!out.empty())
            out += separator;
        out += scUnsigned(oid);
    }
    return out;
}

TWString scJoinSet(const IntSet& oids, const char* separator)
{
    std::vector<std::uint32_t> list;
    // The set holds signed numbers while the lists are written unsigned, so -2 is stored as
    // 4294967294. parseOidList casts back to the signed form on reading.
    for (const std::int32_t oid : oids)
        list.push_back(static_cast<std::uint32_t>(oid));
    return scJoin(list, separator);
}

} // namespace

// Which index and which data files an item kind uses.
struct SuperCacheFileStore::Kind {
    // True selects the schedule index, false the definition index. It also turns on the CRC check
    // before writing in update() and picks the names used in the log.
    bool entryPoint;
    // Start of the data file's name. It keeps a definition and an entry point with the same oid in
    // separate files of one folder.
    const char* prefix;
};

namespace {
const SuperCacheFileStore::Kind* scDefinitionKind();
const SuperCacheFileStore::Kind* scEntryKind();
} // namespace

// Passing true for noDependencies skips reading the dependency list, so the ignored set stays
// empty and only the two numbers are looked up.
bool ASuperCacheStore::getDefInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version)
{
    IntSet ignored;
    return getDefInfo(oid, crc, version, ignored, true);
}

bool ASuperCacheStore::getEpInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version)
{
    IntSet ignored;
    return getEpInfo(oid, crc, version, ignored, true);
}

// Adds to the set without clearing it, so a caller can gather several lists in one set and must
// clear it when it wants only this one. Pieces that are not whole numbers are skipped, and
// duplicates collapse in the set.
void CSuperCache::parseOidList(const TWString& text, IntSet& out)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        // Comma and blank each end a piece, and a missing separator is turned into the end of the
        // text. For "5, 7" the pieces are "5", an empty one between comma and blank, and "7". The
        // empty one fails the stop > start test. After the last piece start is 5, past the size of
        // 4, and the loop ends.
        const std::size_t stop = std::min(text.find_first_of(", ", start), text.size());
        std::uint32_t oid = 0;
        if (stop > start && parseWhole32(text.view().substr(start, stop - start), oid))
            out.insert(static_cast<std::int32_t>(oid));
        start = stop + 1;
    }
}

// Returns false without touching the data when the file can't be opened for reading. A failure
// after that point deletes the file and empties the data, so damaged content is not tried again.
// The index entry is left to the caller; read() removes it.
bool CSuperCache::readFromCacheFile(const TWString& path, Blob& data)
{
    MutexLock hold(lock());
    // Mode 4 asks for read permission.
    if (!IFile::access(path, 4)) {
        TW_LOG(LogLevel::Error, "Supervisor", kScLogClass, "readFromCacheFile", "Could not open " << path);
        return false;
    }
    try {
        FileStorage file(path, false);
        const std::uint64_t size = file.size();
        // Checked before the resize, so an oversized file costs no memory. The exception lands in
        // the handler below, and the file is deleted like one that fails to read.
        if (size > SuperCacheFileStore::kMaxDataFile)
            throw IException(1, "Data file " + path + " is larger than " +
                                    TWString(std::to_string(SuperCacheFileStore::kMaxDataFile)) + " bytes");
        // An empty file is reported but still counts as read, since update() creates one when it
        // is given empty data. Whether it is acceptable is decided by the CRC check in read().
        if (size == 0)
            TW_LOG(LogLevel::Warning, "Supervisor", kScLogClass, "readFromCacheFile",
                   "Data file " << path << " reports size=0 - possible error!");
        data.resize(static_cast<std::size_t>(size));
        if (size != 0)
            file.read(data.data(), data.size());
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Supervisor", kScLogClass, "readFromCacheFile",
               "Caught exception " << e << " while loading entry point from " << path << "... deleting file.");
    } catch (...) {
        TW_LOG(LogLevel::Error, "Supervisor", kScLogClass, "readFromCacheFile",
               "Caught unknown exception while loading entry point from " << path << "... deleting file.");
    }
    // Reached only from the two handlers. Unwinding has already destroyed the FileStorage, so the
    // object is gone before its file is deleted.
    IFile::unlink(path);
    data.clear();
    return false;
}

SuperCacheFileStore::SuperCacheFileStore(const TWString& folder) : m_folder(folder) {}

SuperCacheFileStore::~SuperCacheFileStore()
{
    close();
}

// Must succeed before the other methods do anything: they test m_opened and return early without
// it. Calling it again on an open store is harmless and returns true at once.
bool SuperCacheFileStore::open()
{
    // One lock covers all the store's work. Methods holding it call others that take it again, as
    // open() does with purgeOldCaches(), so it has to be a lock the same thread can enter
    // repeatedly.
    MutexLock hold(CSuperCache::lock());
    if (m_opened)
        return true;
    // Paths are built as folder plus "/name", so an empty folder would point at the file system's
    // root.
    if (m_folder.empty())
        return false;
    // The result of makePath is dropped because the exists() test right after it is what decides.
    if (!IDir::exists(m_folder))
        static_cast<void>(IDir::makePath(m_folder));
    bool opened = IDir::exists(m_folder);
    // A purge may leave no folder behind, so it is looked for and made once more before the
    // indexes are created in it.
    if (opened && purgeOldCaches()) {
        if (!IDir::exists(m_folder))
            static_cast<void>(IDir::makePath(m_folder));
        opened = IDir::exists(m_folder);
    }
    if (!opened) {
        TW_LOG(LogLevel::Error, "Supervisor", kScLogClass, "ensureInit", "Cannot make the cache folder " << m_folder);
        return false;
    }
    // Created only after the purge, so no index object is alive while the folder is being reset.
    // The flag is set last, which keeps the store closed if either constructor throws.
    m_schedule = std::make_unique<ConfigFile>(m_folder + "/schedule.dat", 1);
    m_defs = std::make_unique<ConfigFile>(m_folder + "/defs.dat", 1);
    m_opened = true;
    return true;
}

void SuperCacheFileStore::close()
{
    MutexLock hold(CSuperCache::lock());
    // Once the flag is down, the guards in the other methods turn calls away before they could use
    // the index pointers reset here. open() can build them again later.
    m_opened = false;
    m_schedule.reset();
    m_defs.reset();
}

// True means that a reset was attempted, even if it failed and was logged, and tells open() to
// check the folder again. False means there was nothing to do: no folder, or one already at
// kCacheVersion.
bool SuperCacheFileStore::purgeOldCaches()
{
    MutexLock hold(CSuperCache::lock());
    if (m_folder.empty() || !IDir::exists(m_folder))
        return false;
    std::uint32_t found = 0;
    if (cacheFolderCurrent(m_folder, kCacheVersion, found))
        return false;
    TW_LOG(LogLevel::Note, "Supervisor", kScLogClass, "purgeOldCaches",
           "Purging cache version " << found << ".  Creating new version " << kCacheVersion);
    if (!resetCacheFolder(m_folder, kCacheVersion))
        TW_LOG(LogLevel::Error, "Supervisor", kScLogClass, "purgeOldCaches", "Cannot write " << m_folder << "/version");
    return true;
}

// The pointer is null while the store is closed, so callers test m_opened before they dereference
// it.
ConfigFile* SuperCacheFileStore::index(const Kind& kind) const
{
    return kind.entryPoint ? m_schedule.get() : m_defs.get();
}

// The oid is printed unsigned, which keeps a minus sign out of the name: oid 12 with prefix "ag_"
// gives "ag_12.bin", and oid -2 gives "ag_4294967294.bin".
TWString SuperCacheFileStore::dataPath(const Kind& kind, std::int32_t oid) const
{
    return m_folder + "/" + kind.prefix + scUnsigned(static_cast<std::uint32_t>(oid)) + ".bin";
}

// Turns a failed write into an exception, which update() needs to end in its handler and return
// false. The removal and user methods call the file's own save() and only log a failure.
void SuperCacheFileStore::save(ConfigFile& file)
{
    if (!file.save())
        throw IException(1, "Cannot write " + file.path());
}

// Returns true only if both the CRC and the version are non-zero. The two numbers are written in
// either case, so after false one of them may still be set and callers should not use them. With
// noDependencies the set is left as it was.
bool SuperCacheFileStore::info(const Kind& kind, std::int32_t oid, std::uint32_t& crc, std::uint32_t& version,
                           IntSet& dependencies, bool noDependencies)
{
    MutexLock hold(CSuperCache::lock());
    crc = 0;
    version = 0;
    if (oid == -1 || !m_opened)
        return false;
    ConfigFile& file = *index(kind);
    const auto key = static_cast<std::uint32_t>(oid);
    crc = scNumber(file, kScCrcs, key);
    version = scNumber(file, kScVersions, key);
    if (!noDependencies) {
        // Cleared first because parseOidList only adds.
        dependencies.clear();
        if (const auto text = scValue(file, kScDepends, key))
            CSuperCache::parseOidList(*text, dependencies);
    }
    return crc != 0 && version != 0;
}

// The result speaks only of the data file. A failure to write the index is logged and does not
// stop the deletion.
bool SuperCacheFileStore::remove(const Kind& kind, std::int32_t oid)
{
    MutexLock hold(CSuperCache::lock());
    if (oid == -1 || !m_opened)
        return false;
    ConfigFile& file = *index(kind);
    const auto key = static_cast<std::uint32_t>(oid);
    // The index is changed and saved before the file is unlinked, so an interruption between the
    // two leaves an unlisted file and not an entry whose data is gone.
    for (const char* section : {kScCrcs, kScVersions, kScDepends})
        scRemoveKey(file, section, key);
    if (!file.save())
        TW_LOG(LogLevel::Error, "Supervisor", kScLogClass, kind.entryPoint ? "removeEp" : "removeDef",
               "Cannot write " << file.path());
    return IFile::unlink(dataPath(kind, oid));
}

// Gives out an item only when its index entry is complete, its file can be read and the bytes
// match the recorded CRC. Failing one of these removes both entry and file, so the next info()
// reports the item as absent and it can be fetched anew.
bool SuperCacheFileStore::read(const Kind& kind, std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                           IntSet& dependencies)
{
    MutexLock hold(CSuperCache::lock());
    if (oid == -1 || !m_opened)
        return false;
    // The file is not opened when the entry is incomplete, as the || stops there.
    if (!info(kind, oid, crc, version, dependencies, false) ||
        !CSuperCache::readFromCacheFile(dataPath(kind, oid), data)) {
        remove(kind, oid);
        return false;
    }
    if (!CSuperCache::crcMatches(data, crc)) {
        TW_LOG(LogLevel::Warning, "Supervisor", kScLogClass, kind.entryPoint ? "getEp" : "getDef",
               "The data of " << (kind.entryPoint ? "entry point " : "definition ") << static_cast<std::uint32_t>(oid)
                              << " does not match its CRC; removed.");
        remove(kind, oid);
        // Keeps the caller from picking up the rejected bytes, which were already read into its
        // buffer.
        data.clear();
        return false;
    }
    return true;
}

// Stores an item if its version is higher than the stored one. With version 5 stored, another 5 or
// a 4 returns false and 6 is written. An absent item counts as version 0, so version 0 itself is
// never stored.
bool SuperCacheFileStore::update(const Kind& kind, std::int32_t oid, std::uint32_t crc, std::uint32_t version,
                             const Blob& data, const IntSet& dependencies)
{
    MutexLock hold(CSuperCache::lock());
    if (oid == -1 || !m_opened)
        return false;
    std::uint32_t storedCrc = 0;
    std::uint32_t storedVersion = 0;
    IntSet ignored;
    // info() can fail with one of the numbers still set, for example version 3 with no CRC.
    // Zeroing both makes such a half entry count as absent, so it no longer blocks a lower
    // version.
    if (!info(kind, oid, storedCrc, storedVersion, ignored, true)) {
        storedCrc = 0;
        storedVersion = 0;
    }
    if (version <= storedVersion)
        return false;
    try {
        ConfigFile& file = *index(kind);
        const auto key = static_cast<std::uint32_t>(oid);
        const TWString path = dataPath(kind, oid);
        // A missing data file is written again whatever the CRC says.
        if (crc != storedCrc || !IFile::exists(path)) {
            // A mismatch is only logged here and the bytes are still written. A later read()
            // repeats the comparison and removes the item if it fails.
            if (kind.entryPoint && !CSuperCache::crcMatches(data, crc)) {
                const auto hex = [](std::uint32_t v) {
                    TWString text;
                    text.sprintf(16, "0x%x", v);
                    return text;
                };
                TW_LOG(LogLevel::Warning, "Supervisor", kScLogClass, "updateEp",
                       "CRC being written to disk doesn't match calculated CRC!");
                TW_LOG(LogLevel::Note, "Supervisor", kScLogClass, "updateEp",
                       "Oid = " << key << ", size = " << data.size() << ", version = " << version
                                << ", crc = " << hex(crc) << ", data CRC = " << hex(CSuperCache::crc32(data))
                                << ", oldCRC = " << hex(storedCrc));
            }
            {
                // The inner block ends the FileStorage's life before the index is changed. If
                // opening or writing throws an IException, the handler is reached with the index
                // entries still as they were.
                FileStorage out(path, true);
                if (!data.empty())
                    out.write(data.data(), data.size());
            }
            // Set only together with new data. When the CRC is unchanged and the file exists, just
            // the version and the dependencies below are renewed.
            scSet(file, kScCrcs, key, scSigned(crc));
        }
        scSet(file, kScVersions, key, scSigned(version));
        scSet(file, kScDepends, key, scJoinSet(dependencies, ","));
        save(file);
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Supervisor", kScLogClass, kind.entryPoint ? "updateEp" : "updateDef",
               "While trying to update a definition, caught << " << e);
        return false;
    }
}

// Definitions and entry points share the private methods above; the kind alone decides which index
// and file prefix they use.
bool SuperCacheFileStore::updateDef(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                                const IntSet& dependencies)
{
    return update(*scDefinitionKind(), oid, crc, version, data, dependencies);
}

bool SuperCacheFileStore::getDefInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                                 bool noDependencies)
{
    return info(*scDefinitionKind(), oid, crc, version, dependencies, noDependencies);
}

bool SuperCacheFileStore::getDef(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                             IntSet& dependencies)
{
    return read(*scDefinitionKind(), oid, crc, version, data, dependencies);
}

bool SuperCacheFileStore::removeDef(std::int32_t oid)
{
    return remove(*scDefinitionKind(), oid);
}

bool SuperCacheFileStore::updateEp(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                               const IntSet& dependencies)
{
    return update(*scEntryKind(), oid, crc, version, data, dependencies);
}

bool SuperCacheFileStore::getEp(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                            IntSet& dependencies)
{
    return read(*scEntryKind(), oid, crc, version, data, dependencies);
}

bool SuperCacheFileStore::getEpInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                                bool noDependencies)
{
    return info(*scEntryKind(), oid, crc, version, dependencies, noDependencies);
}

bool SuperCacheFileStore::removeEp(std::int32_t oid)
{
    return remove(*scEntryKind(), oid);
}

// Reports the announced numbers, not those of the stored data. Unknown ones come out as 0, but for
// oid -1 or a closed store the triple is left untouched, so callers fill it beforehand.
void SuperCacheFileStore::getAvailEpInfo(std::int32_t oid, IntTriple& out)
{
    MutexLock hold(CSuperCache::lock());
    if (oid == -1 || !m_opened)
        return;
    const auto key = static_cast<std::uint32_t>(oid);
    out.first = oid;
    out.second = static_cast<std::int32_t>(scNumber(*m_schedule, kScAvailCrcs, key));
    out.third = static_cast<std::int32_t>(scNumber(*m_schedule, kScAvailVersions, key));
}

// Changes the index without calling save(), so that saveUserEPs can set a whole list and write the
// file once.
void SuperCacheFileStore::setAvailEpInfo(const IntTriple& triple)
{
    MutexLock hold(CSuperCache::lock());
    if (triple.first == -1 || !m_opened)
        return;
    const auto key = static_cast<std::uint32_t>(triple.first);
    scSet(*m_schedule, kScAvailVersions, key, scSigned(static_cast<std::uint32_t>(triple.third)));
    scSet(*m_schedule, kScAvailCrcs, key, scSigned(static_cast<std::uint32_t>(triple.second)));
}

// Records which curricula a user has and where the user starts. For start point 7 and the map {1:
// {5, 7}, 2: {7, 9}}, taken in key order, curriculum 1 becomes "7, 5" and 2 becomes "7, 9". The
// user gets the curricula "1, 2" and the start curriculum 1, and starting point 7 is filed under
// curriculum 1. Saving the index is left to the caller.
void SuperCacheFileStore::storeUserCurriculum(std::int32_t user, std::int32_t startPoint, const ITime& time,
                                          const CurriculumMap& map)
{
    MutexLock hold(CSuperCache::lock());
    if (user == -1 || !m_opened)
        return;
    ConfigFile& file = *m_schedule;
    std::optional<std::int32_t> startKey;
    std::vector<std::uint32_t> keys;
    for (const auto& [key, members] : map) {
        std::vector<std::uint32_t> list;
        // The start point is put at the front of each list that contains it, and the loop below
        // skips it so it is not listed twice. The first such curriculum becomes the start
        // curriculum.
        if (members.count(startPoint) != 0) {
            list.push_back(static_cast<std::uint32_t>(startPoint));
            if (!startKey)
                startKey = key;
        }
        for (const std::int32_t member : members)
            if (member != startPoint)
                list.push_back(static_cast<std::uint32_t>(member));
        scSet(file, kScCurriculum, static_cast<std::uint32_t>(key), scJoin(list, ", "));
        keys.push_back(static_cast<std::uint32_t>(key));
    }
    const auto userKey = static_cast<std::uint32_t>(user);
    scSet(file, kScCachedCurriculum, userKey, scJoin(keys, ", "));
    scSet(file, kScUserTimeStamps, userKey, TWString(std::to_string(time.seconds())));
    // Without a curriculum holding the start point, 0 stands in, and whatever was filed as
    // starting point under 0 is removed below.
    const auto start = static_cast<std::uint32_t>(startKey.value_or(0));
    if (startKey && startPoint != 0)
        scSet(file, kScStartingPoints, start, scSigned(static_cast<std::uint32_t>(startPoint)), true);
    else
        scRemoveKey(file, kScStartingPoints, start);
    // Written even when it is 0, because loadUserEPs treats a missing key as having no record for
    // the user.
    scSet(file, kScCachedStartPoint, userKey, scUnsigned(start));
}

// Rebuilds what storeUserCurriculum recorded. The list and map are replaced only once both the
// curricula and the start curriculum are found; the time is set even when the result is false for
// lack of them.
bool SuperCacheFileStore::loadUserEPs(std::int32_t user, ITime& time, IntTripleList& list, CurriculumMap& map)
{
    MutexLock hold(CSuperCache::lock());
    if (user == -1 || !m_opened)
        return false;
    ConfigFile& file = *m_schedule;
    const auto userKey = static_cast<std::uint32_t>(user);
    const auto curricula = scValue(file, kScCachedCurriculum, userKey);
    const auto startKey = scValue(file, kScCachedStartPoint, userKey);
    if (const auto stamp = scValue(file, kScUserTimeStamps, userKey)) {
        const std::string text(stamp->trimmed());
        char* end = nullptr;
        errno = 0;
        const long long seconds = std::strtoll(text.c_str(), &end, 10);
        // The whole text has to be a number in range. Trailing characters, no digits or an
        // overflow give time 0, which makes the record look old to mergeUserEPs.
        time = ITime(errno == 0 && end != text.c_str() && *end == '\0' ? seconds : 0);
    } else {
        time = ITime(0);
    }
    if (!curricula)
        return false;
    IntSet keys;
    CSuperCache::parseOidList(*curricula, keys);
    if (!startKey)
        return false;
    std::uint32_t startCurriculum = 0;
    std::uint32_t startPoint = 0;
    if (parseWhole32(startKey->view(), startCurriculum))
        startPoint = scNumber(file, kScStartingPoints, startCurriculum);
    list.clear();
    map.clear();
    IntTriple first;
    getAvailEpInfo(static_cast<std::int32_t>(startPoint), first);
    // Set again because getAvailEpInfo leaves the triple alone for oid -1. The start point has to
    // come first in the list, as saveUserEPs and mergeUserEPs take the front element for it.
    first.first = static_cast<std::int32_t>(startPoint);
    list.push_back(first);
    std::vector<std::uint32_t> members;
    for (const std::int32_t key : keys) {
        // Creates the curriculum in the map even if its own list is missing, so it then appears
        // with no members.
        IntSet& set = map[key];
        if (const auto text = scValue(file, kScCurriculum, static_cast<std::uint32_t>(key)))
            CSuperCache::parseOidList(*text, set);
        for (const std::int32_t member : set)
            members.push_back(static_cast<std::uint32_t>(member));
    }
    // An entry point may belong to several curricula but is listed once. Lists "7, 5" and "7, 9"
    // with start point 7 sort to 5, 7, 7, 9, shrink to 5, 7, 9, and the result is 7, 5, 9.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    for (const std::uint32_t member : members) {
        if (member == startPoint)
            continue;
        IntTriple triple{static_cast<std::int32_t>(member), 0, 0};
        getAvailEpInfo(static_cast<std::int32_t>(member), triple);
        list.push_back(triple);
    }
    return true;
}

// Replaces the user's record whatever its age; mergeUserEPs is the one that compares times. The
// front of the list is taken as the start point, and an empty list gives 0, meaning none.
void SuperCacheFileStore::saveUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                                  const CurriculumMap& map)
{
    MutexLock hold(CSuperCache::lock());
    if (user == -1 || !m_opened)
        return;
    for (const IntTriple& triple : list)
        setAvailEpInfo(triple);
    storeUserCurriculum(user, list.empty() ? 0 : list.front().first, time, map);
    if (!m_schedule->save())
        TW_LOG(LogLevel::Error, "Supervisor", kScLogClass, "saveUserEPs", "Cannot write " << m_schedule->path());
}

void SuperCacheFileStore::mergeUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                                   const CurriculumMap& map)
{
    MutexLock hold(CSuperCache::lock());
    if (user == -1 || !m_opened)
        return;
    ITime cachedTime(0);
    IntTripleList cached;
    CurriculumMap cachedMap;
    // With nothing usable on record there is no time to compare, so the incoming data is saved
    // whole.
    if (!loadUserEPs(user, cachedTime, cached, cachedMap)) {
        saveUserEPs(user, time, list, map);
        return;
    }
    IntTripleList changed, removed, updated, added;
    CSuperCache::diffEPLists(cached, list, changed, removed, updated, added);
    for (const IntTriple& triple : changed)
        setAvailEpInfo(triple);
    // The curricula are replaced only by strictly newer data; an equal time keeps the record. A
    // newer but empty list means the user has no entry points left, so the record is removed.
    if (time > cachedTime) {
        if (!list.empty()) {
            storeUserCurriculum(user, list.front().first, time, map);
            if (!m_schedule->save())
                TW_LOG(LogLevel::Error, "Supervisor", kScLogClass, "mergeUserEPs",
                       "Cannot write " << m_schedule->path());
        } else {
            removeUserInfo(user);
        }
    }
}

// Removes only the keys that belong to the user. The curricula and announced numbers stay, since
// other users' records may refer to them.
void SuperCacheFileStore::removeUserInfo(std::int32_t user)
{
    MutexLock hold(CSuperCache::lock());
    if (user == -1 || !m_opened)
        return;
    const auto key = static_cast<std::uint32_t>(user);
    for (const char* section : {kScUserTimeStamps, kScCachedCurriculum, kScCachedStartPoint})
        scRemoveKey(*m_schedule, section, key);
    if (!m_schedule->save())
        TW_LOG(LogLevel::Error, "Supervisor", kScLogClass, "removeUserInfo", "Cannot write " << m_schedule->path());
}

// Adds to both sets without clearing them. Keys that are not numbers are passed over, and members
// shared by several curricula appear once.
void SuperCacheFileStore::getAllCurriculum(IntSet& keys, IntSet& members)
{
    MutexLock hold(CSuperCache::lock());
    if (!m_opened)
        return;
    ConfigNameSet names;
    m_schedule->getKeys(kScCurriculum, names);
    for (const TWString& name : names) {
        std::uint32_t key = 0;
        if (!parseWhole32(name.view(), key))
            continue;
        keys.insert(static_cast<std::int32_t>(key));
        CSuperCache::parseOidList(m_schedule->getValue(kScCurriculum, name, IVariant("")).toString(), members);
    }
}

// Changes the index without saving it, and leaves users' lists that name the curriculum alone.
// loadUserEPs then finds such a curriculum empty.
void SuperCacheFileStore::removeCurriculum(std::int32_t key)
{
    MutexLock hold(CSuperCache::lock());
    if (key == -1 || !m_opened)
        return;
    scRemoveKey(*m_schedule, kScCurriculum, static_cast<std::uint32_t>(key));
}

namespace {

// A local static is built on the first call and lives until the program ends, so the pointer stays
// valid for all callers.
const SuperCacheFileStore::Kind* scDefinitionKind()
{
    static const SuperCacheFileStore::Kind kind{false, "ag_"};
    return &kind;
}

const SuperCacheFileStore::Kind* scEntryKind()
{
    static const SuperCacheFileStore::Kind kind{true, "ep_"};
    return &kind;
}

} // namespace

} // namespace TW
