// C-STORE uploads against the test server, which checks the JSON header member by member and the stored file's
// size and MD5 digest: the file-store copy, files already in the store, and every way an upload must fail
// without being counted as sent.

#include <chrono>
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network/CStoreUpload.h"
#include "network/FileStore.h"
#include "network/WebRequest.h"
#include "tests/network/TestObject.h"
#include "tests/network/peer/WebApiFixture.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

using namespace webapitest;
using testing::HasSubstr;

namespace
{

class UploadTest : public WebApiTest
{
protected:
    // A logged-in session on a server with the given extra configuration, and its AE title; with a folder, the
    // server keeps there a copy of every upload it accepts.
    testpeers::WebApiPeer& Connect(const std::string& extra = "", const std::filesystem::path& keep = {})
    {
        if (!keep.empty())
            std::filesystem::create_directories(keep);
        auto& server = Start(DefaultConfig(store.string(), extra), nullptr, false, keep);
        SetupWebApi("vuximport://url@127.0.0.1/api");
        EXPECT_TRUE(FetchImportAeTitles());
        EXPECT_TRUE(FindWebAeTitle("Main - RURIVE_CT - 12", title));
        return server;
    }

    bool Upload(const std::filesystem::path& path, TestObject& object, bool copy, bool overwrite = true)
    {
        return UploadViaWebApi(path.string(), &object.dataSet, &object.meta, title, copy, overwrite);
    }

    // Where the test object lies in the store when copied this hour.
    std::filesystem::path PlacedPath() const
    {
        return std::filesystem::path(
                   FileStoreLocalPath(store.string(), FileStoreFolder("1.2.826.0.1.3680043.2.1125.1"))) /
               "1.2.826.0.1.3680043.2.1125.1.7";
    }

    ae_title_t title;
};

} // namespace

TEST_F(UploadTest, UploadViaWebApi_CopiesIntoTheFileStoreAndTheServerTakesIt)
{
    auto& server = Connect();
    TestObject object;
    const auto source = tmp / "in" / "image.dcm";
    ASSERT_TRUE(object.Write(source));

    ASSERT_TRUE(Upload(source, object, /*copy=*/true));
    const auto requests = server.RequestsFor("/api/cstore");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].verdict, "cstore");
    const auto placed = PlacedPath();
    EXPECT_TRUE(std::filesystem::exists(placed));
    EXPECT_THAT(requests[0].body, HasSubstr(R"("0028,0030":"0.5\\\\0.7")"));
    EXPECT_THAT(requests[0].body, testing::Not(HasSubstr("7fe0,0010")));

    // Uploading the placed file itself replaces it with the object and still describes it.
    ASSERT_TRUE(Upload(placed, object, /*copy=*/true));
    EXPECT_EQ(server.RequestsFor("/api/cstore").back().verdict, "cstore");
}

// The store receives the object as the run prepared it, not the file it came from: an anonymised object (new name,
// new SOP instance UID) read back by python3-pydicom from what the server kept, with no trace of the source's name,
// under the source's permissions; nothing but the object is left in the store.
TEST_F(UploadTest, UploadViaWebApi_StoresThePreparedObjectNotItsSource)
{
    const auto kept = tmp / "kept";
    Connect("", kept);
    TestObject object;
    const auto source = tmp / "in" / "image.dcm";
    ASSERT_TRUE(object.Write(source));
    std::filesystem::permissions(source, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);
    const std::string preparedUid = "1.2.826.0.1.3680043.2.1125.99";
    object.dataSet.add(new DcElem(0x00100010, "0123456789abcdef0123456789abcdef"));
    object.dataSet.add(new DcElem(0x00080018, preparedUid));
    std::strcpy(object.meta.sopInstanceUid, preparedUid.c_str());

    ASSERT_TRUE(Upload(source, object, /*copy=*/true));
    const auto keptFile = kept / (preparedUid + ".dcm");
    ASSERT_TRUE(std::filesystem::exists(keptFile));
    EXPECT_EQ(testsupport::ReadFile(keptFile).find("DOE^JANE"), std::string::npos) << "the source's name was stored";
    EXPECT_EQ(
        testsupport::CommandOutput("/usr/bin/python3 -c 'import sys, pydicom; d = pydicom.dcmread(sys.argv[1]); "
                                   "print(d.PatientName, d.SOPInstanceUID, d.file_meta.MediaStorageSOPInstanceUID, "
                                   "d.PixelData == b\"x\" * 64)' '" +
                                   keptFile.string() + "'"),
        "0123456789abcdef0123456789abcdef " + preparedUid + " " + preparedUid + " True\n");
    std::vector<std::filesystem::path> inStore;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store))
        if (entry.is_regular_file())
            inStore.push_back(entry.path());
    EXPECT_EQ(inStore, std::vector<std::filesystem::path>{PlacedPath().parent_path() / preparedUid});
}

