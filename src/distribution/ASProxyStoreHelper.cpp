/*
 * Writes downloaded pages into the local store and keeps the group's list of missing files in step
 * with them. Construction indexes the list by name; storeData then passes each item of a page to
 * storeOne, which finishes, discards or updates the matching entries, and reports progress at the
 * end. The index holds iterators into the group's list, so nothing else may erase those entries
 * while a helper is in use.
 */
#include "distribution/ASProxyStoreHelper.h"

#include "foundation/AppLog.h"

#include <set>

namespace TW {

namespace {

const char* const kHelperClass = "ASProxyStoreHelper";

} // namespace

ASProxyStoreHelper::ASProxyStoreHelper(const CountedPointer<LocalStore>& localStore, AssetGroup& group)
    : m_localStore(localStore), m_group(group)
{
    for (auto it = group.files().begin(); it != group.files().end(); ++it)
        m_index.emplace(it->name, it);
}

// Counts distinct names, so a file listed twice counts once.
std::size_t ASProxyStoreHelper::pendingNames() const
{
    std::set<TWString> names;
    for (const auto& [name, entry] : m_index)
        names.insert(name);
    return names.size();
}

bool ASProxyStoreHelper::storeData(const FileDataList& page)
{
    const std::uint32_t finishedBefore = m_finished;
    for (const FileData& d : page) {
        // A running total over the helper's life, which includes data that is dropped later; the
        // finished count reported below covers this page only.
        m_bytes += d.data.size();
        storeOne(d);
    }
    const std::uint32_t finished = m_finished - finishedBefore;
    TW_LOG(LogLevel::Debug, "Download", kHelperClass, "storeData",
           "Wrote data for " << page.size() << " assets, finished file count = " << finished
                             << ", new byte count = " << m_bytes);
    if (m_group.reportProgress())
        m_group.addProgress(finished, m_bytes);
    return true;
}

void ASProxyStoreHelper::storeOne(const FileData& d)
{
    const auto [first, last] = m_index.equal_range(d.name);
    if (first == last || !isServableName(d.name)) {
        // A page may only fill what was asked for.
        TW_LOG(LogLevel::Warning, "Download", kHelperClass, "storeData",
               "Dropping data for " << d.name << " v" << d.revision << ", which was not requested");
        return;
    }
    if (!m_localStore)
        return;
    CountedPointer<AssetFileHandle> handle = m_localStore->create(FileRef(d.name, d.revision, d.size));
    if (!handle) {
        TW_LOG(LogLevel::Note, "Download", kHelperClass, "storeData",
               "Unable to create " << d.name << " v" << d.revision << " in local store");
        return;
    }
    const std::uint64_t length = d.data.size();
    // The sum is made in 64 bits so it cannot wrap. For a size of 10000, 1808 bytes at offset 8192
    // just fit, and 1809 do not.
    const bool placeable = d.size >= 0 && d.offset >= 0 &&
                           static_cast<std::uint64_t>(d.offset) + length <= static_cast<std::uint64_t>(d.size);
    bool error = false;
    if (d.size >= 0 && handle->size() < static_cast<std::uint32_t>(d.size)) {
        TW_LOG(LogLevel::Debug, "Download", kHelperClass, "storeData", "caught a 2002 bug again... true");
        error = true;
    } else if (d.size >= 0 && handle->size() > static_cast<std::uint32_t>(d.size)) {
        // The local file is larger than the page says the file is: it can never be
        // counted complete from these pages.
        error = true;
    }
    // Data must join on to what is there: with 4096 bytes present, offset 4096 is written but 8192
    // would leave a hole.
    if (!placeable || handle->bytesWritten() < static_cast<std::uint32_t>(d.offset)) {
        error = true;
    } else if (length != 0) {
        const std::int32_t written =
            handle->FileSeekWrite(d.data.data(), static_cast<std::int32_t>(length), static_cast<std::uint32_t>(d.offset));
        if (written < 0 || static_cast<std::uint64_t>(written) < length)
            error = true;
    }
    // Read from the handle, as the stored revision may differ from the one in the page.
    const std::uint32_t revision = handle->revision();
    const std::uint32_t present = handle->bytesWritten();
    const FileRef ref(d.name, static_cast<std::int32_t>(revision), d.size);
    // Completeness is judged by what the file holds, whatever this page's own error state.
    if (d.size >= 0 && present >= static_cast<std::uint32_t>(d.size) && handle->size() == static_cast<std::uint32_t>(d.size)) {
        handle.reset();
        for (auto it = first; it != last; ++it) {
            m_localStore->done(ref);
            m_group.files().erase(it->second);
        }
        // Only after the loop, since erasing the name invalidates first and last.
        m_index.erase(d.name);
        ++m_finished;
    } else if (error && (!placeable || static_cast<std::uint64_t>(d.offset) + length >= static_cast<std::uint64_t>(d.size))) {
        // An unplaceable page, or an error on the page reaching the end of the file, discards the
        // local copy. An error on an earlier page keeps it. The entries stay listed as missing.
        handle.reset();
        TW_LOG(LogLevel::Warning, "Download", kHelperClass, "storeData",
               "Download Error on" << d.name << "(" << d.size << ").  Deleting from local store");
        m_localStore->remove(ref);
    } else {
        for (auto it = first; it != last; ++it) {
            FileRef& entry = *it->second;
            if (static_cast<std::uint32_t>(entry.version) != revision)
                m_localStore->requested(ref);
            entry.version = static_cast<std::int32_t>(revision);
            // Records the bytes present, so that a later request can resume from there.
            entry.size = static_cast<std::int32_t>(present);
        }
    }
}

} // namespace TW
