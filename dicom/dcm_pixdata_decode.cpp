// Frame decoding: any frame of a pixel-data object into an image, and the overlay planes of native data.
#include <algorithm>
#include <memory>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "dicom/CStdStreamInput.h"
#include "dicom/JpegDecoder.h"
#include "dicom/PixelStreams.h"
#include "dicom/dcm_pixdata.h"
#include "dicom/ipp_helpers.h"
#include "dicom/openjpeg_helpers.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{
namespace
{

// A range test on the enumerators: it holds only while the JPEG transfer syntaxes sit together in
// DICT_UID between these two, so an unrelated value added between them would be sent to the JPEG
// decoder.
bool IsJpeg(DICT_UID ts)
{
    return ts >= UID_TS_JPEG_BASELINE && ts <= UID_TS_JPEG_LOSSLESS_SV1;
}

// Labels the image from the photometric interpretation before its pixels are decoded. The match is
// exact; any other text leaves the colour unknown, and getFrame then settles it from the channel
// count.
void PresetColour(const std::string& photometric, CIppImage& image)
{
    if (photometric == "MONOCHROME1" || photometric == "MONOCHROME2")
        image.SetColor(CIppImage::ColorGray), image.SetSampling(CIppImage::Sampling444);
    else if (photometric == "RGB")
        image.SetColor(CIppImage::ColorRGB), image.SetSampling(CIppImage::Sampling444);
    else if (photometric == "YBR_FULL")
        image.SetColor(CIppImage::ColorYCbCr), image.SetSampling(CIppImage::Sampling444);
    else if (photometric == "YBR_FULL_422")
        image.SetColor(CIppImage::ColorYCbCr), image.SetSampling(CIppImage::Sampling422);
    else
        image.SetColor(CIppImage::ColorUnknown), image.SetSampling(CIppImage::Sampling444);
}

} // namespace

