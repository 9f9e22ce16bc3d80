#pragma once
// The seam to OpenJPEG shared by the decoder and the encoder: owning handles and message handlers that log
// OpenJPEG's errors with the frame's context.

#include <memory>

#include <openjpeg.h>

namespace brelam::kova::opj
{

struct CodecDeleter
{
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct ImageDeleter
{
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
struct StreamDeleter
{
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};

using Codec = std::unique_ptr<opj_codec_t, CodecDeleter>;
using Image = std::unique_ptr<opj_image_t, ImageDeleter>;
using Stream = std::unique_ptr<opj_stream_t, StreamDeleter>;

// Routes OpenJPEG's errors to the log ("ERROR: OpenJPEG: ..."); warnings and information are dropped.
void InstallMessageHandlers(opj_codec_t* codec);

} // namespace brelam::kova::opj
