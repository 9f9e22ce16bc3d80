#include "editor/LoadedFile.h"

#include <cstdint>

#include "platform/dicomkit/DcElem.h"
#include "platform/dicomkit/DcFile.h"

namespace morvel
{

LoadedFile::LoadedFile(std::string filePath) : path(std::move(filePath))
{
    dirInitMetaInfo(&meta);
}

LoadedFile::~LoadedFile()
{
    dirFreeMetaInfo(&meta);
}

int ReadLoadedFile(LoadedFile& file)
{
    std::uint64_t pixelOffset = 0;
    std::uint32_t pixelLength = 0;
    const int result = dirReadNonPixelElem(file.path.c_str(), &file.meta, &file.list, &pixelOffset, &pixelLength);
    if (!dcDecodedWell(result))
        return result == DC_OK ? DC_ERR_READ : result;
    if (pixelLength)
        file.list.add(new DcElem(DC_TAG_PIXEL_DATA, file.path, pixelOffset, pixelLength, file.meta.transferSyntax));
    return DC_OK;
}

int WriteLoadedFile(LoadedFile& file, const std::string& path)
{
    file.list.resetValueCursors();
    file.list.resetNodeCursor();
    file.meta.version = 1;
    return dirWriteFile(path.c_str(), &file.meta, &file.list);
}

} // namespace morvel
