#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/ParseDicom.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/dicomkit/DcFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
using namespace dcfixtures;

namespace
{

const Bytes kDataSet = cat({explicitElem(0x0008, 0x0060, "CS", "MR"), explicitElem(0x0010, 0x0010, "PN", "DOE^JOHN")});

// A Part 10 image whose group 0002 is given element by element.
Bytes withGroup2(const Bytes& group2, const Bytes& dataSet)
{
    Bytes image(128, 0);
    image.insert(image.end(), {'D', 'I', 'C', 'M'});
    return cat({image, group2, dataSet});
}

TEST(ParseDicom_Meta, ReadsGroup2AndTheDataSet)
{
    const Bytes image = part10("1.2.840.10008.1.2.1", kDataSet);
    DcElemList list;
    Meta m;
    ASSERT_EQ(ParseDicom(image.data(), image.size(), &list, &m.meta), 1);
    EXPECT_EQ(m.meta.transferSyntax, UID_TS_EXPLICIT_LE);
    EXPECT_EQ(m.meta.version, 1);
    EXPECT_STREQ(m.meta.sopInstanceUid, "1.2.3.4");
    EXPECT_STREQ(m.meta.srcAeTitle, "VOZIDIV"); // none in the file
    EXPECT_EQ(list.count(), 2u);
}

struct VersionCase
{
    const char* name;
    Bytes version; // the (0002,0001) element, or nothing
    std::uint16_t expected;
};

TEST(ParseDicom_Meta, VersionForms)
{
    const Bytes ts = explicitElem(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1\0", 20));
    const VersionCase cases[] = {
        {"missing", {}, 1},
        {"00 01", explicitElem(0x0002, 0x0001, "OB", std::string("\0\1", 2)), 1},
        {"01 00", explicitElem(0x0002, 0x0001, "OB", std::string("\1\0", 2)), 256},
        {"00 02", explicitElem(0x0002, 0x0001, "OB", std::string("\0\2", 2)), 2},
    };
    for (const VersionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes image = withGroup2(cat({c.version, ts}), kDataSet);
        DcElemList list;
        Meta m;
        const testsupport::LogCapture capture;
        EXPECT_EQ(ParseDicom(image.data(), image.size(), &list, &m.meta), 1); // read all the same
        EXPECT_EQ(m.meta.version, c.expected);
        EXPECT_EQ(list.count(), 2u);
        const std::string log = capture.Text();
        EXPECT_EQ(log.find("WARNING: Missing or Invalid T_0002_0001_fileMetaInformationVersion") != std::string::npos,
                  c.version.empty())
            << log;
        EXPECT_EQ(log.find("ERROR: Invalid or unsupported version 0x0002") != std::string::npos, c.expected == 2)
            << log;
    }
}

TEST(ParseDicom_Meta, WalkStopsAtTheBufferEnd)
{
    Bytes overrun = explicitElem(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1\0");
    overrun[6] = 0xFF; // claims 255 bytes in a buffer that ends sooner
    const Bytes image = withGroup2(overrun, {});
    DcElemList list;
    Meta m;
    EXPECT_EQ(ParseDicom(image.data(), image.size(), &list, &m.meta), 0);
    Bytes longVr = explicitElem(0x0002, 0x0102, "OB", "ab");
    longVr[8] = 0xFF; // a 4-byte length VR
    const Bytes image2 = withGroup2(longVr, {});
    EXPECT_EQ(ParseDicom(image2.data(), image2.size(), &list, &m.meta), 0);
}

TEST(ParseDicom_Meta, UnknownSopClassKeepsItsText)
{
    const Bytes image = part10("1.2.840.10008.1.2.1", kDataSet, "1.2.3.4.5.6.7");
    DcElemList list;
    Meta m;
    ASSERT_EQ(ParseDicom(image.data(), image.size(), &list, &m.meta), 1);
    EXPECT_EQ(m.meta.sopClass, UID_UNKNOWN);
    unsigned char* out = nullptr;
    std::uint64_t length = 0;
    ASSERT_EQ(ElemListToBuffer(&list, &m.meta, &out, &length, nullptr), 1);
    DcElemList back;
    Meta again;
    ASSERT_EQ(ParseDicom(out, length, &back, &again.meta), 1);
    EXPECT_STREQ(again.meta.sopClassUid, "1.2.3.4.5.6.7");
    std::free(out);
}

TEST(ParseDicom_Bare, DataSetWithoutMetaDecodes)
{
    const Bytes implicit = cat({implicitElem(0x0008, 0x0060, "MR"), implicitElem(0x0010, 0x0010, "DOE^JOHN")});
    DcElemList list;
    Meta m;
    const testsupport::LogCapture capture;
    ASSERT_EQ(ParseDicom(implicit.data(), implicit.size(), &list, &m.meta), 1);
    EXPECT_NE(capture.Text().find("ERROR: File Meta Information Missing"), std::string::npos);
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(m.meta.transferSyntax, UID_TS_IMPLICIT_LE);
    EXPECT_EQ(ParseDicom(implicit.data(), 0, &list, &m.meta), 0);
    const Bytes garbage = {0x08, 0x00, 0x60, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2};
    DcElemList bad;
    EXPECT_EQ(ParseDicom(garbage.data(), garbage.size(), &bad, &m.meta), 0);
}

// A whole image cut at one place, or with bytes added, read by every reader of the kit and by ParseDicom.
struct CutCase
{
    const char* name;
    std::size_t length; // of the image kept (SIZE_MAX: the whole image)
    Bytes appended;
    int result; // what the kit's readers return
};

TEST(ParseDicom_Readers, EveryReaderAgreesOnCutAndPaddedImages)
{
    const Bytes dataSet = cat({explicitElem(0x0008, 0x0018, "UI", std::string("1.2.3.4\0", 8)), kDataSet});
    const Bytes image = part10("1.2.840.10008.1.2.1", dataSet);
    const std::size_t metaEnd = image.size() - dataSet.size();
    const std::size_t lastElement = image.size() - kDataSet.size() + 10; // (0010,0010) starts here
    const CutCase cases[] = {
        {"whole", SIZE_MAX, {}, DC_OK},
        {"zero padding after the last element", SIZE_MAX, Bytes(5, 0), DC_WARN_TRAILING_PADDING},
        {"right after DICM", 132, {}, DC_ERR_NO_ELEMENTS},
        {"inside a group 0002 header", 136, {}, DC_ERR_TRUNCATED},
        {"right after group 0002", metaEnd, {}, DC_ERR_NO_ELEMENTS},
        {"3 bytes into the first element header", metaEnd + 3, {}, DC_ERR_TRUNCATED},
        {"7 bytes into the last element header", lastElement + 7, {}, DC_ERR_TRUNCATED},
        {"inside the last value", image.size() - 2, {}, DC_ERR_TRUNCATED},
        {"a stray non-zero byte after the last element", SIZE_MAX, Bytes{0, 0, 7}, DC_ERR_TRUNCATED},
    };
    testsupport::TempDir dir;
    for (const CutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes cut(image.begin(), image.begin() + std::ptrdiff_t(std::min(c.length, image.size())));
        cut.insert(cut.end(), c.appended.begin(), c.appended.end());
        const auto path = testsupport::WriteFile(dir / "cut.dcm", std::string(cut.begin(), cut.end()));
        {
            Meta m;
            DcElemList list;
            EXPECT_EQ(dirReadFile(path.c_str(), &m.meta, &list), c.result);
        }
        {
            Meta m;
            DcElemList list;
            std::uint64_t offset = 0;
            std::uint32_t length = 0;
            EXPECT_EQ(dirReadNonPixelElem(path.c_str(), &m.meta, &list, &offset, &length), c.result);
        }
        {
            Meta m;
            DcElemList list;
            EXPECT_EQ(dirReadBuffer(cut.data(), cut.size(), &m.meta, &list), c.result);
        }
        Meta m;
        DcElemList list;
        const testsupport::LogCapture capture;
        EXPECT_EQ(ParseDicom(cut.data(), cut.size(), &list, &m.meta), dcDecodedWell(c.result) ? 1 : 0);
        if (c.result == DC_ERR_NO_ELEMENTS)
        {
            EXPECT_NE(capture.Text().find("ERROR: No data elements after the File Meta Information"),
                      std::string::npos);
        }
    }
}

TEST(ParseDicom_Readers, StaleMetaGroupLengthIsWalkedPastByBothReaders)
{
    Bytes image = part10("1.2.840.10008.1.2.1", kDataSet);
    image[140] = 14; // (0002,0000) now ends right after (0002,0001), before the transfer syntax
    image[141] = image[142] = image[143] = 0;
    Meta m;
    DcElemList list;
    ASSERT_EQ(ParseDicom(image.data(), image.size(), &list, &m.meta), 1);
    EXPECT_EQ(m.meta.transferSyntax, UID_TS_EXPLICIT_LE);
    EXPECT_EQ(list.count(), 2u);
    testsupport::TempDir dir;
    const auto path = testsupport::WriteFile(dir / "stale.dcm", std::string(image.begin(), image.end()));
    Meta fromFile;
    DcElemList fileList;
    ASSERT_EQ(dirReadFile(path.c_str(), &fromFile.meta, &fileList), DC_OK);
    EXPECT_EQ(fromFile.meta.transferSyntax, UID_TS_EXPLICIT_LE);
    EXPECT_EQ(fileList.count(), 2u);
    EXPECT_EQ(fileList.getElem(0x00020010), nullptr);
}

TEST(ElemListToBuffer_Empty, ADataSetOfMetaGroupsOnlyIsNoImage)
{
    DcElemList list;
    list.add(new DcElem(0x00041130, "CD1"));
    Meta m;
    dirMetaSetTransferSyntax(&m.meta, "1.2.840.10008.1.2.1");
    unsigned char* out = nullptr;
    std::uint64_t length = 0;
    EXPECT_EQ(ElemListToBuffer(&list, &m.meta, &out, &length, nullptr), 0);
    EXPECT_EQ(out, nullptr);
    // With one element of its own it is an image.
    list.add(new DcElem(0x00100010, "DOE^JOHN"));
    ASSERT_EQ(ElemListToBuffer(&list, &m.meta, &out, &length, nullptr), 1);
    std::free(out);
}

TEST(ParseDicom_Delimiters, DoubledTrailingDelimiterIsDropped)
{
    const Bytes image = part10("1.2.840.10008.1.2.1",
                               cat({kDataSet, tagAndLength(0xFFFE, 0xE0DD, 0), tagAndLength(0xFFFE, 0xE0DD, 0)}));
    DcElemList list;
    Meta m;
    ASSERT_EQ(ParseDicom(image.data(), image.size(), &list, &m.meta), 1);
    EXPECT_EQ(list.count(), 3u); // one stray delimiter kept, for the caller to remove
}

TEST(ElemListEncodedSize_Groups, MetaGroupsGoAndOthersStay)
{
    DcElemList list;
    list.add(new DcElem(0x00020010, "1.2.840.10008.1.2"));
    list.add(new DcElem(0x00041130, "CD"));
    list.add(new DcElem(0x00080060, "CT"));
    Meta m;
    m.meta.transferSyntax = UID_TS_EXPLICIT_LE;
    std::strcpy(m.meta.implementationClassUid, "9.9.9");
    DcElemList group2;
    std::uint64_t dataLength = 0, metaLength = 0, onDisk = 7;
    const std::uint64_t total = ElemListEncodedSize(&list, &m.meta, &group2, &dataLength, &metaLength, &onDisk);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_NE(list.getElem(0x00080060), nullptr);
    EXPECT_EQ(total, dataLength + metaLength + 132);
    EXPECT_EQ(onDisk, 0u);
    std::string impl;
    group2.getValue(0x00020012, impl, 0);
    EXPECT_EQ(impl, "1.3.6.1.4.1.11157");
    group2.getValue(0x00020013, impl, 0);
    EXPECT_EQ(impl, "VOZIDIV");
}

TEST(ElemListToBuffer_PixelRegion, WrittenInPlaceWithWhatFollows)
{
    testsupport::TempDir dir;
    // A source file whose pixels are followed by a padding element.
    const Bytes source = part10("1.2.840.10008.1.2.1", cat({kDataSet, explicitElem(0x7FE0, 0x0010, "OB", "PIXELS"),
                                                            explicitElem(0xFFFC, 0xFFFC, "OB", std::string(4, '\0'))}));
    const auto path = testsupport::WriteFile(dir / "src.dcm", std::string(source.begin(), source.end()));
    DcElemList list;
    Meta m;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    ASSERT_EQ(dirReadNonPixelElem(path.c_str(), &m.meta, &list, &offset, &length), DC_OK);
    list.add(new DcElem(DC_TAG_PIXEL_DATA, path.string(), offset, length, m.meta.transferSyntax, DC_VR_OB));

    unsigned char* out = nullptr;
    std::uint64_t outLength = 0;
    ASSERT_EQ(ElemListToBuffer(&list, &m.meta, &out, &outLength, nullptr), 1);
    DcElemList back;
    Meta again;
    ASSERT_EQ(ParseDicom(out, outLength, &back, &again.meta), 1);
    std::string pixels;
    back.getValue(DC_TAG_PIXEL_DATA, pixels, 0);
    std::vector<std::uint8_t> raw;
    back.getElem(DC_TAG_PIXEL_DATA)->getRawValue(raw);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), "PIXELS");
    EXPECT_NE(back.getElem(0xFFFCFFFC), nullptr);

    std::ostringstream stream;
    ASSERT_EQ(ElemListToBuffer(&list, &m.meta, nullptr, nullptr, &stream), 1);
    EXPECT_EQ(stream.str(), std::string(reinterpret_cast<char*>(out), outLength));
    std::free(out);

    // The pixel file gone: a failure, and the caller's pointer stays as it was.
    std::filesystem::remove(path);
    unsigned char* untouched = reinterpret_cast<unsigned char*>(&outLength);
    EXPECT_EQ(ElemListToBuffer(&list, &m.meta, &untouched, &outLength, nullptr), 0);
    EXPECT_EQ(untouched, reinterpret_cast<unsigned char*>(&outLength));
}

} // namespace
