// The Date natives as the interpreter calls them: comparisons, day arithmetic, week
// days, local seconds and formatting on date arrays, under a time zone of the
// test's choosing (daylight saving included), and the services' time for now.
#include "NativeTestSupport.h"

#include "foundation/Time.h"
#include "natives/DateArrays.h"
#include "natives/NativeArgs.h"
#include "ovo/JObject.h"
#include "services/IAdmin.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>

using namespace TW;
using namespace NativesTest;

namespace {

const char* const kDate = "com.tarnwick.Date";

// The process's TZ for the life of the scope.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
        ITime::initTimeZone();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;
    ~TimeZone()
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ITime::initTimeZone();
    }

private:
    std::optional<std::string> m_old;
};

// The admin client's clock held at a time for the life of the scope.
class HeldClock {
public:
    explicit HeldClock(std::int64_t seconds)
        : m_old(IAdmin::setClock(IAdmin::Clock{[seconds] { return ITime(seconds); }, {}}))
    {
    }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;
    ~HeldClock() { IAdmin::setClock(m_old); }

private:
    IAdmin::Clock m_old;
};

// Seconds of a UTC date and time, worked out by the C library.
std::int64_t utcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&tm));
}

class DateNatives : public ::testing::Test {
protected:
    std::int32_t ints(const std::vector<std::int32_t>& values)
    {
        const std::int32_t h = n.vm->newArray(static_cast<std::int32_t>(values.size()), JType::Int);
        auto* a = static_cast<JArray*>(n.vm->entryOf(h)->data);
        if (!values.empty())
            std::memcpy(a->bytes(), values.data(), values.size() * 4);
        return h;
    }
    std::vector<std::int32_t> intsOf(std::int32_t h)
    {
        auto* a = static_cast<JArray*>(n.vm->entryOf(h)->data);
        std::vector<std::int32_t> out(a->length());
        std::memcpy(out.data(), a->bytes(), out.size() * 4);
        return out;
    }
    std::vector<std::int32_t> now() { return intsOf(n.one(kDate, "now", {})); }

    Natives n;
};

TEST_F(DateNatives, CompareAndDaysLaterOnDayNumbersAndSecondsOfTheDay)
{
    struct Row {
        const char* what;
        std::vector<std::int32_t> a, b;
        int compare, daysLater;
    };
    const Row rows[] = {
        {"equal", {117, 0, 1, 10, 20, 30}, {117, 0, 1, 10, 20, 30}, 0, 0},
        {"a day earlier", {117, 0, 1, 0, 0, 0}, {117, 0, 2, 0, 0, 0}, -1, -1},
        {"a day later", {117, 0, 2, 0, 0, 0}, {117, 0, 1, 0, 0, 0}, 1, 1},
        {"a second earlier", {117, 0, 1, 23, 59, 58}, {117, 0, 1, 23, 59, 59}, -1, 0},
        {"across February of a leap year", {100, 2, 1, 0, 0, 0}, {100, 1, 1, 0, 0, 0}, 1, 29},
        {"across years", {118, 0, 1, 0, 0, 0}, {117, 0, 1, 12, 0, 0}, 1, 365},
        {"hours carried into the next day", {117, 0, 1, 25, 0, 0}, {117, 0, 2, 1, 0, 0}, 0, 0},
        // Each element is read as 16 bits: 65536 more is the same field.
        {"16-bit fields", {117 + 65536, 0, 1 + 65536, 0, 0, 0}, {117, 0, 1, 0, 0, 0}, 0, 0},
        {"extra elements ignored", {117, 0, 1, 0, 0, 0, 99}, {117, 0, 1, 0, 0, 0}, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(n.one(kDate, "compare", {ints(r.a), ints(r.b)}), r.compare);
        EXPECT_EQ(n.one(kDate, "daysLater", {ints(r.a), ints(r.b)}), r.daysLater);
    }
}

TEST_F(DateNatives, DaysInMonthWithGregorianLeapYears)
{
    struct Row {
        std::int32_t year, month, days;
    };
    const Row rows[] = {{100, 1, 29}, {200, 1, 28},  {117, 1, 28},     {116, 1, 29},     {-300, 1, 29}, {117, 0, 31},
                        {117, 3, 30}, {117, 11, 31}, {INT_MAX, 1, 28}, {INT_MIN, 0, 31}, {117, 12, 0},  {117, -1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.year) + "/" + std::to_string(r.month));
        EXPECT_EQ(n.one(kDate, "daysInMonth", {r.year, r.month}), r.days);
    }
}

