/*
 * Keeps the process-wide session GUID and turns a dotted version text into flags. A connection's
 * version goes through ParseKovaDbVersion and then RaiseKovaDbVersionFlags; the flags are atomic,
 * while DbSessionId is a plain string without a lock.
 */
#include "database/KovaDbVersion.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <tuple>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace brelam::kova
{

std::atomic<bool> g_bDbVer231{false};
std::atomic<bool> g_bDbVer246{false};
// Set during dynamic initialisation, so static initialisers in other source files must not read
// it.
std::string DbSessionId = NewDbSessionId();

namespace
{

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Accepts the bare 8-4-4-4-12 form only; braces make the text too long.
bool IsGuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// atol's reading, without its undefined behaviour on overflow: a number beyond 32 bits is clamped.
std::int32_t LeadingInteger(const std::string& piece)
{
    // strtol already saturates at the range of long, so the clamps below matter where long has 64
    // bits.
    const long value = std::strtol(piece.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

} // namespace

std::string NewDbSessionId()
{
    boost::uuids::random_generator generator;
    return Upper(boost::uuids::to_string(generator()));
}

bool SetDbSessionId(const std::string& setting)
{
    if (!IsGuid(setting))
        return false;
    DbSessionId = Upper(setting);
    return true;
}

void ParseKovaDbVersion(const std::string& text, KovaDbVersion& version)
{
    std::int32_t* numbers[] = {&version.major, &version.minor, &version.patch, &version.build};
    std::size_t from = 0;
    for (std::int32_t* number : numbers)
    {
        // After the last piece, from is size + 1. "2.4" therefore stops here and keeps patch,
        // while "2.4." still has an empty third piece that sets patch to 0.
        if (from > text.size())
            break;
        std::size_t dot = text.find('.', from);
        if (dot == std::string::npos)
            dot = text.size();
        *number = LeadingInteger(text.substr(from, dot - from));
        from = dot + 1;
    }
}

void RaiseKovaDbVersionFlags(const KovaDbVersion& version)
{
    // Tuples compare number by number, so 2.10.0 passes because 10 > 3. Version 3.0.0 raises this
    // flag but not the next.
    if (std::make_tuple(version.major, version.minor, version.patch) >= std::make_tuple(2, 3, 1))
        g_bDbVer231 = true;
    if (version.major == 2 && std::make_tuple(version.minor, version.patch) >= std::make_tuple(4, 6))
        g_bDbVer246 = true;
}

} // namespace brelam::kova
