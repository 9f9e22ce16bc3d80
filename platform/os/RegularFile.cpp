/*
 * Opens a path first and judges it afterwards from the descriptor; a refusal leaves m_fd empty and
 * the reason in m_problem.
 */
#include "platform/os/RegularFile.h"

#include <utility>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::os
{

RegularFile::RegularFile(const std::string& path)
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
    {
        m_problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return;
    }
    struct stat status
    {
    };
    // Examining the descriptor instead of the path means the file tested is the file that will be
    // read.
    if (::fstat(fd.get(), &status) != 0)
    {
        m_problem = std::string("cannot be examined (") + std::strerror(errno) + ")";
        return;
    }
    if (!S_ISREG(status.st_mode))
    {
        m_problem = "is not a regular file (" + SpecialFileKind(status.st_mode) + ")";
        return;
    }
    // Reads of a regular file never see O_NONBLOCK; it is cleared so that the descriptor behaves as usual.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // Ownership moves to the member only after the tests have passed.
    m_fd = std::move(fd);
    m_size = static_cast<std::uint64_t>(status.st_size);
}

std::string SpecialFileKind(unsigned mode)
{
    // The mask strips the permission bits, leaving the file type.
    switch (mode & S_IFMT)
    {
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFREG:
        return "a regular file";
    default:
        return "a special file";
    }
}

} // namespace platform::os
