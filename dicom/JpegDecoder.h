#pragma once
// JPEG decoding for every process of the DICOM JPEG transfer syntaxes that a Debian system can decode: 8-bit and
// 12-bit DCT, and lossless up to 16 bits. The build of the decoder is chosen by the precision of the frame header.

#include <string>

#include "dicom/CIppImage.h"
#include "dicom/UicStreams.h"

namespace brelam::kova
{

// The sample precision of the first frame header (SOFn) of the JPEG stream at the input's position, or 0 when
// none is found. The input is put back where it was.
int ScanJpegPrecision(UIC::BaseStreamInput& input);

// Decodes the JPEG stream at the input's position into the image: 1 channel gray, or 3 channels RGB (converted
// from YCbCr when colorTransform is set). Returns 0, or non-zero with the reason in `message`; a frame whose
// entropy data is damaged or cut short fails, and so does one whose size differs from `expected` (checked before
// anything is allocated).
int DecodeJpeg(UIC::BaseStreamInput& input, CIppImage& image, bool colorTransform, std::string& message,
               const FrameGeometry& expected = {});

} // namespace brelam::kova
