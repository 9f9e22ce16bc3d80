#pragma once
// JPEG 2000 decoding with OpenJPEG from a standard input stream: the stream from its current position to its end
// is presented to OpenJPEG, and the decoded component planes become 8-bit or 16-bit samples of a CIppImage.
//
//   std::ifstream file(path, std::ios::binary);
//   file.seekg(frameOffset);
//   auto stream = CreateOpjInputStream(&file);
//   opj_decode_image(CODEC_J2K, stream, image);     // throws kovaexception_t on every failure

#include <cstdint>
#include <istream>
#include <memory>

#include "dicom/CIppImage.h"

namespace brelam::kova
{

// The codec format as OpenJPEG numbers it.
enum CODEC_FORMAT
{
    CODEC_J2K = 0, // raw code stream
    CODEC_JP2 = 2  // JP2 file
};

// An OpenJPEG input stream over `stream` (not owned), from its position now to its end, or over at most `length`
// bytes from there (a frame inside a larger stream); OpenJPEG's seek positions count from that starting position.
// Null for a null stream. The deleter destroys the OpenJPEG stream.
std::shared_ptr<void> CreateOpjInputStream(std::istream* stream, std::int64_t length = -1);

// Decodes the whole image of the stream into `image`: 1 or 3 components of 1-8 bits into 8-bit samples (signed
// components keep their sign as two's complement bytes), 1 component of 9-16 bits into 16-bit samples. Returns
// true; throws kovaexception_t on every failure. A code stream whose size differs from `expected` fails after its
// header is read, before anything is decoded.
bool opj_decode_image(CODEC_FORMAT format, std::shared_ptr<void>& stream, CIppImage& image,
                      const FrameGeometry& expected = {});

} // namespace brelam::kova
