#include "assets/FileRef.h"

#include "assets/AssetError.h"
#include "assets/FileReferenceReplacement.h"
#include "assets/KeyAssetFile.h"
#include "foundation/IException.h"
#include "foundation/Mutex.h"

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
    static TWString root;
    return root;
}

} // namespace

void FileRef::Read(KeyAssetFile& file, Storage& storage)
{
    const std::uint32_t index = storage.readCompactUInt();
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
    return shareRoot() + (name.size() > CachePrefixLength ? name.substr(CachePrefixLength) : std::string());
}

void FileRef::setShareRoot(const TWString& root)
{
    MutexLock lock(shareLock());
    shareValue() = root;
}

TWString FileRef::shareRoot()
{
    MutexLock lock(shareLock());
    return shareValue();
}

} // namespace TW
