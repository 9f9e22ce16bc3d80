// Runs on the database route driven through the main dialog with the headless driver: pydicom's samples and the
// registration fixtures are registered in a private copy of the test archive on PostgreSQL and stored at the image
// server peer on loopback. Rows are read back and compared with what pydicom reads from the files, and the objects
// the peer received are parsed by pydicom. Every selected path must end delivered or listed as failed, never both
// and never neither.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/network/BlockSock.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorThread.h"
#include "platform/ui/test/Driver.h"
#include "tests/archive/RegistrationFixtures.h"
#include "tests/database/ArchiveDbTest.h"
#include "tests/importer/VantorDlgFixture.h"
#include "tests/importer/VendorFixtures.h"
#include "tests/peers/ImageServerPeer.h"

namespace
{

namespace fs = std::filesystem;
using namespace brelam::kova;
using testpeers::ImageServerScript;
using testpeers::U32Bytes;
using Paths = std::vector<std::string>;
using vantortest::Sorted;

// Several patients, studies, series and transfer syntaxes (explicit and big endian, JPEG, JPEG 2000, RLE;
// MixedObjects adds a deflated one), each object with its own SOP instance UID.
const char* const Samples[] = {"CT_small.dcm", "MR_small_bigendian.dcm", "JPEG2000.dcm", "SC_rgb_jpeg_dcmtk.dcm",
                               "SC_rgb_rle.dcm"};
// pydicom's deflated sample has no Patient ID, which the image server's object naming needs.
const char* const DeflatedSample = "image_dfl.dcm";
const char* const StudyFixtures[] = {"study/s1_i1.dcm", "study/s1_i2.dcm", "study/s2_i1.dcm", "study/s2_i2.dcm",
                                     "study/s3_i1.dcm"};

struct RunOptions
{
    bool overwrite = true;
    bool databaseOnly = false;
    bool isolateFails = false;
};

// What the run showed when it ended.
struct RunEnd
{
    std::string status;
    Paths listed;      // the list box
    Paths failedPaths; // the dialog's record
};

// What pydicom reads from one file.
struct PydicomView
{
    std::string identity; // "<SOP UID> <Patient ID> <Study UID> <Series UID>" (an empty ID as "-")
    std::string pixels;   // "<transfer syntax> <MD5 of the Pixel Data value>"
};

class DatabaseRouteTest : public testsupport::ArchiveDbTest
{
protected:
    void SetUp() override
    {
        ArchiveDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        PointAtArchive(*dialog);
    }
    void TearDown() override
    {
        driver.EndAll();
        ArchiveDbTest::TearDown();
    }

    std::string Copy(const std::string& from, const std::string& relative)
    {
        return vantortest::CopyInto(data.path(), from, relative);
    }

    // Copies of the samples and the registration study, in the order the run takes them.
    Paths MixedObjects()
    {
        Paths paths;
        for (const char* name : Samples)
            paths.push_back(Copy(vendortest::PydicomSample(name), std::string("samples/") + name));
        // The deflated sample given a Patient ID, written deflated again by pydicom.
        paths.push_back(Copy(vendortest::PydicomSample(DeflatedSample), "samples/deflated.dcm"));
        EXPECT_EQ(vendortest::Pydicom("d = pydicom.dcmread(sys.argv[1])\n"
                                      "d.PatientID = \"DFL1\"\n"
                                      "d.save_as(sys.argv[1])\n"
                                      "print(pydicom.dcmread(sys.argv[1]).file_meta.TransferSyntaxUID)",
                                      paths.back()),
                  "1.2.840.10008.1.2.1.99\n");
        for (const char* name : StudyFixtures)
            paths.push_back(Copy(registrationtest::Fixture(name), name));
        return paths;
    }

