// Writing pixel data: frame layout, the attributes written back, and whole objects recompressed to JPEG 2000
// lossless, written by the kit and read back by pydicom.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "common/KovaException.h"
#include "dicom/dcm_pixdata.h"
#include "dicom/dcm_recompress.h"
#include "dicom/openjpeg_helpers.h"
#include "platform/dicomkit/DcElemSq.h"
#include "tests/dicom/PixelObjects.h"
#include "tests/dicom/PydicomSample.h"

using namespace brelam::kova;
using namespace pixeltest;

namespace
{

// The status of getValue is not looked at, so a missing attribute shows only as text that differs
// from the expected one.
std::string ReadText(DcElemList& list, DcTag tag)
{
    std::string text;
    list.getValue(tag, text, 0);
    return text;
}

} // namespace

TEST(PixelDataWriting, EncapsulatedFramesAreItemsPaddedToEvenLength)
{
    std::vector<signed char> bytes;
    // The writer puts its output straight into bytes, which therefore has to outlive it and is
    // declared first.
    dcm_pixdata_t pixels(UID_TS_JPEG2000_LOSSLESS, bytes);
    std::vector<signed char> frame = {1, 2, 3, 4, 5};
    pixels.addFrame(frame);
    // The first 8 bytes are an item of length zero, the empty offset table. The frame's item
    // follows with its length rounded up from 5 to 6 and one zero byte after the data: 8 + 8 + 6 =
    // 22.
    const std::string expected("\xFE\xFF\x00\xE0\x00\x00\x00\x00"
                               "\xFE\xFF\x00\xE0\x06\x00\x00\x00"
                               "\x01\x02\x03\x04\x05\x00",
                               22);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    // The offset table is an item as well but must not count as a frame.
    EXPECT_EQ(pixels.getNumberOfFrames(), 1);
}

TEST(PixelDataWriting, NativeFramesFollowEachOtherAndTheValueIsPaddedOnce)
{
    std::vector<signed char> bytes;
    dcm_pixdata_t pixels(UID_TS_EXPLICIT_LE, bytes);
    std::vector<signed char> frame = {1, 2, 3};
    pixels.addFrame(frame);
    pixels.addFrame(frame);
    pixels.addFrame(frame);
    // Native frames are found by their size alone, so a padding byte after each 3-byte frame would
    // shift every later one.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("\1\2\3\1\2\3\1\2\3", 9));
    pixels.imageInfo.rows = 1;
    pixels.imageInfo.columns = 3;
    pixels.imageInfo.bitsAllocated = pixels.imageInfo.bitsStored = 8;
    pixels.imageInfo.photometric = "MONOCHROME2";
    DcElemList list;
    // This call pads the value, from 9 bytes to 10. It also works without a meta header, whereas a
    // missing list is an error, as the next test shows.
    pixels.add(&list, nullptr);
    EXPECT_EQ(bytes.size(), 10u);
    ASSERT_NE(list.getElem(DC_TAG_PIXEL_DATA), nullptr);
    EXPECT_EQ(list.getElem(DC_TAG_PIXEL_DATA)->getRawValue().getLength(), 10u);
    EXPECT_EQ(ReadText(list, 0x00280008), "3");
}

TEST(PixelDataWriting, AddWritesTheDescriptionAndRelabelsYbrOnASyntaxChange)
{
    KitObject object;
    // The object starts in another syntax than the one written; it is this change that makes add
    // relabel the colours and visit nested pixel data.
    object.meta.transferSyntax = UID_TS_JPEG_BASELINE;
    // An icon whose pixels must stay native whatever the object's syntax becomes.
    auto* icons = new DcElemSq(0x00880200);
    icons->newItem()->add(new DcElem(DC_TAG_PIXEL_DATA, "\1\2", 2, UID_TS_JPEG_BASELINE, DC_VR_OB));
    object.list.add(icons);

    std::vector<signed char> bytes;
    dcm_pixdata_t pixels(UID_TS_JPEG2000_LOSSLESS, bytes);
    std::vector<signed char> frame = {1, 2};
    pixels.addFrame(frame);
    // Decoding turns YBR into RGB before the pixels are coded again, so keeping this label would
    // make a viewer convert the colours twice.
    pixels.imageInfo.photometric = "YBR_FULL_422";
    pixels.imageInfo.rows = pixels.imageInfo.columns = 1;
    pixels.imageInfo.bitsAllocated = 8;
    pixels.imageInfo.bitsStored = 8;
    pixels.imageInfo.samplesPerPixel = 3;
    pixels.add(&object.list, &object.meta);

    EXPECT_EQ(object.meta.transferSyntax, UID_TS_JPEG2000_LOSSLESS);
    EXPECT_EQ(ReadText(object.list, 0x00280004), "RGB");
    // The high bit is derived from the bits stored, 8 - 1 = 7.
    EXPECT_EQ(ReadText(object.list, 0x00280102), "7");
    EXPECT_EQ(ReadText(object.list, 0x00280006), "0");
    EXPECT_EQ(ReadText(object.list, 0x00280002), "3");
    EXPECT_EQ(object.list.getElem(DC_TAG_PIXEL_DATA)->getTransferSyntax(), UID_TS_JPEG2000_LOSSLESS);
    DcElemSq* sequence = nullptr;
    ASSERT_EQ(object.list.getSeq(0x00880200, &sequence), DC_OK);
    // The icon's two bytes were never recompressed. Labelled with the new syntax, they would be
    // taken for a JPEG 2000 stream.
    EXPECT_EQ(sequence->getItem(0)->getElem(DC_TAG_PIXEL_DATA)->getTransferSyntax(), UID_TS_EXPLICIT_LE);

    EXPECT_THROW(pixels.add(nullptr, nullptr), kovaexception_t);
}

