#pragma once
// Byte orders of the request protocol: a message announces its sender's order in
// one header byte, and a reader of the other order swaps every number it reads.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace TW {

namespace ByteOrder {
constexpr int MostSignificantFirst = 0;
constexpr int LeastSignificantFirst = 1;

constexpr int machine()
{
    return std::endian::native == std::endian::little ? LeastSignificantFirst : MostSignificantFirst;
}

// Reverses the bytes of a 1-, 2-, 4- or 8-byte number (floating point included).
template <class T>
    requires std::is_arithmetic_v<T>
T swapped(T value)
{
    if constexpr (sizeof(T) == 1) {
        return value;
    } else {
        using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                     std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
        static_assert(sizeof(U) == sizeof(T));
        U bits;
        std::memcpy(&bits, &value, sizeof bits);
        if constexpr (sizeof(T) == 2)
            bits = __builtin_bswap16(bits);
        else if constexpr (sizeof(T) == 4)
            bits = __builtin_bswap32(bits);
        else
            bits = __builtin_bswap64(bits);
        std::memcpy(&value, &bits, sizeof bits);
        return value;
    }
}

// The value in the given order (or back from it): swapped when that is not this machine's.
template <class T>
T convert(T value, int order)
{
    return order == machine() ? value : swapped(value);
}
} // namespace ByteOrder

} // namespace TW
