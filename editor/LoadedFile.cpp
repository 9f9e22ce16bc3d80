/*
 * Reads DICOM files while leaving their pixel data on disk as a path, offset and length, and can
 * point that reference elsewhere or load the bytes when the file behind it is about to change.
 * ReadLoadedFiles runs ReadLoadedFile for many paths at once and sorts the outcomes afterwards.
 */
#include "editor/LoadedFile.h"

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "editor/LoadedFileParts.h"
#include "editor/Parallel.h"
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

std::string FolderOfFile(const std::string& path)
{
    const auto folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

int ReadLoadedFile(LoadedFile& file)
{
    std::uint64_t pixelOffset = 0;
    std::uint32_t pixelLength = 0;
    // WriteLoadedFilesInPlace compares this identity with the folder it opens and refuses the file
    // when they differ.
    file.folder = FolderIdOf(FolderOfFile(file.path));
    const int result = dirReadNonPixelElem(file.path.c_str(), &file.meta, &file.list, &pixelOffset, &pixelLength);
    // DC_OK alone is not enough: a result that is DC_OK but not well decoded becomes DC_ERR_READ,
    // so callers can simply compare with DC_OK.
    if (!dcDecodedWell(result))
        return result == DC_OK ? DC_ERR_READ : result;
    if (pixelLength)
        TakePixelDataFrom(file, file.path, pixelOffset, pixelLength);
    return DC_OK;
}

void TakePixelDataFrom(LoadedFile& file, const std::string& path, std::uint64_t offset, std::uint64_t length)
{
    file.list.add(new DcElem(DC_TAG_PIXEL_DATA, path, offset, length, file.meta.transferSyntax));
}

const DcBuf* PixelDataOnDisk(const LoadedFile& file)
{
    const DcElem* pixel = file.list.getElem(DC_TAG_PIXEL_DATA);
    return pixel && pixel->getRawValue().isFile() ? &pixel->getRawValue() : nullptr;
}

bool KeepPixelDataInMemory(LoadedFile& file)
{
    DcElem* pixel = file.list.getElem(DC_TAG_PIXEL_DATA);
    if (!pixel || !pixel->getRawValue().isFile())
        return true;
    std::vector<std::uint8_t> bytes;
    if (pixel->getRawValue(bytes) != DC_OK)
        return false;
    // The bytes are unchanged, so the element keeps the transfer syntax they are encoded in.
    pixel->setValue(DcBuf(std::move(bytes)), pixel->getTransferSyntax());
    return true;
}

void ReadLoadedFiles(const std::vector<std::string>& paths, std::vector<std::unique_ptr<LoadedFile>>& loaded,
                     std::vector<std::string>& unreadable, const std::function<void(std::size_t)>& progress)
{
    // One slot for each path, sized beforehand: every task writes only its own index, so no lock
    // is needed and the order of paths survives. A slot left null marks an unreadable file.
    std::vector<std::unique_ptr<LoadedFile>> read(paths.size());
    std::atomic<std::size_t> done{0};
    ForEachIndexInParallel(paths.size(),
                           [&](std::size_t index)
                           {
                               auto file = std::make_unique<LoadedFile>(paths[index]);
                               if (ReadLoadedFile(*file) == DC_OK)
                                   read[index] = std::move(file);
                               // Unreadable files count too, so progress reaches paths.size().
                               // Each call gets a different number, but the calls may arrive out
                               // of order.
                               const std::size_t count = ++done;
                               if (progress)
                                   progress(count);
                           });
    for (std::size_t index = 0; index < paths.size(); ++index)
    {
        if (read[index])
            loaded.push_back(std::move(read[index]));
        else
            unreadable.push_back(paths[index]);
    }
}

} // namespace morvel
