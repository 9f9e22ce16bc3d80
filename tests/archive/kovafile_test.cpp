// kovafile_t: the container layout, entries read back by the independent container reader and by pydicom,
// recompression to JPEG 2000 lossless, the streamed path, and failures that leave the container as it was.

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/archive/KovaFile.h"
#include "common/archive/KovaXfer.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/archive/SampleObject.h"
#include "tests/peers/ContainerReader.h"
#include "tests/peers/TestPki.h"
#include "tests/peers/TransferReceiver.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;

namespace
{

using archivetest::DicomObject;
using archivetest::kSamples;

// Runs pydicom on a file: "<transfer syntax> <SOP instance UID> <MD5 of the pixel array, or ->" (the MD5 of the
// encoded pixel data when pydicom cannot decode it).
std::string PydicomView(const std::filesystem::path& file)
{
    const std::string command =
        "/usr/bin/python3 -c \"import sys, hashlib, pydicom\n"
        "ds = pydicom.dcmread(sys.argv[1])\n"
        "try: px = hashlib.md5(ds.pixel_array.tobytes()).hexdigest() if 'PixelData' in ds else '-'\n"
        "except Exception: px = 'undecodable:' + hashlib.md5(ds.PixelData).hexdigest()\n"
        "print(ds.file_meta.TransferSyntaxUID, ds.SOPInstanceUID, px)\" '" +
        file.string() + "' 2>/dev/null";
    std::string output = testsupport::CommandOutput(command);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

std::string Field(const std::string& view, int index)
{
    std::istringstream in(view);
    std::string word;
    for (int i = 0; i <= index; ++i)
        in >> word;
    return word;
}

class KovaFileTest : public testing::Test
{
protected:
    testpeers::ContainerView Parse(const std::filesystem::path& path)
    {
        testpeers::ContainerView view;
        std::string problem;
        EXPECT_TRUE(testpeers::ParseContainer(testsupport::ReadFile(path), view, problem)) << problem;
        return view;
    }

    testsupport::TempDir dir;
    std::string path = (dir / "vantor/vantor1700000000.kova").string();

    void SetUp() override { std::filesystem::create_directories(dir / "vantor"); }
};

TEST_F(KovaFileTest, KovaFile_NewContainerIsTheHeaderAlone)
{
    {
        kovafile_t container(path, std::string(70, 'N'));
        EXPECT_EQ(container.size(), 273);
        EXPECT_EQ(container.count(), 0u);
        ASSERT_TRUE(container.closeStream());
        const std::string bytes = testsupport::ReadFile(path);
        ASSERT_EQ(bytes.size(), 273u);
        EXPECT_EQ(bytes.substr(0, 5), "KOVA\x02");
        EXPECT_EQ(bytes.substr(5, 64), std::string(64, 'N'));
        EXPECT_EQ(bytes.substr(69, 200), std::string(200, '\0')); // name tail, count, reserved
        EXPECT_EQ(bytes.substr(269, 4), "\x08\x06\x04\x02");
    }
    EXPECT_FALSE(std::filesystem::exists(path)); // the container never outlives its object

    kovafile_t unnamed(path, "");
    unnamed.closeStream();
    EXPECT_EQ(testsupport::ReadFile(path).substr(5, 128), std::string(128, '\0'));
}

TEST_F(KovaFileTest, KovaFile_EntriesAsTheyAreWhenNotRecompressed)
{
    kovafile_t container(path, "VANTOR_AE");
    const char* samples[] = {"CT_small.dcm", "JPEG-lossy.dcm", "test-SR.dcm", "MR_small.dcm"};
    const bool compress[] = {false, true, true, false};
    for (int i = 0; i < 4; ++i)
    {
        DicomObject object(samples[i]);
        ASSERT_TRUE(object.ok) << samples[i];
        EXPECT_TRUE(container.addDicom(&object.list, &object.meta, compress[i])) << samples[i];
    }
    EXPECT_EQ(container.count(), 4u);
    ASSERT_TRUE(container.closeStream());
    const auto view = Parse(path);
    ASSERT_EQ(view.entries.size(), 4u);
    EXPECT_EQ(view.name, "VANTOR_AE");
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(samples[i]);
        const auto& entry = view.entries[i];
        EXPECT_EQ(entry.level, 4);
        const auto file = testsupport::WriteFile(dir / ("entry" + std::to_string(i) + ".dcm"), entry.object);
        const std::string ours = PydicomView(file);
        const std::string original = PydicomView(kSamples + samples[i]);
        EXPECT_EQ(ours, original); // same syntax, same instance, same pixels
        EXPECT_EQ(entry.sopInstanceUid, Field(original, 1));
        DicomObject source(samples[i]);
        std::string patientId;
        source.list.getValue(0x00100020, patientId, 0);
        EXPECT_EQ(entry.patientId, patientId.substr(0, 64));
    }
}

// Presentation states and structured reports keep their encoding even with pixel data and compression asked for.
TEST_F(KovaFileTest, KovaFile_PresentationStatesAndReportsAreNeverRecompressed)
{
    const char* keptClasses[] = {"1.2.840.10008.5.1.4.1.1.11.1",  "1.2.840.10008.5.1.4.1.1.88.11",
                                 "1.2.840.10008.5.1.4.1.1.88.22", "1.2.840.10008.5.1.4.1.1.88.33",
                                 "1.2.840.10008.5.1.4.1.1.88.50", "1.2.840.10008.5.1.4.1.1.88.65",
                                 "1.2.840.10008.5.1.4.1.1.88.67"};
    kovafile_t container(path, "VANTOR_AE");
    for (const char* sopClass : keptClasses)
    {
        DicomObject object("CT_small.dcm"); // native pixel data, which any other class would have recompressed
        ASSERT_TRUE(object.ok);
        object.meta.sopClass = UID_UNKNOWN;
        std::snprintf(object.meta.sopClassUid, sizeof object.meta.sopClassUid, "%s", sopClass);
        EXPECT_TRUE(container.addDicom(&object.list, &object.meta, true)) << sopClass;
    }
    ASSERT_TRUE(container.closeStream());
    const auto view = Parse(path);
    ASSERT_EQ(view.entries.size(), std::size(keptClasses));
    for (std::size_t i = 0; i < view.entries.size(); ++i)
    {
        EXPECT_EQ(view.entries[i].object.find("1.2.840.10008.1.2.4.90"), std::string::npos) << keptClasses[i];
        EXPECT_NE(view.entries[i].object.find(keptClasses[i]), std::string::npos);
    }
}

// The record takes at most 64 characters of each identifier, the SOP Instance UID's longer field included.
TEST_F(KovaFileTest, KovaFile_RecordsTakeAtMost64CharactersOfEachIdentifier)
{
    DicomObject object("CT_small.dcm");
    ASSERT_TRUE(object.ok);
    const std::string patientId(70, 'P');
    const std::string sopInstanceUid = "1.2." + std::string(65, '3');
    object.list.add(new DcElem(0x00100020, patientId.c_str()));
    object.list.add(new DcElem(0x00080018, sopInstanceUid.c_str()));
    kovafile_t container(path, "VANTOR_AE");
    ASSERT_TRUE(container.addDicom(&object.list, &object.meta, false));
    ASSERT_TRUE(container.closeStream());
    const auto view = Parse(path);
    ASSERT_EQ(view.entries.size(), 1u);
    EXPECT_EQ(view.entries[0].patientId, patientId.substr(0, 64));
    EXPECT_EQ(view.entries[0].sopInstanceUid, sopInstanceUid.substr(0, 64));
}

TEST_F(KovaFileTest, KovaFile_UncompressedImagesBecomeJpeg2000Lossless)
{
    kovafile_t container(path, "AE");
    for (const char* sample : {"CT_small.dcm", "MR_small.dcm", "SC_rgb_rle.dcm"})
    {
        DicomObject object(sample);
        ASSERT_TRUE(object.ok);
        EXPECT_TRUE(container.addDicom(&object.list, &object.meta, true)) << sample;
    }
    ASSERT_TRUE(container.closeStream());
    const auto view = Parse(path);
    ASSERT_EQ(view.entries.size(), 3u);
    const char* samples[] = {"CT_small.dcm", "MR_small.dcm", "SC_rgb_rle.dcm"};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(samples[i]);
        const auto file = testsupport::WriteFile(dir / ("j2k" + std::to_string(i) + ".dcm"), view.entries[i].object);
        const std::string ours = PydicomView(file);
        const std::string original = PydicomView(kSamples + samples[i]);
        EXPECT_EQ(Field(ours, 0), "1.2.840.10008.1.2.4.90") << ours;
        EXPECT_EQ(Field(ours, 1), Field(original, 1));
        EXPECT_EQ(Field(ours, 2), Field(original, 2)); // lossless: the same pixels
    }
    // The temporary pixel files went with their data sets.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "vantor"))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Recompression that cannot be done costs the space it would have saved, never the image: the object goes in its
// own transfer syntax with its own pixels, and the log says why.
TEST_F(KovaFileTest, KovaFile_PixelDataThatCannotBeRecompressedGoesInItsOwnSyntax)
{
    const char* samples[] = {
        "rtdose.dcm",            // 32-bit samples, 15 frames, implicit VR
        "rtdose_rle_1frame.dcm", // 32-bit samples in RLE
        "SC_rgb_rle_32bit.dcm",  // 32-bit colour in RLE
        "liver_1frame.dcm",      // 1-bit samples
        "liver_expb_1frame.dcm", // 1-bit samples, big endian
    };
    kovafile_t container(path, "AE");
    for (const char* sample : samples)
    {
        DicomObject object(sample);
        ASSERT_TRUE(object.ok) << sample;
        EXPECT_TRUE(container.addDicom(&object.list, &object.meta, true)) << sample;
    }
    ASSERT_TRUE(container.closeStream());
    const auto view = Parse(path);
    ASSERT_EQ(view.entries.size(), std::size(samples));
    for (std::size_t i = 0; i < view.entries.size(); ++i)
    {
        SCOPED_TRACE(samples[i]);
        const auto file = testsupport::WriteFile(dir / ("kept" + std::to_string(i) + ".dcm"), view.entries[i].object);
        EXPECT_EQ(PydicomView(file), PydicomView(kSamples + samples[i])); // same syntax, instance and pixels
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "vantor"))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(KovaFileTest, KovaFile_StreamedEntriesEqualInMemoryOnes)
{
    std::string bytes[2];
    for (int streamed = 0; streamed < 2; ++streamed)
    {
        kovafile_t container(path, "AE");
        container.inMemoryLimit = streamed ? 0 : kovafile_t::DefaultInMemoryLimit;
        for (bool compress : {false, true})
        {
            DicomObject object("CT_small.dcm");
            ASSERT_TRUE(container.addDicom(&object.list, &object.meta, compress));
        }
        ASSERT_TRUE(container.closeStream());
        bytes[streamed] = testsupport::ReadFile(path);
    }
    EXPECT_GT(bytes[0].size(), 273u);
    EXPECT_TRUE(bytes[0] == bytes[1]);
}

TEST_F(KovaFileTest, KovaFile_FailedEntryLeavesTheContainerAsItWas)
{
    kovafile_t container(path, "AE");
    {
        DicomObject good("CT_small.dcm");
        ASSERT_TRUE(container.addDicom(&good.list, &good.meta, false));
    }
    const std::int64_t sizeBefore = container.size();
    {
        // Pixel data far shorter than the image description needs: it cannot be decoded for recompression.
        DicomObject broken("CT_small.dcm");
        const char bytes[10] = {};
        broken.list.add(new DcElem(DC_TAG_PIXEL_DATA, bytes, sizeof bytes, UID_TS_EXPLICIT_LE, DC_VR_OW));
        EXPECT_FALSE(container.addDicom(&broken.list, &broken.meta, true));
    }
    EXPECT_EQ(container.size(), sizeBefore);
    EXPECT_EQ(container.count(), 1u);
    {
        DicomObject next("MR_small.dcm");
        EXPECT_TRUE(container.addDicom(&next.list, &next.meta, false));
    }
    ASSERT_TRUE(container.closeStream());
    const auto view = Parse(path);
    ASSERT_EQ(view.entries.size(), 2u);
    EXPECT_EQ(view.entries[1].sopInstanceUid, Field(PydicomView(kSamples + "MR_small.dcm"), 1));
}

TEST_F(KovaFileTest, KovaFile_ResetAndUnwritableContainers)
{
    kovafile_t container(path, "AE");
    DicomObject object("CT_small.dcm");
    ASSERT_TRUE(container.addDicom(&object.list, &object.meta, false));
    container.reset();
    EXPECT_EQ(container.size(), 273);
    EXPECT_EQ(container.count(), 0u);
    EXPECT_EQ(container.path(), path);

    kovafile_t nowhere((dir / "missing/folder/x.kova").string(), "AE");
    EXPECT_EQ(nowhere.size(), 0);
    DicomObject other("CT_small.dcm");
    EXPECT_FALSE(nowhere.addDicom(&other.list, &other.meta, false));
    EXPECT_FALSE(nowhere.closeStream());
}

// A file already at the path may be another run's container: it is never opened, replaced or deleted. Each
// container is created new under a name of its own (0600: it holds patient data), and everything it does later
// (cut back, empty, delete, keep aside) it does to its own file, whatever its path names by then.
TEST_F(KovaFileTest, KovaFile_EachContainerOwnsItsFileAlone)
{
    const std::string doubled = (dir / "vantor").string() + "//vantor1700000000.kova";
    kovafile_t first(doubled, "FIRST");
    EXPECT_EQ(first.path(), path);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
    kovafile_t second(path, "SECOND");
    const std::string secondPath = (dir / "vantor/vantor1700000000-1.kova").string();
    EXPECT_EQ(second.path(), secondPath);
    DicomObject object("CT_small.dcm");
    ASSERT_TRUE(second.addDicom(&object.list, &object.meta, false));

    first.reset();
    first.close(); // deletes the first container's file only
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        kovafile_t third(path, "THIRD"); // the freed name is free for the next run
        EXPECT_EQ(third.path(), path);
    }
    ASSERT_TRUE(second.closeStream());
    auto view = Parse(secondPath);
    EXPECT_EQ(view.name, "SECOND");
    EXPECT_EQ(view.count, 1u);

