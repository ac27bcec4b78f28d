#include "assets/ArchivingContainer.h"

#include "foundation/AppLog.h"
#include "foundation/IFile.h"
#include "foundation/Time.h"
#include "platform/FileSystem.h"

#include <chrono>
#include <filesystem>

namespace TW {

namespace {

// The archive's age counts from its rotation, not from the last write of the data
// file that became it.
void markRotated(const TWString& path)
{
    std::error_code ec;
    std::filesystem::last_write_time(IFile::nativePath(path), std::filesystem::file_time_type::clock::now(), ec);
}

} // namespace

ArchivingContainer::ArchivingContainer(const TWString& path, std::int64_t period)
{
    const TWString base = ASContainer::basePath(path);
    const TWString archiveBase = base + "_archive";
    const TWString archiveFile = archiveBase + ".twc";
    // A missing archive has modification time 0: very old.
    if (ITime::now().seconds() - IFile::modificationTime(archiveFile) > period) {
        TW_LOG(LogLevel::Info, "Download", "ArchivingContainer", "ArchivingContainer",
               "Rotating " << base << ".twc into " << archiveFile);
        IFile::unlink(archiveBase + ".twi");
        if (Platform::replaceEntry(base + ".twc", archiveFile)) {
            // The index describes the data file it moves with; one that stays behind
            // would describe the next data file wrongly, so it goes (the archive
            // rebuilds its own index).
            if (!IFile::rename(base + ".twi", archiveBase + ".twi"))
                IFile::unlink(base + ".twi");
            markRotated(archiveFile);
        } else {
            IFile::unlink(archiveFile);
        }
    }
    m_archived = makeCounted<ASContainer>(archiveBase);
    m_current = makeCounted<ASContainer>(base);
    m_archive = makeCounted<ASArchive>(CountedPointer<StoreBackend>(m_archived), CountedPointer<LocalStore>(m_current));
}

bool ArchivingContainer::files(const TWString& folder, std::vector<TWString>& out)
{
    m_current->files(folder, out);
    return true;
}

void ArchivingContainer::preLoad(AssetGroup& group)
{
    m_current->preLoad(group);
    m_archive->preLoad(group);
}

} // namespace TW
