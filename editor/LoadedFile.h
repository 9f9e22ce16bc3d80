#pragma once
// One file loaded into Morvel: its path, file meta information and data set. Pixel data stay in the file until
// the file is written, so a folder of thousands of images costs their other elements only.
//
//   LoadedFile file("/data/ct/IM0001");
//   if (ReadLoadedFile(file) == DC_OK) file.list.getElem(0x00100010);

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

namespace morvel
{

struct LoadedFile
{
    explicit LoadedFile(std::string filePath);
    ~LoadedFile();
    LoadedFile(const LoadedFile&) = delete;
    LoadedFile& operator=(const LoadedFile&) = delete;

    std::string path;
    DcDirMetaInfo meta;
    DcElemList list{nullptr, 0, UID_TS_EXPLICIT_LE};
};

// Reads file.path. DC_OK, or the kit's result for a file that is not DICOM or not whole: such a file must not be
// edited and written back, as everything after the damage would be lost.
int ReadLoadedFile(LoadedFile& file);

// Writes the file to path through a temporary file beside it, so a failed write leaves the old file as it was.
int WriteLoadedFile(LoadedFile& file, const std::string& path);

// Reads every path (several at a time), appending the files read to loaded in the order of paths and the others
// to unreadable; progress(n) is called with the number of files read so far, from the reading threads.
void ReadLoadedFiles(const std::vector<std::string>& paths, std::vector<std::unique_ptr<LoadedFile>>& loaded,
                     std::vector<std::string>& unreadable, const std::function<void(std::size_t)>& progress);

// Writes every file to its own path (several at a time), replacing no original before every new file is on the
// disk; returns the paths that could not be written (those originals are unchanged).
std::vector<std::string> WriteLoadedFilesInPlace(std::vector<std::unique_ptr<LoadedFile>>& files);

} // namespace morvel
