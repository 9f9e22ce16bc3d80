#pragma once
// The ".kova" container the import thread fills and the transfer protocol sends (all integers little-endian):
//
//   0 "KOVA" | 4 version 0x02 | 5 header: name[128] (at most 64 characters), u32 entry count, reserved[128] 0,
//   u16 0, pad[2] 0, marker 08 06 04 02 | 273 entries: KovaObject record[269] | u32 L | L bytes of a Part 10 file
//
//   kovafile_t container(cacheFolder + "vantor/vantor1700000000.kova", "VANTOR_AE");
//   if (!container.addDicom(&list, &meta, compress)) ... the object was not added; the container is unchanged
//   container.closeStream();  send through container.fd() under container.path();  container.reset();
//
// The file is this object's alone: it is created new (a path that another run holds is never opened, deleted
// or replaced: the next free name beside it is taken instead), and every later step (writing, cutting back,
// sending, keeping aside) goes through the file it created, never through whatever the path names by then.
//
// An entry is whole or absent: one that fails part-way is cut off again and the count restored, so a receiver
// that reads the count and then each entry by its length never misreads the entries behind it.

#include <cstdint>
#include <ostream>
#include <string>

#include "common/archive/KovaObject.h"
#include "common/archive/PositionedFileBuf.h"
#include "platform/os/UniqueFd.h"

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
// Where the header's entry count lies in the file, and the marker that ends the header (its last four bytes).
constexpr std::uint64_t KovaFileCountOffset = 5 + 128;
constexpr std::uint32_t KovaFileHeaderMarker = 0x02040608;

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

    // Creates a new empty container (0600) at the path given, or, when something is there already, at the first
    // free "<stem>-<n>.kova" beside it; path() names the one created. The file is held locked (flock) from before
    // it has its name until this object lets go of it: a container nobody holds is one a run left when it died.
    void open();
    void writeHeader(bool fromOpen);
    // Appends one object (recompressed to JPEG 2000 lossless when compress is set and it is an uncompressed
    // image); false when it was not added, and then the container is as it was before.
    bool addDicom(DcElemList* list, DcDirMetaInfo* meta, bool compress);
    // 0 without an open file, -1 when the stream has failed, else the container's length.
    std::int64_t size();
    std::uint32_t count() const { return m_header.count; }
    // Empties the container in place: the same file at the same path, the header alone (a container that has
    // no file, after keepAside or a failed creation, is created anew).
    void reset();
    // Closes and deletes the file this object created (a failed delete raises std::filesystem::filesystem_error).
    void close();
    // Writes out what is pending, so that the file on disk is complete for sending; no entry is added until
    // reset. False when the container is not whole (the file must not be sent then).
    bool closeStream();
    // Gives the complete container the name "<path><suffix>" (or "<path>.<n><suffix>" when that is taken) in
    // place of its own and lets go of it: the file stays when this object goes. The name given; empty when the
    // container is not whole or cannot be named (it is deleted with this object then).
    std::string keepAside(const std::string& suffix);

    const std::string& path() const { return m_path; }
    // A new path for a temporary file of this container's (recompressed pixel data), in this process's work folder
    // beside it.
    std::string temporaryPath() const;
    // The open file (read it through a duplicate, from offset 0), -1 when there is none.
    int fd() const { return m_file.get(); }
    std::uint64_t inMemoryLimit = DefaultInMemoryLimit;

private:
    bool appendEntry(DcElemList* list, DcDirMetaInfo* meta, bool compress);
    void rollBack(std::uint64_t entryStart, std::uint32_t count);
    // Writes out what is pending; false when the container is not whole.
    bool flushWhole();
    // The path still names the file this object created.
    bool holdsPath() const;
    void closeFile();

    std::string m_wantedPath;
    std::string m_path;
    std::string m_name;
    platform::os::UniqueFd m_file;
    bool m_closed = false; // closeStream: complete on disk, no more entries until reset
    bool m_failed = false; // a write went wrong and could not be undone
    PositionedFileBuf m_buffer;
    std::ostream m_stream{&m_buffer};
    kovafile_header_t m_header;
};

} // namespace brelam::kova
