// An image into a JPEG 2000 code stream with OpenJPEG.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/KovaException.h"
#include "dicom/OpjCodec.h"
#include "dicom/ipp_helpers.h"

namespace brelam::kova
{
namespace
{

// The stream only gathers OpenJPEG's small writes before they reach the growing buffer: a small one does, and
// each of several encoders running at once keeps less memory.
constexpr OPJ_SIZE_T StreamBufferSize = 0x10000;

// The main and tile-part headers and the packet headers of a code stream of up to 3 components and 6 resolutions
// take a few hundred bytes (under 200 measured on 1x1 to 16x16 noise); the rest of the room pays for the data.
constexpr std::size_t CodeStreamHeaderRoom = 2048;

// OpenJPEG writes through a buffered stream and may seek back; the code stream collects here first.
struct GrowingBuffer
{
    std::vector<signed char> bytes;
    std::size_t position = 0;
};

OPJ_SIZE_T WriteCallback(void* buffer, OPJ_SIZE_T size, void* user)
{
    auto* out = static_cast<GrowingBuffer*>(user);
    try
    {
        if (out->position + size > out->bytes.size())
            out->bytes.resize(out->position + size);
    }
    catch (const std::bad_alloc&)
    {
        return OPJ_SIZE_T(-1);
    }
    std::memcpy(out->bytes.data() + out->position, buffer, size);
    out->position += size;
    return size;
}

OPJ_OFF_T SkipCallback(OPJ_OFF_T offset, void* user)
{
    auto* out = static_cast<GrowingBuffer*>(user);
    if (offset < 0 && std::size_t(-offset) > out->position)
        return -1;
    out->position = std::size_t(OPJ_OFF_T(out->position) + offset);
    return offset;
}

OPJ_BOOL SeekCallback(OPJ_OFF_T position, void* user)
{
    auto* out = static_cast<GrowingBuffer*>(user);
    if (position < 0)
        return OPJ_FALSE;
    out->position = std::size_t(position);
    return OPJ_TRUE;
}

// The most wavelet levels the smaller side allows, up to OpenJPEG's usual 6 resolutions.
int ResolutionsFor(int width, int height)
{
    int resolutions = 1;
    for (int side = std::min(width, height); side > 1 && resolutions < 6; side >>= 1)
        ++resolutions;
    return resolutions;
}

// The value a sample of the given precision stands for. Decoders hand out signed samples of less than their
// container's width in either form: sign-extended (-5 as 0xFFFB) or as the bare two's complement pattern of the
// precision (-5 in 12 bits as 0x0FFB, from lossless JPEG and RLE); only the low `precision` bits count.
OPJ_INT32 SampleValue(std::uint32_t bits, int precision, bool isSigned)
{
    const std::uint32_t mask = precision >= 32 ? 0xFFFFFFFFu : (1u << precision) - 1;
    bits &= mask;
    if (isSigned && (bits >> (precision - 1)) & 1)
        return OPJ_INT32(std::int64_t(bits) - (std::int64_t(1) << precision));
    return OPJ_INT32(bits);
}

template <typename Sample> void FillComponents(const CIppImage& image, opj_image_t& target, bool isSigned)
{
    const int channels = image.NChannels();
    const int width = image.Width();
    const int precision = std::clamp(image.Precision(), 1, int(8 * sizeof(Sample)));
    for (int y = 0; y < image.Height(); ++y)
    {
        const auto* in = reinterpret_cast<const Sample*>(image.Row8(y));
        for (int c = 0; c < channels; ++c)
        {
            OPJ_INT32* out = target.comps[c].data + std::size_t(y) * width;
            for (int x = 0; x < width; ++x)
                out[x] = SampleValue(in[std::size_t(x) * channels + c], precision, isSigned);
        }
    }
}

// Single-channel full 16-bit samples in rows without padding are what the codec takes as a tile: they go to it as
// they are, without a second copy of the image in the codec's own form (the same samples: 16 bits need no mask).
bool TakenAsATile(const CIppImage& image)
{
    return image.NChannels() == 1 && image.Precision() == 16 && std::size_t(image.Step()) == image.RowBytes();
}

std::vector<signed char> EncodeCodeStream(const CIppImage& image, bool lossless, int quality, int threads)
{
    if (image.Empty() || (image.NChannels() != 1 && image.NChannels() != 3))
        KOVA_THROW("failed to save J2K image");
    const int channels = image.NChannels();
    const bool isSigned = image.IsSigned();

    std::vector<opj_image_cmptparm_t> parameters(static_cast<std::size_t>(channels));
    for (auto& component : parameters)
    {
        std::memset(&component, 0, sizeof component);
        component.dx = component.dy = 1;
        component.w = OPJ_UINT32(image.Width());
        component.h = OPJ_UINT32(image.Height());
        component.prec = OPJ_UINT32(image.Precision());
        component.sgnd = isSigned ? 1 : 0;
    }
    const bool asTile = TakenAsATile(image);
    const OPJ_COLOR_SPACE colourSpace = channels == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
    opj::Image target(asTile ? opj_image_tile_create(OPJ_UINT32(channels), parameters.data(), colourSpace)
                             : opj_image_create(OPJ_UINT32(channels), parameters.data(), colourSpace));
    if (!target)
        KOVA_THROW("failed to save J2K image");
    target->x1 = OPJ_UINT32(image.Width());
    target->y1 = OPJ_UINT32(image.Height());
    // A tile's samples go in with opj_write_tile below.
    if (!asTile)
    {
        if (image.BytesPerSample() == 1)
            FillComponents<std::uint8_t>(image, *target, isSigned);
        else
            FillComponents<std::uint16_t>(image, *target, isSigned);
    }

    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.cp_disto_alloc = 1;
    settings.numresolution = ResolutionsFor(image.Width(), image.Height());
    // No colour transform: the written photometric interpretation says RGB, so the samples must stay RGB.
    settings.tcp_mct = 0;
    if (asTile)
    {
        settings.tile_size_on = OPJ_TRUE;
        settings.cp_tdx = image.Width();
        settings.cp_tdy = image.Height();
    }
    if (lossless)
    {
        settings.irreversible = 0;
        settings.tcp_rates[0] = 0;
    }
    else
    {
        settings.irreversible = 1;
        settings.tcp_rates[0] = 100.0f / float(std::clamp(quality, 1, 100));
    }

    opj::Codec codec(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec)
        KOVA_THROW("failed to save J2K image");
    opj::InstallMessageHandlers(codec.get());
    // OpenJPEG codes the code blocks of one image on several threads with the same result as on one.
    if (threads > 1)
        opj_codec_set_threads(codec.get(), threads);
    if (!opj_setup_encoder(codec.get(), &settings, target.get()))
        KOVA_THROW("failed to save J2K image");

    GrowingBuffer buffer;
    buffer.bytes.reserve(image.SizeBytes() / 2 + 1024);
    opj::Stream stream(opj_stream_create(StreamBufferSize, OPJ_FALSE));
    if (!stream)
        KOVA_THROW("failed to save J2K image");
    opj_stream_set_user_data(stream.get(), &buffer, nullptr);
    opj_stream_set_write_function(stream.get(), WriteCallback);
    opj_stream_set_skip_function(stream.get(), SkipCallback);
    opj_stream_set_seek_function(stream.get(), SeekCallback);
    if (!opj_start_compress(codec.get(), target.get(), stream.get()))
        KOVA_THROW("failed to save J2K image");
    const bool encoded = asTile
                             ? opj_write_tile(codec.get(), 0, const_cast<OPJ_BYTE*>(image.Row8(0)),
                                              OPJ_UINT32(image.RowBytes() * std::size_t(image.Height())), stream.get())
                             : opj_encode(codec.get(), stream.get());
    if (!encoded || !opj_end_compress(codec.get(), stream.get()))
        KOVA_THROW("failed to save J2K image");
    stream.reset(); // flushes nothing more: end_compress already wrote the buffer out
    return std::move(buffer.bytes);
}

} // namespace

void _imageToJpeg2000(UIC::BaseStreamOutput& output, const CIppImage& image, bool lossless, int quality, int threads)
{
    std::vector<signed char> codeStream = EncodeCodeStream(image, lossless, quality, threads);
    std::size_t count = 0;
    if (output.Write(codeStream.data(), codeStream.size(), count) != UIC::ExcStatusOk || count != codeStream.size())
        KOVA_THROW("failed to save J2K image");
}

std::uint64_t Jpeg2000Room(std::uint64_t width, std::uint64_t height, unsigned channels, unsigned pixelBytes)
{
    // The headers are what a small image's data cannot pay for (a 16x16 image needs about 470 bytes in all).
    return std::uint64_t(double(channels) * double(pixelBytes) * double(width) * double(height) * 1.5) +
           CodeStreamHeaderRoom;
}

void imageToJpeg2000(std::vector<signed char>& output, const CIppImage& image, bool lossless, int quality, int threads)
{
    // A code stream larger than its room fails as it would in a buffer of that size.
    const unsigned bytesPerSample = unsigned(image.BytesPerSample());
    const unsigned pixelSize =
        bytesPerSample * (image.SamplingCode() == CIppImage::Sampling444 ? unsigned(image.NChannels()) : 1);
    const std::uint64_t room = Jpeg2000Room(std::uint64_t(image.Width()), std::uint64_t(image.Height()),
                                            unsigned(image.NChannels()), pixelSize);
    // The encoder's own buffer becomes the output: no second buffer of the room's size is zeroed and copied into.
    std::vector<signed char> codeStream = EncodeCodeStream(image, lossless, quality, threads);
    if (codeStream.size() > room)
        KOVA_THROW("failed to save J2K image");
    if (codeStream.size() % 2 == 1)
        codeStream.push_back(0);
    output = std::move(codeStream);
}

} // namespace brelam::kova
