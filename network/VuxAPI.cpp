/*
 * Sets up one process-wide web API session in static state. connectApi() first probes whether the
 * server uses CSRF tokens, then fetches a token with its cookie, then logs in with both and the
 * service account to gain the session id and session cookie. The constructor empties that state
 * and takes the account from the settings, so these must be loaded before it, and setApiEndpoint()
 * must name the server before connectApi(). Requests work on copies made under SessionMutex, run
 * with it released, and take it again to store the result. A refused token or login reply changes
 * none of the stored values.
 */
#include "network/VuxAPI.h"

#include <vector>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "network/CertificatePrompt.h"
#include "network/CurlTransfer.h"
#include "network/JsonWriter.h"
#include "network/WebApiReplies.h"
#include "network/WebApiSettings.h"

namespace brelam::kova
{

url_t VuxAPI::ApiEndpoint;
// Set to true while the probe runs, then to what its answer showed. The headers of later requests
// do not depend on it but on CsrfToken being filled.
bool VuxAPI::UsesCsrfTokens = false;
std::string VuxAPI::CsrfCookie;
std::string VuxAPI::CsrfCookieLine;
std::string VuxAPI::CsrfToken;
std::string VuxAPI::SessionCookie;
std::string VuxAPI::SessionId;
// Not recursive: a method that takes it must not be called by a thread that already holds it.
std::mutex VuxAPI::SessionMutex;

namespace
{

// Takes SessionMutex itself, so the caller must have released it. Working on the copy lets a
// request run for seconds without blocking the threads that read the session.
url_t CopyApiEndpoint()
{
    std::lock_guard<std::mutex> lock(VuxAPI::SessionMutex);
    return VuxAPI::ApiEndpoint;
}

std::vector<std::string> CookieLines(CURL* curl)
{
    std::vector<std::string> lines;
    curl_slist* cookies = nullptr;
    // libcurl builds this list for the caller, who must free it. The lines are copied into strings
    // first, since their text goes with the list. Without cookies the list is null and the result
    // empty.
    if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies) == CURLE_OK)
    {
        for (curl_slist* line = cookies; line; line = line->next)
            lines.emplace_back(line->data);
        curl_slist_free_all(cookies);
    }
    return lines;
}

// The options every session request shares; the transfer's URL, TLS and redirect rules and bounds included.
void SessionOptions(CURL* curl, transfer_t& transfer, char* errorText)
{
    const web_api_settings_t& settings = TheWebApiSettings();
    transfer.Prepare(settings);
    // CURLOPT_TIMEOUT bounds the whole request in seconds, connecting included. libcurl writes
    // into errorText during the transfer, so the caller's buffer must hold CURL_ERROR_SIZE bytes
    // and outlive the request.
    curl_easy_setopt(curl, CURLOPT_USERAGENT, WebApiUserAgent);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.timeouts.sessionSeconds);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
}

// Runs a session request, asking the operator about a refused certificate and repeating it once on Yes.
CURLcode PerformSessionRequest(CURL* curl, transfer_t& transfer, char* errorText)
{
    auto restart = [errorText] { errorText[0] = '\0'; };
    CURLcode code = transfer.Perform(restart);
    if (AcceptRefusedCertificate(code, transfer))
    {
        // The refused attempt left its words in the buffer; cleared here, they cannot be logged as
        // the reason of the second attempt. The result of that attempt is final, whatever it is.
        restart();
        transfer.Prepare(TheWebApiSettings());
        // Forces a new connection, and so a new TLS handshake, instead of reusing one from the
        // connection cache.
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        code = transfer.Perform(restart);
    }
    return code;
}

// The line of libcurl's cookie list of the cookie with this name (empty when there is none).
std::string CookieLineNamed(const std::vector<std::string>& lines, const std::string& name)
{
    // The first match wins. Names are compared whole and with case, so "_csrf2" or "_CSRF" is not
    // taken for "_csrf".
    for (const std::string& line : lines)
        if (cookieName(line) == name)
            return line;
    return {};
}

