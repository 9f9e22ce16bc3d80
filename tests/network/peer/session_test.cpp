// The web-API session against the test server: probe, token and login in order with their headers and cookies,
// the scheme that never changes by itself, the scripted failures of the server, and the certificate decision.

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network/WebRequest.h"
#include "tests/network/peer/WebApiFixture.h"
#include "tests/support/PeakMemory.h"

using namespace webapitest;
using testing::HasSubstr;
using testing::Not;

namespace
{

std::vector<std::string> Paths(const std::vector<testpeers::WebApiRequest>& requests)
{
    std::vector<std::string> paths;
    for (const auto& request : requests)
        paths.push_back(request.method.empty() ? "(tls)" : request.method + " " + request.path);
    return paths;
}

// Where each of names stands among the request's headers (-1 when missing).
std::vector<int> HeaderPositions(const testpeers::WebApiRequest& request, const std::vector<std::string>& names)
{
    std::vector<int> positions;
    for (const auto& name : names)
    {
        int found = -1;
        for (std::size_t i = 0; i < request.headers.size(); ++i)
            if (strcasecmp(request.headers[i].first.c_str(), name.c_str()) == 0)
                found = static_cast<int>(i);
        positions.push_back(found);
    }
    return positions;
}

// Refuses every certificate the operator is asked about, counting the questions.
std::function<bool(const std::string&)> Refusing(int& asked)
{
    return [&asked](const std::string&)
    {
        ++asked;
        return false;
    };
}

// The server as an endpoint for requests of the tests' own.
url_t EndpointOf(const testpeers::WebApiPeer& server)
{
    url_t endpoint;
    endpoint.scheme = "https";
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(server.port());
    return endpoint;
}

std::string RunSetup()
{
    testing::internal::CaptureStdout();
    SetupWebApi("vuximport://url@127.0.0.1/api/v1");
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST_F(WebApiTest, SetupWebApi_ProbesFetchesTheTokenAndLogsInWithTheServiceAccount)
{
    auto& server = Start();
    const std::string log = RunSetup();

    EXPECT_THAT(Paths(server.Requests()),
                testing::ElementsAre("GET /api/csrf_token/", "GET /api/csrf_token", "POST /login"));
    EXPECT_THAT(log, HasSubstr("INFO: Vux API 127.0.0.1 DOES use CSRF Tokens"));
    EXPECT_EQ(VuxAPI::GetSessionId(), "sess-5be0d4");
    const url_t endpoint = WebEndpointCopy();
    EXPECT_EQ(endpoint.scheme, "https");
    EXPECT_EQ(endpoint.port, std::to_string(server.port()));
    EXPECT_EQ(endpoint.sessionId, "sess-5be0d4");
    EXPECT_EQ(endpoint.userId, "77");

    const auto login = server.RequestsFor("/login").at(0);
    EXPECT_EQ(login.verdict, "login");
    EXPECT_EQ(login.body,
              std::string(R"({"username":")") + ServiceUser + R"(","password":")" + ServicePassword + "\"}");
    const auto order = HeaderPositions(login, {"Content-Type", "X-CSRF-TOKEN", "x-request-from"});
    EXPECT_TRUE(order[0] >= 0 && order[0] < order[1] && order[1] < order[2]) << login.verdict;
    EXPECT_EQ(login.Header("User-Agent"), "vantor-agent/1.0");

    // Later requests carry the token headers in their order and both cookies.
    ASSERT_TRUE(FetchImportAeTitles());
    const auto config = server.RequestsFor("/api").at(0);
    EXPECT_EQ(config.verdict, "config");
    EXPECT_EQ(config.Header("Cookie"), "_csrf=csrfcookie-81d2;connect.sid=sess-5be0d4;");
    const auto headers = HeaderPositions(config, {"X-CSRF-TOKEN", "Content-Type", "x-request-from"});
    EXPECT_TRUE(headers[0] >= 0 && headers[0] < headers[1] && headers[1] < headers[2]);
}

TEST_F(WebApiTest, SetupWebApi_ServerWithoutTokensKeepsTheSchemeAndSendsNoTokenHeaders)
{
    auto& server = Start(DefaultConfig(store.string(), R"("uses_tokens": false)"));
    const std::string log = RunSetup();

    EXPECT_THAT(Paths(server.Requests()), testing::ElementsAre("GET /api/csrf_token/"));
    EXPECT_THAT(log, HasSubstr("INFO: Vux API 127.0.0.1 DOES NOT use CSRF Tokens"));
    EXPECT_EQ(WebEndpointCopy().scheme, "https");
    EXPECT_EQ(VuxAPI::GetSessionId(), "");

    ASSERT_TRUE(FetchImportAeTitles());
    const auto config = server.RequestsFor("/api").at(0);
    EXPECT_EQ(config.Header("X-CSRF-TOKEN"), "");
    EXPECT_EQ(config.Header("x-request-from"), "");
}

TEST_F(WebApiTest, SetupWebApi_FailedHttpsProbeEndsTheSetUpWithoutFallingBackToHttp)
{
    // A plain HTTP server on the port: the https probe fails, and nothing is sent over http.
    auto& server = Start(DefaultConfig(store.string()), nullptr, /*plain=*/true);
    const std::string log = RunSetup();

    EXPECT_THAT(log, HasSubstr("ERROR: Vux API probe of https://127.0.0.1:" + std::to_string(server.port()) +
                               "/api/csrf_token/ failed"));
    EXPECT_THAT(log, Not(HasSubstr("HTTP protocol")));
    EXPECT_THAT(Paths(server.Requests()), testing::Each(Not(HasSubstr("/"))));
    EXPECT_EQ(WebEndpointCopy().scheme, "https");
    EXPECT_EQ(VuxAPI::GetSessionId(), "");
}

TEST_F(WebApiTest, SetupWebApi_SpeaksHttpWhereTheDeploymentSaysSo)
{
    // The setting as the program reads it at start-up, from the environment.
    auto& server = Start(DefaultConfig(store.string()), nullptr, /*plain=*/true);
    ::setenv("VANTOR_WEBAPI_SCHEME", "http", 1);
    LoadWebApiSettings((tmp / "bin" / "vantor").string());
    ::unsetenv("VANTOR_WEBAPI_SCHEME");
    EXPECT_EQ(TheWebApiSettings().scheme, "http");
    TheWebApiSettings().serviceAccountUser = ServiceUser;
    TheWebApiSettings().serviceAccountPassword = ServicePassword;
    RunSetup();
    EXPECT_EQ(server.RequestsFor("/login").size(), 1u);
    EXPECT_EQ(VuxAPI::GetSessionId(), "sess-5be0d4");
    EXPECT_EQ(WebEndpointCopy().scheme, "http");
}

TEST_F(WebApiTest, SetupWebApi_LoginThatRenewsTheCsrfCookieKeepsBothCookiesApart)
{
    auto& server = Start(DefaultConfig(store.string(), R"("renew_csrf_on_login": "csrfcookie-renewed")"));
    RunSetup();
    ASSERT_EQ(VuxAPI::GetSessionId(), "sess-5be0d4");
    ASSERT_TRUE(FetchImportAeTitles());
    EXPECT_EQ(server.RequestsFor("/api").at(0).Header("Cookie"), "_csrf=csrfcookie-renewed;connect.sid=sess-5be0d4;");
}

TEST_F(WebApiTest, StalledRequests_EndAtTheStallBoundOrWhenCancelled)
{
    auto& server = Start(DefaultConfig(store.string(), R"("uses_tokens": false, "fail": [
        {"path": "/api/body", "kind": "stall-body", "seconds": 20}, {"path": "/api/wait", "kind": "stall",
        "seconds": 20}])"));
    TheWebApiSettings().timeouts = {30, 5, 30, 2};
    url_t endpoint = EndpointOf(server);
    endpoint.method = "POST";

    // A reply that stops half-way ends after the stall bound, not at the end of the whole time.
    endpoint.path = "api/body";
    web_reply_t reply;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(downloadToBuffer(endpoint, "{}", &reply.block, reply.length, {}));
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("ERROR: Download timeout occured, server unresponsive"));

    // A closing window cancels a request that waits on a silent server.
    TheWebApiSettings().timeouts = {30, 5, 30, 30};
    endpoint.path = "api/wait";
    bool result = true;
    testing::internal::CaptureStdout();
    std::thread request([&] { result = downloadToBuffer(endpoint, "{}", &reply.block, reply.length, {}); });
    while (server.RequestsFor("/api/wait").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CancelWebRequests();
    request.join();
    ResumeWebRequests();
    EXPECT_FALSE(result);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("INFO: Request Cancelled"));
}

TEST_F(WebApiTest, SetupWebApi_ScriptedServerFailuresLeaveNoSession)
{
    struct Case
    {
        const char* path;
        const char* kind;
        const char* logged;
    } cases[] = {
        {"/api/csrf_token", "401", "get_token ( https://127.0.0.1"},
        {"/api/csrf_token", "500", "HTTP status 500"},
        {"/api/csrf_token", "html", "ERROR: Invalid Response From Api"},
        {"/api/csrf_token", "notjson", "/api/csrf_token : not JSON (16 bytes)"},
        {"/api/csrf_token", "array", "/api/csrf_token : not the JSON object of its kind"},
        {"/api/csrf_token", "reset", "ERROR: get_token"},
        {"/api/csrf_token", "redirect-host", "/api/csrf_token ) : the web API redirected the request to https://"},
        {"/api/csrf_token", "longheader", "a header line of the web API's reply is longer than 100 KB"},
        {"/login", "401", "HTTP status 401"},
        {"/login", "html", "ERROR: Invalid Response From Api"},
        {"/login", "notjson", "/login : not JSON (16 bytes)"},
        {"/login", "array", "/login : not the JSON object of its kind"},
        {"/login", "reset", "ERROR: get_token"},
        {"/login", "redirect-host", "/login ) : the web API redirected the request to https://other.invalid"},
        {"/login", "redirect-http", "/login ) : the web API redirected the request to http://127.0.0.1"},
        {"/login", "stall", "/login ) : the web API did not answer in time"},
        // Hostile replies: no crash, a clear line, and memory bounded (below).
        {"/api/csrf_token", "deep", "JSON nested deeper than 16 levels"},
        {"/login", "deep", "JSON nested deeper than 16 levels"},
        {"/api/csrf_token", "endless", "is larger than 1048576 bytes"},
        {"/login", "endless", "is larger than 1048576 bytes"},
    };
    TheWebApiSettings().timeouts.sessionSeconds = 2;
    TheWebApiSettings().maxReplyBytes = 1u << 20;
    // The replies here are bounded at 1 MiB; an unbounded one grows by hundreds of MiB a second (the sanitizer
    // build keeps some freed memory, hence a wide margin).
    const long peakBefore = testsupport::PeakMemoryKiB();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " " + c.kind);
        ResetSession();
        auto& server = Start(DefaultConfig(store.string(), std::string(R"("fail": [{"path": ")") + c.path +
                                                               R"(", "kind": ")" + c.kind + R"(", "seconds": 4}])"));
        testing::internal::CaptureStderr();
        const std::string log = RunSetup();
        // What libcurl and the client have to say goes into the log line, never to standard error.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(VuxAPI::GetSessionId(), "");
        EXPECT_THAT(log, HasSubstr(c.logged));
        // The password never follows a redirect: the login went out once, to this server.
        EXPECT_LE(server.RequestsFor("/login").size(), 1u);
        for (const auto& request : server.Requests())
            EXPECT_NE(request.query, "moved=1");
    }
    EXPECT_LT(testsupport::PeakMemoryKiB() - peakBefore, 256 * 1024) << "replies are not collected beyond their bound";
}

