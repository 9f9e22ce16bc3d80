// Import runs driven through the main dialog with the headless driver, on pydicom's samples and the vendor
// fixtures, delivered on the container route to the loopback transfer receiver. What arrives is read back with
// an independent container reader and pydicom; every selected path must end delivered or listed as failed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "common/network/BlockSock.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorThread.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/test/Driver.h"
#include "tests/importer/DemographicsFixture.h"
#include "tests/importer/VantorDlgFixture.h"
#include "tests/importer/VendorFixtures.h"
#include "tests/peers/ContainerReader.h"
#include "tests/peers/TestPki.h"
#include "tests/peers/TransferReceiver.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Fifo.h"
#include "tests/support/TempDir.h"

namespace
{

namespace fs = std::filesystem;
using namespace brelam::kova;
using platform::ui::test::Driver;
using testing::HasSubstr;
using Paths = std::vector<std::string>;
using vantortest::Sorted;
using vendortest::Fixture;
using vendortest::PydicomSample;

const char* const MixedSamples[] = {"CT_small.dcm",     "MR_small_bigendian.dcm", "JPEG2000.dcm",
                                    "MR_small_RLE.dcm", "SC_rgb_jpeg_dcmtk.dcm",  "image_dfl.dcm"};

struct RunOptions
{
    std::string maxFiles;
    std::string maxSize;
    bool compress = true;
    bool anonymize = false;
    bool isolateFails = false;
    bool strykerZip = false;
    bool synapsis = false;
};

// What the run showed when it ended.
struct RunEnd
{
    std::string status;
    Paths failed; // the list box
};

class ImportRunTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vendortest::Fixtures(); // made before the clock of any run starts
        dialog->tlsContext = CBlockingSSLSocket::clientTlsCtx(pki.ca().CertPem());
        dialog->webHost = "127.0.0.1";
    }
    void TearDown() override { driver.EndAll(); }

    testpeers::TransferScript Receiving()
    {
        testpeers::TransferScript script;
        script.tls = testpeers::MakeServerContext(pki.IssueLeaf({}), {});
        return script;
    }

    std::string Copy(const std::string& from, const std::string& relative)
    {
        return vantortest::CopyInto(data.path(), from, relative);
    }

    // Copies of pydicom's mixed samples under data/<folder>; their paths.
    Paths MixedFolder(const std::string& folder)
    {
        Paths paths;
        for (const char* name : MixedSamples)
            paths.push_back(Copy(PydicomSample(name), folder + "/" + name));
        return paths;
    }

    // Selects the paths, sets the options through the controls, presses Import and waits for the run's end.
    RunEnd Run(const Paths& selection, const RunOptions& options, std::uint16_t port)
    {
        dialog->webPort = std::to_string(port);
        for (const auto& path : selection)
            dialog->AddPickedPath(path, nullptr);
        StartDialog();
        driver.SetCheck(IDC_DO_NOT_COMPRESS, !options.compress);
        driver.SetCheck(IDC_ANONYMIZE, options.anonymize);
        driver.SetCheck(IDC_ISOLATE_FAILS, options.isolateFails);
        driver.SetCheck(IDC_STRYKER_ZIP_ARCHIVE, options.strykerZip);
        driver.SetCheck(IDC_FUJI_SYNAPSIS, options.synapsis);
        driver.Type(IDC_MAX_FILES, options.maxFiles);
        driver.Type(IDC_MAX_SIZE, options.maxSize);
        driver.Click(IDC_IMPORT);
        return WaitForEnd();
    }

    void StartDialog() { vantortest::ShowForImport(driver, *dialog, started); }

    // Copies of the named vendor fixtures under data/<folder>, by name.
    std::map<std::string, std::string> CopyFixtures(const std::string& folder, const Paths& names)
    {
        std::map<std::string, std::string> copies;
        for (const auto& name : names)
            copies[fs::path(name).stem().string()] =
                Copy(Fixture(name), folder + "/" + fs::path(name).filename().string());
        return copies;
    }

    RunEnd WaitForEnd()
    {
        vantortest::WaitForRunEnd(driver);
        return {driver.Text(IDC_STATUS), Sorted(driver.Items(IDC_FILE_LIST))};
    }

    // Every container the receiver took, parsed by the independent reader.
    std::vector<testpeers::ContainerView> Containers(const testpeers::TransferReceiver& receiver)
    {
        std::vector<testpeers::ContainerView> views;
        for (const auto& record : receiver.records())
        {
            if (!record.complete)
                continue; // an attempt the receiver broke off on purpose
            testpeers::ContainerView view;
            std::string problem;
            EXPECT_TRUE(testpeers::ParseContainer(record.payload, view, problem)) << problem;
            views.push_back(std::move(view));
        }
        return views;
    }

    // pydicom reads every entry: one line "<SOP Instance UID> <Study Instance UID> <transfer syntax> <pixels>".
    Paths ReadBack(const std::vector<testpeers::ContainerView>& views)
    {
        testsupport::TempDir entries;
        int n = 0;
        for (const auto& view : views)
            for (const auto& entry : view.entries)
                testsupport::WriteFile(entries / (std::to_string(n++) + ".dcm"), entry.object);
        const std::string out = vendortest::Pydicom(
            "import glob\n"
            "for f in sorted(glob.glob(sys.argv[1] + \"/*.dcm\")):\n"
            "    d = pydicom.dcmread(f)\n"
            "    print(d.SOPInstanceUID, d.StudyInstanceUID, d.file_meta.TransferSyntaxUID, len(d.PixelData) > 0)",
            entries.path().string());
        Paths lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return Sorted(lines);
    }

    static Paths SopUidsOf(const Paths& files)
    {
        Paths uids;
        for (const auto& file : files)
            uids.push_back(vendortest::Pydicom("print(pydicom.dcmread(sys.argv[1]).SOPInstanceUID, end=\"\")", file));
        return Sorted(uids);
    }

    // Unsent containers kept in the cache.
    Paths Unsent()
    {
        Paths kept;
        const fs::path folder = root.path() / "cache" / "vantor";
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored))
            if (entry.path().string().find(".unsent") != std::string::npos)
                kept.push_back(entry.path().string());
        return kept;
    }

    testsupport::TempDir root;
    vantortest::ImportRunSettings runSettings{root.path()};
    testsupport::TempDir data;
    testpeers::TestPki pki;
    std::unique_ptr<CVantorDlg> dialog = std::make_unique<CVantorDlg>(nullptr, Paths{});
    Driver driver{std::chrono::seconds(60)};
    bool started = false;
};

