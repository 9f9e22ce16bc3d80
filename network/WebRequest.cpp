#include "network/WebRequest.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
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

// The reply as it arrives: a malloc'd block with a 0 byte after the last one.
struct reply_buffer_t
{
    char* bytes = nullptr;
    std::size_t count = 0;

    reply_buffer_t() { Reset(); }
    ~reply_buffer_t() { std::free(bytes); }
    reply_buffer_t(const reply_buffer_t&) = delete;
    reply_buffer_t& operator=(const reply_buffer_t&) = delete;

    void Reset()
    {
        std::free(bytes);
        bytes = static_cast<char*>(std::malloc(1));
        if (!bytes)
            throw std::bad_alloc();
        bytes[0] = 0;
        count = 0;
    }
};

std::size_t curlWriteToMemory(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* reply = static_cast<reply_buffer_t*>(target);
    const std::size_t n = size * count;
    char* grown = static_cast<char*>(std::realloc(reply->bytes, reply->count + n + 1));
    if (!grown)
    {
        LogMessage("ERROR: Cannot Allocate RAM - Out of memory (realloc returned NULL)");
        return 0;
    }
    reply->bytes = grown;
    std::memcpy(reply->bytes + reply->count, data, n);
    reply->count += n;
    reply->bytes[reply->count] = 0;
    return n;
}

struct progress_data_t
{
    CURL* curl;
    long timeoutSeconds;
};

int requestProgress(void* data, curl_off_t, curl_off_t downloadNow, curl_off_t, curl_off_t)
{
    if (!data)
        return 1;
    const auto* progress = static_cast<progress_data_t*>(data);
    double elapsed = 0;
    curl_easy_getinfo(progress->curl, CURLINFO_TOTAL_TIME, &elapsed);
    return elapsed > static_cast<double>(progress->timeoutSeconds) && downloadNow == 0 ? 1 : 0;
}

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
        reply_buffer_t buffer;
        progress_data_t progress{curl, settings.timeouts.requestSeconds};
        transfer_t transfer(curl, url);

        // Empties the reply before each attempt and each further redirect hop.
        auto restart = [&buffer, &errorText]
        {
            buffer.Reset();
            errorText[0] = '\0';
        };
        // One attempt: every option set afresh, so a repeat after a certificate decision is a clean request.
        auto attempt = [&](bool freshConnection)
        {
            restart();
            curl_easy_reset(curl); // the handle of this thread: nothing of an earlier request stays set
            transfer.Prepare(settings.trustedCertificatesPath);
            curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, freshConnection ? 1L : 0L);
            curl_easy_setopt(curl, CURLOPT_USERAGENT, WebApiUserAgent);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.timeouts.connectSeconds);
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curlWriteToMemory);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
            curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, requestProgress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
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
            char* block = static_cast<char*>(std::malloc(buffer.count ? buffer.count : 1));
            if (!block)
            {
                LogMessage("ERROR: Cannot Allocate RAM - Out of memory (realloc returned NULL)");
                return false;
            }
            std::memcpy(block, buffer.bytes, buffer.count);
            *reply = block;
            replyLength = buffer.count;
            return true;
        }
        if (code == CURLE_ABORTED_BY_CALLBACK)
            LogMessage("ERROR: Timeout occured, Request Cancelled %s", url.c_str());
        else if (code == CURLE_OPERATION_TIMEDOUT)
            LogMessage("ERROR: Download timeout occured, server unresponsive %s", url.c_str());
        else
            LogMessage("ERROR: Failed to download : %s - %s", errorText[0] ? errorText : curl_easy_strerror(code),
                       url.c_str());
        std::cout << __LINE__ << ":" << __FILE__ << std::endl;
        return false;
    }
    catch (...)
    {
        LogCurrentException();
        return false;
    }
}

} // namespace brelam::kova
