// One native frame into an image.
#include <algorithm>
#include <cstring>

#include <boost/algorithm/string/trim.hpp>

#include "common/KovaException.h"
#include "dicom/ipp_helpers.h"

namespace brelam::kova
{
namespace
{

// The range tests come before the cast because converting a double outside 0..255 to a byte is
// undefined in C++.
std::uint8_t ClampToByte(double value)
{
    if (value <= 0.0)
        return 0;
    if (value >= 255.0)
        return 255;
    return std::uint8_t(value); // truncated towards zero
}

// Only a short frame is refused. Surplus bytes pass, so a padding byte after the last pixel does
// no harm.
void CheckFrameSize(const std::vector<signed char>& frame, std::size_t needed)
{
    if (frame.size() < needed)
        KOVA_THROW(boost::format("frame holds %u bytes, the image needs %u") % frame.size() % needed);
}

// Writes the bits of one overlay, found at bitPosition of every sample, as a packed plane.
void FillOverlayPlane(const CIppImage& image, dcm_pixdata_overlay_t& overlay)
{
    auto plane = std::make_unique<CIppImage>();
    const int width = image.Width();
    // Each row takes whole bytes: a width of 10 gives (10 + 7) / 8 = 2 bytes.
    if (plane->Alloc((width + 7) / 8, image.Height(), 1, 8) != 0)
        KOVA_THROW("failed to allocate overlay plane");
    plane->SetColor(CIppImage::ColorGray);
    for (int y = 0; y < image.Height(); ++y)
    {
        const std::uint16_t* source = image.Row16(y);
        std::uint8_t* target = plane->Row8(y);
        // The lowest bit of a byte is the leftmost pixel: x = 10 sets bit 2 of byte 1.
        for (int x = 0; x < width; ++x)
            if ((source[x] >> overlay.bitPosition) & 1)
                target[x / 8] |= std::uint8_t(1u << (x % 8));
    }
    // Handed over only once complete, so a failed allocation leaves the overlay's earlier plane as
    // it was.
    overlay.plane = std::move(plane);
}

// Builds each sample from two bytes by shifting, so the result doesn't depend on the host's byte
// order: the bytes 12 34 (hex) become 0x1234 when bigEndian is set and 0x3412 when it isn't. The
// caller must have checked that the frame holds the height times RowBytes().
void Copy16(const std::vector<signed char>& frame, CIppImage& image, bool bigEndian)
{
    const std::size_t rowBytes = image.RowBytes();
    const auto* source = reinterpret_cast<const std::uint8_t*>(frame.data());
    for (int y = 0; y < image.Height(); ++y)
    {
        const std::uint8_t* in = source + std::size_t(y) * rowBytes;
        std::uint16_t* out = image.Row16(y);
        const std::size_t samples = rowBytes / 2;
        if (bigEndian)
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = std::uint16_t(in[2 * i] << 8 | in[2 * i + 1]);
        else
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = std::uint16_t(in[2 * i] | in[2 * i + 1] << 8);
    }
}

// Three planes of columns x rows samples each into interleaved pixels, optionally from YCbCr.
template <typename Sample> void InterleavePlanes(const Sample* planes, CIppImage& image, bool fromYCbCr)
{
    // Distance between the same pixel in neighbouring planes. In a 4 x 2 image it is 8, so the
    // pixel at x = 1, y = 1 has k = 5 and takes its samples from 5, 13 and 21.
    const std::size_t planeSize = std::size_t(image.Width()) * image.Height();
    for (int y = 0; y < image.Height(); ++y)
    {
        auto* out = reinterpret_cast<Sample*>(image.Row8(y));
        for (int x = 0; x < image.Width(); ++x)
        {
            const std::size_t k = std::size_t(y) * image.Width() + x;
            // YCbCrToRGB works on bytes, so the conversion is compiled for 8-bit samples only; in
            // the 16-bit instantiation fromYCbCr has no effect.
            if constexpr (sizeof(Sample) == 1)
            {
                if (fromYCbCr)
                {
                    YCbCrToRGB(planes[k], planes[planeSize + k], planes[2 * planeSize + k], out + 3 * x);
                    continue;
                }
            }
            out[3 * x] = planes[k];
            out[3 * x + 1] = planes[planeSize + k];
            out[3 * x + 2] = planes[2 * planeSize + k];
        }
    }
}

// Two neighbouring pixels share one Cb and one Cr, so four bytes yield six. The caller has already
// checked for two bytes per pixel.
void ReadYbrFull422(const std::vector<signed char>& frame, CIppImage& image)
{
    const auto* source = reinterpret_cast<const std::uint8_t*>(frame.data());
    const int columns = image.Width();
    for (int y = 0; y < image.Height(); ++y)
    {
        std::uint8_t* out = image.Row8(y);
        for (int x = 0; x < columns; x += 2)
        {
            // Y0 Y1 Cb Cr for the pixel pair; an odd last column (which DICOM forbids) keeps its lone Y as gray.
            const std::size_t at = 2 * (std::size_t(y) * columns + x);
            // A full group reads up to at + 3. In an image of 3 x 1 the frame has 6 bytes and x =
            // 2 starts at 4, so the group would run to 8 and only the luma at 4 is used.
            if (at + 4 > frame.size())
            {
                const std::uint8_t luma = at < frame.size() ? source[at] : 0;
                std::memset(out + 3 * x, luma, 3);
                continue;
            }
            YCbCrToRGB(source[at], source[at + 2], source[at + 3], out + 3 * x);
            if (x + 1 < columns)
                YCbCrToRGB(source[at + 1], source[at + 2], source[at + 3], out + 3 * (x + 1));
        }
    }
}

} // namespace

// The inputs are taken by value, so rgb may point at the very bytes they came from, as
// ConvertYCbCrImageToRGB does. For y = 128, cb = 128, cr = 228 red is 128 + 140.2, clamped to 255,
// green is 56.59, cut to 56, and blue stays 128.
void YCbCrToRGB(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, std::uint8_t* rgb)
{
    const double luma = y, blue = double(cb) - 128.0, red = double(cr) - 128.0;
    rgb[0] = ClampToByte(luma + 1.402 * red);
    rgb[1] = ClampToByte(luma - 0.344136 * blue - 0.714136 * red);
    rgb[2] = ClampToByte(luma + 1.772 * blue);
}

// Converts in place and expects 8-bit pixels of three interleaved channels. The colour tag changes
// last, once every row holds RGB.
void ConvertYCbCrImageToRGB(CIppImage& image)
{
    for (int y = 0; y < image.Height(); ++y)
    {
        std::uint8_t* row = image.Row8(y);
        for (int x = 0; x < image.Width(); ++x)
            YCbCrToRGB(row[3 * x], row[3 * x + 1], row[3 * x + 2], row + 3 * x);
    }
    image.SetColor(CIppImage::ColorRGB);
}

// Checks the description, then the frame's size, and only then allocates the image and fills it;
// the colour tags come last. It throws on anything it can't decode. The description is updated on
// the way: photometric is trimmed, and the planar fields may be cleared, which the next call with
// the same info will see.
void readImageRAW(std::vector<signed char>& frame, dcm_image_info_t& info, CIppImage& image,
                  const dcm_pixdata_overlay_list_t& overlays, bool bigEndian, const dcm_pixdata_filter_t& filter)
{
    boost::algorithm::trim(info.photometric);
    const std::string& photometric = info.photometric;
    // 32-bit data would be cut to 16 bits and scrambled: refuse it rather than hand out a wrong image.
    if (info.bitsAllocated < 1 || info.bitsAllocated > 16)
        KOVA_THROW(boost::format("unsupported bits allocated [%d]") % info.bitsAllocated);
    if (info.rows < 1 || info.columns < 1 || info.samplesPerPixel < 1)
        KOVA_THROW(boost::format("bad image size [%d x %d x %d]") % info.columns % info.rows % info.samplesPerPixel);

    // With one sample per pixel planar and interleaved layouts are identical, so the flag is
    // dropped and the plain copy is used. What remains planar must have three samples of exactly 8
    // or 16 bits, as InterleavePlanes handles nothing else.
    if (info.planarData)
    {
        if (photometric == "PALETTE COLOR" || photometric == "MONOCHROME2" || info.samplesPerPixel == 1)
            info.planarData = false;
        else if (info.bitsAllocated != 8 && info.bitsAllocated != 16)
            KOVA_THROW("Planar Configuration 1 images with 8bit per sample and 3 Samples per pixel supported only");
        else if (info.samplesPerPixel != 3)
            KOVA_THROW(boost::format("unsupported number of channels for plannar data [%d]") % info.samplesPerPixel);
    }

    // The frame must hold the pixels before an image of that size is allocated.
    const std::size_t bytesPerSample = info.bitsAllocated > 8 ? 2 : 1;
    const std::size_t pixels = std::size_t(info.columns) * std::size_t(info.rows);
    const bool subsampled = photometric == "YBR_FULL_422" && info.samplesPerPixel == 3 && bytesPerSample == 1;
    // YBR_FULL_422 needs two bytes per pixel instead of three: 512 x 512 pixels take 524288 bytes,
    // not 786432.
    CheckFrameSize(frame, subsampled ? pixels * 2 : pixels * std::size_t(info.samplesPerPixel) * bytesPerSample);

    if (image.Alloc(info.columns, info.rows, info.samplesPerPixel, info.bitsAllocated) != 0)
        KOVA_THROW(boost::format("failed to allocate image [%d x %d x %d, %d bits]") % info.columns % info.rows %
                   info.samplesPerPixel % info.bitsAllocated);
    image.SetFormat(info.isSigned ? CIppImage::FormatSigned : CIppImage::FormatUnsigned);

    if (info.bitsAllocated > 8)
    {
        // The copies are sized by the image's own layout, so the frame is compared with that too,
        // not just with the computed size.
        CheckFrameSize(frame, image.SizeBytes());
        if (info.planarData)
        {
            // The three planes in host order, as one unpadded image three times as wide.
            CIppImage planes;
            if (planes.Alloc(info.columns * 3, info.rows, 1, info.bitsAllocated) != 0)
                KOVA_THROW("failed to allocate image");
            // One row of this image spans three rows of a plane, but the total is the same, so a
            // straight copy keeps the planes one after another as InterleavePlanes expects.
            Copy16(frame, planes, bigEndian);
            InterleavePlanes(planes.Row16(0), image, false);
            info.planarConfiguration = false;
        }
        else
        {
            Copy16(frame, image, bigEndian);
        }

        // Signed samples are left out because masking would destroy the sign bits of negative
        // values. The overlays must be extracted first, since the loop after them clears the high
        // bits they are read from.
        if (info.samplesPerPixel == 1 && info.bitsStored >= 1 && info.bitsStored < info.bitsAllocated && !info.isSigned)
        {
            for (const auto& overlay : overlays)
                if (overlay && overlay->bitPosition >= 0 && overlay->bitPosition < 16)
                    FillOverlayPlane(image, *overlay);
            // For 12 stored bits the limit is 4095. A sample of 4101 (0x1005) then becomes 4095
            // when clamped and 5 when masked.
            const std::uint16_t limit = std::uint16_t((1u << info.bitsStored) - 1);
            for (int y = 0; y < image.Height(); ++y)
            {
                std::uint16_t* row = image.Row16(y);
                for (int x = 0; x < image.Width(); ++x)
                    row[x] = filter.clampToBitsStored ? std::min(row[x], limit) : std::uint16_t(row[x] & limit);
            }
        }
    }
    else
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data());
        const std::size_t planeSize = std::size_t(info.columns) * info.rows;
        if (info.planarData && photometric != "PALETTE COLOR" && info.samplesPerPixel > 1)
        {
            // The planar-data flag and the photometric text stay as they are: the next frame of the object is
            // planar too, and the written description is relabelled RGB when the syntax changes.
            CheckFrameSize(frame, planeSize * 3);
            info.planarConfiguration = false;
            const bool fromYCbCr = photometric == "YBR_FULL";
            // The final tagging doesn't recognise YBR_FULL, so the converted pixels must be tagged
            // as RGB here.
            if (fromYCbCr)
                image.SetColor(CIppImage::ColorRGB);
            InterleavePlanes(bytes, image, fromYCbCr);
        }
        else if (photometric == "YBR_FULL" && info.samplesPerPixel == 3)
        {
            CheckFrameSize(frame, image.SizeBytes());
            // The interleaved YCbCr pixels are copied first and then converted where they lie, so
            // no second buffer is needed.
            std::memcpy(image.DataPtr(), bytes, image.SizeBytes());
            ConvertYCbCrImageToRGB(image);
        }
        else if (photometric == "YBR_FULL_422" && info.samplesPerPixel == 3)
        {
            CheckFrameSize(frame, planeSize * 2);
            image.SetColor(CIppImage::ColorRGB);
            image.SetSampling(CIppImage::Sampling444);
            ReadYbrFull422(frame, image);
        }
        else
        {
            // Everything else of up to 8 bits is copied unconverted, palette indexes and grayscale
            // included.
            CheckFrameSize(frame, image.SizeBytes());
            std::memcpy(image.DataPtr(), bytes, image.SizeBytes());
        }
    }

    // Runs for both sample sizes. Other photometric texts keep whatever colour and sampling the
    // branches above left.
    if (info.photometric == "MONOCHROME1" || info.photometric == "MONOCHROME2")
    {
        image.SetColor(CIppImage::ColorGray);
        image.SetSampling(CIppImage::Sampling444);
    }
    else if (info.photometric == "RGB")
    {
        image.SetColor(CIppImage::ColorRGB);
        image.SetSampling(CIppImage::Sampling444);
    }
    else if (info.photometric == "PALETTE COLOR")
    {
        image.SetColor(CIppImage::ColorUnknown);
        image.SetSampling(CIppImage::SamplingPalette);
    }
}

} // namespace brelam::kova