TEST_F(ImportRunTest, MixedObjectsArriveInContainersCutByTheLimitsAndParseBack)
{
    struct Case
    {
        const char* name;
        RunOptions options;
        std::size_t containers;
    };
    const Case cases[] = {
        {"Max Files 2, compressed", {"2", "", true}, 2},
        {"Max Files 2, as they are", {"2", "", false}, 2},
        {"Max Size 1k", {"", "1k", true}, 6},
        {"no limit", {"", "", false}, 1},
    };
    int run = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Paths files = MixedFolder("mixed" + std::to_string(run++));
        testpeers::TransferReceiver receiver(Receiving(), 8);
        const RunEnd end = Run({fs::path(files[0]).parent_path().string()}, c.options, receiver.port());

        EXPECT_EQ(end.status, "Importing 6 files Finished. 0 files failed to import");
        EXPECT_TRUE(end.failed.empty());
        EXPECT_TRUE(dialog->selectedPaths.empty()) << "a run that delivered everything empties the selection";
        EXPECT_TRUE(LastRunSent);
        const auto views = Containers(receiver);
        ASSERT_EQ(views.size(), c.containers);
        for (const auto& view : views)
            EXPECT_EQ(view.name, "VANTOR");
        const Paths lines = ReadBack(views);
        ASSERT_EQ(lines.size(), 6u);
        Paths uids;
        for (const auto& line : lines)
        {
            uids.push_back(line.substr(0, line.find(' ')));
            EXPECT_THAT(line, testing::EndsWith(" True"));
            if (c.options.compress)
            {
                EXPECT_THAT(line, testing::Not(HasSubstr(" 1.2.840.10008.1.2.1 "))) << "native objects recompressed";
            }
        }
        EXPECT_EQ(Sorted(uids), SopUidsOf(files));
        EXPECT_TRUE(Unsent().empty());
    }
}

// The AE title the run imports under names the container and is every object's source AE title.
TEST_F(ImportRunTest, TheRunsAeTitleNamesTheContainerAndIsEveryObjectsSourceAeTitle)
{
    // "vantor --auto --aetitle ABC" on a plain start: no web API chooses the title, the option gives it.
    StartMode = 0;
    ImportAeTitle = StartupAeTitle = "ABC";
    const Paths files = MixedFolder("aetitle");
    testpeers::TransferReceiver receiver(Receiving(), 2);
    dialog->webPort = std::to_string(receiver.port());
    dialog->autoImport = true;
    dialog->modifyDemographics = 0; // as --auto clears it
    dialog->AddPickedPath((data / "aetitle").string(), nullptr);
    driver.Start([this] { dialog->DoModal(); });
    driver.WaitForDialog("Vantor");
    driver.WaitUntil(
        [&]
        {
            return vendortest::LogText().find("Importing 6 files Finished") != std::string::npos ||
                   driver.Text(IDC_STATUS).find("Finished") != std::string::npos;
        },
        "the automatic run ended");
    StartupAeTitle = "VANTOR";
    EXPECT_EQ(driver.Text(IDC_STATUS), "Importing 6 files Finished. 0 files failed to import");
    EXPECT_EQ(ImportAeTitle, "ABC");
    const auto views = Containers(receiver);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].name, "ABC");
    ASSERT_EQ(views[0].entries.size(), files.size());
    testsupport::TempDir entries;
    for (std::size_t i = 0; i < views[0].entries.size(); ++i)
        testsupport::WriteFile(entries / (std::to_string(i) + ".dcm"), views[0].entries[i].object);
    const std::string titles =
        vendortest::Pydicom("import glob\n"
                            "for f in sorted(glob.glob(sys.argv[1] + \"/*.dcm\")):\n"
                            "    print(pydicom.dcmread(f).file_meta.SourceApplicationEntityTitle)",
                            entries.path().string());
    EXPECT_EQ(titles, "ABC\nABC\nABC\nABC\nABC\nABC\n") << "my_ae_title is every object's source AE title";
}

