// Pixel-data objects read with the kit: frame tables, frame bytes and decoding, against pydicom's view of the
// same files.
#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "common/KovaException.h"
#include "dicom/dcm_pixdata.h"
#include "dicom/ipp_helpers.h"
#include "platform/dicomkit/DcElemSq.h"
#include "tests/dicom/PixelObjects.h"
#include "tests/dicom/PydicomSample.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
using namespace pixeltest;

namespace
{

// Every frame of a file, decoded through a pixel-data object.
std::vector<std::string> DecodeFile(const std::string& path, PixelPlace place = PixelPlace::Memory)
{
    // The pixel-data object is given pointers into this one, so it is declared first and destroyed
    // last.
    KitObject object;
    ReadObject(path, object, place);
    dcm_pixdata_t pixels(&object.meta, &object.list);
    pixels.parseFile(false);
    pixels._throw();
    return DecodeAll(pixels);
}

// The undecoded pixel bytes of one frame, cut from the value as pydicom reads it. All frames have
// the same size: 600 bytes in 3 frames give 200 each, and index 2 starts at 400. It serves as the
// reference for the lossless decodes.
std::string NativeFrame(const std::string& path, int index, int frames)
{
    const std::string value = ReadWithPydicom(path).value;
    const std::size_t size = value.size() / std::size_t(frames);
    return value.substr(size * std::size_t(index), size);
}

} // namespace

TEST(PixelData, SampleFamiliesDecodeToTheSamePixelsFromMemoryAndDisk)
{
    // The MR reference is the file's raw value and owes nothing to our decoder.
    const std::string mrSmall = NativeFrame(SamplePath("MR_small.dcm"), 0, 1);
    // The colour reference is our own RLE decode, so the two colour cases check that different
    // decoders agree with each other.
    const std::string scRgb = DecodeFile(SamplePath("SC_rgb_rle.dcm")).at(0);
    const std::pair<const char*, const std::string*> cases[] = {
        {"MR_small.dcm", &mrSmall},       {"MR_small_implicit.dcm", &mrSmall}, {"MR_small_bigendian.dcm", &mrSmall},
        {"MR_small_RLE.dcm", &mrSmall},   {"MR_small_padded.dcm", &mrSmall},   {"MR_small_jp2klossless.dcm", &mrSmall},
        {"SC_rgb_jpeg_gdcm.dcm", &scRgb}, {"SC_rgb_gdcm_KY.dcm", &scRgb},
    };
    // Each file is decoded with its pixel data held in memory and again with it left on disk,
    // since the frame bytes are fetched differently.
    for (const auto& [name, expected] : cases)
        for (PixelPlace place : {PixelPlace::Memory, PixelPlace::Disk})
        {
            const std::vector<std::string> frames = DecodeFile(SamplePath(name), place);
            ASSERT_EQ(frames.size(), 1u) << name;
            EXPECT_EQ(frames[0], *expected) << name << (place == PixelPlace::Disk ? " on disk" : " in memory");
        }
}

TEST(PixelData, JpegFramesMatchAnIndependentDecoder)
{
    // Baseline frames in YBR and RGB, with and without colour transform, and 12-bit extended DCT.
    std::istringstream references(testsupport::ReadFile(FixturePath("dcmdjpeg.md5")));
    // Each line of the reference list is an MD5 sum followed by a sample name.
    int checked = 0;
    for (std::string md5, name; references >> md5 >> name; ++checked)
        EXPECT_EQ(Md5Of(DecodeFile(SamplePath(name)).at(0)), md5) << name;
    // If the list were empty or cut short the loop would pass without checking much, so the number
    // of files is fixed here.
    EXPECT_EQ(checked, 14);
}

TEST(PixelData, FramesSplitOverFragmentsAreJoinedWhole)
{
    // The fragments are also read from disk here, so joining them must work without the value in
    // memory.
    const std::vector<std::string> single = DecodeFile(FixturePath("u16_jpll_fragments.dcm"), PixelPlace::Disk);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], NativeFrame(FixturePath("u16_native.dcm"), 0, 1));

    // Three frames in two fragments each, grouped by the basic offset table.
    const std::vector<std::string> three = DecodeFile(FixturePath("u16x3_jpll_fragments.dcm"));
    ASSERT_EQ(three.size(), 3u);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(three[std::size_t(n)], NativeFrame(FixturePath("u16x3_native.dcm"), n, 3)) << n;
}

