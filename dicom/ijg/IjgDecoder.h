#pragma once
// JPEG decoding (ISO/IEC 10918-1: 8-bit and 12-bit DCT processes, lossless processes up to 16 bits) through the
// three IJG library builds of one sample precision each. The same source is compiled once per build.

#include <string>

#include "dicom/CIppImage.h"
#include "dicom/UicStreams.h"

namespace brelam::kova::ijg
{

// Decodes the JPEG stream at the input's position into the image (1 channel gray, or 3 channels RGB).
// colorTransform says the 3-channel samples are YCbCr and must be converted; otherwise they are taken as RGB.
// Returns 0, or non-zero with the reason in `message` on any error or corrupt-data warning of the decoder, or when
// the frame header's size differs from `expected`.
int DecodeJpeg8(UIC::BaseStreamInput& input, CIppImage& image, bool colorTransform, std::string& message,
                const FrameGeometry& expected);
int DecodeJpeg12(UIC::BaseStreamInput& input, CIppImage& image, bool colorTransform, std::string& message,
                 const FrameGeometry& expected);
int DecodeJpeg16(UIC::BaseStreamInput& input, CIppImage& image, bool colorTransform, std::string& message,
                 const FrameGeometry& expected);

} // namespace brelam::kova::ijg
