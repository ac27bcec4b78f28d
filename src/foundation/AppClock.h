#pragma once
// The application clock: milliseconds since start-up, wrapping at 32 bits.
#include <cstdint>
#include <functional>

namespace TW {

std::uint32_t getAppClockMs();
// Replaces the clock (tests drive scene time with it); an empty function restores
// the real one.
// Returns the one installed before (install with ScopedInstall).
std::function<std::uint32_t()> setAppClockSource(std::function<std::uint32_t()> source);

} // namespace TW
