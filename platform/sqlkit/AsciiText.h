#pragma once
// Case folding for the names the kit compares (options, procedures, attributes): ASCII only, whatever the locale.

#include <string>

inline std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}
