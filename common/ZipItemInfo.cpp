/*
 * Turns raw zip fields into the values of a zip_item_t: a cleaned name, Windows attributes and
 * FILETIMEs. Both sources of times go through Unix seconds and UnixTimeToFileTime, so they come
 * out in the same unit. ApplyExtendedTimestamp changes only the times its block carries, so the
 * others must be filled in beforehand.
 */
#include "common/ZipItemInfo.h"

#include <ctime>
#include <string_view>

namespace brelam::kova
{

namespace
{

constexpr std::uint16_t ExtendedTimestampId = 0x5455; // "UT"
constexpr std::int64_t SecondsFrom1601To1970 = 11644473600;

std::uint32_t ReadLittleEndian(const unsigned char* bytes, int count)
{
    // Starts at the highest byte: 0x55 0x54 gives 0x5455. Up to four bytes fit the result.
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

std::string CleanZipItemName(const std::string& name)
{
    static const std::string_view parentSteps[] = {"\\..\\", "\\../", "/../", "/..\\"};
    std::string_view rest(name);
    while (true)
    {
        // "C:/data/../img/a.dcm" loses the drive, then the slash, then "data/../", and "img/a.dcm"
        // is returned. Each further pass has a shorter name, so the loop ends.
        if (rest.size() >= 2 && rest[1] == ':')
        {
            rest.remove_prefix(2);
            continue;
        }
        if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/'))
        {
            rest.remove_prefix(1);
            continue;
        }
        bool stepped = false;
        for (std::string_view step : parentSteps)
        {
            const std::size_t at = rest.find(step);
            if (at != std::string_view::npos)
            {
                rest.remove_prefix(at + step.size());
                stepped = true;
                break;
            }
        }
        if (!stepped)
            return std::string(rest);
    }
}

std::uint32_t ZipItemAttributes(std::uint32_t versionMadeBy, std::uint32_t externalAttributes)
{
    const std::uint32_t system = (versionMadeBy >> 8) & 0xFF;
    if (system == 0 || system == 7 || system == 11 || system == 14)
        return externalAttributes & (ZipAttributeDirectory | ZipAttributeArchive | ZipAttributeHidden |
                                     ZipAttributeReadOnly | ZipAttributeSystem);
    // The Unix mode sits in the upper 16 bits. A directory with mode 0755 (0x41ED0000) becomes
    // archive and directory; a file with mode 0444 (0x81240000) becomes archive and read-only.
    std::uint32_t attributes = ZipAttributeArchive;
    if ((externalAttributes & 0x800000) == 0) // owner may not write
        attributes |= ZipAttributeReadOnly;
    if (externalAttributes & 0x40000000) // directory mode
        attributes |= ZipAttributeDirectory;
    return attributes;
}

std::uint64_t UnixTimeToFileTime(std::int64_t unixTime)
{
    return static_cast<std::uint64_t>(unixTime + SecondsFrom1601To1970) * 10000000u;
}

std::uint64_t DosDateTimeToFileTime(std::uint32_t dosDateTime)
{
    const std::uint32_t date = dosDateTime >> 16;
    const std::uint32_t time = dosDateTime & 0xFFFF;
    std::tm local{};
    local.tm_year = static_cast<int>(80 + (date >> 9)); // years since 1900
    local.tm_mon = static_cast<int>((date >> 5) & 0xF) - 1;
    local.tm_mday = static_cast<int>(date & 0x1F);
    // Seconds are stored halved to fit five bits: the time 0x6B2F splits into 13, 25 and 15, which
    // is 13:25:30.
    local.tm_hour = static_cast<int>(time >> 11);
    local.tm_min = static_cast<int>((time >> 5) & 0x3F);
    local.tm_sec = static_cast<int>(2 * (time & 0x1F));
    // Lets mktime find out whether daylight saving time applied at that local time.
    local.tm_isdst = -1;
    return UnixTimeToFileTime(static_cast<std::int64_t>(std::mktime(&local)));
}

void ApplyExtendedTimestamp(const unsigned char* extra, std::size_t size, zip_item_t& item)
{
    std::size_t pos = 0;
    while (extra && size - pos >= 4)
    {
        const std::uint32_t id = ReadLittleEndian(extra + pos, 2);
        const std::size_t length = ReadLittleEndian(extra + pos + 2, 2);
        const unsigned char* data = extra + pos + 4;
        // Keeps pos within size, so the unsigned subtraction in the loop condition cannot wrap.
        if (length > size - pos - 4)
            return;
        if (id == ExtendedTimestampId && length >= 1)
        {
            // The times follow the flags byte in this order, four bytes for each flag set. Flags 5
            // take the last write time from byte 1 and the creation time from byte 5, and leave
            // the last access time alone.
            std::uint64_t* const times[] = {&item.lastWriteTime, &item.lastAccessTime, &item.creationTime};
            std::size_t at = 1;
            for (int bit = 0; bit < 3; ++bit)
            {
                if ((data[0] & (1 << bit)) == 0)
                    continue;
                if (length - at < 4)
                    break;
                *times[bit] = UnixTimeToFileTime(ReadLittleEndian(data + at, 4));
                at += 4;
            }
            return;
        }
        pos += 4 + length;
    }
}

} // namespace brelam::kova