TEST_F(ImportRunTest, FilesThatAreNotWholeDicomObjectsAreListedAndTheRestDelivered)
{
    const Paths good = MixedFolder("mix");
    // Cut inside the pixel data, which the reader leaves on disk: only the file's length shows it.
    const std::string whole = testsupport::ReadFile(PydicomSample("CT_small.dcm"));
    const std::string truncated =
        testsupport::WriteFile(data / "mix/cut.dcm", whole.substr(0, whole.size() - 1000)).string();
    const std::string foreign = testsupport::WriteFile(data / "mix/notes.dcm", std::string(500, 'n')).string();
    const std::string truncatedSample = Copy(PydicomSample("MR_truncated.dcm"), "mix/MR_truncated.dcm");
    const std::string noSopInstance = Copy(PydicomSample("CT_small.dcm"), "mix/no_sop_instance.dcm");
    ASSERT_EQ(vendortest::Pydicom("d = pydicom.dcmread(sys.argv[1]); del d.SOPInstanceUID; d.save_as(sys.argv[1])",
                                  noSopInstance),
              "");
    testpeers::TransferReceiver receiver(Receiving(), 4);
    const RunEnd end = Run({(data / "mix").string()}, {"", "", true}, receiver.port());

    EXPECT_EQ(end.status, "Importing 10 files Finished. 4 files failed to import");
    EXPECT_EQ(end.failed, Sorted({truncated, foreign, truncatedSample, noSopInstance}));
    // One line for each listed path names it and says in words why (the reader's codes mean nothing to a site).
    const std::string log = vendortest::LogText();
    const std::string cutOff = "is not a complete DICOM object: its data ends inside an element: the file is cut off "
                               "or damaged";
    const std::pair<std::string, std::string> reasons[] = {
        {truncated, cutOff},
        {foreign, cutOff},
        {truncatedSample, cutOff},
        {noSopInstance, "is not a complete DICOM object: it has no SOP Instance UID (0008,0018), which every object "
                        "needs to be stored"},
    };
    for (const auto& [path, words] : reasons)
    {
        const std::string line =
            "ERROR: Failed to import [" + path + "]: it could not be read as a DICOM object: [" + path + "] " + words;
        EXPECT_THAT(log, HasSubstr(line));
        EXPECT_EQ(log.find("ERROR: Failed to import [" + path + "]"),
                  log.rfind("ERROR: Failed to import [" + path + "]"));
    }
    EXPECT_EQ(dialog->selectedPaths.size(), 1u) << "a run with failures keeps its selection";
    EXPECT_EQ(ReadBack(Containers(receiver)).size(), good.size());
    // The run ends with one summary: the counts, then each failed path with its reason.
    const auto summary = log.find("INFO: Run summary: 6 of 10 files imported, 4 failed\n");
    ASSERT_NE(summary, std::string::npos) << log;
    EXPECT_EQ(summary, log.rfind("INFO: Run summary: ")) << "one summary";
    const auto summaryEnd = log.find("INFO: End of run summary", summary);
    ASSERT_NE(summaryEnd, std::string::npos);
    const std::string block = log.substr(summary, summaryEnd - summary);
    for (const auto& [path, words] : reasons)
        EXPECT_THAT(block, HasSubstr("INFO: Failed: " + path + ": it could not be read as a DICOM object")) << block;
}

// Objects are recompressed several at a time, yet the containers hold them in the order their paths were taken,
// and one that fails while its pixels are recompressed fails alone, in its place among the Max Files counts.
TEST_F(ImportRunTest, ObjectThatFailsWhileRecompressedMidBatchFailsAloneAndTheOrderHolds)
{
    Paths selection = MixedFolder("order");
    // A lossless JPEG frame cut short: damaged, found only when the pixels are decoded for recompression.
    const std::string damaged = Copy(Fixture("damaged/cut_lossless.dcm"), "order/cut_lossless.dcm");
    selection.insert(selection.begin() + 2, damaged);
    testpeers::TransferReceiver receiver(Receiving(), 4);
    const RunEnd end = Run(selection, {"2", "", true}, receiver.port());

    EXPECT_EQ(end.status, "Importing 7 files Finished. 1 files failed to import");
    EXPECT_EQ(end.failed, Paths{damaged});
    EXPECT_THAT(vendortest::LogText(), HasSubstr("ERROR: Failed to add dicomfile to kovafile [" + damaged + "]"));
    // Max Files 2: the third entry sends; the failed object counts no entry.
    const auto views = Containers(receiver);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].entries.size(), 3u);
    EXPECT_EQ(views[1].entries.size(), 3u);
    Paths arrived, taken;
    for (const auto& view : views)
        for (const auto& entry : view.entries)
            arrived.push_back(entry.sopInstanceUid);
    for (const auto& path : selection)
        if (path != damaged)
            taken.push_back(SopUidsOf({path})[0]);
    EXPECT_EQ(arrived, taken);
}

// Pixel data that cannot be what its header says fails on the container route, whether the run recompresses or
// not: a native value 256 bytes short, and a value marked as one raw JPEG that is none (which recompression once
// kept as native pixels). Recompressing, a lossless JPEG frame cut short is decoded, and fails too instead of
// travelling "in its own transfer syntax". Each is listed with its reason; the sound object beside them arrives.
TEST_F(ImportRunTest, PixelDataThatCannotBeWhatItsHeaderSaysFailsRecompressedOrNot)
{
    for (const bool compress : {true, false})
    {
        SCOPED_TRACE(compress ? "recompressing" : "Do Not Compress");
        const std::string folder = compress ? "damaged-j2k" : "damaged-as-is";
        auto damaged = CopyFixtures(folder, {"damaged/short.dcm", "damaged/raw_jpeg.dcm", "damaged/cut_lossless.dcm"});
        std::map<std::string, std::string> reasons = {
            {damaged.at("short"), "pixdata file short: 3840 bytes where the image needs 4096 (1 frame of 64x64 with "
                                  "1 sample a pixel, 8 bits a sample)"},
            {damaged.at("raw_jpeg"), "the raw JPEG that (1111,0001) marks is not a JPEG code stream"},
            {damaged.at("cut_lossless"), "frame 0 does not decode as JPEG Lossless"},
        };
        if (!compress)
        {
            // Its frame's header is sound: only decoding shows the damage, and this run decodes nothing.
            fs::remove(damaged.at("cut_lossless"));
            reasons.erase(damaged.at("cut_lossless"));
        }
        const std::string sound = Copy(Fixture("image_1.dcm"), folder + "/image_1.dcm");
        testpeers::TransferReceiver receiver(Receiving(), 1);
        dialog->selectedPaths.clear();
        const RunEnd end = Run({(data / folder).string()}, {"", "", compress}, receiver.port());

        Paths failed;
        for (const auto& [path, reason] : reasons)
            failed.push_back(path);
        EXPECT_EQ(end.failed, Sorted(failed));
        EXPECT_EQ(end.status, "Importing " + std::to_string(reasons.size() + 1) + " files Finished. " +
                                  std::to_string(reasons.size()) + " files failed to import");
        const std::string log = vendortest::LogText();
        for (const auto& [path, reason] : reasons)
            EXPECT_THAT(log, HasSubstr("ERROR: Failed to import [" + path + "]: its pixel data is damaged: " + reason))
                << path;
        Paths arrived;
        for (const auto& view : Containers(receiver))
            for (const auto& entry : view.entries)
                arrived.push_back(entry.sopInstanceUid);
        EXPECT_EQ(arrived, SopUidsOf({sound}));
    }
}

