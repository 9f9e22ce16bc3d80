#pragma once
// The objects of a Stryker zip archive: every entry whose name ends in ".dcm" (any case), in archive order. The
// archive is opened once for the whole path; each entry is read whole through the capped, CRC-checked zip reader.
// Entry names are only matched, never used as paths.
//
//   StrykerZipReader zip(path);                    // throws when the archive cannot be opened or listed
//   std::string name;  std::vector<unsigned char> bytes;
//   while (zip.FindNext(name)) { zip.ReadCurrent(bytes); ... }   // ReadCurrent throws for a bad entry

#include <string>
#include <vector>

#include "common/ZipArchive.h"

namespace brelam::kova
{

class StrykerZipReader
{
public:
    explicit StrykerZipReader(const std::string& path);

    // Moves to the next ".dcm" entry; false when none is left. Throws when an entry's record cannot be read.
    bool FindNext(std::string& name);
    // The bytes of the entry FindNext found, at most the kit's file size cap; throws when it does not inflate,
    // is too large or fails its CRC.
    void ReadCurrent(std::vector<unsigned char>& bytes);

private:
    std::string m_path;
    unique_zip_archive_t m_archive;
    int m_count = 0;
    int m_next = 0;
    int m_current = -1;
    std::string m_currentName;
};

} // namespace brelam::kova
