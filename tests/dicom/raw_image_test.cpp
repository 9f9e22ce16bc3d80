// Native frames into images: masks, byte order, overlays, planar data and colour conversion.
#include <functional>

#include <gtest/gtest.h>

#include "common/KovaException.h"
#include "dicom/ipp_helpers.h"
#include "tests/dicom/PydicomSample.h"

using namespace brelam::kova;
using namespace pixeltest;

namespace
{

// The samples always take 16 bits; bitsStored only says how many of them count, so 12 leaves bits
// 12 to 15 to be masked, clamped or read as an overlay.
dcm_image_info_t Gray16(int columns, int rows, int bitsStored, bool isSigned = false)
{
    dcm_image_info_t info;
    info.columns = columns;
    info.rows = rows;
    info.bitsAllocated = 16;
    info.bitsStored = bitsStored;
    info.isSigned = isSigned;
    info.photometric = "MONOCHROME2";
    return info;
}

// One flag sets both planar fields because reading a frame clears planarConfiguration, while
// planarData must go on telling how the next frame is laid out.
dcm_image_info_t Rgb8(int columns, int rows, const char* photometric, bool planar)
{
    dcm_image_info_t info;
    info.columns = columns;
    info.rows = rows;
    info.bitsAllocated = info.bitsStored = 8;
    info.samplesPerPixel = 3;
    info.planarConfiguration = info.planarData = planar;
    info.photometric = photometric;
    return info;
}

// The low byte goes first whatever the byte order of the host: 0xF123 becomes 0x23, 0xF1.
std::vector<signed char> Le16(std::initializer_list<std::uint16_t> samples)
{
    std::vector<signed char> bytes;
    for (std::uint16_t s : samples)
    {
        bytes.push_back(static_cast<signed char>(s & 0xFF));
        bytes.push_back(static_cast<signed char>(s >> 8));
    }
    return bytes;
}

} // namespace

TEST(ReadImageRaw, HighBitsAreMaskedOrClampedForUnsignedDataOnly)
{
    // With 12 bits stored, 0xF123 & 0x0FFF is 0x0123, while clamping sees a value above the
    // maximum and gives 0x0FFF. A signed sample passes unchanged in both modes, since its high
    // bits may be the sign.
    struct Case
    {
        bool isSigned;
        bool clamp;
        std::uint16_t expected;
    } cases[] = {{false, false, 0x0123}, {false, true, 0x0FFF}, {true, false, 0xF123}, {true, true, 0xF123}};
    for (const Case& c : cases)
    {
        dcm_image_info_t info = Gray16(1, 1, 12, c.isSigned);
        std::vector<signed char> frame = Le16({0xF123});
        CIppImage image;
        dcm_pixdata_filter_t filter;
        filter.clampToBitsStored = c.clamp;
        readImageRAW(frame, info, image, {}, false, filter);
        EXPECT_EQ(image.Row16(0)[0], c.expected) << c.isSigned << c.clamp;
        EXPECT_EQ(image.IsSigned(), c.isSigned);
    }
}

TEST(ReadImageRaw, BigEndianSamplesAreSwapped)
{
    dcm_image_info_t info = Gray16(2, 1, 16);
    // The cast is needed because 0xFE does not fit a signed char and a braced list refuses the
    // narrowing. The pairs read 0x0102 and 0x7FFE with the high byte first; unswapped they would
    // be 0x0201 and 0xFE7F.
    std::vector<signed char> frame = {0x01, 0x02, 0x7F, static_cast<signed char>(0xFE)};
    CIppImage image;
    readImageRAW(frame, info, image, {}, true, {});
    EXPECT_EQ(image.Row16(0)[0], 0x0102);
    EXPECT_EQ(image.Row16(0)[1], 0x7FFE);
}

