// One frame of a stream as the codecs see it: positions from the frame start and the end-of-image filler.
#include <sstream>

#include <gtest/gtest.h>

#include "dicom/CStdStreamInput.h"

using namespace brelam::kova;

namespace
{

// "head" + a 6-byte frame + "tail": the frame lies at offset 4.
std::istringstream FramedStream(const std::string& frame)
{
    return std::istringstream("head" + frame + "tail");
}

} // namespace

TEST(StdStreamInput, AFrameWithoutEndMarkerGetsOneFromTheFiller)
{
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(8)})
    {
        std::istringstream stream = FramedStream("\xFF\xD8"
                                                 "abcd");
        CStdStreamInput input(stream, 4, 6);
        input.SetFiller(EndOfImageFiller());
        stream.seekg(4);
        std::int64_t size = 0;
        ASSERT_EQ(input.Size(size), 0);
        EXPECT_EQ(size, 8); // two more than the frame: the filler's FF D9
        std::string seen;
        while (std::int64_t(seen.size()) < size)
        {
            char buffer[8];
            std::size_t count = 0;
            const std::size_t want = std::min<std::size_t>(chunk, std::size_t(size) - seen.size());
            ASSERT_EQ(input.Read(buffer, want, count), 0) << chunk;
            seen.append(buffer, count);
        }
        EXPECT_EQ(seen, std::string("\xFF\xD8"
                                    "abcd\xFF\xD9"))
            << chunk;
        char more[4];
        std::size_t count = 0;
        EXPECT_NE(input.Read(more, 4, count), 0); // nothing past the marker
    }
}

TEST(StdStreamInput, PositionsCountFromTheFrameStart)
{
    std::istringstream stream = FramedStream("ab\xFF\xD9");
    CStdStreamInput input(stream, 4, 4);
    std::int64_t value = 0;
    ASSERT_EQ(input.Size(value), 0);
    EXPECT_EQ(value, 4); // ends with FF D9: nothing added
    ASSERT_EQ(input.Seek(1, UIC::BaseStreamInput::Beginning), 0);
    ASSERT_EQ(input.Position(value), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(input.Seek(-1, UIC::BaseStreamInput::End), 0);
    ASSERT_EQ(input.Position(value), 0);
    EXPECT_EQ(value, 3);
    ASSERT_EQ(input.Skip(-2), 0);
    char byte = 0;
    std::size_t count = 0;
    ASSERT_EQ(input.Read(&byte, 1, count), 0);
    EXPECT_EQ(byte, 'b');

    // Without a filler a read past the frame end fails with the bytes that were there.
    char buffer[8];
    ASSERT_EQ(input.Seek(0, UIC::BaseStreamInput::Beginning), 0);
    EXPECT_NE(input.Read(buffer, 8, count), 0);
    EXPECT_EQ(count, 4u);
}
