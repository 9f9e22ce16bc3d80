#include "dicom/JpegDecoder.h"

#include <cstdint>

#include "dicom/ijg/IjgDecoder.h"

namespace brelam::kova
{
namespace
{

bool ReadBytes(UIC::BaseStreamInput& input, std::uint8_t* bytes, std::size_t count)
{
    std::size_t read = 0;
    return input.Read(bytes, count, read) == UIC::ExcStatusOk && read == count;
}

bool IsStartOfFrame(std::uint8_t marker)
{
    // C0-CF, except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

int FindPrecision(UIC::BaseStreamInput& input)
{
    std::uint8_t bytes[4];
    if (!ReadBytes(input, bytes, 2) || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return 0;
    for (;;)
    {
        if (!ReadBytes(input, bytes, 1))
            return 0;
        if (bytes[0] != 0xFF)
            continue; // not at a marker: keep looking
        std::uint8_t marker = 0xFF;
        while (marker == 0xFF)
            if (!ReadBytes(input, &marker, 1))
                return 0;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // stuffed byte, TEM, RSTn, SOI: no length follows
        if (marker == 0xD9)
            return 0;
        if (!ReadBytes(input, bytes, 2))
            return 0;
        const int length = bytes[0] << 8 | bytes[1];
        if (length < 2)
            return 0;
        if (IsStartOfFrame(marker))
            return ReadBytes(input, bytes, 1) ? bytes[0] : 0;
        if (input.Skip(length - 2) != UIC::ExcStatusOk)
            return 0;
    }
}

} // namespace

int ScanJpegPrecision(UIC::BaseStreamInput& input)
{
    std::int64_t start = 0;
    if (input.Position(start) != UIC::ExcStatusOk)
        return 0;
    const int precision = FindPrecision(input);
    if (input.Seek(start, UIC::BaseStreamInput::Beginning) != UIC::ExcStatusOk)
        return 0;
    return precision;
}

int DecodeJpeg(UIC::BaseStreamInput& input, CIppImage& image, bool colorTransform, std::string& message,
               const FrameGeometry& expected)
{
    const int precision = ScanJpegPrecision(input);
    if (precision >= 2 && precision <= 8)
        return ijg::DecodeJpeg8(input, image, colorTransform, message, expected);
    if (precision >= 9 && precision <= 12)
        return ijg::DecodeJpeg12(input, image, colorTransform, message, expected);
    if (precision >= 13 && precision <= 16)
        return ijg::DecodeJpeg16(input, image, colorTransform, message, expected);
    message = precision == 0 ? "no JPEG frame header found" : "unsupported JPEG sample precision";
    return 1;
}

} // namespace brelam::kova