// The stand-in archive's keeping mode: an accepted upload leaves its file under its SOP instance UID; a rejected one
// leaves nothing.
TEST_F(UploadTest, KeepingServer_KeepsAcceptedUploadsOnly)
{
    const auto kept = tmp / "kept";
    Connect(R"("fail": [{"path": "/api/cstore", "kind": "500", "times": 1}])", kept);
    TestObject object;
    const auto source = tmp / "in" / "image.dcm";
    ASSERT_TRUE(object.Write(source));

    EXPECT_FALSE(Upload(source, object, /*copy=*/true));
    EXPECT_TRUE(std::filesystem::is_empty(kept));
    ASSERT_TRUE(Upload(source, object, /*copy=*/true));
    const auto keptFile = kept / "1.2.826.0.1.3680043.2.1125.1.7.dcm";
    ASSERT_TRUE(std::filesystem::exists(keptFile));
    EXPECT_TRUE(testsupport::ReadFile(keptFile) == testsupport::ReadFile(PlacedPath()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kept), {}), 1);
}

TEST_F(UploadTest, UploadViaWebApi_FileAlreadyInTheStore)
{
    auto& server = Connect();
    TestObject object;
    const auto inside = store / "2024" / "a.dcm";
    ASSERT_TRUE(object.Write(inside));
    ASSERT_TRUE(Upload(inside, object, /*copy=*/false));
    EXPECT_EQ(server.RequestsFor("/api/cstore").at(0).verdict, "cstore");
    EXPECT_THAT(server.RequestsFor("/api/cstore").at(0).body, HasSubstr(R"("filepath":"\\2024\\a.dcm")"));

    // Beside the store, under a folder whose name merely begins like the root: refused before any request.
    const auto beside = std::filesystem::path(store.string() + "room") / "a.dcm";
    ASSERT_TRUE(object.Write(beside));
    EXPECT_FALSE(Upload(beside, object, /*copy=*/false));
    EXPECT_EQ(server.RequestsFor("/api/cstore").size(), 1u);
}

// Every failure says what happened: an answer that refused the request says so, and a request that reached the
// web API whole but got no answer says that the archive may hold the object.
TEST_F(UploadTest, UploadViaWebApi_ServerFailuresAreNeverCountedAsSentAndSayWhy)
{
    TheWebApiSettings().timeouts = {5, 5, 30, 2};
    struct Case
    {
        const char* kind;
        const char* reason;
        bool mayBeHeld; // no answer came after the whole request went out
    } cases[] = {
        {"401", "the web API answered HTTP status 401: it did not accept the session", false},
        {"500", "the web API answered HTTP status 500", false},
        {"html", "(reply status none); the archive's web-API log says why", false},
        {"notjson", "(reply status none); the archive's web-API log says why", false},
        {"array", "(reply status none); the archive's web-API log says why", false},
        {"stall", "the web API did not answer in time (Operation too slow", true},
        {"reset", "the web API ended the connection without an answer", true},
        {"redirect-host", "the web API redirected the request to https://other.invalid:", false},
        {"redirect-http", "the web API redirected the request to http://127.0.0.1:", false},
        {"longheader", "a header line of the web API's reply is longer than 100 KB, more than is read", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.reason);
        ResetSession();
        // The stall outlasts the stall bound: libcurl averages the speed over a few seconds.
        auto& server =
            Connect(std::string(R"("fail": [{"path": "/api/cstore", "kind": ")") + c.kind + R"(", "seconds": 12}])");
        TestObject object;
        const auto source = tmp / "in" / (std::string(c.kind) + ".dcm");
        ASSERT_TRUE(object.Write(source));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Upload(source, object, /*copy=*/true));
        const std::string log = testing::internal::GetCapturedStdout();
        // libcurl may repeat a request whose reused connection was reset before any reply; the server took none.
        const auto requests = server.RequestsFor("/api/cstore");
        EXPECT_FALSE(requests.empty());
        for (const auto& request : requests)
            EXPECT_NE(request.verdict, "cstore");
        EXPECT_THAT(log, HasSubstr("ERROR: ")) << "a failed transfer says why";
        EXPECT_THAT(log, HasSubstr(source.string())) << "and names the file";
        EXPECT_THAT(log, HasSubstr(c.reason));
        EXPECT_EQ(log.find("the whole request had reached the web API, so the archive may hold it") !=
                      std::string::npos,
                  c.mayBeHeld);
    }
}

