#pragma once
// Where the writer puts its bytes: a caller's buffer, a vector, a stream or a file descriptor.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

class DcSink
{
public:
    virtual ~DcSink() = default;
    // false when the bytes could not be taken (buffer full, write error); the writer stops then.
    virtual bool write(const void* data, std::size_t length) = 0;
    std::uint64_t written() const { return m_written; }

protected:
    std::uint64_t m_written = 0;
};

class DcBufferSink : public DcSink
{
public:
    DcBufferSink(void* buffer, std::uint64_t capacity)
        : m_buffer(static_cast<std::uint8_t*>(buffer)), m_capacity(capacity)
    {
    }
    bool write(const void* data, std::size_t length) override;

private:
    std::uint8_t* m_buffer;
    std::uint64_t m_capacity;
};

class DcVectorSink : public DcSink
{
public:
    explicit DcVectorSink(std::vector<std::uint8_t>& out) : m_out(out) {}
    bool write(const void* data, std::size_t length) override;

private:
    std::vector<std::uint8_t>& m_out;
};

class DcStreamSink : public DcSink
{
public:
    explicit DcStreamSink(std::ostream& out) : m_out(out) {}
    bool write(const void* data, std::size_t length) override;

private:
    std::ostream& m_out;
};

// Buffered writes to a file descriptor (not closed here); call finish() to flush and learn the outcome.
class DcFdSink : public DcSink
{
public:
    explicit DcFdSink(int fd);
    bool write(const void* data, std::size_t length) override;
    bool finish();

private:
    bool flush();
    int m_fd;
    bool m_failed = false;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_used = 0;
};
