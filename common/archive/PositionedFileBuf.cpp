/*
 * Collects stream output in the base class's buffer and writes each block with pwrite at a
 * position the object tracks itself. attach sets descriptor and position, Put advances the
 * position after a complete block, and the first failure blocks further writes until attach or
 * discard. The descriptor is only borrowed: nothing here closes it.
 */
#include "common/archive/PositionedFileBuf.h"

#include <cerrno>
#include <unistd.h>

namespace brelam::kova
{

namespace
{
constexpr std::size_t BufferSize = 64 * 1024;
}

PositionedFileBuf::PositionedFileBuf() : BlockWriteBuf(BufferSize) {}

void PositionedFileBuf::attach(int fd, std::uint64_t position)
{
    m_fd = fd;
    m_written = position;
    m_error = 0;
    DropPending();
}

void PositionedFileBuf::discard()
{
    m_error = 0;
    DropPending();
}

std::uint64_t PositionedFileBuf::position() const
{
    return m_written + Pending();
}

bool WriteWholeAt(int fd, const char* bytes, std::size_t length, std::uint64_t offset)
{
    while (length > 0)
    {
        const ssize_t done = ::pwrite(fd, bytes, length, static_cast<off_t>(offset));
        // Interrupted before any byte was taken, so the same range is tried again.
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
        {
            // A write that takes nothing would take nothing again (a full disk, a size limit).
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += done;
        length -= static_cast<std::size_t>(done);
        offset += static_cast<std::uint64_t>(done);
    }
    return true;
}

bool PositionedFileBuf::Put(const char* bytes, std::size_t count)
{
    // Without this check a later block could land after a gap left by the failed one.
    if (m_error)
        return false;
    if (m_fd < 0)
    {
        m_error = EBADF;
        return false;
    }
    if (!WriteWholeAt(m_fd, bytes, count, m_written))
    {
        m_error = errno;
        return false;
    }
    // Advanced only once the whole block is written; after a partial write the position still
    // names the block's start.
    m_written += count;
    return true;
}

} // namespace brelam::kova