// A token or session id goes into the headers (and bodies) of every later request: one that holds control
// characters would add headers of the server's choosing to them, so the reply that carries it is invalid.
TEST_F(WebApiTest, SetupWebApi_SessionValuesWithControlCharactersAreInvalidReplies)
{
    for (const char* member : {"token", "session_id"})
    {
        SCOPED_TRACE(member);
        ResetSession();
        auto& server =
            Start(DefaultConfig(store.string(), std::string("\"") + member + R"(": "tok-1\r\nX-Injected: yes")"));
        const std::string log = RunSetup();
        FetchImportAeTitles();
        EXPECT_THAT(log, HasSubstr(": its token or session id holds control characters"));
        EXPECT_EQ(VuxAPI::GetSessionId(), "");
        for (const auto& request : server.Requests())
            EXPECT_EQ(request.Header("X-Injected"), "") << request.method << " " << request.path;
    }
}

// A session belongs to the server that gave it: once another address is applied, nothing of the first server's
// session (token, cookies, id) goes to the next one, whether that one logs in without a session cookie or uses no
// tokens at all.
TEST_F(WebApiTest, SetupWebApi_TheNextServerNeverSeesTheLastOnesSession)
{
    const std::string first =
        R"("session_id": "sess-first-1a", "token": "tok-first-1a", "csrf_cookie": "csrf-first-1a")";
    struct Case
    {
        const char* members;
        const char* sessionId;
    } cases[] = {
        {R"("session_cookie": false, "session_id": "sess-second-2b")", "sess-second-2b"},
        {R"("uses_tokens": false)", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.members);
        ResetSession();
        Start(DefaultConfig(store.string(), first));
        RunSetup();
        ASSERT_EQ(VuxAPI::GetSessionId(), "sess-first-1a");
        ASSERT_TRUE(FetchImportAeTitles());

        auto& next = Start(DefaultConfig(store.string(), c.members));
        RunSetup();
        FetchImportAeTitles();
        EXPECT_EQ(VuxAPI::GetSessionId(), c.sessionId);
        ASSERT_FALSE(next.RequestsFor("/api").empty());
        for (const auto& request : next.Requests())
        {
            EXPECT_THAT(request.body, Not(HasSubstr("first-1a"))) << request.path;
            for (const auto& [name, value] : request.headers)
                EXPECT_THAT(value, Not(HasSubstr("first-1a"))) << request.path << " " << name;
        }
    }
}

// Replies that come compressed, whatever the client asked for, are decoded and read as any other.
TEST_F(WebApiTest, SetupWebApi_CompressedRepliesAreDecoded)
{
    Start(DefaultConfig(store.string(), R"("gzip": ["/api/csrf_token/", "/api/csrf_token", "/login", "/api"])"));
    const std::string log = RunSetup();
    EXPECT_THAT(log, Not(HasSubstr("ERROR")));
    EXPECT_EQ(VuxAPI::GetSessionId(), "sess-5be0d4");
    EXPECT_TRUE(FetchImportAeTitles());
}

// The session cookie is the one of that name, not one whose name merely begins so, whatever their order.
TEST_F(WebApiTest, SetupWebApi_SessionCookieIsFoundByItsWholeName)
{
    auto& server = Start(DefaultConfig(
        store.string(), R"("login_cookies": [["connect.sidx", "not-the-session"], ["connect.si", "nor-this"]])"));
    RunSetup();
    ASSERT_TRUE(FetchImportAeTitles());
    EXPECT_EQ(server.RequestsFor("/api").at(0).Header("Cookie"), "_csrf=csrfcookie-81d2;connect.sid=sess-5be0d4;");
}

// An unreadable AE-title configuration leaves the list as it was, and says so.
TEST_F(WebApiTest, FetchImportAeTitles_UnreadableReplyIsLogged)
{
    Start(DefaultConfig(store.string(), R"("uses_tokens": false, "ae_titles_xml": "<html>maintenance</html>")"));
    RunSetup();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(FetchImportAeTitles());
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("ERROR: The AE-title reply of the web API at 127.0.0.1 is no AE-title configuration"));
}

