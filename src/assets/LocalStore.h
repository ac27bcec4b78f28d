#pragma once
// The base of the stores that hold files on this machine (container files, SQLite
// blobs, plain folders), with the pre-load and publish steps they share.
#include "assets/StoreBackend.h"
#include "foundation/TWString.h"

#include <vector>

namespace TW {

class LocalStore : public StoreBackend {
public:
    bool enabled() override { return true; }
    bool isLocalStore() override { return true; }
    bool isFileStore() override { return false; }
    bool isContainerStore() override { return false; }
    bool isSQLiteStore() override { return false; }

    // Walks the group's missing files while it runs: a file held complete leaves
    // the list; a partial one stays with its size word lowered to the bytes present;
    // a copy of invalid revision (or, when the group validates, a damaged one) is
    // removed and stays listed.
    void preLoad(AssetGroup& group) override;
    // Creates (or finds again) the file and writes the record's bytes at its offset.
    // A record of version -1 is refused.
    bool publish(const PublishRecord& record) override;

    // A new file of ref's name, revision and size, or the partial file of the same
    // name and revision being written; null when it cannot be made.
    virtual CountedPointer<AssetFileHandle> create(const FileRef& ref) = 0;
    virtual bool isWriteable() = 0;
    // Removes the file up to that revision (0 or -1: any revision).
    virtual bool remove(const FileRef& ref) = 0;
    // The names of the files in a folder; false when there are none.
    virtual bool files(const TWString& folder, std::vector<TWString>& out) = 0;
    // A download has completed the file.
    virtual bool done(const FileRef&) { return true; }
    // A download found that the file's revision changed.
    virtual void requested(const FileRef&) {}
};

} // namespace TW
