// Pixels at both ends of their range, signed and unsigned, gray and colour, in every source form the importer
// recompresses (native, RLE, lossless JPEG): decoded by getFrame, handed to the JPEG 2000 encoder, written by the
// kit, and decoded again by pydicom, which must see the values that went in.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dicom/dcm_pixdata.h"
#include "dicom/dcm_recompress.h"
#include "tests/dicom/JpegLossless12.h"
#include "tests/dicom/PixelObjects.h"
#include "tests/dicom/PydicomSample.h"

using namespace brelam::kova;
using namespace pixeltest;

namespace
{

enum class Form
{
    Native,
    Rle,
    RleBitsStoredOnly, // a writer that keeps only the Bits Stored of each sample (-5 in 12 bits as 0x0FFB)
    JpegLossless12
};

struct SignedCase
{
    const char* name;
    Form form;
    int bitsStored;
    int samples; // 1 gray, 3 RGB
    bool isSigned;
    std::vector<long> values; // samples interleaved, repeated over the image
};

// Big enough that a code stream fits the room the encoder allows (1.5 times the pixel bytes).
constexpr int kColumns = 64;
constexpr int kRows = 16;

// Every sample of the image: the case's values over and over.
std::vector<long> Samples(const SignedCase& c)
{
    std::vector<long> samples(std::size_t(kColumns * kRows * c.samples));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = c.values[i % c.values.size()];
    return samples;
}

int BitsAllocated(const SignedCase& c)
{
    return c.bitsStored > 8 ? 16 : 8;
}

// The stored bit pattern of a value: two's complement in the allocated width (sign-extended, as most writers store
// it), or in Bits Stored only.
std::uint32_t Stored(const SignedCase& c, long value)
{
    const int width = c.form == Form::RleBitsStoredOnly ? c.bitsStored : BitsAllocated(c);
    return std::uint32_t(value) & ((1u << width) - 1);
}

std::string NativeBytes(const SignedCase& c)
{
    std::string bytes;
    for (long value : Samples(c))
    {
        bytes += char(Stored(c, value) & 0xFF);
        if (BitsAllocated(c) == 16)
            bytes += char(Stored(c, value) >> 8);
    }
    return bytes;
}

// PackBits of one byte plane as literal runs only (PS3.5 G.3), padded to even length.
std::string PackBitsLiteral(const std::string& plane)
{
    std::string packed;
    for (std::size_t at = 0; at < plane.size(); at += 128)
    {
        const std::size_t n = std::min<std::size_t>(128, plane.size() - at);
        packed += char(n - 1);
        packed += plane.substr(at, n);
    }
    if (packed.size() % 2)
        packed += char(0x80); // a no-op run
    return packed;
}

// One RLE frame: a segment per sample and byte, most significant byte first (PS3.5 G.2).
std::string RleFrame(const SignedCase& c)
{
    const int bytesPerSample = BitsAllocated(c) / 8;
    const std::vector<long> samples = Samples(c);
    const std::size_t pixels = samples.size() / std::size_t(c.samples);
    std::vector<std::string> segments;
    for (int sample = 0; sample < c.samples; ++sample)
        for (int byte = bytesPerSample - 1; byte >= 0; --byte)
        {
            std::string plane;
            for (std::size_t p = 0; p < pixels; ++p)
                plane +=
                    char((Stored(c, samples[p * std::size_t(c.samples) + std::size_t(sample)]) >> (8 * byte)) & 0xFF);
            segments.push_back(PackBitsLiteral(plane));
        }
    std::string header(64, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            header[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    put32(0, std::uint32_t(segments.size()));
    std::uint32_t offset = 64;
    for (std::size_t i = 0; i < segments.size(); ++i)
    {
        put32(4 + 4 * i, offset);
        offset += std::uint32_t(segments[i].size());
    }
    std::string frame = header;
    for (const std::string& segment : segments)
        frame += segment;
    return frame;
}

// Lossless JPEG has no sign: a signed sample travels as the bit pattern of its precision.
std::string JpegFrame(const SignedCase& c)
{
    std::vector<std::uint16_t> patterns;
    for (long value : Samples(c))
        patterns.push_back(std::uint16_t(std::uint32_t(value) & ((1u << c.bitsStored) - 1)));
    std::string frame = EncodeLossless12(patterns, kColumns, kRows, c.bitsStored);
    if (frame.size() % 2)
        frame += '\0';
    return frame;
}

void BuildSource(KitObject& object, const SignedCase& c)
{
    ImageAttributes a;
    a.rows = kRows;
    a.columns = kColumns;
    a.bitsAllocated = BitsAllocated(c);
    a.bitsStored = c.bitsStored;
    a.samples = c.samples;
    a.pixelRepresentation = c.isSigned ? 1 : 0;
    a.photometric = c.samples == 3 ? "RGB" : "MONOCHROME2";
    switch (c.form)
    {
    case Form::Native:
        BuildObject(object, UID_TS_EXPLICIT_LE, a, NativeBytes(c));
        break;
    case Form::Rle:
    case Form::RleBitsStoredOnly:
        BuildObject(object, UID_TS_RLE, a, Items({}, {RleFrame(c)}));
        break;
    case Form::JpegLossless12:
        BuildObject(object, UID_TS_JPEG_LOSSLESS_SV1, a, Items({}, {JpegFrame(c)}));
        break;
    }
    object.list.add(new DcElem(0x00080016, "1.2.840.10008.5.1.4.1.1.7"));
    object.list.add(new DcElem(0x00080018, "1.2.3.4.5"));
}

// The object's pixels recompressed to lossless JPEG 2000 (the working pixel file in dir) and the object written to
// the file written.
void RecompressAndWrite(KitObject& object, const testsupport::TempDir& dir, const std::string& written)
{
    dcm_pixdata_t source(&object.meta, &object.list);
    source.parseFile(false);
    dcm_pixdata_t target((dir / "pixels.tmp").string(), UID_TS_JPEG2000_LOSSLESS);
    RecompressToJpeg2000Lossless(source, target, {}, dcm_pixdata_t::J2K_AUTO, 1);
    target.add(&object.list, &object.meta);
    ASSERT_EQ(dirWriteFile(written.c_str(), &object.meta, &object.list), DC_OK);
}

} // namespace

TEST(SignedPixels_Recompression, PydicomSeesTheValuesThatWentIn)
{
    const std::vector<long> u8 = {0, 1, 127, 128, 254, 255, 0, 255};
    const std::vector<long> s8 = {-128, -127, -5, -1, 0, 1, 126, 127};
    const std::vector<long> u12 = {0, 1, 2047, 2048, 4094, 4095, 0, 4095};
    const std::vector<long> s12 = {-2048, -2047, -5, -1, 0, 1, 2046, 2047};
    const std::vector<long> u16 = {0, 1, 32767, 32768, 65534, 65535, 0, 65535};
    const std::vector<long> s16 = {-32768, -32767, -5, -1, 0, 1, 32766, 32767};
    const std::vector<long> rgb = {0,   255, 0, 255, 0, 255, 1,   2,   3,   254, 253, 252,
                                   128, 127, 0, 0,   0, 0,   255, 255, 255, 9,   99,  199};
    const SignedCase cases[] = {
        {"native u8", Form::Native, 8, 1, false, u8},
        {"native s8", Form::Native, 8, 1, true, s8},
        {"native u12", Form::Native, 12, 1, false, u12},
        {"native s12", Form::Native, 12, 1, true, s12},
        {"native u16", Form::Native, 16, 1, false, u16},
        {"native s16", Form::Native, 16, 1, true, s16},
        {"native rgb", Form::Native, 8, 3, false, rgb},
        {"rle u8", Form::Rle, 8, 1, false, u8},
        {"rle s8", Form::Rle, 8, 1, true, s8},
        {"rle u12", Form::Rle, 12, 1, false, u12},
        {"rle s12", Form::Rle, 12, 1, true, s12},
        {"rle s12 in 12 bits", Form::RleBitsStoredOnly, 12, 1, true, s12},
        {"rle u16", Form::Rle, 16, 1, false, u16},
        {"rle s16", Form::Rle, 16, 1, true, s16},
        {"rle rgb", Form::Rle, 8, 3, false, rgb},
        {"jpeg lossless u12", Form::JpegLossless12, 12, 1, false, u12},
        {"jpeg lossless s12", Form::JpegLossless12, 12, 1, true, s12},
    };
    for (const SignedCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string written = (dir / "out.dcm").string();
        {
            KitObject object;
            BuildSource(object, c);
            ASSERT_NO_FATAL_FAILURE(RecompressAndWrite(object, dir, written));
        }
        const PydicomSample sample = ReadWithPydicom(written);
        EXPECT_EQ(sample.info.at("transfer_syntax"), "1.2.840.10008.1.2.4.90");
        EXPECT_EQ(sample.Int("pixel_representation"), c.isSigned ? 1 : 0);
        EXPECT_EQ(sample.info.count("pixels_error"), 0u) << sample.info.at("pixels_error");
        EXPECT_EQ(sample.pixels, Samples(c));
    }
}

TEST(SignedPixels_Recompression, LosslessJpegFixturesKeepTheirNativeSourcesPixels)
{
    // Made from the native files with DCMTK (tests/fixtures/dicom/README.md): pydicom reads the recompressed
    // object as it reads the native source.
    const std::pair<const char*, const char*> fixtures[] = {{"s16_jpll.dcm", "s16_native.dcm"},
                                                            {"u12_jpll.dcm", "u12_native.dcm"}};
    for (const auto& [compressed, native] : fixtures)
    {
        SCOPED_TRACE(compressed);
        testsupport::TempDir dir;
        const std::string written = (dir / "out.dcm").string();
        {
            KitObject object;
            ReadObject(FixturePath(compressed), object, PixelPlace::Disk);
            ASSERT_NO_FATAL_FAILURE(RecompressAndWrite(object, dir, written));
        }
        const PydicomSample expected = ReadWithPydicom(FixturePath(native));
        const PydicomSample sample = ReadWithPydicom(written);
        ASSERT_FALSE(expected.pixels.empty());
        EXPECT_EQ(sample.info.count("pixels_error"), 0u);
        EXPECT_EQ(sample.Int("pixel_representation"), expected.Int("pixel_representation"));
        EXPECT_EQ(sample.pixels, expected.pixels);
    }
}
