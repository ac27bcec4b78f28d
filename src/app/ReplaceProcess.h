#pragma once
// Replaces the running program with another start of a program file: execv of
// an absolute path (no search on PATH), with every descriptor above 2 marked
// close-on-exec first, so the new process inherits nothing but the standard
// streams.
#include "foundation/TWString.h"

#include <string>
#include <vector>

namespace TW {

// Returns only on failure (false): a relative path, no such program, or exec refused.
bool replaceProcess(const TWString& absolutePath, const std::vector<std::string>& arguments);

// Marks every open descriptor above 2 close-on-exec.
void closeDescriptorsOnExec();

} // namespace TW
