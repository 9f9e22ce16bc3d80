// The main dialog's import modes against the web-API test server: the AE titles it offers, access granted and
// refused, the address with Apply and Cancel, the hidden word, the certificate prompt and the controls a run locks.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network/AeTitles.h"
#include "network/VuxAPI.h"
#include "network/WebApiSettings.h"
#include "platform/ui/MessageBox.h"
#include "tests/importer/VantorDlgFixture.h"
#include "tests/network/TestObject.h"
#include "tests/network/peer/WebApiFixture.h"

using namespace vantortest;
using testing::HasSubstr;
using testing::Not;

namespace
{

const char* const Titles = R"("ae_titles": [
    {"ae_title_id": "12", "ae_title": "RURIVE_CT", "ae_types": ["RECEIVE"], "file_store_name": "Main"},
    {"ae_title_id": "4", "ae_title": "Vantor", "ae_types": ["SEND", "RECEIVE"], "file_store_name": "Main"},
    {"ae_title_id": "7", "ae_title": "OTHER", "ae_types": ["RECEIVE"], "file_store_name": "Aux"},
    {"ae_title_id": "9", "ae_title": "RURIVE_SEND", "ae_types": ["SEND"], "file_store_name": "Aux"},
    {"ae_title_id": "8", "ae_title": "rurive_mr", "ae_types": ["RECEIVE"], "file_store_name": "Aux"},
    {"ae_title_id": "6", "ae_title": "RURIVE_NR", "ae_types": ["NORECEIVE", "SEND"], "file_store_name": "Aux"}])";

class WebApiModesTest : public VantorDialogTest
{
protected:
    void SetUp() override
    {
        VantorDialogTest::SetUp();
        webapitest::OpenTestLog();
        ImportAeTitleSource = nullptr; // the titles come from the server
        testsupport::WriteFile(tmp / "ca.pem", webapitest::Pki().ca().CertPem());
        web_api_settings_t& settings = TheWebApiSettings();
        settings = web_api_settings_t{};
        settings.serviceAccountUser = webapitest::ServiceUser;
        settings.serviceAccountPassword = webapitest::ServicePassword;
        settings.trustedCertificatesPath = (tmp / "ca.pem").string();
        settings.timeouts = {5, 5, 5};
        webapitest::ResetSession();
        WebApiScheme = "https";
        WebApiAddress = "localhost/api/";
    }
    void TearDown() override
    {
        TheWebApiSettings() = web_api_settings_t{};
        webapitest::ResetSession();
        VantorDialogTest::TearDown();
    }

    // The window answers while the web API is asked: an action that asks it returns before the answer is shown.
    void WaitForWebApi()
    {
        driver.WaitUntil([&] { return !dialog->webApiAsked; }, "the web API's answer");
        driver.WaitIdle();
    }

    // The dialog up and its start-up (web-API set-up included) finished.
    void StartSettled()
    {
        Start(*dialog);
        driver.WaitIdle();
    }

    // A server with these members (besides the account), and the dialog started as a URI with that host would.
    testpeers::WebApiPeer& Serve(const std::string& members, const testpeers::TestIdentity* identity = nullptr,
                                 const std::filesystem::path& keep = {})
    {
        const testpeers::TestIdentity leaf = identity ? *identity : webapitest::Pki().IssueLeaf({});
        if (!keep.empty())
            std::filesystem::create_directories(keep);
        server.reset();
        server = std::make_unique<testpeers::WebApiPeer>(tmp / "server",
                                                         std::string(R"({"account": {"user": ")") +
                                                             webapitest::ServiceUser + R"(", "password": ")" +
                                                             webapitest::ServicePassword + "\"}, " + members + "}",
                                                         leaf, false, keep);
        dialog->webHost = "127.0.0.1";
        dialog->webHostSuffix = std::to_string(server->port());
        dialog->webApiPath = "archive/api/";
        return *server;
    }

    testsupport::TempDir tmp;
    std::unique_ptr<testpeers::WebApiPeer> server;
};

} // namespace