constexpr const char* CsrfCookieName = "_csrf";
constexpr const char* SessionCookieName = "connect.sid";

// A cookie value goes into the Cookie header of every later request: one that could end the header or add
// another cookie is refused.
bool UsableCookieValue(const std::string& value)
{
    // With the value "abc;x=1" the header would read "_csrf=abc;x=1;" and carry a second cookie
    // named x.
    return !HasControlCharacters(value) && value.find(';') == std::string::npos;
}

// Keeps the CSRF cookie of a reply (under SessionMutex); a reply without one leaves the cookie as it was.
void StoreCsrfCookie(const std::string& line)
{
    // Both forms are set together, so they describe the same cookie. The closing ";" of the second
    // lets the session cookie be joined straight on, as in "_csrf=a;connect.sid=b;".
    if (line.empty() || !UsableCookieValue(cookieValue(line)))
        return;
    VuxAPI::CsrfCookieLine = line;
    VuxAPI::CsrfCookie = std::string(CsrfCookieName) + "=" + cookieValue(line) + ";";
}

// Both callers hold SessionMutex, so nothing here may lock it.
void LogInvalidReply(const std::string& url, const session_reply_t& reply, std::size_t size)
{
    LogMessage("ERROR: Invalid Response from %s : %s (%zu bytes)", url.c_str(), SessionReplyProblem(reply).c_str(),
               size);
}

