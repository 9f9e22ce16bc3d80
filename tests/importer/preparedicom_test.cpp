// PrepareDicom and the vendor readers on files written by independent tools (pydicom, python's zipfile) and on
// pydicom's own samples: what reaches delivery, what fails, and that no input file is ever changed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "common/FileList.h"
#include "common/KovaException.h"
#include "common/ParseDicom.h"
#include "common/SharedFile.h"
#include "importer/LockableStringList.h"
#include "importer/PrepareDicom.h"
#include "importer/StrykerZipReader.h"
#include "importer/SynapsisReader.h"
#include "platform/dicomkit/DcDirDicomDir.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/importer/VendorFixtures.h"
#include "tests/support/Fifo.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
namespace fs = std::filesystem;
using vendortest::Fixture;
using vendortest::PydicomSample;

namespace
{

// Pairs a data set with its meta information for one test scope. The constructor readies meta
// before anything is parsed into it, and the destructor body frees it before list is destroyed.
// Each file under test gets a fresh Object, so nothing from an earlier file can make a later check
// pass.
struct Object
{
    Object() { dirInitMetaInfo(&meta); }
    ~Object() { dirFreeMetaInfo(&meta); }
    DcElemList list;
    DcDirMetaInfo meta;
};

std::string SopInstanceUid(Object& object)
{
    // The return code of getValue is not looked at. The callers compare the result with a full
    // UID, so an empty one fails there.
    std::string uid;
    object.list.getValue(0x00080018, uid, 0);
    return uid;
}

// Reads the reader's next object into bytes and parses it into object.
void ReadNextObject(SynapsisReader& reader, std::vector<char>& bytes, Object& object)
{
    // The ASSERT macros return only from this helper, not from the test that calls it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with an object that
    // was never filled.
    ASSERT_TRUE(reader.NextSynapsisObject(bytes));
    ASSERT_EQ(ParseDicom(bytes.data(), bytes.size(), &object.list, &object.meta), 1);
}

// Gives each test its own folder and its own options. The options live as long as the test, so a
// setting such as scImage or queue stays in force for every later Prepare call in that test.
class PrepareDicomTest : public testing::Test
{
protected:
    bool Prepare(const std::string& path, Object& object)
    {
        // Set on each call and placed below the test's own folder, so that tests do not share a
        // working folder.
        options.workingFolder = (work.path() / "vantor").string();
        return PrepareDicom(options, path, &object.list, &object.meta);
    }
    // The prepared object written and read back by pydicom: "<rows> <columns> <transfer syntax> <frames>".
    std::string WrittenAndReadBack(Object& object)
    {
        // The name is fixed, so a second call in the same test overwrites the first file; the
        // returned text is what the caller keeps.
        const std::string out = (work.path() / "out.dcm").string();
        // This has to be EXPECT: the ASSERT macros return without a value, which does not compile
        // in a function that returns a string.
        EXPECT_EQ(dirWriteFile(out.c_str(), &object.meta, &object.list), DC_OK);
        // The last value printed is True when PixelData holds at least one byte and False
        // otherwise. print ends the text with a newline, which the expected strings must include.
        return vendortest::Pydicom("d = pydicom.dcmread(sys.argv[1])\n"
                                   "print(d.Rows, d.Columns, d.file_meta.TransferSyntaxUID, len(d.PixelData) > 0)",
                                   out);
    }