// A stop cancels the web requests: an upload whose whole request went out waits for its answer (a stored object
// is delivered, not listed) up to the stall bound; past it, its reason says that the archive may hold the object.
TEST_F(UploadTest, UploadViaWebApi_CancelledAfterTheRequestWentOutWaitsForTheAnswer)
{
    struct Case
    {
        double answerAfter;
        long stallSeconds;
        bool stored;
    } cases[] = {{6, 30, true}, {5, 2, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.answerAfter);
        ResetSession();
        const auto kept = tmp / ("kept" + std::to_string(c.stallSeconds));
        Connect(R"("delay": {"/api/cstore": )" + std::to_string(c.answerAfter) + "}", kept);
        TheWebApiSettings().timeouts = {30, 30, 30, c.stallSeconds};
        TestObject object;
        const auto source = tmp / "in" / "delayed.dcm";
        ASSERT_TRUE(object.Write(source));
        int noticed = 0;
        upload_outcome_t outcome;
        std::thread upload(
            [&]
            {
                outcome = UploadToWebApi(source.string(), &object.dataSet, &object.meta, title, true, true,
                                         [&noticed] { ++noticed; });
            });
        // The request goes out as soon as its file is in the store.
        while (!std::filesystem::exists(PlacedPath()))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        CancelWebRequests();
        upload.join();
        ResumeWebRequests();
        EXPECT_EQ(outcome.stored, c.stored) << outcome.reason;
        EXPECT_EQ(noticed, 1);
        if (!c.stored)
        {
            EXPECT_THAT(outcome.reason, HasSubstr("the archive may hold it"));
        }
        // And the archive does hold it, in both cases.
        for (int i = 0; i < 200 && !std::filesystem::exists(kept / "1.2.826.0.1.3680043.2.1125.1.7.dcm"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(std::filesystem::exists(kept / "1.2.826.0.1.3680043.2.1125.1.7.dcm"));
        std::filesystem::remove(PlacedPath());
    }
}

// A file without file meta information arrives as on the other routes: its meta is taken from its data set.
TEST_F(UploadTest, UploadViaWebApi_FileWithoutMetaInformationArrives)
{
    auto& server = Connect();
    TestObject object;
    const auto source = tmp / "in" / "no-meta.dcm";
    ASSERT_TRUE(object.Write(source));
    dirFreeMetaInfo(&object.meta);
    dirInitMetaInfo(&object.meta);
    dirMetaSetTransferSyntax(&object.meta, "1.2.840.10008.1.2.1"); // as the reader leaves a file without one
    ASSERT_TRUE(Upload(source, object, /*copy=*/true));
    EXPECT_EQ(server.RequestsFor("/api/cstore").at(0).verdict, "cstore");
    EXPECT_THAT(server.RequestsFor("/api/cstore").at(0).body,
                HasSubstr(R"("0002,0003":"1.2.826.0.1.3680043.2.1125.1.7")"));
}

// The archive's refusal carries no reason; when the file's meta information names another instance than its data
// set, which the archive refuses, the line says so.
TEST_F(UploadTest, UploadViaWebApi_RefusalNamesTheFileAndWhy)
{
    Connect();
    TestObject object;
    const auto source = tmp / "in" / "other-instance.dcm";
    ASSERT_TRUE(object.Write(source));
    std::strcpy(object.meta.sopInstanceUid, "1.2.826.0.1.3680043.2.1125.1.8");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Upload(source, object, /*copy=*/true));
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("ERROR: The web API refused [" + source.string() +
                          "] (reply status ERROR): its file meta information names another SOP Instance UID than its "
                          "data set"));
}

