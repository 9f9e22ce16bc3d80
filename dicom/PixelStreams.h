#pragma once
// Seekable streams over memory for pixel data: a read-only view of a block, and a growing caller's vector.

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

namespace brelam::kova
{

// Reads a block that must outlive the stream; writes fail.
class MemoryStreamBuf : public std::streambuf
{
public:
    MemoryStreamBuf(const void* data, std::size_t size);

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
};

// Writes into (and reads from) a caller's vector, which grows as bytes are written past its end.
class VectorStreamBuf : public std::streambuf
{
public:
    explicit VectorStreamBuf(std::vector<signed char>& bytes) : m_bytes(bytes) {}

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    std::streamsize xsgetn(char* data, std::streamsize count) override;
    int_type underflow() override;
    int_type uflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    std::vector<signed char>& m_bytes;
    std::size_t m_position = 0;
};

// An iostream that owns its buffer.
class BufferedIOStream : public std::iostream
{
public:
    explicit BufferedIOStream(std::unique_ptr<std::streambuf> buffer)
        : std::iostream(buffer.get()), m_buffer(std::move(buffer))
    {
    }

private:
    std::unique_ptr<std::streambuf> m_buffer;
};

} // namespace brelam::kova
