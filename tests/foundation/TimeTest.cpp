/*
 * Compares calendar dates, times counted in seconds since 1970 and their conversions through
 * variants with independent references: Python's datetime, GNU date, and tables of fixed cases. A
 * wall-clock text is split into fields and built into a date, while the same text goes to a child
 * process that supplies the expected number or string. The tests therefore need python3 and GNU
 * date on the machine. Those that depend on a zone hold a ScopedTimeZone for their whole body,
 * because the zone is a setting of the process and not of a single date.
 */
#include "foundation/Time.h"
#include "foundation/VDictionary.h"
#include "foundation/Variant.h"

#include "support/Run.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace TW;
using TWTest::runCommand;
using TWTest::shellQuote;

namespace {

std::string firstLine(const std::string& command)
{
    std::string out = runCommand(command);
    // Without a newline, find gives npos and substr keeps the whole output.
    return out.substr(0, out.find('\n'));
}

// Seconds since 1970 of a wall-clock text, as GNU date reads it in the given zone.
std::int64_t dateSeconds(const std::string& when, const std::string& zone = "UTC")
{
    // UTC is asked for with -u; another zone becomes a TZ assignment in front of the command, so
    // it holds for that child process alone. If date prints no number, stoll throws and the test
    // fails.
    const std::string zoneArg = zone == "UTC" ? "-u" : "";
    const std::string prefix = zone == "UTC" ? "" : "TZ=" + zone + " ";
    return std::stoll(firstLine(prefix + "date " + zoneArg + " -d " + shellQuote(when) + " +%s"));
}

// The way back from dateSeconds: the @ tells date to read a count of seconds. LC_ALL=C fixes the
// names of days and months and the shape of %x and %X, whatever locale the machine uses.
std::string dateFormat(std::int64_t seconds, const std::string& pattern, const std::string& zone = "UTC")
{
    return firstLine("LC_ALL=C TZ=" + zone + " date -d @" + std::to_string(seconds) + " +" + shellQuote(pattern));
}

struct WallClock {
    int year, month, day, hour, minute, second;
};

WallClock splitWallClock(const std::string& text)
{
    // Zeroed first, so a field that sscanf does not reach stays 0.
    WallClock w{};
    // %d reads decimal even with a leading zero, so "08" is 8 and not a broken octal number.
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &w.year, &w.month, &w.day, &w.hour, &w.minute, &w.second);
    return w;
}

IDate dateOf(const WallClock& w)
{
    return IDate(w.year, w.month, w.day, w.hour, w.minute, w.second);
}

// Sets TZ for the life of the object and restores the previous zone.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The text is copied at once, since the pointer from getenv may become invalid with the
        // setenv that follows.
        if (const char* old = std::getenv("TZ")) {
            m_had = true;
            m_saved = old;
        }
        ::setenv("TZ", zone, 1);
        // Has to come after the environment is changed, so that the new zone is the one picked up.
        // The destructor keeps the same order.
        ITime::initTimeZone();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            ::setenv("TZ", m_saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ITime::initTimeZone();
    }

private:
    // Remembers whether TZ existed at all, as a missing variable must be removed again and not set
    // to some text.
    bool m_had = false;
    std::string m_saved;
};

} // namespace

