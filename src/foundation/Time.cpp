/*
 * Converts between second counts, Julian day numbers, calendar fields, OLE date numbers and text.
 * The instant class leans on the C library for its breakdowns, while the date class does its own
 * Gregorian arithmetic and turns to the library for local time and strftime. A date is held as a
 * day number plus a second of the day; year, month and day are a cache that goes stale when the
 * day number is set and is refilled by the getters. The constructors from fields and the text
 * parser end in set, so range handling sits there and in dayNumberOf.
 */
#include "foundation/Time.h"

#include "foundation/TextNumbers.h"

#include <climits>
#include <cmath>
#include <time.h>

namespace TW {

namespace {

void markFailed(std::tm& out)
{
    // Zeroing the whole struct first also covers platform fields such as the zone offset, which
    // the lines below do not set.
    out = std::tm{};
    out.tm_sec = out.tm_min = out.tm_hour = out.tm_mday = out.tm_mon = out.tm_year = -1;
    out.tm_wday = out.tm_yday = out.tm_isdst = -1;
}

TWString strftimeText(const char* pattern, const std::tm& tm)
{
    if (!pattern)
        return TWString();
    char buffer[128];
    // strftime returns 0 when the text and its terminator do not fit, so an overlong result
    // becomes an empty string. The buffer contents are then unspecified, which is why the length
    // is taken from n.
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return TWString(buffer, n);
}

} // namespace

// ---- ITime -------------------------------------------------------------------

ITime::ITime() : m_seconds(static_cast<std::int64_t>(std::time(nullptr))) {}

void ITime::initTimeZone()
{
    ::tzset();
}

bool ITime::toUtcTm(std::tm& out) const
{
    const time_t t = m_seconds < 0 ? 0 : static_cast<time_t>(m_seconds);
    if (!::gmtime_r(&t, &out)) {
        markFailed(out);
        return false;
    }
    return true;
}

bool ITime::toLocalTm(std::tm& out) const
{
    // Negative seconds go through unchanged, unlike in toUtcTm, so times before 1970 keep their
    // local date.
    const time_t t = static_cast<time_t>(m_seconds);
    if (!::localtime_r(&t, &out)) {
        markFailed(out);
        return false;
    }
    return true;
}

TWString ITime::format(const char* pattern, bool utc) const
{
    std::tm tm;
    if (!(utc ? toUtcTm(tm) : toLocalTm(tm)))
        return TWString("<Date Error>");
    return strftimeText(pattern, tm);
}

std::int32_t ITime::millisecondsUntil(const ITime& now) const
{
    if (m_seconds <= now.m_seconds)
        return 0;
    // Subtracting as unsigned gives the right distance even where the signed difference would
    // overflow, as with a far future time and a negative now. The limit below is 2147483 seconds:
    // that many gives 2147483000, one more gives INT32_MAX.
    const std::uint64_t ahead = static_cast<std::uint64_t>(m_seconds) - static_cast<std::uint64_t>(now.m_seconds);
    if (ahead > static_cast<std::uint64_t>(INT32_MAX / 1000))
        return INT32_MAX;
    return static_cast<std::int32_t>(ahead * 1000);
}

int currentLocalYear()
{
    std::tm tm;
    if (ITime().toLocalTm(tm) || ITime().toUtcTm(tm))
        return tm.tm_year + 1900;
    return 1970;
}

// ---- IDate -------------------------------------------------------------------

IDate::IDate(const ITime& time, bool local)
{
    std::tm tm;
    if (local ? time.toLocalTm(tm) : time.toUtcTm(tm))
        set(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

IDate::IDate(int year, int month, int day, int hour, int minute, int second)
{
    set(year, month, day, hour, minute, second);
}

// Moves the OLE number to the Julian scale and splits it there: 2.75 gives day 2415021 and second
// 64800, and -1.25 gives day 2415017, also with second 64800. toOleDate reverses this.
IDate::IDate(double days)
{
    const double sum = days + static_cast<double>(EmptyDay);
    // NaN fails both tests.
    if (!(sum > static_cast<double>(INT_MIN) && sum < static_cast<double>(INT_MAX)))
        return;
    // The day below the number (also before day 0) and the nearest second; a
    // fraction that rounds up to a whole day moves to the next day.
    int whole = static_cast<int>(std::floor(sum));
    int second = static_cast<int>(std::lround((sum - std::floor(sum)) * 86400.0));
    if (second >= 86400 && whole < INT_MAX) {
        ++whole;
        second = 0;
    } else if (second >= 86400) {
        second = 86399;
    }
    setDayNumber(whole);
    m_secondOfDay = second;
}

// Stores secondOfDay as given, without the carry into the day that set does.
IDate IDate::fromDayNumber(int dayNumber, int secondOfDay)
{
    IDate d;
    d.setDayNumber(dayNumber);
    d.m_secondOfDay = secondOfDay;
    return d;
}

bool IDate::isLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int IDate::monthLength(int month, int year)
{
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

int IDate::dayNumberOf(int month, int day, int year)
{
    if (month < 1 || month > 12 || day > monthLength(month, year))
        return UnixEpochDay;
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. m / 5 is then the number of days before the month, 0 for March and 306 for
    // January. For 1970-01-01, y is 1969 and the sum is 306 + 1 + 25202 + 693960 + 1721119 =
    // 2440588.
    std::int64_t y = year;
    std::int64_t m = month * 153 - 457;
    if (month <= 2) {
        y -= 1;
        m += 1836;
    }
    const std::int64_t n = m / 5 + day + ((y % 100) * 1461) / 4 + (y / 100) * 146097 / 4 + 1721119;
    if (n < INT_MIN || n > INT_MAX)
        return UnixEpochDay;
    return static_cast<int>(n);
}

void IDate::set(int year, int month, int day, int hour, int minute, int second)
{
    // The cut to 16 bits keeps the total of seconds below within an int. A year of 70000 becomes
    // 4464.
    year = static_cast<std::int16_t>(year);
    month = static_cast<std::int16_t>(month);
    day = static_cast<std::int16_t>(day);
    hour = static_cast<std::int16_t>(hour);
    minute = static_cast<std::int16_t>(minute);
    second = static_cast<std::int16_t>(second);

    const int total = second + minute * 60 + hour * 3600;
    int carriedDays = 0;
    // 24:00:00 totals 86400 and stays on its day, so hour() then reads 24; 25:00:00 totals 90000
    // and becomes one carried day plus 3600 seconds.
    if (total <= 86400) {
        m_secondOfDay = total;
    } else {
        carriedDays = total / 86400;
        m_secondOfDay = total % 86400;
    }
    // The carry is added after the date check, so a rejected date with 25:00:00 lands on
    // 1970-01-02.
    setDayNumber(dayNumberOf(month, day, year) + carriedDays);
}

// Inverse of dayNumberOf, in quarter days from the same March-based origin: b is the century, y
// the year within it and e the month. Day 2440588 gives b 19, y 69 and e 10, which means January,
// so the year moves on from 1969 to 1970.
void IDate::updateFields() const
{
    const std::int64_t a = (static_cast<std::int64_t>(m_dayNumber) - 1721119) * 4;
    const std::int64_t b = (a - 1) / 146097;
    std::int64_t c = (a - b * 146097 - 1) & ~static_cast<std::int64_t>(3);
    const std::int64_t y = (c + 3) / 1461;
    c = ((c - y * 1461 + 7) / 4) * 5;
    const std::int64_t e = (c - 3) / 153;
    m_day = static_cast<int>(((c - 3) % 153 + 5) / 5);
    m_year = static_cast<int>(y + b * 100);
    if (e > 9) {
        m_month = static_cast<int>(e - 9);
        m_year += 1;
    } else {
        m_month = static_cast<int>(e + 3);
    }
    m_fieldsStale = false;
}

int IDate::year() const
{
    if (m_fieldsStale)
        updateFields();
    return m_year;
}

int IDate::month() const
{
    if (m_fieldsStale)
        updateFields();
    return m_month;
}

int IDate::day() const
{
    if (m_fieldsStale)
        updateFields();
    return m_day;
}

ITime IDate::toTime(bool local) const
{
    if (!local)
        return ITime((static_cast<std::int64_t>(m_dayNumber) - UnixEpochDay) * 86400 + m_secondOfDay);
    std::tm tm{};
    tm.tm_year = year() - 1900;
    tm.tm_mon = month() - 1;
    tm.tm_mday = day();
    tm.tm_hour = m_secondOfDay / 3600;
    tm.tm_min = (m_secondOfDay % 3600) / 60;
    tm.tm_sec = m_secondOfDay % 60;
    // -1 lets mktime work out whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    return ITime(static_cast<std::int64_t>(std::mktime(&tm)));
}

double IDate::toOleDate() const
{
    return static_cast<double>(m_dayNumber) - static_cast<double>(EmptyDay) + static_cast<double>(m_secondOfDay) / 86400.0;
}

TWString IDate::format(const char* pattern) const
{
    std::tm tm{};
    tm.tm_year = year() - 1900;
    tm.tm_mon = month() - 1;
    tm.tm_mday = day();
    tm.tm_hour = hour();
    tm.tm_min = minute();
    tm.tm_sec = second();
    // Sunday is 0: day 2440588 gives 4, a Thursday. The second modulo keeps negative day numbers
    // within 0 to 6.
    tm.tm_wday = ((m_dayNumber + 1) % 7 + 7) % 7;
    tm.tm_yday = m_dayNumber - dayNumberOf(1, 1, year());
    return strftimeText(pattern, tm);
}

IDate IDate::parse(std::string_view text)
{
    return parse(text, currentLocalYear());
}

IDate IDate::parse(std::string_view text, int currentYear)
{
    // month, day, year, hour, minute, second, then an optional AM/PM marker
    int value[6] = {0, 0, 0, 0, 0, 0};
    std::string_view marker;
    int count = 0;
    constexpr std::string_view delimiters = "/-: ";
    std::size_t pos = 0;
    // Six fields fill value and a seventh is the marker, so AM or PM is recognised only after the
    // seconds. Missing fields stay 0; text without fields has month 0 and so ends as 1970-01-01.
    while (count < 7) {
        pos = text.find_first_not_of(delimiters, pos);
        if (pos == std::string_view::npos)
            break;
        std::size_t end = text.find_first_of(delimiters, pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view field = text.substr(pos, end - pos);
        if (count < 6)
            value[count] = static_cast<int>(parseUnsigned32(field, 10));
        else
            marker = field;
        ++count;
        pos = end;
    }
    const int month = value[0], day = value[1];
    int year = value[2], hour = value[3];
    // With 2024 as the current year, 80 lies 56 ahead and becomes 1980, while 74 lies exactly 50
    // ahead and becomes 2074. With 1999, 5 becomes 2005.
    if (year < 100) {
        const int c = currentYear % 100;
        if (c - year < -50)
            year -= 100;
        else if (c - year > 50)
            year += 100;
        year += currentYear - c;
    }
    if (!marker.empty()) {
        // The first letter decides. 12 PM stays 12, 12 AM becomes 0, and an hour such as 15 is
        // left alone.
        const char m = marker[0];
        if ((m == 'p' || m == 'P') && hour >= 1 && hour <= 11)
            hour += 12;
        else if ((m == 'a' || m == 'A') && hour == 12)
            hour = 0;
    }
    return IDate(year, month, day, hour, value[4], value[5]);
}

} // namespace TW
