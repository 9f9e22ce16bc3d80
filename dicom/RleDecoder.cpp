// RLE frames (DICOM PS3.5 Annex G): a 64-byte header of up to 15 segment offsets, then PackBits segments, one per
// byte of a pixel, most significant byte first.
#include <cstring>
#include <new>

#include "dicom/ipp_helpers.h"
#include "platform/dicomkit/DcBytes.h"

namespace brelam::kova
{
namespace
{

// Four bytes of segment count plus 15 offsets of four bytes each.
constexpr std::size_t HeaderSize = 64;
constexpr std::uint32_t MaxSegments = 15;

// Decodes one PackBits segment into exactly `size` bytes. A segment that ends before the output is full is a cut
// frame and fails; bytes a segment produces beyond the output (an encoder's pad run) are ignored.
bool DecodePackBits(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size)
{
    // read stays within length and written within size, so the subtractions below can't wrap
    // around.
    std::size_t read = 0, written = 0;
    while (written < size)
    {
        if (read >= length)
            return false;
        // The byte must be read as signed: 0x80 to 0xFF become -128 to -1 and select the repeat or
        // no-op case.
        const int header = static_cast<signed char>(in[read++]);
        if (header >= 0)
        {
            // A literal run: header 2 is followed by 3 bytes to copy. All of them must be present,
            // even if the output has room for only some.
            const std::size_t count = std::size_t(header) + 1;
            if (count > length - read)
                return false;
            const std::size_t copy = count < size - written ? count : size - written;
            std::memcpy(out + written, in + read, copy);
            read += count;
            written += copy;
        }
        else if (header != -128)
        {
            // A repeat run: header -2 (0xFE) writes the next byte 3 times. Header -128 matches
            // neither branch and is skipped without output.
            const std::size_t count = std::size_t(1 - header);
            if (read >= length)
                return false;
            const std::size_t copy = count < size - written ? count : size - written;
            std::memset(out + written, in[read++], copy);
            written += copy;
        }
    }
    return true;
}

} // namespace

// The length is tested before the header is touched, so a frame below 64 bytes is refused unread.
bool RleHeaderIsSound(const std::uint8_t* header, std::size_t frameLength, int bytesPerPixel)
{
    if (frameLength < HeaderSize || bytesPerPixel < 1)
        return false;
    // The header's segment count is a 32-bit word; only its low byte can be valid.
    const std::uint32_t segments = dcLoad32(header, false);
    // One segment is needed per byte of a pixel: 2 for 16-bit gray, 3 for 8-bit RGB.
    if (segments == 0 || segments > MaxSegments || segments != std::uint32_t(bytesPerPixel))
        return false;
    // Offsets must start at 64 or later, may not decrease and may not pass the frame's end.
    // DecodeRleSegments relies on this when it subtracts neighbouring offsets to get a segment's
    // length.
    std::size_t previous = HeaderSize;
    for (std::uint32_t i = 0; i < segments; ++i)
    {
        const std::size_t start = dcLoad32(header + 4 + 4 * i, false);
        if (start < previous || start > frameLength)
            return false;
        previous = start;
    }
    return true;
}

// The output must have room for pixelCount * bytesPerPixel bytes. On failure it may already hold
// the bytes of earlier segments, so the caller has to discard it.
bool DecodeRleSegments(const std::uint8_t* frame, std::size_t frameLength, std::size_t pixelCount, int bytesPerPixel,
                       std::uint8_t* output)
{
    if (!RleHeaderIsSound(frame, frameLength, bytesPerPixel))
        return false;
    const std::uint32_t segments = dcLoad32(frame, false);
    std::vector<std::uint8_t> scratch;
    try
    {
        scratch.resize(pixelCount);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    for (std::uint32_t i = 0; i < segments; ++i)
    {
        const std::size_t start = dcLoad32(frame + 4 + 4 * i, false);
        // A segment runs up to the next one's offset; the last takes the rest of the frame,
        // trailing padding included.
        const std::size_t end = i + 1 < segments ? dcLoad32(frame + 8 + 4 * i, false) : frameLength;
        if (!DecodePackBits(frame + start, end - start, scratch.data(), pixelCount))
            return false;
        // Segment i supplies byte i of each pixel. With two segments, pixel 3 gets bytes 6 and 7,
        // high byte first.
        for (std::size_t p = 0; p < pixelCount; ++p)
            output[p * bytesPerPixel + i] = scratch[p];
    }
    return true;
}

// The image must already be allocated, since its size and channels say how much to decode. Returns
// 0 on success, the stream's own status if the read fails, and 1 for the other failures it
// detects.
int DecodeRleFrame(UIC::BaseStreamInput& input, CIppImage& image, int frameLength)
{
    if (image.Empty() || frameLength < 0)
        return 1;
    std::vector<std::uint8_t> frame, pixels;
    const std::size_t pixelCount = std::size_t(image.Width()) * image.Height();
    const int bytesPerSample = image.BytesPerSample();
    const int bytesPerPixel = image.NChannels() * bytesPerSample;
    try
    {
        frame.resize(std::size_t(frameLength));
        pixels.resize(pixelCount * bytesPerPixel);
    }
    catch (const std::bad_alloc&)
    {
        return 1;
    }
    std::size_t count = 0;
    if (const UIC::StatusCode status = input.Read(frame.data(), frame.size(), count); status != UIC::ExcStatusOk)
        return status;
    if (count != frame.size())
        return 1;
    // Decoding goes into a separate buffer, so a damaged frame leaves the image untouched.
    if (!DecodeRleSegments(frame.data(), frame.size(), pixelCount, bytesPerPixel, pixels.data()))
        return 1;

    const std::size_t rowBytes = image.RowBytes();
    for (int y = 0; y < image.Height(); ++y)
    {
        const std::uint8_t* in = pixels.data() + std::size_t(y) * rowBytes;
        if (bytesPerSample == 1)
        {
            std::memcpy(image.Row8(y), in, rowBytes);
            continue;
        }
        // The decoded samples are big-endian and are put together here as host values.
        std::uint16_t* out = image.Row16(y);
        for (std::size_t i = 0; i < rowBytes / 2; ++i)
            out[i] = std::uint16_t(in[2 * i] << 8 | in[2 * i + 1]);
    }
    return 0;
}

} // namespace brelam::kova
