// Test helper for the outside check: reads a file with the kit and writes it back in its own transfer syntax and
// in explicit VR little endian, once read whole and once with the pixel data left on disk.
//
//   dicomkit_roundtrip <input> <output prefix>
//   prints: read=<result> own=<result> ele=<result> region=<result>
//   files: <prefix>.own.dcm <prefix>.ele.dcm <prefix>.region.dcm (those that were written)

#include <cstdio>
#include <string>

#include "platform/dicomkit/DcFile.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: dicomkit_roundtrip <input> <output prefix>\n");
        return 2;
    }
    const std::string input = argv[1];
    const std::string prefix = argv[2];

    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    DcElemList list;
    const int read = dirReadFile(input.c_str(), &meta, &list);
    const int own = dirWriteFile((prefix + ".own.dcm").c_str(), &meta, &list);
    DcDirMetaInfo explicitMeta;
    dirInitMetaInfo(&explicitMeta);
    dirCopyMetaInfo(&explicitMeta, &meta);
    explicitMeta.transferSyntax = UID_TS_EXPLICIT_LE;
    const int ele = dirWriteFile((prefix + ".ele.dcm").c_str(), &explicitMeta, &list);

    DcDirMetaInfo regionMeta;
    dirInitMetaInfo(&regionMeta);
    DcElemList regionList;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    const int regionRead = dirReadNonPixelElem(input.c_str(), &regionMeta, &regionList, &offset, &length);
    if (length)
        regionList.add(new DcElem(DC_TAG_PIXEL_DATA, input, offset, length, regionMeta.transferSyntax));
    const int region = dirWriteFile((prefix + ".region.dcm").c_str(), &regionMeta, &regionList);

    std::printf("read=%d own=%d ele=%d regionread=%d region=%d count=%zu\n", read, own, ele, regionRead, region,
                list.count());
    dirFreeMetaInfo(&meta);
    dirFreeMetaInfo(&explicitMeta);
    dirFreeMetaInfo(&regionMeta);
    return 0;
}
