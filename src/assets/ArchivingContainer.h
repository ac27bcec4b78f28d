#pragma once
// A container store that rotates its data file into an archive once per period:
// files still in use are copied back from the archive as downloads ask for them,
// and whatever was not asked for during a whole period goes at the next rotation.
#include "assets/ASArchive.h"
#include "assets/ASContainer.h"

#include <cstdint>

namespace TW {

class ArchivingContainer : public LocalStore {
public:
    // Rotates base + ".twc" into base + "_archive" + ".twc" when the archive is older
    // than the period (seconds), then opens both containers.
    ArchivingContainer(const TWString& path, std::int64_t period);

    bool enabled() override { return m_current->enabled(); }
    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override { return m_current->open(ref, mode); }
    bool publish(const PublishRecord& record) override { return m_current->publish(record); }
    CountedPointer<AssetFileHandle> create(const FileRef& ref) override { return m_current->create(ref); }
    bool isWriteable() override { return m_current->isWriteable(); }
    bool remove(const FileRef& ref) override { return m_current->remove(ref); }
    bool files(const TWString& folder, std::vector<TWString>& out) override;
    // The current container's pre-load, then the archive's over what is left.
    void preLoad(AssetGroup& group) override;
    bool isLocalStore() override { return true; }
    bool isFileStore() override { return false; }
    bool isContainerStore() override { return false; }
    bool isSQLiteStore() override { return false; }
    void flushCache(int) override {}

    const CountedPointer<ASContainer>& current() const { return m_current; }
    const CountedPointer<ASContainer>& archived() const { return m_archived; }

private:
    CountedPointer<ASContainer> m_archived;
    CountedPointer<ASContainer> m_current;
    CountedPointer<ASArchive> m_archive;
};

} // namespace TW
