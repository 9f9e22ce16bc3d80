// RLE frames from outside files: the first two bytes choose the image (size and sample layout), the rest is the
// frame. A decode either fails or fills exactly the image; the same frame decodes the same way twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/dicom/FuzzCheck.h"

#include "dicom/ipp_helpers.h"

using namespace brelam::kova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    const int side = 1 + data[0] % 64;
    static const int layouts[][2] = {{1, 8}, {1, 16}, {3, 8}, {3, 16}}; // channels, precision
    const int channels = layouts[data[1] % 4][0];
    const int precision = layouts[data[1] % 4][1];
    const std::uint8_t* frame = data + 2;
    const std::size_t frameLength = size - 2;

    CIppImage first, second;
    Check(first.Alloc(side, side, channels, precision) == 0);
    Check(second.Alloc(side, side, channels, precision) == 0);
    UIC::CMemBuffInput input1(frame, frameLength), input2(frame, frameLength);
    const int result1 = DecodeRleFrame(input1, first, int(frameLength));
    const int result2 = DecodeRleFrame(input2, second, int(frameLength));
    Check(result1 == result2);
    if (result1 == 0)
        for (std::size_t i = 0; i < first.SizeBytes(); ++i)
            Check(first.DataPtr()[i] == second.DataPtr()[i]);
    return 0;
}
