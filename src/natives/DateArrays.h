#pragma once
// Date arrays: the six ints scripts keep a time in, as the C library's local
// breakdown has them: years since 1900, month from 0, day of the month, hour,
// minute, second. Shared by every family of natives that hands out or reads times.
#include "foundation/Time.h"

#include <array>
#include <cstdint>

namespace TW {

class NativeArgs;

inline constexpr int kDateArrayLength = 6;
using DateFields = std::array<std::int32_t, kDateArrayLength>;

// The time broken down as local time; six -1 when it cannot be broken down.
DateFields localDateFields(const ITime& time);
// A new int[] of the fields as the call's result.
std::int32_t* retDateArray(NativeArgs& a, const DateFields& fields);
// A new int[] of the time broken down as local time as the call's result.
std::int32_t* retDateArray(NativeArgs& a, const ITime& time);

// The first six elements of a date array argument as full ints; the native
// failure for null, another kind of array or fewer than six elements.
DateFields dateArrayArg(const NativeArgs& a, int slot);
// The date of a date array argument, each element read as a 16-bit value.
IDate dateOfArrayArg(const NativeArgs& a, int slot);
// The fields taken as local time (daylight saving as the C library decides),
// seconds since 1970 (-1 when they name no time).
std::int64_t localTimeOfFields(const DateFields& fields);

} // namespace TW
