/*
 * Shows a codec one frame of a shared istream as if it were a whole stream. Position and Seek
 * shift by the frame's start, Read stops at a known frame end and lets the filler supply the
 * missing marker, and Size announces those two extra bytes beforehand. The constructor does not
 * move the stream, so the caller positions it before the first Read.
 */
#include "dicom/CStdStreamInput.h"

#include <algorithm>

namespace brelam::kova
{

void EndOfImageFiller::operator()(std::uint8_t* buffer, std::size_t missing, std::size_t& count)
{
    if (missing == 2)
    {
        buffer[count] = 0xFF;
        buffer[count + 1] = 0xD9;
        count += 2;
    }
    else if (missing == 1)
    {
        // The flag carries over between calls, so a codec reading byte by byte gets FF first and
        // D9 next.
        buffer[count] = m_firstByteGiven ? 0xD9 : 0xFF;
        m_firstByteGiven = true;
        count += 1;
    }
}

CStdStreamInput::CStdStreamInput(std::istream& stream, std::int64_t frameStart, std::int64_t frameLength)
    : m_stream(stream), m_frameStart(frameStart), m_frameEnd(frameLength >= 0 ? frameStart + frameLength : -1)
{
}

void CStdStreamInput::ClearEnd()
{
    // A bad stream stays bad, so a real I/O error still reaches the caller as a failure.
    if (!m_stream.bad())
        m_stream.clear();
}

UIC::StatusCode CStdStreamInput::Size(std::int64_t& size)
{
    ClearEnd();
    // Size moves the stream to look at the last two bytes, so the codec's position is saved and
    // restored.
    const std::streamoff saved = m_stream.tellg();
    std::int64_t end = m_frameEnd;
    if (end < 0)
    {
        m_stream.seekg(0, std::ios::end);
        end = std::int64_t(m_stream.tellg());
    }
    size = end - m_frameStart;
    if (size >= 2)
    {
        char last[2] = {0, 0};
        m_stream.seekg(end - 2, std::ios::beg);
        m_stream.read(last, 2);
        // A 1000-byte frame without the marker reports 1002.
        if (!(std::uint8_t(last[0]) == 0xFF && std::uint8_t(last[1]) == 0xD9))
            size += 2;
    }
    else
    {
        // Fewer than two bytes cannot hold the marker.
        size += 2;
    }
    ClearEnd();
    m_stream.seekg(saved, std::ios::beg);
    return Healthy() ? UIC::ExcStatusOk : UIC::ExcStatusFail;
}

UIC::StatusCode CStdStreamInput::Position(std::int64_t& position)
{
    position = std::int64_t(m_stream.tellg()) - m_frameStart;
    return Healthy() ? UIC::ExcStatusOk : UIC::ExcStatusFail;
}

UIC::StatusCode CStdStreamInput::Read(void* buffer, std::size_t size, std::size_t& count)
{
    count = 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t wanted = size;
    if (m_frameEnd >= 0)
    {
        const std::int64_t here = std::int64_t(m_stream.tellg());
        // A failed tellg gives -1, which counts as nothing left.
        const std::int64_t remaining = here < 0 ? 0 : std::max<std::int64_t>(0, m_frameEnd - here);
        if (std::int64_t(size) > remaining)
            wanted = std::size_t(remaining);
    }
    if (wanted > 0)
    {
        m_stream.read(reinterpret_cast<char*>(bytes), std::streamsize(wanted));
        count = std::size_t(m_stream.gcount());
    }
    // Runs only when the frame's end cut the request short and the stream delivered all the rest.
    // With 10 bytes asked and 8 left, the filler gets missing 2 and count 8, writes FF D9 at 8 and
    // 9, and the read succeeds.
    if (wanted < size && count == wanted && m_filler)
        m_filler(bytes, size - count, count);
    return count == size ? UIC::ExcStatusOk : UIC::ExcStatusFail;
}

UIC::StatusCode CStdStreamInput::Seek(std::int64_t offset, int origin)
{
    ClearEnd();
    if (origin == Beginning)
        m_stream.seekg(m_frameStart + offset, std::ios::beg);
    else if (origin == End && m_frameEnd >= 0)
        m_stream.seekg(m_frameEnd + offset, std::ios::beg);
    else if (origin == End)
        m_stream.seekg(offset, std::ios::end);
    else
        m_stream.seekg(offset, std::ios::cur);
    return Healthy() ? UIC::ExcStatusOk : UIC::ExcStatusFail;
}

} // namespace brelam::kova