// The receiver misbehaves on every attempt: the container is kept, its paths are listed, nothing counts as sent.
TEST_F(ImportRunTest, ContainerThatCannotBeSentIsKeptAndItsPathsFail)
{
    struct Case
    {
        const char* name;
        std::function<void(testpeers::TransferScript&)> fault;
    };
    const Case cases[] = {
        {"reset mid-container", [](testpeers::TransferScript& s) { s.closeAfterPayload = 3000; }},
        {"refuses TLS", [](testpeers::TransferScript& s) { s.tls.reset(); }},
        {"stalls", [](testpeers::TransferScript& s) { s.stallAfterPayload = 3000; }},
    };
    int run = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Paths files = MixedFolder("fault" + std::to_string(run++));
        testpeers::TransferScript script = Receiving();
        c.fault(script);
        testpeers::TransferReceiver receiver(script, 8, std::chrono::seconds(60));
        const RunEnd end = Run({fs::path(files[0]).parent_path().string()}, {"", "", false}, receiver.port());

        EXPECT_EQ(end.status, "Importing 6 files Finished. 6 files failed to import");
        EXPECT_EQ(end.failed, Sorted(files));
        EXPECT_FALSE(LastRunSent);
        EXPECT_FALSE(dialog->selectedPaths.empty());
        const Paths kept = Unsent();
        ASSERT_EQ(kept.size(), 1u);
        testpeers::ContainerView view;
        std::string problem;
        EXPECT_TRUE(testpeers::ParseContainer(testsupport::ReadFile(kept[0]), view, problem)) << problem;
        EXPECT_EQ(view.entries.size(), 6u);
        fs::remove(kept[0]);
        dialog->selectedPaths.clear();
        ShownFailedCount = 0;
        dialog->failedPaths.clear();
        driver.Click(IDC_CLEAR_ERROR_LIST);
    }
}

TEST_F(ImportRunTest, MidRunSendThatFailsFailsItsPathsAndTheNextContainerStartsAfresh)
{
    // Only the first attempt is reset; of three attempts per send the retry delivers.
    const Paths files = MixedFolder("retry");
    testpeers::TransferScript script = Receiving();
    script.closeAfterPayload = 2000;
    script.faultyConnections = 1;
    testpeers::TransferReceiver receiver(script, 8);
    const RunEnd end = Run({fs::path(files[0]).parent_path().string()}, {"3", "", false}, receiver.port());
    EXPECT_EQ(end.status, "Importing 6 files Finished. 0 files failed to import");
    EXPECT_EQ(ReadBack(Containers(receiver)).size(), 6u);

    // Every attempt of the first container fails, later ones go through: the first container's paths fail,
    // the rest are delivered, and no path is both.
    const Paths second = MixedFolder("half");
    script.faultyConnections = 3; // all three attempts of the first send
    testpeers::TransferReceiver flaky(script, 8);
    dialog->selectedPaths.clear();
    const RunEnd half = Run({fs::path(second[0]).parent_path().string()}, {"3", "", false}, flaky.port());
    const Paths delivered = ReadBack(Containers(flaky));
    EXPECT_EQ(delivered.size(), 2u) << "the first full container (4 entries) failed; the last 2 went through";
    EXPECT_EQ(half.failed.size(), 4u);
    EXPECT_EQ(half.status, "Importing 6 files Finished. 4 files failed to import");
    for (const auto& line : delivered)
        for (const auto& failed : half.failed)
            EXPECT_NE(SopUidsOf({failed})[0], line.substr(0, line.find(' ')));
    EXPECT_EQ(Unsent().size(), 1u);
}

TEST_F(ImportRunTest, CacheFolderThatCannotBeWrittenFailsEveryObject)
{
    testsupport::WriteFile(root / "cache", "a file where the cache folder should be");
    const Paths files = MixedFolder("nocache");
    testpeers::TransferReceiver receiver(Receiving(), 2);
    const RunEnd end = Run({fs::path(files[0]).parent_path().string()}, {"", "", false}, receiver.port());
    EXPECT_EQ(end.status, "Importing 6 files Finished. 6 files failed to import");
    EXPECT_EQ(end.failed, Sorted(files));
    EXPECT_TRUE(receiver.records().empty());
}

