#pragma once
// DICOM objects for the pixel-data tests: files read with the kit (pixel data in memory or left on disk), and
// small data sets built here from attributes and pixel-data bytes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dicom/dcm_pixdata.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/dicom/PydicomSample.h"

namespace pixeltest
{

struct KitObject
{
    KitObject() { dirInitMetaInfo(&meta); }
    ~KitObject() { dirFreeMetaInfo(&meta); }
    KitObject(const KitObject&) = delete;
    KitObject& operator=(const KitObject&) = delete;

    DcDirMetaInfo meta;
    DcElemList list;
};

enum class PixelPlace
{
    Memory,
    Disk
};

// Reads a Part 10 file; with Disk the Pixel Data stays a region of the file.
inline void ReadObject(const std::string& path, KitObject& object, PixelPlace place = PixelPlace::Memory)
{
    if (place == PixelPlace::Memory)
    {
        const int result = dirReadFile(path.c_str(), &object.meta, &object.list);
        ASSERT_TRUE(result == DC_OK || result == DC_WARN_TRAILING_PADDING) << path << " " << result;
        return;
    }
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    const int result = dirReadNonPixelElem(path.c_str(), &object.meta, &object.list, &offset, &length);
    ASSERT_TRUE(result == DC_OK || result == DC_WARN_TRAILING_PADDING) << path << " " << result;
    if (length)
        object.list.add(new DcElem(DC_TAG_PIXEL_DATA, path, offset, length, object.meta.transferSyntax));
}

// A data set of the given attributes with Pixel Data made of the bytes, in transfer syntax ts.
struct ImageAttributes
{
    int rows = 1;
    int columns = 1;
    int bitsAllocated = 16;
    int bitsStored = 16;
    int samples = 1;
    int frames = 1;
    int pixelRepresentation = 0;
    const char* photometric = "MONOCHROME2";
};

inline void BuildObject(KitObject& object, DICT_UID ts, const ImageAttributes& a, const std::string& pixelBytes)
{
    object.meta.transferSyntax = ts;
    object.list.add(new DcElem(0x00280002, std::uint32_t(a.samples)));
    object.list.add(new DcElem(0x00280004, a.photometric));
    object.list.add(new DcElem(0x00280008, std::int32_t(a.frames)));
    object.list.add(new DcElem(0x00280010, std::uint32_t(a.rows)));
    object.list.add(new DcElem(0x00280011, std::uint32_t(a.columns)));
    object.list.add(new DcElem(0x00280100, std::uint32_t(a.bitsAllocated)));
    object.list.add(new DcElem(0x00280101, std::uint32_t(a.bitsStored)));
    object.list.add(new DcElem(0x00280103, std::uint32_t(a.pixelRepresentation)));
    object.list.add(new DcElem(DC_TAG_PIXEL_DATA, pixelBytes.data(), pixelBytes.size(), ts,
                               a.bitsAllocated > 8 ? DC_VR_OW : DC_VR_OB));
}

// Encapsulated Pixel Data bytes: an offset table item with the given entries, then one item per fragment.
inline std::string Items(const std::vector<std::uint32_t>& offsetTable, const std::vector<std::string>& fragments)
{
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    std::string bytes = le32(0xE000FFFE) + le32(std::uint32_t(offsetTable.size() * 4));
    for (std::uint32_t offset : offsetTable)
        bytes += le32(offset);
    for (const std::string& fragment : fragments)
        bytes += le32(0xE000FFFE) + le32(std::uint32_t(fragment.size())) + fragment;
    return bytes;
}

// One frame decoded through a pixel-data object, as pixel rows without alignment.
inline std::string DecodeFrame(brelam::kova::dcm_pixdata_t& pixels, int index,
                               const brelam::kova::dcm_pixdata_t::filter_t& filter = {})
{
    CIppImage image;
    pixels.getFrame(index, image, filter, brelam::kova::dcm_pixdata_t::J2K_AUTO);
    return PixelBytes(image);
}

// Every frame parseFile found, decoded.
inline std::vector<std::string> DecodeAll(brelam::kova::dcm_pixdata_t& pixels)
{
    std::vector<std::string> frames;
    for (int n = 0; n < pixels.getFrameCount(); ++n)
        frames.push_back(DecodeFrame(pixels, n));
    return frames;
}

} // namespace pixeltest
