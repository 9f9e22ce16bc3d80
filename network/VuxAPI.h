#pragma once
// The web-API client's session: one process-wide login to the archive's web API (CSRF token, service account,
// session cookie), built on the UI thread and then read by every request of any thread.
//
//   {
//       VuxAPI api;                       // a new session: token, cookies, id and accepted certificates reset
//       VuxAPI::setApiEndpoint(endpoint); // scheme, host, port of the server
//       VuxAPI::connectApi();             // probe, token, login
//   }
//   std::string session = VuxAPI::GetSessionId();
//   downloadToBuffer(endpoint, body, &reply, replyLength, {});   // WebRequest.h
//
// The scheme is never changed here: a server configured as https is spoken to over https or not at all. The
// cookies stay in memory. Tokens, cookies, the session id and the password never reach the log.

#include <functional>
#include <mutex>
#include <string>

#include "common/Url.h"

namespace brelam::kova
{

class VuxAPI
{
public:
    VuxAPI();
    virtual ~VuxAPI();
    VuxAPI(const VuxAPI&) = delete;
    VuxAPI& operator=(const VuxAPI&) = delete;

    static void setApiEndpoint(const url_t& endpoint);
    // Probes the server and, when it uses CSRF tokens, fetches one and logs in. Success shows in the session
    // state (a session id) and failures in the log.
    static void connectApi();
    // True when the server answered the probe and the answer mentions "token".
    static bool probeCsrfTokens();
    // false: the token request; true: the login.
    static void get_token(bool login);
    static std::string GetSessionId();
    static std::string GetApiScheme();

    // The session state (under SessionMutex).
    static url_t ApiEndpoint; // scheme, host, port, and the service account as user and password
    static bool UsesCsrfTokens;
    static std::string CsrfCookie;     // "_csrf=<value>;"
    static std::string CsrfCookieLine; // the CSRF cookie as libcurl keeps it, sent with the login
    static std::string CsrfToken;
    static std::string SessionCookie; // "connect.sid=<value>;"
    static std::string SessionId;
    static std::mutex SessionMutex;
};

// The value of one line of libcurl's cookie list (the text after its last TAB), or empty without a TAB.
std::string cookieValue(const std::string& line);
// The name of the cookie of one such line (the field before its value), or empty.
std::string cookieName(const std::string& line);

// Asks the operator whether to trust a server certificate that failed verification, showing its SHA-256
// fingerprint; set by the main dialog. Unset: refused.
extern std::function<bool(const std::string& fingerprint)> ConfirmServerCertificate;

} // namespace brelam::kova
