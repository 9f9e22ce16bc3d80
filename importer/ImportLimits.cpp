#include "importer/ImportLimits.h"

#include <cctype>
#include <cstdlib>

#include <boost/algorithm/string/trim.hpp>

namespace brelam::kova
{

namespace
{

// The number at the start of the text as atol reads it; values past the range saturate instead of wrapping.
long long LeadingNumber(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::uint64_t Multiplied(std::uint64_t value, std::uint64_t factor)
{
    return value > NoImportLimit / factor ? NoImportLimit : value * factor;
}

} // namespace

std::uint64_t ParseMaxFiles(const std::string& text)
{
    const long long value = LeadingNumber(text);
    return value <= 0 ? NoImportLimit : static_cast<std::uint64_t>(value);
}

std::uint64_t ParseMaxSize(const std::string& text)
{
    const std::string trimmed = boost::algorithm::trim_copy(text);
    const long long value = LeadingNumber(trimmed);
    if (value <= 0)
        return NoImportLimit;
    switch (std::toupper(static_cast<unsigned char>(trimmed.back())))
    {
    case 'K':
        return Multiplied(value, 1024);
    case 'M':
        return Multiplied(value, 1024 * 1024);
    case 'G':
        return Multiplied(value, 1024 * 1024 * 1024);
    default:
        return static_cast<std::uint64_t>(value);
    }
}

} // namespace brelam::kova
