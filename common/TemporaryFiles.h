#pragma once
// Temporary files of this process (recompressed pixel data waiting to be written into a container, gathered
// frames) live in a folder of its own beside the files they serve: "<folder>/work-<pid>/". The process holds that
// folder locked (flock) while it lives and removes it when it ends. A run that dies (killed, power lost) leaves
// the folder unlocked, so a later run can tell it from the folders of runs still going and remove it.
//
//   const std::string path = NewTemporaryFilePath(cacheFolder + "vantor", "pixel");  // .../work-4711/pixel-1.tmp
//   ...
//   RemoveEndedRunsTemporaryFiles(cacheFolder + "vantor");  // at a later start: what dead runs left

#include <cstddef>
#include <string>
#include <vector>

namespace brelam::kova
{

// A new, unused path for a temporary file that belongs with the files in folder (created when missing). When no
// folder of its own can be made there, the path lies in folder itself and carries the process id.
std::string NewTemporaryFilePath(const std::string& folder, const std::string& stem);

struct RemovedWorkFolder
{
    std::string path;
    std::size_t files = 0;
};

// Removes the work folders in folder that no live process holds, with their files; logs each. Folders of live
// runs (this one's included) stay as they are.
std::vector<RemovedWorkFolder> RemoveEndedRunsTemporaryFiles(const std::string& folder);

// Whether fd is open on the file that path names now (not a file put in its place).
bool NamesOpenFile(int fd, const std::string& path);
// Locks fd (flock), open on what path names, when no live process holds it and path still names that file: what a
// run that ended left behind. The lock stays with fd.
bool LockIfUnheld(int fd, const std::string& path);

} // namespace brelam::kova
