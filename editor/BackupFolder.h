#pragma once
// Save All first copies the loaded folder to a backup folder beside the archive tree:
//
//   BackupFolderFor("/Images/Archive/Patient1/Study2")  ->  "/Images/Cache/Quillet/Patient1/Study2"
//   CopyFolder("/Images/Archive/Patient1/Study2", "/Images/Cache/Quillet/Patient1/Study2")  ->  0 or an errno
//
// The rule takes the first two components of the root folder, puts "Cache/Quillet" after them, drops the third
// and keeps the rest. A root of fewer than three levels gives a backup folder inside the root itself
// ("/Images" -> "/Images/Cache/Quillet/Images"); the copy never descends into the folder it is filling.

#include <string>

namespace morvel
{

std::string BackupFolderFor(const std::string& rootFolder);

// Copies the tree of source into destination, which must not exist yet: an existing destination gives EEXIST and
// copies nothing, so a second Save All keeps the first backup of the originals. Names beginning with "." are not
// copied, existing files are never overwritten, and links are copied as links. 0 or the first errno met.
int CopyFolder(const std::string& source, const std::string& destination);

} // namespace morvel
