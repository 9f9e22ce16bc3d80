/*
 * Converts to and from struct tm by shifting the year by 1900 and the month by one; the fraction
 * does not take part.
 */
#include "platform/sqlkit/SADateTime.h"

SADateTime::SADateTime(const struct tm& fields)
    : m_year(fields.tm_year + 1900), m_month(fields.tm_mon + 1), m_day(fields.tm_mday), m_hour(fields.tm_hour),
      m_minute(fields.tm_min), m_second(fields.tm_sec)
{
}

struct tm SADateTime::AsTm() const
{
    struct tm fields = {};
    fields.tm_year = m_year - 1900;
    fields.tm_mon = m_month - 1;
    fields.tm_mday = m_day;
    fields.tm_hour = m_hour;
    fields.tm_min = m_minute;
    fields.tm_sec = m_second;
    // Negative means unknown, so mktime works out daylight saving itself.
    fields.tm_isdst = -1;
    return fields;
}
