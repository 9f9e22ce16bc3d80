// Reads every file listed on standard input with the DICOM kit and writes it back into an output folder in its own
// transfer syntax, the way the importer does (pixel data left on disk and copied while writing) or whole in memory
// (--whole, the editor's way). Prints "<files> <bytes read> <failures>" on standard output.
//
//   find corpus -type f | bench_dicom_rw [--whole] <output folder>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/dicomkit/DcFile.h"

int main(int argc, char** argv)
{
    bool whole = false;
    std::string outFolder;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--whole")
            whole = true;
        else
            outFolder = arg;
    }
    if (outFolder.empty())
    {
        std::fprintf(stderr, "usage: bench_dicom_rw [--whole] <output folder> < file list\n");
        return 2;
    }
    dirSetMaxFileSize(1u << 30);
    std::string path;
    unsigned long files = 0, failures = 0, index = 0;
    unsigned long long bytes = 0;
    while (std::getline(std::cin, path))
    {
        if (path.empty())
            continue;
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
        const std::string out = outFolder + "/" + std::to_string(index++) + ".dcm";
        if (!dcDecodedWell(result) || dirWriteFile(out.c_str(), &meta, &list) != DC_OK)
            ++failures;
        else
            bytes += dirGetFileLength(&meta, &list);
        ++files;
        dirFreeMetaInfo(&meta);
    }
    std::printf("%lu %llu %lu\n", files, bytes, failures);
    return 0;
}