// The server's words reach the log line and the reason with their control characters shown, never as a line of
// their own.
TEST_F(UploadTest, UploadViaWebApi_TheServersStatusTextCannotBeginALogLine)
{
    Connect(R"("fail": [{"path": "/api/cstore", "kind": "status",
        "text": "DENIED\r\nINFO: Run summary: 1 of 1 files imported\u0007"}])");
    TestObject object;
    const auto source = tmp / "in" / "forged.dcm";
    ASSERT_TRUE(object.Write(source));
    testing::internal::CaptureStdout();
    const upload_outcome_t outcome = UploadToWebApi(source.string(), &object.dataSet, &object.meta, title, true, true);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(outcome.stored);
    const std::string shown = "(reply status DENIED\\x0D\\x0AINFO: Run summary: 1 of 1 files imported\\x07)";
    EXPECT_THAT(outcome.reason, HasSubstr(shown));
    EXPECT_THAT(log, HasSubstr("ERROR: The web API refused [" + source.string() + "] " + shown));
    EXPECT_EQ(log.find_first_of("\r\a"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nINFO: Run summary"), std::string::npos) << log;
}

TEST_F(UploadTest, UploadViaWebApi_RefusedBeforeAnyRequest)
{
    auto& server = Connect();
    struct Case
    {
        const char* name;
        std::string study, sop;
        std::string root;
        const char* logged;
    } cases[] = {
        {"study UID that climbs out", "../../etc", "1.2.3", "", "no valid Study or SOP Instance UID"},
        {"SOP UID with a separator", "1.2.3", "1.2/3", "", "no valid Study or SOP Instance UID"},
        {"missing store root", "1.2.3", "1.2.3.4", (tmp / "gone").string(), "file store root"},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestObject object(c.study, c.sop);
        const auto source = tmp / "in" / (std::string(c.name) + ".dcm");
        ASSERT_TRUE(object.Write(source));
        ae_title_t chosen = title;
        if (!c.root.empty())
            chosen.root_directory = c.root;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(UploadViaWebApi(source.string(), &object.dataSet, &object.meta, chosen, true, true));
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(c.logged));
    }
    // A file that cannot be read is not sent with the digest of nothing.
    TestObject object;
    EXPECT_FALSE(Upload(store / "missing.dcm", object, /*copy=*/false));
    EXPECT_TRUE(server.RequestsFor("/api/cstore").empty());
}

// Overwrite off keeps a file already at the object's place: the very object counts as delivered, described as it
// lies there; another file (an older version) is neither replaced nor taken for the object.
TEST_F(UploadTest, UploadViaWebApi_ExistingTargetIsKeptOrReplaced)
{
    auto& server = Connect();
    TestObject object;
    const auto source = tmp / "in" / "image.dcm";
    ASSERT_TRUE(object.Write(source));
    const auto placed = PlacedPath();
    testsupport::WriteFile(placed, "an older copy");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(Upload(source, object, /*copy=*/true, /*overwrite=*/false));
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("ERROR: Another file of this object is already in the file store as [" + placed.string() +
                          "], and Overwrite is off"));
    EXPECT_EQ(testsupport::ReadFile(placed), "an older copy");
    EXPECT_TRUE(server.RequestsFor("/api/cstore").empty());

    EXPECT_TRUE(Upload(source, object, /*copy=*/true, /*overwrite=*/true));
    const std::string written = testsupport::ReadFile(placed);
    EXPECT_EQ(written, testsupport::ReadFile(source));
    // The same object again, Overwrite off: what lies there is it, and the request describes it.
    EXPECT_TRUE(Upload(source, object, /*copy=*/true, /*overwrite=*/false));
    EXPECT_EQ(server.RequestsFor("/api/cstore").back().verdict, "cstore");
    EXPECT_EQ(testsupport::ReadFile(placed), written);
}
