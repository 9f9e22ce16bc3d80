#pragma once
// Case folding for the names the kit compares (options, procedures, attributes, fields): ASCII only, whatever
// the locale.

#include <string>

inline char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string text)
{
    for (char& c : text)
        c = AsciiLower(c);
    return text;
}
