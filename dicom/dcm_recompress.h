#pragma once
// Recompression of a parsed pixel-data object to JPEG 2000 Lossless Only: every frame is decoded, encoded
// reversibly (several frames at a time), and appended in order to a writing object, whose image description then
// becomes the source's (as the decodes left it).
//
//   dcm_pixdata_t source(&meta, &list);
//   source.parseFile(false);
//   dcm_pixdata_t target(tempPath, UID_TS_JPEG2000_LOSSLESS);
//   RecompressToJpeg2000Lossless(source, target);
//   target.add(&list, &meta);

#include <atomic>

#include "dicom/FrameEncoder.h"
#include "dicom/dcm_pixdata.h"

namespace brelam::kova
{

// Throws on the first frame that cannot be decoded or encoded, and before the next frame once cancelled turns
// true; the target then holds no complete object and must not be added to a data set. An encapsulated frame that
// does not decode in its syntax throws pixdata_undecodable_t (one whose coding the decoders here do not take,
// pixdata_unsupported_t).
void RecompressToJpeg2000Lossless(dcm_pixdata_t& source, dcm_pixdata_t& target,
                                  const dcm_pixdata_t::filter_t& filter = {},
                                  dcm_pixdata_t::J2KDECODER decoder = dcm_pixdata_t::J2K_AUTO,
                                  unsigned threads = DefaultEncoderThreads(),
                                  const std::atomic<bool>* cancelled = nullptr);

} // namespace brelam::kova
