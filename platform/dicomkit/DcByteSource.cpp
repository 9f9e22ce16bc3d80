/*
 * Serves byte ranges to a reader from memory or from a file through one interface, checking a
 * requested range against m_size first. The file source holds one descriptor from open to
 * destruction and sends small reads through a 64 KiB window. Reading moves that window without a
 * lock, so one file source must not be read by two threads at once.
 */
#include "platform/dicomkit/DcByteSource.h"

#include <cstring>
#include <unistd.h>

#include "platform/dicomkit/DcTypes.h"

namespace
{

constexpr std::size_t kWindow = 64 * 1024;

const std::string& noPath()
{
    static const std::string empty;
    return empty;
}

} // namespace

// Needs a block that is not null and holds the whole range; m_bytes can be set from m_block
// because it is declared after it.
DcMemorySource::DcMemorySource(std::shared_ptr<const std::vector<std::uint8_t>> block, std::uint64_t offset,
                               std::uint64_t length)
    : m_block(std::move(block)), m_bytes(m_block->data()), m_base(offset)
{
    m_size = length;
}

DcMemorySource::DcMemorySource(const void* bytes, std::uint64_t length)
    : m_bytes(static_cast<const std::uint8_t*>(bytes)), m_base(0)
{
    m_size = bytes ? length : 0;
}

bool DcMemorySource::read(std::uint64_t offset, void* dest, std::size_t n)
{
    if (offset > m_size || n > m_size - offset)
        return false;
    if (n)
        std::memcpy(dest, m_bytes + m_base + offset, n);
    return true;
}

bool DcMemorySource::value(std::uint64_t offset, std::uint64_t n, DcBuf& out)
{
    if (offset > m_size || n > m_size - offset)
        return false;
    // Borrowed bytes are copied, so the value may outlive them.
    out = m_block ? DcBuf::shared(m_block, m_base + offset, n) : DcBuf(m_bytes + offset, n);
    return true;
}

const std::string& DcMemorySource::path() const
{
    return noPath();
}

DcFileSource::~DcFileSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int DcFileSource::open(const std::string& path, std::uint64_t maxSize)
{
    m_path = path;
    m_fd = dcOpenRegularFile(path, &m_size);
    if (m_fd < 0)
        return DC_ERR_CANNOT_OPEN;
    if (m_size > maxSize)
        return DC_ERR_TOO_LARGE;
    return DC_OK;
}

bool DcFileSource::fill(std::uint64_t offset)
{
    if (m_window.empty())
        m_window.resize(kWindow);
    const std::uint64_t left = m_size - offset;
    const std::size_t n = left < kWindow ? std::size_t(left) : kWindow;
    if (!dcPreadAll(m_fd, m_window.data(), n, offset))
    {
        // A failed read may have overwritten part of the window, so its old range must no longer
        // match.
        m_windowLength = 0;
        return false;
    }
    m_windowStart = offset;
    m_windowLength = n;
    return true;
}

bool DcFileSource::read(std::uint64_t offset, void* dest, std::size_t n)
{
    if (m_fd < 0 || offset > m_size || n > m_size - offset)
        return false;
    if (n == 0)
        return true;
    // A full window from 1000 ends at 66536: 600 bytes at 66000 run past it and cause a refill
    // from 66000.
    if (offset >= m_windowStart && offset + n <= m_windowStart + m_windowLength)
    {
        std::memcpy(dest, m_window.data() + (offset - m_windowStart), n);
        return true;
    }
    // Large reads skip the extra copy and leave the window in place for the small reads around
    // them.
    if (n >= kWindow / 2)
        return dcPreadAll(m_fd, dest, n, offset);
    if (!fill(offset))
        return false;
    std::memcpy(dest, m_window.data(), n);
    return true;
}

bool DcFileSource::value(std::uint64_t offset, std::uint64_t n, DcBuf& out)
{
    // Checked before the allocation, so a length beyond the file reserves no memory.
    if (offset > m_size || n > m_size - offset)
        return false;
    std::vector<std::uint8_t> bytes;
    try
    {
        bytes.resize(std::size_t(n));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (!read(offset, bytes.data(), std::size_t(n)))
        return false;
    out = DcBuf(std::move(bytes));
    return true;
}

bool DcFileSource::readAll(std::shared_ptr<const std::vector<std::uint8_t>>& block)
{
    if (m_fd < 0)
        return false;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    try
    {
        bytes->resize(std::size_t(m_size));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (!dcPreadAll(m_fd, bytes->data(), bytes->size(), 0))
        return false;
    block = std::move(bytes);
    return true;
}
