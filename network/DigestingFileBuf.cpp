#include "network/DigestingFileBuf.h"

#include "platform/os/WriteAll.h"

namespace brelam::kova
{

namespace
{

// Large pieces: the pixel data of an image is most of it and comes in pieces of 1 MiB.
constexpr std::size_t BufferBytes = 256 * 1024;

} // namespace

DigestingFileBuf::DigestingFileBuf(int fd) : m_fd(fd), m_buffer(new char[BufferBytes])
{
    setp(m_buffer.get(), m_buffer.get() + BufferBytes);
}

bool DigestingFileBuf::WriteOut(const char* bytes, std::size_t count)
{
    if (m_error)
        return false;
    m_digest.update(bytes, count);
    m_size += count;
    if (m_fd >= 0)
        m_error = platform::os::WriteAll(m_fd, bytes, count);
    return m_error == 0;
}

bool DigestingFileBuf::FlushPending()
{
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    setp(m_buffer.get(), m_buffer.get() + BufferBytes);
    return pending == 0 || WriteOut(m_buffer.get(), pending);
}

DigestingFileBuf::int_type DigestingFileBuf::overflow(int_type ch)
{
    if (!FlushPending())
        return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof()))
    {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize DigestingFileBuf::xsputn(const char* bytes, std::streamsize count)
{
    // A piece larger than the buffer goes straight to the file, after what is pending.
    if (count >= static_cast<std::streamsize>(BufferBytes))
        return FlushPending() && WriteOut(bytes, static_cast<std::size_t>(count)) ? count : 0;
    return std::streambuf::xsputn(bytes, count);
}

int DigestingFileBuf::sync()
{
    return FlushPending() ? 0 : -1;
}

bool DigestingFileBuf::Finish()
{
    const bool written = FlushPending() && m_error == 0;
    m_digest.finalize();
    m_hex = m_digest.hex_digest_string();
    return written;
}

} // namespace brelam::kova