TEST(PixelData, EncapsulatedValuesThatCannotBeSplitSafelyFail)
{
    // Delimiter bytes inside a fragment are data: the walk goes by item lengths.
    KitObject embedded;
    ReadObject(SamplePath("JPEG2000-embedded-sequence-delimiter.dcm"), embedded);
    dcm_pixdata_t embeddedPixels(&embedded.meta, &embedded.list);
    embeddedPixels.parseFile(false);
    // getFrame without an image gives the frame's stored bytes. A walk that stopped at the
    // delimiter bytes would come out with a different size.
    EXPECT_EQ(embeddedPixels.getFrame(0)->size(), 250u);

    const std::string frame = ReadWithPydicom(FixturePath("u16_jpll.dcm")).frames.at(0);
    // Neither half is a whole JPEG stream, so a frame decodes only if both are joined in order.
    const std::string half1 = frame.substr(0, 1000), half2 = frame.substr(1000);
    ImageAttributes attributes;
    attributes.rows = attributes.columns = 64;
    // One value to parse and the message expected; "no error" marks the case that must be
    // accepted. Without an offset table, fragments can be assigned only when there is one frame or
    // one fragment per frame. An offset of 7 points into the 8-byte header of the first item,
    // where no fragment starts. The value cut to 100 bytes keeps an item header that claims the
    // whole frame, and an item of undefined length gives the walk nothing to step by.
    struct Case
    {
        const char* what;
        int frames;
        std::string value;
        const char* error;
    } cases[] = {
        {"two fragments of one frame, no offset table", 1, Items({}, {half1, half2}), "no error"},
        {"four fragments, two frames, no offset table", 2, Items({}, {half1, half2, half1, half2}),
         "bad encapsulated pixeldata file"},
        {"offset table not at a fragment", 2, Items({0, 7}, {half1, half2, half1, half2}),
         "bad encapsulated pixeldata file"},
        {"fewer fragments than frames", 3, Items({}, {frame, frame}), "bad encapsulated pixeldata file"},
        {"item runs past the value", 1, Items({}, {frame}).substr(0, 100), "bad encapsulated pixeldata file"},
        {"item of undefined length", 1, Items({}, {}) + std::string("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8) + frame,
         "bad encapsulated pixeldata file"},
    };
    for (const Case& c : cases)
    {
        KitObject object;
        // Only the frame count changes between cases; rows and columns stay at 64.
        attributes.frames = c.frames;
        BuildObject(object, UID_TS_JPEG_LOSSLESS_SV1, attributes, c.value);
        dcm_pixdata_t pixels(&object.meta, &object.list);
        // Parsing alone has to find the fault, as no frame is decoded here.
        EXPECT_EQ(ErrorOf([&] { pixels.parseFile(false); }), c.error) << c.what;
    }

    // The offset table groups four fragments into two frames, each decoding whole.
    KitObject object;
    attributes.frames = 2;
    // Offsets count from the first item after the table, and each item has an 8-byte header. The
    // second frame begins after two items: 8 + 1000 + 8 + the size of the second half.
    const std::uint32_t second = std::uint32_t(8 + half1.size() + 8 + half2.size());
    BuildObject(object, UID_TS_JPEG_LOSSLESS_SV1, attributes, Items({0, second}, {half1, half2, half1, half2}));
    dcm_pixdata_t pixels(&object.meta, &object.list);
    pixels.parseFile(false);
    const std::string expected = NativeFrame(FixturePath("u16_native.dcm"), 0, 1);
    // Both frames are built from the same two halves, so both must give the same picture.
    EXPECT_EQ(DecodeFrame(pixels, 0), expected);
    EXPECT_EQ(DecodeFrame(pixels, 1), expected);
}

TEST(PixelData, CutFramesFailAndAMissingEndMarkerIsSupplied)
{
    struct Case
    {
        const char* file;
        DICT_UID ts;
        ImageAttributes attributes;
        // The fraction of the frame's bytes that is left.
        double keep;
        // Null accepts any message, as long as there is one.
        const char* error;
    };
    ImageAttributes gray16;
    gray16.rows = gray16.columns = 64;
    ImageAttributes rgb8;
    rgb8.rows = rgb8.columns = 100;
    rgb8.bitsAllocated = rgb8.bitsStored = 8;
    rgb8.samples = 3;
    rgb8.photometric = "YBR_FULL";
    // Same size and depth as gray16, but with signed samples.
    ImageAttributes mr = gray16;
    mr.pixelRepresentation = 1;
    const Case cases[] = {
        {"fixture:u16_jpll.dcm", UID_TS_JPEG_LOSSLESS_SV1, gray16, 0.6, "failed to uncompress jpeg image"},
        {"fixture:u16_jpll.dcm", UID_TS_JPEG_LOSSLESS_SV1, gray16, 0.98, "failed to uncompress jpeg image"},
        {"SC_rgb_jpeg_dcmtk.dcm", UID_TS_JPEG_BASELINE, rgb8, 0.6, "failed to uncompress jpeg image"},
        {"MR_small_RLE.dcm", UID_TS_RLE, mr, 0.6, "failed to decode RLE image"},
        {"MR_small_jp2klossless.dcm", UID_TS_JPEG2000_LOSSLESS, mr, 0.6, nullptr},
    };
    for (const Case& c : cases)
    {
        const std::string file = c.file;
        // The prefix is 8 characters long and picks the fixture directory; other names are
        // samples.
        const std::string path = file.rfind("fixture:", 0) == 0 ? FixturePath(file.substr(8)) : SamplePath(file);
        const std::string frame = ReadWithPydicom(path).frames.at(0);
        std::string cut = frame.substr(0, std::size_t(frame.size() * c.keep));
        // Clearing the lowest bit makes the length even, as DICOM requires of an item: 1235
        // becomes 1234.
        cut.resize(cut.size() & ~std::size_t(1));
        KitObject object;
        BuildObject(object, c.ts, c.attributes, Items({}, {cut}));
        dcm_pixdata_t pixels(&object.meta, &object.list);
        // The item lengths agree with the cut frame, so parsing must succeed. It is called outside
        // ErrorOf, which leaves the decode as the only place where the expected error may come
        // from.
        pixels.parseFile(false);
        const std::string error = ErrorOf([&] { DecodeFrame(pixels, 0); });
        if (c.error)
            EXPECT_EQ(error, c.error) << c.file << " cut to " << c.keep;
        else
            EXPECT_NE(error, "no error") << c.file << " cut to " << c.keep;
    }

    // Without its last two bytes (FF D9) a lossless frame still decodes whole.
    const std::string frame = ReadWithPydicom(FixturePath("u16_jpll.dcm")).frames.at(0);
    std::string noEnd = frame;
    // A frame may be padded after its end marker. FF D9 00 first loses the 00 here, then the two
    // marker bytes below.
    while (!noEnd.empty() && noEnd.back() != '\xD9')
        noEnd.pop_back();
    noEnd.resize(noEnd.size() - 2);
    KitObject object;
    BuildObject(object, UID_TS_JPEG_LOSSLESS_SV1, gray16, Items({}, {noEnd}));
    dcm_pixdata_t pixels(&object.meta, &object.list);
    pixels.parseFile(false);
    EXPECT_EQ(DecodeFrame(pixels, 0), NativeFrame(FixturePath("u16_native.dcm"), 0, 1));
}

TEST(PixelData, NativeFrameTablesFollowTheDescription)
{
    // 15 native 32-bit frames: the table is built (the bytes can be read) while decoding refuses 32-bit samples.
    KitObject dose;
    ReadObject(SamplePath("rtdose.dcm"), dose);
    dcm_pixdata_t all(&dose.meta, &dose.list);
    all.parseFile(false);
    EXPECT_EQ(all.getFrameCount(), 15);
    // 10 x 10 samples of 4 bytes, 400 in all. Reading the last frame shows that the table reaches
    // the end of the value.
    EXPECT_EQ(all.getFrame(14)->size(), 10u * 10u * 4u);
    CIppImage image;
    EXPECT_EQ(ErrorOf([&] { all.getFrame(0, image, {}, dcm_pixdata_t::J2K_AUTO); }), "unsupported bits allocated [32]");
    dcm_pixdata_t first(&dose.meta, &dose.list);
    // The flag limits the table to the first frame, though the object still describes 15.
    first.parseFile(true);
    EXPECT_EQ(first.getFrameCount(), 1);

    // A deflated data set's pixel data is native once inflated.
    KitObject deflated;
    ReadObject(SamplePath("image_dfl.dcm"), deflated);
    dcm_pixdata_t deflatedPixels(&deflated.meta, &deflated.list);
    deflatedPixels.parseFile(false);
    CIppImage deflatedImage;
    deflatedPixels.getFrame(0, deflatedImage, {}, dcm_pixdata_t::J2K_AUTO);
    // The reference is the value after pydicom has inflated the data set.
    EXPECT_EQ(PixelBytes(deflatedImage), ReadWithPydicom(SamplePath("image_dfl.dcm")).value);

    KitObject ybr;
    ReadObject(SamplePath("SC_ybr_full_422_uncompressed.dcm"), ybr);
    dcm_pixdata_t ybrPixels(&ybr.meta, &ybr.list);
    ybrPixels.parseFile(false);
    // With 4:2:2 two pixels share one Cb and one Cr, so a pixel takes 2 bytes on average: 20000
    // for the frame instead of 30000.
    EXPECT_EQ(ybrPixels.getFrame(0)->size(), 100u * 100u * 2u);

    // MR_truncated's value: 8130 bytes where a 64x64 16-bit frame needs 8192 (the kit refuses the file itself).
    KitObject truncated;
    ImageAttributes mr;
    mr.rows = mr.columns = 64;
    BuildObject(truncated, UID_TS_EXPLICIT_LE, mr, std::string(8130, '\0'));
    dcm_pixdata_t truncatedPixels(&truncated.meta, &truncated.list);
    // The value is 62 bytes short, and that is reported by the parse, before any frame is asked
    // for.
    EXPECT_EQ(ErrorOf([&] { truncatedPixels.parseFile(false); }), "pixdata file short");

    KitObject noRows;
    ImageAttributes attributes;
    attributes.columns = 2;
    // The 4 bytes fit one row of two 16-bit pixels, so once rows is removed its absence is the
    // only thing wrong.
    BuildObject(noRows, UID_TS_EXPLICIT_LE, attributes, std::string(4, '\0'));
    // remove takes the element out of the list and hands it back, so the caller has to delete it.
    delete noRows.list.remove(0x00280010);
    dcm_pixdata_t noRowsPixels(&noRows.meta, &noRows.list);
    EXPECT_NE(ErrorOf([&] { noRowsPixels.parseFile(false); }), "no error");
}

// Pixel data left on disk is read when a frame is asked for: a file cut since it was read gives an error, never a
// frame whose missing tail reads as zeros.
TEST(PixelData, FrameOfAFileCutSinceItWasReadFails)
{
    testsupport::TempDir dir;
    const auto path = dir / "cut-later.dcm";
    // The test shortens the file, so it works on a copy and leaves the shared sample alone.
    std::filesystem::copy_file(SamplePath("CT_small.dcm"), path);
    KitObject object;
    ReadObject(path.string(), object, PixelPlace::Disk);
    dcm_pixdata_t pixels(&object.meta, &object.list);
    pixels.parseFile(false);
    // The cut comes after the parse, which saw the full length. The frame table is therefore good,
    // and only the later read can notice the loss.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1000);
    EXPECT_EQ(ErrorOf([&] { pixels.getFrame(0); }), "pixdata file short: frame 0 of 1");
}

TEST(PixelData, FrameIndexErrorsNameTheIndexAndTheCount)
{
    KitObject native, encapsulated, empty;
    ReadObject(SamplePath("MR_small.dcm"), native);
    ReadObject(SamplePath("MR_small_RLE.dcm"), encapsulated);
    dcm_pixdata_t nativePixels(&native.meta, &native.list), rlePixels(&encapsulated.meta, &encapsulated.list);
    nativePixels.parseFile(false);
    rlePixels.parseFile(false);
    CIppImage image;
    // Returns the message of a decode. The index is passed through unchecked, negative ones
    // included.
    auto decode = [&](dcm_pixdata_t& pixels, int index)
    { return ErrorOf([&] { pixels.getFrame(index, image, {}, dcm_pixdata_t::J2K_AUTO); }); };
    // An index equal to the count gets its own message, which differs between native and
    // encapsulated data; indexes further out share the plain one. The space at the end belongs to
    // the expected text.
    EXPECT_EQ(decode(nativePixels, 1), "asking for frame 1 of 1 [no frame] ");
    EXPECT_EQ(decode(rlePixels, 1), "unable to find frame 1 of 1");
    EXPECT_EQ(decode(nativePixels, 2), "asking for frame 2 of 1");
    EXPECT_EQ(decode(rlePixels, -1), "asking for frame -1 of 1");

    ImageAttributes attributes;
    BuildObject(empty, UID_TS_EXPLICIT_LE, attributes, "");
    // BuildObject puts in a pixel data element even for an empty value, so it is taken out again
    // to get an object without one.
    delete empty.list.remove(DC_TAG_PIXEL_DATA);
    dcm_pixdata_t none(&empty.meta, &empty.list);
    // Having no pixel data is not an error for the parse: it succeeds with no frames, and only
    // asking for a frame fails.
    EXPECT_TRUE(none.parseFile(false));
    EXPECT_EQ(none.getFrameCount(), 0);
    // Index 0 equals the count of 0, so it gets the same message as frame 1 of 1 above.
    EXPECT_EQ(ErrorOf([&] { none.getFrame(0); }), "asking for frame 0 of 0 [no frame] ");
}

TEST(PixelData, AFrameThatDisagreesWithTheDescriptionFails)
{
    // Checked from the frame header, before the decoder allocates the image.
    const std::pair<const char*, const char*> cases[] = {
        {"SC_rgb_gdcm_KY.dcm", "code stream is 100x100, the image description says 100x99"},
        {"SC_rgb_jpeg_gdcm.dcm", "failed to uncompress jpeg image"},
    };
    for (const auto& [name, error] : cases)
    {
        KitObject object;
        ReadObject(SamplePath(name), object);
        // The new element overrides the rows read from the file: 99, where the frame itself has
        // 100.
        object.list.add(new DcElem(0x00280010, std::uint32_t(99)));
        dcm_pixdata_t pixels(&object.meta, &object.list);
        // The table of an encapsulated object comes from its items, not from rows and columns, so
        // the wrong size passes the parse.
        pixels.parseFile(false);
        CIppImage image;
        EXPECT_EQ(ErrorOf([&] { pixels.getFrame(0, image, {}, dcm_pixdata_t::J2K_AUTO); }), error) << name;
    }

    // Samples per pixel are checked once the frame is decoded.
    KitObject object;
    ReadObject(SamplePath("SC_rgb_gdcm_KY.dcm"), object);
    // The size still agrees and only the sample count is wrong, 1 against the 3 that the code
    // stream holds.
    object.list.add(new DcElem(0x00280002, std::uint32_t(1)));
    dcm_pixdata_t pixels(&object.meta, &object.list);
    pixels.parseFile(false);
    CIppImage image;
    EXPECT_EQ(ErrorOf([&] { pixels.getFrame(0, image, {}, dcm_pixdata_t::J2K_AUTO); }),
              "frame 0 is 100x100x3, the image description says 100x100x1");
}

TEST(PixelData, UnsupportedSyntaxesAreNamed)
{
    KitObject jpegLs;
    ReadObject(SamplePath("MR_small_jpeg_ls_lossless.dcm"), jpegLs);
    dcm_pixdata_t pixels(&jpegLs.meta, &jpegLs.list);
    // Splitting the value into frames needs no decoder, so the parse goes through and the error
    // appears when the frame is decoded.
    pixels.parseFile(false);
    CIppImage image;
    EXPECT_EQ(ErrorOf([&] { pixels.getFrame(0, image, {}, dcm_pixdata_t::J2K_AUTO); }),
              "unsupported type [JPEG-LS Lossless Image Compression]");

    KitObject mpeg;
    ImageAttributes attributes;
    // Any value other than -1 will do; it shows below that the description was not read.
    attributes.rows = 7;
    BuildObject(mpeg, UID_TS_MPEG2_MPML, attributes, Items({}, {"xx"}));
    dcm_pixdata_t mpegPixels(&mpeg.meta, &mpeg.list);
    EXPECT_TRUE(mpegPixels.isMpeg());
    // For MPEG the constructor leaves the image description unfilled, so rows is -1 and not 7.
    EXPECT_EQ(mpegPixels.imageInfo.rows, -1);
}

TEST(PixelData, RawJpegFlagMakesTheWholeValueOneLosslessFrame)
{
    const std::string frame = ReadWithPydicom(FixturePath("u16_jpll.dcm")).frames.at(0);
    ImageAttributes attributes;
    attributes.rows = attributes.columns = 64;
    // Only the first value turns the flag on; an element that is present but says FALSE must not.
    for (const char* flag : {"true", "FALSE"})
    {
        KitObject object;
        // The value is a bare JPEG stream without items, in an object that declares an
        // uncompressed syntax.
        BuildObject(object, UID_TS_EXPLICIT_LE, attributes, frame);
        object.list.add(new DcElem(0x11110001, flag, DC_VR_LO));
        dcm_pixdata_t pixels(&object.meta, &object.list);
        if (std::string(flag) == "true")
        {
            ASSERT_TRUE(pixels.isRawJpeg());
            // The flag overrides the declared syntax, so that later steps choose the JPEG decoder.
            EXPECT_EQ(pixels.getTransferSyntax(), UID_TS_JPEG_LOSSLESS_SV1);
            pixels.parseFile(false);
            EXPECT_EQ(DecodeFrame(pixels, 0), NativeFrame(FixturePath("u16_native.dcm"), 0, 1));
        }
        else
        {
            EXPECT_FALSE(pixels.isRawJpeg());
        }
    }
}

TEST(PixelData, DecodeAdjustsTheDescription)
{
    // 12-bit extended JPEG in 16-bit samples: bits stored follows the code stream.
    KitObject extended;
    ReadObject(SamplePath("JPGExtended.dcm"), extended);
    dcm_pixdata_t pixels(&extended.meta, &extended.list);
    pixels.parseFile(false);
    CIppImage image;
    // The decode updates imageInfo as well as the image, so the values below are read after it.
    pixels.getFrame(0, image, {}, dcm_pixdata_t::J2K_OPENJPEG);
    EXPECT_EQ(pixels.imageInfo.bitsAllocated, 16);
    EXPECT_EQ(pixels.imageInfo.bitsStored, 12);

    // RLE with bits stored 10 over samples that reach 2145: precision 10, and on request every sample above the
    // stored range becomes its top, 0x03FF, while the others stay.
    KitObject rle;
    ReadObject(SamplePath("MR_small_RLE.dcm"), rle);
    rle.list.add(new DcElem(0x00280101, std::uint32_t(10)));
    // The sample's values are declared unsigned here, so that the stored range runs from 0 to
    // 1023.
    rle.list.add(new DcElem(0x00280103, std::uint32_t(0)));
    dcm_pixdata_t rlePixels(&rle.meta, &rle.list);
    rlePixels.parseFile(false);
    // A decode without the filter gives the values to compare with. It comes first because each
    // decode may change imageInfo.
    CIppImage unclamped;
    rlePixels.getFrame(0, unclamped, {}, dcm_pixdata_t::J2K_AUTO);
    dcm_pixdata_t::filter_t clamp;
    clamp.clampToBitsStored = true;
    rlePixels.getFrame(0, image, clamp, dcm_pixdata_t::J2K_AUTO);
    EXPECT_EQ(image.Precision(), 10);
    EXPECT_EQ(rlePixels.imageInfo.bitsAllocated, 16);
    EXPECT_EQ(rlePixels.imageInfo.bitsStored, 10);
    int above = 0;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
        {
            const std::uint16_t before = unclamped.Row16(y)[x];
            above += before > 0x03FF;
            // For example 2145 becomes 1023, while 700 stays 700.
            ASSERT_EQ(image.Row16(y)[x], std::min<std::uint16_t>(before, 0x03FF)) << x << "," << y;
        }
    EXPECT_GT(above, 100); // the fixture does go past the clamp

    // A signed 8-bit native image keeps its signed flag, on the description and on the image.
    KitObject signed8;
    ImageAttributes attributes;
    attributes.columns = 2;
    attributes.bitsAllocated = attributes.bitsStored = 8;
    attributes.pixelRepresentation = 1;
    // As signed bytes these are -5 and 5; read as unsigned, the first would be 251.
    BuildObject(signed8, UID_TS_EXPLICIT_LE, attributes, std::string("\xFB\x05", 2));
    dcm_pixdata_t signedPixels(&signed8.meta, &signed8.list);
    signedPixels.parseFile(false);
    signedPixels.getFrame(0, image, {}, dcm_pixdata_t::J2K_AUTO);
    EXPECT_TRUE(signedPixels.imageInfo.isSigned);
    EXPECT_TRUE(image.IsSigned());
}

TEST(PixelData, RleYbrFullIsConvertedToRgb)
{
    // One 2x1 frame of three segments (Y, Cb, Cr), each a literal run of two bytes.
    std::string frame(64, '\0');
    // The 64-byte RLE header starts with the number of segments, followed by their offsets, all
    // 32-bit little endian. Small values need only the lowest byte, as the rest is already zero.
    frame[0] = 3;
    const std::uint8_t planes[3][2] = {{100, 200}, {128, 90}, {129, 160}};
    for (int s = 0; s < 3; ++s)
    {
        // Each segment is 4 bytes long, so the offsets are 64, 68 and 72, stored at bytes 4, 8 and
        // 12.
        frame[std::size_t(4 + 4 * s)] = char(64 + 4 * s);
        // A control byte of 1 means that the next two bytes are copied as they are. The zero at
        // the end pads the segment to an even length.
        frame += std::string{char(1), char(planes[s][0]), char(planes[s][1]), char(0)};
    }
    ImageAttributes attributes;
    attributes.columns = 2;
    attributes.bitsAllocated = attributes.bitsStored = 8;
    attributes.samples = 3;
    attributes.photometric = "YBR_FULL";
    KitObject object;
    BuildObject(object, UID_TS_RLE, attributes, Items({}, {frame}));
    dcm_pixdata_t pixels(&object.meta, &object.list);
    pixels.parseFile(false);
    CIppImage image;
    pixels.getFrame(0, image, {}, dcm_pixdata_t::J2K_AUTO);
    std::uint8_t expected[6];
    // The planes are read across: the first pixel takes the first byte of each segment (100, 128,
    // 129), the second pixel the other bytes.
    YCbCrToRGB(100, 128, 129, expected);
    YCbCrToRGB(200, 90, 160, expected + 3);
    EXPECT_EQ(PixelBytes(image), std::string(reinterpret_cast<char*>(expected), 6));
    // The description says YBR_FULL, so the image must be marked RGB once converted, or a later
    // step could convert it again.
    EXPECT_EQ(image.ColorCode(), CIppImage::ColorRGB);
}

TEST(PixelData, OverlaysInHighBitsAreFoundInEitherByteOrder)
{
    // 8x1 16-bit pixels, bits stored 12, overlay bit 12 set on pixels 1 and 6.
    std::vector<std::uint16_t> samples = {0x0001, 0x1002, 0x0003, 0x0004, 0x0005, 0x0006, 0x1007, 0x0008};
    for (bool bigEndian : {false, true})
        for (int bitPosition : {12, 11})
        {
            std::string bytes;
            // The same samples are written out by hand in either order: 0x1002 is 10 02 in big
            // endian and 02 10 in little endian.
            for (std::uint16_t s : samples)
                bytes +=
                    bigEndian ? std::string{char(s >> 8), char(s & 0xFF)} : std::string{char(s & 0xFF), char(s >> 8)};
            ImageAttributes attributes;
            attributes.columns = 8;
            // Bits 0 to 11 hold the pixel, which makes 12 the first bit free for an overlay.
            attributes.bitsStored = 12;
            KitObject object;
            BuildObject(object, bigEndian ? UID_TS_EXPLICIT_BE : UID_TS_EXPLICIT_LE, attributes, bytes);
            object.list.add(new DcElem(0x60000040, "G"));
            object.list.add(new DcElem(0x60000102, std::uint32_t(bitPosition)));
            dcm_pixdata_t pixels(&object.meta, &object.list);
            pixels.parseFile(false);
            const auto overlays = pixels.getOverlays(&object.list);
            // Bit 11 still belongs to the pixel value, so an overlay placed there has to be
            // ignored.
            if (bitPosition == 11)
            {
                EXPECT_TRUE(overlays.empty());
                continue;
            }
            ASSERT_EQ(overlays.size(), 1u) << bigEndian;
            ASSERT_TRUE(overlays.front()->plane);
            // Pixels 1 and 6 set two bits of the packed byte, 0x02 and 0x40, together 0x42. That
            // pattern is the same from either end, so it holds whichever bit comes first.
            EXPECT_EQ(overlays.front()->plane->Row8(0)[0], 0x42) << bigEndian;
        }
}

TEST(PixelData, VoiLutItemsAreReadAndBrokenOnesDropped)
{
    KitObject object;
    ImageAttributes attributes;
    BuildObject(object, UID_TS_EXPLICIT_LE, attributes, std::string(2, '\0'));
    auto* sequence = new DcElemSq(0x00283010);
    // The length is given because the data contains zero bytes; without it the string would end
    // after the first byte.
    const std::string words("\x10\x00\x05\x00\x00\x01\x30\x00", 8); // 16, 5, 256, 48
    DcElemSqItem* full = sequence->newItem();
    // The descriptor holds the number of entries, the first mapped value and the bits per entry.
    // The doubled backslash is one character, the DICOM separator between values.
    full->add(new DcElem(0x00283002, "4\\100\\16", DC_VR_US));
    full->add(new DcElem(0x00283003, "SOFT"));
    full->add(new DcElem(0x00283006, words.data(), words.size(), UID_TS_EXPLICIT_LE, DC_VR_OW));
    sequence->newItem()->add(new DcElem(0x00283002, "4\\0\\16", DC_VR_US)); // no LUT Data: no record
    DcElemSqItem* empty = sequence->newItem();
    // This item has data, but its descriptor announces no entries.
    empty->add(new DcElem(0x00283002, "0\\0\\16", DC_VR_US));
    empty->add(new DcElem(0x00283006, words.data(), words.size(), UID_TS_EXPLICIT_LE, DC_VR_OW));
    object.list.add(sequence);

    dcm_pixdata_t pixels(&object.meta, &object.list);
    // The constructor has already read the tables; parseFile is not needed for them.
    const std::vector<dcm_voi_lut_t>& luts = pixels.imageInfo.voiLuts;
    // Two records from three items: the one without data is skipped, so index 1 is the third item.
    ASSERT_EQ(luts.size(), 2u);
    EXPECT_EQ(luts[0].entries, (std::vector<unsigned short>{16, 5, 256, 48}));
    EXPECT_EQ(luts[0].firstMapped, 100);
    EXPECT_EQ(luts[0].bitsPerEntry, 16);
    // Smallest and largest come from searching all entries: 5 and 256 lie in the middle, between
    // 16 and 48.
    EXPECT_EQ(luts[0].smallestEntry, 5);
    EXPECT_EQ(luts[0].largestEntry, 256);
    EXPECT_EQ(luts[0].explanation, "SOFT");
    // The record is kept although its entries are empty, so code that uses a table has to check
    // for that first.
    EXPECT_TRUE(luts[1].entries.empty());
}