    // Selects the paths one by one (the run takes them in this order), sets the options through the controls,
    // presses Import and waits for the end of the run.
    RunEnd Run(const Paths& selection, const RunOptions& options)
    {
        for (const auto& path : selection)
            dialog->AddPickedPath(path, nullptr);
        vantortest::ShowForImport(driver, *dialog, started);
        driver.SetCheck(IDC_OVERWRITE, options.overwrite);
        driver.SetCheck(IDC_KOVA_DB_ONLY, options.databaseOnly);
        driver.SetCheck(IDC_ISOLATE_FAILS, options.isolateFails);
        driver.Click(IDC_IMPORT);
        vantortest::WaitForRunEnd(driver);
        RunEnd end{driver.Text(IDC_STATUS), Sorted(driver.Items(IDC_FILE_LIST)), {}};
        {
            boost::mutex::scoped_lock lock(dialog->dialogMutex);
            end.failedPaths = Sorted(dialog->failedPaths);
        }
        return end;
    }

    // Every image row with its patient, study and series, as PydicomView holds them, sorted.
    Paths RegisteredIdentities()
    {
        Paths lines;
        for (const auto& row : Select("SELECT i.image_uid, coalesce(nullif(p.Patient_id_dicom, ''), '-'), "
                                      "s.study_uid, r.series_uid FROM Images i "
                                      "JOIN Series r ON r.series_id = i.series_id "
                                      "JOIN Study_Dicom s ON s.study_id = r.study_id "
                                      "JOIN Patients p ON p.Patient_ID = s.patient_id"))
            lines.push_back(row[0] + " " + row[1] + " " + row[2] + " " + row[3]);
        return Sorted(lines);
    }

    // pydicom reads every file not read yet, all in one process.
    void ReadWithPydicom(const Paths& paths)
    {
        Paths unread;
        for (const auto& path : paths)
            if (!views.count(path))
                unread.push_back(path);
        if (unread.empty())
            return;
        std::string list;
        for (const auto& path : unread)
            list += path + "\n";
        const auto listFile = testsupport::WriteFile(received.path() / "paths.txt", list);
        const std::string out =
            vendortest::Pydicom("import hashlib\n"
                                "for f in open(sys.argv[1]).read().splitlines():\n"
                                "    d = pydicom.dcmread(f)\n"
                                "    print(d.SOPInstanceUID, d.get(\"PatientID\") or \"-\", d.StudyInstanceUID, "
                                "d.SeriesInstanceUID)\n"
                                "    print(d.file_meta.TransferSyntaxUID, hashlib.md5(d.PixelData).hexdigest())",
                                listFile.string());
        std::istringstream lines(out);
        for (const auto& path : unread)
        {
            PydicomView view;
            std::getline(lines, view.identity);
            std::getline(lines, view.pixels);
            EXPECT_FALSE(view.identity.empty() || view.identity.find("FAILED") != std::string::npos) << out;
            views[path] = view;
        }
    }

    const PydicomView& View(const std::string& path)
    {
        ReadWithPydicom({path});
        return views[path];
    }

    Paths Identities(const Paths& paths)
    {
        ReadWithPydicom(paths);
        Paths lines;
        for (const auto& path : paths)
            lines.push_back(views[path].identity);
        return Sorted(lines);
    }

    std::string Uid(const std::string& path)
    {
        const std::string& identity = View(path).identity;
        return identity.substr(0, identity.find(' '));
    }

    // The SOP instance UID of each object pydicom reads from the stored bytes.
    std::set<std::string> StoredUids(const std::vector<std::string>& images)
    {
        Paths files;
        for (const auto& image : images)
            files.push_back(
                testsupport::WriteFile(received.path() / (std::to_string(files.size()) + ".dcm"), image).string());
        ReadWithPydicom(files);
        std::set<std::string> uids;
        for (const auto& file : files)
            uids.insert(Uid(file));
        return uids;
    }

    // The SOP instance UIDs an image server peer recorded as stored (RecordStoresIn), one per store.
    static std::multiset<std::string> RecordedStores(const fs::path& record)
    {
        std::ifstream recorded(record);
        std::multiset<std::string> uids;
        for (std::string uid; std::getline(recorded, uid);)
            uids.insert(uid);
        return uids;
    }

    // Of the objects the image server stored, those whose image rows the archive database holds: what the run
    // delivered when objects may lose their commit after their store.
    std::set<std::string> DeliveredUids(const std::set<std::string>& stored)
    {
        std::set<std::string> delivered;
        for (const auto& identity : RegisteredIdentities())
            if (const std::string uid = identity.substr(0, identity.find(' ')); stored.count(uid))
                delivered.insert(uid);
        return delivered;
    }

