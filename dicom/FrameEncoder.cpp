#include "dicom/FrameEncoder.h"

#include <algorithm>
#include <deque>
#include <future>
#include <thread>

#include "dicom/ipp_helpers.h"

namespace brelam::kova
{
namespace
{

// Every JPEG 2000 code stream written for a lossless transfer syntax is reversible; the quality is then unused.
constexpr int LosslessQuality = 25;

std::vector<signed char> EncodeOne(const CIppImage& image, unsigned threads = 1)
{
    std::vector<signed char> codeStream;
    imageToJpeg2000(codeStream, image, true, LosslessQuality, int(threads));
    return codeStream;
}

} // namespace

unsigned DefaultEncoderThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void EncodeFramesJpeg2000Lossless(int frameCount, const FrameDecodeFunction& decode,
                                  const FrameConsumeFunction& consume, unsigned threads)
{
    if (threads <= 1 || frameCount <= 1)
    {
        // A single frame is coded on the threads inside OpenJPEG instead.
        for (int n = 0; n < frameCount; ++n)
        {
            CIppImage image;
            decode(n, image);
            std::vector<signed char> codeStream = EncodeOne(image, threads);
            consume(n, codeStream);
        }
        return;
    }

    // Frames in flight, oldest first. A future's destructor waits for its task, so an error thrown here still
    // leaves no worker running on freed data.
    std::deque<std::future<std::vector<signed char>>> inFlight;
    int nextToConsume = 0;
    auto consumeOldest = [&]
    {
        std::vector<signed char> codeStream = inFlight.front().get();
        inFlight.pop_front();
        consume(nextToConsume++, codeStream);
    };
    for (int n = 0; n < frameCount; ++n)
    {
        auto image = std::make_shared<CIppImage>();
        decode(n, *image);
        inFlight.push_back(std::async(std::launch::async, [image] { return EncodeOne(*image); }));
        if (inFlight.size() >= threads)
            consumeOldest();
    }
    while (!inFlight.empty())
        consumeOldest();
}

} // namespace brelam::kova
