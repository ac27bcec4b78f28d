#pragma once
// The 32-bit finishing mix of MurmurHash3: every input bit reaches every output bit,
// so a hash whose low bits index a table spreads names that differ only at one end.

#include <cstdint>

namespace TW::Platform {

constexpr std::uint32_t hashFinalMix32(std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

} // namespace TW::Platform