    // Something else put at the second's path (a file moved there) survives the second's end.
    const std::string kept = second.keepAside(".unsent");
    EXPECT_EQ(kept, secondPath + ".unsent");
    EXPECT_FALSE(std::filesystem::exists(secondPath));
    EXPECT_EQ(Parse(kept).count, 1u);
    second.reset(); // a new file, under the first free name
    EXPECT_EQ(second.path(), path);
    testsupport::WriteFile(dir / "other", "another run's bytes");
    std::filesystem::rename(dir / "other", path);
    second.close();
    EXPECT_EQ(testsupport::ReadFile(path), "another run's bytes");
    EXPECT_EQ(Parse(kept).count, 1u); // the kept file outlives its container
}

// The container is sent through the file it holds: a file put in its place at the path is not what goes out.
TEST_F(KovaFileTest, KovaFile_SentThroughTheFileItHolds)
{
    kovafile_t container(path, "VANTOR_AE");
    DicomObject object("CT_small.dcm");
    ASSERT_TRUE(container.addDicom(&object.list, &object.meta, false));
    ASSERT_TRUE(container.closeStream());
    const std::string bytes = testsupport::ReadFile(path);
    std::filesystem::remove(path);
    testsupport::WriteFile(path, "another run's bytes");

    testpeers::TestPki pki;
    testpeers::TransferScript script;
    script.tls = testpeers::MakeServerContext(pki.IssueLeaf({}), {});
    testpeers::TransferReceiver receiver(script, 1);
    EXPECT_TRUE(sendKovaFile("127.0.0.1", receiver.port(), kovaxfer_file_t(container.path(), container.fd()),
                             CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem()), true, true, {}));
    ASSERT_TRUE(receiver.WaitDone());
    EXPECT_EQ(receiver.record().name, "vantor1700000000.kova");
    EXPECT_TRUE(receiver.record().payload == bytes);
    container.close();
    EXPECT_EQ(testsupport::ReadFile(path), "another run's bytes");
}

