/*
 * Keeps a value as an offset and a length into either a shared memory block or a shared file
 * reference, so copies and slices move no bytes. Memory reads copy straight from the block, while
 * each file read opens the path anew, reads at an absolute offset and closes it again. A missing
 * or shortened file therefore shows up as a failed read, not at construction.
 */
#include "platform/dicomkit/DcBuf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Held through shared_ptr by a value and its slices, so the destructor, and with it the unlink,
// runs once, when the last of them goes.
struct DcBuf::FileRef
{
    std::string path;
    bool deleteWhenReleased = false;
    ~FileRef()
    {
        if (deleteWhenReleased)
            ::unlink(path.c_str());
    }
};

namespace
{

const std::string& emptyPath()
{
    static const std::string empty;
    return empty;
}

} // namespace

int dcOpenRegularFile(const std::string& path, std::uint64_t* size)
{
    // Non-blocking: a FIFO (or a device) put in the file's place would hold open() until something writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat status;
    // Tests the open descriptor rather than the path, so the file checked is the file read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size)
        *size = std::uint64_t(status.st_size);
    return fd;
}

bool dcPreadAll(int fd, void* dest, std::uint64_t length, std::uint64_t offset)
{
    auto* out = static_cast<unsigned char*>(dest);
    while (length > 0)
    {
        // Caps each call at 1 GiB, below what one pread can return; 2.5 GiB takes at least three
        // calls.
        const std::size_t chunk = length > (1u << 30) ? (1u << 30) : std::size_t(length);
        const ssize_t got = ::pread(fd, out, chunk, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means end of file; taking it as progress would loop forever.
        if (got <= 0)
            return false;
        out += got;
        offset += std::uint64_t(got);
        length -= std::uint64_t(got);
    }
    return true;
}

DcBuf::DcBuf(const void* bytes, std::uint64_t length)
{
    if (bytes && length)
    {
        const auto* begin = static_cast<const std::uint8_t*>(bytes);
        m_bytes = std::make_shared<const std::vector<std::uint8_t>>(begin, begin + length);
        m_length = length;
    }
}

DcBuf::DcBuf(std::vector<std::uint8_t>&& bytes)
{
    if (!bytes.empty())
    {
        // Read before the move, which empties the vector.
        m_length = bytes.size();
        m_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    }
}

DcBuf::DcBuf(const std::string& path, std::uint64_t offset, std::uint64_t length) : m_offset(offset), m_length(length)
{
    auto ref = std::make_shared<FileRef>();
    ref->path = path;
    m_file = std::move(ref);
}

DcBuf DcBuf::temporaryFile(const std::string& path, std::uint64_t offset, std::uint64_t length)
{
    DcBuf buf;
    auto ref = std::make_shared<FileRef>();
    ref->path = path;
    ref->deleteWhenReleased = true;
    buf.m_file = std::move(ref);
    buf.m_offset = offset;
    buf.m_length = length;
    return buf;
}

DcBuf DcBuf::shared(std::shared_ptr<const std::vector<std::uint8_t>> block, std::uint64_t offset, std::uint64_t length)
{
    DcBuf buf;
    // Subtracting only after the offset check avoids overflow: in a block of 100, offset 90 leaves
    // 10, so a length of 20 gives an empty value.
    if (!block || offset > block->size() || length > block->size() - offset || length == 0)
        return buf;
    buf.m_bytes = std::move(block);
    buf.m_offset = offset;
    buf.m_length = length;
    return buf;
}

const std::uint8_t* DcBuf::getData() const
{
    if (m_file || !m_bytes)
        return nullptr;
    return m_bytes->data() + m_offset;
}

const std::string& DcBuf::getPath() const
{
    return m_file ? m_file->path : emptyPath();
}

bool DcBuf::read(std::uint64_t pos, void* dest, std::uint64_t length) const
{
    if (pos > m_length || length > m_length - pos)
        return false;
    if (length == 0)
        return true;
    // The length is above zero here, so a value without a file has a block.
    if (!m_file)
    {
        std::memcpy(dest, m_bytes->data() + m_offset + pos, std::size_t(length));
        return true;
    }
    const int fd = dcOpenRegularFile(m_file->path);
    if (fd < 0)
        return false;
    const bool ok = dcPreadAll(fd, dest, length, m_offset + pos);
    ::close(fd);
    return ok;
}

bool DcBuf::load(std::vector<std::uint8_t>& bytes) const
{
    bytes.clear();
    if (m_length == 0)
        return true;
    if (!m_file)
    {
        bytes.assign(getData(), getData() + m_length);
        return true;
    }
    try
    {
        bytes.resize(std::size_t(m_length));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (!read(0, bytes.data(), m_length))
    {
        bytes.clear();
        return false;
    }
    return true;
}

DcBuf DcBuf::slice(std::uint64_t pos, std::uint64_t length) const
{
    DcBuf part;
    if (pos > m_length)
        return part;
    // Clamps where read refuses: slice(8, 5) of a 10-byte value has 2 bytes.
    if (length > m_length - pos)
        length = m_length - pos;
    if (length == 0)
        return part;
    part.m_bytes = m_bytes;
    part.m_file = m_file;
    // Offsets add up, so a slice of a slice still counts from the start of the block or file.
    part.m_offset = m_offset + pos;
    part.m_length = length;
    return part;
}
