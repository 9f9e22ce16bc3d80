/*
 * Two stream buffers that let iostream code work on bytes in memory. The first reads a fixed block
 * through the standard get area; the second reads and writes a growing byte vector, with a single
 * position that reads, writes and seeks all move. A read straight after a write therefore
 * continues behind the written bytes unless the caller seeks first.
 */
#include "dicom/PixelStreams.h"

#include <algorithm>
#include <cstring>

namespace brelam::kova
{

MemoryStreamBuf::MemoryStreamBuf(const void* data, std::size_t size)
{
    char* begin = const_cast<char*>(static_cast<const char*>(data)); // read-only: no put area is ever set
    // The bytes are not copied, so the caller's memory must outlive this buffer.
    setg(begin, begin, begin + size);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                   std::ios_base::openmode which)
{
    if (!(which & std::ios_base::in))
        return pos_type(off_type(-1));
    const off_type base = direction == std::ios_base::beg   ? 0
                          : direction == std::ios_base::end ? egptr() - eback()
                                                            : gptr() - eback();
    const off_type target = base + offset;
    // The end itself is a valid target. With 10 bytes, -4 from the end gives 6, while +1 from the
    // end is refused and the position stays put.
    if (target < 0 || target > egptr() - eback())
        return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

VectorStreamBuf::int_type VectorStreamBuf::overflow(int_type ch)
{
    // An eof argument carries no byte to store; not_eof reports success without writing.
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    const char byte = traits_type::to_char_type(ch);
    return xsputn(&byte, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize VectorStreamBuf::xsputn(const char* data, std::streamsize count)
{
    if (count <= 0)
        return 0;
    try
    {
        // Grows only when the write passes the end, otherwise overwrites in place: 4 bytes at
        // position 8 of 10 resize to 12. If allocation fails, 0 is returned and the position is
        // unchanged.
        if (m_position + std::size_t(count) > m_bytes.size())
            m_bytes.resize(m_position + std::size_t(count));
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    std::memcpy(m_bytes.data() + m_position, data, std::size_t(count));
    m_position += std::size_t(count);
    return count;
}

std::streamsize VectorStreamBuf::xsgetn(char* data, std::streamsize count)
{
    // A seek may have left the position beyond the end, where the plain subtraction would wrap to
    // a huge count.
    const std::size_t available = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
    const std::size_t n = std::min(available, std::size_t(std::max<std::streamsize>(count, 0)));
    if (n > 0)
        std::memcpy(data, m_bytes.data() + m_position, n);
    m_position += n;
    return std::streamsize(n);
}

VectorStreamBuf::int_type VectorStreamBuf::underflow()
{
    if (m_position >= m_bytes.size())
        return traits_type::eof();
    // Going through to_int_type keeps a 0xFF byte distinct from eof.
    return traits_type::to_int_type(char(m_bytes[m_position]));
}

// No get area is set by underflow, so the step past the byte must be made here on m_position.
VectorStreamBuf::int_type VectorStreamBuf::uflow()
{
    const int_type ch = underflow();
    if (!traits_type::eq_int_type(ch, traits_type::eof()))
        ++m_position;
    return ch;
}

VectorStreamBuf::pos_type VectorStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                   std::ios_base::openmode)
{
    const off_type base = direction == std::ios_base::beg   ? 0
                          : direction == std::ios_base::end ? off_type(m_bytes.size())
                                                            : off_type(m_position);
    const off_type target = base + offset;
    // There is no upper limit: seeking past the end succeeds, reads there give nothing, and a
    // later write enlarges the vector across the gap.
    if (target < 0)
        return pos_type(off_type(-1));
    m_position = std::size_t(target);
    return pos_type(target);
}

VectorStreamBuf::pos_type VectorStreamBuf::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

} // namespace brelam::kova