TEST(PixelDataWriting, RecompressedObjectsReadBackWithTheSamePixels)
{
    // Each path comes with the number of frames that must survive the round trip; the sources
    // cover native, RLE and JPEG data.
    const std::pair<std::string, int> sources[] = {
        {SamplePath("MR_small.dcm"), 1},          {SamplePath("CT_small.dcm"), 1},
        {SamplePath("SC_rgb_rle.dcm"), 1},        {SamplePath("ExplVR_BigEnd.dcm"), 1},
        {SamplePath("JPGExtended.dcm"), 1},       {FixturePath("u16x3_jpll_fragments.dcm"), 3},
        {SamplePath("SC_rgb_rle_2frame.dcm"), 2}, {SamplePath("MR_small_bigendian.dcm"), 1},
    };
    for (const auto& [path, frames] : sources)
    {
        SCOPED_TRACE(path);
        testsupport::TempDir dir;
        const std::string temporary = (dir / "pixels.tmp").string();
        const std::string written = (dir / "out.dcm").string();
        std::vector<std::string> original;
        {
            KitObject object;
            ReadObject(path, object, PixelPlace::Disk);
            dcm_pixdata_t source(&object.meta, &object.list);
            source.parseFile(false);
            // The sign is noted before recompression and compared after the file is written,
            // because the encoder must not leave the source's description changed.
            const bool wasSigned = source.imageInfo.isSigned;
            {
                dcm_pixdata_t target(temporary, UID_TS_JPEG2000_LOSSLESS);
                RecompressToJpeg2000Lossless(source, target, {}, dcm_pixdata_t::J2K_AUTO, 4);
                // The source is decoded after recompression, so it must still be readable then,
                // but before add puts the new pixel data into the list the source was parsed from.
                original = DecodeAll(source);
                target.add(&object.list, &object.meta);
            }
            // The writing object is gone; the data set still owns its pixel file until it is written.
            ASSERT_TRUE(std::filesystem::exists(temporary));
            object.meta.transferSyntax = UID_TS_JPEG2000_LOSSLESS;
            ASSERT_EQ(dirWriteFile(written.c_str(), &object.meta, &object.list), DC_OK);
            EXPECT_EQ(source.imageInfo.isSigned, wasSigned);
        }
        // The data set was destroyed at the end of the block, and its pixel file has to go with
        // it.
        EXPECT_FALSE(std::filesystem::exists(temporary));
        // The counts are asserted here and below because the loop indexes both vectors by frame.
        ASSERT_EQ(int(original.size()), frames);

        // pydicom's view: syntax, attributes and the frames it splits out, each decoding to the original pixels.
        const PydicomSample sample = ReadWithPydicom(written);
        EXPECT_EQ(sample.info.at("transfer_syntax"), "1.2.840.10008.1.2.4.90");
        EXPECT_EQ(sample.Int("frames"), frames);
        // Planar sources such as ExplVR_BigEnd.dcm have to end up interleaved too.
        EXPECT_EQ(sample.Int("planar_configuration"), 0);
        ASSERT_EQ(int(sample.frames.size()), frames);
        for (int n = 0; n < frames; ++n)
        {
            // The decoder's stream reads through a pointer to this one, so it is declared first
            // and destroyed last.
            std::istringstream stream(sample.frames[std::size_t(n)]);
            auto opjStream = CreateOpjInputStream(&stream);
            CIppImage decoded;
            opj_decode_image(CODEC_J2K, opjStream, decoded);
            EXPECT_EQ(PixelBytes(decoded), original[std::size_t(n)]) << "frame " << n;
            // The code stream carries its own sign, which has to agree with the attribute that was
            // written.
            EXPECT_EQ(decoded.IsSigned(), sample.Int("pixel_representation") == 1);
        }

        // And our own reader decodes the written file the same way.
        KitObject reread;
        ReadObject(written, reread);
        dcm_pixdata_t again(&reread.meta, &reread.list);
        again.parseFile(false);
        // Comparing the whole vectors covers the number of frames as well as their bytes.
        EXPECT_EQ(DecodeAll(again), original);
    }
}
