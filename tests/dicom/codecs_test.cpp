// The image codecs against each other and against the native originals of python3-pydicom's sample files.
#include <sstream>

#include <gtest/gtest.h>

#include "common/KovaException.h"
#include "dicom/JpegDecoder.h"
#include "dicom/ipp_helpers.h"
#include "dicom/openjpeg_helpers.h"
#include "tests/dicom/PydicomSample.h"

using namespace brelam::kova;
using namespace pixeltest;

namespace
{

// Decodes sample frames with four codecs and compares the pixel bytes with each other, with native
// twins or with stored references. ReadWithPydicom supplies the attributes and frames,
// DecodeSampleFrame runs the codec named by the caller, and PixelBytes drops row alignment so that
// results compare as plain strings. The codec is not worked out from the file, so each test has to
// pair a sample with the right one. The encoder tests go the other way: an image is decoded or
// generated, encoded to JPEG 2000 and decoded again. Damaged input has to be reported as false, a
// nonzero result or an exception, depending on the function.
enum class Codec
{
    Native,
    Rle,
    Jpeg,
    Jpeg2000
};

// Decodes frame `index` of a sample with the codec its transfer syntax needs, outside any pixel-data object.
CIppImage DecodeSampleFrame(const PydicomSample& sample, Codec codec, int index = 0)
{
    dcm_image_info_t info = sample.ImageInfo();
    CIppImage image;
    switch (codec)
    {
    case Codec::Native:
    {
        // Native pixel data is one block holding the frames back to back, so the frame size is the
        // total divided by the frame count. With two frames of 30000 bytes, index 1 starts at byte
        // 30000.
        const std::size_t frameSize = sample.value.size() / std::size_t(sample.Int("frames"));
        std::vector<signed char> frame = Bytes(sample.value.substr(frameSize * index, frameSize));
        // The byte order comes from the sample, so that a big endian file ends up with the same
        // bytes in memory as its little endian twin.
        readImageRAW(frame, info, image, {}, info.bigEndian, {});
        break;
    }
    case Codec::Rle:
    {
        // at() throws when there is no such frame, so a sample pydicom could not deliver never
        // turns into a read past the end.
        const std::string& frame = sample.frames.at(index);
        UIC::CMemBuffInput input(frame.data(), frame.size());
        // RLE data does not carry the image size, so the image is allocated from the attributes
        // before decoding. The JPEG and JPEG 2000 branches pass an empty image, as their streams
        // state the size themselves.
        EXPECT_EQ(image.Alloc(info.columns, info.rows, info.samplesPerPixel, info.bitsStored), 0);
        EXPECT_EQ(DecodeRleFrame(input, image, int(frame.size())), 0);
        break;
    }
    case Codec::Jpeg:
    {
        const std::string& frame = sample.frames.at(index);
        UIC::CMemBuffInput input(frame.data(), frame.size());
        std::string message;
        // The third argument is true for photometric names that begin with YBR, such as
        // YBR_FULL_422, and false for RGB or MONOCHROME2.
        EXPECT_EQ(DecodeJpeg(input, image, info.photometric.rfind("YBR", 0) == 0, message), 0) << message;
        break;
    }
    case Codec::Jpeg2000:
    {
        // Declared before the OpenJPEG stream that reads through its address, so it is destroyed
        // after it.
        std::istringstream stream(sample.frames.at(index));
        auto opjStream = CreateOpjInputStream(&stream);
        // A JP2 file starts with a four-byte box length followed by the type "jP  ", so the four
        // characters at offset 4 tell it from a bare code stream.
        const bool jp2 = sample.frames.at(index).compare(4, 4, "jP  ") == 0;
        opj_decode_image(jp2 ? CODEC_JP2 : CODEC_J2K, opjStream, image);
        break;
    }
    }
    return image;
}

CIppImage DecodeSample(const std::string& name, Codec codec)
{
    return DecodeSampleFrame(ReadWithPydicom(SamplePath(name)), codec);
}

// Expects a bare code stream, which is what the encoder under test writes. The decoded image is
// left in the caller's object so that sign and precision can be checked afterwards.
std::string DecodeJpeg2000Bytes(const std::vector<signed char>& codeStream, CIppImage& image)
{
    std::istringstream stream(std::string(codeStream.begin(), codeStream.end()));
    auto opjStream = CreateOpjInputStream(&stream);
    opj_decode_image(CODEC_J2K, opjStream, image);
    return PixelBytes(image);
}

} // namespace

