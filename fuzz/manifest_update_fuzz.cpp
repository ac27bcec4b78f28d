// A newer manifest, as an update server could send it, compared with a fixed installed
// one. It may be refused or throw IException, but no entry whose path leads outside its
// location folder may reach the lists the update stages from (new, updated, pruned).
#include "foundation/IException.h"
#include "foundation/ManifestFile.h"
#include "services/AppUpdate.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

using namespace TW;

namespace {

const char* const kInstalledManifest = "[ Header ]\nformat = 2\nversion = 1\n\n"
                                       "[ tarnwick.man ]\ntype = MAN\nversion = 1\n\n"
                                       "[ readme.txt ]\nversion = 1\n\n"
                                       "[ tarnwick ]\ntype = EXE\nversion = 1\n\n"
                                       "[ gone.txt ]\nversion = 1\nlocation = DATA\nrelativePath = sub\n";

class ComparingUpdate : public IAppUpdate {
public:
    ComparingUpdate() : IAppUpdate(Scripted{}) {}
};

std::string slashed(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Lexically below the folder, component by component.
bool staysUnder(const TWString& path, int location)
{
    const std::filesystem::path root = std::filesystem::path(slashed(ManifestFile::locationFolder(location).std()));
    const std::filesystem::path full = std::filesystem::path(slashed(path.std())).lexically_normal();
    auto r = root.begin();
    auto p = full.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == full.end() || *p != *r)
            return false;
    return p != full.end();
}

void checkStaged(const IAppUpdate::EntryMap& entries)
{
    for (const auto& [name, kept] : entries) {
        ManifestFileEntry entry = kept;
        if (!entry.pathIsSafe() || !staysUnder(entry.path(), entry.location()))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool roots = [] {
        ManifestFile::setLocationFolders("/fuzz/app", "/fuzz/data", "/fuzz/app", "/fuzz/cache");
        return true;
    }();
    (void)roots;
    auto update = makeCounted<ComparingUpdate>();
    update->installedManifest().parseText(kInstalledManifest, "installed");
    ManifestFile newer;
    newer.parseText(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    try {
        if (!update->compareWith(newer))
            return 0;
    } catch (const IException&) {
        return 0;
    }
    checkStaged(update->newFiles());
    checkStaged(update->updatedFiles());
    checkStaged(update->prunedFiles());
    return 0;
}
