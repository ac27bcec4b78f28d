#pragma once
// A folder's files as a store at one version: put into a writable local store, or
// served as they lie.
#include "assets/LocalStore.h"
#include "foundation/TWString.h"
#include "platform/FilesBeneath.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TW {

// Puts the files of a folder into a writable local store at one version, under their
// relative names with '\' as separator. The names that could not be written go to
// failed; false when the folder could not be read (the reason in error).
bool putFolderIntoStore(LocalStore& store, const std::string& dir, std::int32_t version,
                        std::vector<std::string>& failed, std::string& error);

// The files of a folder served where they lie, read-only: nothing is copied and nothing
// written. It holds the names of the folder's regular files when scan() ran (relative,
// '\' as separator), and nothing else whatever a name asks for. A file is opened
// beneath the folder through no link, and served only while its size and modification
// time are those scan() saw: a file swapped for a link, or changed, is not served.
// A file's revision is the one embedded in it (a file with a known signature), else the
// store's version: what a file-system store answers for the same files put into it.
class FolderStore : public LocalStore {
public:
    FolderStore(std::string dir, std::int32_t version);
    ~FolderStore() override;

    // Lists the folder and holds it open; false when it cannot be read (the reason in
    // error). A file too large for a store (4 GiB or more) goes to skipped; links are
    // neither listed nor followed.
    bool scan(std::vector<std::string>& skipped, std::string& error);

    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override;
    CountedPointer<AssetFileHandle> create(const FileRef&) override { return nullptr; }
    bool isWriteable() override { return false; }
    bool remove(const FileRef&) override { return false; }
    bool files(const TWString& folder, std::vector<TWString>& out) override;
    bool publish(const PublishRecord&) override { return false; }

private:
    struct Scanned {
        std::string relative; // '/' between folders
        Platform::FileStamp stamp;
    };

    const std::string m_dir;
    const std::int32_t m_version;
    // The folder as scan() opened it: every file is opened beneath it, through no link.
    int m_root = -1;
    // Name -> the file as scan() saw it; filled once, before the store is shared.
    std::map<TWString, Scanned> m_files;
};

} // namespace TW