TEST_F(WebApiModesTest, VuxMode_OffersTheReceivingTitlesAndAppliesAnAddress)
{
    Serve(Titles);
    StartMode = 3;
    StartSettled();

    EXPECT_FALSE(driver.Visible(IDC_NO_ACCESS));
    EXPECT_EQ(driver.Items(IDC_AE_TITLES),
              (Paths{"Aux - OTHER - 7", "Aux - rurive_mr - 8", "Main - RURIVE_CT - 12", "Main - Vantor - 4"}));
    EXPECT_EQ(driver.Text(IDC_IMPORT_METHOD), "VUX API");
    EXPECT_EQ(driver.Text(IDC_WEBAPI_ADDRESS), "archive/api/");
    EXPECT_TRUE(driver.Visible(IDC_VUX_DB_ONLY));
    EXPECT_FALSE(driver.Enabled(IDC_KOVA_DB_ONLY));
    EXPECT_FALSE(driver.Enabled(IDC_MODIFY_DEMOGRAPHICS));
    EXPECT_FALSE(driver.Checked(IDC_MODIFY_DEMOGRAPHICS));
    {
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        EXPECT_EQ(ImportAeTitle, "Aux - OTHER - 7");
    }
    ae_title_t chosen;
    EXPECT_TRUE(FindWebAeTitle("main - rurive_ct - 12", chosen));
    EXPECT_EQ(chosen.ae_title_id, "12");

    // Cancel puts the address back, Apply keeps the new one (mode 3 shows both buttons).
    driver.Type(IDC_WEBAPI_ADDRESS, "other/api/");
    driver.WaitIdle();
    EXPECT_TRUE(driver.Visible(IDC_APPLY_WEBAPI));
    EXPECT_TRUE(driver.Visible(IDC_CANCEL_WEBAPI));
    driver.Click(IDC_CANCEL_WEBAPI);
    WaitForWebApi();
    EXPECT_EQ(driver.Text(IDC_WEBAPI_ADDRESS), "archive/api/");
    EXPECT_EQ(WebApiAddress, "archive/api/");
    driver.Type(IDC_WEBAPI_ADDRESS, "other/api/");
    driver.Click(IDC_APPLY_WEBAPI);
    WaitForWebApi();
    EXPECT_EQ(WebApiAddress, "other/api/");
    EXPECT_EQ(driver.Text(IDC_WEBAPI_ADDRESS), "other/api/");

    // Kova xfer with the web-API controls locked away hides the method combo itself.
    driver.SelectCombo(IDC_IMPORT_METHOD, "Kova xfer");
    WaitForWebApi();
    EXPECT_EQ(StartMode, 1);
    EXPECT_FALSE(driver.Visible(IDC_IMPORT_METHOD));
    EXPECT_FALSE(driver.Visible(IDC_WEBAPI_ADDRESS));
    EXPECT_EQ(driver.Items(IDC_AE_TITLES), (Paths{"VANTOR", "RURIVE_CT", "rurive_mr"}));
    Exit();
}

TEST_F(WebApiModesTest, KovaMode_SendsTheUserIdAndListsTitlesByPrefix)
{
    auto& peer = Serve(Titles);
    StartMode = 1;
    dialog->webUserId = "17";
    StartSettled();
    EXPECT_EQ(driver.Items(IDC_AE_TITLES), (Paths{"VANTOR", "RURIVE_CT", "rurive_mr"}));
    EXPECT_FALSE(driver.Visible(IDC_IMPORT_METHOD));
    EXPECT_FALSE(driver.Visible(IDC_VUX_DB_ONLY));
    const auto requests = peer.RequestsFor("/api");
    ASSERT_FALSE(requests.empty());
    EXPECT_THAT(requests[0].body, HasSubstr(R"("body":{"configtype":"AE","userid":"17"})"));
    EXPECT_EQ(requests[0].verdict, "config");
    Exit();
}

