// The pixel-data check every route makes before delivery: sound objects of every coding pass, and each way pixel
// data can contradict its description is named.
#include <string>

#include <gtest/gtest.h>

#include "dicom/PixelDataCheck.h"
#include "platform/dicomkit/DcDict.h"
#include "tests/dicom/PixelObjects.h"
#include "tests/dicom/PydicomSample.h"

using namespace brelam::kova;
using namespace pixeltest;

namespace
{

// An empty string means the check found nothing wrong; any other result is the text of the first
// contradiction, which the tests compare as it stands or by its beginning.
std::string FaultOf(KitObject& object)
{
    return PixelDataFault(&object.meta, &object.list);
}

std::string FaultOfSample(const std::string& path, PixelPlace place = PixelPlace::Disk)
{
    KitObject object;
    ReadObject(path, object, place);
    return FaultOf(object);
}

// A sample read from disk, one attribute changed.
std::string FaultWith(const std::string& path, DcTag tag, std::uint32_t value)
{
    KitObject object;
    ReadObject(path, object, PixelPlace::Disk);
    // Only the description changes here and the pixel data stay as read, so the two no longer
    // agree. The tests rely on the new element taking the place of the one read: 99 for
    // (0028,0010) has to come back as the 99 in "100x99".
    object.list.add(new DcElem(tag, value));
    return FaultOf(object);
}

std::string FaultOfBuilt(DICT_UID ts, const ImageAttributes& attributes, const std::string& value,
                         const char* rawJpegFlag = nullptr)
{
    KitObject object;
    BuildObject(object, ts, attributes, value);
    // Without the flag the private element is absent and the value is judged by the transfer
    // syntax alone. The tests pass both "TRUE" and "true", so the mark has to work in either case.
    if (rawJpegFlag)
        object.list.add(new DcElem(0x11110001, rawJpegFlag, DC_VR_LO));
    return FaultOf(object);
}

} // namespace

TEST(PixelDataCheck, SoundObjectsOfEveryCodingPass)
{
    const char* samples[] = {
        "MR_small.dcm",         "MR_small_bigendian.dcm",
        "liver_1frame.dcm", // 1-bit, packed
        "rtdose.dcm",           "SC_ybr_full_422_uncompressed.dcm",
        "image_dfl.dcm",        "SC_rgb_jpeg_dcmtk.dcm",
        "SC_rgb_jpeg_gdcm.dcm", "MR_small_jpeg_ls_lossless.dcm",
        "JPEG2000.dcm",         "SC_rgb_gdcm_KY.dcm",
        "MR_small_RLE.dcm",     "SC_rgb_rle_2frame.dcm",
        "SC_rgb_rle_32bit.dcm", "rtplan.dcm", // no pixel data
    };
    // Each sample is checked with its pixel data in memory and again on disk, because the check
    // must reach the same verdict wherever the value is kept.
    for (const char* name : samples)
        for (PixelPlace place : {PixelPlace::Memory, PixelPlace::Disk})
            EXPECT_EQ(FaultOfSample(SamplePath(name), place), "") << name;
    for (const char* name : {"u16_jpll.dcm", "u16x3_jpll_fragments.dcm", "u12_jpll.dcm"})
        EXPECT_EQ(FaultOfSample(FixturePath(name)), "") << name;

    // A raw JPEG is shorter than the native image it codes.
    ImageAttributes gray16;
    // 64 x 64 pixels of 2 bytes make 8192 bytes, the size that the native cases in both tests are
    // measured against.
    gray16.rows = gray16.columns = 64;
    // at(0) throws when no frame was split out, so an unreadable fixture stops the test instead of
    // feeding an empty stream to the check.
    const std::string jpeg = ReadWithPydicom(FixturePath("u16_jpll.dcm")).frames.at(0);
    EXPECT_EQ(FaultOfBuilt(UID_TS_EXPLICIT_LE, gray16, jpeg, "TRUE"), "");
    // Video keeps many frames in few fragments: its items are not frames, and it is not checked here.
    ImageAttributes video = gray16;
    // Thirty frames in two items would be refused under a still-image syntax, as the last case of
    // the next test shows with three frames in two items.
    video.frames = 30;
    EXPECT_EQ(
        FaultOfBuilt(DcDict::global().getUidNumber("1.2.840.10008.1.2.4.102"), video, Items({}, {"xxxx", "yyyy"})), "");
}

