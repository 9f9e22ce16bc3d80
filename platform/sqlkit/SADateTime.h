#pragma once
// A date and time of day as the database holds it: no time zone, whole seconds plus a fraction.
//
//   SADateTime when(2024, 4, 16, 10, 20, 35);
//   struct tm fields = when;            // tm_year 124, tm_mon 3
//   when.GetYear();                     // 2024

#include <ctime>

class SADateTime
{
public:
    SADateTime() = default;
    SADateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, long nanoseconds = 0)
        : m_year(year), m_month(month), m_day(day), m_hour(hour), m_minute(minute), m_second(second),
          m_fraction(nanoseconds)
    {
    }
    // From C struct tm fields (year since 1900, month 0-11).
    explicit SADateTime(const struct tm& fields);

    int GetYear() const { return m_year; }
    int GetMonth() const { return m_month; } // 1-12
    int GetDay() const { return m_day; }
    int GetHour() const { return m_hour; }
    int GetMinute() const { return m_minute; }
    int GetSecond() const { return m_second; }
    long Fraction() const { return m_fraction; } // nanoseconds

    // The C struct tm fields: year since 1900, month 0-11; no day of week, no daylight saving.
    struct tm AsTm() const;
    operator struct tm() const { return AsTm(); }

    friend bool operator==(const SADateTime& a, const SADateTime& b)
    {
        return a.m_year == b.m_year && a.m_month == b.m_month && a.m_day == b.m_day && a.m_hour == b.m_hour &&
               a.m_minute == b.m_minute && a.m_second == b.m_second && a.m_fraction == b.m_fraction;
    }
    friend bool operator!=(const SADateTime& a, const SADateTime& b) { return !(a == b); }

private:
    int m_year = 0;
    int m_month = 0;
    int m_day = 0;
    int m_hour = 0;
    int m_minute = 0;
    int m_second = 0;
    long m_fraction = 0;
};
