#include "network/WebRequest.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "network/CertificatePrompt.h"
#include "network/CurlTransfer.h"
#include "network/VuxAPI.h"
#include "network/WebApiSettings.h"

namespace brelam::kova
{

namespace
{

constexpr int MaxAttempts = 3;

std::atomic<bool> Cancelled{false};

struct session_values_t
{
    std::string csrfToken;
    std::string cookieText;
};

// Each thread keeps one handle for its requests, so that uploads in a row reuse the server's connection (and
// its TLS session) instead of a new handshake per object. Each attempt resets it.
CURL* ThreadCurlHandle()
{
    thread_local curl_handle_t handle;
    if (!handle)
        handle = NewCurlHandle();
    return handle.get();
}

session_values_t SessionValues()
{
    std::lock_guard<std::mutex> lock(VuxAPI::SessionMutex);
    return {VuxAPI::CsrfToken, VuxAPI::CsrfCookie + VuxAPI::SessionCookie};
}

} // namespace

void CancelWebRequests()
{
    Cancelled = true;
}

void ResumeWebRequests()
{
    Cancelled = false;
}

bool WebRequestsCancelled()
{
    return Cancelled;
}

bool downloadToBuffer(const url_t& endpoint, const std::string& body, char** reply, std::size_t& replyLength,
                      const std::list<std::string>& extraHeaders)
{
    const std::string url = EndpointBaseText(endpoint) + "/" + endpoint.path;
    try
    {
        const web_api_settings_t settings = TheWebApiSettings();
        const session_values_t session = SessionValues();
        const std::string method = endpoint.method.empty() ? "GET" : endpoint.method;

        ecurl_headers headers;
        if (!session.csrfToken.empty())
        {
            headers.append("X-CSRF-TOKEN:" + session.csrfToken);
            headers.append("Content-Type:application/json");
            headers.append("x-request-from:service");
        }
        std::string extra;
        for (const auto& line : extraHeaders)
            extra += line;
        if (!extra.empty())
            headers.append(extra);

        CURL* curl = ThreadCurlHandle();
        if (!curl)
        {
            LogMessage("ERROR: Unable to initialize curl, waiting 3 seconds and retrying...");
            std::this_thread::sleep_for(std::chrono::seconds(3));
            curl = ThreadCurlHandle();
            if (!curl)
                return false;
        }
        char errorText[CURL_ERROR_SIZE] = "";
        transfer_t transfer(curl, url);

        // Empties the error text before each attempt and each further redirect hop.
        auto restart = [&errorText] { errorText[0] = '\0'; };
        // One attempt: every option set afresh, so a repeat after a certificate decision is a clean request.
        auto attempt = [&](bool freshConnection)
        {
            restart();
            curl_easy_reset(curl); // the handle of this thread: nothing of an earlier request stays set
            transfer.Prepare(settings);
            curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, freshConnection ? 1L : 0L);
            curl_easy_setopt(curl, CURLOPT_USERAGENT, WebApiUserAgent);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.timeouts.connectSeconds);
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
            curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.timeouts.requestSeconds);
            if (method == "POST")
            {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
                curl_easy_setopt(curl, CURLOPT_COOKIE, session.cookieText.c_str());
            }
            return transfer.Perform(restart);
        };

        CURLcode code = CURLE_OK;
        bool done = false;
        for (int pass = 1; pass <= MaxAttempts && !done; ++pass)
        {
            try
            {
                code = attempt(false);
                if (AcceptRefusedCertificate(code, transfer))
                    code = attempt(true);
                done = true;
            }
            catch (const std::exception& e)
            {
                LogMessage("ERROR: %s", e.what());
            }
            catch (...)
            {
                LogMessage("ERROR: Curl threw an Unknown Exception in downloadToBuffer() for url [%s]", url.c_str());
            }
            if (!done && pass < MaxAttempts)
                LogMessage("INFO: Retrying download of %s", url.c_str());
        }
        if (!done)
        {
            LogMessage("ERROR: Failed to download : %d attempts failed - %s", MaxAttempts, url.c_str());
            return false;
        }
        if (code == CURLE_OK)
        {
            const long status = transfer.Status();
            if (status < 200 || status > 299)
            {
                LogMessage("ERROR: Failed to download : HTTP status %ld - %s", status, url.c_str());
                return false;
            }
            const std::string& received = transfer.Reply();
            char* block = static_cast<char*>(std::malloc(received.empty() ? 1 : received.size()));
            if (!block)
            {
                LogMessage("ERROR: Cannot Allocate RAM - Out of memory (realloc returned NULL)");
                return false;
            }
            std::memcpy(block, received.data(), received.size());
            *reply = block;
            replyLength = received.size();
            return true;
        }
        if (code == CURLE_ABORTED_BY_CALLBACK)
            LogMessage("INFO: Request Cancelled %s", url.c_str());
        else if (code == CURLE_OPERATION_TIMEDOUT)
            LogMessage("ERROR: Download timeout occured, server unresponsive %s (%s)", url.c_str(),
                       errorText[0] ? errorText : curl_easy_strerror(code));
        else
            LogMessage("ERROR: Failed to download : %s - %s", errorText[0] ? errorText : curl_easy_strerror(code),
                       url.c_str());
        return false;
    }
    catch (...)
    {
        LogCurrentException();
        return false;
    }
}

} // namespace brelam::kova