TEST(IDate, CalendarTableMatchesPythonAndDate)
{
    // Picked for their edges: 1900 is no leap year while 1600 and 2000 are, 1901-12-13 20:45:52 is
    // second -2147483648, and the two times in January 2038 are seconds 2147483647 and 2147483648.
    const std::vector<std::string> dates = {
        "0001-01-01 00:00:00", "1600-02-29 06:00:00", "1899-12-30 00:00:00", "1900-03-01 00:00:00",
        "1901-12-13 20:45:52", "1970-01-01 00:00:00", "2000-01-01 00:00:00", "2000-02-29 12:34:56",
        "2038-01-19 03:14:07", "2038-01-19 03:14:08", "2100-03-01 00:00:00", "2400-12-31 23:59:59",
    };
    // Python's ordinal counts 0001-01-01 as day 1, and adding 1721425 turns it into the Julian day
    // number: 2000-01-01 is 730120, which gives 2451545. repr prints the fraction with enough
    // digits to get the same double back.
    std::string script = "import datetime,sys\n"
                         "base = datetime.datetime(1899, 12, 30)\n"
                         "for s in sys.argv[1:]:\n"
                         "    d = datetime.datetime.strptime(s, '%Y-%m-%d %H:%M:%S')\n"
                         "    print(d.toordinal() + 1721425, repr((d - base) / datetime.timedelta(days=1)))\n";
    std::string command = "python3 -c " + shellQuote(script);
    for (const auto& d : dates)
        command += " " + shellQuote(d);
    // One Python run serves all dates and prints a line for each in the order of the arguments, so
    // the loop below must read them in that same order.
    std::istringstream python(runCommand(command));

    for (const auto& text : dates) {
        SCOPED_TRACE(text);
        int julianDay = 0;
        double ole = 0;
        // Fatal on purpose: after a failed read, the remaining dates would have nothing to be
        // compared with.
        ASSERT_TRUE(python >> julianDay >> ole);
        const WallClock wall = splitWallClock(text);
        const IDate date = dateOf(wall);
        EXPECT_EQ(date.dayNumber(), julianDay);
        EXPECT_DOUBLE_EQ(date.toOleDate(), ole);
        // Back from the day number to the calendar.
        const IDate back = IDate::fromDayNumber(julianDay, date.secondOfDay());
        EXPECT_EQ(back.year(), wall.year);
        EXPECT_EQ(back.month(), wall.month);
        EXPECT_EQ(back.day(), wall.day);
        EXPECT_EQ(back.hour() * 3600 + back.minute() * 60 + back.second(), wall.hour * 3600 + wall.minute * 60 + wall.second);
        // 64-bit seconds: right on both sides of the 32-bit range.
        const std::int64_t seconds = dateSeconds(text);
        EXPECT_EQ(date.toTime(false).seconds(), seconds);
        EXPECT_EQ(IDate(ole), date);
        // Negative times are left out because their UTC breakdown is held at the start of 1970, so
        // they would not give the date back.
        if (seconds >= 0) {
            EXPECT_EQ(IDate(ITime(seconds), false), date);
        }
    }
}

TEST(IDate, WeekdayAndDayOfYearMatchDate)
{
    // Day 0 of the date numbers, a leap day, and the last day of a leap year, where %j has to
    // reach 366.
    for (const char* text : {"1899-12-30 00:00:00", "2000-02-29 12:34:56", "2024-12-31 23:59:59"}) {
        const IDate date = dateOf(splitWallClock(text));
        const std::int64_t seconds = dateSeconds(text);
        EXPECT_EQ(date.format("%a %A %j %b"), dateFormat(seconds, "%a %A %j %b")) << text;
    }
}

TEST(IDate, EdgeCases)
{
    struct Case {
        IDate date;
        int year, month, day, secondOfDay;
    };
    // Two fallbacks appear here. Fields that name no real day give 1970-01-01, while numbers that
    // are no usable day give the empty date, 1899-12-30. Too much time of day carries over: 1500
    // minutes are 90000 seconds, which is one day and 3600 seconds. The carry starts above 86400,
    // so 24:00:00 stays on its own day.
    const Case cases[] = {
        {IDate(2000, 1, 1, 0, 0, 0), 2000, 1, 1, 0},
        {IDate(2001, 2, 29, 0, 0, 0), 1970, 1, 1, 0}, // no such day
        {IDate(1900, 2, 29, 0, 0, 0), 1970, 1, 1, 0},
        {IDate(2000, 2, 29, 0, 0, 0), 2000, 2, 29, 0},
        {IDate(2020, 5, 1, 24, 0, 0), 2020, 5, 1, 86400}, // exactly a day stays
        {IDate(2020, 5, 1, 24, 0, 1), 2020, 5, 2, 1},
        {IDate(2020, 5, 1, 0, 1500, 0), 2020, 5, 2, 3600},
        {IDate(2020, 13, 1, 0, 0, 0), 1970, 1, 1, 0}, // month outside the table
        {IDate(2020, 0, 1, 0, 0, 0), 1970, 1, 1, 0},
        {IDate(0.5), 1899, 12, 30, 43200},
        {IDate(36526.0), 2000, 1, 1, 0},
        {IDate(), 1899, 12, 30, 0},
        {IDate(std::nan("")), 1899, 12, 30, 0},
        {IDate(1e300), 1899, 12, 30, 0},
        // Arguments are cut to 16 bits: 65536 + 2000 is the year 2000.
        {IDate(65536 + 2000, 1, 1, 0, 0, 0), 2000, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date.format("%Y-%m-%d %H:%M:%S"));
        EXPECT_EQ(c.date.year(), c.year);
        EXPECT_EQ(c.date.month(), c.month);
        EXPECT_EQ(c.date.day(), c.day);
        EXPECT_EQ(c.date.secondOfDay(), c.secondOfDay);
    }
    // The Julian day number, the same count that the Python script arrives at.
    EXPECT_EQ(IDate(2000, 1, 1, 0, 0, 0).dayNumber(), 2451545);
    EXPECT_EQ(IDate().dayNumber(), IDate::EmptyDay);
}