TEST_F(ImportRunTest, StopWhileAContainerIsUnsentListsItsPathsAndKeepsIt)
{
    // The receiver stalls in the first send (after four objects); Stop comes while the container is unsent.
    const Paths files = MixedFolder("stop");
    testpeers::TransferScript script = Receiving();
    script.stallAfterPayload = 1000;
    testpeers::TransferReceiver receiver(script, 4, std::chrono::seconds(60));
    dialog->webPort = std::to_string(receiver.port());
    dialog->AddPickedPath((data / "stop").string(), nullptr);
    StartDialog();
    driver.SetCheck(IDC_DO_NOT_COMPRESS, true);
    driver.Type(IDC_MAX_FILES, "3");
    driver.Click(IDC_IMPORT);
    driver.WaitUntil([&] { return receiver.connections() > 0; }, "the first send began");
    driver.Click(IDC_STOP);
    const RunEnd end = WaitForEnd();

    EXPECT_EQ(end.status, "Importing Stopped");
    EXPECT_EQ(dialog->failedPaths.size(), 4u) << "the container's paths are listed, not silently dropped";
    for (const auto& failed : dialog->failedPaths)
        EXPECT_THAT(end.failed, testing::Contains(failed));
    EXPECT_FALSE(dialog->runFinished);
    const Paths kept = Unsent();
    ASSERT_EQ(kept.size(), 1u);
    testpeers::ContainerView view;
    std::string problem;
    ASSERT_TRUE(testpeers::ParseContainer(testsupport::ReadFile(kept[0]), view, problem)) << problem;
    EXPECT_EQ(view.entries.size(), 4u);
    Paths inContainer;
    for (const auto& entry : view.entries)
        inContainer.push_back(entry.sopInstanceUid);
    EXPECT_EQ(Sorted(inContainer), SopUidsOf(dialog->failedPaths));
}

// A FIFO waits in open() for a writer that never comes: the run passes over one found in a folder, lists one the
// operator named as failed with its reason, and delivers the rest.
TEST_F(ImportRunTest, FifosNeverHoldTheRun)
{
    const Paths files = MixedFolder("fifo");
    const testsupport::Fifo inFolder(data / "fifo/pipe.dcm");
    const testsupport::Fifo named(data / "named/pipe");
    testpeers::TransferReceiver receiver(Receiving(), 2);
    const RunEnd end = Run({named.path(), (data / "fifo").string()}, {"", "", false}, receiver.port());

    EXPECT_EQ(end.status, "Importing 7 files Finished. 1 files failed to import");
    EXPECT_EQ(end.failed, Paths{named.path()});
    EXPECT_EQ(ReadBack(Containers(receiver)).size(), files.size());
    const std::string log = vendortest::LogText();
    EXPECT_THAT(log, HasSubstr("INFO: Passing over [" + inFolder.path() + "]: not a regular file"));
    EXPECT_THAT(log, HasSubstr("ERROR: [" + named.path() + "] is not a regular file (a FIFO)"));
}

// Stop ends a run within seconds, here one whose first path is a FIFO and whose send then stalls.
TEST_F(ImportRunTest, StopEndsARunWhoseFirstPathIsAFifo)
{
    const Paths files = MixedFolder("stopfifo");
    const testsupport::Fifo named(data / "stopfifo-named/pipe");
    testpeers::TransferScript script = Receiving();
    script.stallAfterPayload = 1000;
    testpeers::TransferReceiver receiver(script, 4, std::chrono::seconds(60));
    dialog->webPort = std::to_string(receiver.port());
    dialog->AddPickedPath(named.path(), nullptr);
    dialog->AddPickedPath((data / "stopfifo").string(), nullptr);
    StartDialog();
    driver.SetCheck(IDC_DO_NOT_COMPRESS, true);
    driver.Type(IDC_MAX_FILES, "3");
    driver.Click(IDC_IMPORT);
    driver.WaitUntil(
        [&]
        { return vendortest::LogText().find("INFO: Importing " + (data / "stopfifo/").string()) != std::string::npos; },
        "a path after the FIFO taken");
    const auto stopped = std::chrono::steady_clock::now();
    driver.Click(IDC_STOP);
    const RunEnd end = WaitForEnd();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
    EXPECT_EQ(end.status, "Importing Stopped");
    EXPECT_THAT(end.failed, testing::Contains(named.path()));
}

// CANCEL IMPORT refuses its own path only: a later object of a patient already decided is delivered and counted.
TEST_F(ImportRunTest, CancelImportRefusesItsPathAndTheClosingTextCountsTheRest)
{
    const std::string first = Copy(PydicomSample("MR_small.dcm"), "cancelone/1.dcm");     // patient 4MR1
    const std::string refused = Copy(PydicomSample("CT_small.dcm"), "cancelone/2.dcm");   // patient 1CT1
    const std::string again = Copy(PydicomSample("MR_small_RLE.dcm"), "cancelone/3.dcm"); // patient 4MR1
    testpeers::TransferReceiver receiver(Receiving(), 2);
    dialog->webPort = std::to_string(receiver.port());
    for (const auto& path : {first, refused, again})
        dialog->AddPickedPath(path, nullptr);
    StartDialog();
    driver.SetCheck(IDC_MODIFY_DEMOGRAPHICS, true);
    driver.SetCheck(IDC_DO_NOT_COMPRESS, true);
    driver.Click(IDC_IMPORT);
    driver.WaitForDialog(vantortest::DemographicsCaption);
    driver.Click(IDC_DEMO_USE_CURRENT);
    driver.WaitForDialog(vantortest::DemographicsCaption); // the second patient's question
    EXPECT_THAT(vendortest::LogText(), HasSubstr("INFO: Importing " + refused));
    driver.Click(IDC_DEMO_CANCEL_IMPORT);
    driver.WaitForDialog("Vantor");
    const RunEnd end = WaitForEnd();

    EXPECT_EQ(end.status, "Importing 2 files Finished. 1 files failed to import");
    EXPECT_EQ(end.failed, Paths{refused});
    const auto views = Containers(receiver);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].entries.size(), 2u) << "both objects of the decided patient arrive";
}

