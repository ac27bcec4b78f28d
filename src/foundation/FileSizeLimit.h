#pragma once
// Formats that are read whole have a size past which a file cannot be one of them.
// Such a file is refused from its size alone, before any of it is read: reading it
// would cost its whole size in memory and time for nothing.
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

namespace ErrorCode {
constexpr int FileTooLarge = 0x1C03;
} // namespace ErrorCode

// Throws IException FileTooLarge "<name> has <size> bytes, more than a <kind> can
// use (<limit>)" when size is beyond limit.
void checkFileSize(std::uint64_t size, std::uint64_t limit, const char* kind, const TWString& name);

} // namespace TW
