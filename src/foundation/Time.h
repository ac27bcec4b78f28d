#pragma once
// Points in time. ITime is an instant in seconds since 1970-01-01 00:00:00 UTC;
// IDate is a calendar date and time of day as a Julian day number plus seconds,
// with year, month and day worked out when first read.
#include "foundation/TWString.h"

#include <compare>
#include <cstdint>
#include <ctime>

namespace TW {

class ITime {
public:
    // The current time.
    ITime();
    explicit ITime(std::int64_t seconds) : m_seconds(seconds) {}
    virtual ~ITime() = default;
    ITime(const ITime&) = default;
    ITime& operator=(const ITime&) = default;

    static ITime now() { return ITime(); }
    // Reads the time-zone settings (TZ) again; done once at start-up, before any
    // local-time conversion.
    static void initTimeZone();

    std::int64_t seconds() const { return m_seconds; }
    void setSeconds(std::int64_t s) { m_seconds = s; }
    void addSeconds(std::int64_t s) { m_seconds += s; }

    // UTC breakdown; a negative time breaks down as 1970-01-01 00:00:00.
    bool toUtcTm(std::tm& out) const;
    // Local breakdown; false (and every field -1) when it cannot be done.
    bool toLocalTm(std::tm& out) const;
    // strftime into at most 127 characters; "<Date Error>" when the breakdown fails.
    TWString format(const char* pattern, bool utc = false) const;
    // Milliseconds from now until this time, 0 when it is not ahead; held at
    // INT32_MAX for times further ahead than that (about 24.8 days).
    std::int32_t millisecondsUntil() const { return millisecondsUntil(ITime()); }
    std::int32_t millisecondsUntil(const ITime& now) const;

    friend bool operator==(const ITime& a, const ITime& b) { return a.m_seconds == b.m_seconds; }
    friend std::strong_ordering operator<=>(const ITime& a, const ITime& b) { return a.m_seconds <=> b.m_seconds; }

private:
    std::int64_t m_seconds;
};

class IDate {
public:
    static constexpr int UnixEpochDay = 2440588; // 1970-01-01
    static constexpr int EmptyDay = 2415019;     // 1899-12-30, day 0 of the OLE date numbers

    // The empty date, 1899-12-30 00:00:00.
    IDate() = default;
    // The time broken down as local time or UTC; the empty date when that fails.
    IDate(const ITime& time, bool local);
    IDate(int year, int month, int day, int hour, int minute, int second);
    // An OLE automation date: days since 1899-12-30, the time of day as the fraction.
    // A number whose day lies outside the int range (or NaN) gives the empty date.
    explicit IDate(double days);
    virtual ~IDate() = default;
    IDate(const IDate&) = default;
    IDate& operator=(const IDate&) = default;

    static IDate fromDayNumber(int dayNumber, int secondOfDay);

    // Every argument is cut to 16 bits first. A total of seconds up to 86400 stays in
    // the day as it is; more carries whole days. A day past the end of its month, or a
    // month outside 1 to 12, gives 1970-01-01.
    void set(int year, int month, int day, int hour, int minute, int second);
    void updateFields() const;
    ITime toTime(bool local) const;

    // Days since 1899-12-30 with the time of day as the fraction.
    double toOleDate() const;
    // strftime of the date's own fields (no time zone involved).
    TWString format(const char* pattern) const;

    int dayNumber() const { return m_dayNumber; }
    int secondOfDay() const { return m_secondOfDay; }
    int year() const;
    int month() const;
    int day() const;
    int hour() const { return m_secondOfDay / 3600; }
    int minute() const { return (m_secondOfDay % 3600) / 60; }
    int second() const { return m_secondOfDay % 60; }

    static bool isLeapYear(int year);
    // 0 for a month outside 1 to 12.
    static int monthLength(int month, int year);
    // The Julian day number of a Gregorian date; a day past the end of its month
    // (or a month outside 1 to 12) gives the day number of 1970-01-01.
    static int dayNumberOf(int month, int day, int year);

    // Reads "month/day/year hour:minute:second [AM|PM]" (fields split at "/-: ").
    // Years below 100 go to the century within 50 years of the current year; the
    // overload without it reads the clock (local time).
    static IDate parse(std::string_view text);
    static IDate parse(std::string_view text, int currentYear);

    friend bool operator==(const IDate& a, const IDate& b)
    {
        return a.m_dayNumber == b.m_dayNumber && a.m_secondOfDay == b.m_secondOfDay;
    }
    friend std::strong_ordering operator<=>(const IDate& a, const IDate& b)
    {
        if (auto c = a.m_dayNumber <=> b.m_dayNumber; c != 0)
            return c;
        return a.m_secondOfDay <=> b.m_secondOfDay;
    }

private:
    void setDayNumber(int dayNumber)
    {
        m_dayNumber = dayNumber;
        m_fieldsStale = true;
    }

    int m_dayNumber = EmptyDay;
    int m_secondOfDay = 0;
    mutable bool m_fieldsStale = true;
    mutable int m_year = 0;
    mutable int m_month = 0;
    mutable int m_day = 0;
};

// The current year in local time.
int currentLocalYear();

} // namespace TW
