#pragma once
#include <cstdint>

namespace TW::Platform {

// The kernel's id of the calling thread.
std::uint64_t currentOsThreadId();

} // namespace TW::Platform