TEST_F(WebApiModesTest, NoAccessWhenTheServerOffersNothingToReceiveOrFails)
{
    struct Case
    {
        const char* name;
        std::string members;
    } cases[] = {
        {"only a sending title",
         R"("ae_titles": [{"ae_title_id": "9", "ae_title": "X", "ae_types": ["SEND"], "file_store_name": "A"}])"},
        {"configuration request fails", std::string(Titles) + R"(, "fail": [{"path": "/api", "kind": "500"}])"},
        {"configuration reply is no XML", std::string(Titles) + R"(, "fail": [{"path": "/api", "kind": "notjson"}])"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        webapitest::ResetSession();
        dialog = std::make_unique<CVantorDlg>(nullptr, Paths{});
        Serve(c.members);
        StartMode = 3;
        Driver caseDriver;
        caseDriver.Start([this] { dialog->DoModal(); });
        caseDriver.WaitForDialog("Vantor");
        caseDriver.WaitUntil([&] { return caseDriver.Visible(IDC_NO_ACCESS); }, "the no-access screen");
        EXPECT_FALSE(caseDriver.Visible(IDC_IMPORT));
        EXPECT_TRUE(caseDriver.Items(IDC_AE_TITLES).empty());
        caseDriver.Click(IDC_EXIT);
        caseDriver.WaitFinished();
        server.reset();
    }
}

TEST_F(WebApiModesTest, HiddenWordWithAWebHostUnlocksTheWebApiControls)
{
    auto& peer = Serve(Titles);
    HiddenWord = "k9";
    StartMode = 1;
    const auto marker = std::filesystem::path(CVantorDlg::GetMarkerFolder()) / ".show_vuxapi";
    std::filesystem::create_directories(marker.parent_path());
    std::filesystem::remove(marker);
    StartSettled();
    const auto fetchesBefore = peer.RequestsFor("/api").size();
    driver.Focus(IDC_MAX_FILES);
    driver.Key('K');
    driver.Key('9');
    WaitForWebApi();
    EXPECT_TRUE(dialog->vuxControlsShown);
    EXPECT_EQ(StartMode, 3);
    EXPECT_EQ(driver.Text(IDC_IMPORT_METHOD), "VUX API");
    EXPECT_EQ(driver.Items(IDC_AE_TITLES).size(), 4u);
    EXPECT_GT(peer.RequestsFor("/api").size(), fetchesBefore);
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(driver.Text(IDC_MAX_FILES).find('9'), std::string::npos) << "the keys of the word were swallowed";
    std::filesystem::remove(marker);
    Exit();
}

TEST_F(WebApiModesTest, CertificatePromptFromAWorkerShowsTheFingerprint)
{
    // As during a run: the import thread meets a certificate that fails verification and asks the operator
    // through the main dialog.
    Serve(Titles);
    StartMode = 3;
    StartSettled();
    // One server whose certificate is refused, then one whose certificate is accepted.
    testsupport::TempDir otherFolder;
    std::vector<std::unique_ptr<testpeers::WebApiPeer>> others;
    for (const int answer : {IDNO, IDYES})
    {
        const auto untrusted = testpeers::TestPki::SelfSignedLeaf({});
        others.push_back(std::make_unique<testpeers::WebApiPeer>(otherFolder.path() / std::to_string(answer),
                                                                 std::string("{") + Titles + "}", untrusted));
        testpeers::WebApiPeer& other = *others.back();
        url_t endpoint = WebEndpointCopy();
        endpoint.port = std::to_string(other.port());
        SetWebEndpoint(endpoint);
        std::atomic<bool> fetched{false};
        std::thread worker([&fetched] { fetched = FetchImportAeTitles(); });
        driver.WaitForDialog("Security Warning");
        const std::string text = driver.Text(platform::ui::MessageBoxTextId);
        EXPECT_THAT(text,
                    HasSubstr("The Server's SSL Certificate appears to be invalid, Do you wish to continue anyway?"));
        EXPECT_THAT(text, HasSubstr(webapitest::Sha256Fingerprint(untrusted)));
        driver.Click(answer);
        worker.join();
        EXPECT_EQ(fetched, answer == IDYES);
        EXPECT_EQ(dialog->proceedFlag, answer == IDYES);
        if (answer == IDNO)
        {
            // Refused, that certificate is not asked about again this run.
            const auto boxes = driver.MessageBoxes().size();
            EXPECT_FALSE(FetchImportAeTitles());
            EXPECT_EQ(driver.MessageBoxes().size(), boxes);
            for (const auto& request : other.Requests())
                EXPECT_EQ(request.method, "") << "no request after a refused certificate: " << request.path;
        }
    }
    // Accepted once, that certificate asks no more.
    EXPECT_TRUE(FetchImportAeTitles());
    driver.WaitIdle();
    Exit();
}

TEST_F(WebApiModesTest, ARunLocksTheImportMethodAndTheAddress)
{
    Serve(Titles);
    StartMode = 3;
    dialog->AddPickedPath(MakeFile("a.dcm"), nullptr);
    // The scan holds the run open: it waits for the queue to empty below any path, until Stop.
    dialog->fileQueueBound = {0, 0, std::chrono::milliseconds(50)};
    StartSettled();
    driver.WaitUntil([&] { return driver.Enabled(IDC_IMPORT); }, "Import is offered");
    EXPECT_TRUE(driver.Enabled(IDC_IMPORT_METHOD));
    driver.Click(IDC_IMPORT);
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) != "Import"; }, "the run started");
    EXPECT_FALSE(driver.Enabled(IDC_IMPORT_METHOD));
    EXPECT_FALSE(driver.Enabled(IDC_APPLY_WEBAPI));
    EXPECT_FALSE(driver.Enabled(IDC_CANCEL_WEBAPI));
    driver.Click(IDC_STOP);
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "the run stopped");
    EXPECT_TRUE(driver.Enabled(IDC_IMPORT_METHOD));
    Exit();
}

