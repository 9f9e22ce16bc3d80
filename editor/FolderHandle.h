#pragma once
// A folder held open by its descriptor, so that files are created and renamed in that very folder even when its
// path is made to lead elsewhere meanwhile (a folder swapped for a link), and the identity of a folder (device and
// inode) to tell whether a path still leads where it led before.
//
//   FolderHandle folder("/data/study1");
//   if (folder.IsOpen() && folder.Id() == file.folder) ::renameat(folder.Fd(), temp, folder.Fd(), name);

#include <string>

#include <sys/types.h>

#include "platform/os/UniqueFd.h"

namespace morvel
{

struct FolderId
{
    dev_t device = 0;
    ino_t inode = 0;

    // False for the identity of a folder that could not be reached.
    bool IsKnown() const { return inode != 0; }
    bool operator==(const FolderId& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FolderId& other) const { return !(*this == other); }
};

// The folder a path leads to now, links followed; unknown when it cannot be reached.
FolderId FolderIdOf(const std::string& folder);

class FolderHandle
{
public:
    explicit FolderHandle(const std::string& folder);

    bool IsOpen() const { return static_cast<bool>(m_fd); }
    // The errno of a failed open.
    int Error() const { return m_error; }
    int Fd() const { return m_fd.get(); }
    const FolderId& Id() const { return m_id; }

private:
    platform::os::UniqueFd m_fd;
    int m_error = 0;
    FolderId m_id;
};

} // namespace morvel