    testsupport::TempDir work;
    PrepareOptions options;
};

TEST_F(PrepareDicomTest, PydicomSamplesOfEverySyntaxArePreparedWithPixelDataLeftOnDisk)
{
    for (const char* name : {"CT_small.dcm", "MR_small_bigendian.dcm", "JPEG2000.dcm", "MR_small_RLE.dcm",
                             "SC_rgb_jpeg_dcmtk.dcm", "image_dfl.dcm", "MR_small_padded.dcm"})
    {
        SCOPED_TRACE(name);
        Object object;
        ASSERT_TRUE(Prepare(PydicomSample(name), object));
        // Only the presence of the element is checked, not its value, so the same check serves
        // plain and encapsulated syntaxes.
        DcElem* pixels = object.list.getElem(DC_TAG_PIXEL_DATA);
        ASSERT_NE(pixels, nullptr);
        EXPECT_TRUE(object.list.getElem(0x00080018));
    }
}

TEST_F(PrepareDicomTest, TruncatedForeignAndIncompleteFilesFail)
{
    // The cut file starts as a valid one and stops at half its size, so its beginning alone gives
    // no ground to refuse it. The foreign file's 400 bytes are more than the 132 of a DICOM
    // preamble and its DICM mark, so it is refused for what it holds and not for being too short.
    const std::string good = testsupport::ReadFile(PydicomSample("CT_small.dcm"));
    const std::string truncated = testsupport::WriteFile(work / "cut.dcm", good.substr(0, good.size() / 2));
    const std::string foreign = testsupport::WriteFile(work / "notes.dcm", std::string(400, 'x'));
    const std::string empty = testsupport::WriteFile(work / "empty.dcm", "");
    // A complete data set without (0008,0018): nothing the archive could file it under.
    const std::string noSop = (work / "nosop.dcm").string();
    {
        Object object;
        // The sample must pass before the element is taken out; the failure of the rewritten file
        // below can then be put down to the missing UID.
        ASSERT_TRUE(Prepare(PydicomSample("CT_small.dcm"), object));
        // remove hands the element back to the caller, who has to delete it.
        delete object.list.remove(0x00080018);
        ASSERT_EQ(dirWriteFile(noSop.c_str(), &object.meta, &object.list), DC_OK);
    }
    for (const std::string& path :
         {truncated, foreign, empty, noSop, PydicomSample("MR_truncated.dcm"), PydicomSample("rtplan_truncated.dcm")})
    {
        SCOPED_TRACE(path);
        // A fresh object for each path, so that no elements read from one bad file are present
        // when the next is tried.
        Object object;
        EXPECT_FALSE(Prepare(path, object));
    }
}

TEST_F(PrepareDicomTest, FileOverTheSizeCapFailsSayingItIsTooLarge)
{
    // A whole object with its SOP Instance UID, then zeros to 2 GiB; sparse, so nothing of that is written.
    const fs::path large = work / "large.dcm";
    fs::copy_file(Fixture("image_1.dcm"), large);
    // Growing a file this way fills it with zeros. The cast comes before the shift because 2 << 30
    // does not fit a 32-bit int; the result is 2147483648 bytes, twice the cap of 1073741824 named
    // in the message.
    fs::resize_file(large, std::uintmax_t(2) << 30);
    Object object;
    EXPECT_FALSE(Prepare(large.string(), object));
    // A false result alone could come from any parse error, so the log must show that the size was
    // the reason, with both numbers.
    EXPECT_THAT(vendortest::LogText(), testing::HasSubstr("ERROR: [" + large.string() +
                                                          "] is too large to import (2147483648 bytes; a file may "
                                                          "have at most 1073741824)"));
}

TEST_F(PrepareDicomTest, DeflatedFileTheKitCannotReadIsInflatedRawOrWithZlibHeaderAndCheckedWhole)
{
    // The deflated sample's meta, then its data set deflated by python's zlib: raw, with a zlib wrapper, and cut.
    const std::string script = "import zlib\n"
                               "from pydicom.filebase import DicomBytesIO\n"
                               "from pydicom.filewriter import write_dataset, write_file_meta_info\n"
                               "d = pydicom.dcmread(sys.argv[1] + \"/image_1.dcm\")\n"
                               "body = DicomBytesIO(); body.is_little_endian = True; body.is_implicit_VR = False\n"
                               "write_dataset(body, d); body = body.getvalue()\n"
                               "d.file_meta.TransferSyntaxUID = \"1.2.840.10008.1.2.1.99\"\n"
                               "m = DicomBytesIO(); m.is_little_endian = True; m.is_implicit_VR = False\n"
                               "write_file_meta_info(m, d.file_meta); head = bytes(128) + b\"DICM\" + m.getvalue()\n"
                               "c = zlib.compressobj(9, zlib.DEFLATED, -15); raw = c.compress(body) + c.flush()\n"
                               "open(sys.argv[1] + \"/raw.dcm\", \"wb\").write(head + raw)\n"
                               "open(sys.argv[1] + \"/zlib.dcm\", \"wb\").write(head + zlib.compress(body))\n"
                               "z = zlib.compress(body)\n"
                               "for name, cut in ((\"half\", raw[:len(raw) // 2]), (\"short1\", raw[:-1]),\n"
                               "                  (\"noadler\", z[:-4])):\n"
                               "    open(sys.argv[1] + \"/cut-\" + name + \".dcm\", \"wb\").write(head + cut)\n";
    // The script reads its source from the same folder it writes to, so the fixture is copied
    // there first and the fixture folder is left alone.
    std::filesystem::copy_file(Fixture("image_1.dcm"), work / "image_1.dcm");
    // The script prints nothing when it succeeds, so any output counts as a failure. It must run
    // to its end before the loops below, which read the five files it writes.
    ASSERT_EQ(vendortest::Pydicom(script, work.path().string()), "");
    for (const char* name : {"raw.dcm", "zlib.dcm"})
    {
        SCOPED_TRACE(name);
        Object object;
        // Called directly and not through Prepare, so that the outcome is that of the inflating
        // path and no other reader can stand in for it.
        ASSERT_TRUE(ProcessDeflatedFile((work / name).string(), &object.list, &object.meta));
        EXPECT_EQ(SopInstanceUid(object), "1.2.826.0.1.3680043.10.543.1");
        // The list now holds inflated elements, so the meta must name plain explicit little
        // endian. Were the deflated syntax kept, the object would be described as compressed when
        // it no longer is.
        EXPECT_EQ(object.meta.transferSyntax, UID_TS_EXPLICIT_LE);
    }
    // Cut streams: in the middle, one byte short of the raw stream's end (every data byte may still come out), and
    // a zlib stream without its checksum.
    for (const char* name : {"cut-half.dcm", "cut-short1.dcm", "cut-noadler.dcm"})
    {
        SCOPED_TRACE(name);
        Object cut;
        // A raw deflate stream carries no checksum, so only reaching its end mark shows that it is
        // whole. The zlib form ends in a four-byte Adler-32, which is what the last file lacks.
        // Getting all the data out is therefore not enough for success in either form.
        EXPECT_FALSE(ProcessDeflatedFile((work / name).string(), &cut.list, &cut.meta));
    }
}

// A FIFO opened to read waits for a writer for ever: every reader of a queued path refuses it at once.
TEST_F(PrepareDicomTest, EveryReaderRefusesAFifoWithoutWaitingOnIt)
{
    vendortest::Fixtures(); // opens the log
    const testsupport::Fifo fifo(work / "pipe.dcm");
    // Runs one reader against the FIFO and checks two things apart: that it came back within five
    // seconds, and that it reported failure. The label tells the readers apart in the test output.
    const auto refusedAtOnce = [&](const char* what, const std::function<bool()>& read)
    {
        // Starts as true, the wrong answer, so that a read that never sets it is not taken for a
        // refusal.
        bool result = true;
        EXPECT_TRUE(testsupport::ReturnsWithin(std::chrono::seconds(5), fifo, [&] { result = read(); }))
            << what << " blocked on the FIFO";
        EXPECT_FALSE(result) << what;
    };
    refusedAtOnce("PrepareDicom",
                  [&]
                  {
                      Object object;
                      return Prepare(fifo.path(), object);
                  });
    // The options are shared by the whole test, so this stays on from here. The plain mode had to
    // be tried first.
    options.scImage = true;
    refusedAtOnce("PrepareDicom in SCImage mode",
                  [&]
                  {
                      Object object;
                      return Prepare(fifo.path(), object);
                  });
    refusedAtOnce("ProcessDeflatedFile",
                  [&]
                  {
                      Object object;
                      return ProcessDeflatedFile(fifo.path(), &object.list, &object.meta);
                  });
    refusedAtOnce("the Synapsis reader",
                  [&]
                  {
                      // The constructor gives no result to check, so the refusal has to show in
                      // the first request for an object.
                      SynapsisReader reader(fifo.path());
                      std::vector<char> bytes;
                      return reader.NextSynapsisObject(bytes);
                  });
    refusedAtOnce("the Stryker zip reader",
                  [&]
                  {
                      // This reader reports a refusal by throwing from its constructor, so the
                      // exception is turned into the false that refusedAtOnce expects. Only
                      // kovaexception_t counts as a refusal.
                      try
                      {
                          StrykerZipReader reader(fifo.path());
                          return true;
                      }
                      catch (const kovaexception_t&)
                      {
                          return false;
                      }
                  });
    refusedAtOnce("a file list",
                  [&]
                  {
                      std::vector<std::string> paths;
                      return ReadFileList(fifo.path(), paths, FileListFailure::Silent);
                  });
    refusedAtOnce("a whole-file read",
                  [&]
                  {
                      std::string bytes;
                      return ReadWholeFile(fifo.path(), bytes);
                  });
    // The directory reader is given the folder and finds the file in it by name, so the FIFO has
    // to be called DICOMDIR. The second FIFO also means that refusedAtOnce, which is bound to the
    // first, cannot be used here.
    const testsupport::Fifo dicomDir(work / "disc" / "DICOMDIR");
    bool dicomDirRead = true;
    EXPECT_TRUE(
        testsupport::ReturnsWithin(std::chrono::seconds(5), dicomDir,
                                   [&] { dicomDirRead = DcDirDicomDir((work / "disc").c_str()).getResult() == DC_OK; }))
        << "a DICOMDIR blocked on the FIFO";
    EXPECT_FALSE(dicomDirRead);
    EXPECT_THAT(vendortest::LogText(),
                testing::HasSubstr("ERROR: [" + fifo.path() + "] is not a regular file (a FIFO)"));
}

TEST_F(PrepareDicomTest, OverlongLoAnnotationBecomesStInMemoryAndTheInputFileIsUntouched)
{
    struct Case
    {
        std::size_t length;
        bool changed;
    };
    // DICOM values have an even length in a file, so 66 is the shortest value over the 64 limit
    // that can be written without padding. 64 itself must stay LO.
    for (const Case& c : {Case{66, true}, Case{64, false}})
    {
        SCOPED_TRACE(c.length);
        const std::string path = (work / ("agfa" + std::to_string(c.length) + ".dcm")).string();
        {
            Object object;
            ASSERT_TRUE(Prepare(Fixture("image_1.dcm"), object));
            const std::string value(c.length, 'A');
            // The list takes over the new element, the counterpart of the delete after remove in
            // the truncation test.
            object.list.add(new DcElem(0x00291100, value.data(), value.size(), UID_TS_EXPLICIT_LE, DC_VR_LO));
            ASSERT_EQ(dirWriteFile(path.c_str(), &object.meta, &object.list), DC_OK);
        }
        // Taken after the file is written and before Prepare opens it, so that any difference
        // found below was made by Prepare.
        const std::string before = testsupport::ReadFile(path);
        Object object;
        ASSERT_TRUE(Prepare(path, object));
        ASSERT_NE(object.list.getElem(0x00291100), nullptr);
        EXPECT_EQ(object.list.getElem(0x00291100)->getVr(), c.changed ? DC_VR_ST : DC_VR_LO);
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not the bytes
        // of both files.
        EXPECT_TRUE(testsupport::ReadFile(path) == before) << "the input file was modified";
    }
}

TEST(FixAgfaAnnotationVr, AnLoLongerThan64BytesBecomesStFrom65On)
{
    // In memory an odd length is possible, so the border can be tested exactly: 64 leaves the
    // element alone and returns false, 65 changes it and returns true.
    for (const std::size_t length : {63u, 64u, 65u, 66u, 200u})
    {
        SCOPED_TRACE(length);
        DcElemList list;
        const std::string value(length, 'A');
        list.add(new DcElem(0x00291100, value.data(), value.size(), UID_TS_EXPLICIT_LE, DC_VR_LO));
        EXPECT_EQ(FixAgfaAnnotationVr(&list, "annotation.dcm"), length > 64);
        EXPECT_EQ(list.getElem(0x00291100)->getVr(), length > 64 ? DC_VR_ST : DC_VR_LO);
        // The length must stay as it was, so 65 stays 65: the change of type neither cuts the
        // value to 64 nor pads it to 66.
        EXPECT_EQ(list.getElem(0x00291100)->getRawValue().getLength(), length) << "the value is kept whole";
    }
}

TEST_F(PrepareDicomTest, HeaderWithoutPixelDataTakesItsJpeg2000PartnerFromItsOwnFolder)
{
    lockablestringlist_t queue;
    // The queue is a local that the options only point to, so Prepare may be called with it only
    // inside this test.
    options.queue = &queue;
    for (const char* header : {"paired/IM5.dcm", "paired/DICOM/IM6.dcm"})
    {
        SCOPED_TRACE(header);
        // Swaps the last four characters for the new extension, so paired/IM5.dcm gives
        // paired/IM5.jp2 in the same folder.
        const std::string partner = Fixture(std::string(header).replace(std::string(header).size() - 4, 4, ".jp2"));
        // Queued as if it had been selected along with its header. Prepare must take it out again,
        // which the empty queue below shows.
        queue.push_back(partner);
        Object object;
        ASSERT_TRUE(Prepare(Fixture(header), object));
        // The header had no pixel data of its own, so the syntax has to change to that of the
        // partner's stream. It is the same UID, ending in 4.90, that pydicom reads back from the
        // written file.
        EXPECT_EQ(object.meta.transferSyntax, UID_TS_JPEG2000_LOSSLESS);
        EXPECT_TRUE(queue.empty()) << "the partner must not be imported on its own";
        // pydicom decodes nothing here (no numpy); it reads the attributes and the encapsulated frame.
        EXPECT_EQ(WrittenAndReadBack(object), "64 64 1.2.840.10008.1.2.4.90 True\n");
    }
}

TEST_F(PrepareDicomTest, PartnerThatIsMissingBrokenOrOfAnotherSizeFailsTheObject)
{
    for (const char* header : {"paired/none/IM9.dcm", "paired/bad/IM7.dcm", "paired/size/IM8.dcm"})
    {
        SCOPED_TRACE(header);
        Object object;
        EXPECT_FALSE(Prepare(Fixture(header), object));
    }
}

TEST_F(PrepareDicomTest, ObjectsWithoutRowsOrSpectroscopyNeedNoPartner)
{
    // The lone header (no pixel data, no partner) made into an object of each kind that has no image to pair.
    const std::function<void(Object&)> kinds[] = {
        [](Object& o) { o.list.add(new DcElem(0x00280010, std::uint32_t(0))); },
        [](Object& o)
        {
            // The SOP class stands both in the data set and in the meta information. Both are
            // changed, so that the written file does not contradict itself.
            o.list.add(new DcElem(0x00080016, "1.2.840.10008.5.1.4.1.1.4.2"));
            dirMetaSetSopClass(&o.meta, "1.2.840.10008.5.1.4.1.1.4.2"); // MR Spectroscopy Storage
        },
    };
    int n = 0;
    for (const auto& kind : kinds)
    {
        Object object;
        // Shows that the untouched header is refused, so that the success below is due to the
        // change kind makes. The test also relies on the failed call leaving the parsed elements
        // in object, since that is what gets altered and written.
        ASSERT_FALSE(Prepare(Fixture("paired/none/IM9.dcm"), object));
        kind(object);
        // The counter gives each kind its own file, so the second does not overwrite the first.
        const std::string path = (work / ("nothing-to-pair" + std::to_string(n++) + ".dcm")).string();
        ASSERT_EQ(dirWriteFile(path.c_str(), &object.meta, &object.list), DC_OK);
        Object reread;
        EXPECT_TRUE(Prepare(path, reread)) << path;
    }
}

TEST(StrykerZipReader, ReadsEveryDcmEntryInOrderAndRefusesBombsAndDamage)
{
    StrykerZipReader zip(Fixture("stryker/three.ser"));
    std::vector<std::string> names;
    std::string name;
    // FindNext moves to the next matching entry and gives its name; ReadCurrent then unpacks that
    // entry. They have to be called in this order, once each per entry.
    while (zip.FindNext(name))
    {
        std::vector<unsigned char> bytes;
        zip.ReadCurrent(bytes);
        Object object;
        EXPECT_EQ(ParseDicom(bytes.data(), bytes.size(), &object.list, &object.meta), 1);
        names.push_back(name);
    }
    // The extension matches in either case, entries in subfolders count and keep their folder in
    // the name, and the order is the one in which FindNext gave them.
    EXPECT_THAT(names, testing::ElementsAre("IMG1.dcm", "IMG2.DCM", "sub/IMG3.dcm"));

    StrykerZipReader none(Fixture("stryker/none.ser"));
    // An archive without a matching entry is no error: it opens, and the first search simply finds
    // nothing.
    EXPECT_FALSE(none.FindNext(name));

    for (const char* archive : {"stryker/bomb.ser", "stryker/lying.ser"})
    {
        SCOPED_TRACE(archive);
        StrykerZipReader bomb(Fixture(archive));
        // The archive opens and the entry is found; the refusal comes only when its content is
        // unpacked. A caller must therefore expect a throw from ReadCurrent as well as from the
        // constructor.
        ASSERT_TRUE(bomb.FindNext(name));
        std::vector<unsigned char> bytes;
        EXPECT_THROW(bomb.ReadCurrent(bytes), kovaexception_t);
    }
    // Here the constructor itself throws, before any entry can be asked for.
    EXPECT_THROW(StrykerZipReader(Fixture("stryker/damaged.ser")), kovaexception_t);
}

TEST(SynapsisReader, SplitsObjectsAndGathersFramesThenReadsTheObjectsAfterThem)
{
    testsupport::TempDir work;
    {
        SynapsisReader reader(Fixture("synapsis/three.fuji"));
        std::vector<char> bytes;
        int objects = 0;
        while (reader.NextSynapsisObject(bytes))
        {
            Object object;
            EXPECT_EQ(ParseDicom(bytes.data(), bytes.size(), &object.list, &object.meta), 1);
            ++objects;
            // The count has already gone up, so the flag must be true after objects 1 and 2 and
            // false after object 3. It tells whether another object follows the one just read.
            EXPECT_EQ(reader.moreObjects, objects < 3);
        }
        EXPECT_EQ(objects, 3);
    }
    {
        SynapsisReader reader(Fixture("synapsis/frames.fuji"));
        std::vector<char> bytes;
        Object first;
        ASSERT_NO_FATAL_FAILURE(ReadNextObject(reader, bytes, first));
        // Gathering starts from the first object, already parsed, and draws the further frames
        // from the same reader. The reader's position afterwards is therefore part of the result,
        // and the checks below depend on it.
        EXPECT_TRUE(GatherSynapsisFrames(reader, "frames.fuji", work.path().string(), &first.list, &first.meta));
        std::vector<std::uint8_t> pixels;
        ASSERT_EQ(first.list.getElem(DC_TAG_PIXEL_DATA)->getRawValue(pixels), DC_OK);
        // One byte a pixel: three frames of 64 x 64 make 12288 bytes, so the second frame starts
        // at index 4096 and the third at 8192.
        EXPECT_EQ(pixels.size(), 3u * 64 * 64);
        EXPECT_EQ(pixels[64 * 64], 32);     // the second frame came from object 32
        EXPECT_EQ(pixels[2 * 64 * 64], 33); // the third from object 33
        ASSERT_TRUE(reader.moreObjects) << "the object after the frames must still be read";
        Object after;
        ASSERT_NO_FATAL_FAILURE(ReadNextObject(reader, bytes, after));
        EXPECT_EQ(SopInstanceUid(after), "1.2.826.0.1.3680043.10.543.34");
    }
    {
        SynapsisReader reader(Fixture("synapsis/short.fuji"));
        std::vector<char> bytes;
        Object first;
        ASSERT_NO_FATAL_FAILURE(ReadNextObject(reader, bytes, first));
        // Gathering reports this by throwing and not by returning false, so a caller has to handle
        // both.
        EXPECT_THROW(GatherSynapsisFrames(reader, "short.fuji", work.path().string(), &first.list, &first.meta),
                     kovaexception_t);
    }
    {
        // Frames that do not fit the first object fail it whole; the object after them is still read.
        SynapsisReader reader(Fixture("synapsis/misfit.fuji"));
        std::vector<char> bytes;
        Object first;
        ASSERT_NO_FATAL_FAILURE(ReadNextObject(reader, bytes, first));
        // EXPECT_THROW would not give access to the message, which is checked here as well;
        // ADD_FAILURE covers the case where nothing is thrown.
        try
        {
            GatherSynapsisFrames(reader, "misfit.fuji", work.path().string(), &first.list, &first.meta);
            ADD_FAILURE() << "frames of another size were gathered";
        }
        catch (const kovaexception_t& failure)
        {
            EXPECT_THAT(failure.what(), testing::HasSubstr("frame 2 of 3 of Fuji Synapsis file misfit.fuji is 16x16"));
            EXPECT_THAT(failure.what(), testing::HasSubstr("the first frame is 8x8"));
        }
        // The failed gathering must still have read past the frames that did not fit. Otherwise
        // the next read would return one of them in place of the object ending in .54.
        ASSERT_TRUE(reader.moreObjects);
        Object after;
        ASSERT_NO_FATAL_FAILURE(ReadNextObject(reader, bytes, after));
        EXPECT_EQ(SopInstanceUid(after), "1.2.826.0.1.3680043.10.543.54");
    }
    {
        // Encapsulated: the first object holds one fragment of its three frames; the others follow as objects.
        SynapsisReader reader(Fixture("synapsis/encapsulated.fuji"));
        std::vector<char> bytes;
        Object first;
        ASSERT_NO_FATAL_FAILURE(ReadNextObject(reader, bytes, first));
        ASSERT_TRUE(GatherSynapsisFrames(reader, "encapsulated.fuji", work.path().string(), &first.list, &first.meta));
        const std::string out = (work.path() / "gathered.dcm").string();
        // Written out so that pydicom can judge the joined fragments. The first pixels 61, 62 and
        // 63 show that the three frames are there and in order.
        ASSERT_EQ(dirWriteFile(out.c_str(), &first.meta, &first.list), DC_OK);
        EXPECT_EQ(vendortest::Pydicom("d = pydicom.dcmread(sys.argv[1]); a = d.pixel_array\n"
                                      "print(d.file_meta.TransferSyntaxUID, d.NumberOfFrames, a.shape, a[0, 0, 0], "
                                      "a[1, 0, 0], a[2, 0, 0])",
                                      out),
                  "1.2.840.10008.1.2.5 3 (3, 64, 64) 61 62 63\n");
        ASSERT_TRUE(reader.NextSynapsisObject(bytes)) << "the object after the frames must still be read";
    }
    // An empty file is accepted by the constructor, and the first read reports the end at once.
    SynapsisReader empty(Fixture("synapsis/empty.fuji"));
    std::vector<char> bytes;
    EXPECT_FALSE(empty.NextSynapsisObject(bytes));
}

TEST(SynapsisReader, FindInStreamFindsThePatternAcrossChunkBorders)
{
    // Built with a count because a literal would end at its first zero byte. The pattern is 132
    // bytes: the preamble as zeros, then the mark.
    const std::string pattern = std::string(128, '\0') + "DICM";
    // The three places are the very start, across a border and past the second one. At 65536 - 60
    // the pattern has 60 bytes before the 65536 border and 72 after it, so a search that looked at
    // each chunk alone would miss it.
    for (std::size_t at : {std::size_t(0), std::size_t(65536 - 60), std::size_t(65536 * 2 + 5)})
    {
        SCOPED_TRACE(at);
        std::string bytes(at, 'x');
        bytes += pattern + "tail";
        std::istringstream stream(bytes);
        // The result is the offset just behind the pattern, not its start: 132 for a match at 0,
        // and 65608 for one at 65476.
        EXPECT_EQ(SynapsisReader::FindInStream(stream, pattern), std::int64_t(at + pattern.size()));
    }
    // Longer than 65536 bytes, so the search has to go on past the first border before it may
    // report -1.
    std::istringstream none(std::string(70000, 'x'));
    EXPECT_EQ(SynapsisReader::FindInStream(none, pattern), -1);
}

} // namespace
