/*
 * Ties a file reference to the version table of a key asset file and to its copy on the asset
 * share. registerIn has to run before Write with the same remap choice, because Write stores only
 * the table index of the name; Read turns such an index back into a name and version. The share
 * root is one process-wide string behind a lock.
 */
#include "assets/FileRef.h"

#include "assets/ASFileSystem.h"
#include "assets/AssetError.h"
#include "assets/FileReferenceReplacement.h"
#include "assets/KeyAssetFile.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/IPath.h"
#include "foundation/Mutex.h"
#include "platform/NeverDestroyed.h"

namespace TW {

namespace {

// "TW\CACHE" and its separator.
constexpr std::size_t CachePrefixLength = 9;

Mutex& shareLock()
{
    static Mutex lock;
    return lock;
}

TWString& shareValue()
{
    static NeverDestroyed<TWString> root;
    return *root;
}

} // namespace

void FileRef::Read(KeyAssetFile& file, Storage& storage)
{
    const std::uint32_t index = storage.readCompactUInt();
    // Tested before fileAt, which throws for an index outside the table.
    if (index == NoIndex) {
        name.clear();
        version = 1;
        return;
    }
    const FileRef& entry = file.fileAt(index);
    name = entry.name;
    version = entry.version == 0 ? 1 : entry.version;
}

void FileRef::Write(KeyAssetFile& file, Storage& storage, bool remap) const
{
    FileRef stored;
    if (remap)
        FileReferenceReplacement::instance().replaceInto(*this, stored, 1);
    const FileRef& ref = remap ? stored : *this;
    storage.writeCompactUInt(static_cast<std::uint32_t>(file.indexOfFile(ref)));
}

void FileRef::registerIn(KeyAssetFile& file, bool remap) const
{
    if (!remap) {
        file.addFile(*this);
        return;
    }
    FileRef replaced;
    FileReferenceReplacement::instance().replaceInto(*this, replaced, 0);
    file.addFile(replaced);
}

TWString FileRef::getSharePath() const
{
    if (name.empty())
        return TWString();
    // Only a name under the cache folder has a copy on the share, and the rest of it
    // must stay inside the share.
    const auto separator = [](char c) { return IPath::separators().find(c) != TWString::npos; };
    // The size test comes first so that the fixed positions can be read; it also refuses the bare
    // prefix. In "TW\CACHE\a\b.dat" the separators stand at 2 and 8, and the rest is "a\b.dat".
    const bool cached = name.size() > CachePrefixLength && separator(name[2]) &&
        separator(name[CachePrefixLength - 1]) && TWString(name.substr(0, 2)).equalsNoCase("TW") &&
        TWString(name.substr(3, CachePrefixLength - 4)).equalsNoCase("CACHE");
    const TWString rest = cached ? TWString(name.substr(CachePrefixLength)) : TWString();
    if (!cached || !ASFileSystem::safeName(rest)) {
        TW_LOG(LogLevel::Error, "Download", "FileRef", "getSharePath", "Refusing a name outside the share: " << name);
        return TWString();
    }
    return shareRoot() + rest;
}

void FileRef::setShareRoot(const TWString& root)
{
    MutexLock lock(shareLock());
    shareValue() = root;
}

TWString FileRef::shareRoot()
{
    MutexLock lock(shareLock());
    // The copy is made before the lock is released, so a later setShareRoot cannot disturb it.
    return shareValue();
}

} // namespace TW