// A write that the file system refuses part-way (here the file size limit, as a full disk would) cuts the entry
// off again: the bytes still pending are dropped, the header counts the whole entries, the next entry goes where
// the failed one began, and the container kept aside is one the receiver reads as it stands.
TEST_F(KovaFileTest, KovaFile_WriteFailureLeavesOnlyWholeEntries)
{
    struct Limit
    {
        Limit() { getrlimit(RLIMIT_FSIZE, &saved); }
        ~Limit() { setrlimit(RLIMIT_FSIZE, &saved); }
        void Set(rlim_t bytes)
        {
            rlimit limit = saved;
            limit.rlim_cur = bytes;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        void Lift() { setrlimit(RLIMIT_FSIZE, &saved); }
        rlimit saved{};
    } limit;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the process

    for (std::uint64_t inMemoryLimit : {kovafile_t::DefaultInMemoryLimit, std::uint64_t(0)})
    {
        SCOPED_TRACE(inMemoryLimit ? "in memory" : "streamed");
        kovafile_t container(path, "AE");
        container.inMemoryLimit = inMemoryLimit;
        for (const char* sample : {"CT_small.dcm", "MR_small.dcm"})
        {
            DicomObject object(sample);
            ASSERT_TRUE(container.addDicom(&object.list, &object.meta, false));
        }
        const std::int64_t whole = container.size();
        // Room for the record, the length and some of the object, with more still pending in the buffer.
        limit.Set(rlim_t(whole) + 5000);
        {
            DicomObject big("CT_small.dcm");
            EXPECT_FALSE(container.addDicom(&big.list, &big.meta, false));
        }
        limit.Lift();
        EXPECT_EQ(container.size(), whole);
        EXPECT_EQ(container.count(), 2u);
        EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t(whole));
        {
            DicomObject next("MR_small.dcm");
            EXPECT_TRUE(container.addDicom(&next.list, &next.meta, false));
        }
        limit.Set(rlim_t(container.size()) + 100);
        {
            DicomObject big("CT_small.dcm");
            EXPECT_FALSE(container.addDicom(&big.list, &big.meta, false));
        }
        limit.Lift();
        ASSERT_TRUE(container.closeStream());
        const std::string kept = container.keepAside(".unsent");
        ASSERT_FALSE(kept.empty());
        const auto view = Parse(kept);
        EXPECT_EQ(view.count, 3u);
        ASSERT_EQ(view.entries.size(), 3u);
        EXPECT_EQ(view.entries[2].sopInstanceUid, Field(PydicomView(kSamples + "MR_small.dcm"), 1));
        std::filesystem::remove(kept);
    }
    std::signal(SIGXFSZ, previous);
}

