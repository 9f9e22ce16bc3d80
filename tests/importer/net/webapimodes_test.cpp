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
#include "tests/importer/net/WebApiDialogFixture.h"

using namespace vantortest;
using testing::HasSubstr;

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

namespace
{

// A small CT object saying it is 8 rows of 4 columns of 16-bit samples (64 bytes, as its Pixel Data holds), or 8 x 8
// (128 bytes: 64 short).
void WriteCt(const std::filesystem::path& file, const std::string& sopUid, int columns)
{
    webapitest::TestObject object("1.2.826.0.1.3680043.2.1125.1", sopUid);
    object.dataSet.add(new DcElem(0x00280010, std::uint32_t(8)));
    object.dataSet.add(new DcElem(0x00280011, std::uint32_t(columns)));
    object.dataSet.add(new DcElem(0x00280100, std::uint32_t(16)));
    object.dataSet.add(new DcElem(0x00280101, std::uint32_t(16)));
    ASSERT_TRUE(object.Write(file));
}

} // namespace

// Pixel data shorter than its image is refused before the upload: listed with its reason, never copied into the
// file store nor named in a request; the sound object beside it arrives.
TEST_F(WebApiModesTest, VuxMode_PixelDataShorterThanItsImageIsListedAndNeverUploaded)
{
    const auto store = tmp / "store";
    std::filesystem::create_directories(store);
    auto& peer = Serve(StoreTitle(store));
    const auto shortPixels = data.path() / "short.dcm", sound = data.path() / "sound.dcm";
    WriteCt(shortPixels, "1.2.826.0.1.3680043.2.1125.1.8", 8);
    WriteCt(sound, "1.2.826.0.1.3680043.2.1125.1.9", 4);
    StartMode = 3;
    dialog->AddPickedPath(shortPixels.string(), nullptr);
    dialog->AddPickedPath(sound.string(), nullptr);
    StartSettled();
    driver.WaitUntil([&] { return driver.Enabled(IDC_IMPORT); }, "Import is offered");
    testing::internal::CaptureStdout(); // every log line also goes there
    driver.Click(IDC_IMPORT);
    vantortest::WaitForRunEnd(driver);
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(driver.Text(IDC_STATUS), "Importing 2 files Finished. 1 files failed to import");
    {
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        EXPECT_EQ(dialog->failedPaths, Paths{shortPixels.string()});
    }
    EXPECT_THAT(log, HasSubstr("ERROR: Failed to import [" + shortPixels.string() +
                               "]: its pixel data is damaged: pixdata file short: 64 bytes where the image "
                               "needs 128"));
    const auto uploads = peer.RequestsFor("/api/cstore");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_THAT(uploads[0].body, HasSubstr("1.2.826.0.1.3680043.2.1125.1.9"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store))
        EXPECT_NE(entry.path().filename(), "1.2.826.0.1.3680043.2.1125.1.8") << "copied into the file store";
    Exit();
}

// With "VUX DB Only" the web API registers the file where it lies in the file store: Anonymize and the edit script
// cannot reach it. Ticking the box unticks and hides them (the request then names the file with its own patient),
// unticking shows them again; start-up document values, which no box shows, fail each path with the reason.
TEST_F(WebApiModesTest, VuxDbOnly_TheRunCannotChangeTheFileItRegisters)
{
    const auto store = tmp / "store";
    auto& peer = Serve(StoreTitle(store));
    const auto inStore = store / "2024" / "ct.dcm";
    WriteCt(inStore, "1.2.826.0.1.3680043.2.1125.1.7", 4);
    StartMode = 3;
    dialog->AddPickedPath(inStore.string(), nullptr);
    StartSettled();
    driver.WaitUntil([&] { return driver.Enabled(IDC_IMPORT); }, "Import is offered");
    driver.Click(IDC_ANONYMIZE);
    driver.Click(IDC_SCRIPT_ENABLE);
    driver.Click(IDC_VUX_DB_ONLY);
    EXPECT_FALSE(driver.Visible(IDC_ANONYMIZE));
    EXPECT_FALSE(driver.Checked(IDC_ANONYMIZE));
    EXPECT_FALSE(driver.Visible(IDC_SCRIPT_ENABLE));
    EXPECT_FALSE(driver.Visible(IDC_STRYKER_ZIP_ARCHIVE));
    driver.Click(IDC_IMPORT);
    vantortest::WaitForRunEnd(driver);
    EXPECT_EQ(driver.Text(IDC_STATUS), "Importing 1 files Finished. 0 files failed to import");
    auto uploads = peer.RequestsFor("/api/cstore");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_THAT(uploads[0].body, HasSubstr(R"("0010,0010":"DOE^JANE")")) << "the file's own patient, as it lies";
    EXPECT_THAT(uploads[0].body, HasSubstr(R"("filepath":"\\2024\\ct.dcm")"));

    // Values of a start-up document could not reach the file either.
    ASSERT_TRUE(dialog->downloadedDocument.parse(R"(<values><tag element="00100010" value="ANON"/></values>)"));
    dialog->AddPickedPath(inStore.string(), nullptr);
    testing::internal::CaptureStdout();
    driver.Click(IDC_IMPORT);
    vantortest::WaitForRunEnd(driver);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(driver.Text(IDC_STATUS), "Importing 1 files Finished. 1 files failed to import");
    EXPECT_THAT(log, HasSubstr("ERROR: Failed to import [" + inStore.string() +
                               "]: with VUX DB Only the web API registers the file as it lies in the archive's "
                               "file store, which the start-up document's values cannot change"));
    EXPECT_EQ(peer.RequestsFor("/api/cstore").size(), 1u);

    driver.Click(IDC_VUX_DB_ONLY);
    EXPECT_TRUE(driver.Visible(IDC_ANONYMIZE));
    EXPECT_FALSE(driver.Checked(IDC_ANONYMIZE));
    EXPECT_TRUE(driver.Visible(IDC_SCRIPT_ENABLE));
    Exit();
}
