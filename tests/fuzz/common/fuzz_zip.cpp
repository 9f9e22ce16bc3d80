// Zip archives from outside: list every entry and read it twice, whole and in small pieces. Both reads must
// agree on the result, and on the bytes when the entry is good. Entries are capped at 1 MiB.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/ZipArchive.h"

using namespace brelam::kova;

namespace
{

constexpr std::size_t MaxEntry = std::size_t(1) << 20;
// Bounds the work on one input: an archive may list more entries, but those from index 64 on are
// not read.
constexpr int MaxEntries = 64;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t(1) << 20))
        return 0;
    unique_zip_archive_t zip(OpenZipArchiveInMemory(data, size));
    if (!zip)
    {
        Check(GetLastZipResult() == ZipNoFile);
        return 0;
    }
    // Index -1 asks about the archive itself; the index it gives back serves below as the number
    // of entries.
    zip_item_t listing;
    Check(GetZipArchiveItem(zip.get(), -1, listing) == ZipOk);
    for (int index = 0; index < listing.index && index < MaxEntries; ++index)
    {
        zip_item_t item;
        if (GetZipArchiveItem(zip.get(), index, item) != ZipOk)
            continue;
        // A listed name is already in its cleaned form, so cleaning it again must change nothing.
        Check(CleanZipItemName(item.name) == item.name);

        std::vector<unsigned char> whole;
        const unsigned wholeResult = ReadZipItem(zip.get(), index, whole, MaxEntry);
        // A failed read must leave the vector empty; a good one gives exactly the listed size.
        Check(wholeResult == ZipOk ? whole.size() == item.uncompressedSize : whole.empty());
        if (item.uncompressedSize > MaxEntry)
        {
            Check(wholeResult == ZipRead);
            continue;
        }

        std::vector<unsigned char> pieces;
        // The entry arrives in steps of this size: 2000 good bytes come as 777, 777 and 446.
        unsigned char buffer[777];
        unsigned pieceResult = ZipMore;
        while (pieceResult == ZipMore)
        {
            std::size_t produced = 0;
            pieceResult = UnzipItemToBuffer(zip.get(), index, buffer, sizeof buffer, &produced);
            // ZipMore is allowed only with a full buffer, so each further pass adds 777 bytes and
            // the size check below ends a reader that never finishes.
            Check(produced <= sizeof buffer && (pieceResult != ZipMore || produced == sizeof buffer));
            pieces.insert(pieces.end(), buffer, buffer + produced);
            Check(pieces.size() <= item.uncompressedSize);
        }
        Check(pieceResult == wholeResult);
        // After a failure the bytes may differ: whole is empty, while pieces keeps what came
        // before the error.
        if (wholeResult == ZipOk)
            Check(pieces == whole);
    }
    return 0;
}
