#pragma once
// Encodes the frames of one object as JPEG 2000 lossless code streams, several frames at a time (a single frame
// on several threads inside OpenJPEG): frames are
// decoded in order on the calling thread (the source stream is not shared), encoded on worker threads (one
// OpenJPEG codec per frame), and handed back in frame order on the calling thread. At most `threads` encoded or
// decoded frames are held at once besides the one being decoded.
//
//   EncodeFramesJpeg2000Lossless(frames,
//       [&](int n, CIppImage& image) { source.getFrame(n, image, filter, decoder); },
//       [&](int n, std::vector<signed char>& codeStream) { target.addFrame(codeStream); });

#include <functional>
#include <vector>

#include "dicom/CIppImage.h"

namespace brelam::kova
{

using FrameDecodeFunction = std::function<void(int frame, CIppImage& image)>;
using FrameConsumeFunction = std::function<void(int frame, std::vector<signed char>& codeStream)>;

// Worker threads used when the caller does not say: the machine's cores, at most 8.
unsigned DefaultEncoderThreads();

// Throws the first error of a decode, an encode or the consumer; frames after it are not consumed.
void EncodeFramesJpeg2000Lossless(int frameCount, const FrameDecodeFunction& decode,
                                  const FrameConsumeFunction& consume, unsigned threads = DefaultEncoderThreads());

} // namespace brelam::kova