TEST(ReadImageRaw, OverlayBitsBecomePackedPlanesBeforeTheMask)
{
    // 10 columns, 2 rows; bit 15 set on pixels 0, 8 and 9 of row 0 and pixel 3 of row 1.
    std::vector<std::uint16_t> samples(20, 0x0100);
    // The index runs through the rows, so 13 is row 1, column 3 in an image 10 columns wide.
    for (int k : {0, 8, 9, 13})
        samples[std::size_t(k)] |= 0x8000;
    std::vector<signed char> frame;
    for (std::uint16_t s : samples)
        frame.insert(frame.end(), {static_cast<signed char>(s & 0xFF), static_cast<signed char>(s >> 8)});
    dcm_image_info_t info = Gray16(10, 2, 12);
    // Bit 15 lies above the 12 stored bits (0 to 11). The plane therefore has to be taken before
    // the mask, which would otherwise clear it.
    auto overlay = boost::shared_ptr<dcm_pixdata_overlay_t>(new dcm_pixdata_overlay_t(0, 15));
    CIppImage image;
    readImageRAW(frame, info, image, {overlay}, false, {});

    // The plane must exist before it is dereferenced below, so a missing one ends the test here.
    ASSERT_TRUE(overlay->plane);
    const CIppImage& plane = *overlay->plane;
    // The width counts packed bytes, not pixels: 10 pixels need 2 bytes, and each row starts on a
    // new byte. Pixel 3 of row 1 is thus bit 3 of that row's first byte, 0x08; packed without a
    // break between rows it would be bit 5 of a second byte.
    EXPECT_EQ(plane.Width(), 2);
    EXPECT_EQ(plane.Height(), 2);
    EXPECT_EQ(plane.Row8(0)[0], 0x01);
    EXPECT_EQ(plane.Row8(0)[1], 0x03); // pixels 8 and 9 in bits 0 and 1
    EXPECT_EQ(plane.Row8(1)[0], 0x08);
    EXPECT_EQ(plane.Row8(1)[1], 0x00);
    EXPECT_EQ(image.Row16(0)[0], 0x0100); // the overlay bit is masked off the pixel

    // Signed data keeps its high bits and yields no plane.
    auto signedOverlay = boost::shared_ptr<dcm_pixdata_overlay_t>(new dcm_pixdata_overlay_t(0, 15));
    dcm_image_info_t signedInfo = Gray16(10, 2, 12, true);
    // The same frame is read again into an image that already holds the unsigned result, so the
    // expected 0x8100 also shows that the old pixels were replaced.
    readImageRAW(frame, signedInfo, image, {signedOverlay}, false, {});
    EXPECT_FALSE(signedOverlay->plane);
    EXPECT_EQ(image.Row16(0)[0], 0x8100);
}

TEST(ReadImageRaw, YCbCrConversionClampsAndTruncates)
{
    std::uint8_t rgb[3];
    // A chroma of 128 is neutral and adds nothing, so all three colours equal the luma.
    YCbCrToRGB(128, 128, 128, rgb);
    EXPECT_EQ(rgb[0], 128);
    EXPECT_EQ(rgb[1], 128);
    EXPECT_EQ(rgb[2], 128);
    // The arguments are Y, Cb and Cr. Cr one above neutral adds 1.402 to R, and without the clamp
    // 256 would wrap to 0 in a byte, turning the brightest red into none.
    YCbCrToRGB(255, 128, 129, rgb); // R = 256.4
    EXPECT_EQ(rgb[0], 255);
    // Cr two below neutral takes 2.804 from R, which has to stop at 0 instead of wrapping to a
    // high value.
    YCbCrToRGB(0, 128, 126, rgb); // R = -2.8
    EXPECT_EQ(rgb[0], 0);
    YCbCrToRGB(100, 128, 129, rgb); // R = 101.4, G = 99.29
    EXPECT_EQ(rgb[0], 101);
    EXPECT_EQ(rgb[1], 99);
}

