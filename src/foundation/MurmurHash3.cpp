/*
 * Computes a 32-bit hash of a byte range in one pass: whole 4-byte blocks first, then the 0 to 3
 * bytes left over, then the length and a final mix. The result depends on the bytes, the length
 * and the seed alone, not on the machine's byte order.
 */
#include "foundation/MurmurHash3.h"

#include "platform/HashMix.h"

namespace TW {

namespace {

constexpr std::uint32_t rotl32(std::uint32_t x, int r)
{
    // r must lie between 1 and 31: a shift by 32 is undefined.
    return (x << r) | (x >> (32 - r));
}

constexpr std::uint32_t fmix32(std::uint32_t h)
{
    return Platform::hashFinalMix32(h);
}

constexpr std::uint32_t kC1 = 0xcc9e2d51u;
constexpr std::uint32_t kC2 = 0x1b873593u;

constexpr std::uint32_t mixBlock(std::uint32_t k)
{
    k *= kC1;
    k = rotl32(k, 15);
    k *= kC2;
    return k;
}

} // namespace

void murmurHash3_x86_32(const void* data, std::size_t length, std::uint32_t seed, std::uint32_t& hash)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t blocks = length / 4;
    std::uint32_t h = seed;

    // Blocks are read little-endian whatever the machine's order.
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::uint8_t* p = bytes + i * 4;
        const std::uint32_t k = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                                (std::uint32_t(p[3]) << 24);
        h ^= mixBlock(k);
        h = rotl32(h, 13);
        h = h * 5 + 0xe6546b64u;
    }

    const std::uint8_t* tail = bytes + blocks * 4;
    std::uint32_t k = 0;
    // A length of 7 makes one block and leaves bytes 4 to 6, gathered by falling through all three
    // cases. With nothing left over, no case matches and h stays as it is.
    switch (length & 3) {
    case 3:
        k ^= std::uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= std::uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        h ^= mixBlock(k);
    }

    // The published function mixes in the length as a 32-bit int.
    h ^= static_cast<std::uint32_t>(length);
    hash = fmix32(h);
}

} // namespace TW
