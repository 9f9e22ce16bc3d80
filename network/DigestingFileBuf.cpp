#include "network/DigestingFileBuf.h"

#include "platform/os/WriteAll.h"

namespace brelam::kova
{

namespace
{

// Large pieces: the pixel data of an image is most of it and comes in pieces of 1 MiB.
constexpr std::size_t BufferBytes = 256 * 1024;

} // namespace

DigestingFileBuf::DigestingFileBuf(int fd) : BlockWriteBuf(BufferBytes), m_fd(fd) {}

bool DigestingFileBuf::Put(const char* bytes, std::size_t count)
{
    if (m_error)
        return false;
    m_digest.update(bytes, count);
    m_size += count;
    if (m_fd >= 0)
        m_error = platform::os::WriteAll(m_fd, bytes, count);
    return m_error == 0;
}

bool DigestingFileBuf::Finish()
{
    const bool written = FlushPending() && m_error == 0;
    m_digest.finalize();
    m_hex = m_digest.hex_digest_string();
    return written;
}

} // namespace brelam::kova
