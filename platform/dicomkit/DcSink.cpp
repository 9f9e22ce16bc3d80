/*
 * Implements the places that encoded bytes can go, each counting what it takes in m_written. The
 * memory and stream sinks pass a block on at once. The descriptor sink gathers small blocks in a 1
 * MiB buffer, so the last of them reach the descriptor only through finish().
 */
#include "platform/dicomkit/DcSink.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <unistd.h>

bool DcBufferSink::write(const void* data, std::size_t length)
{
    // m_written never exceeds m_capacity, so this subtraction cannot wrap, whereas m_written +
    // length could.
    if (length > m_capacity - m_written)
        return false;
    if (length)
        std::memcpy(m_buffer + m_written, data, length);
    m_written += length;
    return true;
}

bool DcVectorSink::write(const void* data, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_out.insert(m_out.end(), p, p + length);
    m_written += length;
    return true;
}

bool DcStreamSink::write(const void* data, std::size_t length)
{
    m_out.write(static_cast<const char*>(data), std::streamsize(length));
    m_written += length;
    return bool(m_out);
}

namespace
{

bool writeAll(int fd, const std::uint8_t* data, std::size_t length)
{
    std::size_t done = 0;
    while (done < length)
    {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
        done += std::size_t(n);
    }
    return true;
}

} // namespace

DcFdSink::DcFdSink(int fd) : m_fd(fd), m_buffer(1 << 20) {}

bool DcFdSink::flush()
{
    if (!writeAll(m_fd, m_buffer.data(), m_used))
    {
        m_failed = true;
        return false;
    }
    m_used = 0;
    return true;
}

bool DcFdSink::write(const void* data, std::size_t length)
{
    if (m_failed)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_written += length;
    if (length >= m_buffer.size())
    {
        // The buffered bytes are older and must go out first, or the large block would overtake
        // them.
        if (!flush())
            return false;
        m_failed = !writeAll(m_fd, p, length);
        return !m_failed;
    }
    if (length > m_buffer.size() - m_used && !flush())
        return false;
    std::memcpy(m_buffer.data() + m_used, p, length);
    m_used += length;
    return true;
}

bool DcFdSink::finish()
{
    // After a failure part of the buffer may already be out, and another flush would repeat those
    // bytes.
    return !m_failed && flush();
}