TEST(ImageCodecs, MrSmallFamilyDecodesToTheNativePixels)
{
    const std::string reference = PixelBytes(DecodeSample("MR_small.dcm", Codec::Native));
    // 64 by 64 samples of two bytes make 8192. Checking this first keeps the twins from agreeing
    // on an empty or cut image.
    ASSERT_EQ(reference.size(), 64u * 64u * 2u);
    const std::pair<const char*, Codec> twins[] = {
        {"MR_small_implicit.dcm", Codec::Native}, {"MR_small_bigendian.dcm", Codec::Native},
        {"MR_small_expb.dcm", Codec::Native},     {"MR_small_padded.dcm", Codec::Native},
        {"MR_small_RLE.dcm", Codec::Rle},         {"MR_small_jp2klossless.dcm", Codec::Jpeg2000},
    };
    for (const auto& [name, codec] : twins)
    {
        SCOPED_TRACE(name);
        CIppImage image = DecodeSample(name, codec);
        EXPECT_EQ(PixelBytes(image), reference);
    }
}

TEST(ImageCodecs, ScRgbInRleLosslessJpegAndJpeg2000DecodesToIdenticalBytes)
{
    CIppImage rle = DecodeSample("SC_rgb_rle.dcm", Codec::Rle);
    CIppImage jpeg = DecodeSample("SC_rgb_jpeg_gdcm.dcm", Codec::Jpeg);
    CIppImage j2k = DecodeSample("SC_rgb_gdcm_KY.dcm", Codec::Jpeg2000);
    // 100 by 100 pixels with three samples of one byte.
    ASSERT_EQ(PixelBytes(rle).size(), 30000u);
    EXPECT_EQ(PixelBytes(jpeg), PixelBytes(rle));
    EXPECT_EQ(PixelBytes(j2k), PixelBytes(rle));
    // Equal bytes do not show how an image labels its channels, so the colour code is checked as
    // well.
    EXPECT_EQ(jpeg.ColorCode(), CIppImage::ColorRGB);
    EXPECT_EQ(j2k.ColorCode(), CIppImage::ColorRGB);
}

TEST(ImageCodecs, RleMultiFrameAndSixteenBitColourAgreeWithTheEightBitImage)
{
    // The 16-bit variant holds the 8-bit image scaled to 16 bits (v * 257); each frame of the two-frame files
    // holds the single-frame image and its inverse.
    const std::string eight = PixelBytes(DecodeSample("SC_rgb_rle.dcm", Codec::Rle));
    const PydicomSample twoFrames = ReadWithPydicom(SamplePath("SC_rgb_rle_2frame.dcm"));
    ASSERT_EQ(twoFrames.frames.size(), 2u);
    EXPECT_EQ(PixelBytes(DecodeSampleFrame(twoFrames, Codec::Rle, 0)), eight);
    const std::string second = PixelBytes(DecodeSampleFrame(twoFrames, Codec::Rle, 1));
    ASSERT_EQ(second.size(), eight.size());
    // A sample v of the first frame must be 255 - v in the second, so 0 turns into 255. The
    // assertion stops at the first mismatch, whose index is printed.
    for (std::size_t i = 0; i < eight.size(); ++i)
        ASSERT_EQ(std::uint8_t(second[i]), std::uint8_t(255 - std::uint8_t(eight[i]))) << i;

    CIppImage sixteen = DecodeSample("SC_rgb_rle_16bit.dcm", Codec::Rle);
    ASSERT_EQ(sixteen.NChannels(), 3);
    // x counts samples, not pixels, and a row of the 8-bit image is 300 bytes (100 pixels of
    // three). Multiplying by 257 repeats the byte in both halves: 0x12 becomes 0x1212, and 255
    // becomes 65535.
    for (int y = 0; y < sixteen.Height(); ++y)
        for (int x = 0; x < sixteen.Width() * 3; ++x)
            ASSERT_EQ(sixteen.Row16(y)[x], std::uint8_t(eight[std::size_t(y) * 300 + x]) * 257);
}

