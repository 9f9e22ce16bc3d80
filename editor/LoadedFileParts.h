#pragma once
// What reading and writing a LoadedFile share (LoadedFile.cpp, LoadedFileWrite.cpp).

#include <cstdint>
#include <string>

#include "editor/LoadedFile.h"
#include "platform/dicomkit/DcBuf.h"

namespace morvel
{

// The folder a file path lies in ("." for a bare name).
std::string FolderOfFile(const std::string& path);

// The file's pixel data from then on: the region of path, in the file's transfer syntax.
void TakePixelDataFrom(LoadedFile& file, const std::string& path, std::uint64_t offset, std::uint64_t length);

// The file region that holds the pixel data; nullptr when they are in memory or absent.
const DcBuf* PixelDataOnDisk(const LoadedFile& file);

} // namespace morvel