    // Each path ends delivered (its UID in the delivered set) or listed as failed, never both, never neither;
    // the list box, failedPaths and the closing counts agree.
    void ExpectEveryPathEndedOnce(const Paths& selection, const std::set<std::string>& deliveredUids, const RunEnd& end)
    {
        ReadWithPydicom(selection);
        Paths expectedFailed;
        for (const auto& path : selection)
            if (!deliveredUids.count(Uid(path)))
                expectedFailed.push_back(path);
        EXPECT_EQ(end.listed, Sorted(expectedFailed));
        EXPECT_EQ(end.failedPaths, Sorted(expectedFailed));
        EXPECT_EQ(end.status, "Importing " + std::to_string(selection.size()) + " files Finished. " +
                                  std::to_string(expectedFailed.size()) + " files failed to import");
    }

    testsupport::TempDir root;
    vantortest::ImportRunSettings runSettings{root.path()};
    testsupport::TempDir data;
    testsupport::TempDir received;
    std::map<std::string, PydicomView> views; // by path
    // The dialog outlives the driver, which ends the dialog's loop when it goes.
    std::unique_ptr<CVantorDlg> dialog = std::make_unique<CVantorDlg>(nullptr, Paths{});
    platform::ui::test::Driver driver{std::chrono::seconds(60)};
    bool started = false;
};

TEST_F(DatabaseRouteTest, EveryObjectIsRegisteredPatientToImageAndStoredAtTheImageServer)
{
    testsupport::TempDir kept;
    testpeers::ImageServerPeer server(kept.path(), std::chrono::seconds(120));
    PointImageServerAt(server.port());
    const Paths selection = MixedObjects();

    const RunEnd end = Run(selection, {});

    EXPECT_EQ(end.status, "Importing 11 files Finished. 0 files failed to import");
    EXPECT_TRUE(end.listed.empty());
    EXPECT_TRUE(end.failedPaths.empty());
    EXPECT_EQ(RegisteredIdentities(), Identities(selection));
    EXPECT_EQ(Select("SELECT count(*) FROM Patients"), (Rows{{"6"}}));
    EXPECT_EQ(Select("SELECT DISTINCT study_recvd_from FROM Study_Dicom"), (Rows{{"VANTOR"}}));

    // Each object arrived once at the image server and holds the source's identity and pixel data.
    Paths stored;
    for (const auto& path : selection)
        stored.push_back((kept.path() / (Uid(path) + ".dcm")).string());
    ReadWithPydicom(stored);
    for (std::size_t i = 0; i < selection.size(); ++i)
    {
        SCOPED_TRACE(selection[i]);
        EXPECT_EQ(View(stored[i]).identity, View(selection[i]).identity);
        EXPECT_EQ(View(stored[i]).pixels, View(selection[i]).pixels);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(kept.path()), fs::directory_iterator()), 11);
}

// The image server refuses one object, and one object cannot be named for the image server (no Patient ID): both
// paths are listed and neither leaves an image row behind.
TEST_F(DatabaseRouteTest, ObjectsTheImageServerDoesNotTakeLoseTheirRowsAndAreListed)
{
    std::vector<ImageServerScript> scripts(5, ImageServerScript::Reply(U32Bytes(1)));
    scripts[2] = ImageServerScript::Reply(U32Bytes(0));
    testpeers::ImageServerPeer server(scripts);
    PointImageServerAt(server.port());
    Paths selection = MixedObjects();
    selection.resize(5);
    selection.push_back(Copy(vendortest::PydicomSample(DeflatedSample), "samples/no_patient_id.dcm"));

    testing::internal::CaptureStdout(); // every log line also goes there
    const RunEnd end = Run(selection, {});
    const std::string log = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(server.WaitDone());
    std::vector<std::string> images;
    for (const auto& request : server.requests())
        images.push_back(request.image);
    ASSERT_EQ(images.size(), 5u);
    // Several objects are on their way at once: the refused one is the one whose store came third.
    const std::string refusedUid = Uid(testsupport::WriteFile(received.path() / "refused.dcm", images[2]).string());
    images.erase(images.begin() + 2);
    const auto delivered = StoredUids(images);
    Paths refused, taken;
    for (std::size_t i = 0; i < 5; ++i)
        (Uid(selection[i]) == refusedUid ? refused : taken).push_back(selection[i]);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(end.listed, Sorted({refused[0], selection[5]}));
    ExpectEveryPathEndedOnce(selection, delivered, end);
    EXPECT_THAT(log, testing::HasSubstr(
                         "ERROR: Failed to import [" + selection[5] +
                         "]: it has no Patient ID, and the archive's image server stores no object without one"));
    EXPECT_THAT(log, testing::HasSubstr("ERROR: Failed to import [" + refused[0] +
                                        "]: the archive database or its image server did not store it: "));
    EXPECT_EQ(RegisteredIdentities(), Identities(taken));
}

