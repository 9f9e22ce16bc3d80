#pragma once
// A web-API test server with a certificate from the test CA, and the client's settings, session and endpoint
// pointed at it. Each test starts from an empty session.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/KovaLog.h"
#include "network/AeTitles.h"
#include "network/CurlTransfer.h"
#include "network/VuxAPI.h"
#include "network/WebApiSettings.h"
#include "tests/peers/TestPki.h"
#include "tests/peers/WebApiPeer.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

namespace webapitest
{

using namespace brelam::kova;

inline const testpeers::TestPki& Pki()
{
    static const testpeers::TestPki pki;
    return pki;
}

// "AB:CD:..." as the certificate prompt shows it, from the openssl command (an outside check).
inline std::string Sha256Fingerprint(const testpeers::TestIdentity& identity)
{
    testsupport::TempDir folder;
    const auto pem = testsupport::WriteFile(folder / "cert.pem", identity.CertPem());
    const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + pem.string() + "'";
    const std::string output = testsupport::CommandOutput(command);
    const auto equals = output.find('=');
    return equals == std::string::npos ? std::string()
                                       : output.substr(equals + 1, output.find_last_not_of("\n") - equals);
}

inline constexpr const char* ServiceUser = "svc-import";
inline constexpr const char* ServicePassword = "Pw-7c1e-secret";

// The server's default configuration: the account above and one AE title whose file store is store.
inline std::string DefaultConfig(const std::string& store, const std::string& extraMembers = "")
{
    return std::string(R"({"account": {"user": ")") + ServiceUser + R"(", "password": ")" + ServicePassword +
           R"("}, "ae_titles": [{"ae_title_id": "12", "ae_title": "RURIVE_CT", "host_name": "pacs1", "port": "104",
           "ae_types": ["RECEIVE", "SEND"], "file_store_id": "3", "file_store_name": "Main", "root_directory": ")" +
           store + R"(", "company_id": "5", "facility_id": "9", "facilities": ["North"]}])" +
           (extraMembers.empty() ? "" : ", " + extraMembers) + "}";
}

// The log goes to standard output (where the tests read it) once it is open; returns the folder of its files.
inline std::filesystem::path OpenTestLog()
{
    static testsupport::TempDir logRoot;
    static const bool opened = []
    {
        brelam::kova::InitLog((logRoot.path() / "log" / "webapitest").c_str());
        return true;
    }();
    (void)opened;
    return logRoot.path() / "log";
}

inline void ResetSession()
{
    std::lock_guard<std::mutex> lock(VuxAPI::SessionMutex);
    VuxAPI::ApiEndpoint = url_t{};
    VuxAPI::SessionId.clear();
    VuxAPI::SessionCookie.clear();
    VuxAPI::CsrfToken.clear();
    VuxAPI::CsrfCookie.clear();
    VuxAPI::CsrfCookieLine.clear();
    VuxAPI::UsesCsrfTokens = false;
}

class WebApiTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OpenTestLog();
        caFile = tmp / "test-ca.pem";
        testsupport::WriteFile(caFile, Pki().ca().CertPem());
        store = tmp / "store";
        std::filesystem::create_directories(store);
        web_api_settings_t& settings = TheWebApiSettings();
        settings = web_api_settings_t{};
        settings.serviceAccountUser = ServiceUser;
        settings.serviceAccountPassword = ServicePassword;
        settings.trustedCertificatesPath = caFile.string();
        settings.timeouts = {5, 5, 5};
        ResetSession();
        ForgetPinnedFingerprints();
        ConfirmServerCertificate = nullptr;
        WebApiScheme = "https";
        WebApiHost = "127.0.0.1";
        WebApiHostSuffix.clear();
        WebApiUserId = "77";
        SetWebEndpoint(url_t{});
    }
    void TearDown() override
    {
        ConfirmServerCertificate = nullptr;
        TheWebApiSettings() = web_api_settings_t{};
        ResetSession();
    }

    // Starts the server (HTTPS with a leaf of the test CA unless told otherwise; keeping accepted uploads in keep).
    testpeers::WebApiPeer& Start(const std::string& config, const testpeers::TestIdentity* identity = nullptr,
                                 bool plain = false, const std::filesystem::path& keep = {})
    {
        static int serial = 0;
        const testpeers::TestIdentity leaf = identity ? *identity : Pki().IssueLeaf({});
        servers.push_back(std::make_unique<testpeers::WebApiPeer>(tmp / ("server" + std::to_string(++serial)), config,
                                                                  leaf, plain, keep));
        WebApiHostSuffix = std::to_string(servers.back()->port());
        return *servers.back();
    }
    testpeers::WebApiPeer& Start() { return Start(DefaultConfig(store.string())); }

    testsupport::TempDir tmp;
    std::filesystem::path caFile;
    std::filesystem::path store;
    std::vector<std::unique_ptr<testpeers::WebApiPeer>> servers;
};

} // namespace webapitest
