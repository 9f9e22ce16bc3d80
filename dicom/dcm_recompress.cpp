#include "dicom/dcm_recompress.h"

#include <new>

#include <boost/thread/exceptions.hpp>

#include "common/DicomElemHelpers.h"
#include "common/KovaException.h"
#include "dicom/PixelDataCheck.h"

namespace brelam::kova
{
namespace
{

// A native frame is its bytes: what the reader refuses it cannot represent, which says nothing against the data.
// An encapsulated frame that the decoder of its syntax refuses does not decode: the object's pixel data is not
// what it says, unless the decoders here do not take its coding at all.
void DecodeSourceFrame(dcm_pixdata_t& source, int n, CIppImage& image, const dcm_pixdata_t::filter_t& filter,
                       dcm_pixdata_t::J2KDECODER decoder)
{
    if (IsNativeTransferSyntax(source.getTransferSyntax()))
    {
        source.getFrame(n, image, filter, decoder);
        return;
    }
    try
    {
        source.getFrame(n, image, filter, decoder);
    }
    catch (const pixdata_unsupported_t&)
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        throw;
    }
    catch (const boost::thread_interrupted&)
    {
        throw;
    }
    catch (...)
    {
        BOOST_THROW_EXCEPTION(
            pixdata_undecodable_t(boost::format("%s does not decode as %s: %s") % FrameName(source, n) %
                                  GetUidDescription(source.getTransferSyntax()) % CurrentExceptionWords()));
    }
}

} // namespace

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
            DecodeSourceFrame(source, n, image, filter, decoder);
        },
        [&](int, std::vector<signed char>& codeStream) { target.addFrame(codeStream); }, threads);
    target.imageInfo = source.imageInfo;
}

} // namespace brelam::kova