// With Isolate Fails the refused object is kept under the working folder, in folders named after its Patient ID
// and Study Instance UID: texts from the file, each made one safe name however it tries to climb out.
TEST_F(DatabaseRouteTest, IsolatedCopyOfARefusedObjectStaysUnderTheWorkingFolderWhateverItsIds)
{
    testpeers::ImageServerPeer server({ImageServerScript::Reply(U32Bytes(0))});
    PointImageServerAt(server.port());
    const std::string escape = "escaped-" + root.path().filename().string();
    const std::string hostile = Copy(vendortest::PydicomSample("CT_small.dcm"), "hostile/ct.dcm");
    ASSERT_EQ(vendortest::Pydicom("import warnings; warnings.simplefilter(\"ignore\")\n"
                                  "d = pydicom.dcmread(sys.argv[1])\n"
                                  "d.PatientID = \"../../../../" +
                                      escape +
                                      "\"\n"
                                      "d.StudyInstanceUID = \"/\"\n"
                                      "d.save_as(sys.argv[1])\n"
                                      "print(\"ok\")",
                                  hostile),
              "ok\n");
    RunOptions options;
    options.isolateFails = true;
    const RunEnd end = Run({hostile}, options);
    ASSERT_TRUE(server.WaitDone());

    EXPECT_EQ(end.listed, Paths{hostile});
    for (const fs::path& outside : {fs::path("/") / escape, root.path().parent_path() / escape})
    {
        EXPECT_FALSE(fs::exists(outside)) << "the copy climbed out to " << outside;
        std::error_code ignored;
        fs::remove_all(outside, ignored);
    }
    const fs::path working = root.path() / "cache" / "vantor";
    std::vector<fs::path> isolated;
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
        if (entry.path().extension() == ".dcm")
            isolated.push_back(entry.path());
    ASSERT_EQ(isolated.size(), 1u) << "one copy, inside the root";
    const fs::path relative = fs::relative(isolated[0], working);
    EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << isolated[0];
    EXPECT_EQ(std::distance(relative.begin(), relative.end()), 3) << "patient, study, file: " << relative;
    for (const auto& part : relative)
        EXPECT_NE(part, "..") << relative;
    EXPECT_EQ(vendortest::Pydicom("print(pydicom.dcmread(sys.argv[1]).PatientID, end=\"\")", isolated[0].string()),
              "../../../../" + escape);
}