TEST_F(ImportRunTest, StrykerArchivesYieldEachDcmEntryAndFailOnceForBadEntriesBombsAndDamage)
{
    auto zip = CopyFixtures("zip", {"stryker/three.ser", "stryker/none.ser", "stryker/two_bad.ser", "stryker/bomb.ser",
                                    "stryker/lying.ser", "stryker/damaged.ser"});
    testpeers::TransferReceiver receiver(Receiving(), 2);
    RunOptions options{"", "", false};
    options.strykerZip = true;
    const RunEnd end = Run({(data / "zip").string()}, options, receiver.port());

    EXPECT_EQ(end.status, "Importing 6 files Finished. 4 files failed to import");
    EXPECT_EQ(end.failed, Sorted({zip["two_bad"], zip["bomb"], zip["lying"], zip["damaged"]}));
    const Paths lines = ReadBack(Containers(receiver));
    ASSERT_EQ(lines.size(), 4u); // IMG1, IMG2, sub/IMG3 and two_bad's good entry
    const std::string log = vendortest::LogText();
    for (const char* number : {" 1\n", " 2\n", " 3\n"})
        EXPECT_THAT(log, HasSubstr("INFO: Importing " + zip["three"] + number));
}

// An honest entry that inflates to 1.25 GiB, over the run's cap of 1 GiB, in a zip-mode run (which reads nothing
// else, so the kit's process-wide size limit is whatever the process left it at). The run is measured from outside,
// in a child process: the entry must fail, named with its reason, before its bytes are held.
TEST_F(ImportRunTest, ZipEntryOverTheCapFailsWithItsReasonAndIsNeverHeldInMemory)
{
    if (!testsupport::InChildRun())
    {
        const auto child = testsupport::RunThisTestInChild(std::chrono::minutes(4));
        EXPECT_EQ(child.exitStatus, 0) << "the run in the child failed its expectations";
        EXPECT_LT(child.peakRssBytes, std::uint64_t(512) << 20) << "the entry over the cap was read into memory";
        return;
    }
    const fs::path archive = data / "zipbig" / "large.ser";
    fs::create_directories(archive.parent_path());
    const std::uint64_t entrySize = std::uint64_t(5) << 28;
    ASSERT_EQ(
        std::system(("/usr/bin/python3 '" VANTOR_SOURCE_DIR "/tests/fixtures/importer/make_large_zip_entry.py' '" +
                     archive.string() + "' " + std::to_string(entrySize))
                        .c_str()),
        0);
    testpeers::TransferReceiver receiver(Receiving(), 2);
    RunOptions options{"", "", false};
    options.strykerZip = true;
    const RunEnd end = Run({archive.parent_path().string()}, options, receiver.port());

    EXPECT_EQ(end.status, "Importing 1 files Finished. 1 files failed to import");
    EXPECT_EQ(end.failed, Paths{archive.string()});
    const Paths lines = ReadBack(Containers(receiver));
    ASSERT_EQ(lines.size(), 1u) << "the entry after the large one is still delivered";
    EXPECT_THAT(lines[0], testing::StartsWith("1.2.826.0.1.3680043.10.543.42 "));
    EXPECT_THAT(vendortest::LogText(), HasSubstr("failed to unzip file large.dcm from Stryker archive zip " +
                                                 archive.string() + ": it inflates to "));
    EXPECT_THAT(vendortest::LogText(), HasSubstr("bytes, more than the 1073741824 an entry may hold"));
}

TEST_F(ImportRunTest, SynapsisFilesYieldEveryObjectWithGatheredFramesAndShortOnesFail)
{
    auto fuji = CopyFixtures("fuji", {"synapsis/three.fuji", "synapsis/frames.fuji", "synapsis/short.fuji",
                                      "synapsis/empty.fuji", "synapsis/misfit.fuji", "synapsis/encapsulated.fuji"});
    testpeers::TransferReceiver receiver(Receiving(), 2);
    RunOptions options{"", "", false};
    options.synapsis = true;
    const RunEnd end = Run({(data / "fuji").string()}, options, receiver.port());

    // misfit.fuji's frames do not fit its first object: that object fails whole, and neither frame arrives as an
    // image of its own.
    EXPECT_EQ(end.failed, Sorted({fuji["short"], fuji["empty"], fuji["misfit"]}));
    EXPECT_EQ(end.status, "Importing 6 files Finished. 3 files failed to import");
    const auto views = Containers(receiver);
    Paths uids;
    for (const auto& line : ReadBack(views))
        uids.push_back(line.substr(0, line.find(' ')));
    const std::string root = "1.2.826.0.1.3680043.10.543.";
    EXPECT_EQ(uids, Sorted({root + "21", root + "22", root + "23", root + "31", root + "34", root + "54", root + "61",
                            root + "64"}));
    EXPECT_THAT(vendortest::LogText(),
                HasSubstr("failed to gather the frames of Fuji Synapsis file " + fuji["misfit"] + ": frame 2 of 3"));
    EXPECT_THAT(vendortest::LogText(), HasSubstr("INFO: Importing " + fuji["three"] + " 3\n"));
}

