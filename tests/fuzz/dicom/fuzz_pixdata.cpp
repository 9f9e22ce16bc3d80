// Encapsulated pixel data from outside files: the item walk of the frame table and, for RLE, the frame decode; and
// the check every route makes before delivery, which reads the head of each frame (JPEG, JPEG 2000, RLE, a raw
// JPEG). The first byte chooses the number of frames (1-4), whether only the first frame is parsed, and the syntax;
// the rest is the Pixel Data value. A parse either throws kovaexception_t or gives frames that lie inside the value;
// the check only ever answers with words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/dicom/FuzzCheck.h"

#include "common/KovaException.h"
#include "dicom/PixelDataCheck.h"
#include "dicom/dcm_pixdata.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

using namespace brelam::kova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const int frames = 1 + (data[0] & 3);
    const bool firstOnly = data[0] & 4;
    const bool rawJpeg = data[0] & 16;
    const DICT_UID ts = rawJpeg          ? UID_TS_EXPLICIT_LE
                        : (data[0] & 8)  ? UID_TS_RLE
                        : (data[0] & 32) ? UID_TS_JPEG2000_LOSSLESS
                                         : UID_TS_JPEG_LOSSLESS_SV1;
    const std::size_t valueSize = size - 1;

    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    meta.transferSyntax = ts;
    DcElemList list;
    list.add(new DcElem(0x00280008, std::int32_t(frames)));
    list.add(new DcElem(0x00280010, std::uint32_t(8)));
    list.add(new DcElem(0x00280011, std::uint32_t(8)));
    list.add(new DcElem(0x00280100, std::uint32_t(16)));
    list.add(new DcElem(0x00280101, std::uint32_t(12)));
    list.add(new DcElem(0x00280004, "MONOCHROME2"));
    list.add(new DcElem(DC_TAG_PIXEL_DATA, data + 1, valueSize, ts, DC_VR_OB));
    if (rawJpeg)
        list.add(new DcElem(0x11110001, "TRUE", DC_VR_LO));
    PixelDataFault(&meta, &list);
    try
    {
        dcm_pixdata_t pixels(&meta, &list);
        pixels.parseFile(firstOnly);
        Check(pixels.getFrameCount() <= (firstOnly ? 1 : frames));
        for (int n = 0; n < pixels.getFrameCount(); ++n)
        {
            auto bytes = pixels.getFrame(n);
            Check(bytes && bytes->size() <= valueSize);
            if (ts == UID_TS_RLE)
            {
                CIppImage image;
                try
                {
                    pixels.getFrame(n, image, {}, dcm_pixdata_t::J2K_AUTO);
                    Check(image.Width() == 8 && image.Height() == 8);
                }
                catch (const kovaexception_t&)
                {
                }
            }
        }
    }
    catch (const kovaexception_t&)
    {
    }
    dirFreeMetaInfo(&meta);
    return 0;
}
