#pragma once
// The main dialog (headless) against the web-API test server: the server's AE titles and account, and the dialog
// started as a URI naming that server would start it.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "network/AeTitles.h"
#include "network/VuxAPI.h"
#include "network/WebApiSettings.h"
#include "tests/importer/VantorDlgFixture.h"
#include "tests/network/TestObject.h"
#include "tests/network/peer/WebApiFixture.h"

namespace vantortest
{

const char* const Titles = R"("ae_titles": [
    {"ae_title_id": "12", "ae_title": "RURIVE_CT", "ae_types": ["RECEIVE"], "file_store_name": "Main"},
    {"ae_title_id": "4", "ae_title": "Vantor", "ae_types": ["SEND", "RECEIVE"], "file_store_name": "Main"},
    {"ae_title_id": "7", "ae_title": "OTHER", "ae_types": ["RECEIVE"], "file_store_name": "Aux"},
    {"ae_title_id": "9", "ae_title": "RURIVE_SEND", "ae_types": ["SEND"], "file_store_name": "Aux"},
    {"ae_title_id": "8", "ae_title": "rurive_mr", "ae_types": ["RECEIVE"], "file_store_name": "Aux"},
    {"ae_title_id": "6", "ae_title": "RURIVE_NR", "ae_types": ["NORECEIVE", "SEND"], "file_store_name": "Aux"}])";

// The one AE title of the route tests, whose file store is store (a members text for Serve).
inline std::string StoreTitle(const std::filesystem::path& store)
{
    return R"("ae_titles": [{"ae_title_id": "12", "ae_title": "RURIVE_CT", "ae_types": ["RECEIVE"],
        "file_store_name": "Main", "host_name": "pacs1", "port": "104", "file_store_id": "3", "company_id": "5",
        "facility_id": "9", "root_directory": ")" +
           store.string() + R"("}])";
}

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

} // namespace vantortest