// With compression on, what the encoder cannot take (32-bit and 1-bit samples, JPEG-LS) arrives in its own transfer
// syntax with its own pixel data, and images too small to pay for the code stream's headers arrive recompressed.
TEST_F(ImportRunTest, ImagesTheRecompressionCannotTakeArriveInTheirOwnSyntax)
{
    const std::map<std::string, bool> sources = {
        // file under data/kinds -> recompressed
        {Copy(PydicomSample("rtdose.dcm"), "kinds/rtdose.dcm"), false},              // 32-bit, 15 frames
        {Copy(PydicomSample("SC_rgb_rle_32bit.dcm"), "kinds/rgb32_rle.dcm"), false}, // 32-bit colour, RLE
        {Copy(PydicomSample("liver_1frame.dcm"), "kinds/liver_1bit.dcm"), false},    // 1-bit
        {Copy(PydicomSample("SC_rgb_small_odd.dcm"), "kinds/rgb_3x3.dcm"), true},    // 3x3 colour
        {Copy(Fixture("noise_16.dcm"), "kinds/noise_16.dcm"), true},                 // 16x16 noise
        {(data / "kinds" / "jpeg_ls.dcm").string(), false},                          // JPEG-LS lossless
    };
    // JPEG-LS written by DCMTK's encoder from a native image.
    ASSERT_EQ(
        std::system(
            ("dcmcjpls '" + Fixture("image_3.dcm") + "' '" + (data / "kinds/jpeg_ls.dcm").string() + "'").c_str()),
        0);
    testpeers::TransferReceiver receiver(Receiving(), 2);
    const RunEnd end = Run({(data / "kinds").string()}, {"", "", true}, receiver.port());
    EXPECT_EQ(end.status, "Importing 6 files Finished. 0 files failed to import");
    EXPECT_TRUE(end.failed.empty());

    // "<SOP Instance UID> <transfer syntax> <MD5 of Pixel Data> <MD5 of the decoded pixels>", sources and entries.
    const std::string describe = "import glob, hashlib\n"
                                 "for f in sorted(glob.glob(sys.argv[1] + \"/*.dcm\")):\n"
                                 "    d = pydicom.dcmread(f)\n"
                                 "    print(d.SOPInstanceUID, d.file_meta.TransferSyntaxUID,\n"
                                 "          hashlib.md5(d.PixelData).hexdigest(),\n"
                                 "          hashlib.md5(d.pixel_array.tobytes()).hexdigest())\n";
    std::map<std::string, std::vector<std::string>> sent;
    std::istringstream sourceLines(vendortest::Pydicom(describe, (data / "kinds").string()));
    for (std::string line; std::getline(sourceLines, line);)
        sent[line.substr(0, line.find(' '))] = {line};
    testsupport::TempDir entries;
    int n = 0;
    for (const auto& view : Containers(receiver))
        for (const auto& entry : view.entries)
            testsupport::WriteFile(entries / (std::to_string(n++) + ".dcm"), entry.object);
    ASSERT_EQ(n, 6);
    std::istringstream arrivedLines(vendortest::Pydicom(describe, entries.path().string()));
    for (std::string line; std::getline(arrivedLines, line);)
        sent[line.substr(0, line.find(' '))].push_back(line);
    ASSERT_EQ(sent.size(), 6u) << "every object arrived under its own SOP Instance UID";

    for (const auto& [source, recompressed] : sources)
    {
        SCOPED_TRACE(source);
        const std::string uid = SopUidsOf({source})[0];
        const auto& lines = sent[uid];
        ASSERT_EQ(lines.size(), 2u);
        if (!recompressed)
        {
            EXPECT_EQ(lines[1], lines[0]) << "the same syntax and the same bytes";
            continue;
        }
        std::istringstream before(lines[0]), after(lines[1]);
        std::string beforeFields[4], afterFields[4];
        for (int i = 0; i < 4; ++i)
            before >> beforeFields[i], after >> afterFields[i];
        EXPECT_EQ(afterFields[1], "1.2.840.10008.1.2.4.90");
        EXPECT_EQ(afterFields[3], beforeFields[3]) << "lossless: the same pixels";
    }
    EXPECT_THAT(vendortest::LogText(),
                HasSubstr("WARNING: Image Not Compressed: its pixel data cannot be recompressed"));
}

TEST_F(ImportRunTest, PairedJpeg2000HeaderIsDeliveredWithItsImage)
{
    Copy(Fixture("paired/IM5.dcm"), "pair/IM5.dcm");
    Copy(Fixture("paired/IM5.jp2"), "pair/IM5.jp2");
    const std::string lone = Copy(Fixture("paired/none/IM9.dcm"), "pair/lone/IM9.dcm");
    testpeers::TransferReceiver receiver(Receiving(), 2);
    const RunEnd end = Run({(data / "pair").string()}, {"", "", false}, receiver.port());
    EXPECT_EQ(end.failed, Paths{lone});
    const Paths lines = ReadBack(Containers(receiver));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr(" 1.2.840.10008.1.2.4.90 True"));
}

TEST_F(ImportRunTest, AnonymisedRunsMapUidsOncePerRunAndIsolateFailuresUnderTheNewUid)
{
    Copy(Fixture("image_1.dcm"), "anon/image_1.dcm");
    Copy(Fixture("image_2.dcm"), "anon/image_2.dcm");
    const std::string broken = Copy(Fixture("broken_pixels.dcm"), "anon/broken_pixels.dcm");
    RunOptions options{"", "", true};
    options.anonymize = true;
    options.isolateFails = true;

    Paths studies;
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        testpeers::TransferReceiver receiver(Receiving(), 2);
        dialog->selectedPaths.clear();
        const RunEnd end = Run({(data / "anon").string()}, options, receiver.port());
        EXPECT_EQ(end.failed, Paths{broken});
        const auto views = Containers(receiver);
        ASSERT_EQ(views.size(), 1u);
        ASSERT_EQ(views[0].entries.size(), 2u);
        EXPECT_EQ(views[0].entries[0].studyUid, views[0].entries[1].studyUid) << "one study keeps one UID";
        EXPECT_NE(views[0].entries[0].studyUid, "1.2.826.0.1.3680043.10.543.1000");
        EXPECT_THAT(views[0].entries[0].patientId, testing::MatchesRegex("[0-9a-f]{32}"));
        studies.push_back(views[0].entries[0].studyUid);
        for (const auto& line : ReadBack(views))
            EXPECT_THAT(line, HasSubstr(views[0].entries[0].studyUid));
    }
    EXPECT_NE(studies[0], studies[1]) << "a second run maps anew";

    // The failed object was written under its anonymised identity.
    std::vector<fs::path> isolated;
    for (const auto& entry : fs::recursive_directory_iterator(root.path() / "cache" / "vantor"))
        if (entry.path().extension() == ".dcm")
            isolated.push_back(entry.path());
    ASSERT_EQ(isolated.size(), 2u);
    for (const auto& file : isolated)
    {
        const std::string read = vendortest::Pydicom(
            "d = pydicom.dcmread(sys.argv[1]); print(d.PatientID, d.StudyInstanceUID, d.SOPInstanceUID)",
            file.string());
        std::istringstream fields(read);
        std::string patient, study, sop;
        fields >> patient >> study >> sop;
        EXPECT_EQ(file.filename().string(), sop + ".dcm");
        EXPECT_EQ(file.parent_path().filename().string(), study);
        EXPECT_EQ(file.parent_path().parent_path().filename().string(), patient);
        EXPECT_NE(sop, "1.2.826.0.1.3680043.10.543.7");
    }
}

