/*
 * Finds the first frame header of a JPEG stream by walking its marker segments, then uses the
 * sample precision found there to pick the 8-, 12- or 16-bit decoder. One walker, driven by read
 * and skip callbacks, serves both memory and input streams. For a stream, the scan notes the
 * position, walks, and seeks back, because the chosen decoder has to start again at the start of
 * image.
 */
#include "dicom/JpegDecoder.h"

#include <cstdint>
#include <cstring>

#include "dicom/ijg/IjgDecoder.h"

namespace brelam::kova
{
namespace
{

bool ReadBytes(UIC::BaseStreamInput& input, std::uint8_t* bytes, std::size_t count)
{
    std::size_t read = 0;
    return input.Read(bytes, count, read) == UIC::ExcStatusOk && read == count;
}

bool IsFrameHeader(std::uint8_t marker)
{
    // C0-CF, except DHT (C4), JPG (C8) and DAC (CC); F7 is JPEG-LS's SOF55.
    return (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) || marker == 0xF7;
}

} // namespace

JpegHeaderWalk WalkJpegHeader(const std::function<bool(std::uint8_t*, std::size_t)>& read,
                              const std::function<bool(std::size_t)>& skip, JpegFrameHeader& header,
                              std::size_t maxExtraneous)
{
    std::uint8_t bytes[6];
    if (!read(bytes, 2))
        return JpegHeaderWalk::EndOfInput;
    if (bytes[0] != 0xFF || bytes[1] != 0xD8)
        return JpegHeaderWalk::NoStartOfImage;
    std::size_t extraneous = 0;
    for (;;)
    {
        if (!read(bytes, 1))
            return JpegHeaderWalk::EndOfInput;
        // The count restarts at each 0xFF, so the limit applies to one run of stray bytes. With
        // the default limit, the largest std::size_t, the walk goes on until a marker or the end
        // of input.
        if (bytes[0] != 0xFF)
        {
            // Not at a marker: keep looking, as the decoders do.
            if (++extraneous > maxExtraneous)
                return JpegHeaderWalk::NoFrameHeader;
            continue;
        }
        extraneous = 0;
        std::uint8_t marker = 0xFF;
        // A marker may be preceded by any number of 0xFF fill bytes; FF FF C0 yields C0.
        while (marker == 0xFF)
            if (!read(&marker, 1))
                return JpegHeaderWalk::EndOfInput;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // stuffed byte, TEM, RSTn, SOI: no length follows
        // Entropy-coded data follows a start of scan and has no segment lengths to step over, so
        // the walk cannot go on past it.
        if (marker == 0xD9 || marker == 0xDA)
            return JpegHeaderWalk::NoFrameHeader;
        if (!read(bytes, 2))
            return JpegHeaderWalk::EndOfInput;
        // Big-endian, and it counts its own two bytes: 00 10 is 16, leaving 14 to skip. A value
        // below 2 would make the subtraction in the skip wrap around.
        const std::size_t length = std::size_t(bytes[0] << 8 | bytes[1]);
        if (length < 2)
            return JpegHeaderWalk::NoFrameHeader;
        if (IsFrameHeader(marker))
        {
            // Two length bytes plus the six read next: precision, two of lines, two of samples per
            // line, and the component count. For example, 08 02 00 01 00 03 gives 8 bits, 512
            // lines, 256 samples and 3 components.
            if (length < 8)
                return JpegHeaderWalk::NoFrameHeader;
            if (!read(bytes, 6))
                return JpegHeaderWalk::EndOfInput;
            header.marker = marker;
            header.precision = bytes[0];
            header.lines = bytes[1] << 8 | bytes[2];
            header.samplesPerLine = bytes[3] << 8 | bytes[4];
            header.components = bytes[5];
            return JpegHeaderWalk::Found;
        }
        if (!skip(length - 2))
            return JpegHeaderWalk::EndOfInput;
    }
}

JpegHeaderWalk WalkJpegHeader(const std::uint8_t* bytes, std::size_t length, JpegFrameHeader& header,
                              std::size_t maxExtraneous)
{
    std::size_t at = 0;
    return WalkJpegHeader(
        [&](std::uint8_t* out, std::size_t n)
        {
            // `at` never passes `length`, so the subtraction cannot wrap, whereas at + n could
            // overflow.
            if (length - at < n)
                return false;
            std::memcpy(out, bytes + at, n);
            at += n;
            return true;
        },
        [&](std::size_t n)
        {
            if (length - at < n)
                return false;
            at += n;
            return true;
        },
        header, maxExtraneous);
}

bool IsDecodableJpegProcess(int marker)
{
    return marker >= 0xC0 && marker <= 0xC3;
}

JpegFrameHeader ScanJpegFrameHeader(UIC::BaseStreamInput& input)
{
    JpegFrameHeader header;
    std::int64_t start = 0;
    if (input.Position(start) != UIC::ExcStatusOk)
        return header;
    const JpegHeaderWalk walk =
        WalkJpegHeader([&](std::uint8_t* bytes, std::size_t n) { return ReadBytes(input, bytes, n); },
                       [&](std::size_t n) { return input.Skip(n) == UIC::ExcStatusOk; }, header);
    if (walk != JpegHeaderWalk::Found)
        header = JpegFrameHeader{};
    // Without the rewind a decoder would start in mid-stream, so a failed seek discards even a
    // header that was found.
    if (input.Seek(start, UIC::BaseStreamInput::Beginning) != UIC::ExcStatusOk)
        return JpegFrameHeader{};
    return header;
}

int ScanJpegPrecision(UIC::BaseStreamInput& input)
{
    const JpegFrameHeader header = ScanJpegFrameHeader(input);
    // JPEG-LS reports 0 whatever its precision, which makes DecodeJpeg refuse it rather than hand
    // it to a decoder.
    return header.marker == 0xF7 ? 0 : header.precision;
}

int DecodeJpeg(UIC::BaseStreamInput& input, CIppImage& image, bool colorTransform, std::string& message,
               const FrameGeometry& expected)
{
    const int precision = ScanJpegPrecision(input);
    // The ranges leave no gap from 2 to 16, so 10 goes to the 12-bit decoder; 0, 1 and anything
    // above 16 fall through to the error.
    if (precision >= 2 && precision <= 8)
        return ijg::DecodeJpeg8(input, image, colorTransform, message, expected);
    if (precision >= 9 && precision <= 12)
        return ijg::DecodeJpeg12(input, image, colorTransform, message, expected);
    if (precision >= 13 && precision <= 16)
        return ijg::DecodeJpeg16(input, image, colorTransform, message, expected);
    message = precision == 0 ? "no JPEG frame header found" : "unsupported JPEG sample precision";
    return 1;
}

} // namespace brelam::kova
