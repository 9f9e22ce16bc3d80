#include "dicom/dcm_recompress.h"

#include "common/KovaException.h"

namespace brelam::kova
{

void RecompressToJpeg2000Lossless(dcm_pixdata_t& source, dcm_pixdata_t& target, const dcm_pixdata_t::filter_t& filter,
                                  dcm_pixdata_t::J2KDECODER decoder, unsigned threads,
                                  const std::atomic<bool>* cancelled)
{
    const int frames = source.getFrameCount();
    if (frames == 0)
        KOVA_THROW("no frames to recompress");
    EncodeFramesJpeg2000Lossless(
        frames,
        [&](int n, CIppImage& image)
        {
            if (cancelled && *cancelled)
                KOVA_THROW("recompression cancelled");
            source.getFrame(n, image, filter, decoder);
        },
        [&](int, std::vector<signed char>& codeStream) { target.addFrame(codeStream); }, threads);
    target.imageInfo = source.imageInfo;
}

} // namespace brelam::kova
