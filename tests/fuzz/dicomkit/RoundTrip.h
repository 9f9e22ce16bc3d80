#pragma once
// The kit's writer and reader agree: what it writes, it reads, and writing that again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/dicomkit/DcFile.h"

// Writes what was read, reads that and writes it again, twice: the first round may normalise (group 0002
// elements of a bare data set move out of it), the second must change nothing.
inline void roundTrip(const DcDirMetaInfo& meta, const DcElemList& list)
{
    std::vector<std::uint8_t> first;
    if (dirWriteBuffer(first, &meta, &list) != DC_OK)
        return;
    if (first.size() != dirGetFileLength(&meta, &list))
        std::abort();
    std::vector<std::uint8_t> images[2];
    const std::vector<std::uint8_t>* source = &first;
    for (auto& image : images)
    {
        DcDirMetaInfo again;
        dirInitMetaInfo(&again);
        DcElemList read;
        if (!dcDecodedWell(dirReadBuffer(source->data(), source->size(), &again, &read)))
            std::abort(); // what the kit writes, it reads
        if (dirWriteBuffer(image, &again, &read) != DC_OK)
            std::abort();
        dirFreeMetaInfo(&again);
        source = &image;
    }
    if (images[0] != images[1])
        std::abort();
}