// Stop, Exit and a closing window cancel the session's and the AE titles' requests at once: only an upload whose
// body went out waits for its answer (upload_test).
TEST_F(WebApiTest, CancelledSessionAndAeTitleRequestsEndAtOnce)
{
    for (const char* path : {"/login", "/api"})
    {
        SCOPED_TRACE(path);
        ResetSession();
        auto& server = Start(DefaultConfig(store.string(), std::string(R"("fail": [{"path": ")") + path +
                                                               R"(", "kind": "stall", "seconds": 20}])"));
        TheWebApiSettings().timeouts = {30, 30, 30, 30};
        std::thread request(
            [&]
            {
                SetupWebApi("vuximport://url@127.0.0.1/api");
                FetchImportAeTitles();
            });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server.RequestsFor(path).empty() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool reached = !server.RequestsFor(path).empty();
        const auto cancelled = std::chrono::steady_clock::now();
        CancelWebRequests();
        request.join();
        ResumeWebRequests();
        ASSERT_TRUE(reached) << "the request never reached the server";
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(2500));
    }
}

// The bounds a site gets when it sets none, as the README gives them; the reply cap also as it works.
TEST_F(WebApiTest, DefaultBounds)
{
    const web_api_settings_t defaults;
    EXPECT_EQ(defaults.maxReplyBytes, 16u << 20);
    EXPECT_EQ(defaults.timeouts.sessionSeconds, 30);
    EXPECT_EQ(defaults.timeouts.connectSeconds, 60);
    EXPECT_EQ(defaults.timeouts.requestSeconds, 300);
    EXPECT_EQ(defaults.timeouts.stallSeconds, 60);
    // Loading the settings of a root without any leaves them so.
    TheWebApiSettings() = defaults;
    TheWebApiSettings().trustedCertificatesPath = caFile.string();
    LoadWebApiSettings((tmp / "bin" / "vantor").string());
    EXPECT_EQ(TheWebApiSettings().maxReplyBytes, defaults.maxReplyBytes);
    EXPECT_EQ(TheWebApiSettings().timeouts.requestSeconds, defaults.timeouts.requestSeconds);
    EXPECT_EQ(TheWebApiSettings().timeouts.stallSeconds, defaults.timeouts.stallSeconds);

    auto& server = Start(DefaultConfig(store.string(), R"("uses_tokens": false, "fail": [
        {"path": "/api/endless", "kind": "endless", "seconds": 20}])"));
    url_t endpoint = EndpointOf(server);
    endpoint.method = "POST";
    endpoint.path = "api/endless";
    web_reply_t reply;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(downloadToBuffer(endpoint, "{}", &reply.block, reply.length, {}));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("is larger than 16777216 bytes - not read"));
}

