#pragma once
// Lossless JPEG frames of 12 bits for the tests, made with the compressor of the 12-bit IJG build (the sample
// files and fixtures hold none). A test that includes this links the 12-bit build (see CMakeLists.txt).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C"
{
#include "jpeglib.h"
}

namespace pixeltest
{

// A lossless (predictor 1) gray JPEG stream of the samples, at the given precision.
inline std::string EncodeLossless12(const std::vector<std::uint16_t>& samples, int width, int height, int precision)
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

} // namespace pixeltest