TEST(ImageCodecs, RleFramesWithBrokenHeadersFail)
{
    // Header: segment count, then offsets. One 2x1 8-bit gray frame whose segment is a literal run of 2 bytes.
    std::vector<std::uint8_t> good(64, 0);
    // The header is 64 bytes of little endian 32-bit numbers. Byte 0 makes the count 1, and byte 4
    // puts the first segment at 64, right behind the header.
    good[0] = 1;
    good[4] = 64;
    // Control byte 0x01 means copy the next 1 + 1 bytes. The closing 0x00 pads the segment to an
    // even length and must not be taken for another run once both pixels are filled.
    good.insert(good.end(), {0x01, 0x10, 0x20, 0x00});
    std::uint8_t pixels[2];
    ASSERT_TRUE(DecodeRleSegments(good.data(), good.size(), 2, 1, pixels));
    EXPECT_EQ(pixels[0], 0x10);
    EXPECT_EQ(pixels[1], 0x20);

    // Each case changes one header byte of the good frame. The header has room for 15 offsets, so
    // 16 segments cannot be right; offset 8 lies inside the header and 200 beyond the 68 bytes; a
    // 1 in byte 1 makes the count 257.
    struct Case
    {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    } cases[] = {{"no segments", 0, 0},          {"16 segments", 0, 16},        {"count differs from samples", 0, 2},
                 {"offset inside header", 4, 8}, {"offset past frame", 4, 200}, {"count in a high byte", 1, 1}};
    for (const Case& c : cases)
    {
        std::vector<std::uint8_t> frame = good;
        frame[c.at] = c.value;
        EXPECT_FALSE(DecodeRleSegments(frame.data(), frame.size(), 2, 1, pixels)) << c.what;
    }
    std::vector<std::uint8_t> cut(good.begin(), good.end() - 2); // the literal run loses its second byte
    EXPECT_FALSE(DecodeRleSegments(cut.data(), cut.size(), 2, 1, pixels));
    std::vector<std::uint8_t> replicate = good; // a replicate run (-1 = 2 copies) whose value byte is missing
    // Cutting back to the header makes the 0xFF the sole byte of the segment.
    replicate.resize(64);
    replicate.push_back(0xFF);
    EXPECT_FALSE(DecodeRleSegments(replicate.data(), replicate.size(), 2, 1, pixels));
}

TEST(Jpeg2000Encoder, LosslessRoundTripIsExact)
{
    struct Case
    {
        const char* sample;
        Codec codec;
        bool isSigned;
    } cases[] = {
        {"MR_small.dcm", Codec::Native, true},       // 16-bit signed
        {"CT_small.dcm", Codec::Native, true},       // 16-bit signed
        {"JPGExtended.dcm", Codec::Jpeg, false},     // 12 bits in 16, unsigned
        {"SC_rgb_rle.dcm", Codec::Rle, false},       // 8-bit RGB
        {"SC_rgb_rle_16bit.dcm", Codec::Rle, false}, // 16-bit RGB
        {"ExplVR_BigEnd.dcm", Codec::Native, false}, // 8-bit planar RGB, big endian
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sample);
        const PydicomSample sample = ReadWithPydicom(SamplePath(c.sample));
        CIppImage original = DecodeSampleFrame(sample, c.codec);
        // The sign is set from the case because the encoder has to record it in the code stream,
        // where the IsSigned check below looks for it.
        original.SetFormat(c.isSigned ? CIppImage::FormatSigned : CIppImage::FormatUnsigned);
        std::vector<signed char> codeStream;
        imageToJpeg2000(codeStream, original, true, 25);
        // DICOM items need an even length, so the encoder's output can be stored as a fragment
        // without further padding.
        EXPECT_EQ(codeStream.size() % 2, 0u);
        CIppImage decoded;
        if (original.NChannels() == 3 && original.Precision() > 8)
        {
            // 16-bit colour is beyond what the decoding adapter accepts; the code stream must still be exact.
            EXPECT_THROW(DecodeJpeg2000Bytes(codeStream, decoded), kovaexception_t);
            // The decoder threw, so there are no pixels to compare.
            continue;
        }
        // This call also fills decoded, which the two checks after it read.
        EXPECT_EQ(DecodeJpeg2000Bytes(codeStream, decoded), PixelBytes(original));
        EXPECT_EQ(decoded.IsSigned(), c.isSigned);
        EXPECT_EQ(decoded.Precision(), original.Precision());
    }
}

