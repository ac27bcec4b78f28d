/*
 * Binds the static date natives, which keep no state between calls and take their times from date
 * arrays or the server clock. Comparison, day difference, weekday and formatting read their arrays
 * as 16-bit dates through dateOfArrayArg. The conversion to seconds takes the full ints instead,
 * so an element beyond 16 bits can give it a different date.
 */
#include "natives/DateNatives.h"

#include "natives/DateArrays.h"
#include "natives/NativeArgs.h"
#include "services/IAdmin.h"

namespace TW {

namespace {

constexpr const char* kDateClass = "com.tarnwick.Date";

// Leap years repeat every 400 years, so the month length needs the year only modulo
// 400 (which keeps any script int clear of overflow).
int monthLengthOf(std::int32_t yearsSince1900, std::int32_t monthFrom0)
{
    // For 124 this is 2024 % 400 = 24, looked up as year 2024. The remainder of a negative year is
    // negative, so -1901 gives -1, then 399, and stays within 2000 to 2399.
    std::int64_t cycle = (static_cast<std::int64_t>(yearsSince1900) + 1900) % 400;
    if (cycle < 0)
        cycle += 400;
    if (monthFrom0 < 0 || monthFrom0 > 11)
        return 0;
    return IDate::monthLength(monthFrom0 + 1, 2000 + static_cast<int>(cycle));
}

} // namespace

void bindDateNatives(NativeBindingTable& t)
{
    const char* c = kDateClass;
    t.bind(c, "now", nativeFn([](NativeArgs& a) { return retDateArray(a, IAdmin::getServerTime()); }));
    t.bind(c, "compare", nativeFn([](NativeArgs& a) {
               const IDate x = dateOfArrayArg(a, 0);
               const IDate y = dateOfArrayArg(a, 1);
               return a.ret(std::int32_t{x < y ? -1 : x == y ? 0 : 1});
           }));
    t.bind(c, "daysLater", nativeFn([](NativeArgs& a) {
               const IDate x = dateOfArrayArg(a, 0);
               const IDate y = dateOfArrayArg(a, 1);
               // First minus second, so swapping the arguments flips the sign.
               return a.ret(static_cast<std::int32_t>(x.dayNumber() - y.dayNumber()));
           }));
    t.bind(c, "daysInMonth",
           nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int32_t>(monthLengthOf(a.i(0), a.i(1)))); }));
    t.bind(c, "getWeekDay", nativeFn([](NativeArgs& a) {
               // The second modulo keeps the result in 0 to 6 for negative days too: -2 gives -2 +
               // 7 = 5.
               const std::int64_t day = static_cast<std::int64_t>(dateOfArrayArg(a, 0).dayNumber()) + 1;
               return a.ret(static_cast<std::int32_t>(((day % 7) + 7) % 7));
           }));
    t.bind(c, "getTime", nativeFn([](NativeArgs& a) {
               // Keeps the low 32 bits: 2147483648 seconds reach the script as -2147483648, while
               // a failed conversion stays -1.
               const auto seconds = static_cast<std::uint64_t>(localTimeOfFields(dateArrayArg(a, 0)));
               return a.ret(static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds)));
           }));
    t.bind(c, "toString", nativeFn([](NativeArgs& a) {
               const IDate date = dateOfArrayArg(a, 0);
               TWString pattern = a.s(1);
               if (pattern.empty())
                   pattern = "%x %X";
               return a.retString(date.toTime(true).format(pattern.c_str()));
           }));
}

} // namespace TW
