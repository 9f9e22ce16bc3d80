#pragma once
// Moving pixels between DICOM byte layouts and CIppImage: one native frame into an image (bit masks, byte order,
// planar data, YCbCr to RGB, overlay planes hidden in high bits), one RLE frame into an image, and an image into a
// JPEG 2000 code stream.
//
//   CIppImage image;
//   readImageRAW(frameBytes, info, image, {}, info.bigEndian, filter);
//   std::vector<signed char> j2k;
//   imageToJpeg2000(j2k, image, true, 25);          // reversible, as JPEG 2000 Lossless Only needs

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/CIppImage.h"
#include "dicom/UicStreams.h"
#include "dicom/dcm_image_info.h"

namespace brelam::kova
{

// Fills the image from one native frame and fills each overlay's plane; may change the description's
// photometric text and planar flags. Throws kovaexception_t on data it cannot represent.
void readImageRAW(std::vector<signed char>& frame, dcm_image_info_t& info, CIppImage& image,
                  const dcm_pixdata_overlay_list_t& overlays, bool bigEndian, const dcm_pixdata_filter_t& filter);

// Decodes one RLE frame (DICOM PS3.5 Annex G) of frameLength bytes from the input into an image already allocated
// at the frame's size, channels and precision. Returns 0, or non-zero on a read failure or a malformed frame.
int DecodeRleFrame(UIC::BaseStreamInput& input, CIppImage& image, int frameLength);

// The frame parser behind DecodeRleFrame: decodes the segments of a whole RLE frame into pixelCount x
// bytesPerPixel bytes (segment i gives byte i of every pixel). Returns false on any malformed or short segment.
bool DecodeRleSegments(const std::uint8_t* frame, std::size_t frameLength, std::size_t pixelCount, int bytesPerPixel,
                       std::uint8_t* output);

// The 64-byte header of an RLE frame of frameLength bytes: as many segments as bytes a pixel has (1 to 15), each
// starting after the header, in order, inside the frame.
bool RleHeaderIsSound(const std::uint8_t* header, std::size_t frameLength, int bytesPerPixel);

// Full-range YCbCr to RGB of one 8-bit pixel (the JFIF equations DICOM uses for YBR_FULL).
void YCbCrToRGB(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, std::uint8_t* rgb);
// In place over an interleaved 3-channel 8-bit image.
void ConvertYCbCrImageToRGB(CIppImage& image);

// Encodes the image as a JPEG 2000 code stream into the output: reversible 5/3 wavelet without a rate limit when
// lossless is set, else limited to quality percent of the raw size. Throws "failed to save J2K image".
// threads > 1 lets OpenJPEG code one image on that many threads (the code stream is the same).
void _imageToJpeg2000(UIC::BaseStreamOutput& output, const CIppImage& image, bool lossless, int quality,
                      int threads = 1);

// The same into a byte vector, whose length comes back even (zero pad byte). A code stream longer than
// Jpeg2000Room for the image fails.
void imageToJpeg2000(std::vector<signed char>& output, const CIppImage& image, bool lossless, int quality,
                     int threads = 1);

// The most bytes imageToJpeg2000 writes for an image of that size, channels and bytes a pixel (bytes a sample
// times the channels when the channels are sampled alike): 1.5 times the pixel bytes with the channel count
// entering twice, and the code stream's headers besides.
std::uint64_t Jpeg2000Room(std::uint64_t width, std::uint64_t height, unsigned channels, unsigned pixelBytes);

} // namespace brelam::kova
