#pragma once
// A local store over a file-system store that also gives every file it opens, creates
// or completes a second name built from a pattern (its replica), linked to the same
// data: with "%b/%f/%v.ver" each version of each file can be read under a path that
// names it, as a web server would serve it to the HTTP store. A file whose replica
// cannot be linked counts as absent.
#include "assets/ASFileSystem.h"
#include "assets/LocalStore.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace TW {

class TWTimer;

class ASFSReplica : public LocalStore {
public:
    enum LinkType : std::int32_t { SymbolicLinks = 0, HardLinks = 1 };

    // Purges forgotten requests 90 seconds after it is made, then every 180.
    explicit ASFSReplica(const CountedPointer<ASFileSystem>& fileStore);
    ~ASFSReplica() override;

    bool enabled() override { return true; }
    // Through the file store; the replica is linked, and a file that cannot be
    // linked is not returned.
    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override;
    bool isLocalStore() override { return true; }
    bool isFileStore() override { return false; }
    void flushCache(int) override {}
    CountedPointer<AssetFileHandle> create(const FileRef& ref) override;
    bool isWriteable() override;
    // The replicas of the file's versions up to its own, then the file.
    bool remove(const FileRef& ref) override;
    bool files(const TWString& folder, std::vector<TWString>& out) override;
    // Links the completed file, and the highest version requested of it.
    bool done(const FileRef& ref) override;
    void requested(const FileRef& ref) override;

    // Makes the folder when needed; usable when it can be read and written.
    void setReplicaBase(const TWString& path);
    const TWString& replicaBase() const { return m_replicaBase; }
    void setReplicaPattern(const TWString& pattern) { m_replicaPattern = pattern; }
    const TWString& replicaPattern() const { return m_replicaPattern; }
    void setLinkType(std::int32_t type) { m_linkType = type; }
    std::int32_t linkType() const { return m_linkType; }
    bool baseUsable() const { return m_baseUsable; }

    // The pattern expanded for the file ('\' in its name read as '/').
    TWString replicaName(const FileRef& ref) const;
    // True when the replica exists or was linked to the target (any link type but
    // the two makes no link and answers true).
    bool link(const FileRef& ref, const TWString& target);
    // The timer's call: forgets requests made two runs ago or earlier.
    void purgeRequests();
    // Names with a request outstanding.
    std::set<TWString> requestedNames() const;
    // How often purgeRequests has run.
    std::int32_t purgeRuns() const;

private:
    struct Requests {
        std::vector<FileRef> refs;
        std::int32_t tick = 0;
    };
    TWString targetOf(const FileRef& ref) const;
    CountedPointer<AssetFileHandle> linked(const FileRef& ref, CountedPointer<AssetFileHandle> handle);
    // Deletes the replicas of versions 1 to the file's that exist.
    void removeReplicas(const FileRef& ref);

    CountedPointer<ASFileSystem> m_fileStore;
    TWString m_replicaBase;
    TWString m_replicaPattern = "%b/%f/%v.ver";
    bool m_baseUsable = false;
    std::int32_t m_linkType = HardLinks;
    mutable Mutex m_mutex;
    std::int32_t m_tick = 0;
    std::map<TWString, Requests> m_requested;
    std::set<TWString> m_requestedNames;
    std::unique_ptr<TWTimer> m_purgeTimer;
};

} // namespace TW
