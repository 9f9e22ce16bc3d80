#pragma once
// The libcurl seam of the web-API client: one transfer on an easy handle with the session's TLS rules and
// same-origin redirects. Private to network/.
//
//   curl_handle_t curl = NewCurlHandle();
//   transfer_t transfer(curl.get(), "https://host1/api/csrf_token/");
//   ... curl_easy_setopt(curl.get(), ...) for method, body and headers ...
//   CURLcode code = transfer.Perform();   // transfer.Status(), transfer.LeafFingerprint()
//
// TLS: the server's chain must verify against the trusted certificates and name the host, unless the leaf is
// the very certificate the operator accepted for that host and port (its SHA-256 fingerprint is pinned).
// Redirects are followed only to the same scheme, host and port, so token headers, cookies and the password never
// reach another server, and an https request never continues over http.
//
// Bounds: the reply is collected in memory up to the settings' maxReplyBytes (a longer one ends the transfer with
// CURLE_FILESIZE_EXCEEDED and a log line); a transfer that moves no byte for stallSeconds ends with
// CURLE_OPERATION_TIMEDOUT; CancelWebRequests ends every transfer with CURLE_ABORTED_BY_CALLBACK within a second,
// except one told to AwaitAnswerAfterCancel whose whole body went out: that one waits for its answer up to the stall
// bound. The caller sets the total time. Compressed replies are decoded (and bounded as decoded).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "common/Url.h"
#include "network/WebApiSettings.h"

namespace brelam::kova
{

struct curl_handle_deleter
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using curl_handle_t = std::unique_ptr<CURL, curl_handle_deleter>;

// libcurl's global state, made once for the process before the first handle.
void EnsureCurlGlobalInit();
// A new easy handle (empty when libcurl cannot make one).
curl_handle_t NewCurlHandle();

// Owner of a libcurl header list; frees it on every exit.
class ecurl_headers
{
public:
    ecurl_headers() = default;
    virtual ~ecurl_headers() { curl_slist_free_all(m_list); }
    ecurl_headers(const ecurl_headers&) = delete;
    ecurl_headers& operator=(const ecurl_headers&) = delete;

    void append(const std::string& line) { m_list = curl_slist_append(m_list, line.c_str()); }
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

// What the TLS check of one connection saw and may accept.
struct tls_check_t
{
    std::string host;
    std::string pinnedFingerprint; // the accepted leaf of this host, or empty
    std::string leafFingerprint;   // the leaf the server presented ("AB:CD:..."), empty before a handshake
};

class transfer_t
{
public:
    transfer_t(CURL* curl, std::string url);
    transfer_t(const transfer_t&) = delete;
    transfer_t& operator=(const transfer_t&) = delete;

    // Sets URL, TLS and redirect rules, the reply's collection and the bounds (call before Perform; the caller
    // adds its own options around them).
    void Prepare(const web_api_settings_t& settings);
    // For a request the server acts on (an upload it stores): once its whole body went out, a cancel does not end
    // it at once but waits up to the stall bound for the answer, calling notice (on this thread) when it begins to.
    // Call after Prepare.
    void AwaitAnswerAfterCancel(std::function<void()> notice);
    // Runs the transfer, following same-origin redirects (at most 5); the reply and restart (the caller's own
    // state) are emptied before each further hop. A refused redirect ends with CURLE_TOO_MANY_REDIRECTS and a log
    // line, a reply over the size bound with CURLE_FILESIZE_EXCEEDED and a log line.
    CURLcode Perform(const std::function<void()>& restart);
    // What went wrong with a transfer that ended with code, in words for a log line or a failure reason.
    std::string FailureWords(CURLcode code, const char* errorText) const;
    // The whole body of bodySize bytes went out in the last attempt: the server may have acted on the request.
    bool BodySent(std::size_t bodySize) const;

    long Status() const { return m_status; }
    const std::string& Reply() const { return m_reply.bytes; }
    // The reply, moved out: the transfer keeps none of it.
    std::string TakeReply() { return std::move(m_reply.bytes); }
    const std::string& LeafFingerprint() const { return m_tls.leafFingerprint; }
    const std::string& Url() const { return m_url; }
    // "host:port" (lower case, the scheme's default port filled in): what a certificate decision is kept for.
    const std::string& Authority() const { return m_authority; }

    // The reply as it arrives, refused beyond its bound.
    struct reply_sink_t
    {
        std::string bytes;
        std::uint64_t limit = 0;
        bool overLimit = false;
    };
    // What the progress callback knows of a cancel.
    struct cancel_state_t
    {
        std::chrono::seconds awaitAnswer{0}; // 0: a cancel ends the transfer at once
        std::function<void()> notice;
        std::optional<std::chrono::steady_clock::time_point> seen; // the cancel, once the body had gone out
        bool awaited = false;                                      // the transfer waited for its answer after a cancel
    };

private:
    CURL* m_curl;
    std::string m_url;
    std::string m_origin; // scheme://host:port of the first URL, lower case
    std::string m_authority;
    tls_check_t m_tls;
    reply_sink_t m_reply;
    long m_status = 0;
    std::string m_refusedRedirect;
    cancel_state_t m_cancel;
    long m_stallSeconds = 0;
};

// The user agent of every web-API request.
inline constexpr const char* WebApiUserAgent = "vantor-agent/1.0";

// scheme://host[:port] of an endpoint record, the base of every web-API request's URL.
std::string EndpointBaseText(const url_t& endpoint);

// The scheme://host:port of a URL in lower case (the default port of the scheme added), and its host.
std::string UrlOrigin(const std::string& url, std::string* host = nullptr);

// The certificate the operator accepted for a "host:port" (empty when none), and accepting one.
std::string PinnedFingerprint(const std::string& authority);
void PinFingerprint(const std::string& authority, const std::string& fingerprint);
// The certificates the operator refused, per "host:port": asked about once a run.
bool IsRefusedFingerprint(const std::string& authority, const std::string& fingerprint);
void RefuseFingerprint(const std::string& authority, const std::string& fingerprint);
// Forgets accepted and refused certificates alike (a new session).
void ForgetPinnedFingerprints();

} // namespace brelam::kova
