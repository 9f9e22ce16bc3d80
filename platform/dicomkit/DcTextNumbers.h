/*
 * Trims blanks and zero bytes from text values and converts the rest to an integer or a finite
 * real, refusing empty text and numbers out of range.
 */
#pragma once
// Numbers in DICOM text values (IS, DS and the text forms of binary values): blanks around them are ignored.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

inline std::string dcTrimmed(const char* p, std::size_t n)
{
    std::size_t begin = 0, end = n;
    while (begin < end && (p[begin] == ' ' || p[begin] == '\0'))
        ++begin;
    while (end > begin && (p[end - 1] == ' ' || p[end - 1] == '\0'))
        --end;
    return std::string(p + begin, end - begin);
}

inline std::string dcTrimmed(const std::string& text)
{
    return dcTrimmed(text.data(), text.size());
}

inline bool dcParseInteger(const std::string& text, long long& value)
{
    const std::string t = dcTrimmed(text);
    if (t.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(t.c_str(), &end, 10);
    // A number followed by other characters, such as "12a", leaves end short of the terminator and
    // is refused.
    return errno == 0 && end && *end == '\0';
}

inline bool dcParseReal(const std::string& text, double& value)
{
    const std::string t = dcTrimmed(text);
    if (t.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(t.c_str(), &end);
    // strtod also accepts "inf" and "nan", which isfinite turns away.
    return errno == 0 && end && *end == '\0' && std::isfinite(value);
}
