#pragma once
// How the fields of a zip entry's record are derived from the archive's directory: attributes from the
// version-made-by and external attributes, times from the MS-DOS date and time and the extended-timestamp
// ("UT") block of the local extra field.

#include <cstddef>
#include <cstdint>

#include "common/ZipArchive.h"

namespace brelam::kova
{

// Windows attributes of an entry. Entries made on MS-DOS, Macintosh, NTFS or VFAT (high byte of versionMadeBy
// 0, 7, 11, 14) carry them in the low byte of the external attributes; others (Unix) are always "archive",
// read-only without the owner's write permission, a directory when the Unix mode says so.
std::uint32_t ZipItemAttributes(std::uint32_t versionMadeBy, std::uint32_t externalAttributes);

// A FILETIME from an MS-DOS date (high 16 bits) and time (low 16 bits) taken as local time.
std::uint64_t DosDateTimeToFileTime(std::uint32_t dosDateTime);

// A FILETIME from a Unix time in seconds.
std::uint64_t UnixTimeToFileTime(std::int64_t unixTime);

// Walks an extra field block by block; the first extended-timestamp block replaces the last write, last access
// and creation times that its flags announce. Blocks that overrun the field end the walk.
void ApplyExtendedTimestamp(const unsigned char* extra, std::size_t size, zip_item_t& item);

} // namespace brelam::kova