TEST_F(WebApiTest, SetupWebApi_RedirectOnTheSameServerIsFollowed)
{
    Start(
        DefaultConfig(store.string(), R"("fail": [{"path": "/api/csrf_token", "kind": "redirect-same", "times": 1}])"));
    RunSetup();
    EXPECT_EQ(VuxAPI::GetSessionId(), "sess-5be0d4");
}

TEST_F(WebApiTest, SetupWebApi_WrongServiceAccountGivesNoSessionAndNoLine)
{
    TheWebApiSettings().serviceAccountPassword = "not-the-password";
    auto& server = Start();
    const std::string log = RunSetup();
    EXPECT_EQ(server.RequestsFor("/login").at(0).verdict, "login: wrong account");
    EXPECT_EQ(VuxAPI::GetSessionId(), "");
    EXPECT_THAT(log, Not(HasSubstr("ERROR")));
}

TEST_F(WebApiTest, Certificate_RefusedSendsNoRequest)
{
    const auto untrusted = testpeers::TestPki::SelfSignedLeaf({});
    auto& server = Start(DefaultConfig(store.string()), &untrusted);
    std::vector<std::string> shown;
    ConfirmServerCertificate = [&shown](const std::string& fingerprint)
    {
        shown.push_back(fingerprint);
        return false;
    };
    const std::string log = RunSetup();

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], Sha256Fingerprint(untrusted));
    EXPECT_THAT(log,
                HasSubstr("ERROR: Security Issue.  Server's SSL Certificate may not be valid, user chose to cancel."));
    EXPECT_THAT(Paths(server.Requests()), testing::Each("(tls)"));
    EXPECT_EQ(VuxAPI::GetSessionId(), "");
}

