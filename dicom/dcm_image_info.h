#pragma once
// The image description of a pixel-data object and the small types the frame decoders share with it.
// A description is copied whole (VOI LUTs included) from a source object to the object that replaces its
// pixel data.

#include <climits>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "dicom/CIppImage.h"

namespace brelam::kova
{

// One item of the VOI LUT Sequence (0028,3010).
struct dcm_voi_lut_t
{
    std::vector<unsigned short> entries;
    int firstMapped = 0;
    int smallestEntry = INT_MAX;
    int largestEntry = INT_MIN;
    int bitsPerEntry = 0;
    std::string explanation;
};

struct dcm_image_info_t
{
    int columns = -1;                   // (0028,0011)
    int rows = -1;                      // (0028,0010)
    int bitsAllocated = -1;             // (0028,0100)
    int bitsStored = -1;                // (0028,0101)
    int samplesPerPixel = 1;            // (0028,0002)
    bool planarConfiguration = false;   // (0028,0006) = 1
    bool planarData = false;            // the frame bytes are still planar
    bool isSigned = false;              // (0028,0103) = 1
    bool bigEndian = false;             // Explicit VR Big Endian
    std::string photometric;            // (0028,0004), upper case, trimmed
    double rescaleSlope = 1.0;          // (0028,1053)
    double rescaleIntercept = 0.0;      // (0028,1052)
    double windowWidth = -1.0;          // (0028,1051)
    double windowCenter = -1.0;         // (0028,1050)
    std::vector<dcm_voi_lut_t> voiLuts; // (0028,3010)
};

// Options of a frame decode.
struct dcm_pixdata_filter_t
{
    // Clamp 16-bit single-channel unsigned samples above the Bits Stored range to its largest value instead of
    // masking off the high bits.
    bool clampToBitsStored = false;
};

// An overlay plane hidden in the unused high bits of native 16-bit pixel data (group 0x6000 + groupOffset).
struct dcm_pixdata_overlay_t
{
    dcm_pixdata_overlay_t(int groupOffset_, int bitPosition_) : groupOffset(groupOffset_), bitPosition(bitPosition_) {}
    virtual ~dcm_pixdata_overlay_t() = default;

    int groupOffset;
    int bitPosition;
    // 1 channel, 8 bits, (columns + 7) / 8 bytes per row, one bit per pixel, first pixel in the lowest bit;
    // empty until readImageRAW fills it.
    std::unique_ptr<CIppImage> plane;
};

using dcm_pixdata_overlay_list_t = std::list<boost::shared_ptr<dcm_pixdata_overlay_t>>;

} // namespace brelam::kova
