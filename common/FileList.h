#pragma once
// ".fti" file lists: a text file with one full path per line and nothing else. Vantor writes them from its
// main dialog and reads them there and from the "filelist" option, through the same reader.
//
//   WriteFileList("/home/op/failed", paths);          // writes /home/op/failed.fti
//   std::vector<std::string> paths;
//   ReadFileList("/home/op/failed.fti", paths, FileListFailure::Log);

#include <string>
#include <vector>

namespace brelam::kova
{

enum class FileListFailure
{
    Silent, // the command line reports nothing
    Log     // the main dialog logs "Failed to open [%s]"
};

// The name a list is saved under: the given path with exactly one ".fti" ending.
std::string FileListSaveName(const std::string& path);

// Writes every path followed by a line break to FileListSaveName(path). False, with "Failed to open [%s]" in the
// log, when the file cannot be written.
bool WriteFileList(const std::string& path, const std::vector<std::string>& paths);

// Appends every non-empty line of the file, trimmed of white space at both ends, in file order. Lines of any
// length are read whole. False when the file cannot be opened; then nothing is added.
bool ReadFileList(const std::string& path, std::vector<std::string>& paths, FileListFailure onFailure);

} // namespace brelam::kova
