// Reads every file listed on standard input with the DICOM kit and writes it back into an output folder in its own
// transfer syntax, the way the importer does (pixel data left on disk and copied while writing) or whole in memory
// (--whole, the editor's way), or reads each whole and encodes it into memory (--memory, nothing written). Prints
// "<files> <bytes written> <failures>" on standard output.
//
//   find corpus -type f | bench_dicom_rw [--whole | --memory] <output folder>

#include <vector>

#include "bench/dicom-rw/FileListRun.h"
#include "platform/dicomkit/DcFile.h"

int main(int argc, char** argv)
{
    dicomrw::Options options;
    if (!dicomrw::ParseOptions(argc, argv, "bench_dicom_rw [--whole | --memory] <output folder>", options))
        return 2;
    const bool whole = options.mode == "--whole" || options.mode == "--memory";
    const bool memory = options.mode == "--memory";
    dirSetMaxFileSize(1u << 30);
    std::vector<std::uint8_t> image;
    return dicomrw::CopyListedFiles(
        options,
        [&](const std::string& path, const std::string& out) -> std::uint64_t
        {
            DcDirMetaInfo meta;
            dirInitMetaInfo(&meta);
            DcElemList list;
            int result;
            if (whole)
                result = dirReadFile(path.c_str(), &meta, &list);
            else
            {
                std::uint64_t offset = 0;
                std::uint32_t length = 0;
                result = dirReadNonPixelElem(path.c_str(), &meta, &list, &offset, &length);
                if (length)
                    list.add(new DcElem(DC_TAG_PIXEL_DATA, path, offset, length, meta.transferSyntax));
            }
            if (dcDecodedWell(result))
                result = memory ? dirWriteBuffer(image, &meta, &list) : dirWriteFile(out.c_str(), &meta, &list);
            const std::uint64_t written = result == DC_OK ? dirGetFileLength(&meta, &list) : 0;
            dirFreeMetaInfo(&meta);
            return written;
        });
}
