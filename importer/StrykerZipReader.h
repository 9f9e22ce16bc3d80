#pragma once
// The objects of a Stryker zip archive: every entry whose name ends in ".dcm" (any case), in archive order. The
// archive is opened once for the whole path; each entry is read whole through the capped, CRC-checked zip reader.
// Entry names are only matched, never used as paths.
//
//   StrykerZipReader zip(path);                    // throws when the archive cannot be opened or listed
//   std::string name;  std::vector<unsigned char> bytes;
//   while (zip.FindNext(name)) { zip.ReadCurrent(bytes); ... }   // ReadCurrent throws for a bad entry

#include <cstdint>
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
    // The bytes of the entry FindNext found, at most the run's file size cap (ImportMaxFileSize); throws, naming
    // the reason, when it is larger, does not inflate or fails its size or CRC.
    void ReadCurrent(std::vector<unsigned char>& bytes);

private:
    std::string m_path;
    unique_zip_archive_t m_archive;
    int m_count = 0;
    int m_next = 0;
    int m_current = -1;
    std::string m_currentName;
    std::uint64_t m_currentSize = 0; // as the archive's directory declares it
};

} // namespace brelam::kova