TEST_F(WebApiTest, Certificate_AcceptedOnceForThatCertificateOnly)
{
    const auto first = testpeers::TestPki::SelfSignedLeaf({});
    auto& server = Start(DefaultConfig(store.string()), &first);
    std::vector<std::string> shown;
    ConfirmServerCertificate = [&shown](const std::string& fingerprint)
    {
        shown.push_back(fingerprint);
        return true;
    };
    const std::string log = RunSetup();
    EXPECT_THAT(log, HasSubstr("WARN: Security Issue.  Server's SSL Certificate may not be valid, user chose to "
                               "continue anyway."));
    EXPECT_EQ(VuxAPI::GetSessionId(), "sess-5be0d4");
    ASSERT_TRUE(FetchImportAeTitles());
    EXPECT_EQ(shown.size(), 1u) << "the accepted certificate is not asked about again";
    EXPECT_EQ(server.RequestsFor("/api").size(), 1u);

    // Another certificate on the same host asks again; refused, the request does not go out.
    const auto second = testpeers::TestPki::SelfSignedLeaf({});
    auto& other = Start(DefaultConfig(store.string(), R"("uses_tokens": false)"), &second);
    url_t endpoint = WebEndpointCopy();
    endpoint.port = std::to_string(other.port());
    SetWebEndpoint(endpoint);
    ConfirmServerCertificate = [&shown](const std::string& fingerprint)
    {
        shown.push_back(fingerprint);
        return false;
    };
    EXPECT_FALSE(FetchImportAeTitles());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], Sha256Fingerprint(second));
    EXPECT_TRUE(other.RequestsFor("/api").empty());
}

