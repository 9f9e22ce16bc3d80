/*
 * Reads and writes whole DICOM files and DICOMDIR folders, and checks result codes, meta fields,
 * elements and bytes on disk. Most tests build a small image with sampleFile, put it in a TempDir
 * and pass its path to the dir functions; others read the pydicom samples under kSamples. A reader
 * fills a meta and an element list, and both can go back through the writer, with pixel data held
 * as bytes or as a region of a file. The size limit and the umask outlive the call that sets them,
 * so a test that tightens them has to put them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "platform/dicomkit/DcDirDicomDir.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/dicomkit/DcFixtures.h"
#include "tests/support/TempDir.h"

using namespace dcfixtures;

namespace
{

const std::string kSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

// A Part 10 file: a name, 4 bytes of native pixel data, then a trailing padding element after the pixels.
Bytes sampleFile()
{
    // The UID names explicit VR little endian, matching how the elements are encoded. Bits
    // Allocated of 8 makes the pixels come back as OB after a rewrite, and the element behind the
    // pixels shows whether a reader that skips them carries on.
    return part10("1.2.840.10008.1.2.1",
                  cat({explicitElem(0x0010, 0x0010, "PN", "DOE^JOHN"), explicitElem(0x0028, 0x0100, "US", u16le(8)),
                       explicitElem(0x7FE0, 0x0010, "OB", "\x11\x22\x33\x44"),
                       explicitElem(0xFFFC, 0xFFFC, "OB", std::string(6, '\0'))}));
}

TEST(DcFile_Read, WholeFileAndMeta)
{
    testsupport::TempDir dir;
    const auto path = testsupport::WriteFile(dir / "a.dcm", str(sampleFile()));
    Meta m;
    DcElemList list;
    ASSERT_EQ(dirReadFile(path.c_str(), &m.meta, &list), DC_OK);
    EXPECT_EQ(m.meta.transferSyntax, UID_TS_EXPLICIT_LE);
    EXPECT_EQ(m.meta.version, 1);
    EXPECT_STREQ(m.meta.sopInstanceUid, "1.2.3.4");
    EXPECT_STREQ(m.meta.sopClassUid, "1.2.840.10008.5.1.4.1.1.7");
    // Name, Bits Allocated, pixel data and padding; the meta elements are not counted.
    EXPECT_EQ(list.count(), 4u);
    EXPECT_EQ(list.getElem(DC_TAG_PIXEL_DATA)->getRawValue().getLength(), 4u);
    EXPECT_EQ(list.getElem(0x00020010), nullptr); // group 0002 stays in the meta
}

// Pixel data left on disk is only ever a region inside the file: a file that ends inside it is truncated.
TEST(DcFile_Read, NonPixelRefusesPixelDataThatRunsPastTheEndOfTheFile)
{
    testsupport::TempDir dir;
    const std::string image = str(sampleFile());
    const auto whole = testsupport::WriteFile(dir / "whole.dcm", image);
    Meta m;
    DcElemList list;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    ASSERT_EQ(dirReadNonPixelElem(whole.c_str(), &m.meta, &list, &offset, &length), DC_OK);
    // offset + length is the first byte behind the pixels, so stopping one short of it leaves 3 of
    // the 4 pixel bytes while the element still declares 4.
    const auto cut = testsupport::WriteFile(dir / "cut.dcm", image.substr(0, offset + length - 1));
    Meta cutMeta;
    DcElemList cutList;
    // length still holds 4 from the first call, so the zero below proves that a failed read resets
    // it.
    EXPECT_EQ(dirReadNonPixelElem(cut.c_str(), &cutMeta.meta, &cutList, &offset, &length), DC_ERR_TRUNCATED);
    EXPECT_EQ(length, 0u);
}

TEST(DcFile_Read, NonPixelLeavesThePixelsOnDiskAndReadsWhatFollows)
{
    testsupport::TempDir dir;
    const Bytes image = sampleFile();
    const auto path = testsupport::WriteFile(dir / "a.dcm", str(image));
    Meta m;
    DcElemList list;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    ASSERT_EQ(dirReadNonPixelElem(path.c_str(), &m.meta, &list, &offset, &length), DC_OK);
    EXPECT_EQ(list.getElem(DC_TAG_PIXEL_DATA), nullptr);
    EXPECT_NE(list.getElem(0xFFFCFFFC), nullptr);
    ASSERT_EQ(length, 4u);
    // The offset counts from the start of the file, preamble and meta included, so it indexes the
    // image directly.
    EXPECT_EQ(std::memcmp(image.data() + offset, "\x11\x22\x33\x44", 4), 0);

    // The region put back and the file saved in place: the pixels are read before the file is replaced.
    list.add(new DcElem(DC_TAG_PIXEL_DATA, path.string(), offset, length, m.meta.transferSyntax));
    // The new name has 9 characters, padded to 10, where the old one had 8, so the data in front
    // of the pixels changes size. The recorded offset holds for the old file only.
    list.add(new DcElem(0x00100010, "SMITH^ANN"));
    ASSERT_EQ(dirWriteFile(path.c_str(), &m.meta, &list), DC_OK);
    Meta again;
    DcElemList back;
    ASSERT_EQ(dirReadFile(path.c_str(), &again.meta, &back), DC_OK);
    std::vector<std::uint8_t> pixels;
    ASSERT_EQ(back.getElem(DC_TAG_PIXEL_DATA)->getRawValue(pixels), DC_OK);
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(back.getElem(DC_TAG_PIXEL_DATA)->getVr(), DC_VR_OB); // 8-bit pixels
    EXPECT_NE(back.getElem(0xFFFCFFFC), nullptr);
}

TEST(DcFile_Read, BareDataSetsInEverySyntax)
{
    testsupport::TempDir dir;
    // Without a meta there is no transfer syntax to look up; the reader has to work it out from
    // the data set and report it.
    const std::pair<const char*, DICT_UID> cases[] = {
        {"ExplVR_LitEndNoMeta.dcm", UID_TS_EXPLICIT_LE},
        {"ExplVR_BigEndNoMeta.dcm", UID_TS_EXPLICIT_BE},
        {"rtstruct.dcm", UID_TS_IMPLICIT_LE},
    };
    for (const auto& [name, ts] : cases)
    {
        Meta m;
        DcElemList list;
        EXPECT_EQ(dirReadFile((kSamples + name).c_str(), &m.meta, &list), DC_OK) << name;
        EXPECT_EQ(m.meta.transferSyntax, ts) << name;
        EXPECT_GT(list.count(), 10u) << name;
    }
}

TEST(DcFile_Read, OpenSizeAndMetaErrors)
{
    testsupport::TempDir dir;
    Meta m;
    DcElemList list;
    EXPECT_EQ(dirReadFile((dir / "missing.dcm").c_str(), &m.meta, &list), DC_ERR_CANNOT_OPEN);
    EXPECT_EQ(dirReadFile(dir.path().c_str(), &m.meta, &list), DC_ERR_CANNOT_OPEN);
    const auto path = testsupport::WriteFile(dir / "a.dcm", str(sampleFile()));
    // Below the 132 bytes that the preamble and the DICM mark take, so the sample is over the
    // limit whatever elements it holds.
    dirSetMaxFileSize(100);
    EXPECT_EQ(dirReadFile(path.c_str(), &m.meta, &list), DC_ERR_TOO_LARGE);
    // The limit stays in force after the call; left at 100 it would make reads in later tests
    // fail.
    dirSetMaxFileSize(0xFFFFFFFF);
    const auto bare = testsupport::WriteFile(dir / "b.dcm", str(explicitElem(0x0008, 0x0060, "CS", "MR")));
    EXPECT_EQ(dirReadFileMetaInfo(bare.c_str(), &m.meta), DC_ERR_NO_DICM);
    const auto empty = testsupport::WriteFile(dir / "empty.dcm", "");
    // An empty file is reported as an error, not as a good data set without elements.
    EXPECT_EQ(dirReadFile(empty.c_str(), &m.meta, &list), DC_ERR_NO_DICM);
    EXPECT_EQ(dirReadFileMetaInfo(path.c_str(), &m.meta), DC_OK);
}

TEST(DcFile_Read, TruncatedFileKeepsTheElementsBeforeTheDamage)
{
    Meta m;
    DcElemList list;
    // An error result does not mean an empty list: what came before the cut is kept and the
    // incomplete pixel element is left out. Callers must look at the result, not at the count.
    EXPECT_EQ(dirReadFile((kSamples + "MR_truncated.dcm").c_str(), &m.meta, &list), DC_ERR_TRUNCATED);
    EXPECT_GT(list.count(), 50u);
    EXPECT_EQ(list.getElem(DC_TAG_PIXEL_DATA), nullptr);
}

TEST(DcFile_Read, DeflatedFileFillsTheSyntaxEvenForTheNonPixelReader)
{
    Meta m;
    DcElemList list;
    std::uint64_t offset = 0;
    std::uint32_t length = 7;
    // The data set is compressed as one stream, so its pixels have no plain byte range in the file
    // to report. Length starts at 7 so that the zero has to come from the call.
    ASSERT_EQ(dirReadNonPixelElem((kSamples + "image_dfl.dcm").c_str(), &m.meta, &list, &offset, &length), DC_OK);
    EXPECT_EQ(m.meta.transferSyntax, UID_TS_DEFLATED_LE);
    EXPECT_EQ(length, 0u); // the pixels are in the list
    EXPECT_NE(list.getElem(DC_TAG_PIXEL_DATA), nullptr);
}

TEST(DcFile_MetaBuffer, ReturnsTheMetaLength)
{
    const Bytes image = sampleFile();
    Meta m;
    std::uint64_t metaLength = 0;
    ASSERT_EQ(dirReadFileMetaInfoFromBuffer(image.data(), image.size(), &m.meta, &metaLength), DC_OK);
    // The first element of the data set as encoded. Finding it at metaLength shows that this
    // length counts from the start of the buffer, preamble included.
    const Bytes dataStart = explicitElem(0x0010, 0x0010, "PN", "DOE^JOHN");
    ASSERT_LT(metaLength + dataStart.size(), image.size());
    EXPECT_EQ(std::memcmp(image.data() + metaLength, dataStart.data(), dataStart.size()), 0);
    Bytes noMagic = image;
    noMagic[128] = 'X';
    EXPECT_EQ(dirReadFileMetaInfoFromBuffer(noMagic.data(), noMagic.size(), &m.meta, &metaLength), DC_ERR_NO_DICM);
}

TEST(DcFile_Write, MetaDefaultsVersionAndUnknownSopClassText)
{
    Meta m;
    m.meta.version = 256;                       // whatever the number, 00 01 is written
    dirMetaSetSopClass(&m.meta, "1.2.3.999.1"); // not in the dictionary: kept as text
    EXPECT_EQ(m.meta.sopClass, UID_UNKNOWN);
    std::strcpy(m.meta.sopInstanceUid, "1.2.3.999.2");
    m.meta.transferSyntax = UID_TS_IMPLICIT_LE;
    DcElemList list;
    list.add(new DcElem(0x00100010, "X"));
    std::vector<std::uint8_t> image;
    ASSERT_EQ(dirWriteBuffer(image, &m.meta, &list), DC_OK);
    // The length is computed apart from the writing and has to count padding too: the one
    // character name X takes 2 bytes.
    EXPECT_EQ(image.size(), dirGetFileLength(&m.meta, &list));
    Meta back;
    DcElemList data;
    ASSERT_EQ(dirReadBuffer(image.data(), image.size(), &back.meta, &data), DC_OK);
    EXPECT_EQ(back.meta.version, 1);
    EXPECT_STREQ(back.meta.sopClassUid, "1.2.3.999.1");
    EXPECT_STREQ(back.meta.implementationClassUid, kDcImplementationClassUid);
    EXPECT_STREQ(back.meta.implementationVersionName, kDcImplementationVersionName);
    EXPECT_EQ(back.meta.transferSyntax, UID_TS_IMPLICIT_LE);
    std::ostringstream stream;
    ASSERT_EQ(dirWriteStream(stream, &m.meta, &list), DC_OK);
    EXPECT_EQ(stream.str(), std::string(image.begin(), image.end()));
}

TEST(DcFile_Write, FailuresLeaveTheOldFile)
{
    testsupport::TempDir dir;
    const auto path = testsupport::WriteFile(dir / "a.dcm", "old");
    Meta m;
    m.meta.transferSyntax = UID_TS_JPEG_BASELINE;
    DcElemList list;
    // An item header in little endian, tag (FFFE,E000) with length 0. It stands for an empty
    // offset table, so the value has the encapsulated form.
    const std::uint8_t items[8] = {0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0};
    list.add(new DcElem(DC_TAG_PIXEL_DATA, items, 8, UID_TS_JPEG_BASELINE));
    list.add(new DcElem(0x00091001, dir.path().string() + "/gone", 0, 100, UID_TS_EXPLICIT_LE, DC_VR_OB));
    EXPECT_EQ(dirWriteFile(path.c_str(), &m.meta, &list), DC_ERR_READ);
    EXPECT_EQ(testsupport::ReadFile(path), "old");
    m.meta.transferSyntax = UID_TS_EXPLICIT_LE;
    // remove hands the element to the caller, hence the delete. What is left to refuse is items
    // under a native syntax.
    delete list.remove(0x00091001);
    EXPECT_EQ(dirWriteFile(path.c_str(), &m.meta, &list), DC_ERR_ENCAPSULATED);
    // Only a.dcm may remain: a failed write must not leave its temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // The list still holds the items refused above, yet the missing folder is what gets reported.
    EXPECT_EQ(dirWriteFile((dir / "no/such/folder/x.dcm").c_str(), &m.meta, &list), DC_ERR_WRITE);
    // A name at the length limit is written all the same (the temporary name is short).
    delete list.remove(DC_TAG_PIXEL_DATA);
    // 250 + 4 makes 254 characters, one below the usual limit of 255, so a temporary name made by
    // adding a longer suffix would not fit. The list is empty by now, and a file with just the
    // meta is still written.
    const auto longName = dir / (std::string(250, 'n') + ".dcm");
    EXPECT_EQ(dirWriteFile(longName.c_str(), &m.meta, &list), DC_OK);
    EXPECT_TRUE(std::filesystem::exists(longName));
}

// A new file gets what the umask allows, as any file open() creates; a file written over keeps its own mode.
TEST(DcFile_Write, NewFilesFollowTheUmaskReplacedOnesKeepTheirMode)
{
    testsupport::TempDir dir;
    Meta m;
    m.meta.transferSyntax = UID_TS_EXPLICIT_LE;
    DcElemList list;
    list.add(new DcElem(0x00100010, "DOE^JOHN"));
    const auto mode = [](const std::filesystem::path& path)
    { return static_cast<unsigned>(std::filesystem::status(path).permissions()); };
    // New files start from 0666, so 077 leaves 0600 and 022 leaves 0644. The umask is shared by
    // the whole process; the checks before it is restored use EXPECT, since a failed ASSERT would
    // leave the test early and skip the restoring.
    const mode_t saved = ::umask(077);
    EXPECT_EQ(dirWriteFile((dir / "private.dcm").c_str(), &m.meta, &list), DC_OK);
    ::umask(022);
    EXPECT_EQ(dirWriteFile((dir / "shared.dcm").c_str(), &m.meta, &list), DC_OK);
    const auto replaced = testsupport::WriteFile(dir / "replaced.dcm", "old");
    // 0640 differs from the 0644 that a new file gets under this umask, so a mode that was not
    // carried over would show.
    std::filesystem::permissions(replaced, std::filesystem::perms(0640));
    EXPECT_EQ(dirWriteFile(replaced.c_str(), &m.meta, &list), DC_OK);
    ::umask(saved);
    EXPECT_EQ(mode(dir / "private.dcm"), 0600u);
    EXPECT_EQ(mode(dir / "shared.dcm"), 0644u);
    EXPECT_EQ(mode(replaced), 0640u);
}

TEST(DcFile_Offset, FindsTheTagInTheFile)
{
    testsupport::TempDir dir;
    const Bytes image = sampleFile();
    const auto path = testsupport::WriteFile(dir / "a.dcm", str(image));
    std::uint64_t offset = 0;
    // The offset is that of the tag itself; group and element take 4 bytes, so the VR letters
    // follow at offset + 4.
    ASSERT_EQ(utilGetElemOffset(path.c_str(), 0x0010, 0x0010, &offset), DC_OK);
    EXPECT_EQ(std::memcmp(image.data() + offset + 4, "PN", 2), 0);
    ASSERT_EQ(utilGetElemOffset(path.c_str(), 0x0002, 0x0010, &offset), DC_OK);
    EXPECT_EQ(std::memcmp(image.data() + offset + 4, "UI", 2), 0);
    EXPECT_EQ(utilGetElemOffset(path.c_str(), 0x0029, 0x1100, &offset), DC_ERR_ABSENT);
    EXPECT_EQ(utilGetElemOffset((dir / "none").c_str(), 0x0029, 0x1100, &offset), DC_ERR_CANNOT_OPEN);
}

TEST(DcDicomDir_Tree, RecordsFilesAndCaseInsensitiveNames)
{
    DcDirDicomDir dir((kSamples + "dicomdirtests").c_str());
    ASSERT_EQ(dir.getResult(), DC_OK);
    int patients = 0, images = 0, resolved = 0;
    for (DcDirRecord* p = dir.getFirstRecord(); p; p = p->getNext())
    {
        EXPECT_EQ(p->getTypeName(), "PATIENT");
        ++patients;
        for (DcDirRecord* st = p->getLower(); st; st = st->getNext())
        {
            EXPECT_EQ(st->getParent(), p);
            for (DcDirRecord* se = st->getLower(); se; se = se->getNext())
                for (DcDirRecord* im = se->getLower(); im; im = im->getNext())
                {
                    ++images;
                    const std::string file = dir.getFilePath(im);
                    // Linux file systems usually tell upper and lower case apart, so the path
                    // returned must spell the name as it is on disk.
                    resolved += std::filesystem::exists(file) ? 1 : 0;
                }
        }
    }
    EXPECT_EQ(patients, 2);
    EXPECT_EQ(images, 31);
    EXPECT_EQ(resolved, images);

    testsupport::TempDir empty;
    DcDirDicomDir none(empty.path().c_str());
    EXPECT_EQ(none.getResult(), DC_ERR_NO_DICOMDIR);
    EXPECT_EQ(none.getFirstRecord(), nullptr);
}

TEST(DcFile_Threads, ReadersOnTwoThreadsAtOnce)
{
    // The import thread reads files while the UI thread reads a DICOMDIR and sets the size limit.
    std::atomic<int> failures{0};
    // Both threads count failures, hence the atomic. The lambda holds it by reference, so the join
    // has to come before the final check.
    std::thread importer(
        [&]
        {
            for (int i = 0; i < 50; ++i)
            {
                Meta m;
                DcElemList list;
                std::uint64_t offset = 0;
                std::uint32_t length = 0;
                if (dirReadNonPixelElem((kSamples + "CT_small.dcm").c_str(), &m.meta, &list, &offset, &length) !=
                        DC_OK ||
                    length == 0)
                    ++failures;
            }
        });
    for (int i = 0; i < 20; ++i)
    {
        dirSetMaxFileSize(1u << 30);
        DcDirDicomDir dir((kSamples + "dicomdirtests").c_str());
        if (dir.getResult() != DC_OK || dir.getRecordCount() != 52u)
            ++failures;
    }
    importer.join();
    EXPECT_EQ(failures.load(), 0);
}

// Counts the images among this record, its later siblings and what lies below them: the loop goes
// along one level, the recursion goes down. A null record gives 0, which ends the recursion at
// records with nothing below.
int countImages(const DcDirRecord* record)
{
    int images = 0;
    for (; record; record = record->getNext())
        images += (record->getTypeName() == "IMAGE" ? 1 : 0) + countImages(record->getLower());
    return images;
}

TEST(DcDicomDir_Tree, VariantsUnderALowerCaseName)
{
    for (const char* variant :
         {"DICOMDIR", "DICOMDIR-reordered", "DICOMDIR-implicit", "DICOMDIR-bigEnd", "DICOMDIR-nooffset"})
    {
        SCOPED_TRACE(variant);
        testsupport::TempDir dir;
        // Only the directory file is copied, not the images, so the checks are on records and not
        // on file paths.
        std::filesystem::copy_file(kSamples + "dicomdirtests/" + variant, dir / "dicomdir");
        DcDirDicomDir lower(dir.path().c_str());
        // The variant without the zero offsets also declares a sequence length past the end of the file.
        EXPECT_EQ(lower.getResult(), std::string(variant) == "DICOMDIR-nooffset" ? DC_ERR_TRUNCATED : DC_OK);
        // The variants are expected to give the same tree, and even the truncated one keeps its 52
        // records, 31 of them images.
        EXPECT_EQ(lower.getRecordCount(), 52u);
        EXPECT_EQ(countImages(lower.getFirstRecord()), 31);
    }
}

} // namespace