TEST(IDate, FieldsFollowTheDayNumber)
{
    IDate date(2000, 1, 1, 0, 0, 0);
    // Read before set as well, so that a field remembered from the old day would show up in the
    // checks that follow.
    EXPECT_EQ(date.year(), 2000);
    date.set(2024, 2, 29, 23, 59, 59);
    EXPECT_EQ(date.year(), 2024);
    EXPECT_EQ(date.month(), 2);
    EXPECT_EQ(date.day(), 29);
    EXPECT_EQ(date.hour(), 23);
    EXPECT_EQ(date.minute(), 59);
    EXPECT_EQ(date.second(), 59);
    const IDate copy = IDate::fromDayNumber(date.dayNumber(), date.secondOfDay());
    EXPECT_EQ(copy, date);
    EXPECT_EQ(copy.day(), 29);
    // Order goes by the day first and by the second within it, so 23:00 on the 28th still comes
    // before midnight on the 29th.
    EXPECT_LT(IDate(2024, 2, 29, 0, 0, 0), IDate(2024, 2, 29, 0, 0, 1));
    EXPECT_LT(IDate(2024, 2, 28, 23, 0, 0), IDate(2024, 2, 29, 0, 0, 0));
}

TEST(ITime, FormatMatchesDateInUtc)
{
    // From the epoch over a leap day in 2000 and both sides of the 32-bit limit to 2100-03-01 and
    // the first day of the year 3000.
    for (std::int64_t seconds : {0LL, 951827696LL, 2147483647LL, 2147483648LL, 4107542400LL, 32503680000LL}) {
        SCOPED_TRACE(seconds);
        const ITime time(seconds);
        for (const char* pattern : {"%m/%d/%Y %H:%M:%S", "%x %X", "%Y-%m-%dT%H:%M:%S %a %j"})
            EXPECT_EQ(time.format(pattern, true), dateFormat(seconds, pattern));
        const IDate date(time, false);
        EXPECT_EQ(date.format("%m/%d/%Y %H:%M:%S"), dateFormat(seconds, "%m/%d/%Y %H:%M:%S"));
        EXPECT_EQ(date.toTime(false), time);
    }
}

TEST(ITime, NegativeTimeBreaksDownAsTheEpochInUtc)
{
    EXPECT_EQ(ITime(-5).format("%Y", true), "1970");
    std::tm tm;
    // 400 days before the epoch lies in 1968, yet the breakdown succeeds and gives day 0 of 1970
    // (tm_year counts from 1900).
    ASSERT_TRUE(ITime(-86400 * 400).toUtcTm(tm));
    EXPECT_EQ(tm.tm_year, 70);
    EXPECT_EQ(tm.tm_yday, 0);
    EXPECT_EQ(IDate(ITime(-1), false), IDate(1970, 1, 1, 0, 0, 0));
}

TEST(ITime, UnconvertibleTimeGivesDateError)
{
    // So many seconds make a year that does not fit the int in std::tm, so no breakdown exists.
    // The failure has three faces: a fixed text from format, -1 in the tm fields, and the empty
    // date.
    const ITime far(INT64_MAX);
    EXPECT_EQ(far.format("%Y", true), "<Date Error>");
    EXPECT_EQ(far.format("%Y", false), "<Date Error>");
    std::tm tm;
    EXPECT_FALSE(far.toLocalTm(tm));
    EXPECT_EQ(tm.tm_year, -1);
    EXPECT_EQ(tm.tm_mday, -1);
    EXPECT_EQ(IDate(far, true), IDate());
}

