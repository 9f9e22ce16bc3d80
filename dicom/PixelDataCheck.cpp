#include "dicom/PixelDataCheck.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <boost/format.hpp>
#include <boost/thread/exceptions.hpp>

#include "common/KovaException.h"
#include "dicom/JpegDecoder.h"
#include "dicom/ipp_helpers.h"
#include "platform/dicomkit/DcBytes.h"
#include "platform/dicomkit/DcDict.h"

namespace brelam::kova
{
namespace
{

// Enough for the headers of nearly every JPEG frame (a frame header found further on is not checked), and for
// the SIZ of a JPEG 2000 code stream or the segment table of an RLE frame.
constexpr std::size_t JpegHeadBytes = 4096;
constexpr std::size_t ShortHeadBytes = 64;
// Between the segments of a JPEG header the decoders pass over stray bytes (a few pad bytes in practice); a run
// longer than this is no JPEG header.
constexpr std::size_t MaxStrayJpegBytes = 64;

enum class Coding
{
    Unchecked, // frames of a syntax whose code streams are not checked here (video, JPIP, unknown syntaxes)
    Jpeg,      // JPEG of every process, JPEG-LS, and a raw JPEG
    Jpeg2000,
    Rle,
    Uncompressed, // Encapsulated Uncompressed Explicit VR Little Endian: each frame its native bytes
};

Coding CodingOf(const dcm_pixdata_t& pixels)
{
    if (pixels.isRawJpeg())
        return Coding::Jpeg;
    const DICT_UID ts = pixels.getTransferSyntax();
    if (ts >= UID_TS_JPEG_BASELINE && ts <= UID_TS_JPEG_LS_NEAR_LOSSLESS)
        return Coding::Jpeg;
    // JPEG 2000 (Part 1 and Part 2) and High-Throughput JPEG 2000: each code stream begins with SOC and SIZ.
    static const char* const jpeg2000[] = {
        "1.2.840.10008.1.2.4.90",  "1.2.840.10008.1.2.4.91",  "1.2.840.10008.1.2.4.92", "1.2.840.10008.1.2.4.93",
        "1.2.840.10008.1.2.4.201", "1.2.840.10008.1.2.4.202", "1.2.840.10008.1.2.4.203"};
    const std::string uid = DcDict::global().getUid(ts);
    if (std::find(std::begin(jpeg2000), std::end(jpeg2000), uid) != std::end(jpeg2000))
        return Coding::Jpeg2000;
    if (ts == UID_TS_RLE)
        return Coding::Rle;
    if (ts == UID_TS_ENCAPSULATED_UNCOMPRESSED_LE)
        return Coding::Uncompressed;
    return Coding::Unchecked;
}

// 128 bits: a description's products cannot overflow it.
using Wide = unsigned __int128;

// Bytes of `frames` frames of the description, as many as 64 bits can say; 0 when it gives no size.
std::uint64_t ImageBytes(const dcm_image_info_t& info, int frames)
{
    if (info.rows < 1 || info.columns < 1 || info.bitsAllocated < 1 || info.samplesPerPixel < 1)
        return 0;
    // YBR_FULL_422 keeps two samples a pixel: a chroma pair is shared by two pixels.
    const bool ybr422 = info.photometric == "YBR_FULL_422" && info.bitsAllocated == 8 && info.samplesPerPixel == 3;
    const Wide bitsPerPixel = ybr422 ? 16 : Wide(info.bitsAllocated) * Wide(info.samplesPerPixel);
    const Wide bytes = (Wide(info.rows) * Wide(info.columns) * bitsPerPixel * Wide(std::max(frames, 1)) + 7) / 8;
    return bytes > Wide(UINT64_MAX) ? UINT64_MAX : std::uint64_t(bytes);
}

std::string SizeText(std::int64_t columns, std::int64_t rows, int samples)
{
    return str(boost::format("%dx%d with %d sample%s a pixel") % columns % rows % samples % (samples == 1 ? "" : "s"));
}

std::string NativeLengthFault(dcm_pixdata_t& pixels)
{
    const dcm_image_info_t& info = pixels.imageInfo;
    const int frames = std::max(pixels.getNumberOfFrames(), 1);
    const std::uint64_t needed = ImageBytes(info, frames);
    if (needed == 0)
        return {};
    const std::uint64_t held = std::uint64_t(std::max<std::int64_t>(pixels.getDataLength(), 0));
    if (held >= needed)
        return {};
    return str(boost::format("pixdata file short: %llu bytes where the image needs %llu (%d frame%s of %s, %d bits a "
                             "sample)") %
               static_cast<unsigned long long>(held) % static_cast<unsigned long long>(needed) % frames %
               (frames == 1 ? "" : "s") % SizeText(info.columns, info.rows, info.samplesPerPixel) % info.bitsAllocated);
}

// The frame's size against the description's; empty when they agree or the description gives none.
std::string OtherImage(const dcm_pixdata_t& pixels, int index, const char* coding, std::int64_t columns,
                       std::int64_t rows, int samples)
{
    const dcm_image_info_t& info = pixels.imageInfo;
    const bool agrees = (info.columns < 1 || columns == info.columns) && (info.rows < 1 || rows == info.rows) &&
                        samples == info.samplesPerPixel;
    if (agrees)
        return {};
    return str(boost::format("%s is a %s code stream of %s, the image description says %s") % FrameName(pixels, index) %
               coding % SizeText(columns, rows, samples) % SizeText(info.columns, info.rows, info.samplesPerPixel));
}

std::string JpegFault(const dcm_pixdata_t& pixels, int index, const std::vector<signed char>& head,
                      std::int64_t frameLength)
{
    JpegFrameHeader header;
    switch (WalkJpegHeader(reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), header, MaxStrayJpegBytes))
    {
    case JpegHeaderWalk::NoStartOfImage:
        return FrameName(pixels, index) + " is not a JPEG code stream (it does not begin with a start of image)";
    case JpegHeaderWalk::EndOfInput:
        // The head ended before the frame header: only a whole frame says there is none.
        if (std::int64_t(head.size()) < frameLength)
            return {};
        [[fallthrough]];
    case JpegHeaderWalk::NoFrameHeader:
        return FrameName(pixels, index) + " is not a JPEG code stream (it has no frame header)";
    case JpegHeaderWalk::Found:
        break;
    }
    // A frame header without its line count leaves it to a later DNL marker.
    const std::int64_t rows = header.lines == 0 ? pixels.imageInfo.rows : header.lines;
    return OtherImage(pixels, index, "JPEG", header.samplesPerLine, rows, header.components);
}

std::string Jpeg2000Fault(const dcm_pixdata_t& pixels, int index, const std::vector<signed char>& head)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
    static const std::uint8_t jp2Magic[4] = {0x0D, 0x0A, 0x87, 0x0A};
    // A JP2 file (boxes around the code stream) is not what DICOM holds, but the decoder takes it: not checked.
    if ((head.size() >= 12 && std::equal(jp2Magic, jp2Magic + 4, bytes + 8)) ||
        (head.size() >= 4 && std::equal(jp2Magic, jp2Magic + 4, bytes)))
        return {};
    // SOC, then SIZ: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, the tile sizes and offsets, Csiz.
    if (head.size() < 42 || bytes[0] != 0xFF || bytes[1] != 0x4F || bytes[2] != 0xFF || bytes[3] != 0x51)
        return FrameName(pixels, index) + " is not a JPEG 2000 code stream (it does not begin with SOC and SIZ)";
    const std::uint32_t width = dcLoad32(bytes + 8, true), height = dcLoad32(bytes + 12, true);
    const std::uint32_t left = dcLoad32(bytes + 16, true), top = dcLoad32(bytes + 20, true);
    if (left > width || top > height)
        return FrameName(pixels, index) + " is not a JPEG 2000 code stream (its image area is empty)";
    const int components = bytes[40] << 8 | bytes[41];
    return OtherImage(pixels, index, "JPEG 2000", std::int64_t(width - left), std::int64_t(height - top), components);
}

