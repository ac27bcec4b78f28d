/*
 * Moves files that a source store already holds into a local store, so that a download group has
 * fewer left to fetch. The working path is preLoad: it opens an entry in the source, checks it if
 * the group asks, creates it in the local store and copies it piece by piece. Status questions go
 * to the source, while opening and publishing are declined. Either store may be null, and the
 * calls that use one directly test for that first.
 */
#include "assets/ASArchive.h"

#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "foundation/AppLog.h"

#include <algorithm>
#include <string>

namespace TW {

ASArchive::ASArchive(const CountedPointer<StoreBackend>& source, const CountedPointer<LocalStore>& local)
    : RemoteStoreBase(local), m_source(source)
{
}

bool ASArchive::enabled()
{
    return m_source && localStore() && m_source->enabled() && localStore()->enabled();
}

CountedPointer<AssetFileHandle> ASArchive::open(const FileRef&, OpenMode)
{
    return nullptr;
}

bool ASArchive::stat(FileRef& ref)
{
    return m_source ? m_source->stat(ref) : false;
}

bool ASArchive::publish(const PublishRecord&)
{
    return false;
}

void ASArchive::flushCache(int flags)
{
    if (m_source)
        m_source->flushCache(flags);
    RemoteStoreBase::flushCache(flags);
}

void ASArchive::preLoad(AssetGroup& group)
{
    const CountedPointer<LocalStore>& local = localStore();
    if (!m_source || !local)
        return;
    std::string buffer;
    AssetGroup::FileList& missing = group.files();
    // The loop has no step of its own: a skipped entry moves the iterator on, and a handled one is
    // replaced by what erase returns, as erase ends the old iterator.
    for (auto entry = missing.begin(); entry != missing.end() && group.isRunning();) {
        CountedPointer<AssetFileHandle> from = m_source->open(*entry, StoreBackend::CompleteOnly);
        if (!from) {
            ++entry;
            continue;
        }
        if (group.validate() && !AssetStore::Validate(from)) {
            TW_LOG(LogLevel::Note, "Download", "ASArchive", "preLoad",
                   "Skipping corrupt file: " << entry->name << " version " << entry->version);
            ++entry;
            continue;
        }
        const std::uint32_t size = from->size();
        const CountedPointer<AssetFileHandle> to =
            local->create(FileRef(entry->name, static_cast<std::int32_t>(from->revision()),
                                  static_cast<std::int32_t>(size)));
        if (to) {
            // The buffer grows to the largest piece copied and serves every file.
            buffer.resize(std::max<std::size_t>(buffer.size(), std::min(size, CopyChunk)));
            std::uint32_t done = 0;
            while (done < size) {
                // A file of 2.5 MiB goes over as 1 MiB, 1 MiB and 512 KiB, at offsets 0, 1 MiB and
                // 2 MiB.
                const auto piece = static_cast<std::int32_t>(std::min(size - done, CopyChunk));
                const std::int32_t got = from->FileSeekRead(buffer.data(), piece, done);
                if (got != piece) {
                    TW_LOG(LogLevel::Note, "Download", "ASArchive", "preLoad",
                           "Skipping corrupt (short) file: " << entry->name << " version " << entry->version);
                    break;
                }
                to->FileSeekWrite(buffer.data(), piece, done);
                done += static_cast<std::uint32_t>(piece);
            }
        }
        local->done(*entry);
        entry = missing.erase(entry);
    }
}

} // namespace TW