TEST_F(DatabaseRouteTest, DatabaseThatGoesAwayMidRunFailsEveryLaterPathVisibly)
{
    // The third store stalls; while it does, the database stops taking connections and drops the run's.
    std::vector<ImageServerScript> scripts(2, ImageServerScript::Reply(U32Bytes(1)));
    scripts.push_back({ImageServerScript::Action::Stall, {}});
    testpeers::ImageServerPeer server(scripts, std::chrono::seconds(60));
    PointImageServerAt(server.port());
    const Paths selection = MixedObjects();
    const std::string name = DatabaseText().substr(DatabaseText().find('@') + 1);
    const std::string service = DatabaseText().substr(0, DatabaseText().find('@') + 1) + Login().database;
    auto admin = std::make_unique<CKovaDbConnection>();
    ASSERT_TRUE(admin->Open(Login().user, Login().password, service));
    admin->SetAutoCommit(true);
    const auto runOnAdmin = [&](const std::string& sql)
    { SACommand(admin.get(), sql.c_str(), SA_CmdSQLStmt).Execute(); };
    struct JoinedThread // joined however the test leaves, so a failed wait cannot end the process
    {
        std::thread thread;
        ~JoinedThread()
        {
            if (thread.joinable())
                thread.join();
        }
    } dropper{std::thread(
        [&]
        {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (server.connections() < 3 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            try
            {
                runOnAdmin("ALTER DATABASE " + name + " ALLOW_CONNECTIONS false");
                runOnAdmin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name + "'");
            }
            catch (const SAException& error)
            {
                ADD_FAILURE() << error.ErrText().GetMultiByteChars();
            }
        })};

    const RunEnd end = Run(selection, {});
    dropper.thread.join();

    runOnAdmin("ALTER DATABASE " + name + " ALLOW_CONNECTIONS true"); // back for reading what the run left

    ASSERT_TRUE(server.WaitDone());
    std::vector<std::string> images;
    for (const auto& request : server.requests())
        if (images.size() < 2)
            images.push_back(request.image);
    // Delivered: stored by the image server and registered. Several objects are on their way at once, so a
    // stored one may have lost its commit to the database's going; it is listed then, like every later path.
    const auto stored = StoredUids(images);
    ASSERT_EQ(stored.size(), 2u);
    const auto delivered = DeliveredUids(stored);
    ExpectEveryPathEndedOnce(selection, delivered, end);
    EXPECT_GE(end.listed.size(), selection.size() - 2);
    EXPECT_GE(server.connections(), 3);
}

// Several objects are on their way at once, to an image server that serves them at once. Copies of one object (one SOP
// Instance UID) in several files, one right after the other, must end as they would one after the other: the first
// stored, the copies found already registered and skipped (overwrite off), none refused for a clash with the first.
TEST_F(DatabaseRouteTest, CopiesOfOneObjectInARowAreStoredOnceAndTheRestSkippedWhileOthersAreOnTheirWay)
{
    testsupport::TempDir kept;
    testpeers::ImageServerPeer server(kept.path(), std::chrono::seconds(120), std::chrono::minutes(10), {},
                                      testpeers::LoopbackPeer::Serving::Concurrently);
    const fs::path stores = received.path() / "stores.txt";
    server.RecordStoresIn(stores);
    PointImageServerAt(server.port());
    const Paths objects = MixedObjects();
    Paths selection = objects;
    for (const char* copy : {"copies/ct-1.dcm", "copies/ct-2.dcm", "copies/ct-3.dcm"})
        selection.insert(selection.begin() + 1, Copy(vendortest::PydicomSample("CT_small.dcm"), copy));

    RunOptions keep;
    keep.overwrite = false;
    const RunEnd end = Run(selection, keep);

    EXPECT_EQ(end.status, "Importing 14 files Finished. 0 files failed to import");
    EXPECT_TRUE(end.listed.empty());
    EXPECT_EQ(RegisteredIdentities(), Identities(objects));
    server.Stop();
    const auto storedUids = RecordedStores(stores);
    EXPECT_EQ(storedUids.size(), 11u) << "each object stored once, the copies never";
    EXPECT_EQ(storedUids.count(Uid(selection[0])), 1u);
}

// A database that takes fewer connections than the run asks for: the run goes on with the lanes it got and every
// object still arrives.
TEST_F(DatabaseRouteTest, DatabaseThatTakesFewerConnectionsGivesFewerLanesAndEveryObjectStillArrives)
{
    testsupport::TempDir kept;
    testpeers::ImageServerPeer server(kept.path(), std::chrono::seconds(120), std::chrono::minutes(10), {},
                                      testpeers::LoopbackPeer::Serving::Concurrently);
    PointImageServerAt(server.port());
    const Paths selection = MixedObjects();
    const std::string name = DatabaseText().substr(DatabaseText().find('@') + 1);
    // The test's own connections, and room for the run's own and one lane beside them.
    const int open =
        std::stoi(Select("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()").at(0).at(0));
    Database().Run("ALTER DATABASE " + name + " CONNECTION LIMIT " + std::to_string(open + 2));

    testing::internal::CaptureStdout(); // every log line also goes there
    const RunEnd end = Run(selection, {});
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(end.status, "Importing 11 files Finished. 0 files failed to import");
    EXPECT_TRUE(end.listed.empty());
    EXPECT_THAT(log, testing::HasSubstr("WARNING: Only 1 of 4 further database connections could be opened"));
    EXPECT_EQ(RegisteredIdentities(), Identities(selection));
    EXPECT_EQ(std::distance(fs::directory_iterator(kept.path()), fs::directory_iterator()), 11);
}