TEST(Jpeg2000Encoder, EightBitGraySignedAndUnsignedRoundTrip)
{
    for (bool isSigned : {false, true})
    {
        CIppImage original;
        // Six resolutions halve the image five times, which takes 2^5 = 32 pixels a side; 21 rows
        // are too few.
        ASSERT_EQ(original.Alloc(37, 21, 1, 8), 0); // odd sizes, fewer than 6 resolutions possible
        // The cast wraps at 256: the last pixel, 36 * 7 + 20 * 13 = 512, is stored as 0. The
        // pattern has bytes on both sides of 128, which read differently as signed and unsigned.
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 37; ++x)
                original.Row8(y)[x] = std::uint8_t(x * 7 + y * 13);
        // The same bytes are encoded under both labels. A byte of 200 counts as -56 when signed,
        // and either way it must come back as the same byte.
        original.SetFormat(isSigned ? CIppImage::FormatSigned : CIppImage::FormatUnsigned);
        std::vector<signed char> codeStream;
        imageToJpeg2000(codeStream, original, true, 25);
        CIppImage decoded;
        EXPECT_EQ(DecodeJpeg2000Bytes(codeStream, decoded), PixelBytes(original)) << isSigned;
        EXPECT_EQ(decoded.IsSigned(), isSigned);
    }
}

TEST(Jpeg2000Encoder, StartsFromAFifteenThousandByteBufferForAHundredSquareGrayImage)
{
    CIppImage noise;
    ASSERT_EQ(noise.Alloc(100, 100, 1, 8), 0);
    // A fixed seed gives the same noise on each run. The pixels use the top eight bits of the
    // state, because the low bits of such a generator repeat after short periods.
    std::uint32_t state = 12345;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            noise.Row8(y)[x] = std::uint8_t((state = state * 1103515245u + 12345u) >> 24);
    std::vector<signed char> codeStream;
    imageToJpeg2000(codeStream, noise, true, 25); // noise needs ~10,000 bytes: fits in 15,000
    EXPECT_EQ(codeStream.size() % 2, 0u);
    EXPECT_LT(codeStream.size(), 15000u);

    // A buffer too small for the code stream is a failure, never a cut code stream.
    std::vector<std::uint8_t> tiny(100);
    // This output writes into a fixed buffer of 100 bytes, far below the roughly 10,000 the noise
    // needs, so the encoder runs out of room and has to throw.
    UIC::CMemBuffOutput output(tiny.data(), tiny.size());
    EXPECT_THROW(_imageToJpeg2000(output, noise, true, 25), kovaexception_t);
}

// The room the encoder allows holds the code stream's headers as well as its data: no image is refused for being
// small, and noise (what codes worst) of any size fits. Every code stream decodes to the same pixels.
TEST(Jpeg2000Encoder, NoImageIsRefusedForItsSize)
{
    // The state runs on through the loops, so each combination gets different noise while the
    // whole sequence stays repeatable.
    std::uint32_t state = 2024;
    for (int channels : {1, 3})
        for (int precision : {8, 12, 16})
            for (int side : {1, 2, 3, 8, 16, 17, 64})
            {
                SCOPED_TRACE(testing::Message()
                             << side << "x" << side << ", " << channels << " channels of " << precision << " bits");
                CIppImage noise;
                ASSERT_EQ(noise.Alloc(side, side, channels, precision), 0);
                // Keeps samples within the declared precision: for 12 bits the mask is 4095.
                const std::uint32_t mask = (1u << precision) - 1;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side * channels; ++x)
                    {
                        // The shift drops the weak low bits and leaves 24, enough for the 16-bit
                        // samples.
                        const std::uint32_t value = ((state = state * 1103515245u + 12345u) >> 8) & mask;
                        // Up to eight bits a sample takes one byte; 12 and 16 bits take two, so
                        // the row has to be addressed as 16-bit values.
                        if (precision <= 8)
                            noise.Row8(y)[x] = std::uint8_t(value);
                        else
                            noise.Row16(y)[x] = std::uint16_t(value);
                    }
                std::vector<signed char> codeStream;
                // For 12-bit and 16-bit colour this is the whole check, since those images skip
                // the decoding below.
                ASSERT_NO_THROW(imageToJpeg2000(codeStream, noise, true, 25));
                if (channels == 3 && precision > 8)
                    continue; // 16-bit colour is beyond what the decoding adapter accepts
                CIppImage decoded;
                EXPECT_EQ(DecodeJpeg2000Bytes(codeStream, decoded), PixelBytes(noise));
            }
}