// A container of several objects, recompressed and not, sent by version 4 and by version 2.5 (with checksums and
// a resent packet): the receiver gets the file byte for byte and reads the same objects out of it.
TEST_F(KovaFileTest, KovaFile_ContainerTravelsWholeByEitherProtocolVersion)
{
    kovafile_t container(path, "VANTOR_AE");
    const std::pair<const char*, bool> objects[] = {
        {"CT_small.dcm", true}, {"MR_small.dcm", false}, {"test-SR.dcm", true}, {"SC_rgb_rle.dcm", true}};
    for (const auto& [sample, compress] : objects)
    {
        DicomObject object(sample);
        ASSERT_TRUE(container.addDicom(&object.list, &object.meta, compress)) << sample;
    }
    ASSERT_TRUE(container.closeStream());
    const std::string bytes = testsupport::ReadFile(path);

    testpeers::TestPki pki;
    const auto ctx = CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem());
    network_settings_t settings;
    settings.v25FallbackHosts = {"127.0.0.1"};
    SocketTimeoutSeconds = 10;
    for (bool tls : {true, false})
    {
        SCOPED_TRACE(tls ? "version 4" : "version 2.5");
        testpeers::TransferScript script;
        if (tls)
            script.tls = testpeers::MakeServerContext(pki.IssueLeaf({}), {});
        script.v25Mode = 16;
        script.v25Resends = {{1, 1}};
        testpeers::TransferReceiver receiver(script, tls ? 1 : 2);
        EXPECT_TRUE(sendKovaFile("127.0.0.1", receiver.port(), path, ctx, true, true, {}, settings));
        ASSERT_TRUE(receiver.WaitDone());
        const auto record = receiver.record();
        EXPECT_TRUE(record.complete);
        EXPECT_TRUE(record.problems.empty()) << testing::PrintToString(record.problems);
        const std::string received = tls ? record.payload : record.payload.substr(0, bytes.size());
        EXPECT_TRUE(received == bytes);
        if (!tls)
        {
            EXPECT_EQ(record.payload.size(), (bytes.size() + 7) / 8 * 8);
            EXPECT_EQ(record.payload.substr(bytes.size()), std::string(record.payload.size() - bytes.size(), '\0'));
        }
        testpeers::ContainerView view;
        std::string problem;
        ASSERT_TRUE(testpeers::ParseContainer(received, view, problem)) << problem;
        ASSERT_EQ(view.entries.size(), 4u);
        for (std::size_t i = 0; i < view.entries.size(); ++i)
        {
            const auto file =
                testsupport::WriteFile(dir / ("sent" + std::to_string(i) + ".dcm"), view.entries[i].object);
            const std::string original = PydicomView(kSamples + objects[i].first);
            EXPECT_EQ(Field(PydicomView(file), 1), Field(original, 1));
            EXPECT_EQ(Field(PydicomView(file), 2), Field(original, 2));
        }
    }
    SocketTimeoutSeconds = DefaultSocketTimeoutSeconds;
}

} // namespace