TEST(ReadImageRaw, YbrFull422PairsShareTheirChroma)
{
    // Two rows of two pixels: Y0 Y1 Cb Cr each.
    std::vector<signed char> frame = {static_cast<signed char>(128), static_cast<signed char>(128),
                                      static_cast<signed char>(128), static_cast<signed char>(128),
                                      static_cast<signed char>(255), 0,
                                      static_cast<signed char>(128), static_cast<signed char>(128)};
    // Each row of two pixels takes 4 bytes, so the frame has 8 bytes where the converted image has
    // 12.
    dcm_image_info_t info = Rgb8(2, 2, "YBR_FULL_422", false);
    CIppImage image;
    readImageRAW(frame, info, image, {}, false, {});
    // With neutral chroma the luma is copied to all three colours: two gray pixels, then a white
    // and a black one. The length is given because the string holds zero bytes.
    EXPECT_EQ(PixelBytes(image), std::string("\x80\x80\x80\x80\x80\x80\xFF\xFF\xFF\0\0\0", 12));
    EXPECT_EQ(image.ColorCode(), CIppImage::ColorRGB);

    // An odd column count (which DICOM forbids) never writes past the image.
    dcm_image_info_t odd = Rgb8(3, 1, "YBR_FULL_422", false);
    // Three pixels at an average of two bytes make 6, so after the first group of four only two
    // bytes remain for the third pixel.
    std::vector<signed char> oddFrame(6, static_cast<signed char>(128));
    readImageRAW(oddFrame, odd, image, {}, false, {});
    EXPECT_EQ(image.Width(), 3);
}

TEST(ReadImageRaw, PlanarFramesComeBackInterleavedFrameAfterFrame)
{
    // Planes R, G, B of two pixels; the description must still say planar for the next frame.
    std::vector<signed char> frame = {1, 2, 3, 4, 5, 6};
    // The description is shared by both passes of the loop on purpose, as the frames of one object
    // share it. What the first read changes in it is what the second read sees.
    dcm_image_info_t info = Rgb8(2, 1, "RGB", true);
    for (int frameIndex = 0; frameIndex < 2; ++frameIndex)
    {
        CIppImage image;
        readImageRAW(frame, info, image, {}, false, {});
        // The planes are R = 1 2, G = 3 4 and B = 5 6, so the first pixel is 1 3 5 and the second
        // 2 4 6.
        EXPECT_EQ(PixelBytes(image), std::string("\1\3\5\2\4\6", 6)) << frameIndex;
        // The image is now interleaved and the description says so, yet the next pass must still
        // separate the planes.
        EXPECT_FALSE(info.planarConfiguration);
    }

    // Planar YBR_FULL converts every frame, not only the first.
    std::vector<signed char> ybr = {100,
                                    100,
                                    static_cast<signed char>(128),
                                    static_cast<signed char>(128),
                                    static_cast<signed char>(129),
                                    static_cast<signed char>(129)};
    dcm_image_info_t ybrInfo = Rgb8(2, 1, "YBR_FULL", true);
    for (int frameIndex = 0; frameIndex < 2; ++frameIndex)
    {
        CIppImage image;
        readImageRAW(ybr, ybrInfo, image, {}, false, {});
        // Y = 100 and Cr = 129 give R = 101.4, kept as 101. A frame left unconverted would show
        // 100.
        EXPECT_EQ(image.Row8(0)[0], 101) << frameIndex;
        EXPECT_EQ(image.ColorCode(), CIppImage::ColorRGB);
    }

    // 16-bit planar RGB is de-planarised sample by sample.
    dcm_image_info_t wide = Rgb8(2, 1, "RGB", true);
    // Rgb8 sets 8 bits, so both depths are raised before the read. Moving single bytes instead of
    // whole samples would tear the 16-bit values apart.
    wide.bitsAllocated = wide.bitsStored = 16;
    std::vector<signed char> wideFrame = Le16({0x0101, 0x0202, 0x0303, 0x0404, 0x0505, 0x0606});
    CIppImage image;
    readImageRAW(wideFrame, wide, image, {}, false, {});
    const std::uint16_t expected[] = {0x0101, 0x0303, 0x0505, 0x0202, 0x0404, 0x0606};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(image.Row16(0)[i], expected[i]) << i;
}