// Peeks at the first bytes to tell a JP2 file from a bare code stream, steps back to where it
// began, and hands OpenJPEG a view of the stream that ends with the frame.
bool OPJDecodeJPEG2000(CStdStreamInput& input, dcm_image_info_t& info, CIppImage& image)
{
    std::istream& stream = input.Stream();
    unsigned char signature[12] = {0};
    stream.read(reinterpret_cast<char*>(signature), 12);
    const std::streamsize got = stream.gcount();
    // A frame shorter than 12 bytes leaves the fail bit set, and seekg does nothing while it is
    // set. The step back uses the count really read: after 5 bytes it goes back 5, not 12.
    stream.clear();
    stream.seekg(-std::streamoff(got), std::ios::cur);

    static const unsigned char jp2Box[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static const unsigned char jp2Magic[4] = {0x0D, 0x0A, 0x87, 0x0A};
    static const unsigned char codeStream[4] = {0xFF, 0x4F, 0xFF, 0x51};
    CODEC_FORMAT format;
    // The count is tested before each comparison, so the zeros left in the signature after a short
    // read are not taken for data.
    if (got >= 12 && std::equal(jp2Box, jp2Box + 12, signature))
        format = CODEC_JP2;
    else if (got >= 4 && std::equal(jp2Magic, jp2Magic + 4, signature))
        format = CODEC_JP2;
    else if (got >= 4 && std::equal(codeStream, codeStream + 4, signature))
        format = CODEC_J2K;
    else
        KOVA_THROW("unable to recognize jpeg2000 codec (opj)");

    // OpenJPEG sees only this frame: a cut code stream must not run on into the next frame's bytes.
    const std::int64_t here = std::int64_t(stream.tellg());
    // What is left of the frame from the current position: with the end at 5000 and the position
    // at 1200, 3800 bytes. Without a known end, -1 is passed on.
    const std::int64_t length = input.FrameEnd() >= 0 ? input.FrameEnd() - here : -1;
    auto opjStream = CreateOpjInputStream(&stream, length);
    if (!opj_decode_image(format, opjStream, image, {info.columns, info.rows}))
        KOVA_THROW("failed to uncompress jpeg2000 (opj)");
    return true;
}

// Checks the description and the frame length first, then allocates the image and decodes into it.
// frameLength is the joined length when the frame came in fragments.
void dcm_pixdata_t::decodeRle(CStdStreamInput& input, std::int64_t frameLength, CIppImage& image)
{
    const dcm_image_info_t& info = imageInfo;
    // 32-bit samples would be cut to 16 bits: refuse them.
    if (info.bitsAllocated != 8 && info.bitsAllocated != 16)
        BOOST_THROW_EXCEPTION(
            pixdata_unsupported_t(boost::format("unsupported bits allocated [%d]") % info.bitsAllocated));
    // Bits stored is used only if it needs as many bytes per sample as bits allocated: 12 in 16
    // gives 12, but 8 in 16 gives 16, since the RLE data still carries two bytes per sample.
    const int precision = info.bitsStored >= 1 && info.bitsStored <= info.bitsAllocated &&
                                  (info.bitsStored > 8) == (info.bitsAllocated > 8)
                              ? info.bitsStored
                              : info.bitsAllocated;
    // A PackBits run gives at most 128 bytes for 2: a frame far too short for the described image is refused before
    // the image is allocated.
    const std::int64_t segmentBytes = std::int64_t(info.columns) * std::int64_t(std::max(info.rows, 0));
    // One segment per byte of each sample: 8-bit RGB has 3, 16-bit grey has 2.
    const std::int64_t segments = std::int64_t(info.samplesPerPixel) * (info.bitsAllocated / 8);
    // 64 is the RLE header. A 512x512 16-bit grey frame has 262144 bytes per segment, so at least
    // 2048 runs of 2 bytes; two segments and the header make 8256 bytes the least accepted.
    if (frameLength < 64 + segments * ((segmentBytes + 127) / 128) * 2)
        KOVA_THROW("failed to decode RLE image");
    // The length test also keeps the cast to int in the decode call below from overflowing.
    if (frameLength > INT32_MAX || image.Alloc(info.columns, info.rows, info.samplesPerPixel, precision) != 0)
        KOVA_THROW("failed to allocate destination for RLE image");
    PresetColour(info.photometric, image);
    if (DecodeRleFrame(input, image, int(frameLength)) != 0)
        KOVA_THROW("failed to decode RLE image");
    // RLE keeps YCbCr as it was encoded; the image is handed out as RGB like every other decode.
    if (info.photometric == "YBR_FULL" && info.samplesPerPixel == 3 && image.BytesPerSample() == 1)
        ConvertYCbCrImageToRGB(image);
}

// Positions an input on the frame and picks the decoder by transfer syntax. A coding that cannot
// be handled throws pixdata_unsupported_t, which callers can tell from a failed decode. It may
// change the planar fields of imageInfo.
void dcm_pixdata_t::decodeEncapsulated(const dcm_frame_t& frame, CIppImage& image, J2KDECODER)
{
    // A frame in several fragments is joined in memory and decoded from there.
    std::vector<signed char> joinedBytes;
    // Declared after joinedBytes so that it is destroyed first; the stream reads from that vector,
    // which must not be resized while the stream is in use.
    std::unique_ptr<BufferedIOStream> joined;
    std::istream* source = m_stream.get();
    std::int64_t offset = frame.offset;
    if (!frame.fragments.empty())
    {
        joinedBytes = readFrameBytes(frame, 0);
        joined = std::make_unique<BufferedIOStream>(
            std::make_unique<MemoryStreamBuf>(joinedBytes.data(), joinedBytes.size()));
        source = joined.get();
        // The joined buffer holds this frame alone, so it starts at 0, and frame.length already is
        // the joined length.
        offset = 0;
    }
    CStdStreamInput input(*source, offset, frame.length);
    input.SetFiller(EndOfImageFiller());
    // m_stream is shared by all frames: an earlier read that hit the end would leave its state
    // bits set and make the seek fail.
    source->clear();
    source->seekg(offset);

    const DICT_UID ts = m_transferSyntax;
    if (IsJpeg(ts))
    {
        std::string message;
        // A starts-with test: YBR_FULL and YBR_FULL_422 ask for the colour transform, RGB does
        // not.
        const bool colorTransform = imageInfo.photometric.rfind("YBR", 0) == 0;
        if (DecodeJpeg(input, image, colorTransform, message, {imageInfo.columns, imageInfo.rows}) != 0)
        {
            LogMessage("ERROR: JPEG frame: %s", message.c_str());
            // Sound JPEG of a process the decoders do not take is not damage.
            input.Seek(0, UIC::BaseStreamInput::Beginning);
            // The failed decode has moved the input, hence the rewind before the scan. The low
            // four bits of the marker give the process number: 0xC9 is reported as SOF9. A marker
            // of 0 falls through to the general error.
            const JpegFrameHeader header = ScanJpegFrameHeader(input);
            if (header.marker != 0 && !IsDecodableJpegProcess(header.marker))
                BOOST_THROW_EXCEPTION(
                    pixdata_unsupported_t(boost::format("unsupported JPEG process [SOF%d]") % (header.marker & 0x0F)));
            KOVA_THROW("failed to uncompress jpeg image");
        }
        // A JPEG stream does not record whether samples are signed, so the sign comes from the
        // data set.
        image.SetFormat(imageInfo.isSigned ? CIppImage::FormatSigned : CIppImage::FormatUnsigned);
    }
    else if (ts == UID_TS_JPEG2000_LOSSLESS || ts == UID_TS_JPEG2000)
    {
        // OpenJPEG is the platform decoder here, so every mode decodes with it; its own errors pass through.
        // The code stream's signedness stays on the image: re-encoding then gives back the same values.
        OPJDecodeJPEG2000(input, imageInfo, image);
        if (imageInfo.samplesPerPixel == 3)
        {
            // The decoder hands out interleaved pixels whatever the planar configuration said.
            imageInfo.planarConfiguration = false;
            imageInfo.planarData = false;
        }
    }
    else if (ts == UID_TS_RLE)
    {
        decodeRle(input, frame.length, image);
        image.SetFormat(imageInfo.isSigned ? CIppImage::FormatSigned : CIppImage::FormatUnsigned);
    }
    else
    {
        BOOST_THROW_EXCEPTION(pixdata_unsupported_t(boost::format("unsupported type [%s]") % GetUidDescription(ts)));
    }
}

// Decodes native frames through readImageRAW and all others through decodeEncapsulated, then
// checks the result against imageInfo and corrects the bit depths there. Those corrections stay
// for later frames and for a description copied from this object afterwards.
void dcm_pixdata_t::getFrame(int index, CIppImage& image, const filter_t& filter, J2KDECODER decoder)
{
    if (index < 0 || std::size_t(index) > m_frames.size())
        KOVA_THROW(boost::format("asking for frame %d of %d") % index % int(m_frames.size()));
    PresetColour(imageInfo.photometric, image);

    if (IsNativeTransferSyntax(m_transferSyntax))
    {
        boost::shared_ptr<std::vector<signed char>> bytes = getFrame(index);
        if (!bytes)
            KOVA_THROW(boost::format("asking for frame %d of %d [no frame] ") % index % int(m_frames.size()));
        readImageRAW(*bytes, imageInfo, image, {}, imageInfo.bigEndian, filter);
    }
    else
    {
        // Replaces the 4:2:2 that PresetColour sets for YBR_FULL_422; decodeRle applies the preset
        // again after allocating.
        image.SetSampling(CIppImage::Sampling444);
        if (std::size_t(index) == m_frames.size() || !m_stream)
            KOVA_THROW(boost::format("unable to find frame %d of %d") % index % int(m_frames.size()));
        decodeEncapsulated(m_frames[std::size_t(index)], image, decoder);
    }

    // A frame whose size or sample count differs from the description would make the rewritten object lie about
    // its pixels.
    const dcm_image_info_t& info = imageInfo;
    // Columns or rows below 1 count as not given and are not compared; the sample count always is.
    if ((info.columns >= 1 && image.Width() != info.columns) || (info.rows >= 1 && image.Height() != info.rows) ||
        image.NChannels() != info.samplesPerPixel)
        KOVA_THROW(boost::format("frame %d is %dx%dx%d, the image description says %dx%dx%d") % index % image.Width() %
                   image.Height() % image.NChannels() % info.columns % info.rows % info.samplesPerPixel);
    // Palette images keep the unknown colour, as do images with neither 1 nor 3 channels.
    if (image.ColorCode() == CIppImage::ColorUnknown && image.SamplingCode() != CIppImage::SamplingPalette)
    {
        if (image.NChannels() == 1)
            image.SetColor(CIppImage::ColorGray);
        else if (image.NChannels() == 3)
            image.SetColor(CIppImage::ColorRGB);
    }
    if (image.Precision() != imageInfo.bitsAllocated)
    {
        // Rounds the precision up to whole bytes: a 12-bit image gives 16 allocated and 12 stored.
        imageInfo.bitsAllocated = (image.Precision() + 7) / 8 * 8;
        imageInfo.bitsStored = image.Precision();
    }
    // Runs after the update above, so the limit follows the depth of the decoded image. Depth 16
    // is left out because every 16-bit value already fits.
    if (filter.clampToBitsStored && imageInfo.bitsAllocated > 8 && image.NChannels() == 1 && !imageInfo.isSigned &&
        imageInfo.bitsStored >= 1 && imageInfo.bitsStored < 16)
    {
        // For 12 bits stored the limit is 4095.
        const std::uint16_t limit = std::uint16_t((1u << imageInfo.bitsStored) - 1);
        for (int y = 0; y < image.Height(); ++y)
        {
            std::uint16_t* row = image.Row16(y);
            for (int x = 0; x < image.Width(); ++x)
                row[x] = std::min(row[x], limit);
        }
    }
}

// Works in two passes: the first collects the planes the data set describes as embedded in the
// pixels, the second reads the frame once with that list. The result is empty for anything but a
// single native frame with 16 bits allocated.
std::list<boost::shared_ptr<dcm_pixdata_overlay_t>> dcm_pixdata_t::getOverlays(DcElemList* list)
{
    std::list<boost::shared_ptr<dcm_pixdata_overlay_t>> overlays;
    if (!list || !IsNativeTransferSyntax(m_transferSyntax) || m_frames.size() != 1 || imageInfo.bitsAllocated != 16)
        return overlays;
    // Walks the even groups 0x6000 to 0x601E and ends at the first one without a type element.
    for (int offset = 0; offset <= 30; offset += 2)
    {
        const std::uint16_t group = std::uint16_t(0x6000 + offset);
        std::string type;
        if (!list->getElem(group, 0x0040))
            break;
        list->getValue(DcMakeTag(group, 0x0040), type, std::size_t(16), 0);
        boost::algorithm::to_lower(type);
        boost::algorithm::trim(type);
        // Only graphics overlays are taken, and a group with its own overlay data (element 3000)
        // has nothing hidden in the pixels.
        if (type != "g" || list->getElem(group, 0x3000))
            continue;
        // Bits count from 0, so with 12 bits stored the pixel uses 0 to 11 and bit 12 is the first
        // free one. A lower position would lie inside the pixel value, and that plane is left out.
        std::int32_t bitPosition = imageInfo.bitsStored;
        list->getValue(DcMakeTag(group, 0x0102), bitPosition, 0);
        if (bitPosition < imageInfo.bitsStored)
        {
            LogMessage("WARNING: Unsupported Overlay Bit Position, Overlays will be lost by compression");
            continue;
        }
        overlays.push_back(boost::shared_ptr<dcm_pixdata_overlay_t>(new dcm_pixdata_overlay_t(offset, bitPosition)));
    }
    if (overlays.empty())
        return overlays;
    boost::shared_ptr<std::vector<signed char>> bytes = getFrame(0);
    // The read works on a copy of the description, so imageInfo stays as it was. The scratch image
    // is dropped; the call is made for the overlay list passed to it.
    dcm_image_info_t scratchInfo = imageInfo;
    CIppImage scratch;
    readImageRAW(*bytes, scratchInfo, scratch, overlays, imageInfo.bigEndian, dcm_pixdata_filter_t());
    return overlays;
}

} // namespace brelam::kova
