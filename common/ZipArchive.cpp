/*
 * Gives access to zip entries by index: minizip walks the directory and checks the headers, while
 * ZipItemReader produces the data from the same source. A handle keeps the directory positions met
 * so far, the record of the last entry described and at most one entry being read. An entry must
 * be described before a reader is made for it, since the reader needs the data offset and sizes
 * found there. A read that fills the buffer leaves the reader in the handle for the next call.
 * Results go through Report, which also stores them in one process-wide variable.
 */
#include "common/ZipArchive.h"

#include <atomic>
#include <climits>
#include <cstring>

#include <unzip.h>

#include "common/ZipItemInfo.h"
#include "common/ZipItemReader.h"
#include "common/ZipSource.h"

namespace brelam::kova
{

namespace
{

// ReadZipItem grows its buffer by pieces that double from the first to the largest.
constexpr std::size_t FirstReadPiece = std::size_t(1) << 16;
constexpr std::size_t MaxReadPiece = std::size_t(1) << 24;

// One value for the whole process, not one per archive. It is atomic because different handles may
// be used on different threads at once; another thread's call can replace the result before it is
// read.
std::atomic<unsigned> LastZipResult{ZipOk};

unsigned Report(unsigned result)
{
    LastZipResult = result;
    return result;
}

// minizip reads the archive through these functions; its "file" is a cursor over our source.
struct MinizipCursor
{
    ZipSource* source = nullptr;
    std::uint64_t position = 0;
};

// The "name" given to unzOpen2_64 is really the cursor's address, so opening hands the same
// pointer back and minizip passes it as the stream to the functions below.
voidpf ZCALLBACK CursorOpen(voidpf, const void* cursor, int)
{
    return const_cast<void*>(cursor);
}

uLong ZCALLBACK CursorRead(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto* cursor = static_cast<MinizipCursor*>(stream);
    const std::size_t got = cursor->source->ReadAt(cursor->position, buffer, size);
    cursor->position += got;
    return static_cast<uLong>(got);
}

uLong ZCALLBACK CursorWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK CursorTell(voidpf, voidpf stream)
{
    return static_cast<MinizipCursor*>(stream)->position;
}

// The offset is unsigned, so a seek goes forward from its base; offset 0 from the end lets the
// next CursorTell return the archive's size. A position past the end is accepted, an unknown
// origin is refused.
long ZCALLBACK CursorSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* cursor = static_cast<MinizipCursor*>(stream);
    std::uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = cursor->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = cursor->source->Size();
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // Compared this way round because base + offset could itself wrap to a small position that
    // looks valid.
    if (offset > UINT64_MAX - base)
        return -1;
    cursor->position = base + offset;
    return 0;
}

int ZCALLBACK CursorClose(voidpf, voidpf)
{
    return 0;
}
int ZCALLBACK CursorError(voidpf, voidpf)
{
    return 0;
}

} // namespace

// The state behind a handle. The cursor points to the source and minizip holds the cursor's
// address, so the object must stay where it was allocated.
struct zip_archive_t
{
    std::unique_ptr<ZipSource> source;
    MinizipCursor cursor;
    unzFile unz = nullptr;
    std::uint64_t count = 0;
    // Directory positions of the entries walked so far, so that asking for an entry again costs no walk.
    std::vector<unz64_file_pos> positions;

    int cachedIndex = -1;
    zip_item_t cachedItem;
    ZipItemLocation cachedLocation;

    int readingIndex = -1;
    std::unique_ptr<ZipItemReader> reader;

    ~zip_archive_t()
    {
        // The reader was built over the source, and unzClose still calls through the cursor, so
        // both are ended here, before the members are destroyed.
        reader.reset();
        if (unz)
            unzClose(unz);
    }
};