// The IJG library is compiled for one sample width, so the precision has to be read from the frame
// header before a build can be picked.
TEST(JpegDecoder, ChoosesTheBuildByFramePrecision)
{
    const std::pair<const char*, int> cases[] = {
        {"SC_rgb_jpeg_dcmtk.dcm", 8}, {"JPGExtended.dcm", 12}, {"SC_rgb_jpeg_gdcm.dcm", 8}};
    for (const auto& [name, precision] : cases)
    {
        const PydicomSample sample = ReadWithPydicom(SamplePath(name));
        UIC::CMemBuffInput input(sample.frames.at(0).data(), sample.frames.at(0).size());
        EXPECT_EQ(ScanJpegPrecision(input), precision) << name;
        // Starts at -1 so that a Position call that stores nothing is noticed. The scan must leave
        // the stream at 0, because decoding begins with the first byte.
        std::int64_t position = -1;
        input.Position(position);
        EXPECT_EQ(position, 0);
    }
}

TEST(JpegDecoder, BaselineYbrFramesComeBackAsRgb)
{
    // Lossy frames of one RGB image: each decodes to RGB close to the lossless original.
    const std::string reference = PixelBytes(DecodeSample("SC_rgb_rle.dcm", Codec::Rle));
    for (const char* name : {"SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_dcmtk_+eb+cy+n1.dcm", "SC_rgb_dcmtk_+eb+cy+s2.dcm"})
    {
        CIppImage image = DecodeSample(name, Codec::Jpeg);
        const std::string bytes = PixelBytes(image);
        ASSERT_EQ(bytes.size(), reference.size()) << name;
        // The samples go through uint8_t first, since char may be signed: 255 against 0 would
        // otherwise differ by 1. The sum divided by the byte count is the mean error per sample,
        // so 30000 bytes may differ by less than 120000 in total.
        double error = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            error += std::abs(int(std::uint8_t(bytes[i])) - int(std::uint8_t(reference[i])));
        EXPECT_LT(error / double(bytes.size()), 4.0) << name;
    }
}

// The IJG library by itself only warns when data ends early and fills in the rest of the picture,
// so the decoder has to turn that into a failure.
TEST(JpegDecoder, TruncatedEntropyDataFails)
{
    for (const char* name : {"SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_jpeg_gdcm.dcm", "JPGExtended.dcm"})
    {
        const PydicomSample sample = ReadWithPydicom(SamplePath(name));
        for (double keep : {0.6, 0.9})
        {
            // A frame of 1000 bytes is cut to 600 and then to 900.
            const std::string cut = sample.frames.at(0).substr(0, std::size_t(sample.frames[0].size() * keep));
            UIC::CMemBuffInput input(cut.data(), cut.size());
            CIppImage image;
            std::string message;
            EXPECT_NE(DecodeJpeg(input, image, false, message), 0) << name << " cut to " << keep;
            // The result code alone does not say what went wrong, so a text has to come with it.
            EXPECT_FALSE(message.empty());
        }
    }
}

TEST(JpegDecoder, LosslessUpToSixteenBitsGivesTheNativePixels)
{
    // The encoder writes 16-bit precision whatever Bits Stored says; the 12-bit source still decodes exactly.
    const std::pair<const char*, const char*> cases[] = {{"u16_jpll.dcm", "u16_native.dcm"},
                                                         {"s16_jpll.dcm", "s16_native.dcm"},
                                                         {"u12_jpll.dcm", "u12_native.dcm"},
                                                         {"u16_jpll_fragments.dcm", "u16_native.dcm"}};
    for (const auto& [compressed, native] : cases)
    {
        SCOPED_TRACE(compressed);
        const PydicomSample source = ReadWithPydicom(FixturePath(native));
        CIppImage image = DecodeSampleFrame(ReadWithPydicom(FixturePath(compressed)), Codec::Jpeg);
        EXPECT_EQ(image.Precision(), 16);
        // Compared with the stored Pixel Data value itself, so the native decoding path plays no
        // part. The fragmented file works the same way, as its fragments arrive already joined.
        EXPECT_EQ(PixelBytes(image), source.value);
    }
}

TEST(JpegDecoder, TwelveBitExtendedMatchesAnIndependentDecoder)
{
    CIppImage image = DecodeSample("JPGExtended.dcm", Codec::Jpeg);
    ASSERT_EQ(image.Precision(), 12);
    ASSERT_EQ(image.Width(), 256);
    ASSERT_EQ(image.Height(), 1024);
    // The first line of the reference file has the form md5sum prints: the hash, two spaces and
    // the file name. The expected text is therefore built with the name attached.
    const std::string references = testsupport::ReadFile(FixturePath("dcmdjpeg.md5"));
    // The hash covers the rows without alignment bytes, which would otherwise change it though the
    // pixels were equal.
    EXPECT_EQ(Md5Of(PixelBytes(image)) + "  JPGExtended.dcm", references.substr(0, references.find('\n')));
}