TEST(ITime, MillisecondsUntil)
{
    const ITime now(1'700'000'000);
    ITime ahead = now;
    ahead.addSeconds(2);
    EXPECT_EQ(ahead.millisecondsUntil(now), 2000);
    EXPECT_EQ(now.millisecondsUntil(ahead), 0);
    EXPECT_EQ(now.millisecondsUntil(now), 0);
    // Past the 32-bit range of milliseconds the wait is held at the largest count.
    EXPECT_EQ(ITime(now.seconds() + 2'147'483).millisecondsUntil(now), 2'147'483'000);
    // One second more than the line above would be 2147484000 ms, past INT32_MAX at 2147483647, so
    // the result stops there.
    EXPECT_EQ(ITime(now.seconds() + 2'147'484).millisecondsUntil(now), INT32_MAX);
    // The plain difference of these two does not fit 64 bits, so the limit has to hold without
    // relying on that subtraction.
    EXPECT_EQ(ITime(INT64_MAX).millisecondsUntil(ITime(INT64_MIN)), INT32_MAX);
    // On the real clock: a past time never waits.
    EXPECT_EQ(ITime(0).millisecondsUntil(), 0);
    // An hour is 3600000 ms; the lower bound leaves 100 seconds for a slow machine.
    EXPECT_GT(ITime(ITime().seconds() + 3600).millisecondsUntil(), 3'500'000);
}

TEST(ITime, CurrentTimeMatchesTheClock)
{
    const std::int64_t before = std::stoll(firstLine("date +%s"));
    const std::int64_t now = ITime().seconds();
    EXPECT_GE(now, before);
    // Starting the child process takes time, so the clock may have moved on; a minute is allowed
    // for that.
    EXPECT_LE(now, before + 60);
    EXPECT_EQ(currentLocalYear(), std::stoi(firstLine("date +%Y")));
}

TEST(IDate, ParsesDateText)
{
    struct Case {
        const char* text;
        int currentYear;
        const char* expected; // %Y-%m-%d %H:%M:%S
    };
    // The current year is passed in, so the results do not change as time goes by. Seen from 2025,
    // 75 becomes 2075, exactly 50 years ahead, while 76 would be 51 ahead and becomes 1976. Seen
    // from 2080, 30 stays 2030 but 29 moves up to 2129. PM adds 12 to the hours 1 to 11 and leaves
    // 0, 12 and 13 as they are. In "2024-06-01" the first number is read as the month, which does
    // not exist.
    const Case cases[] = {
        {"12/25/2024 08:30:15", 2025, "2024-12-25 08:30:15"},
        {"12-25-2024", 2025, "2024-12-25 00:00:00"},
        {"  3 / 4 /  2024  5:6 ", 2025, "2024-03-04 05:06:00"},
        // Two-digit years land within 50 years of the current year.
        {"1/2/03", 2025, "2003-01-02 00:00:00"},
        {"1/2/75", 2025, "2075-01-02 00:00:00"},
        {"1/2/76", 2025, "1976-01-02 00:00:00"},
        {"1/2/99", 2025, "1999-01-02 00:00:00"},
        {"1/2/29", 2080, "2129-01-02 00:00:00"},
        {"1/2/30", 2080, "2030-01-02 00:00:00"},
        {"1/2/0", 1999, "2000-01-02 00:00:00"},
        // AM and PM: noon stays noon, midnight is hour 0.
        {"6/1/2024 12:30:00 PM", 2025, "2024-06-01 12:30:00"},
        {"6/1/2024 12:30:00 am", 2025, "2024-06-01 00:30:00"},
        {"6/1/2024 1:05:00 pm", 2025, "2024-06-01 13:05:00"},
        {"6/1/2024 11:59:59 PM", 2025, "2024-06-01 23:59:59"},
        {"6/1/2024 11:59:59 AM", 2025, "2024-06-01 11:59:59"},
        {"6/1/2024 13:00:00 PM", 2025, "2024-06-01 13:00:00"},
        {"6/1/2024 0:10:00 PM", 2025, "2024-06-01 00:10:00"},
        // Unusable text: no month gives 1970-01-01.
        {"", 2025, "1970-01-01 00:00:00"},
        {"yesterday", 2025, "1970-01-01 00:00:00"},
        {"2024-06-01", 2025, "1970-01-01 00:00:00"},
        {"6/31/2024", 2025, "1970-01-01 00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IDate::parse(c.text, c.currentYear).format("%Y-%m-%d %H:%M:%S"), c.expected);
    }
}

TEST(IDate, LocalTimeInBerlinMatchesDate)
{
    ScopedTimeZone zone("Europe/Berlin");
    // Winter and summer time, the first hour after the clocks jump from 2 to 3 in March 2021, and
    // years before 1970 and beyond 2038.
    for (const char* text :
         {"2021-01-15 08:00:00", "2021-07-01 12:00:00", "2021-03-28 03:30:00", "2040-07-03 12:00:00",
          "1960-06-01 12:00:00", "2100-03-01 00:00:00"}) {
        SCOPED_TRACE(text);
        const std::int64_t seconds = dateSeconds(text, "Europe/Berlin");
        const IDate local = dateOf(splitWallClock(text));
        EXPECT_EQ(local.toTime(true).seconds(), seconds);
        // The text from 1960 takes part here too: local conversion handles negative times, unlike
        // the UTC breakdown.
        EXPECT_EQ(IDate(ITime(seconds), true), local);
        EXPECT_EQ(ITime(seconds).format("%x %X %Z"), dateFormat(seconds, "%x %X %Z", "Europe/Berlin"));
        // UTC stays UTC whatever the zone (negative times break down as 1970).
        if (seconds >= 0) {
            EXPECT_EQ(ITime(seconds).format("%H:%M", true), dateFormat(seconds, "%H:%M"));
        }
    }
}

TEST(IVariant, TimesConvertThroughLocalTimeInBerlin)
{
    ScopedTimeZone zone("Europe/Berlin");
    // Noon in Berlin in July is 10:00 UTC. The two hours between them tell in the checks below
    // whether a conversion went by local time or by UTC.
    const std::int64_t summer = dateSeconds("2021-07-01 12:00:00", "Europe/Berlin");
    // Text and date numbers are read as local time.
    EXPECT_EQ(IVariant("7/1/2021 12:00:00").toTime().seconds(), summer);
    EXPECT_EQ(IVariant("7/1/2021 12:00:00 PM").toTime().seconds(), summer);
    EXPECT_EQ(IVariant(IDate(2021, 7, 1, 12, 0, 0).toOleDate()).toTime().seconds(), summer);
    // A date converts as UTC; a time prints as local time.
    EXPECT_EQ(IVariant(IDate(2021, 7, 1, 12, 0, 0)).toTime().seconds(), dateSeconds("2021-07-01 12:00:00"));
    EXPECT_EQ(IVariant(ITime(summer)).toString(), dateFormat(summer, "%m/%d/%Y %H:%M:%S", "Europe/Berlin"));
    // The number of a time is the number of its UTC date.
    EXPECT_DOUBLE_EQ(IVariant(ITime(summer)).toDouble(), IDate(2021, 7, 1, 10, 0, 0).toOleDate());
    // Round trip of a time through its text.
    IVariant v{ITime(summer)};
    // The text carries no zone. The second survives because both printing and reading use local
    // time; if either one used UTC, it would come back two hours off.
    v.convertTo(IVariant::TString);
    v.convertTo(IVariant::TTime);
    EXPECT_EQ(v.toTime().seconds(), summer);
}

TEST(IDateNumber, FractionsBeforeDayZeroAndRoundingToTheNextDay)
{
    // Linear day numbers: -0.25 is six in the evening of the day before day 0.
    EXPECT_EQ(IDate(-0.25), IDate(1899, 12, 29, 18, 0, 0));
    // The whole part is rounded down, not towards zero: -1.75 is day -2 plus 0.25, so 6:00 on
    // 1899-12-28.
    EXPECT_EQ(IDate(-1.75), IDate(1899, 12, 28, 6, 0, 0));
    // A fraction that rounds to a whole day is the next day's midnight, never second 86400.
    const IDate rounded(1.0 - 1e-9);
    // The number lies about 86 microseconds before midnight, which rounds to second 86400 and has
    // to carry into the day. This differs from a date built from the fields 24:00:00, which keeps
    // 86400.
    EXPECT_EQ(rounded, IDate(1899, 12, 31, 0, 0, 0));
    EXPECT_EQ(rounded.secondOfDay(), 0);
    // Writing and reading a number is stable, before and after day 0.
    for (double number : {-700000.3, -0.5, 0.0, 44197.75, 2958465.999988426}) {
        // The first reading rounds to whole seconds. From then on a trip through the number must
        // not move the date, even next to the end of the year 9999.
        const IDate once(number);
        EXPECT_EQ(IDate(once.toOleDate()), once) << number;
    }
}