TEST(PixelDataCheck, PixelDataThatCannotBeWhatItsDescriptionSaysIsNamed)
{
    ImageAttributes gray16;
    gray16.rows = gray16.columns = 64;
    ImageAttributes threeFrames = gray16;
    threeFrames.frames = 3;
    ImageAttributes oneBit = gray16;
    // One bit a pixel packs 64 x 64 pixels into 4096 / 8 = 512 bytes, so the 511 bytes used below
    // are the nearest length that must fail.
    oneBit.bitsAllocated = oneBit.bitsStored = 1;
    ImageAttributes huge = gray16; // sizes no 64-bit product holds
    // The product is close to 2 to the power of 79 bits. Wrapped to 64 bits it could come out
    // small and let 16 bytes pass, so the expected message holds the largest 64-bit number, to
    // which the size must saturate.
    huge.rows = huge.columns = huge.bitsAllocated = huge.bitsStored = 0xFFFF;
    huge.frames = 0x7FFFFFFF;
    const std::string jpeg = ReadWithPydicom(FixturePath("u16_jpll.dcm")).frames.at(0);
    // The faults are computed while the table is built, so every check has run before the loop
    // compares the first one. Sizes in the messages are columns by rows, which is why setting Rows
    // to 99 gives "100x99", and frames count from zero, so the third frame is "frame 2".
    struct Case
    {
        const char* what;
        std::string fault;
        // A prefix is enough where the rest of the message is of no interest: two frames of three
        // have 16384 of 24576 bytes, and the text is compared only up to "(3 frames".
        std::string expected; // the fault begins with it
    } cases[] = {
        {"native value 256 bytes short", FaultOfBuilt(UID_TS_EXPLICIT_LE, gray16, std::string(8192 - 256, '\0')),
         "pixdata file short: 7936 bytes where the image needs 8192 (1 frame of 64x64 with 1 sample a pixel, 16 "
         "bits a sample)"},
        {"two native frames of three", FaultOfBuilt(UID_TS_IMPLICIT_LE, threeFrames, std::string(2 * 8192, '\0')),
         "pixdata file short: 16384 bytes where the image needs 24576 (3 frames"},
        {"1-bit value a byte short", FaultOfBuilt(UID_TS_EXPLICIT_LE, oneBit, std::string(511, '\0')),
         "pixdata file short: 511 bytes where the image needs 512"},
        {"a description past 64 bits", FaultOfBuilt(UID_TS_EXPLICIT_LE, huge, std::string(16, '\0')),
         "pixdata file short: 16 bytes where the image needs 18446744073709551615"},
        {"raw JPEG mark on bytes that are no JPEG",
         FaultOfBuilt(UID_TS_EXPLICIT_LE, gray16, "\xFF\xD8" + std::string(8190, '\x11'), "true"),
         "the raw JPEG that (1111,0001) marks is not a JPEG code stream (it has no frame header)"},
        {"JPEG frame without start of image", FaultOfBuilt(UID_TS_JPEG_LOSSLESS_SV1, gray16, Items({}, {"abcd"})),
         "frame 0 is not a JPEG code stream (it does not begin with a start of image)"},
        {"third JPEG frame cut before its frame header",
         FaultOfBuilt(UID_TS_JPEG_LOSSLESS_SV1, threeFrames, Items({}, {jpeg, jpeg, jpeg.substr(0, 4)})),
         "frame 2 is not a JPEG code stream (it has no frame header)"},
        {"JPEG of another size", FaultWith(SamplePath("SC_rgb_jpeg_dcmtk.dcm"), 0x00280010, 99),
         "frame 0 is a JPEG code stream of 100x100 with 3 samples a pixel, the image description says 100x99 with 3 "
         "samples a pixel"},
        {"JPEG 2000 with other samples", FaultWith(SamplePath("SC_rgb_gdcm_KY.dcm"), 0x00280002, 1),
         "frame 0 is a JPEG 2000 code stream of 100x100 with 3 samples a pixel, the image description says 100x100 "
         "with 1 sample a pixel"},
        {"JPEG 2000 whose SIZ was overwritten", FaultOfSample(SamplePath("JPEG2000-embedded-sequence-delimiter.dcm")),
         "frame 0 is a JPEG 2000 code stream of 3722445056x1024"},
        {"JPEG 2000 frame that is none", FaultOfBuilt(UID_TS_JPEG2000_LOSSLESS, gray16, Items({}, {jpeg})),
         "frame 0 is not a JPEG 2000 code stream (it does not begin with SOC and SIZ)"},
        {"RLE with another number of segments", FaultWith(SamplePath("MR_small_RLE.dcm"), 0x00280100, 8),
         "frame 0 is not an RLE frame of 1 byte a pixel (its segment table does not fit)"},
        {"fewer fragments than frames", FaultOfBuilt(UID_TS_JPEG_LOSSLESS_SV1, threeFrames, Items({}, {jpeg, jpeg})),
         "bad encapsulated pixeldata file"},
    };
    // A fault shorter than the expected text, the empty one included, gives a shorter substring
    // and so fails the comparison. The whole fault is printed because the compared part may hide
    // the reason.
    for (const Case& c : cases)
        EXPECT_EQ(c.fault.substr(0, c.expected.size()), c.expected) << c.what << ": " << c.fault;
}
