/*
 * Identifies a folder by device and inode, either through its path or through a descriptor that is
 * kept open.
 */
#include "editor/FolderHandle.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvel
{

FolderId FolderIdOf(const std::string& folder)
{
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return FolderId{st.st_dev, st.st_ino};
}

FolderHandle::FolderHandle(const std::string& folder)
{
    m_fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // fstat asks the descriptor, not the path, so the identity belongs to the folder actually
    // held.
    struct stat st;
    if (m_fd && ::fstat(m_fd.get(), &st) == 0)
        m_id = FolderId{st.st_dev, st.st_ino};
    else
        m_error = errno;
}

} // namespace morvel
