/*
 * Moves times between ITime, IDate and the script's six ints, with both directions relying on the
 * same field order, year first and second last. Reading an argument goes through dateArrayArg,
 * which checks the length before the other steps index the fields.
 */
#include "natives/DateArrays.h"

#include "natives/NativeArgs.h"

#include <ctime>

namespace TW {

DateFields localDateFields(const ITime& time)
{
    std::tm tm;
    if (!time.toLocalTm(tm))
        return DateFields{-1, -1, -1, -1, -1, -1};
    return DateFields{tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int32_t* retDateArray(NativeArgs& a, const DateFields& fields)
{
    return a.retInts(std::vector<std::int32_t>(fields.begin(), fields.end()));
}

std::int32_t* retDateArray(NativeArgs& a, const ITime& time)
{
    return retDateArray(a, localDateFields(time));
}

DateFields dateArrayArg(const NativeArgs& a, int slot)
{
    const std::vector<std::int32_t> values = a.intArray(slot);
    // Must come before the copy, which would otherwise read past the end of a short array.
    if (values.size() < static_cast<std::size_t>(kDateArrayLength))
        NativeArgs::fail();
    DateFields fields;
    std::copy_n(values.begin(), kDateArrayLength, fields.begin());
    return fields;
}

IDate dateOfArrayArg(const NativeArgs& a, int slot)
{
    const DateFields f = dateArrayArg(a, slot);
    // Wraps to 16 bits, so 65541 reads as 5, and the additions below cannot overflow.
    const auto cut = [](std::int32_t v) { return static_cast<int>(static_cast<std::int16_t>(v)); };
    return IDate(cut(f[0]) + 1900, cut(f[1]) + 1, cut(f[2]), cut(f[3]), cut(f[4]), cut(f[5]));
}

std::int64_t localTimeOfFields(const DateFields& fields)
{
    std::tm tm{};
    tm.tm_year = fields[0];
    tm.tm_mon = fields[1];
    tm.tm_mday = fields[2];
    tm.tm_hour = fields[3];
    tm.tm_min = fields[4];
    tm.tm_sec = fields[5];
    // mktime also carries fields out of range: month 0, day 32 counts as 1 February.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

} // namespace TW
