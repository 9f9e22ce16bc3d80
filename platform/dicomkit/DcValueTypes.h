#pragma once
// Records that typed value reads fill: dates, times, date-times and person names.

#include <cstddef>
#include <string>

struct DcDate
{
    int year = 0;
    int month = 0;
    int day = 0;
};

struct DcTime
{
    int hour = 0;
    int minute = 0;
    int second = 0;
    int fraction = 0; // microseconds
};

struct DcDateTime
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int fraction = 0; // microseconds
};

// The first component group of a person name; each component at most 64 characters.
struct DcPersonName
{
    std::string family;
    std::string given;
    std::string middle;
    std::string prefix;
    std::string suffix;
};

// Splits the first component group of a person name value into its five components, each trimmed and cut to
// maxBytes bytes.
void dcSplitPersonName(const std::string& value, DcPersonName& name, std::size_t maxBytes = 64);