TEST(ReadImageRaw, PlanarBigEndianSampleComesBackInterleaved)
{
    // ExplVR_BigEnd is planar RGB: pixel k takes byte k of each plane.
    const PydicomSample sample = ReadWithPydicom(SamplePath("ExplVR_BigEnd.dcm"));
    dcm_image_info_t info = sample.ImageInfo();
    // The expected positions below hold only for planar data, so a sample that is not planar ends
    // the test.
    ASSERT_TRUE(info.planarData);
    std::vector<signed char> frame = Bytes(sample.value);
    CIppImage image;
    readImageRAW(frame, info, image, {}, info.bigEndian, {});
    const std::string& planes = sample.value;
    const std::size_t planeSize = 80 * 60;
    // The first pixel, one in the middle and the last are checked. Pixel 1234 of the blue plane is
    // byte 2 * 4800 + 1234 = 10834 of the value and byte 3 * 1234 + 2 = 3704 of the image, which
    // also requires that image rows follow each other without gaps.
    for (std::size_t k : {std::size_t(0), std::size_t(1234), planeSize - 1})
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(image.DataPtr()[3 * k + c], std::uint8_t(planes[c * planeSize + k])) << k << " " << c;
}

TEST(ReadImageRaw, DataItCannotRepresentIsRefused)
{
    // The description is passed by value, so no read can alter the caller's copy. The result is
    // the error's text, or "no error" when nothing was thrown.
    auto read = [](dcm_image_info_t info, std::size_t frameBytes)
    {
        return ErrorOf(
            [&]
            {
                std::vector<signed char> frame(frameBytes);
                CIppImage image;
                readImageRAW(frame, info, image, {}, false, {});
            });
    };
    // Four samples for 2 x 2 pixels make 16 bytes, exactly what is passed, so the channel count
    // and not the length is what gets refused.
    dcm_image_info_t fourPlanes = Rgb8(2, 2, "RGB", true);
    fourPlanes.samplesPerPixel = 4;
    EXPECT_EQ(read(fourPlanes, 16), "unsupported number of channels for plannar data [4]");

    // The length is again right at 4 pixels of 4 bytes, which leaves the depth as the only reason
    // to refuse.
    dcm_image_info_t thirtyTwo = Gray16(2, 2, 32);
    thirtyTwo.bitsAllocated = 32;
    EXPECT_EQ(read(thirtyTwo, 16), "unsupported bits allocated [32]");

    // A negative row count must not become a huge unsigned size. Only the refusal is required, not
    // its wording.
    dcm_image_info_t noRows = Gray16(2, -1, 16);
    EXPECT_NE(read(noRows, 16), "no error");

    EXPECT_NE(read(Gray16(4, 4, 16), 31), "no error"); // one byte short of a frame
    // 4 x 4 pixels of 2 bytes are exactly 32, so the limit is tight on both sides.
    EXPECT_EQ(read(Gray16(4, 4, 16), 32), "no error");
}

TEST(ReadImageRaw, SignedEightBitDataKeepsItsSign)
{
    dcm_image_info_t info;
    info.columns = info.rows = 1;
    info.bitsAllocated = info.bitsStored = 8;
    info.isSigned = true;
    info.photometric = "MONOCHROME2";
    std::vector<signed char> frame = {-5};
    CIppImage image;
    readImageRAW(frame, info, image, {}, false, {});
    EXPECT_TRUE(image.IsSigned());
    // -5 is stored as the byte 0xFB, which is 251 when unsigned; the cast makes the comparison one
    // of signed values.
    EXPECT_EQ(static_cast<signed char>(image.Row8(0)[0]), -5);
    EXPECT_EQ(image.ColorCode(), CIppImage::ColorGray);
}