TEST_F(DateNatives, WeekDaysAsTheCLibraryHasThem)
{
    const std::vector<std::vector<std::int32_t>> dates = {
        {117, 0, 1, 0, 0, 0}, {117, 0, 1, 23, 59, 59}, {100, 1, 29, 12, 0, 0}, {70, 0, 1, 0, 0, 0},
        {0, 0, 1, 0, 0, 0},   {200, 11, 31, 0, 0, 0},  {124, 6, 4, 8, 0, 0},
    };
    for (const auto& d : dates) {
        SCOPED_TRACE(std::to_string(d[0]) + "-" + std::to_string(d[1]) + "-" + std::to_string(d[2]));
        const std::time_t t = static_cast<std::time_t>(utcSeconds(d[0] + 1900, d[1] + 1, d[2]));
        std::tm tm{};
        ASSERT_NE(::gmtime_r(&t, &tm), nullptr);
        EXPECT_EQ(n.one(kDate, "getWeekDay", {ints(d)}), tm.tm_wday);
    }
    // 1 January 2017 was a Sunday.
    EXPECT_EQ(n.one(kDate, "getWeekDay", {ints({117, 0, 1, 0, 0, 0})}), 0);
}

TEST_F(DateNatives, GetTimeTakesFullIntsAsLocalTime)
{
    {
        TimeZone utc("UTC");
        EXPECT_EQ(n.one(kDate, "getTime", {ints({117, 0, 1, 0, 0, 0})}), utcSeconds(2017, 1, 1));
        // Full ints: seconds past a minute and days past a month carry as mktime carries them.
        EXPECT_EQ(n.one(kDate, "getTime", {ints({117, 0, 1, 0, 0, 100000})}), utcSeconds(2017, 1, 1) + 100000);
        EXPECT_EQ(n.one(kDate, "getTime", {ints({117, 0, 32, 0, 0, 0})}), utcSeconds(2017, 2, 1));
    }
    TimeZone berlin("Europe/Berlin");
    struct Row {
        const char* what;
        std::vector<std::int32_t> date;
        std::int64_t utc;
    };
    const Row rows[] = {
        {"winter", {117, 0, 15, 12, 0, 0}, utcSeconds(2017, 1, 15, 11)},
        {"summer", {117, 6, 15, 12, 0, 0}, utcSeconds(2017, 7, 15, 10)},
        {"before the change", {117, 2, 26, 1, 30, 0}, utcSeconds(2017, 3, 26, 0, 30)},
        {"after the change", {117, 2, 26, 3, 30, 0}, utcSeconds(2017, 3, 26, 1, 30)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(n.one(kDate, "getTime", {ints(r.date)}), static_cast<std::int32_t>(r.utc));
    }
    // 02:30 on 26 March 2017 does not exist there; the C library makes it one of the
    // times beside the gap.
    const std::int32_t gap = n.one(kDate, "getTime", {ints({117, 2, 26, 2, 30, 0})});
    EXPECT_TRUE(gap == utcSeconds(2017, 3, 26, 0, 30) || gap == utcSeconds(2017, 3, 26, 1, 30)) << gap;
}

TEST_F(DateNatives, ToStringFormatsAsLocalTime)
{
    TimeZone berlin("Europe/Berlin");
    const std::int32_t date = ints({117, 0, 1, 9, 5, 7});
    EXPECT_EQ(n.text(kDate, "toString", {date, n.str("%Y-%m-%d %H:%M:%S %Z")}), "2017-01-01 09:05:07 CET");
    EXPECT_EQ(n.text(kDate, "toString", {ints({117, 6, 1, 9, 5, 7}), n.str("%H:%M %Z")}), "09:05 CEST");
    // Empty or null format: "%x %X".
    const std::string expected(ITime(utcSeconds(2017, 1, 1, 8, 5, 7)).format("%x %X").view());
    EXPECT_EQ(n.text(kDate, "toString", {date, n.str("")}), expected);
    EXPECT_EQ(n.text(kDate, "toString", {date, 0}), expected);
    // 16-bit fields, as compare reads them.
    EXPECT_EQ(n.text(kDate, "toString", {ints({117 + 65536, 0, 1, 9, 5, 7}), n.str("%Y")}), "2017");
    // The gap of 26 March 2017: the C library moves 02:30 beside it.
    const std::string gap = n.text(kDate, "toString", {ints({117, 2, 26, 2, 30, 0}), n.str("%H:%M")});
    EXPECT_TRUE(gap == "01:30" || gap == "03:30") << gap;
}

TEST_F(DateNatives, NowIsTheServicesTimeBrokenDownAsLocalTime)
{
    TimeZone berlin("Europe/Berlin");
    // 00:30 UTC on 26 March 2017: 01:30 in Berlin, an hour before the change.
    HeldClock clock(utcSeconds(2017, 3, 26, 0, 30));
    const std::int64_t oldSkew = IAdmin::getServerTimeSkew();
    IAdmin::serverTimeSkew(0);
    EXPECT_EQ(now(), (std::vector<std::int32_t>{117, 2, 26, 1, 30, 0}));
    // An hour of skew later the clocks have gone forward.
    IAdmin::serverTimeSkew(3600);
    EXPECT_EQ(now(), (std::vector<std::int32_t>{117, 2, 26, 3, 30, 0}));
    IAdmin::serverTimeSkew(-3600);
    EXPECT_EQ(now(), (std::vector<std::int32_t>{117, 2, 26, 0, 30, 0}));
    IAdmin::serverTimeSkew(-86400 - 3600);
    EXPECT_EQ(now(), (std::vector<std::int32_t>{117, 2, 25, 0, 30, 0}));
    IAdmin::serverTimeSkew(oldSkew);
    // Each new call, a new array.
    const std::int32_t first = n.one(kDate, "now", {});
    EXPECT_NE(n.one(kDate, "now", {}), first);
}

TEST_F(DateNatives, ShortNullAndForeignArraysAreTheNativeFailure)
{
    const std::int32_t good = ints({117, 0, 1, 0, 0, 0});
    const std::int32_t bad[] = {0, ints({117, 0, 1, 0, 0}), ints({}), n.str("117 0 1 0 0 0"),
                                n.vm->newArray(6, JType::Short)};
    for (const std::int32_t b : bad) {
        SCOPED_TRACE(b);
        EXPECT_TRUE(n.fails(kDate, "compare", {good, b}));
        EXPECT_TRUE(n.fails(kDate, "compare", {b, good}));
        EXPECT_TRUE(n.fails(kDate, "daysLater", {b, good}));
        EXPECT_TRUE(n.fails(kDate, "getWeekDay", {b}));
        EXPECT_TRUE(n.fails(kDate, "getTime", {b}));
        EXPECT_TRUE(n.fails(kDate, "toString", {b, n.str("%Y")}));
    }
}

// What the other natives hand out for a time: six -1 when it cannot be broken down.
TEST_F(DateNatives, TimesBreakDownIntoDateArraysOrSixMinusOnes)
{
    TimeZone utc("UTC");
    EXPECT_EQ(localDateFields(ITime(utcSeconds(2017, 1, 1, 13, 14, 15))), (DateFields{117, 0, 1, 13, 14, 15}));
    EXPECT_EQ(localDateFields(ITime(INT64_MAX)), (DateFields{-1, -1, -1, -1, -1, -1}));
    std::int32_t slots[4] = {};
    NativeArgs a(n.vm->natives(), slots);
    retDateArray(a, ITime(INT64_MAX));
    EXPECT_EQ(intsOf(slots[0]), (std::vector<std::int32_t>{-1, -1, -1, -1, -1, -1}));
}

} // namespace