TEST_F(WebApiTest, Certificate_RefusedOnceIsNotAskedAboutAgainThatRun)
{
    const auto untrusted = testpeers::TestPki::SelfSignedLeaf({});
    auto& server = Start(DefaultConfig(store.string()), &untrusted);
    int asked = 0;
    ConfirmServerCertificate = Refusing(asked);
    RunSetup();
    EXPECT_FALSE(FetchImportAeTitles());
    EXPECT_FALSE(FetchImportAeTitles());
    EXPECT_EQ(asked, 1);
    EXPECT_THAT(Paths(server.Requests()), testing::Each("(tls)"));
}

TEST_F(WebApiTest, Certificate_AcceptedForOneHostAndPortOnly)
{
    // The same certificate on two ports of one host: accepted on the first, asked about again on the second.
    const auto shared = testpeers::TestPki::SelfSignedLeaf({});
    Start(DefaultConfig(store.string()), &shared);
    int asked = 0;
    ConfirmServerCertificate = [&asked](const std::string&)
    {
        ++asked;
        return asked == 1;
    };
    RunSetup();
    ASSERT_EQ(VuxAPI::GetSessionId(), "sess-5be0d4");
    auto& second = Start(DefaultConfig(store.string(), R"("uses_tokens": false)"), &shared);
    url_t endpoint = WebEndpointCopy();
    endpoint.port = std::to_string(second.port());
    SetWebEndpoint(endpoint);
    EXPECT_FALSE(FetchImportAeTitles());
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(second.RequestsFor("/api").empty());
}

TEST_F(WebApiTest, Certificate_OfAnotherHostNameIsRefused)
{
    // Also where the operator accepted a certificate for the server before: a certificate that chains to the
    // trusted CA but names another host is not that one, and is refused.
    testpeers::LeafOptions options;
    options.dnsNames = {"archive.example"};
    options.ipAddresses = {};
    const auto misnamed = Pki().IssueLeaf(options);
    for (const bool pinned : {false, true})
    {
        SCOPED_TRACE(pinned ? "pinned" : "not pinned");
        ResetSession();
        auto& server = Start(DefaultConfig(store.string()), &misnamed);
        int asked = 0;
        ConfirmServerCertificate = Refusing(asked);
        RunSetup();
        if (pinned)
            PinFingerprint("127.0.0.1:" + std::to_string(server.port()),
                           Sha256Fingerprint(testpeers::TestPki::SelfSignedLeaf({})));
        EXPECT_FALSE(FetchImportAeTitles());
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(VuxAPI::GetSessionId(), "");
        EXPECT_THAT(Paths(server.Requests()), testing::Each("(tls)"));
    }
}

