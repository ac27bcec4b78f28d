/*
 * Wraps a file store so that files opened, created or completed through it also get a link under a
 * path expanded from a pattern. Calls go to the file store first, and the handle it returns is
 * passed through linked(), which makes the link and drops the handle if that fails. Requests are
 * noted by requested(), settled by done() and aged out by a timer that calls purgeRequests(). The
 * request map, the set of names and the tick counter are shared with that timer and guarded by
 * m_mutex, while the base, pattern and link type are read without it.
 */
#include "distribution/ASFSReplica.h"

#include "foundation/AppLog.h"
#include "foundation/ExpandPattern.h"
#include "foundation/FuncHandle.h"
#include "foundation/IDir.h"
#include "foundation/IFile.h"
#include "foundation/TWTimer.h"

#include <algorithm>
#include <filesystem>

namespace TW {

namespace {

const char* const kReplicaClass = "ASFSReplica";
constexpr std::uint32_t kFirstPurgeSeconds = 90;
constexpr std::uint32_t kPurgeSeconds = 180;
// Stands for the version while the folder of the replicas is searched.
const char* const kVersionMarker = "\x01v\x01";

// Takes the version unsigned, so -1 is written as 4294967295. removeReplicas() also uses it to
// check that digits found on disk are spelled the way replicaName() writes them.
TWString decimal(std::uint32_t value)
{
    return std::to_string(value);
}

TWString folderOf(const TWString& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == TWString::npos ? TWString() : TWString(path.substr(0, slash));
}

} // namespace

ASFSReplica::ASFSReplica(const CountedPointer<ASFileSystem>& fileStore) : m_fileStore(fileStore)
{
    // The callback holds a bare this, so the timer must be gone before the members it uses are.
    m_purgeTimer = std::make_unique<TWTimer>(makeFuncHandle<void>([this] { purgeRequests(); }), kFirstPurgeSeconds,
                                             kPurgeSeconds);
}

ASFSReplica::~ASFSReplica()
{
    // Waits for a purge under way before the maps go.
    m_purgeTimer.reset();
}

void ASFSReplica::setReplicaBase(const TWString& path)
{
    m_replicaBase = path;
    // The result only feeds isWriteable(); link() does not look at it and makes the folders it
    // needs itself.
    m_baseUsable = IDir::makePath(path) && IFile::access(path, 6);
}

bool ASFSReplica::isWriteable()
{
    return m_fileStore && m_fileStore->isWriteable() && m_baseUsable;
}

// With the default pattern, base "/r", name "maps\a.dat" and version 3 give "/r/maps/a.dat/3.ver".
TWString ASFSReplica::replicaName(const FileRef& ref) const
{
    return expandPattern(m_replicaPattern, {{'b', m_replicaBase},
                                            {'f', replaceChar(ref.name, '\\', '/')},
                                            {'v', decimal(static_cast<std::uint32_t>(ref.version))}});
}

// The path depends on the name alone, so replicas of different versions of a file are linked to
// the same data path.
TWString ASFSReplica::targetOf(const FileRef& ref) const
{
    return replaceChar(m_fileStore->dataPath(ref.name), '\\', '/');
}

bool ASFSReplica::link(const FileRef& ref, const TWString& target)
{
    // Checked first, so that a refused name is neither expanded into a path here nor leads to a
    // folder being made.
    if (!ASFileSystem::safeName(ref.name))
        return false;
    const TWString name = replicaName(ref);
    // An existing replica is accepted as it is; what it points to is not compared with the target.
    if (IFile::exists(name))
        return true;
    if (m_linkType != SymbolicLinks && m_linkType != HardLinks)
        return true;
    if (!IDir::makePath(folderOf(name)))
        return false;
    // The two calls take their arguments in opposite order: the new name comes first for a
    // symbolic link, the existing file first for a hard link.
    if (m_linkType == SymbolicLinks)
        return IFile::symlink(name, target);
    return IFile::hardlink(target, name);
}

CountedPointer<AssetFileHandle> ASFSReplica::linked(const FileRef& ref, CountedPointer<AssetFileHandle> handle)
{
    if (!handle)
        return handle;
    // The replica names the version the file has, not the least one asked for.
    FileRef found(ref);
    // Without a valid revision the version asked for stays in the name.
    if (handle->revision() != AssetFileHandle::InvalidRevision)
        found.version = static_cast<std::int32_t>(handle->revision());
    if (!link(found, targetOf(ref)))
        return nullptr;
    return handle;
}

CountedPointer<AssetFileHandle> ASFSReplica::open(const FileRef& ref, OpenMode mode)
{
    if (!m_fileStore)
        return nullptr;
    // The mode only reaches the file store. With IncludePartial a file that is still incomplete
    // gets its replica too.
    return linked(ref, m_fileStore->open(ref, mode));
}

CountedPointer<AssetFileHandle> ASFSReplica::create(const FileRef& ref)
{
    if (!m_fileStore)
        return nullptr;
    return linked(ref, m_fileStore->create(ref));
}

bool ASFSReplica::files(const TWString& folder, std::vector<TWString>& out)
{
    return m_fileStore && m_fileStore->files(folder, out);
}

void ASFSReplica::removeReplicas(const FileRef& ref)
{
    // Unsigned, -1 becomes 4294967295 and so is already the highest bound; 0 is raised to the same
    // value on the next step.
    const std::uint32_t version = static_cast<std::uint32_t>(ref.version);
    // 0 and -1 stand for every version.
    const std::uint32_t top = version == 0 ? 0xFFFFFFFFu : version;
    FileRef probe(ref);
    // The pattern is expanded with a marker in place of the version, to learn which part of the
    // path varies. For "/r/a.dat/<marker>.ver" the folder is "/r/a.dat", the prefix is empty and
    // the suffix is ".ver". Listing that folder finds the versions that exist, instead of trying
    // up to 4294967295 names.
    const TWString marked = expandPattern(m_replicaPattern, {{'b', m_replicaBase},
                                                             {'f', replaceChar(ref.name, '\\', '/')},
                                                             {'v', kVersionMarker}});
    const std::size_t at = marked.find(kVersionMarker);
    // A pattern without the version has one replica per name, which goes whatever version was
    // given.
    if (at == TWString::npos) {
        IFile::unlink(marked);
        return;
    }
    const std::size_t slash = marked.rfind('/', at);
    const std::size_t start = slash == TWString::npos ? 0 : slash + 1;
    // The version may stand in a folder name in the middle of the path, so the varying part ends
    // at the next slash or at the end of the path.
    const std::size_t end = std::min(marked.find('/', at), marked.size());
    const TWString folder = slash == TWString::npos ? TWString(".") : TWString(marked.substr(0, slash));
    const std::string prefix = marked.substr(start, at - start);
    const std::string suffix = marked.substr(at + std::char_traits<char>::length(kVersionMarker),
                                             end - at - std::char_traits<char>::length(kVersionMarker));
    std::error_code error;
    std::vector<std::uint32_t> found;
    // A missing or unreadable folder sets the error code instead of throwing, and the loop ends
    // with what was found so far.
    for (std::filesystem::directory_iterator it(folder.std(), error), last; !error && it != last; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        // The size test demands at least one character between prefix and suffix and keeps the two
        // from overlapping in a short name.
        if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
            entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
        // Ten digits are enough for 4294967295 and keep stoull from overflowing.
        if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const unsigned long long v = std::stoull(digits);
        // The bound is tested before the cast, so a value such as 9999999999 is not cut down to
        // another version. Comparing the text again rejects "007", which replicaName() would never
        // produce for 7.
        if (v >= 1 && v <= top && decimal(static_cast<std::uint32_t>(v)) == digits)
            found.push_back(static_cast<std::uint32_t>(v));
    }
    // Unlinking waits until the listing is over, so the folder does not change while it is being
    // iterated.
    for (const std::uint32_t v : found) {
        probe.version = static_cast<std::int32_t>(v);
        IFile::unlink(replicaName(probe));
    }
}

bool ASFSReplica::remove(const FileRef& ref)
{
    if (!m_fileStore)
        return false;
    // The replicas go first, and a failure to unlink one does not show in the result, which is the
    // file store's alone.
    removeReplicas(ref);
    return m_fileStore->remove(ref);
}

// A further request for the same name renews the tick of the whole entry, so earlier requests for
// it live on as well. The map and the name set are changed together here, in done() and in
// purgeRequests(), so they hold the same names.
void ASFSReplica::requested(const FileRef& ref)
{
    MutexLock lock(m_mutex);
    Requests& entry = m_requested[ref.name];
    entry.refs.push_back(ref);
    entry.tick = m_tick;
    m_requestedNames.insert(ref.name);
}

bool ASFSReplica::done(const FileRef& ref)
{
    // Opening links the version present and happens before the mutex is taken. If it fails, the
    // request stays on record until it is purged.
    const CountedPointer<AssetFileHandle> handle = open(ref, IncludePartial);
    if (!handle) {
        TW_LOG(LogLevel::Note, "Download", kReplicaClass, "done",
               "Unable to open requested file when it should be there! " << ref.name << "(" << ref.version << ")");
        return false;
    }
    MutexLock lock(m_mutex);
    m_requestedNames.erase(ref.name);
    const auto it = m_requested.find(ref.name);
    if (it != m_requested.end()) {
        // One per name: the highest version asked for.
        const auto highest = std::max_element(it->second.refs.begin(), it->second.refs.end(),
                                              [](const FileRef& a, const FileRef& b) {
                                                  return static_cast<std::uint32_t>(a.version) <
                                                         static_cast<std::uint32_t>(b.version);
                                              });
        if (highest != it->second.refs.end())
            link(*highest, targetOf(*highest));
        m_requested.erase(it);
    }
    return true;
}

void ASFSReplica::purgeRequests()
{
    MutexLock lock(m_mutex);
    // Takes the number of this run and advances the counter. A request noted at tick 5 survives
    // the runs numbered 5 and 6 and is dropped by run 7, since 5 <= 7 - 2.
    const std::int32_t t = m_tick++;
    if (t <= 1)
        return;
    for (auto it = m_requested.begin(); it != m_requested.end();) {
        if (it->second.tick <= t - 2) {
            m_requestedNames.erase(it->first);
            // erase() returns the next entry, so the iterator is only advanced by hand when
            // nothing was removed.
            it = m_requested.erase(it);
        } else {
            ++it;
        }
    }
}

std::int32_t ASFSReplica::purgeRuns() const
{
    MutexLock lock(m_mutex);
    return m_tick;
}

std::set<TWString> ASFSReplica::requestedNames() const
{
    MutexLock lock(m_mutex);
    return m_requestedNames;
}

} // namespace TW
