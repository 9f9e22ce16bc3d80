// The OpenJPEG decoding adapter on code streams of every component layout, made here with OpenJPEG's encoder.
#include <cstring>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <openjpeg.h>

#include "dicom/openjpeg_helpers.h"
#include "tests/dicom/PydicomSample.h"

using namespace brelam::kova;
using namespace pixeltest;

namespace
{

// The subsampling divides both width and height: a component with 2 in an 8x8 image holds 4x4
// samples.
struct Component
{
    int precision;
    bool isSigned;
    int subsampling = 1;
};

// Write callback of the OpenJPEG stream. The user pointer is the output string, and returning the
// full size tells the library that everything was written.
OPJ_SIZE_T Append(void* buffer, OPJ_SIZE_T size, void* user)
{
    static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), size);
    return size;
}

// A lossless code stream of width x height whose component c holds value(c, x, y).
std::string EncodeComponents(const std::vector<Component>& components, int width, int height,
                             const std::function<int(int, int, int)>& value)
{
    std::vector<opj_image_cmptparm_t> parameters(components.size());
    for (std::size_t c = 0; c < components.size(); ++c)
    {
        // Zeroing first gives the fields not set below, such as the component's origin, a defined
        // value.
        std::memset(&parameters[c], 0, sizeof parameters[c]);
        parameters[c].dx = parameters[c].dy = OPJ_UINT32(components[c].subsampling);
        parameters[c].w = OPJ_UINT32(width / components[c].subsampling);
        parameters[c].h = OPJ_UINT32(height / components[c].subsampling);
        parameters[c].prec = OPJ_UINT32(components[c].precision);
        parameters[c].sgnd = components[c].isSigned;
    }
    opj_image_t* image = opj_image_create(OPJ_UINT32(components.size()), parameters.data(), OPJ_CLRSPC_UNKNOWN);
    // opj_image_create sizes the components only; the encoder takes the extent of the whole image
    // from x1 and y1.
    image->x1 = OPJ_UINT32(width);
    image->y1 = OPJ_UINT32(height);
    for (std::size_t c = 0; c < components.size(); ++c)
        for (OPJ_UINT32 y = 0; y < image->comps[c].h; ++y)
            for (OPJ_UINT32 x = 0; x < image->comps[c].w; ++x)
                image->comps[c].data[y * image->comps[c].w + x] = value(int(c), int(x), int(y));
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    // With a single layer, a rate of 0 means no truncation, which keeps the code stream lossless.
    settings.tcp_rates[0] = 0;
    settings.cp_disto_alloc = 1;
    // Three resolutions halve the image twice, so even the 8x8 images here only shrink to 2x2.
    settings.numresolution = 3;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    std::string out;
    // OPJ_FALSE makes this an output stream. Its buffer is 64 KiB, so a larger code stream reaches
    // Append in several pieces.
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, Append);
    // The chain stops at the first step that fails. The result is kept until the handles are
    // released, so a failure leaks nothing.
    const bool ok = opj_setup_encoder(codec, &settings, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns a string.
    EXPECT_TRUE(ok);
    return out;
}

// Skip moves the read position before the adapter gets the stream, so decoding starts in the
// middle of the bytes.
CIppImage Decode(const std::string& bytes, brelam::kova::CODEC_FORMAT format = brelam::kova::CODEC_J2K,
                 std::size_t skip = 0)
{
    std::istringstream stream(bytes);
    stream.seekg(std::streamoff(skip));
    // The adapter works on a pointer to the local stream, which therefore has to live until the
    // decode is done.
    auto opjStream = CreateOpjInputStream(&stream);
    CIppImage image;
    opj_decode_image(format, opjStream, image);
    return image;
}

std::string ErrorOf(const std::string& bytes)
{
    // The qualifier is needed: inside this namespace a plain ErrorOf finds only the function being
    // defined, which takes a string and no callable.
    return pixeltest::ErrorOf([&] { Decode(bytes); });
}

} // namespace

TEST(OpenJpegAdapter, TwelveBitSignedSamplesKeepTheirSign)
{
    // x + 16 * y runs from 0 to 127, so the samples run from -2048, the lowest 12-bit signed
    // value, to -16.
    const std::string codeStream =
        EncodeComponents({{12, true}}, 16, 8, [](int, int x, int y) { return (x + 16 * y) * 16 - 2048; });
    CIppImage image = Decode(codeStream);
    EXPECT_EQ(image.NChannels(), 1);
    EXPECT_EQ(image.Precision(), 12);
    EXPECT_TRUE(image.IsSigned());
    // The sign has to be extended to 16 bits: -2048 is 0xF800 there, while the bare 12-bit pattern
    // 0x800 would read as +2048.
    EXPECT_EQ(static_cast<std::int16_t>(image.Row16(0)[0]), -2048);
    EXPECT_EQ(static_cast<std::int16_t>(image.Row16(7)[15]), 127 * 16 - 2048);
}

