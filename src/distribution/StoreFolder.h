#pragma once
// Puts the files of a folder into a writable local store at one version, under their
// relative names with '\' as separator.
#include "foundation/TWString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TW {

class LocalStore;

// The names that could not be written go to failed; false when the folder could not
// be read (the reason in error).
bool putFolderIntoStore(LocalStore& store, const std::string& dir, std::int32_t version,
                        std::vector<std::string>& failed, std::string& error);

} // namespace TW
