#include "graphics/AssetBytes.h"

#include "assets/ResStorage.h"
#include "foundation/FileSizeLimit.h"

namespace TW {

std::optional<std::string> readAssetBytes(const FileRef& ref, std::uint64_t maxBytes, const char* kind)
{
    ResStorage storage(ref, false);
    if (!storage.handle() && !storage.unpacked())
        return std::nullopt;
    const std::uint64_t size = storage.size();
    if (size == 0)
        return std::nullopt;
    checkFileSize(size, maxBytes, kind, ref.name);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const std::size_t n = storage.read(bytes.data() + have, bytes.size() - have);
        if (n == 0)
            break;
        have += n;
    }
    // A file shorter than its size claims is read as far as it goes; the
    // parsers find what is missing.
    bytes.resize(have);
    return bytes;
}

} // namespace TW
