#include "common/ZipSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelam::kova
{

namespace
{

// minizip reads the directory a few bytes at a time; a window of the file keeps that from becoming a system
// call per field. Large reads (entry data) go straight to the file.
class FileSource : public ZipSource
{
public:
    FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size), m_window(new unsigned char[WindowSize]) {}
    ~FileSource() override { ::close(m_fd); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        if (offset >= m_size)
            return 0;
        if (count >= WindowSize / 4)
            return ReadFile(offset, buffer, count);
        if (offset < m_windowOffset || offset + count > m_windowOffset + m_windowLength)
        {
            // Reading backwards (the search for the end records) keeps the window ending where the read ends.
            std::uint64_t start = offset;
            if (offset < m_windowOffset && m_windowLength > 0)
                start = offset + count > WindowSize ? offset + count - WindowSize : 0;
            m_windowOffset = start;
            m_windowLength = ReadFile(start, m_window.get(), WindowSize);
        }
        if (offset < m_windowOffset || offset >= m_windowOffset + m_windowLength)
            return 0;
        const std::size_t n =
            std::min<std::size_t>(count, static_cast<std::size_t>(m_windowOffset + m_windowLength - offset));
        std::memcpy(buffer, m_window.get() + (offset - m_windowOffset), n);
        return n;
    }

    std::uint64_t Size() const override { return m_size; }

private:
    static constexpr std::size_t WindowSize = 0x10000;

    std::size_t ReadFile(std::uint64_t offset, void* buffer, std::size_t count)
    {
        std::size_t done = 0;
        while (done < count)
        {
            const ssize_t got =
                ::pread(m_fd, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    int m_fd;
    std::uint64_t m_size;
    std::unique_ptr<unsigned char[]> m_window;
    std::uint64_t m_windowOffset = 0;
    std::size_t m_windowLength = 0;
};

class MemorySource : public ZipSource
{
public:
    MemorySource(const void* bytes, std::size_t size) : m_bytes(static_cast<const unsigned char*>(bytes)), m_size(size)
    {
    }

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        if (offset >= m_size)
            return 0;
        const std::size_t available = static_cast<std::size_t>(m_size - offset);
        const std::size_t n = std::min(count, available);
        std::memcpy(buffer, m_bytes + offset, n);
        return n;
    }

    std::uint64_t Size() const override { return m_size; }

private:
    const unsigned char* m_bytes;
    std::size_t m_size;
};

} // namespace

std::unique_ptr<ZipSource> ZipSource::OpenFile(const std::string& path)
{
    // Non-blocking, so that a FIFO named as an archive cannot hang the open; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(status.st_size));
}

std::unique_ptr<ZipSource> ZipSource::InMemory(const void* bytes, std::size_t size)
{
    return std::make_unique<MemorySource>(bytes, size);
}

} // namespace brelam::kova
