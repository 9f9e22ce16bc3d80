#pragma once
// JPEG decoding for every process of the DICOM JPEG transfer syntaxes that a Debian system can decode: 8-bit and
// 12-bit DCT, and lossless up to 16 bits. The build of the decoder is chosen by the precision of the frame header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "dicom/CIppImage.h"
#include "dicom/UicStreams.h"

namespace brelam::kova
{

// The first frame header (SOFn, or SOF55 of JPEG-LS) of a JPEG stream.
struct JpegFrameHeader
{
    int marker = 0; // 0xC0-0xCF or 0xF7
    int precision = 0;
    int lines = 0; // 0: given later by a DNL marker
    int samplesPerLine = 0;
    int components = 0;
};

enum class JpegHeaderWalk
{
    Found,          // the frame header is in `header`
    NoStartOfImage, // the stream does not begin with FF D8
    NoFrameHeader,  // a scan or the end of the image comes first, or a marker segment is malformed
    EndOfInput,     // the bytes end before the frame header
};

// Walks the markers of a JPEG stream from its start of image to its first frame header. read(bytes, n) gives
// exactly n bytes or false; skip(n) passes n bytes or is false. Bytes that are no marker where one should begin
// are passed over, as the decoders do, up to maxExtraneous in a row (more: NoFrameHeader).
JpegHeaderWalk WalkJpegHeader(const std::function<bool(std::uint8_t*, std::size_t)>& read,
                              const std::function<bool(std::size_t)>& skip, JpegFrameHeader& header,
                              std::size_t maxExtraneous = std::size_t(-1));
// The same over the first `length` bytes of a frame in memory (a frame's head, say): the end is EndOfInput.
JpegHeaderWalk WalkJpegHeader(const std::uint8_t* bytes, std::size_t length, JpegFrameHeader& header,
                              std::size_t maxExtraneous = std::size_t(-1));

// True for the processes the decoders here take: Huffman-coded baseline, extended, progressive and lossless
// (SOF0-SOF3). Arithmetic-coded and hierarchical frames are sound JPEG that they do not decode.
bool IsDecodableJpegProcess(int marker);

// The sample precision of the first frame header (SOFn) of the JPEG stream at the input's position, or 0 when
// none is found. The input is put back where it was.
int ScanJpegPrecision(UIC::BaseStreamInput& input);
// The first frame header of the JPEG stream at the input's position; marker 0 when none is found. The input is
// put back where it was.
JpegFrameHeader ScanJpegFrameHeader(UIC::BaseStreamInput& input);

// Decodes the JPEG stream at the input's position into the image: 1 channel gray, or 3 channels RGB (converted
// from YCbCr when colorTransform is set). Returns 0, or non-zero with the reason in `message`; a frame whose
// entropy data is damaged or cut short fails, and so does one whose size differs from `expected` (checked before
// anything is allocated).
int DecodeJpeg(UIC::BaseStreamInput& input, CIppImage& image, bool colorTransform, std::string& message,
               const FrameGeometry& expected = {});

} // namespace brelam::kova
