#pragma once
// The format version of a cache folder: its file "version" holds one compact unsigned
// integer. A folder of another format (or none) is emptied and marked with the current
// one before its index files are opened.
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

// Whether the folder's "version" holds the version; found gets the number read (0 when
// the file is missing or unreadable).
bool cacheFolderCurrent(const TWString& folder, std::uint32_t version, std::uint32_t& found);
// Deletes everything in the folder at any depth (links as links: nothing they point to),
// makes the folder again when it went, and writes the version. False when the version
// could not be written.
bool resetCacheFolder(const TWString& folder, std::uint32_t version);

} // namespace TW
