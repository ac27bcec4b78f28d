#pragma once
// The type codes of a tagged value, as property descriptors carry them in the low
// half of their value type. The numbers are stored in files: never renumber.
#include <cstdint>

namespace TW::VariantCode {

inline constexpr std::uint16_t Null = 0;
inline constexpr std::uint16_t Bool = 1;
inline constexpr std::uint16_t Char = 2;
inline constexpr std::uint16_t Short = 3;
inline constexpr std::uint16_t Int = 4;
inline constexpr std::uint16_t Double = 5;
inline constexpr std::uint16_t String = 6;
inline constexpr std::uint16_t Time = 7;
inline constexpr std::uint16_t Date = 8;
inline constexpr std::uint16_t Atom = 9;
inline constexpr std::uint16_t Blob = 10;
inline constexpr std::uint16_t Float = 11;
inline constexpr std::uint16_t Dictionary = 12;
inline constexpr std::uint16_t Array = 13;
inline constexpr std::uint16_t Int64 = 14;
inline constexpr std::uint16_t Object = 15;

} // namespace TW::VariantCode
