#pragma once
// One file loaded into Morvel: its path, file meta information and data set. Pixel data stay in the file until
// the file is written, so a folder of thousands of images costs their other elements only; once the file is
// replaced by a save, they are taken from where the new file holds them.
//
//   LoadedFile file("/data/ct/IM0001");
//   if (ReadLoadedFile(file) == DC_OK) file.list.getElem(0x00100010);

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/FolderHandle.h"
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
    // The folder the file was read from or last saved to: Save All writes into that very folder only, never
    // through a link that has taken its place since.
    FolderId folder;
};

// A file that could not be written, and why.
struct WriteFailure
{
    std::string path;
    std::string reason;
    // The path was loaded more than once and written from an earlier load: the file holds that one.
    bool writtenFromAnother = false;
};

// Reads file.path. DC_OK, or the kit's result for a file that is not DICOM or not whole: such a file must not be
// edited and written back, as everything after the damage would be lost.
int ReadLoadedFile(LoadedFile& file);

// Writes the file to path through a temporary file beside it, so a failed write leaves the old file as it was.
// DC_OK or DC_ERR_WRITE.
int WriteLoadedFile(LoadedFile& file, const std::string& path);

// Reads every path (several at a time), appending the files read to loaded in the order of paths and the others
// to unreadable; progress(n) is called with the number of files read so far, from the reading threads.
void ReadLoadedFiles(const std::vector<std::string>& paths, std::vector<std::unique_ptr<LoadedFile>>& loaded,
                     std::vector<std::string>& unreadable, const std::function<void(std::size_t)>& progress);

// Writes every file to its own path (several at a time), replacing no original before every new file is on the
// disk; returns the files that could not be written (those originals are unchanged). A file is written only into
// the folder it was read from: when its path leads elsewhere now, it is refused. A path loaded twice is written
// once.
std::vector<WriteFailure> WriteLoadedFilesInPlace(std::vector<std::unique_ptr<LoadedFile>>& files);

// Reads pixel data that stay on disk into memory, for a file whose file on disk is about to be replaced by
// another's; false when they cannot be read.
bool KeepPixelDataInMemory(LoadedFile& file);

} // namespace morvel
