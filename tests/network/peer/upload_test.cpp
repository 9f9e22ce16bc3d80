// C-STORE uploads against the test server, which checks the JSON header member by member and the stored file's
// size and MD5 digest: the file-store copy, files already in the store, and every way an upload must fail
// without being counted as sent.

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "network/CStoreUpload.h"
#include "network/FileStore.h"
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
        return UploadViaWebApi(path.string(), &object.dataSet, &object.meta, title, copy, overwrite, work.string());
    }

    // Where the test object lies in the store when copied this hour.
    std::filesystem::path PlacedPath() const
    {
        return std::filesystem::path(
                   FileStoreLocalPath(store.string(), FileStoreFolder("1.2.826.0.1.3680043.2.1125.1"))) /
               "1.2.826.0.1.3680043.2.1125.1.7";
    }

    ae_title_t title;
    const std::filesystem::path work = tmp / "work";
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
// under the source's permissions; the prepared copy in the working folder is gone afterwards.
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
    EXPECT_TRUE(std::filesystem::is_empty(work)) << "the prepared copy is left in the working folder";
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

TEST_F(UploadTest, UploadViaWebApi_ServerFailuresAreNeverCountedAsSent)
{
    TheWebApiSettings().timeouts = {5, 5, 2};
    for (const char* kind :
         {"401", "500", "html", "notjson", "array", "stall", "reset", "redirect-host", "redirect-http"})
    {
        SCOPED_TRACE(kind);
        ResetSession();
        auto& server =
            Connect(std::string(R"("fail": [{"path": "/api/cstore", "kind": ")") + kind + R"(", "seconds": 4}])");
        TestObject object;
        const auto source = tmp / "in" / (std::string(kind) + ".dcm");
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
    }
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
        EXPECT_FALSE(
            UploadViaWebApi(source.string(), &object.dataSet, &object.meta, chosen, true, true, work.string()));
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(c.logged));
    }
    // A file that cannot be read is not sent with the digest of nothing.
    TestObject object;
    EXPECT_FALSE(Upload(store / "missing.dcm", object, /*copy=*/false));
    EXPECT_TRUE(server.RequestsFor("/api/cstore").empty());
}

TEST_F(UploadTest, UploadViaWebApi_ExistingTargetIsKeptOrReplaced)
{
    auto& server = Connect();
    TestObject object;
    const auto source = tmp / "in" / "image.dcm";
    ASSERT_TRUE(object.Write(source));
    const auto placed = PlacedPath();
    testsupport::WriteFile(placed, "an older copy");

    // Overwrite off: the file already there is described, so the server sees a size that does not match.
    EXPECT_FALSE(Upload(source, object, /*copy=*/true, /*overwrite=*/false));
    EXPECT_EQ(testsupport::ReadFile(placed), "an older copy");
    EXPECT_THAT(server.RequestsFor("/api/cstore").back().verdict, HasSubstr("md5checksum matches"));

    EXPECT_TRUE(Upload(source, object, /*copy=*/true, /*overwrite=*/true));
    EXPECT_EQ(testsupport::ReadFile(placed), testsupport::ReadFile(source));
}
