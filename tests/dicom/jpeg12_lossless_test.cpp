// Lossless JPEG of 12 bits, which the sample files and fixtures lack: frames made here with the compressor of the
// 12-bit IJG build (it writes 12-bit precision only) must decode through our choice of build to exactly the
// pixels encoded.
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

extern "C"
{
#include "jpeglib.h"
}

#include "dicom/JpegDecoder.h"
#include "tests/dicom/PydicomSample.h"

using namespace brelam::kova;

namespace
{

// A lossless (predictor 1) gray JPEG stream of the samples, at the given precision.
std::string EncodeLossless12(const std::vector<std::uint16_t>& samples, int width, int height, int precision)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    info.data_precision = precision;
    jpeg_simple_lossless(&info, 1, 0);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
            row[std::size_t(x)] = JSAMPLE(samples[std::size_t(y) * width + x]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
    std::string stream(buffer, size);
    std::free(buffer);
    return stream;
}

} // namespace

TEST(JpegDecoder, LosslessTwelveBitsUsesTheTwelveBitBuild)
{
    const int width = 37, height = 23, precision = 12;
    std::vector<std::uint16_t> samples(std::size_t(width) * height);
    std::uint32_t state = 99;
    for (std::uint16_t& sample : samples)
        sample = std::uint16_t(((state = state * 1103515245u + 12345u) >> 16) & 0x0FFF);
    const std::string stream = EncodeLossless12(samples, width, height, precision);
    UIC::CMemBuffInput input(stream.data(), stream.size());
    EXPECT_EQ(ScanJpegPrecision(input), precision);
    CIppImage image;
    std::string message;
    ASSERT_EQ(DecodeJpeg(input, image, false, message), 0) << message;
    EXPECT_EQ(image.Precision(), precision);
    EXPECT_EQ(pixeltest::PixelBytes(image),
              std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
}