std::string LoginBody(const url_t& endpoint)
{
    rapidjson::StringBuffer buffer;
    json_writer_t writer(buffer);
    CheckWritten(writer.StartObject());
    WriteJsonMember(writer, "username", endpoint.user);
    WriteJsonMember(writer, "password", endpoint.password);
    CheckWritten(writer.EndObject());
    // The text is copied out with its size, since the buffer ends with this function.
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

std::string cookieValue(const std::string& line)
{
    // For a line ending in "_csrf", TAB, "abc" this gives "abc". A line that ends in a TAB gives
    // an empty value.
    const auto tab = line.rfind('\t');
    return tab == std::string::npos ? std::string() : line.substr(tab + 1);
}

std::string cookieName(const std::string& line)
{
    const auto tab = line.rfind('\t');
    // With the last TAB at position 0, tab - 1 would wrap round to npos, the search would find
    // that same TAB again, and the value would be returned as the name.
    if (tab == std::string::npos || tab == 0)
        return {};
    const auto before = line.rfind('\t', tab - 1);
    // In "x", TAB, "_csrf", TAB, "abc" the TABs stand at 1 and 7, so the name starts at 2 and is 7
    // - 1 - 1 = 5 characters long. A line with a single TAB has no name.
    return before == std::string::npos ? std::string() : line.substr(before + 1, tab - before - 1);
}

VuxAPI::VuxAPI()
{
    EnsureCurlGlobalInit();
    // libcurl counts these calls; this one is paired with the curl_global_cleanup() of the
    // destructor.
    curl_global_init(CURL_GLOBAL_ALL);
    const web_api_settings_t& settings = TheWebApiSettings();
    std::lock_guard<std::mutex> lock(SessionMutex);
    // A new session keeps nothing of the last one: its cookie and id belong to the server that gave them, which
    // need not be the one this session speaks to.
    UsesCsrfTokens = false;
    CsrfCookie.clear();
    CsrfCookieLine.clear();
    CsrfToken.clear();
    SessionCookie.clear();
    SessionId.clear();
    // The account is copied here, so settings loaded later do not reach this session. Scheme, host
    // and port keep their values until setApiEndpoint() changes them.
    ApiEndpoint.user = settings.serviceAccountUser;
    ApiEndpoint.password = settings.serviceAccountPassword;
    ForgetPinnedFingerprints();
}

// Undoes the constructor's curl_global_init(). The session state is static and stays readable
// after the object is gone.
VuxAPI::~VuxAPI()
{
    curl_global_cleanup();
}

// An empty scheme or host keeps the one already set, while the port is taken as given. The user
// and password of the argument are ignored: the account comes from the settings.
void VuxAPI::setApiEndpoint(const url_t& endpoint)
{
    std::lock_guard<std::mutex> lock(SessionMutex);
    if (!endpoint.scheme.empty())
        ApiEndpoint.scheme = endpoint.scheme;
    if (!endpoint.host.empty())
        ApiEndpoint.host = endpoint.host;
    ApiEndpoint.port = endpoint.port;
}

bool VuxAPI::probeCsrfTokens()
{
    {
        // The lock ends with this block because CopyApiEndpoint() takes the same mutex next.
        std::lock_guard<std::mutex> lock(SessionMutex);
        UsesCsrfTokens = true;
    }
    const url_t endpoint = CopyApiEndpoint();
    bool usesTokens = false;
    bool answered = false;
    try
    {
        curl_handle_t curl = NewCurlHandle();
        if (!curl)
        {
            LogMessage("ERROR: failed to initialize curl");
            return false;
        }
        const std::string url = EndpointBaseText(endpoint) + "/api/csrf_token/";
        char errorText[CURL_ERROR_SIZE] = "";
        transfer_t transfer(curl.get(), url);
        SessionOptions(curl.get(), transfer, errorText);
        curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
        const CURLcode code = PerformSessionRequest(curl.get(), transfer, errorText);
        if (code != CURLE_OK)
        {
            // The set-up ends here; the scheme stays as configured.
            LogMessage("ERROR: Vux API probe of %s failed: %s", url.c_str(),
                       transfer.FailureWords(code, errorText).c_str());
            std::lock_guard<std::mutex> lock(SessionMutex);
            UsesCsrfTokens = false;
            return false;
        }
        answered = true;
        // The body is searched as plain text, so it need not parse as JSON here; get_token() does
        // the strict reading.
        usesTokens = transfer.Reply().find("token") != std::string::npos;
    }
    catch (...)
    {
        LogCurrentException();
    }
    {
        std::lock_guard<std::mutex> lock(SessionMutex);
        // Not answered at this point means an exception was caught above. The method then returns
        // false whatever the flag holds, and connectApi() goes no further.
        if (answered)
            UsesCsrfTokens = usesTokens;
        usesTokens = UsesCsrfTokens;
    }
    LogMessage("INFO: Vux API %s %s use CSRF Tokens", endpoint.host.c_str(), usesTokens ? "DOES" : "DOES NOT");
    return usesTokens && answered;
}

void VuxAPI::connectApi()
{
    if (!probeCsrfTokens())
        return;
    {
        std::lock_guard<std::mutex> lock(SessionMutex);
        // With a token and its cookie already stored, neither request is repeated; constructing a
        // new VuxAPI clears both.
        if (!CsrfCookie.empty() && !CsrfToken.empty())
            return;
    }
    // The order matters: the login sends the token and the CSRF cookie that the first call stored.
    get_token(false);
    get_token(true);
}

void VuxAPI::get_token(bool login)
{
    try
    {
        curl_handle_t curl = NewCurlHandle();
        if (!curl)
        {
            LogMessage("ERROR: Failed to initialize curl");
            return;
        }
        const url_t endpoint = CopyApiEndpoint();
        std::string token, cookieLine;
        {
            // Copied in one go, so token and cookie match, and the lock is free during the
            // request, which may also wait for the operator's answer about a certificate.
            std::lock_guard<std::mutex> lock(SessionMutex);
            token = CsrfToken;
            cookieLine = CsrfCookieLine;
        }
        ecurl_headers headers;
        headers.append("Content-Type:application/json");
        if (login)
        {
            headers.append("X-CSRF-TOKEN:" + token);
            headers.append("x-request-from:service");
        }
        const std::string url = EndpointBaseText(endpoint) + (login ? "/login" : "/api/csrf_token");
        char errorText[CURL_ERROR_SIZE] = "";
        transfer_t transfer(curl.get(), url);
        SessionOptions(curl.get(), transfer, errorText);
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, login ? "POST" : "GET");
        // libcurl keeps a pointer to the header list, not a copy, so headers must live until the
        // request is over.
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        // The cookies live in this handle's memory only: the CSRF cookie of the token request goes with the login.
        curl_easy_setopt(curl.get(), CURLOPT_COOKIEFILE, "");
        // "ALL" erases the cookies the handle holds. It has to come before the CSRF cookie is
        // added below, or it would erase that one too.
        curl_easy_setopt(curl.get(), CURLOPT_COOKIELIST, "ALL");
        // Declared outside the login branch because CURLOPT_POSTFIELDS does not copy: the text
        // must still exist while the request runs.
        const std::string body = login ? LoginBody(endpoint) : std::string();
        if (login)
        {
            if (!cookieLine.empty())
                curl_easy_setopt(curl.get(), CURLOPT_COOKIELIST, cookieLine.c_str());
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
        const CURLcode code = PerformSessionRequest(curl.get(), transfer, errorText);
        if (code != CURLE_OK)
        {
            LogMessage("ERROR: get_token ( %s ) : %s", url.c_str(), transfer.FailureWords(code, errorText).c_str());
            return;
        }
        const long status = transfer.Status();
        const std::string& reply = transfer.Reply();
        const std::vector<std::string> cookies = CookieLines(curl.get());
        // Replies carry the token or the session id: only their length goes to the log.
        if (status < 200 || status > 299)
        {
            LogMessage("ERROR: get_token ( %s ) : HTTP status %ld (%zu bytes)", url.c_str(), status, reply.size());
            return;
        }
        // The word is looked for anywhere in the body. A refused login of the form {"valid":false}
        // does not contain it and is handled further down.
        if (reply.empty() || reply.find("invalid") != std::string::npos)
        {
            LogMessage("ERROR: Invalid Response From Api : (%zu bytes)", reply.size());
            return;
        }
        // Held from here to the end of the method, so other threads see the values of one reply
        // together.
        std::lock_guard<std::mutex> lock(SessionMutex);
        if (!login)
        {
            const session_reply_t token = ReadTokenReply(reply);
            if (!token.understood)
            {
                LogInvalidReply(url, token, reply.size());
                return;
            }
            // The token is stored even when the reply brings no usable cookie; StoreCsrfCookie()
            // then keeps the earlier one.
            CsrfToken = token.value;
            StoreCsrfCookie(CookieLineNamed(cookies, CsrfCookieName));
            return;
        }
        const session_reply_t session = ReadLoginReply(reply);
        if (!session.understood)
        {
            LogInvalidReply(url, session, reply.size());
            return;
        }
        // A reply such as {"valid":false} is understood, but the session id and cookies stay as
        // they were.
        if (!session.valid)
            return;
        // The session id is optional in a valid reply; without one the stored id is kept.
        if (!session.value.empty())
            SessionId = session.value;
        // Cookies by name: a login reply may renew the CSRF cookie beside setting the session's.
        const std::string sessionLine = CookieLineNamed(cookies, SessionCookieName);
        if (!sessionLine.empty() && UsableCookieValue(cookieValue(sessionLine)))
            SessionCookie = std::string(SessionCookieName) + "=" + cookieValue(sessionLine) + ";";
        StoreCsrfCookie(CookieLineNamed(cookies, CsrfCookieName));
    }
    catch (...)
    {
        LogCurrentException();
    }
}

// Returns a copy made under the lock; it is empty until a login has stored an id.
std::string VuxAPI::GetSessionId()
{
    std::lock_guard<std::mutex> lock(SessionMutex);
    return SessionId;
}

std::string VuxAPI::GetApiScheme()
{
    std::lock_guard<std::mutex> lock(SessionMutex);
    return ApiEndpoint.scheme;
}

} // namespace brelam::kova
