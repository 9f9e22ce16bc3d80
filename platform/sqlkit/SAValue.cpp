/*
 * Reads one stored variant as whichever type the caller asks for. Each getter answers NULL with
 * its type's zero or empty value, then tries the stored alternatives in turn and converts the one
 * it finds. Text goes through the strict parsers at the top, which ignore surrounding whitespace
 * but refuse anything left over. A conversion that makes no sense ends in ThrowConversion, whose
 * message quotes the value.
 */
#include "platform/sqlkit/SAValue.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/sqlkit/SAException.h"

namespace
{

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string Trimmed(const std::string& text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && IsSpace(text[first]))
        ++first;
    while (last > first && IsSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

[[noreturn]] void ThrowConversion(const std::string& text, const char* wanted)
{
    throw SAException(SAString("value [" + text + "] cannot be read as " + wanted));
}

std::int32_t ParseLong(const std::string& text)
{
    const std::string trimmed = Trimmed(text);
    if (trimmed.empty())
        ThrowConversion(text, "an integer");
    // strtoll sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(trimmed.c_str(), &end, 10);
    // A leftover character rejects "42a" and "4.2". The range test is needed because long long is
    // wider than the result: 3000000000 parses well but does not fit 32 bits.
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        ThrowConversion(text, "an integer");
    return static_cast<std::int32_t>(value);
}

double ParseDouble(const std::string& text)
{
    const std::string trimmed = Trimmed(text);
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    // ERANGE refuses numbers too large for a double, such as 1e999. Empty text needs its own test,
    // since strtod stops at once on the terminator and would pass as 0.
    if (trimmed.empty() || errno == ERANGE || *end != '\0')
        ThrowConversion(text, "a number");
    return value;
}

// Only these spellings count, so text "2" raises although a stored long 2 reads as true.
bool ParseBool(const std::string& text)
{
    const std::string trimmed = Trimmed(text);
    if (trimmed == "1" || trimmed == "t" || trimmed == "true" || trimmed == "TRUE" || trimmed == "True")
        return true;
    if (trimmed == "0" || trimmed == "f" || trimmed == "false" || trimmed == "FALSE" || trimmed == "False")
        return false;
    ThrowConversion(text, "a boolean");
}

SADateTime ParseDateTime(const std::string& text)
{
    const std::string trimmed = Trimmed(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    const char* rest = nullptr;
    // The dashed form is tried first. For "20240416" it reads 2024, finds no dash and fails, and
    // the compact form then takes 2024, 04 and 16. The %n stores how many characters were read and
    // does not add to the count of 3.
    if (std::sscanf(trimmed.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3 ||
        std::sscanf(trimmed.c_str(), "%4d%2d%2d%n", &year, &month, &day, &used) == 3)
        rest = trimmed.c_str() + used;
    else
        ThrowConversion(text, "a date-time");
    long nanoseconds = 0;
    if (*rest != '\0')
    {
        int timeUsed = 0;
        // The starred set skips the spaces or T between date and time without being counted, so
        // three matches mean hour, minute and second.
        if (std::sscanf(rest, "%*[ T]%2d:%2d:%2d%n", &hour, &minute, &second, &timeUsed) != 3)
            ThrowConversion(text, "a date-time");
        rest += timeUsed;
        if (*rest == '.')
        {
            // The first digit is worth 100,000,000 nanoseconds and each next one a tenth of that:
            // ".25" gives 200,000,000 + 50,000,000. After nine digits the scale is 0, so further
            // digits are accepted but add nothing.
            long scale = 100000000;
            for (++rest; *rest >= '0' && *rest <= '9'; ++rest, scale /= 10)
                nanoseconds += (*rest - '0') * scale;
        }
        if (*rest != '\0')
            ThrowConversion(text, "a date-time");
    }
    // Second 60 passes because struct tm allows it for a leap second.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        ThrowConversion(text, "a date-time");
    return SADateTime(year, month, day, hour, minute, second, nanoseconds);
}

// The fraction is not written, so a date-time that goes through text comes back in whole seconds.
std::string FormatDateTime(const SADateTime& value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", value.GetYear(), value.GetMonth(), value.GetDay(),
                  value.GetHour(), value.GetMinute(), value.GetSecond());
    return text;
}

std::string FormatDouble(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// StoredText returns a reference, so the empty answer must be an object that outlives the call.
const std::string& EmptyText()
{
    static const std::string empty;
    return empty;
}

} // namespace

// SA_dtBytes is left out although its value is also held in a std::string.
bool SAIsTextType(SADataType_t type)
{
    return type == SA_dtString || type == SA_dtLongChar || type == SA_dtCLob;
}

SAValueRead::SAValueRead(SADataType_t type) : m_type(type)
{
    // Stores the zero value of the matching alternative while the NULL mark stays set. An unknown
    // type keeps the empty monostate.
    switch (type)
    {
    case SA_dtBool:
        m_value = false;
        break;
    case SA_dtLong:
        m_value = std::int32_t{0};
        break;
    case SA_dtDouble:
        m_value = 0.0;
        break;
    case SA_dtDateTime:
        m_value = SADateTime();
        break;
    case SA_dtString:
    case SA_dtLongChar:
    case SA_dtCLob:
    case SA_dtBytes:
        m_value = std::string();
        break;
    case SA_dtUnknown:
        break;
    }
}

const std::string& SAValueRead::StoredText() const
{
    const auto* text = std::get_if<std::string>(&m_value);
    return text ? *text : EmptyText();
}

SAString SAValueRead::asString() const
{
    // The mark must be tested before the value, because setAsNull leaves the old value in place.
    if (m_null)
        return SAString();
    if (const auto* v = std::get_if<bool>(&m_value))
        return SAString(*v ? "1" : "0");
    if (const auto* v = std::get_if<std::int32_t>(&m_value))
        return SAString(std::to_string(*v));
    if (const auto* v = std::get_if<double>(&m_value))
        return SAString(FormatDouble(*v));
    if (const auto* v = std::get_if<SADateTime>(&m_value))
        return SAString(FormatDateTime(*v));
    if (const auto* v = std::get_if<std::string>(&m_value))
        return SAString(*v);
    return SAString();
}

std::int32_t SAValueRead::asLong() const
{
    if (m_null)
        return 0;
    if (const auto* v = std::get_if<bool>(&m_value))
        return *v ? 1 : 0;
    if (const auto* v = std::get_if<std::int32_t>(&m_value))
        return *v;
    if (const auto* v = std::get_if<double>(&m_value))
    {
        // Written as a negated range so that NaN, which fails every comparison, raises as well;
        // casting it would be undefined. Values in range lose their fraction: 2.9 gives 2 and -2.9
        // gives -2.
        if (!(*v >= INT32_MIN && *v <= INT32_MAX))
            ThrowConversion(FormatDouble(*v), "a 32-bit integer");
        return static_cast<std::int32_t>(*v);
    }
    if (const auto* v = std::get_if<std::string>(&m_value))
        return ParseLong(*v);
    // Date-times and values of unknown type end here.
    ThrowConversion(asString().str(), "an integer");
}

double SAValueRead::asDouble() const
{
    if (m_null)
        return 0.0;
    if (const auto* v = std::get_if<bool>(&m_value))
        return *v ? 1.0 : 0.0;
    if (const auto* v = std::get_if<std::int32_t>(&m_value))
        return *v;
    if (const auto* v = std::get_if<double>(&m_value))
        return *v;
    if (const auto* v = std::get_if<std::string>(&m_value))
        return ParseDouble(*v);
    ThrowConversion(asString().str(), "a number");
}

bool SAValueRead::asBool() const
{
    if (m_null)
        return false;
    if (const auto* v = std::get_if<bool>(&m_value))
        return *v;
    if (const auto* v = std::get_if<std::int32_t>(&m_value))
        return *v != 0;
    if (const auto* v = std::get_if<double>(&m_value))
        return *v != 0.0;
    if (const auto* v = std::get_if<std::string>(&m_value))
        return ParseBool(*v);
    ThrowConversion(asString().str(), "a boolean");
}

SADateTime SAValueRead::asDateTime() const
{
    if (m_null)
        return SADateTime();
    // Only a date-time or text converts; a number or bool raises even when its digits would read
    // as a date, as 20240416 does.
    if (const auto* v = std::get_if<SADateTime>(&m_value))
        return *v;
    if (const auto* v = std::get_if<std::string>(&m_value))
        return ParseDateTime(*v);
    ThrowConversion(asString().str(), "a date-time");
}
