#pragma once
// Save All first copies the loaded folder to a backup folder beside the archive tree:
//
//   BackupFolderFor("/Images/Archive/Patient1/Study2")  ->  "/Images/Cache/Quillet/Patient1/Study2"
//   BackupFolderProblem("/Images/Archive/Patient1/Study2", backup)  ->  "" (fine)
//   CopyFolder("/Images/Archive/Patient1/Study2", "/Images/Cache/Quillet/Patient1/Study2")  ->  0 or an errno
//
// The rule takes the first two components of the root folder, puts "Cache/Quillet" after them, drops the third
// and keeps the rest. A root of fewer than two levels ("/Images", "/") gives a backup folder inside the root
// itself ("/Images/Cache/Quillet/Images"): such a backup would be loaded and rewritten with the files it keeps,
// so it is refused.

#include <string>

namespace morvel
{

// The folder with "." and ".." resolved, doubled and trailing "/" removed ("/" stays "/").
std::string NormalFolderPath(const std::string& folder);

// The backup folder, in the normal form of NormalFolderPath.
std::string BackupFolderFor(const std::string& rootFolder);

// Why rootFolder must not be backed up into backupFolder (one lies in the other, as written or with links
// followed), as a sentence; empty when it may.
std::string BackupFolderProblem(const std::string& rootFolder, const std::string& backupFolder);

// Copies the tree of source into destination, which must not exist yet: an existing destination gives EEXIST and
// copies nothing, so a second Save All keeps the first backup of the originals. Every name is copied, those
// beginning with "." too (Load Folder loads them); existing files are never overwritten, links are copied as
// links, and the copy never descends into destination. 0 or the first errno met.
int CopyFolder(const std::string& source, const std::string& destination);

} // namespace morvel
