#pragma once
// Whole asset files read into memory through the asset store, for the image and
// palette readers, which then parse them from a memory stream.
#include "assets/FileRef.h"

#include <cstdint>
#include <optional>
#include <string>

namespace TW {

// The file's bytes; nothing when no store has the file or it is empty. A file of
// more than maxBytes (more than a <kind> can use) is refused unread with
// IException FileTooLarge; a read that fails part way throws the store's
// IException.
std::optional<std::string> readAssetBytes(const FileRef& ref, std::uint64_t maxBytes, const char* kind);

} // namespace TW