TEST_F(WebApiModesTest, StalledWebApi_TheWindowAnswersMeanwhileAndExitEndsTheWait)
{
    auto& peer = Serve(std::string(Titles) + R"(, "fail": [{"path": "/api/csrf_token/", "kind": "stall",
        "seconds": 30}])");
    TheWebApiSettings().timeouts = {30, 30, 30, 30};
    StartMode = 3;
    driver.Start([this] { result = static_cast<int>(dialog->DoModal()); });
    // The window is up while the probe waits, and takes the operator's typing.
    driver.WaitForDialog("Vantor");
    driver.WaitUntil([&] { return !peer.RequestsFor("/api/csrf_token/").empty(); }, "the probe went out");
    driver.Type(IDC_MAX_FILES, "12");
    EXPECT_EQ(driver.Text(IDC_MAX_FILES), "12");
    EXPECT_FALSE(driver.Enabled(IDC_SELECT)) << "the start-up still waits for the web API";
    // Exit does not wait for the server.
    driver.Click(IDC_EXIT);
    driver.WaitFinished();
    EXPECT_TRUE(peer.RequestsFor("/login").empty());
}

// A stop while the web API holds an upload's answer back: what the archive holds is never also listed as failed
// without saying so. An answer within the stall bound delivers the object, the window saying meanwhile that the stop
// waits for it; past the bound, the object is listed with a reason that says the archive may hold it.
class StopDuringUploadTest : public WebApiModesTest
{
protected:
    struct Outcome
    {
        Paths failed;
        std::string log;
    };

    // One object uploaded to a server that answers it after answerAfter seconds; Stop a second after it went out.
    Outcome StopWhileTheAnswerIsHeld(int answerAfter, long stallSeconds)
    {
        const auto store = tmp / "store";
        std::filesystem::create_directories(store);
        Serve(R"("ae_titles": [{"ae_title_id": "12", "ae_title": "RURIVE_CT", "ae_types": ["RECEIVE"],
            "file_store_name": "Main", "host_name": "pacs1", "port": "104", "file_store_id": "3", "company_id": "5",
            "facility_id": "9", "root_directory": ")" +
                  store.string() + R"("}], "delay": {"/api/cstore": )" + std::to_string(answerAfter) + "}",
              nullptr, kept);
        TheWebApiSettings().timeouts = {30, 30, 30, stallSeconds};
        webapitest::TestObject object;
        EXPECT_TRUE(object.Write(file));
        StartMode = 3;
        dialog->AddPickedPath(file.string(), nullptr);
        testing::internal::CaptureStdout();
        StartSettled();
        driver.WaitUntil([&] { return driver.Enabled(IDC_IMPORT); }, "Import is offered");
        driver.Click(IDC_IMPORT);
        // The request goes out as soon as the object is in the file store.
        driver.WaitUntil(
            [&]
            {
                for (const auto& entry : std::filesystem::recursive_directory_iterator(store))
                    if (entry.is_regular_file() && entry.path().extension() != ".part")
                        return true;
                return false;
            },
            "the object is in the file store");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        driver.Click(IDC_STOP);
        driver.WaitUntil([&] { return driver.Text(IDC_STATUS).rfind("Stopping: waiting up to", 0) == 0; },
                         "the window says that the stop waits for the web API's answer");
        driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "the run stopped");
        Outcome outcome;
        {
            boost::mutex::scoped_lock lock(dialog->dialogMutex);
            outcome.failed = dialog->failedPaths;
        }
        Exit();
        outcome.log = testing::internal::GetCapturedStdout();
        // The archive took the object, whatever the run could learn of it.
        driver.WaitUntil([&] { return std::filesystem::exists(kept / "1.2.826.0.1.3680043.2.1125.1.7.dcm"); },
                         "the archive keeps the object");
        return outcome;
    }

    const std::filesystem::path kept = tmp / "kept";
    const std::filesystem::path file = data.path() / "ct.dcm";
};

TEST_F(StopDuringUploadTest, AnswerWithinTheStallBoundDeliversTheObject)
{
    const Outcome outcome = StopWhileTheAnswerIsHeld(8, 30);
    EXPECT_EQ(outcome.failed, Paths{});
    EXPECT_THAT(outcome.log, Not(HasSubstr("ERROR: Failed to import")));
    EXPECT_THAT(outcome.log, HasSubstr("INFO: Run summary: 1 of 1 files imported, 0 failed"));
}

TEST_F(StopDuringUploadTest, NoAnswerWithinTheStallBoundListsTheObjectAsPerhapsHeld)
{
    const Outcome outcome = StopWhileTheAnswerIsHeld(6, 3);
    EXPECT_EQ(outcome.failed, Paths{file.string()});
    EXPECT_THAT(outcome.log, HasSubstr("ERROR: Failed to import [" + file.string() + "]: the web API did not answer"));
    EXPECT_THAT(outcome.log, HasSubstr("the whole request had reached the web API, so the archive may hold it"));
}