std::string RleFault(const dcm_pixdata_t& pixels, int index, const std::vector<signed char>& head,
                     std::int64_t frameLength)
{
    const dcm_image_info_t& info = pixels.imageInfo;
    const int bytesPerPixel = std::max(info.samplesPerPixel, 1) * std::max((info.bitsAllocated + 7) / 8, 1);
    if (head.size() >= ShortHeadBytes &&
        RleHeaderIsSound(reinterpret_cast<const std::uint8_t*>(head.data()), std::size_t(frameLength), bytesPerPixel))
        return {};
    return str(boost::format("%s is not an RLE frame of %d byte%s a pixel (its segment table does not fit)") %
               FrameName(pixels, index) % bytesPerPixel % (bytesPerPixel == 1 ? "" : "s"));
}

std::string FramesFault(dcm_pixdata_t& pixels)
{
    const Coding coding = CodingOf(pixels);
    if (coding == Coding::Unchecked)
        return {};
    pixels.parseFile(false); // the item walk: throws on items that do not hold the frames
    pixels._throw();
    if (pixels.getFrameCount() == 0)
        return "bad encapsulated pixeldata file: it holds no frame";
    const std::uint64_t frameBytes = ImageBytes(pixels.imageInfo, 1);
    for (int index = 0; index < pixels.getFrameCount(); ++index)
    {
        std::int64_t frameLength = 0;
        const std::vector<signed char> head =
            pixels.getFrameHead(index, coding == Coding::Jpeg ? JpegHeadBytes : ShortHeadBytes, frameLength);
        std::string fault;
        switch (coding)
        {
        case Coding::Jpeg:
            fault = JpegFault(pixels, index, head, frameLength);
            break;
        case Coding::Jpeg2000:
            fault = Jpeg2000Fault(pixels, index, head);
            break;
        case Coding::Rle:
            fault = RleFault(pixels, index, head, frameLength);
            break;
        case Coding::Uncompressed:
            if (std::uint64_t(std::max<std::int64_t>(frameLength, 0)) < frameBytes)
                fault = str(boost::format("pixdata file short: %s holds %lld bytes where the image needs %llu") %
                            FrameName(pixels, index) % static_cast<long long>(frameLength) %
                            static_cast<unsigned long long>(frameBytes));
            break;
        case Coding::Unchecked:
            break;
        }
        if (!fault.empty())
            return fault;
    }
    return {};
}

} // namespace

std::string FrameName(const dcm_pixdata_t& pixels, int index)
{
    return pixels.isRawJpeg() ? std::string("the raw JPEG that (1111,0001) marks") : "frame " + std::to_string(index);
}

std::string PixelDataFault(DcDirMetaInfo* meta, DcElemList* list)
{
    if (!list || !list->getElem(DC_TAG_PIXEL_DATA))
        return {};
    try
    {
        dcm_pixdata_t pixels(meta, list);
        if (!pixels.isEncapsulated() && !pixels.isRawJpeg())
            return NativeLengthFault(pixels);
        return FramesFault(pixels);
    }
    catch (const boost::thread_interrupted&)
    {
        throw;
    }
    catch (...)
    {
        const std::string words = CurrentExceptionWords();
        return words.empty() ? "its pixel data cannot be read" : words;
    }
}

} // namespace brelam::kova