// Stop while objects are on their way: each one under way ends as it ends (delivered, or listed with its reason),
// the ones taken and not yet begun are listed, and none is both.
TEST_F(DatabaseRouteTest, StopWhileObjectsAreOnTheirWayEndsEveryTakenPathOnce)
{
    testsupport::TempDir kept;
    testpeers::ImageServerKeepFaults slow;
    slow.storeDelay = std::chrono::milliseconds(300);
    testpeers::ImageServerPeer server(kept.path(), std::chrono::seconds(120), std::chrono::minutes(10), slow,
                                      testpeers::LoopbackPeer::Serving::Concurrently);
    const fs::path stores = received.path() / "stores.txt";
    server.RecordStoresIn(stores);
    PointImageServerAt(server.port());
    const Paths selection = MixedObjects();

    for (const auto& path : selection)
        dialog->AddPickedPath(path, nullptr);
    vantortest::ShowForImport(driver, *dialog, started);
    testing::internal::CaptureStdout(); // every log line also goes there
    driver.Click(IDC_IMPORT);
    driver.WaitUntil([&] { return RecordedStores(stores).size() >= 2; }, "two objects stored");
    driver.Click(IDC_STOP);
    vantortest::WaitForRunEnd(driver);
    const std::string log = testing::internal::GetCapturedStdout();
    Paths failed;
    {
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        failed = dialog->failedPaths;
    }

    EXPECT_EQ(driver.Text(IDC_STATUS), "Importing Stopped");
    const auto recorded = RecordedStores(stores);
    const auto delivered = DeliveredUids({recorded.begin(), recorded.end()});
    EXPECT_GE(delivered.size(), 2u);
    EXPECT_LT(delivered.size() + failed.size(), selection.size() + 1);
    for (const auto& path : selection)
    {
        SCOPED_TRACE(path);
        const bool listed = std::count(failed.begin(), failed.end(), path) > 0;
        const bool taken = log.find("INFO: Importing " + path) != std::string::npos;
        EXPECT_FALSE(listed && delivered.count(Uid(path))) << "delivered and listed as failed";
        if (taken)
        {
            EXPECT_TRUE(listed || delivered.count(Uid(path))) << "taken, and neither delivered nor listed";
        }
        if (listed)
        {
            EXPECT_THAT(log, testing::HasSubstr("ERROR: Failed to import [" + path + "]: "));
        }
    }
    EXPECT_EQ(std::set<std::string>(failed.begin(), failed.end()).size(), failed.size()) << "a path listed twice";
}

TEST_F(DatabaseRouteTest, KovaDbOnlyRegistersEveryObjectWithoutTheImageServer)
{
    testpeers::ImageServerPeer server(std::vector<ImageServerScript>{});
    PointImageServerAt(server.port());
    const Paths selection = MixedObjects();

    RunOptions options;
    options.databaseOnly = true;
    const RunEnd end = Run(selection, options);

    EXPECT_EQ(end.status, "Importing 11 files Finished. 0 files failed to import");
    EXPECT_TRUE(end.listed.empty());
    EXPECT_TRUE(end.failedPaths.empty());
    EXPECT_EQ(RegisteredIdentities(), Identities(selection));
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(DatabaseRouteTest, AlreadyRegisteredObjectIsSkippedWithOverwriteOffAndCountsAsDelivered)
{
    const Paths selection = MixedObjects();
    testpeers::ImageServerPeer server({ImageServerScript::Reply(U32Bytes(1))});
    PointImageServerAt(server.port());
    RunOptions registerOnly;
    registerOnly.databaseOnly = true;
    ASSERT_EQ(Run({selection[0]}, registerOnly).status, "Importing 1 files Finished. 0 files failed to import");

    RunOptions keep;
    keep.overwrite = false;
    const RunEnd end = Run({selection[0], selection[1]}, keep);

    EXPECT_EQ(end.status, "Importing 2 files Finished. 0 files failed to import");
    EXPECT_TRUE(end.listed.empty());
    EXPECT_TRUE(end.failedPaths.empty());
    ASSERT_TRUE(server.WaitDone());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(StoredUids({server.requests()[0].image}), std::set<std::string>{Uid(selection[1])});
    EXPECT_EQ(RegisteredIdentities(), Identities({selection[0], selection[1]}));
}

} // namespace

