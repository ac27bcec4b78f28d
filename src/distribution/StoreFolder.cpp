#include "distribution/StoreFolder.h"

#include "assets/LocalStore.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace TW {

namespace {
constexpr std::uint32_t kStoreFolderPiece = 1u << 20;
}

bool putFolderIntoStore(LocalStore& store, const std::string& dir, std::int32_t version,
                        std::vector<std::string>& failed, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code code;
    std::string buffer;
    for (fs::recursive_directory_iterator it(dir, code), end; !code && it != end; it.increment(code)) {
        if (!it->is_regular_file())
            continue;
        std::string name = fs::relative(it->path(), dir).generic_string();
        std::replace(name.begin(), name.end(), '/', '\\');
        std::ifstream in(it->path(), std::ios::binary);
        buffer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const FileRef ref(name, version, static_cast<std::int32_t>(buffer.size()));
        CountedPointer<AssetFileHandle> handle = store.create(ref);
        bool written = handle && !in.bad();
        for (std::uint32_t at = 0; written && at < buffer.size(); at += kStoreFolderPiece) {
            const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(buffer.size() - at, kStoreFolderPiece));
            written = handle->FileSeekWrite(buffer.data() + at, piece, at) == piece;
        }
        if (written) {
            handle->MarkEOF();
            store.done(ref);
        } else {
            failed.push_back(name);
        }
    }
    if (code) {
        error = code.message();
        return false;
    }
    return true;
}

} // namespace TW
