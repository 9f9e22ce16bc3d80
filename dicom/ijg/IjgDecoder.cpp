// Compiled three times, with IJG_BITS 8, 12 and 16 and the include folder of the IJG build of that precision.
#include "dicom/ijg/IjgDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C"
{
#include "jerror.h"
#include "jpeglib.h"
}

#if !defined(IJG_BITS) || IJG_BITS != BITS_IN_JSAMPLE
#error "IJG_BITS must match the precision of the jpeglib.h on the include path"
#endif

#define IJG_CONCAT2(a, b) a##b
// The extra level lets IJG_BITS expand before ## pastes it: with IJG_BITS 12 the name becomes
// DecodeJpeg12, whereas pasting directly would give DecodeJpegIJG_BITS in each of the three
// builds.
#define IJG_CONCAT(a, b) IJG_CONCAT2(a, b)
#define IJG_DECODE_FUNCTION IJG_CONCAT(DecodeJpeg, IJG_BITS)

namespace brelam::kova::ijg
{
namespace
{

constexpr std::size_t ChunkSize = 16384;

struct ErrorManager
{
    // Must stay the first member: the library holds a pointer to this part, and the callbacks cast
    // that pointer back to the whole ErrorManager. The same holds for pub in SourceManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int corruptWarnings;
    char firstWarning[JMSG_LENGTH_MAX];
};

struct SourceManager
{
    jpeg_source_mgr pub;
    UIC::BaseStreamInput* input;
    std::int64_t size;     // as the input reports it, end-of-image filler included
    std::int64_t consumed; // bytes handed to the decoder so far
    JOCTET buffer[ChunkSize];
};

// Warnings that mean the entropy data is damaged or cut short: the image would hold invented pixels.
bool IsCorruptDataWarning(int code)
{
    switch (code)
    {
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}

void ErrorExit(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    // The library does not expect error_exit to return, so control goes back to the setjmp in the
    // decode function, which formats the text from the message code still held in info->err.
    std::longjmp(errors->jump, 1);
}

void EmitMessage(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (level >= 0)
        return; // trace messages
    errors->pub.num_warnings++;
    // Warnings outside the list are counted but do not fail the decode. For listed ones the first
    // text is kept, and corruptWarnings decides the result after the last row.
    if (IsCorruptDataWarning(errors->pub.msg_code))
    {
        if (errors->corruptWarnings++ == 0)
            errors->pub.format_message(info, errors->firstWarning);
    }
}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    // With size 20000 the fills hand over 16384 and then 3616 bytes. The next finds 0 wanted and
    // supplies the 2-byte marker, which is counted too, so wanted is -2 from then on and each
    // further fill repeats the marker.
    std::int64_t wanted = source->size - source->consumed;
    if (wanted > std::int64_t(ChunkSize))
        wanted = ChunkSize;
    std::size_t count = 0;
    if (wanted > 0)
        source->input->Read(source->buffer, std::size_t(wanted), count);
    if (count == 0)
    {
        // Past the data: the usual fake end-of-image marker, with the warning that fails the decode.
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        count = 2;
    }
    source->consumed += std::int64_t(count);
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = count;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    // Skipping 20000 bytes with 5000 buffered leaves 15000, refills, and steps over 15000 of the
    // new bytes. Past the end each refill still brings 2 bytes, so the loop terminates.
    while (count > 0)
    {
        if (std::size_t(count) <= source->pub.bytes_in_buffer)
        {
            source->pub.next_input_byte += count;
            source->pub.bytes_in_buffer -= std::size_t(count);
            return;
        }
        count -= long(source->pub.bytes_in_buffer);
        source->pub.bytes_in_buffer = 0;
        FillInputBuffer(info);
    }
}

void TermSource(j_decompress_ptr) {}

} // namespace

int IJG_DECODE_FUNCTION(UIC::BaseStreamInput& input, CIppImage& image, bool colorTransform, std::string& message,
                        const FrameGeometry& expected)
{
    // Everything setjmp must survive lives in plain structures; no C++ object is built between setjmp and the end.
    jpeg_decompress_struct info;
    ErrorManager errors;
    SourceManager source;
    // Clearing comes before jpeg_std_error, which fills errors.pub. A zeroed source has
    // bytes_in_buffer 0, so the decoder's first access calls FillInputBuffer and InitSource has
    // nothing to do.
    std::memset(&errors, 0, sizeof errors);
    std::memset(&source, 0, sizeof source);

    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ErrorExit;
    errors.pub.emit_message = EmitMessage;
    // Set before the first library call that can fail. Any fatal error in the calls below resumes
    // here with a non-zero value, and the library's memory is released before returning.
    if (setjmp(errors.jump))
    {
        char text[JMSG_LENGTH_MAX] = {0};
        errors.pub.format_message(reinterpret_cast<j_common_ptr>(&info), text);
        jpeg_destroy_decompress(&info);
        message = text;
        return 1;
    }
    jpeg_create_decompress(&info);

    source.input = &input;
    // An input that cannot tell its size counts as empty: the first fill then yields an
    // end-of-image marker where the header should start, and the decode fails.
    if (input.Size(source.size) != 0)
        source.size = 0;
    source.pub.init_source = InitSource;
    source.pub.fill_input_buffer = FillInputBuffer;
    source.pub.skip_input_data = SkipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = TermSource;
    info.src = &source.pub;

    jpeg_read_header(&info, TRUE);
    if ((expected.width > 0 && int(info.image_width) != expected.width) ||
        (expected.height > 0 && int(info.image_height) != expected.height))
    {
        jpeg_destroy_decompress(&info);
        message = "frame header size differs from the image description";
        return 1;
    }
    // jpeg_read_header has set its own guess of the colour space, so the override belongs between
    // it and jpeg_start_decompress. Naming RGB on both sides switches conversion off. Other
    // component counts keep the library's defaults and are refused by the channel check below.
    if (info.num_components == 3)
    {
        info.jpeg_color_space = colorTransform ? JCS_YCbCr : JCS_RGB;
        info.out_color_space = JCS_RGB;
    }
    else if (info.num_components == 1)
    {
        info.jpeg_color_space = JCS_GRAYSCALE;
        info.out_color_space = JCS_GRAYSCALE;
    }
    jpeg_start_decompress(&info);

    const int channels = info.output_components;
    if ((channels != 1 && channels != 3) ||
        image.Alloc(int(info.output_width), int(info.output_height), channels, info.data_precision) != 0)
    {
        jpeg_destroy_decompress(&info);
        message = "unsupported image layout or out of memory";
        return 1;
    }
    image.SetColor(channels == 1 ? CIppImage::ColorGray : CIppImage::ColorRGB);
    image.SetSampling(CIppImage::Sampling444);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(image.Row8(int(info.output_scanline)));
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
    }
    const bool complete = info.output_scanline == info.output_height;
    // Finishing with rows still unread is a fatal error in the library, so a short scan skips it.
    // Finishing reads on to the end-of-image marker and may raise further warnings, which is why
    // corruptWarnings is tested afterwards.
    if (complete)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);

    if (!complete || errors.corruptWarnings > 0)
    {
        message = complete ? errors.firstWarning : "scan ended early";
        return 1;
    }
    return 0;
}

} // namespace brelam::kova::ijg
