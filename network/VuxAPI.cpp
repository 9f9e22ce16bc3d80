#include "network/VuxAPI.h"

#include <iostream>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "network/CertificatePrompt.h"
#include "network/CurlTransfer.h"
#include "network/WebApiReplies.h"
#include "network/WebApiSettings.h"

namespace brelam::kova
{

url_t VuxAPI::ApiEndpoint;
bool VuxAPI::UsesCsrfTokens = false;
std::string VuxAPI::CsrfCookie;
std::string VuxAPI::CsrfCookieLine;
std::string VuxAPI::CsrfToken;
std::string VuxAPI::SessionCookie;
std::string VuxAPI::SessionId;
std::mutex VuxAPI::SessionMutex;

namespace
{

std::size_t curlWriteToString(char* bytes, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(bytes, size * count);
    return size * count;
}

url_t CopyApiEndpoint()
{
    std::lock_guard<std::mutex> lock(VuxAPI::SessionMutex);
    return VuxAPI::ApiEndpoint;
}

std::vector<std::string> CookieLines(CURL* curl)
{
    std::vector<std::string> lines;
    curl_slist* cookies = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies) == CURLE_OK)
    {
        for (curl_slist* line = cookies; line; line = line->next)
            lines.emplace_back(line->data);
        curl_slist_free_all(cookies);
    }
    return lines;
}

// The options every session request shares; the transfer's URL, TLS and redirect rules included.
void SessionOptions(CURL* curl, transfer_t& transfer, std::string& reply, char* errorText)
{
    const web_api_settings_t& settings = TheWebApiSettings();
    transfer.Prepare(settings.trustedCertificatesPath);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, WebApiUserAgent);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.timeouts.sessionSeconds);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curlWriteToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
}

// Runs a session request, asking the operator about a refused certificate and repeating it once on Yes.
CURLcode PerformSessionRequest(CURL* curl, transfer_t& transfer, std::string& reply, char* errorText)
{
    auto restart = [&reply, errorText]
    {
        reply.clear();
        errorText[0] = '\0';
    };
    CURLcode code = transfer.Perform(restart);
    if (AcceptRefusedCertificate(code, transfer))
    {
        restart();
        transfer.Prepare(TheWebApiSettings().trustedCertificatesPath);
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        code = transfer.Perform(restart);
    }
    return code;
}

std::string LoginBody(const url_t& endpoint)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("username");
    writer.String(endpoint.user.c_str(), static_cast<rapidjson::SizeType>(endpoint.user.size()));
    writer.Key("password");
    writer.String(endpoint.password.c_str(), static_cast<rapidjson::SizeType>(endpoint.password.size()));
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

std::string cookieValue(const std::string& line)
{
    const auto tab = line.rfind('\t');
    return tab == std::string::npos ? std::string() : line.substr(tab + 1);
}

VuxAPI::VuxAPI()
{
    EnsureCurlGlobalInit();
    curl_global_init(CURL_GLOBAL_ALL);
    const web_api_settings_t& settings = TheWebApiSettings();
    std::lock_guard<std::mutex> lock(SessionMutex);
    UsesCsrfTokens = false;
    CsrfCookie.clear();
    CsrfCookieLine.clear();
    CsrfToken.clear();
    ApiEndpoint.user = settings.serviceAccountUser;
    ApiEndpoint.password = settings.serviceAccountPassword;
    ForgetPinnedFingerprints();
}

VuxAPI::~VuxAPI()
{
    curl_global_cleanup();
}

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
        std::string reply;
        char errorText[CURL_ERROR_SIZE] = "";
        transfer_t transfer(curl.get(), url);
        SessionOptions(curl.get(), transfer, reply, errorText);
        curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
        const CURLcode code = PerformSessionRequest(curl.get(), transfer, reply, errorText);
        if (code != CURLE_OK)
        {
            // The set-up ends here; the scheme stays as configured.
            LogMessage("ERROR: Vux API probe of %s failed: %s", url.c_str(),
                       errorText[0] ? errorText : curl_easy_strerror(code));
            std::lock_guard<std::mutex> lock(SessionMutex);
            UsesCsrfTokens = false;
            return false;
        }
        answered = true;
        usesTokens = reply.find("token") != std::string::npos;
    }
    catch (...)
    {
        LogCurrentException();
    }
    {
        std::lock_guard<std::mutex> lock(SessionMutex);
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
        if (!CsrfCookie.empty() && !CsrfToken.empty())
            return;
    }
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
        std::string reply;
        char errorText[CURL_ERROR_SIZE] = "";
        transfer_t transfer(curl.get(), url);
        SessionOptions(curl.get(), transfer, reply, errorText);
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, login ? "POST" : "GET");
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        // The cookies live in this handle's memory only: the CSRF cookie of the token request goes with the login.
        curl_easy_setopt(curl.get(), CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl.get(), CURLOPT_COOKIELIST, "ALL");
        const std::string body = login ? LoginBody(endpoint) : std::string();
        if (login)
        {
            if (!cookieLine.empty())
                curl_easy_setopt(curl.get(), CURLOPT_COOKIELIST, cookieLine.c_str());
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
        const CURLcode code = PerformSessionRequest(curl.get(), transfer, reply, errorText);
        if (code != CURLE_OK)
        {
            std::cerr << "\nlibcurl: (" << static_cast<int>(code) << ") ";
            LogMessage("ERROR: get_token ( %s ) : %s", url.c_str(),
                       errorText[0] ? errorText : curl_easy_strerror(code));
            return;
        }
        const long status = transfer.Status();
        const std::vector<std::string> cookies = CookieLines(curl.get());
        // Replies carry the token or the session id: only their length goes to the log.
        if (status < 200 || status > 299)
        {
            LogMessage("ERROR: get_token ( %s ) : HTTP status %ld (%zu bytes)", url.c_str(), status, reply.size());
            return;
        }
        if (reply.empty() || reply.find("invalid") != std::string::npos)
        {
            LogMessage("ERROR: Invalid Response From Api : (%zu bytes)", reply.size());
            return;
        }
        std::lock_guard<std::mutex> lock(SessionMutex);
        if (!login)
        {
            const session_reply_t token = ReadTokenReply(reply);
            if (!token.understood)
            {
                LogMessage("ERROR: Invalid Response from %s : (%zu bytes)", url.c_str(), reply.size());
                return;
            }
            CsrfToken = token.value;
            if (!cookies.empty())
            {
                CsrfCookieLine = cookies.front();
                CsrfCookie = "_csrf=" + cookieValue(cookies.front()) + ";";
            }
            return;
        }
        const session_reply_t session = ReadLoginReply(reply);
        if (!session.understood)
        {
            LogMessage("ERROR: Invalid Response from %s : (%zu bytes)", url.c_str(), reply.size());
            return;
        }
        if (!session.valid)
            return;
        if (!session.value.empty())
            SessionId = session.value;
        // The session cookie: the login's own cookie beside the CSRF cookie it was sent with.
        for (const std::string& line : cookies)
            if (line != CsrfCookieLine)
            {
                SessionCookie = "connect.sid=" + cookieValue(line) + ";";
                break;
            }
    }
    catch (...)
    {
        LogCurrentException();
    }
}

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
