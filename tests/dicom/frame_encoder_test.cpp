// Parallel JPEG 2000 encoding of the frames of one object: order, exactness and errors.
#include <sstream>

#include <gtest/gtest.h>

#include "common/KovaException.h"
#include "dicom/FrameEncoder.h"
#include "dicom/ipp_helpers.h"
#include "dicom/openjpeg_helpers.h"
#include "tests/dicom/PydicomSample.h"

using namespace brelam::kova;

namespace
{

// Frames differ by n alone, so a swapped pair shows up as wrong pixels. The largest value, 8 *
// 1000 + 47 * 39 = 9833, fits in 16 bits.
void MakeFrame(int n, CIppImage& image)
{
    ASSERT_EQ(image.Alloc(48, 40, 1, 16), 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x)
            image.Row16(y)[x] = std::uint16_t(n * 1000 + x * y);
}

} // namespace

TEST(FrameEncoder, FramesComeBackInOrderAndDecodeExactly)
{
    // One thread and four have to give the same results.
    for (unsigned threads : {1u, 4u})
    {
        std::vector<int> order;
        EncodeFramesJpeg2000Lossless(
            9, MakeFrame,
            [&](int n, std::vector<signed char>& codeStream)
            {
                // The callback pushes to a plain vector and decodes without a lock, so it relies
                // on being called for one frame at a time.
                order.push_back(n);
                std::istringstream stream(std::string(codeStream.begin(), codeStream.end()));
                auto opjStream = CreateOpjInputStream(&stream);
                CIppImage decoded, expected;
                opj_decode_image(CODEC_J2K, opjStream, decoded);
                MakeFrame(n, expected);
                EXPECT_EQ(pixeltest::PixelBytes(decoded), pixeltest::PixelBytes(expected)) << n;
            },
            threads);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8})) << threads;
    }
}

TEST(FrameEncoder, AFailingFrameStopsTheObject)
{
    std::vector<int> consumed;
    auto decode = [](int n, CIppImage& image)
    {
        // The exception starts inside the frame callback and has to come out of the encoder call
        // itself.
        if (n == 5)
            KOVA_THROW("frame 5 is broken");
        MakeFrame(n, image);
    };
    EXPECT_THROW(EncodeFramesJpeg2000Lossless(
                     9, decode, [&](int n, std::vector<signed char>&) { consumed.push_back(n); }, 3),
                 kovaexception_t);
    // Frames 0 to 4 may or may not have been delivered by then; what counts is that nothing from
    // frame 5 on was.
    for (int n : consumed)
        EXPECT_LT(n, 5);
}

TEST(FrameEncoder, ThreadsInsideOneImageGiveTheSameCodeStream)
{
    CIppImage image;
    ASSERT_EQ(image.Alloc(300, 260, 1, 16), 0);
    // A fixed seed makes the noise repeatable. The shift leaves 10 bits, 0 to 1023, and x * y
    // reaches 299 * 259 = 77441, so the cast to 16 bits wraps.
    std::uint32_t state = 7;
    for (int y = 0; y < 260; ++y)
        for (int x = 0; x < 300; ++x)
            image.Row16(y)[x] = std::uint16_t(x * y + ((state = state * 1103515245u + 12345u) >> 22));
    // The last argument differs, 1 against 4, and the streams must match byte for byte, not just
    // decode alike.
    std::vector<signed char> single, threaded;
    imageToJpeg2000(single, image, true, 25, 1);
    imageToJpeg2000(threaded, image, true, 25, 4);
    EXPECT_EQ(single, threaded);
}
