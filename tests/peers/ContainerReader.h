#pragma once
// An independent reader of ".kova" containers for the peers and tests: checks every byte of the layout and
// gives the entries back. The writer makes containers in the same layout for tests and fuzz targets.
//
//   "KOVA" | 0x02 | name[128] | u32 count | reserved[128] | u16 0 | pad[2] | 08 06 04 02 |
//   count x ( level-4 record[269] | u32 L | L bytes of a DICOM Part 10 file )

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testpeers
{

struct ContainerEntry
{
    std::int32_t level = 0;
    std::string patientId, studyUid, seriesUid, sopInstanceUid;
    std::string object; // the Part 10 bytes
};

struct ContainerView
{
    std::string name;
    std::uint32_t count = 0;
    std::vector<ContainerEntry> entries;
};

constexpr std::size_t ContainerHeaderSize = 273; // "KOVA" up to the header marker
constexpr std::size_t EntryHeadSize = 273;       // an entry's record and its length
constexpr std::size_t Part10PreambleSize = 132;  // an object's preamble and "DICM"

// False, with the first problem found, when any byte is out of place; the entries read so far stay in view.
bool ParseContainer(const std::string& bytes, ContainerView& view, std::string& problem);

// The parts of the layout, for readers that take a container piece by piece: the header's name and count (into
// view), an entry's record and object length (index: the entry's place, for the problem text), and whether an
// object of at least Part10PreambleSize bytes begins with a Part 10 preamble.
bool ParseContainerHeader(const char* header, ContainerView& view, std::string& problem);
bool ParseEntryHead(const char* head, std::uint32_t index, ContainerEntry& entry, std::uint32_t& length,
                    std::string& problem);
bool HasPart10Preamble(const char* object);

// One 269-byte object record; false when a field is not NUL-terminated within its width or has bytes after it.
bool ParseObjectRecord(const char* record, ContainerEntry& entry, std::string& problem);

// The container bytes of the view's name, count and entries (each entry's level and texts as they stand).
std::string WriteContainer(const ContainerView& view);

} // namespace testpeers
