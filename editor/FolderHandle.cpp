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
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0)
        m_id = FolderId{st.st_dev, st.st_ino};
    else
        m_error = errno;
}

FolderHandle::~FolderHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace morvel