TEST(OpenJpegAdapter, SignedEightBitSamplesAreNotSaturatedToZero)
{
    // The samples run from -64 to 7 * 8 + 7 - 64 = -1. All are negative, so clamping at zero would
    // wipe out the whole image.
    const std::string codeStream =
        EncodeComponents({{8, true}}, 8, 8, [](int, int x, int y) { return x * 8 + y - 64; });
    CIppImage image = Decode(codeStream);
    EXPECT_TRUE(image.IsSigned());
    EXPECT_EQ(static_cast<signed char>(image.Row8(0)[0]), -64);
    EXPECT_EQ(static_cast<signed char>(image.Row8(7)[7]), -1);
}

TEST(OpenJpegAdapter, LayoutsItCannotRepresentFail)
{
    auto value = [](int c, int x, int y) { return (c * 40 + x + y) & 0xFF; };
    EXPECT_EQ(ErrorOf(EncodeComponents({{8, false}, {8, false}}, 8, 8, value)), "invalid number of components");
    EXPECT_EQ(ErrorOf(EncodeComponents({{8, false}, {8, false}, {8, false}, {8, false}}, 8, 8, value)),
              "invalid number of components");
    // Three components are accepted at 8 bits but not at 12, and the message is the same as for a
    // wrong count.
    EXPECT_EQ(ErrorOf(EncodeComponents({{12, false}, {12, false}, {12, false}}, 8, 8, value)),
              "invalid number of components");
    // The second and third components are 4x4 beside an 8x8 first one.
    EXPECT_EQ(ErrorOf(EncodeComponents({{8, false}, {8, false, 2}, {8, false, 2}}, 8, 8, value)),
              "non equal components");
    EXPECT_EQ(ErrorOf("not a code stream at all"), "opj_read_header");
}

TEST(OpenJpegAdapter, StreamStartingInsideAFileDecodes)
{
    const PydicomSample sample = ReadWithPydicom(SamplePath("MR_small_jp2klossless.dcm"));
    const std::string& frame = sample.frames.at(0);
    const std::string reference = PixelBytes(Decode(frame));
    // The 100 filler bytes come before the code stream, so the adapter must count from the
    // stream's current position and not from its beginning.
    EXPECT_EQ(PixelBytes(Decode(std::string(100, '\x55') + frame, brelam::kova::CODEC_J2K, 100)), reference);
}

TEST(OpenJpegAdapter, Jp2FileFramesDecode)
{
    const PydicomSample sample = ReadWithPydicom(SamplePath("GDCMJ2K_TextGBR.dcm"));
    const std::string& file = sample.frames.at(0);
    CIppImage image = Decode(file, brelam::kova::CODEC_JP2);
    EXPECT_EQ(image.Width(), 400);
    EXPECT_EQ(image.NChannels(), 3);
    EXPECT_EQ(image.ColorCode(), CIppImage::ColorRGB);
    // The pixels are those of the code stream the file wraps (its "jp2c" box), decoded on its own.
    const std::size_t box = file.find("jp2c");
    ASSERT_NE(box, std::string::npos);
    // The contents of a box follow its four type characters, hence the + 4. The substring runs on
    // to the end of the file.
    const CIppImage bare = Decode(file.substr(box + 4), brelam::kova::CODEC_J2K);
    EXPECT_EQ(PixelBytes(image), PixelBytes(bare));
    const std::string pixels = PixelBytes(image);
    EXPECT_NE(pixels.find_first_not_of(pixels[0]), std::string::npos) << "a uniform image says little";
}

TEST(OpenJpegAdapter, TruncatedCodeStreamsFail)
{
    for (const char* name : {"MR_small_jp2klossless.dcm", "JPEG2000.dcm", "SC_rgb_gdcm_KY.dcm"})
    {
        const std::string frame = ReadWithPydicom(SamplePath(name)).frames.at(0);
        // Any message will do, since the step that fails depends on where the cut falls; only a
        // decode that reports success is wrong.
        for (double keep : {0.9, 0.6, 0.3})
            EXPECT_NE(ErrorOf(frame.substr(0, std::size_t(frame.size() * keep))), "no error") << name << keep;
    }
}
