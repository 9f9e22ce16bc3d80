#pragma once
// One frame of a pixel-data stream presented to the codecs: positions count from the frame's first byte, and a
// JPEG frame that stops without its end-of-image marker gets FF D9 from the filler.
//
//   CStdStreamInput input(stream, frame.offset, frame.length);
//   input.SetFiller(EndOfImageFiller());
//   stream.seekg(frame.offset);
//   DecodeJpeg(input, image, ...);

#include <cstdint>
#include <functional>
#include <istream>

#include "dicom/UicStreams.h"

namespace brelam::kova
{

// Supplies the end-of-image marker a JPEG frame lacks: two missing bytes give FF D9, single missing bytes give
// FF and then D9. Any other shortfall writes nothing, and the read fails.
class EndOfImageFiller
{
public:
    void operator()(std::uint8_t* buffer, std::size_t missing, std::size_t& count);

private:
    bool m_firstByteGiven = false;
};

class CStdStreamInput : public UIC::BaseStreamInput
{
public:
    using Filler = std::function<void(std::uint8_t* buffer, std::size_t missing, std::size_t& count)>;

    // frameLength -1: the frame runs to the end of the stream.
    CStdStreamInput(std::istream& stream, std::int64_t frameStart, std::int64_t frameLength);
    ~CStdStreamInput() override { m_filler = nullptr; }

    void SetFiller(Filler filler) { m_filler = std::move(filler); }
    std::istream& Stream() { return m_stream; }
    std::int64_t FrameStart() const { return m_frameStart; }
    // -1 when the frame runs to the end of the stream.
    std::int64_t FrameEnd() const { return m_frameEnd; }

    // The frame's byte count as the codec sees it: 2 more when the frame does not end with FF D9.
    UIC::StatusCode Size(std::int64_t& size) override;
    UIC::StatusCode Position(std::int64_t& position) override;
    UIC::StatusCode Read(void* buffer, std::size_t size, std::size_t& count) override;
    UIC::StatusCode Skip(std::int64_t offset) override { return Seek(offset, Current); }
    UIC::StatusCode Seek(std::int64_t offset, int origin) override;

private:
    bool Healthy() const { return !m_stream.fail() && !m_stream.bad(); }
    // Clears an end-of-stream state so the stream can be positioned again.
    void ClearEnd();

    std::istream& m_stream;
    std::int64_t m_frameStart;
    std::int64_t m_frameEnd;
    Filler m_filler;
};

} // namespace brelam::kova
