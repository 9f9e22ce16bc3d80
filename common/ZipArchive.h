#pragma once
// Reading zip archives into memory: open an archive, list its entries, inflate an entry into a buffer, close.
// Nothing is written to disk. Stored and deflated entries are read, also entries encrypted with the traditional
// method under an empty password; every entry is checked against its size and CRC-32 before it counts as read.
//
//   unique_zip_archive_t zip(OpenZipArchive(path));
//   zip_item_t item;
//   if (zip && GetZipArchiveItem(zip.get(), -1, item) == ZipOk)          // item.index = number of entries
//       for (int i = 0; i < item.index; ++i)
//           if (GetZipArchiveItem(zip.get(), i, entry) == ZipOk && EndsWithDcm(entry.name))
//               ReadZipItem(zip.get(), i, bytes);                          // whole entry, size capped
//
// Entry names are texts to match, cleaned of drives, leading slashes and parent steps: never join one to a
// folder to write a file. A handle serves one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brelam::kova
{

// Result codes; 0 is success. GetLastZipResult keeps the result of the last call of any thread.
enum : unsigned
{
    ZipOk = 0,
    ZipNoFile = 0x200,          // the file cannot be opened or is not a zip archive
    ZipMore = 0x600,            // the buffer was filled; more data of the entry remain
    ZipCorrupt = 0x700,         // the entry's header is corrupt
    ZipRead = 0x800,            // the entry's data cannot be read (short, wrong size or CRC, too large)
    ZipPassword = 0x1000,       // the entry is encrypted and the empty password does not fit
    ZipArgs = 0x10000,          // bad arguments: no handle, index out of range
    ZipWrongHandle = 0x80000,   // the handle is not of the expected kind
    ZipAlreadyOpen = 0x1000000, // the archive object is already open
    ZipSeek = 0x2000000,        // the file cannot be positioned
    ZipInflate = 0x5000000,     // inflating failed, or the entry is compressed by a method other than deflate
};

// Windows file attributes of an entry.
enum : std::uint32_t
{
    ZipAttributeReadOnly = 0x1,
    ZipAttributeHidden = 0x2,
    ZipAttributeSystem = 0x4,
    ZipAttributeDirectory = 0x10,
    ZipAttributeArchive = 0x20,
};

// One entry of an archive.
struct zip_item_t
{
    int index = 0;    // for index -1: the number of entries
    std::string name; // the path inside the archive, cleaned (CleanZipItemName)
    std::uint32_t attributes = 0;
    // Windows FILETIMEs (100 ns since 1601-01-01, UTC).
    std::uint64_t lastAccessTime = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t lastWriteTime = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
};

// An open archive; opaque.
struct zip_archive_t;

// Opens a zip archive for reading (a self-extracting stub before the zip data is allowed). Null when the file
// cannot be opened, is not a regular file or is not an archive (result ZipNoFile).
zip_archive_t* OpenZipArchive(const std::string& path);

// The same over bytes in memory, which must stay valid until the handle is closed.
zip_archive_t* OpenZipArchiveInMemory(const void* bytes, std::size_t size);

// Fills the record of the entry with that index (0-based); index -1 fills only item.index with the number of
// entries. ZipArgs for no handle or an index out of range, ZipCorrupt for a damaged directory or local header.
unsigned GetZipArchiveItem(zip_archive_t* archive, int index, zip_item_t& item);

// Inflates the entry into the buffer. ZipOk when the rest of the entry was produced and it matched its size and
// CRC-32; ZipMore when the buffer is full and data remain (the next call with the same index goes on); ZipRead,
// ZipPassword, ZipInflate or ZipCorrupt on failure. After anything but ZipMore the entry is closed, and a call
// with another index abandons the entry in progress. produced (optional) receives the bytes written this call.
// Bytes handed out before a failure belong to an entry that is not good.
unsigned UnzipItemToBuffer(zip_archive_t* archive, int index, void* buffer, std::size_t length,
                           std::size_t* produced = nullptr);

// Closes the entry being read and the archive, and frees the handle. ZipArgs for no handle.
unsigned CloseZipArchive(zip_archive_t* archive);

unsigned GetLastZipResult();

// What a result code means, in words for a log line.
std::string ZipResultText(unsigned result);

// The largest entry ReadZipItem allocates for unless told otherwise.
constexpr std::size_t MaxZipItemSize = std::size_t(1) << 30;

// Reads the whole entry into data, allocating no more than maxSize bytes: an entry that declares more gives
// ZipRead before anything is allocated. The buffer grows as the bytes arrive, so an entry that declares more than
// it holds costs only what it holds. data is empty after a failure.
unsigned ReadZipItem(zip_archive_t* archive, int index, std::vector<unsigned char>& data,
                     std::size_t maxSize = MaxZipItemSize);

struct ZipArchiveCloser
{
    void operator()(zip_archive_t* archive) const { CloseZipArchive(archive); }
};
using unique_zip_archive_t = std::unique_ptr<zip_archive_t, ZipArchiveCloser>;

// The entry name without a leading drive ("C:"), leading "/" or "\", and everything up to and including a
// parent step ("\..\", "\../", "/../", "/..\", tried in this order), repeated until none of these applies.
std::string CleanZipItemName(const std::string& name);

} // namespace brelam::kova
