/*
 * Moves bytes between callers and a fixed memory block. Each stream keeps one position within 0
 * and the block's size, so the room left is a plain subtraction that can't wrap.
 */
#include "dicom/UicStreams.h"

#include <cstring>

namespace UIC
{

StatusCode CMemBuffInput::Size(std::int64_t& size)
{
    size = std::int64_t(m_size);
    return ExcStatusOk;
}

StatusCode CMemBuffInput::Position(std::int64_t& position)
{
    position = std::int64_t(m_position);
    return ExcStatusOk;
}

StatusCode CMemBuffInput::Read(void* buffer, std::size_t size, std::size_t& count)
{
    // A read past the end still delivers the rest and then fails: with 10 bytes left, asking for
    // 64 sets count to 10.
    count = size < m_size - m_position ? size : m_size - m_position;
    if (count > 0)
        std::memcpy(buffer, m_data + m_position, count);
    m_position += count;
    return count == size ? ExcStatusOk : ExcStatusFail;
}

StatusCode CMemBuffInput::Seek(std::int64_t offset, int origin)
{
    // Any origin other than Beginning or End counts from the current position.
    std::int64_t base = origin == Beginning ? 0 : origin == End ? std::int64_t(m_size) : std::int64_t(m_position);
    std::int64_t target = base + offset;
    if (target < 0 || target > std::int64_t(m_size))
        return ExcStatusFail;
    m_position = std::size_t(target);
    return ExcStatusOk;
}

StatusCode CMemBuffOutput::Write(const void* buffer, std::size_t size, std::size_t& count)
{
    count = 0;
    if (size > m_size - m_position)
        return ExcStatusFail;
    if (size > 0)
        std::memcpy(m_data + m_position, buffer, size);
    m_position += size;
    count = size;
    return ExcStatusOk;
}

StatusCode CMemBuffOutput::Position(std::int64_t& position)
{
    position = std::int64_t(m_position);
    return ExcStatusOk;
}

} // namespace UIC
