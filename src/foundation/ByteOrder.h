#pragma once
// Byte orders: files and the wire carry numbers in a stated order (0 most
// significant byte first, 1 least significant first); converting swaps them when
// that order is not the machine's. Conversion is its own inverse.
#include "foundation/TWString.h"

#include <bit>
#include <cstdint>
#include <type_traits>

namespace TW {

namespace ByteOrderCode {
constexpr int Big = 0;
constexpr int Little = 1;
} // namespace ByteOrderCode

class ByteOrder {
public:
    static constexpr int MostSignificantFirst = ByteOrderCode::Big;
    static constexpr int LeastSignificantFirst = ByteOrderCode::Little;

    ByteOrder() = default;
    virtual ~ByteOrder() = default;
    ByteOrder(const ByteOrder&) = default;
    ByteOrder& operator=(const ByteOrder&) = default;

    static constexpr int machine()
    {
        return std::endian::native == std::endian::little ? LeastSignificantFirst : MostSignificantFirst;
    }
    static int machineOrder() { return machine(); }
    // The order this converter holds: the machine's.
    int order() const { return machine(); }
    static bool differs(int order) { return order != machine(); }

    // Reverses the bytes of a 1-, 2-, 4- or 8-byte number (floating point included).
    template <class T>
        requires std::is_arithmetic_v<T>
    static T swapped(T value)
    {
        if constexpr (sizeof(T) == 1) {
            return value;
        } else {
            using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                         std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
            U bits = std::bit_cast<U>(value);
            if constexpr (sizeof(T) == 2)
                bits = __builtin_bswap16(bits);
            else if constexpr (sizeof(T) == 4)
                bits = __builtin_bswap32(bits);
            else
                bits = __builtin_bswap64(bits);
            return std::bit_cast<T>(bits);
        }
    }

    // The value in the given order, or back from it.
    template <class T>
        requires std::is_arithmetic_v<T>
    static T convert(T value, int order)
    {
        return differs(order) ? swapped(value) : value;
    }
    // Swaps every UTF-16 unit in place when the orders differ.
    static void convert(TWWString& s, int order)
    {
        if (differs(order))
            for (char16_t& c : s)
                c = swapped(c);
    }

    static std::uint32_t toBigEndian32(std::uint32_t v) { return convert(v, ByteOrderCode::Big); }
    static std::uint32_t toLittleEndian32(std::uint32_t v) { return convert(v, ByteOrderCode::Little); }
};

} // namespace TW
