// Lossless JPEG of 12 bits, which the sample files and fixtures lack: frames made here with the compressor of the
// 12-bit IJG build (it writes 12-bit precision only) must decode through our choice of build to exactly the
// pixels encoded.
#include <vector>

#include <gtest/gtest.h>

#include "dicom/JpegDecoder.h"
#include "tests/dicom/JpegLossless12.h"
#include "tests/dicom/PydicomSample.h"

using namespace brelam::kova;

TEST(JpegDecoder, LosslessTwelveBitsUsesTheTwelveBitBuild)
{
    const int width = 37, height = 23, precision = 12;
    std::vector<std::uint16_t> samples(std::size_t(width) * height);
    std::uint32_t state = 99;
    for (std::uint16_t& sample : samples)
        sample = std::uint16_t(((state = state * 1103515245u + 12345u) >> 16) & 0x0FFF);
    const std::string stream = pixeltest::EncodeLossless12(samples, width, height, precision);
    UIC::CMemBuffInput input(stream.data(), stream.size());
    EXPECT_EQ(ScanJpegPrecision(input), precision);
    CIppImage image;
    std::string message;
    ASSERT_EQ(DecodeJpeg(input, image, false, message), 0) << message;
    EXPECT_EQ(image.Precision(), precision);
    EXPECT_EQ(pixeltest::PixelBytes(image),
              std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
}