// The start-up document's texts go into each object in the object's own character set: "Müller^Zoë" in an
// ISO_IR 100 object arrives as the name pydicom reads there; a name that set cannot hold fails the object, and its
// reason names the set.
TEST_F(ImportRunTest, StartupDocumentTextsAreWrittenInTheObjectsCharacterSet)
{
    const std::string latin1 =
        Copy("/usr/lib/python3/dist-packages/pydicom/data/charset_files/chrGerm.dcm", "latin1/chrGerm.dcm");
    ASSERT_EQ(vendortest::Pydicom("print(pydicom.dcmread(sys.argv[1]).SpecificCharacterSet)", latin1), "ISO_IR 100\n");
    {
        ASSERT_TRUE(dialog->downloadedDocument.parse(R"(<values><tag00100010 value="Müller^Zoë"/></values>)"));
        testpeers::TransferReceiver receiver(Receiving(), 1);
        const RunEnd end = Run({latin1}, {"", "", false}, receiver.port());
        EXPECT_EQ(end.status, "Importing 1 files Finished. 0 files failed to import");
        const auto views = Containers(receiver);
        ASSERT_EQ(views.size(), 1u);
        ASSERT_EQ(views[0].entries.size(), 1u);
        const auto entry = testsupport::WriteFile(data / "arrived.dcm", views[0].entries[0].object);
        EXPECT_EQ(vendortest::Pydicom("sys.stdout.buffer.write(str(pydicom.dcmread(sys.argv[1]).PatientName)"
                                      ".encode(\"utf-8\"))",
                                      entry.string()),
                  "Müller^Zoë");
    }
    dialog->selectedPaths.clear();
    ASSERT_TRUE(dialog->downloadedDocument.parse(R"(<values><tag00100010 value="Иванов^Пётр"/></values>)"));
    testpeers::TransferReceiver receiver(Receiving(), 1);
    const RunEnd end = Run({latin1}, {"", "", false}, receiver.port());
    EXPECT_EQ(end.failed, Paths{latin1});
    EXPECT_TRUE(Containers(receiver).empty());
    EXPECT_THAT(vendortest::LogText(),
                HasSubstr("ERROR: Failed to import [" + latin1 +
                          "]: the start-up document's value \"Иванов^Пётр\" for (0010,0010) cannot be written into "
                          "it: the character set ISO_IR 100 cannot hold \"И\" (U+0418)"));
}

TEST_F(ImportRunTest, RunWithoutADatabaseEndsVisiblyAndListsEverySelectedPath)
{
    dialog->webHost.clear(); // the database route; no configuration file in this root
    const Paths files = MixedFolder("nodb");
    dialog->webPort = "1";
    dialog->AddPickedPath((data / "nodb").string(), nullptr);
    StartDialog();
    driver.Click(IDC_IMPORT);
    driver.WaitForDialog(AfxGetAppName());
    EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId), "Unable to Load Kova Configuration File");
    driver.Enter();
    driver.WaitForDialog("Vantor");
    const RunEnd end = WaitForEnd();
    EXPECT_EQ(end.status, "Importing 6 files Finished. 6 files failed to import");
    EXPECT_EQ(end.failed, Sorted(files));
    EXPECT_TRUE(dialog->runFinished);
    EXPECT_TRUE(dialog->runImportedNothing);
    EXPECT_FALSE(LastRunSent);
}

} // namespace

namespace
{

TEST_F(ImportRunTest, CancelAllImportsEndsTheRunWithoutWaitingForTheScan)
{
    // The scan waits five seconds after each queued file; CANCEL ALL IMPORTS must not wait for it.
    const Paths files = MixedFolder("cancel");
    dialog->fileQueueBound = {0, 0, std::chrono::milliseconds(5000)};
    testpeers::TransferReceiver receiver(Receiving(), 2);
    dialog->webPort = std::to_string(receiver.port());
    dialog->AddPickedPath((data / "cancel").string(), nullptr);
    StartDialog();
    driver.Click(IDC_IMPORT);
    driver.WaitUntil(
        [&]
        { return vendortest::LogText().find("INFO: Importing " + (data / "cancel").string()) != std::string::npos; },
        "the first path imported");
    const auto cancelled = std::chrono::steady_clock::now();
    CancelAllImports = true;
    WaitForEnd();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(4));
    EXPECT_FALSE(CancelAllImports) << "the end of the run clears it";
    const auto views = Containers(receiver);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].entries.size(), 1u) << "the path taken before the cancel is delivered";
}

} // namespace
