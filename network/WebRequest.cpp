/*
 * Sends a single request to the web API with the headers and cookies of the current session, and
 * hands the reply back as a string or as a malloc'd block. Both public calls go through Send(),
 * which copies settings and session values once, then runs the attempts on a curl handle kept per
 * thread. Exceptions are turned into an outcome with a reason, so callers look at the outcome
 * instead of catching. The cancel flag is shared by all threads and stays set until
 * ResumeWebRequests() clears it.
 */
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

// Counts attempts that end in an exception. An error code from libcurl is a result and is not
// tried again.
constexpr int MaxAttempts = 3;

std::atomic<bool> Cancelled{false};

// One snapshot taken under a single lock, so the token and the cookies are not mixed from before
// and after a login.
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
    // A handle that could not be made stays null, so the next call on this thread tries again.
    if (!handle)
        handle = NewCurlHandle();
    return handle.get();
}

session_values_t SessionValues()
{
    std::lock_guard<std::mutex> lock(VuxAPI::SessionMutex);
    // Each stored cookie ends in ";", so the two can be joined as they are; one that is missing
    // adds nothing.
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

namespace
{

web_outcome_t Send(const url_t& endpoint, const std::string& body, std::string& received,
                   const std::list<std::string>& extraHeaders, const web_request_options_t& options)
{
    web_outcome_t outcome;
    // The slash is added here, so endpoint.path is given without a leading one: "a/b" becomes
    // ".../a/b".
    const std::string url = EndpointBaseText(endpoint) + "/" + endpoint.path;
    auto fail = [&outcome](std::string reason)
    {
        outcome.reason = std::move(reason);
        return outcome;
    };
    try
    {
        // A copy, so that repeated attempts run under the same limits even if the settings change
        // meanwhile.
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
                return fail("libcurl could not make a handle for the request");
        }
        char errorText[CURL_ERROR_SIZE] = "";
        transfer_t transfer(curl, url);

        // Empties the error text before each attempt and each further redirect hop.
        auto restart = [&errorText] { errorText[0] = '\0'; };
        // One attempt: every option set afresh, so a repeat after a certificate decision is a clean request.
        auto attempt = [&](bool freshConnection)
        {
            restart();
            // Must come before Prepare() and the options below, which it would otherwise wipe. It
            // leaves open connections and the TLS session cache alone, so reuse still works.
            curl_easy_reset(curl); // the handle of this thread: nothing of an earlier request stays set
            transfer.Prepare(settings);
            if (options.awaitAnswerAfterCancel)
                transfer.AwaitAnswerAfterCancel(options.awaiting);
            // Set to 1 for the repeat after an accepted certificate, which needs a new handshake.
            curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, freshConnection ? 1L : 0L);
            curl_easy_setopt(curl, CURLOPT_USERAGENT, WebApiUserAgent);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.timeouts.connectSeconds);
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.timeouts.requestSeconds);
            if (method == "POST")
            {
                // libcurl keeps the pointer, so body must outlive the transfer. The explicit size
                // below lets it hold NUL bytes, which would otherwise end it early.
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
                // Means that libcurl gave a result, good or bad, not that the request succeeded.
                // An exception skips this line and leads to the next pass.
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
            return fail("the request could not be made (" + std::to_string(MaxAttempts) + " attempts failed)");
        }
        outcome.status = transfer.Status();
        // Set before the result is judged, so a failed POST also tells the caller whether its body
        // went out, which matters when deciding to send it again.
        outcome.requestSent = method == "POST" && transfer.BodySent(body.size());
        if (code == CURLE_OK)
        {
            if (outcome.status < 200 || outcome.status > 299)
            {
                LogMessage("ERROR: Failed to download : HTTP status %ld - %s", outcome.status, url.c_str());
                std::string reason = "the web API answered HTTP status " + std::to_string(outcome.status);
                if (outcome.status == 401 || outcome.status == 403)
                    reason += ": it did not accept the session (the login failed or has expired; start Vantor again)";
                return fail(reason);
            }
            // The caller's string is filled for a 2xx answer alone; the body of a 404, say, is not
            // handed over.
            received = transfer.TakeReply();
            outcome.answered = true;
            return outcome;
        }
        outcome.reason = transfer.FailureWords(code, errorText);
        // A callback stopped the transfer, which is logged as a cancelled request and not as an
        // error.
        if (code == CURLE_ABORTED_BY_CALLBACK)
            LogMessage("INFO: Request Cancelled %s (%s)", url.c_str(), outcome.reason.c_str());
        else if (code == CURLE_OPERATION_TIMEDOUT)
            LogMessage("ERROR: Download timeout occured, server unresponsive %s (%s)", url.c_str(),
                       errorText[0] ? errorText : curl_easy_strerror(code));
        else
            LogMessage("ERROR: Failed to download : %s - %s", outcome.reason.c_str(), url.c_str());
        return outcome;
    }
    catch (...)
    {
        LogCurrentException();
        return fail("an unexpected error: " + CurrentExceptionWords());
    }
}

} // namespace

web_outcome_t SendWebRequest(const url_t& endpoint, const std::string& body, std::string& reply,
                             const web_request_options_t& options)
{
    // Cleared first, so that a failure cannot leave the text of an earlier reply behind.
    reply.clear();
    return Send(endpoint, body, reply, {}, options);
}

// On true the caller owns the block and must release it with free(). It has no closing NUL, so
// replyLength is the only measure of its size. On false neither output is changed.
bool downloadToBuffer(const url_t& endpoint, const std::string& body, char** reply, std::size_t& replyLength,
                      const std::list<std::string>& extraHeaders)
{
    std::string received;
    if (!Send(endpoint, body, received, extraHeaders, {}).answered)
        return false;
    // malloc(0) may return null, which would look like a lack of memory; an empty reply therefore
    // gets a block of 1 byte and a length of 0.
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

} // namespace brelam::kova