namespace
{

zip_archive_t* OpenOver(std::unique_ptr<ZipSource> source)
{
    if (!source)
    {
        Report(ZipNoFile);
        return nullptr;
    }
    auto archive = std::make_unique<zip_archive_t>();
    archive->source = std::move(source);
    archive->cursor.source = archive->source.get();

    zlib_filefunc64_def functions{};
    functions.zopen64_file = CursorOpen;
    functions.zread_file = CursorRead;
    functions.zwrite_file = CursorWrite;
    functions.ztell64_file = CursorTell;
    functions.zseek64_file = CursorSeek;
    functions.zclose_file = CursorClose;
    functions.zerror_file = CursorError;
    archive->unz = unzOpen2_64(&archive->cursor, &functions);
    unz_global_info64 info{};
    if (!archive->unz || unzGetGlobalInfo64(archive->unz, &info) != UNZ_OK)
    {
        Report(ZipNoFile);
        return nullptr;
    }
    archive->count = info.number_entry;
    Report(ZipOk);
    return archive.release();
}

// Makes the entry with that index minizip's current entry.
unsigned GoToEntry(zip_archive_t& archive, int index)
{
    // With positions known for entries 0 to 2 and entry 5 wanted, the walk returns to entry 2,
    // steps to 3, 4 and 5 and records each, so a later request for entry 4 is a single jump. The
    // index must not be negative.
    const auto wanted = static_cast<std::size_t>(index);
    if (wanted < archive.positions.size())
        return unzGoToFilePos64(archive.unz, &archive.positions[wanted]) == UNZ_OK ? ZipOk : ZipCorrupt;

    // Walking on starts from the last recorded entry, as an earlier jump may have left minizip on
    // another one.
    int status = archive.positions.empty() ? unzGoToFirstFile(archive.unz)
                                           : unzGoToFilePos64(archive.unz, &archive.positions.back());
    if (status == UNZ_OK && !archive.positions.empty())
        status = unzGoToNextFile(archive.unz);
    while (status == UNZ_OK)
    {
        unz64_file_pos position{};
        if (unzGetFilePos64(archive.unz, &position) != UNZ_OK)
            return ZipCorrupt;
        archive.positions.push_back(position);
        if (archive.positions.size() > wanted)
            return ZipOk;
        status = unzGoToNextFile(archive.unz);
    }
    return ZipCorrupt; // the directory holds fewer entries than its end record says
}

// Reads the current entry's directory record and local header into the cache.
unsigned DescribeEntry(zip_archive_t& archive, int index)
{
    if (index == archive.cachedIndex)
        return ZipOk;
    // The cache counts as empty until the new record is complete, so after a failure the next
    // request reads the directory again.
    archive.cachedIndex = -1;
    const unsigned positioned = GoToEntry(archive, index);
    if (positioned != ZipOk)
        return positioned;

    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive.unz, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ZipCorrupt;
    std::vector<char> name(info.size_filename + 1, '\0');
    if (unzGetCurrentFileInfo64(archive.unz, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                0) != UNZ_OK)
        return ZipCorrupt;
    name.back() = '\0';

    // Open in raw mode: minizip checks the local header against the directory and finds the data and the
    // local extra field; the data themselves are read by ZipItemReader.
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(archive.unz, &method, &level, 1) != UNZ_OK)
        return ZipCorrupt;
    ZipItemLocation location;
    // The data offset and the local extra field can be asked for only while the entry is open,
    // hence before unzCloseCurrentFile.
    location.dataOffset = unzGetCurrentFileZStreamPos64(archive.unz);
    std::vector<unsigned char> localExtra;
    // Without a buffer the call returns the field's size. A field that then does not read in full
    // is dropped, and the times stay those of the directory.
    const int extraSize = unzGetLocalExtrafield(archive.unz, nullptr, 0);
    if (extraSize > 0)
    {
        localExtra.resize(static_cast<std::size_t>(extraSize));
        if (unzGetLocalExtrafield(archive.unz, localExtra.data(), static_cast<unsigned>(extraSize)) != extraSize)
            localExtra.clear();
    }
    unzCloseCurrentFile(archive.unz);

    location.compressedSize = info.compressed_size;
    location.uncompressedSize = info.uncompressed_size;
    location.crc = static_cast<std::uint32_t>(info.crc);
    location.flags = static_cast<std::uint32_t>(info.flag);
    location.method = static_cast<std::uint32_t>(info.compression_method);
    location.dosDateTime = static_cast<std::uint32_t>(info.dosDate);

    zip_item_t item;
    item.index = index;
    item.name = CleanZipItemName(name.data());
    item.attributes =
        ZipItemAttributes(static_cast<std::uint32_t>(info.version), static_cast<std::uint32_t>(info.external_fa));
    // The directory's one MS-DOS time, in steps of two seconds, serves for all three; a timestamp
    // block must be applied afterwards to overwrite the times it carries.
    item.lastWriteTime = item.lastAccessTime = item.creationTime = DosDateTimeToFileTime(location.dosDateTime);
    ApplyExtendedTimestamp(localExtra.data(), localExtra.size(), item);
    item.compressedSize = info.compressed_size;
    item.uncompressedSize = info.uncompressed_size;

    archive.cachedItem = std::move(item);
    archive.cachedLocation = location;
    archive.cachedIndex = index;
    return ZipOk;
}

bool IndexInRange(const zip_archive_t& archive, int index)
{
    return index >= 0 && static_cast<std::uint64_t>(index) < archive.count;
}

} // namespace

zip_archive_t* OpenZipArchive(const std::string& path)
{
    return OpenOver(ZipSource::OpenFile(path));
}

zip_archive_t* OpenZipArchiveInMemory(const void* bytes, std::size_t size)
{
    return OpenOver(ZipSource::InMemory(bytes, size));
}

