#pragma once
// The files under a folder that Morvel loads: every file of the tree in name order, without DICOMDIRs and
// without files whose extension never holds DICOM data.
//
//   for (const auto& path : ScanFolder("/data/study1")) ...

#include <string>
#include <vector>

namespace morvel
{

std::vector<std::string> ScanFolder(const std::string& folder);

// Whether Load Folder leaves the path out: a DICOMDIR, one of the ten skipped extensions, or an ".isindex" path.
bool IsSkippedByFolderLoad(const std::string& path);

} // namespace morvel