TEST_F(WebApiTest, DownloadToBuffer_RepliesAndFailures)
{
    auto& server = Start(DefaultConfig(store.string(), R"("uses_tokens": false, "fail": [
        {"path": "/api/r500", "kind": "500"}, {"path": "/api/stall", "kind": "stall", "seconds": 4},
        {"path": "/api/reset", "kind": "reset"}, {"path": "/api/endless", "kind": "endless", "seconds": 4}])"));
    TheWebApiSettings().timeouts = {2, 2, 2};
    TheWebApiSettings().maxReplyBytes = 1u << 20;
    const long peakBefore = testsupport::PeakMemoryKiB();
    url_t endpoint = EndpointOf(server);

    struct Case
    {
        const char* path;
        const char* method;
        bool result;
        const char* logged;
    } cases[] = {
        {"api/csrf_token/", "", true, ""},
        {"api/nothing", "GET", false, "HTTP status 404"},
        {"api/r500", "POST", false, "HTTP status 500"},
        {"api/stall", "POST", false, "timeout occured"},
        {"api/reset", "POST", false, "ERROR: Failed to download"},
        {"api/endless", "POST", false, "is larger than 1048576 bytes - not read"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        endpoint.path = c.path;
        endpoint.method = c.method;
        web_reply_t reply;
        testing::internal::CaptureStdout();
        const bool result = downloadToBuffer(endpoint, "{}", &reply.block, reply.length, {});
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(reply.block == nullptr, !c.result);
        EXPECT_THAT(log, HasSubstr(c.logged));
        EXPECT_THAT(log, Not(HasSubstr("WebRequest.cpp"))) << "no source positions among the lines";
    }
    EXPECT_LT(testsupport::PeakMemoryKiB() - peakBefore, 256 * 1024) << "replies are not collected beyond their bound";
    // A GET sends neither body nor cookies.
    EXPECT_EQ(server.RequestsFor("/api/csrf_token/").at(0).body, "");
    EXPECT_EQ(server.RequestsFor("/api/csrf_token/").at(0).Header("Cookie"), "");
}

TEST_F(WebApiTest, Secrets_NeverReachTheLogStdoutOrStderr)
{
    // A session, a fetch, then a server whose login reply says "invalid" beside the session id, and one whose
    // token reply is malformed around the token: the error paths that used to print replies.
    const std::vector<std::string> secrets = {ServicePassword, "sess-5be0d4", "tok-3f9a7c", "csrfcookie-81d2"};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Start();
    SetupWebApi("vuximport://url@127.0.0.1/api");
    FetchImportAeTitles();
    ResetSession();
    Start(DefaultConfig(store.string(), R"("fail": [{"path": "/login", "kind": "html"}])"));
    SetupWebApi("vuximport://url@127.0.0.1/api");
    ResetSession();
    Start(DefaultConfig(store.string(), R"("fail": [{"path": "/api/csrf_token", "kind": "array"}])"));
    SetupWebApi("vuximport://url@127.0.0.1/api?session=sess-5be0d4");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    std::string logFiles;
    for (const auto& entry : std::filesystem::directory_iterator(OpenTestLog()))
        logFiles += testsupport::ReadFile(entry.path());
    ASSERT_THAT(logFiles, HasSubstr("Vux API 127.0.0.1 DOES use CSRF Tokens")) << "the log was written";
    for (const auto& secret : secrets)
    {
        EXPECT_THAT(out, Not(HasSubstr(secret)));
        EXPECT_THAT(err, Not(HasSubstr(secret)));
        EXPECT_THAT(logFiles, Not(HasSubstr(secret)));
    }
}