unsigned GetZipArchiveItem(zip_archive_t* archive, int index, zip_item_t& item)
{
    if (!archive)
        return Report(ZipArgs);
    if (index == -1)
    {
        item = zip_item_t();
        // Clamped, since a zip64 count may be greater than an int can hold.
        item.index = static_cast<int>(std::min<std::uint64_t>(archive->count, INT_MAX));
        return Report(ZipOk);
    }
    if (!IndexInRange(*archive, index))
        return Report(ZipArgs);
    // The caller's item is written only on success; after a failure it keeps what it held.
    const unsigned status = DescribeEntry(*archive, index);
    if (status == ZipOk)
        item = archive->cachedItem;
    return Report(status);
}

unsigned UnzipItemToBuffer(zip_archive_t* archive, int index, void* buffer, std::size_t length, std::size_t* produced)
{
    if (produced)
        *produced = 0;
    if (!archive || !IndexInRange(*archive, index) || (!buffer && length > 0))
        return Report(ZipArgs);
    // For a 100-byte entry and a 60-byte buffer, the first call makes a reader and returns ZipMore
    // with 60 bytes, and the second goes on with it and returns ZipOk with 40. The reader is then
    // gone, so a third call begins the entry anew.
    if (!archive->reader || archive->readingIndex != index)
    {
        archive->reader.reset();
        archive->readingIndex = -1;
        const unsigned status = DescribeEntry(*archive, index);
        if (status != ZipOk)
            return Report(status);
        archive->reader = std::make_unique<ZipItemReader>(*archive->source, archive->cachedLocation);
        archive->readingIndex = index;
    }
    std::size_t made = 0;
    const unsigned status = archive->reader->Read(static_cast<unsigned char*>(buffer), length, made);
    if (produced)
        *produced = made;
    if (status != ZipMore)
    {
        archive->reader.reset();
        archive->readingIndex = -1;
    }
    return Report(status);
}

unsigned CloseZipArchive(zip_archive_t* archive)
{
    if (!archive)
        return Report(ZipArgs);
    delete archive;
    return Report(ZipOk);
}

unsigned GetLastZipResult()
{
    return LastZipResult;
}

std::string ZipResultText(unsigned result)
{
    switch (result)
    {
    case ZipOk:
        return "no error";
    case ZipNoFile:
        return "the file cannot be opened or is not a zip archive";
    case ZipCorrupt:
        return "its header in the archive is damaged";
    case ZipRead:
        return "its data are cut short, longer than the archive says, or fail their CRC-32 check";
    case ZipPassword:
        return "it is encrypted with a password";
    case ZipInflate:
        return "it does not inflate (damaged, or compressed by a method other than deflate)";
    case ZipSeek:
        return "the archive cannot be positioned";
    // Codes without a text of their own are shown in decimal: ZipArgs, 0x10000, gives "zip result
    // 65536".
    default:
        return "zip result " + std::to_string(result);
    }
}

unsigned ReadZipItem(zip_archive_t* archive, int index, std::vector<unsigned char>& data, std::size_t maxSize)
{
    data.clear();
    zip_item_t item;
    const unsigned described = GetZipArchiveItem(archive, index, item);
    if (described != ZipOk)
        return described;
    // Compared before the size is narrowed to size_t below, so that the cast cannot cut it.
    if (item.uncompressedSize > maxSize)
        return Report(ZipRead);
    // Memory follows the bytes that arrive, not the size the entry declares: a damaged entry that claims a
    // gigabyte and holds a hundred bytes costs a hundred bytes.
    const std::size_t declared = static_cast<std::size_t>(item.uncompressedSize);
    std::size_t piece = FirstReadPiece;
    // Starting with ZipMore gives an empty entry one call too: it asks for 0 bytes and still has
    // its end and CRC-32 checked.
    unsigned status = ZipMore;
    while (status == ZipMore)
    {
        const std::size_t have = data.size();
        if (have == declared && declared > 0)
        {
            // A buffer of the declared size always ends the entry; should it not, drop the unfinished entry.
            archive->reader.reset();
            archive->readingIndex = -1;
            status = Report(ZipRead);
            break;
        }
        // A 200,000-byte entry is asked for in pieces of 65,536, 131,072 and 3,392 bytes. The last
        // piece stops at the declared size, which makes the reader finish and check the entry.
        const std::size_t want = std::min(piece, declared - have);
        data.resize(have + want);
        std::size_t produced = 0;
        status = UnzipItemToBuffer(archive, index, data.data() + have, want, &produced);
        data.resize(have + produced);
        piece = std::min(piece * 2, MaxReadPiece);
    }
    if (status != ZipOk)
        data.clear();
    return status;
}

} // namespace brelam::kova
