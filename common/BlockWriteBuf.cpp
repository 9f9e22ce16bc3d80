/*
 * Gathers small writes between the put pointers and passes them to Put when the buffer is full, on
 * sync, or ahead of a large block, so the bytes keep their order.
 */
#include "common/BlockWriteBuf.h"

namespace brelam::kova
{

BlockWriteBuf::BlockWriteBuf(std::size_t bufferBytes) : m_buffer(new char[bufferBytes]), m_bytes(bufferBytes)
{
    DropPending();
}

void BlockWriteBuf::DropPending()
{
    setp(m_buffer.get(), m_buffer.get() + m_bytes);
}

bool BlockWriteBuf::FlushPending()
{
    const std::size_t pending = Pending();
    // Resetting moves only the pointers, so the bytes are still there for Put to read.
    DropPending();
    return Put(m_buffer.get(), pending);
}

BlockWriteBuf::int_type BlockWriteBuf::overflow(int_type ch)
{
    if (!FlushPending())
        return traits_type::eof();
    // With eof there is no character to keep; the call only flushes, and not_eof still reports
    // success.
    if (!traits_type::eq_int_type(ch, traits_type::eof()))
    {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize BlockWriteBuf::xsputn(const char_type* bytes, std::streamsize count)
{
    if (count < static_cast<std::streamsize>(m_bytes))
        return std::streambuf::xsputn(bytes, count);
    return FlushPending() && Put(bytes, static_cast<std::size_t>(count)) ? count : 0;
}

int BlockWriteBuf::sync()
{
    return FlushPending() ? 0 : -1;
}

} // namespace brelam::kova
