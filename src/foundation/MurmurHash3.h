#pragma once
// MurmurHash3, x86 32-bit variant, unchanged: hash tables keyed by paths use it.
#include <cstddef>
#include <cstdint>

namespace TW {

void murmurHash3_x86_32(const void* data, std::size_t length, std::uint32_t seed, std::uint32_t& hash);

inline std::uint32_t murmurHash3_x86_32(const void* data, std::size_t length, std::uint32_t seed = 0)
{
    std::uint32_t hash;
    murmurHash3_x86_32(data, length, seed, hash);
    return hash;
}

} // namespace TW
