/*
 * Feeds a section of a standard input stream to OpenJPEG through read, skip and seek callbacks,
 * and turns the decoded component planes into interleaved samples of an image. The stream handle
 * is created first and then passed to the decoder; it carries the start and limit that the
 * callbacks share, so OpenJPEG's positions count from the start of the section. The decoder checks
 * the size from the header, decodes, checks the component layout, and then allocates the image and
 * copies into it. The caller's stream must be seekable, must outlive the handle, and has its
 * position moved by the decode.
 */
#include "dicom/openjpeg_helpers.h"

#include <algorithm>
#include <cmath>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "dicom/OpjCodec.h"

namespace brelam::kova
{
namespace opj
{

void InstallMessageHandlers(opj_codec_t* codec)
{
    // The exceptions thrown below mostly name the failed call, so the library's own reason is
    // found in the log. Warnings and information messages are dropped.
    opj_set_error_handler(
        codec, [](const char* message, void*) { LogMessage("ERROR: OpenJPEG: %s", message ? message : ""); }, nullptr);
    opj_set_warning_handler(
        codec, [](const char*, void*) {}, nullptr);
    opj_set_info_handler(
        codec, [](const char*, void*) {}, nullptr);
}

} // namespace opj

namespace
{

constexpr OPJ_SIZE_T StreamBufferSize = 0x100000;

// What the callbacks need: the stream and where OpenJPEG's position 0 lies in it.
struct InputContext
{
    std::istream* stream;
    std::streamoff start;
    std::streamoff limit; // OpenJPEG reads nothing at or past this position
};

OPJ_SIZE_T ReadCallback(void* buffer, OPJ_SIZE_T size, void* user)
{
    auto* context = static_cast<InputContext*>(user);
    const std::streamoff here = context->stream->tellg();
    // OpenJPEG takes -1 cast to its size type as the end of the data. A stream already in a failed
    // state reports position -1 and ends the same way.
    if (here < 0 || here >= context->limit)
        return OPJ_SIZE_T(-1);
    // With the limit at 1000 and the position at 900, a request for 1048576 bytes is cut to 100,
    // so bytes after the section are not read as part of it.
    if (std::streamoff(size) > context->limit - here)
        size = OPJ_SIZE_T(context->limit - here);
    context->stream->read(static_cast<char*>(buffer), std::streamsize(size));
    if (context->stream->good())
        return size;
    // A stream that ends early still delivers what it had; the end is reported when nothing was
    // read.
    const std::streamsize count = context->stream->gcount();
    return count > 0 ? OPJ_SIZE_T(count) : OPJ_SIZE_T(-1);
}

OPJ_OFF_T SkipCallback(OPJ_OFF_T offset, void* user)
{
    auto* context = static_cast<InputContext*>(user);
    // An earlier short read leaves the end and fail flags set, which would make the seek fail.
    // Those are dropped, while badbit stays and still fails the call.
    context->stream->clear(context->stream->rdstate() & std::ios::badbit);
    context->stream->seekg(offset, std::ios::cur);
    return context->stream->fail() ? -1 : offset;
}

OPJ_BOOL SeekCallback(OPJ_OFF_T position, void* user)
{
    auto* context = static_cast<InputContext*>(user);
    context->stream->clear(context->stream->rdstate() & std::ios::badbit);
    // For a section starting at 5000, OpenJPEG's position 12 is 5012 in the stream.
    context->stream->seekg(context->start + position, std::ios::beg);
    return context->stream->good() ? OPJ_TRUE : OPJ_FALSE;
}

// Holds the callbacks' context for as long as the OpenJPEG stream lives.
struct InputStreamHolder
{
    InputContext context;
    // Declared after context so that it is destroyed first: the OpenJPEG stream holds a pointer to
    // context.
    opj::Stream stream;
};

template <typename Sample> Sample Saturate(OPJ_INT32 value, OPJ_INT32 low, OPJ_INT32 high)
{
    return Sample(std::clamp(value, low, high));
}

// Copies component planes into interleaved samples, saturated to the sample type's range.
template <typename Sample>
void CopyComponents(const opj_image_t& decoded, int channels, CIppImage& image, OPJ_INT32 low, OPJ_INT32 high)
{
    const int width = image.Width();
    for (int y = 0; y < image.Height(); ++y)
    {
        auto* out = reinterpret_cast<Sample*>(image.Row8(y));
        for (int c = 0; c < channels; ++c)
        {
            // Planes are read as rows of exactly the image's width, so the image must have been
            // allocated at the components' own w and h. Output is interleaved: with 3 channels, x
            // = 2 of component 1 lands at index 7.
            const OPJ_INT32* in = decoded.comps[c].data + std::size_t(y) * width;
            for (int x = 0; x < width; ++x)
                out[std::size_t(x) * channels + c] = Saturate<Sample>(in[x], low, high);
        }
    }
}

} // namespace

std::shared_ptr<void> CreateOpjInputStream(std::istream* stream, std::int64_t length)
{
    if (!stream)
        return nullptr;
    auto holder = std::make_shared<InputStreamHolder>();
    holder->context.stream = stream;
    holder->context.start = stream->tellg();
    // The end is measured by seeking there and back. With start 5000, end 20000 and length 6000,
    // remaining is 6000 and the limit 11000; with length -1 they are 15000 and 20000. An unknown
    // start or an end not beyond it leaves remaining at 0, so the first read reports the end.
    stream->seekg(0, std::ios::end);
    const std::streamoff end = stream->tellg();
    stream->seekg(holder->context.start, std::ios::beg);
    std::streamoff remaining =
        holder->context.start >= 0 && end > holder->context.start ? end - holder->context.start : 0;
    if (length >= 0 && length < remaining)
        remaining = std::streamoff(length);
    holder->context.limit = holder->context.start + remaining;

    holder->stream.reset(opj_stream_create(StreamBufferSize, OPJ_TRUE));
    if (!holder->stream)
        KOVA_THROW("opj_stream_create");
    opj_stream_t* raw = holder->stream.get();
    // No free function is given, because the holder owns the context. The holder lives on the
    // heap, so the address stays valid after this function returns.
    opj_stream_set_user_data(raw, &holder->context, nullptr);
    opj_stream_set_user_data_length(raw, OPJ_UINT64(remaining));
    opj_stream_set_read_function(raw, ReadCallback);
    opj_stream_set_skip_function(raw, SkipCallback);
    opj_stream_set_seek_function(raw, SeekCallback);
    // The caller sees an opaque handle; the aliasing pointer keeps the context alive beside the stream.
    return std::shared_ptr<void>(holder, raw);
}

bool opj_decode_image(CODEC_FORMAT format, std::shared_ptr<void>& stream, CIppImage& image,
                      const FrameGeometry& expected)
{
    auto* input = static_cast<opj_stream_t*>(stream.get());
    if (!input)
        KOVA_THROW("opj_setup_decoder");
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj::Codec codec(opj_create_decompress(format == CODEC_JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec || !opj_setup_decoder(codec.get(), &parameters))
        KOVA_THROW("opj_setup_decoder");
    opj::InstallMessageHandlers(codec.get());
    // A code stream cut short must fail, not come back as a partly decoded image.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);

    opj_image_t* rawImage = nullptr;
    const bool headerRead = opj_read_header(input, codec.get(), &rawImage);
    // Ownership is taken before the result is tested, so an image that a failed header read left
    // behind is freed when the throw unwinds.
    opj::Image decoded(rawImage);
    if (!headerRead || !decoded)
        KOVA_THROW("opj_read_header");
    // The size is the extent on the reference grid, whose origin need not be 0: x0 = 100 and x1 =
    // 612 give a width of 512. An expected dimension of 0 is not compared.
    const int width = int(decoded->x1 - decoded->x0), height = int(decoded->y1 - decoded->y0);
    if ((expected.width > 0 && width != expected.width) || (expected.height > 0 && height != expected.height))
        KOVA_THROW(boost::format("code stream is %dx%d, the image description says %dx%d") % width % height %
                   expected.width % expected.height);
    // The default parameters leave the four area values at 0, which OpenJPEG takes as the whole
    // image.
    if (!opj_set_decode_area(codec.get(), decoded.get(), parameters.DA_x0, parameters.DA_y0, parameters.DA_x1,
                             parameters.DA_y1))
        KOVA_THROW("opj_set_decode_area");
    if (!opj_decode(codec.get(), input, decoded.get()) || !opj_end_decompress(codec.get(), input))
        KOVA_THROW("opj_decode");

    const opj_image_t& result = *decoded;
    if (result.numcomps < 1 || !result.comps)
        KOVA_THROW("invalid number of components");
    const opj_image_comp_t& first = result.comps[0];
    const int precision = int(first.prec);
    const bool isSigned = first.sgnd != 0;
    const int channels = int(result.numcomps);
    // A component can come back without samples even after a successful decode, and CopyComponents
    // reads the planes without a test of its own.
    for (int c = 0; c < channels; ++c)
        if (!result.comps[c].data)
            KOVA_THROW("opj_decode");

    if (precision >= 1 && precision <= 8)
    {
        if (channels == 3)
        {
            // Subsampled colour is refused: a component with dx = 2 has about half the columns,
            // while CopyComponents reads each plane at the first one's width and height.
            for (int c = 1; c < 3; ++c)
                if (result.comps[c].dx != first.dx || result.comps[c].dy != first.dy ||
                    result.comps[c].prec != first.prec || result.comps[c].w != first.w || result.comps[c].h != first.h)
                    KOVA_THROW("non equal components");
        }
        else if (channels != 1)
            KOVA_THROW("invalid number of components");
        // The image keeps the coded precision although samples are saturated to the full byte:
        // 6-bit data is allocated with precision 6 and clamped to 0..255, not 0..63.
        if (image.Alloc(int(first.w), int(first.h), channels, precision, true) != 0)
            KOVA_THROW("failed to allocate image");
        // Signed samples keep their sign as two's complement bytes rather than being saturated to 0.
        if (isSigned)
            CopyComponents<std::int8_t>(result, channels, image, -128, 127);
        else
            CopyComponents<std::uint8_t>(result, channels, image, 0, 255);
        image.SetColor(channels == 1 ? CIppImage::ColorGray : CIppImage::ColorRGB);
    }
    else if (precision >= 9 && precision <= 16)
    {
        if (channels != 1)
            KOVA_THROW("invalid number of components");
        if (image.Alloc(int(first.w), int(first.h), 1, precision, true) != 0)
            KOVA_THROW("failed to allocate image");
        if (isSigned)
            CopyComponents<std::int16_t>(result, 1, image, -32768, 32767);
        else
            CopyComponents<std::uint16_t>(result, 1, image, 0, 65535);
        image.SetColor(CIppImage::ColorGray);
    }
    else
    {
        KOVA_THROW("invalid precision");
    }
    // The sample bytes alone do not tell -1 from 255, so the sign of the first component is
    // recorded with the image for both sample sizes.
    image.SetFormat(isSigned ? CIppImage::FormatSigned : CIppImage::FormatUnsigned);
    return true;
}

} // namespace brelam::kova
