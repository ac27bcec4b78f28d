/*
 * Settles which files of a group still need fetching, and stores published pieces of files. Both
 * steps work through the open, create and remove of the concrete store and through the file
 * handles these give. preLoad edits the group's own list in place, so what is left in it
 * afterwards is what remains to be downloaded.
 */
#include "assets/LocalStore.h"

#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "foundation/AppLog.h"

namespace TW {

void LocalStore::preLoad(AssetGroup& group)
{
    AssetGroup::FileList& missing = group.files();
    for (auto entry = missing.begin(); entry != missing.end() && group.isRunning();) {
        CountedPointer<AssetFileHandle> handle = open(*entry, IncludePartial);
        if (!handle) {
            ++entry;
            continue;
        }
        // Read now because the log line and the removal need it after the handle is gone.
        const std::uint32_t revision = handle->revision();
        const char* removal = nullptr;
        if (!group.validate() && revision == AssetFileHandle::InvalidRevision)
            removal = "Removing file with invalid version: ";
        else if (group.validate() && !AssetStore::Validate(handle))
            removal = "Removing corrupt file: ";
        if (removal) {
            // Lets go of this reference to the file before the store is asked to remove it.
            handle.reset();
            TW_LOG(LogLevel::Warning, "Download", "LocalStore", "preLoad",
                   removal << entry->name << " version " << revision);
            remove(FileRef(entry->name, static_cast<std::int32_t>(revision), 0));
            ++entry;
            continue;
        }
        if (handle->bytesWritten() < handle->size()) {
            // Kept, with where the download resumes.
            entry->size = static_cast<std::int32_t>(handle->bytesWritten());
            ++entry;
        } else {
            // erase gives the next entry, which is why the loop header does not advance.
            entry = missing.erase(entry);
        }
    }
}

bool LocalStore::publish(const PublishRecord& record)
{
    if (record.file.version == -1)
        return false;
    const CountedPointer<AssetFileHandle> handle = create(record.file);
    if (!handle)
        return false;
    // Chunk by chunk: each record finds the partial file again through create.
    if (record.data && record.length)
        handle->FileSeekWrite(record.data, static_cast<std::int32_t>(record.length), record.offset);
    TW_LOG(LogLevel::Info, "Download", "LocalStore", "publish", record.file.name << " " << handle->revision());
    return true;
}

} // namespace TW