// Pixel data that cannot be what its header says (a native value 256 bytes short, a value marked as one raw JPEG
// that is none) is refused before anything is registered or stored; the sound object beside it arrives.
TEST_F(DatabaseRouteTest, DamagedPixelDataIsListedWithItsReasonAndNeitherRegisteredNorStored)
{
    testsupport::TempDir kept;
    testpeers::ImageServerPeer server(kept.path(), std::chrono::seconds(120));
    PointImageServerAt(server.port());
    const std::string shortPixels = Copy(vendortest::Fixture("damaged/short.dcm"), "damaged/short.dcm");
    const std::string rawJpeg = Copy(vendortest::Fixture("damaged/raw_jpeg.dcm"), "damaged/raw_jpeg.dcm");
    const std::string sound = Copy(vendortest::Fixture("image_1.dcm"), "damaged/image_1.dcm");
    const Paths selection = {shortPixels, rawJpeg, sound};

    testing::internal::CaptureStdout(); // every log line also goes there
    const RunEnd end = Run(selection, {});
    const std::string log = testing::internal::GetCapturedStdout();

    ExpectEveryPathEndedOnce(selection, {Uid(sound)}, end);
    for (const auto& path : {shortPixels, rawJpeg})
        EXPECT_THAT(log, testing::HasSubstr("ERROR: Failed to import [" + path + "]: its pixel data is damaged: "));
    EXPECT_EQ(RegisteredIdentities(), Identities({sound}));
    Paths stored;
    for (const auto& entry : fs::directory_iterator(kept.path()))
        stored.push_back(entry.path().filename().string());
    EXPECT_EQ(stored, Paths{Uid(sound) + ".dcm"});
}

// Objects the route refuses for a reason it knows before any row is written (no Patient ID for the image server,
// no Series Instance UID) leave no patient, study or series row behind.
TEST_F(DatabaseRouteTest, ObjectsRefusedBeforeTheirRegistrationLeaveNoRow)
{
    testsupport::TempDir kept;
    testpeers::ImageServerPeer server(kept.path(), std::chrono::seconds(120));
    PointImageServerAt(server.port());
    const struct
    {
        const char* name;
        const char* change;
        const char* reason;
    } cases[] = {
        {"no_patient_id.dcm", "d.PatientID = \"\"",
         "it has no Patient ID, and the archive's image server stores no object without one"},
        {"no_series_uid.dcm", "d.SeriesInstanceUID = \"\"",
         "it has no Series Instance UID, which the archive database needs for every object"},
    };
    Paths selection;
    for (const auto& c : cases)
    {
        selection.push_back(Copy(vendortest::PydicomSample("CT_small.dcm"), std::string("refused/") + c.name));
        ASSERT_EQ(vendortest::Pydicom(std::string("d = pydicom.dcmread(sys.argv[1])\n") + c.change +
                                          "\nd.save_as(sys.argv[1])",
                                      selection.back()),
                  "");
    }

    testing::internal::CaptureStdout();
    const RunEnd end = Run(selection, {});
    const std::string log = testing::internal::GetCapturedStdout();

    ExpectEveryPathEndedOnce(selection, {}, end);
    for (std::size_t i = 0; i < selection.size(); ++i)
        EXPECT_THAT(log, testing::HasSubstr("ERROR: Failed to import [" + selection[i] + "]: " + cases[i].reason));
    for (const char* table : {"Patients", "Study_Dicom", "Series", "Images"})
        EXPECT_EQ(Select(std::string("SELECT count(*) FROM ") + table), (Rows{{"0"}})) << table;
    EXPECT_TRUE(fs::is_empty(kept.path()));
}
