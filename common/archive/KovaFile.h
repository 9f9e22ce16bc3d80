#pragma once
// The ".kova" container the import thread fills and the transfer protocol sends (all integers little-endian):
//
//   0 "KOVA" | 4 version 0x02 | 5 header: name[128] (at most 64 characters), u32 entry count, reserved[128] 0,
//   u16 0, pad[2] 0, marker 08 06 04 02 | 273 entries: KovaObject record[269] | u32 L | L bytes of a Part 10 file
//
//   kovafile_t container(cacheFolder + "vantor/vantor1700000000.kova", "VANTOR_AE");
//   if (!container.addDicom(&list, &meta, compress)) ... the object was not added; the container is unchanged
//   container.closeStream();  send container.path();  container.reset();
//
// An entry is whole or absent: one that fails part-way is cut off again and the count restored, so a receiver
// that reads the count and then each entry by its length never misreads the entries behind it.

#include <cstdint>
#include <fstream>
#include <string>

#include "common/archive/KovaObject.h"

class DcElemList;
struct DcDirMetaInfo;

namespace brelam::kova
{

#pragma pack(push, 1)
struct kovafile_header_t
{
    char name[128];
    std::uint32_t count;
    char reserved[128];
    std::uint16_t reserved16;
    std::uint8_t padding[2];
    std::uint32_t marker;

    kovafile_header_t(); // everything zero, the marker 0x02040608
};
#pragma pack(pop)
static_assert(sizeof(kovafile_header_t) == 268, "the header record has no padding");

constexpr std::uint64_t KovaFileHeaderSize = 273;

class kovafile_t
{
public:
    // Objects whose encoding is at least this long are written straight into the container.
    static constexpr std::uint64_t DefaultInMemoryLimit = 0x6400000;

    // Starts the container at path (see open); a file that cannot be created leaves the stream failed (size 0).
    kovafile_t(const std::string& path, const std::string& name);
    virtual ~kovafile_t(); // closes and deletes the file; errors are logged
    kovafile_t(const kovafile_t&) = delete;
    kovafile_t& operator=(const kovafile_t&) = delete;

    // Deletes (or renames aside) a file already at the path and writes an empty container there.
    void open();
    void writeHeader(bool fromOpen);
    // Appends one object (recompressed to JPEG 2000 lossless when compress is set and it is an uncompressed
    // image); false when it was not added, and then the container is as it was before.
    bool addDicom(DcElemList* list, DcDirMetaInfo* meta, bool compress);
    // 0 without an open file, -1 when the stream has failed, else the container's length.
    std::int64_t size();
    std::uint32_t count() const { return m_header.count; }
    // Closes, deletes and starts the container again at the same path.
    void reset();
    // Closes the stream and deletes the file (a failed delete raises std::filesystem::filesystem_error).
    void close();
    // Closes the stream only, so that the file on disk is complete for sending; false when the last writes
    // failed (the file must not be sent then).
    bool closeStream();

    const std::string& path() const { return m_path; }
    std::uint64_t inMemoryLimit = DefaultInMemoryLimit;

private:
    bool appendEntry(DcElemList* list, DcDirMetaInfo* meta, bool compress);
    void rollBack(std::int64_t entryStart, std::uint32_t count);

    std::string m_path;
    std::string m_name;
    std::fstream m_stream;
    kovafile_header_t m_header;
};

} // namespace brelam::kova
