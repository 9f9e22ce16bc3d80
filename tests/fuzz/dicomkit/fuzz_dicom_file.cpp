// The kit's readers on arbitrary bytes: from memory and from a file (whole, and with the pixel data left on disk),
// every value read in every form, then written, read again and written again: the two encodings must be equal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/dicomkit/DcElemSq.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/fuzz/dicomkit/RoundTrip.h"

namespace
{

// Results are ignored, since a value need not convert to every type; only a crash or a sanitizer
// report counts. Items nest as deep as the input says, so the recursion stops once depth reaches
// 8.
void readEveryValue(DcElemList& list, int depth)
{
    for (DcElem* elem : list.elements())
    {
        char text[65];
        std::string whole;
        std::int32_t i = 0;
        std::uint32_t u = 0;
        std::uint16_t w = 0;
        double d = 0;
        DcDate date;
        DcTime time;
        DcDateTime dateTime;
        DcPersonName name;
        DICT_UID uid = UID_UNKNOWN;
        const int count = elem->getValueCount();
        for (int v = 0; v < count && v < 4; ++v)
        {
            elem->getValue(text, sizeof text, v);
            elem->getValue(whole, v);
            elem->getValue(i, v);
            elem->getValue(u, v);
            elem->getValue(w, v);
            elem->getValue(d, v);
            elem->getValue(date, v);
            elem->getValue(time, v);
            elem->getValue(dateTime, v);
            elem->getValue(name, v);
            elem->getValue(uid, v);
        }
        // Outside the loop, so it also runs for an element without values.
        elem->getValue(text, sizeof text, DC_CURSOR);
        if (DcElemSq* seq = elem->asSequence(); seq && depth < 8)
        {
            for (std::size_t k = 0; k < seq->getItemCount(); ++k)
                readEveryValue(*seq->getItem(k), depth + 1);
        }
    }
}

std::string scratchFile()
{
    // The process ID keeps fuzzers running side by side from overwriting each other's file.
    static const std::string path = "/tmp/fuzz_dicom_file." + std::to_string(::getpid());
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    dirSetMaxFileSize(16 << 20); // inflated data sets are capped too

    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    DcElemList list;
    const int result = dirReadBuffer(data, size, &meta, &list);
    // Runs even when the read failed: the elements a broken input leaves in the list must still be
    // readable.
    readEveryValue(list, 0);
    // Only a well decoded input goes on, because roundTrip aborts when its own output does not
    // read back.
    if (dcDecodedWell(result))
        roundTrip(meta, list);
    dirFreeMetaInfo(&meta);

    const std::string path = scratchFile();
    if (FILE* file = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
        DcDirMetaInfo fileMeta;
        dirInitMetaInfo(&fileMeta);
        DcElemList fileList;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        // The result is not looked at; length starts at 0, so the range check applies only once
        // the call has reported pixel data.
        dirReadNonPixelElem(path.c_str(), &fileMeta, &fileList, &offset, &length);
        // The offset is tested first, so size - offset cannot wrap below zero. With size 100 and
        // offset 90, a length of 10 passes and 11 aborts.
        if (length && (offset > size || length > size - offset))
            std::abort();
        // Freed and set up anew, so that the next reader does not start from what the last one
        // left.
        dirFreeMetaInfo(&fileMeta);
        dirInitMetaInfo(&fileMeta);
        dirReadFileMetaInfo(path.c_str(), &fileMeta);
        dirFreeMetaInfo(&fileMeta);
        std::uint64_t tagOffset = 0;
        // An element found must leave at least 8 bytes from its offset to the end of the file:
        // with size 100, offset 92 passes and 93 aborts.
        if (utilGetElemOffset(path.c_str(), 0x0029, 0x1100, &tagOffset) == DC_OK && tagOffset + 8 > size)
            std::abort();
        std::remove(path.c_str());
    }
    return 0;
}
