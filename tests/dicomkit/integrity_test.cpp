// What the kit refuses rather than reads or writes as something else: pixel data whose form does not fit the
// transfer syntax, text on a sequence tag, and data sets that hold no object.
#include <gtest/gtest.h>

#include <filesystem>

#include <zlib.h>

#include "platform/dicomkit/DcElemSq.h"
#include "platform/dicomkit/DcFile.h"
#include "platform/dicomkit/DcInflate.h"
#include "tests/dicomkit/DcFixtures.h"
#include "tests/support/TempDir.h"

using namespace dcfixtures;

namespace
{

const Bytes kName = explicitElem(0x0010, 0x0010, "PN", "DOE^JOHN");
// An offset table and one fragment, without the sequence delimiter.
const Bytes kItems =
    cat({tagAndLength(0xFFFE, 0xE000, 0), tagAndLength(0xFFFE, 0xE000, 4), Bytes{0xFF, 0xD8, 0xFF, 0xD9}});

TEST(DcIntegrity_PixelForm, ItemsInANativeSyntaxAreRefusedByEveryReader)
{
    testsupport::TempDir dir;
    const Bytes image =
        part10("1.2.840.10008.1.2.1",
               cat({kName, undefinedExplicit(0x7FE0, 0x0010, "OB"), kItems, tagAndLength(0xFFFE, 0xE0DD, 0)}));
    const auto path = testsupport::WriteFile(dir / "a.dcm", str(image));
    {
        Meta m;
        DcElemList list;
        EXPECT_EQ(dirReadFile(path.c_str(), &m.meta, &list), DC_ERR_ENCAPSULATED);
        EXPECT_EQ(list.getElem(DC_TAG_PIXEL_DATA), nullptr);
    }
    {
        Meta m;
        DcElemList list;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        EXPECT_EQ(dirReadNonPixelElem(path.c_str(), &m.meta, &list, &offset, &length), DC_ERR_ENCAPSULATED);
        EXPECT_EQ(length, 0u);
    }
    // The same items under a compressed syntax are what such a syntax holds.
    const Bytes good =
        part10("1.2.840.10008.1.2.4.50",
               cat({kName, undefinedExplicit(0x7FE0, 0x0010, "OB"), kItems, tagAndLength(0xFFFE, 0xE0DD, 0)}));
    Meta m;
    DcElemList list;
    EXPECT_EQ(dirReadBuffer(good.data(), good.size(), &m.meta, &list), DC_OK);
}

// Pixel data left on disk and put back as a file region, the way the importer rebuilds an object.
struct RegionCase
{
    const char* name;
    Bytes value;
    int written;
};

TEST(DcIntegrity_PixelForm, AFileRegionIsWrittenAsItemsOnlyWhenItHoldsItems)
{
    testsupport::TempDir dir;
    const RegionCase cases[] = {
        {"items", kItems, DC_OK},
        {"native samples", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, DC_ERR_ENCAPSULATED},
        {"shorter than an item header", Bytes{1, 2}, DC_ERR_ENCAPSULATED},
    };
    for (const RegionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto source = testsupport::WriteFile(dir / "pixels.bin", str(c.value));
        Meta m;
        dirMetaSetTransferSyntax(&m.meta, "1.2.840.10008.1.2.4.50");
        DcElemList list;
        list.add(new DcElem(0x00100010, "DOE^JOHN"));
        list.add(new DcElem(DC_TAG_PIXEL_DATA, source.string(), 0, c.value.size(), UID_TS_JPEG_BASELINE));
        const auto out = dir / "out.dcm";
        std::filesystem::remove(out);
        EXPECT_EQ(dirWriteFile(out.c_str(), &m.meta, &list), c.written);
        if (c.written != DC_OK)
        {
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        Meta back;
        DcElemList reread;
        ASSERT_EQ(dirReadFile(out.c_str(), &back.meta, &reread), DC_OK);
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(reread.getElem(DC_TAG_PIXEL_DATA)->getRawValue(bytes), DC_OK);
        EXPECT_EQ(bytes, c.value);
    }
}

TEST(DcIntegrity_Sequence, TextOnASequenceTagIsRefusedAndNeverWritten)
{
    // Referenced Image Sequence (0008,1140) is SQ in the dictionary.
    DcElem text(0x00081140, "1.2.3");
    EXPECT_EQ(text.getVr(), DC_VR_SQ);
    EXPECT_EQ(text.getResult(), DC_ERR_WRONG_VR);
    EXPECT_FALSE(text.hasValue());
    EXPECT_EQ(text.addValue("4.5.6"), DC_ERR_WRONG_VR);
    EXPECT_EQ(DcElem(0x00081140, std::int32_t(7)).getResult(), DC_ERR_WRONG_VR);

    // Bytes given as the value of an SQ element that is no sequence: the writer refuses the data set.
    testsupport::TempDir dir;
    for (const char* ts : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"})
    {
        SCOPED_TRACE(ts);
        Meta m;
        dirMetaSetTransferSyntax(&m.meta, ts);
        DcElemList list;
        list.add(new DcElem(0x00100010, "DOE^JOHN"));
        const std::string bytes = "1.2.3";
        list.add(new DcElem(0x00081140, static_cast<const void*>(bytes.data()), bytes.size(), UID_TS_EXPLICIT_LE));
        const auto out = dir / "out.dcm";
        std::filesystem::remove(out);
        EXPECT_EQ(dirWriteFile(out.c_str(), &m.meta, &list), DC_ERR_WRONG_VR);
        EXPECT_FALSE(std::filesystem::exists(out));
        // Without a value it is an empty sequence, which every reader follows.
        list.add(new DcElem(0x00081140, static_cast<const void*>(bytes.data()), 0, UID_TS_EXPLICIT_LE));
        ASSERT_EQ(dirWriteFile(out.c_str(), &m.meta, &list), DC_OK);
        Meta back;
        DcElemList reread;
        ASSERT_EQ(dirReadFile(out.c_str(), &back.meta, &reread), DC_OK);
        DcElemSq* sequence = nullptr;
        ASSERT_EQ(reread.getSeq(0x00081140, &sequence), DC_OK);
        EXPECT_EQ(sequence->getItemCount(), 0u);
    }
}

struct ObjectCase
{
    const char* name;
    Bytes dataSet;
    int read;
    int check;
};

TEST(DcIntegrity_Object, NoElementsAndNoSopInstanceUidAreToldApart)
{
    const Bytes uid = explicitElem(0x0008, 0x0018, "UI", std::string("1.2.3.4\0", 8));
    const ObjectCase cases[] = {
        {"an object", cat({uid, kName}), DC_OK, DC_OK},
        {"no SOP Instance UID", kName, DC_OK, DC_ERR_NO_SOP_INSTANCE},
        {"an empty SOP Instance UID", cat({explicitElem(0x0008, 0x0018, "UI", ""), kName}), DC_OK,
         DC_ERR_NO_SOP_INSTANCE},
        {"nothing after group 0002", {}, DC_ERR_NO_ELEMENTS, DC_ERR_NO_ELEMENTS},
        {"zero padding only", Bytes(6, 0), DC_ERR_NO_ELEMENTS, DC_ERR_NO_ELEMENTS},
        {"group 0002 again only", explicitElem(0x0002, 0x0016, "AE", "AE"), DC_ERR_NO_ELEMENTS, DC_ERR_NO_ELEMENTS},
        {"a stray delimiter only", tagAndLength(0xFFFE, 0xE0DD, 0), DC_ERR_NO_ELEMENTS, DC_ERR_NO_ELEMENTS},
    };
    for (const ObjectCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes image = part10("1.2.840.10008.1.2.1", c.dataSet);
        Meta m;
        DcElemList list;
        EXPECT_EQ(dirReadBuffer(image.data(), image.size(), &m.meta, &list), c.read);
        EXPECT_EQ(dirCheckObject(&list), c.check);
    }
}

TEST(DcIntegrity_Meta, ABigEndianDataSetThatReadsAsGroup0002StaysTheDataSet)
{
    // Group 0200 in big endian is the bytes 02 00, which read as group 0002 in the meta's byte order: the declared
    // group length, which names a big endian syntax, says where the meta ends.
    const Bytes image = part10("1.2.840.10008.1.2.2", cat({explicitElem(0x0010, 0x0010, "PN", "DOE^JOHN", true),
                                                           explicitElem(0x0200, 0x0800, "UN", "", true)}));
    const Bytes first = part10("1.2.840.10008.1.2.2", cat({explicitElem(0x0200, 0x0800, "UN", "", true),
                                                           explicitElem(0x0010, 0x0010, "PN", "DOE^JOHN", true)}));
    for (const Bytes* bytes : {&image, &first})
    {
        Meta m;
        DcElemList list;
        EXPECT_EQ(dirReadBuffer(bytes->data(), bytes->size(), &m.meta, &list), DC_OK);
        EXPECT_EQ(m.meta.transferSyntax, UID_TS_EXPLICIT_BE);
        ASSERT_EQ(list.count(), 2u);
        EXPECT_NE(list.getElem(0x02000800), nullptr);
    }
}

// Raw deflate of the bytes.
Bytes deflated(const Bytes& plain)
{
    Bytes packed(compressBound(uLong(plain.size())) + 64);
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = const_cast<Bytef*>(plain.data());
    zs.avail_in = uInt(plain.size());
    zs.next_out = packed.data();
    zs.avail_out = uInt(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    return packed;
}

TEST(DcIntegrity_Deflate, InflatingStopsAtTheCap)
{
    // 64 MiB of zeros in one value, a few dozen KiB deflated; the cap is 1 MiB.
    Bytes plain = cat({kName, explicitElem(0x0009, 0x1010, "OB", "")});
    const std::uint32_t huge = 64u << 20;
    for (int i = 0; i < 4; ++i)
        plain[plain.size() - 4 + std::size_t(i)] = std::uint8_t(huge >> (8 * i));
    plain.resize(plain.size() + huge);
    const Bytes packed = deflated(plain);
    dirSetMaxFileSize(1u << 20);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(dcInflate(packed.data(), packed.size(), out), DC_ERR_TOO_LARGE);
    EXPECT_LE(out.size(), std::size_t(1) << 20);
    const Bytes image = part10("1.2.840.10008.1.2.1.99", packed);
    Meta m;
    DcElemList list;
    EXPECT_EQ(dirReadBuffer(image.data(), image.size(), &m.meta, &list), DC_ERR_TOO_LARGE);
    dirSetMaxFileSize(0xFFFFFFFF);
}

} // namespace
