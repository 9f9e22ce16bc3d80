#include "common/archive/PositionedFileBuf.h"

#include <cerrno>
#include <unistd.h>

namespace brelam::kova
{

namespace
{
constexpr std::size_t BufferSize = 64 * 1024;
}

PositionedFileBuf::PositionedFileBuf() : m_buffer(BufferSize)
{
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

void PositionedFileBuf::attach(int fd, std::uint64_t position)
{
    m_fd = fd;
    m_written = position;
    m_error = 0;
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

void PositionedFileBuf::discard()
{
    m_error = 0;
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

std::uint64_t PositionedFileBuf::position() const
{
    return m_written + static_cast<std::uint64_t>(pptr() - pbase());
}

bool WriteWholeAt(int fd, const char* bytes, std::size_t length, std::uint64_t offset)
{
    while (length > 0)
    {
        const ssize_t done = ::pwrite(fd, bytes, length, static_cast<off_t>(offset));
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

bool PositionedFileBuf::writePending()
{
    if (m_error)
        return false;
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    // What was not written is dropped: the caller cuts the file back to where its entry began.
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    if (m_fd < 0)
    {
        m_error = EBADF;
        return false;
    }
    if (!WriteWholeAt(m_fd, m_buffer.data(), pending, m_written))
    {
        m_error = errno;
        return false;
    }
    m_written += pending;
    return true;
}

PositionedFileBuf::int_type PositionedFileBuf::overflow(int_type ch)
{
    if (!writePending())
        return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof()))
    {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize PositionedFileBuf::xsputn(const char_type* bytes, std::streamsize count)
{
    if (count < static_cast<std::streamsize>(m_buffer.size()))
        return std::streambuf::xsputn(bytes, count);
    if (!writePending())
        return 0;
    if (!WriteWholeAt(m_fd, bytes, static_cast<std::size_t>(count), m_written))
    {
        m_error = errno;
        return 0;
    }
    m_written += static_cast<std::uint64_t>(count);
    return count;
}

int PositionedFileBuf::sync()
{
    return writePending() ? 0 : -1;
}

} // namespace brelam::kova
