/*
 * Runs one web request on a libcurl handle with this program's own rules for certificates,
 * redirects, reply size and cancelling. A transfer_t derives origin and authority from its URL;
 * Prepare sets the options and hands libcurl callbacks that write into the object's members;
 * Perform runs the request and follows redirects; FailureWords and BodySent then read what it left
 * behind. AwaitAnswerAfterCancel must come after Prepare, which resets the cancel state. The
 * pinned and refused fingerprints are shared by all transfers of the process under one mutex.
 */
#include "network/CurlTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <boost/algorithm/string/case_conv.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/Url.h"
#include "network/WebRequest.h"

namespace brelam::kova
{

namespace
{

constexpr int MaxRedirects = 5;

// Guards both Pins and Refusals. Those two return bare references and do not lock, so whoever
// calls them must hold this mutex.
std::mutex PinMutex;
// Maps a lower-case "host:port" to the one fingerprint accepted for it.
std::map<std::string, std::string>& Pins()
{
    static std::map<std::string, std::string> pins;
    return pins;
}
// Pairs of authority and fingerprint: unlike Pins, one server can have several refused
// certificates here.
std::set<std::pair<std::string, std::string>>& Refusals()
{
    static std::set<std::pair<std::string, std::string>> refusals;
    return refusals;
}

// Upper-case hex pairs joined by colons: 32 bytes give 32 * 2 + 31 = 95 characters. A missing
// certificate or a failed digest gives an empty text, which VerifyChain can never match, as it
// compares only with a pin that is not empty.
std::string Sha256Fingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
    {
        char hex[4];
        std::snprintf(hex, sizeof hex, i + 1 < length ? "%02X:" : "%02X", digest[i]);
        text += hex;
    }
    return text;
}

bool LeafNamesHost(X509* leaf, const std::string& host)
{
    // For a host that is no IP address this call returns an error value instead of 1, and the
    // check goes on to the DNS names.
    if (X509_check_ip_asc(leaf, host.c_str(), 0) == 1)
        return true;
    return X509_check_host(leaf, host.data(), host.size(), 0, nullptr) == 1;
}

// Replaces OpenSSL's chain check for connections to a host with a pinned certificate: the chain must verify and
// name the host (libcurl's own name check is off for these), or the leaf must be the pinned one. For every
// connection it records the leaf's fingerprint, so a refused certificate can be shown to the operator.
int VerifyChain(X509_STORE_CTX* store, void* argument)
{
    auto* check = static_cast<tls_check_t*>(argument);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // Recorded before the check, so it is there when the handshake fails; AcceptRefusedCertificate
    // needs it to ask the operator.
    check->leafFingerprint = Sha256Fingerprint(leaf);
    int verified = X509_verify_cert(store);
    if (!check->pinnedFingerprint.empty())
    {
        // A good chain issued for another host must fail here, since Prepare turns libcurl's name
        // check off as soon as a pin exists.
        if (verified == 1 && !LeafNamesHost(leaf, check->host))
        {
            X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
            verified = 0;
        }
        if (verified != 1 && check->leafFingerprint == check->pinnedFingerprint)
        {
            // The error left by the failed check must be cleared as well, or the connection's
            // verify result would still name it although 1 is returned.
            X509_STORE_CTX_set_error(store, X509_V_OK);
            verified = 1;
        }
    }
    // X509_verify_cert can also return negative values; these count as a failure.
    return verified == 1 ? 1 : 0;
}

CURLcode InstallVerifyChain(CURL*, void* sslContext, void* argument)
{
    // Replaces the whole chain check of this context, so VerifyChain has to call X509_verify_cert
    // itself. argument is the transfer's m_tls, which must outlive the connection attempt.
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), VerifyChain, argument);
    return CURLE_OK;
}

std::size_t WriteToReply(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* reply = static_cast<transfer_t::reply_sink_t*>(target);
    const std::size_t n = size * count;
    // Compares with the room left instead of adding, so nothing can overflow; the min keeps that
    // room from going below zero. With a limit of 1000 and 900 bytes held, 100 more are taken and
    // 101 end the transfer.
    if (n > reply->limit - std::min<std::uint64_t>(reply->limit, reply->bytes.size()))
    {
        // Running out of memory also returns 0, and libcurl reports both as a write error. The
        // flag lets Perform tell them apart.
        reply->overLimit = true;
        return 0; // libcurl ends the transfer
    }
    try
    {
        // A C++ exception must not pass through libcurl's C code, so bad_alloc is caught here and
        // becomes a short count.
        reply->bytes.append(data, n);
    }
    catch (const std::bad_alloc&)
    {
        LogMessage("ERROR: Cannot Allocate RAM - Out of memory (realloc returned NULL)");
        return 0;
    }
    return n;
}

// Called at least once a second while a transfer runs: ends it when the requests are cancelled. A request whose
// whole body went out may already be acted on by the server (an upload stored); one that awaits its answer after a
// cancel is given up to the stall bound for it, so that an object the server took is not counted as failed.
int CancelWhenAsked(void* clientp, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded)
{
    if (!WebRequestsCancelled())
        return 0;
    auto& cancel = *static_cast<transfer_t::cancel_state_t*>(clientp);
    // Ends the transfer at once when no waiting was asked for, when the request has no body, or
    // when part of the body is still to go out.
    if (cancel.awaitAnswer.count() <= 0 || uploadTotal <= 0 || uploaded < uploadTotal)
        return 1;
    const auto now = std::chrono::steady_clock::now();
    // Only the first call after the cancel starts the clock and gives the notice. With a wait of
    // 30 s, a cancel seen at second 100 lets the transfer run until second 130.
    if (!cancel.seen)
    {
        cancel.seen = now;
        cancel.awaited = true;
        if (cancel.notice)
        {
            // The notice is the caller's code, and what it throws must not pass through libcurl.
            try
            {
                cancel.notice();
            }
            catch (...)
            {
                LogCurrentException();
            }
        }
    }
    return now - *cancel.seen < cancel.awaitAnswer ? 0 : 1;
}

} // namespace

void EnsureCurlGlobalInit()
{
    // The static runs the initialisation once, even with several threads arriving together, and
    // keeps its result: after a failure each later call throws too.
    static const CURLcode status = curl_global_init(CURL_GLOBAL_ALL);
    if (status != CURLE_OK)
        KOVA_THROW("libcurl could not be initialised");
}

curl_handle_t NewCurlHandle()
{
    EnsureCurlGlobalInit();
    // curl_easy_init returns null on failure, and the handle then carries that null to the caller.
    return curl_handle_t(curl_easy_init());
}

std::string EndpointBaseText(const url_t& endpoint)
{
    std::string text = endpoint.scheme + "://" + endpoint.host;
    if (!endpoint.port.empty())
        text += ":" + endpoint.port;
    return text;
}

std::string UrlOrigin(const std::string& url, std::string* host)
{
    const std::string lower = boost::algorithm::to_lower_copy(url);
    const auto schemeEnd = lower.find("://");
    if (schemeEnd == std::string::npos)
        return {};
    const std::string scheme = lower.substr(0, schemeEnd);
    const auto authorityStart = schemeEnd + 3;
    const auto authorityEnd = lower.find_first_of("/?#", authorityStart);
    std::string authority = lower.substr(
        authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
    if (authority.find('@') != std::string::npos)
        authority = authority.substr(authority.rfind('@') + 1);
    std::string name = authority, port;
    const auto colon = authority.rfind(':');
    // A "]" after the last colon means that the colon belongs to an IPv6 address: "[::1]" has no
    // port, while "[::1]:8443" splits into "[::1]" and "8443".
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos)
    {
        name = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (port.empty())
        port = scheme == "https" ? "443" : (scheme == "http" ? "80" : "");
    if (host)
        *host = name;
    return scheme + "://" + name + ":" + port;
}

std::string PinnedFingerprint(const std::string& authority)
{
    std::lock_guard<std::mutex> lock(PinMutex);
    const auto found = Pins().find(boost::algorithm::to_lower_copy(authority));
    return found == Pins().end() ? std::string() : found->second;
}

void PinFingerprint(const std::string& authority, const std::string& fingerprint)
{
    std::lock_guard<std::mutex> lock(PinMutex);
    // A later pin for the same server replaces the earlier one.
    Pins()[boost::algorithm::to_lower_copy(authority)] = fingerprint;
}

bool IsRefusedFingerprint(const std::string& authority, const std::string& fingerprint)
{
    std::lock_guard<std::mutex> lock(PinMutex);
    return Refusals().count({boost::algorithm::to_lower_copy(authority), fingerprint}) != 0;
}

void RefuseFingerprint(const std::string& authority, const std::string& fingerprint)
{
    std::lock_guard<std::mutex> lock(PinMutex);
    Refusals().insert({boost::algorithm::to_lower_copy(authority), fingerprint});
}

void ForgetPinnedFingerprints()
{
    std::lock_guard<std::mutex> lock(PinMutex);
    Pins().clear();
    // Refusals go too, so the operator can be asked again about a certificate turned down before.
    Refusals().clear();
}

transfer_t::transfer_t(CURL* curl, std::string url) : m_curl(curl), m_url(std::move(url))
{
    m_origin = UrlOrigin(m_url, &m_tls.host);
    const auto authority = m_origin.find("://");
    // Includes the port even when the URL has none, so pins for two ports of one host stay
    // separate.
    m_authority = authority == std::string::npos ? m_origin : m_origin.substr(authority + 3);
}

// Gives the handle the addresses of m_tls, m_reply and m_cancel, so this object must stay where it
// is until the handle no longer runs with these options.
void transfer_t::Prepare(const web_api_settings_t& settings)
{
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would not do in a program with
    // several threads.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are judged and followed here, one at a time.
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Read once here: a fingerprint pinned after this call takes effect only with the next
    // Prepare.
    m_tls.pinnedFingerprint = PinnedFingerprint(m_authority);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // With a pin the name check moves into VerifyChain, as libcurl would otherwise reject a pinned
    // certificate that names another host.
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, m_tls.pinnedFingerprint.empty() ? 2L : 0L);
    if (!settings.trustedCertificatesPath.empty())
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, settings.trustedCertificatesPath.c_str());
    curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_FUNCTION, InstallVerifyChain);
    curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_DATA, &m_tls);

    // Compressed replies are decoded; the bound below counts what they decode to.
    curl_easy_setopt(m_curl, CURLOPT_ACCEPT_ENCODING, "");
    m_reply = reply_sink_t{{}, settings.maxReplyBytes, false};
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, WriteToReply);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_reply);
    // Stops a reply whose announced length is too large before its body is read; WriteToReply
    // covers the replies that announce none or grow when decoded.
    curl_easy_setopt(m_curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxReplyBytes));
    // Together with the next option: less than 1 byte per second over stallSeconds ends the
    // transfer with CURLE_OPERATION_TIMEDOUT.
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, settings.timeouts.stallSeconds);
    m_stallSeconds = settings.timeouts.stallSeconds;
    m_cancel = cancel_state_t{};
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, CancelWhenAsked);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, &m_cancel);
    // Progress calls are off by default, and without them CancelWhenAsked would never run.
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
}

void transfer_t::AwaitAnswerAfterCancel(std::function<void()> notice)
{
    // At least one second, because CancelWhenAsked takes zero to mean that no waiting was asked
    // for.
    m_cancel.awaitAnswer = std::chrono::seconds(std::max(1L, m_stallSeconds));
    m_cancel.notice = std::move(notice);
}

CURLcode transfer_t::Perform(const std::function<void()>& restart)
{
    std::string current = m_url;
    m_refusedRedirect.clear();
    for (int redirects = 0;; ++redirects)
    {
        // Cleared for each hop, so the status and bytes kept are those of the last reply, and the
        // size limit applies to each reply on its own.
        m_status = 0;
        m_reply.bytes.clear();
        m_reply.overLimit = false;
        const CURLcode code = curl_easy_perform(m_curl);
        if (m_reply.overLimit || code == CURLE_FILESIZE_EXCEEDED)
        {
            LogMessage("ERROR: The reply of %s is larger than %llu bytes - not read", UrlTextForLog(current).c_str(),
                       static_cast<unsigned long long>(m_reply.limit));
            // A reply cut off at the limit is dropped, so no caller can take part of it for the
            // whole.
            m_reply.bytes.clear();
            return CURLE_FILESIZE_EXCEEDED;
        }
        // Read even when the transfer failed, because FailureWords uses the status to tell an
        // overlong header line from real lack of memory.
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &m_status);
        if (code != CURLE_OK)
            return code;
        // Statuses such as 404 or 500 also come back as CURLE_OK; judging them is left to the
        // caller.
        if (m_status < 300 || m_status > 399)
            return code;
        char* location = nullptr;
        curl_easy_getinfo(m_curl, CURLINFO_REDIRECT_URL, &location);
        if (!location)
            return code; // a 3xx without a place to go: the caller judges the status
        // Copied because the text belongs to the handle and does not survive its next use.
        const std::string next = location;
        if (redirects >= MaxRedirects || UrlOrigin(next) != m_origin)
        {
            LogMessage("ERROR: Refused the redirect of %s to %s", UrlTextForLog(current).c_str(),
                       UrlTextForLog(next).c_str());
            m_refusedRedirect = next;
            return CURLE_TOO_MANY_REDIRECTS;
        }
        current = next;
        // Runs before each further hop, so the caller can reset what the last request used up; of
        // the handle's options only the URL is changed here.
        if (restart)
            restart();
        curl_easy_setopt(m_curl, CURLOPT_URL, current.c_str());
    }
}

// Draws on the status, the refused redirect and the cancel state of the last Perform, so call it
// before the object is used again.
std::string transfer_t::FailureWords(CURLcode code, const char* errorText) const
{
    // libcurl's words may quote the server (a certificate's name, a status line).
    const std::string detail = PrintableText(errorText && *errorText ? errorText : curl_easy_strerror(code));
    switch (code)
    {
    case CURLE_TOO_MANY_REDIRECTS:
        if (!m_refusedRedirect.empty())
            return "the web API redirected the request to " + UrlTextForLog(m_refusedRedirect) +
                   ", another server or scheme, where it is not sent";
        return "the web API redirected the request more than " + std::to_string(MaxRedirects) + " times";
    case CURLE_FILESIZE_EXCEEDED:
        return "the web API's reply is larger than " + std::to_string(m_reply.limit) + " bytes, more than is read";
    case CURLE_OUT_OF_MEMORY:
        // libcurl says "Out of memory" when a reply's header line is longer than it reads; the status line came.
        if (m_status != 0)
            return "a header line of the web API's reply is longer than " +
                   std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KB, more than is read (HTTP status " +
                   std::to_string(m_status) + ")";
        // No status line came, so this is real lack of memory and the general sentence at the end
        // applies.
        break;
    case CURLE_WRITE_ERROR:
        return "the web API's reply could not be kept in memory";
    case CURLE_OPERATION_TIMEDOUT:
        return "the web API did not answer in time (" + detail + ")";
    case CURLE_ABORTED_BY_CALLBACK:
        // Set only when CancelWhenAsked began to wait for the answer, so the two sentences tell a
        // request that was fully sent from one cut off earlier.
        if (m_cancel.awaited)
            return "the web API did not answer within " + std::to_string(m_cancel.awaitAnswer.count()) +
                   " s after the run was stopped";
        return "the request was cancelled: the run was stopped or the window closed";
    case CURLE_PEER_FAILED_VERIFICATION:
        return "the web API's certificate was not accepted (" + detail + ")";
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        return "the web API could not be reached (" + detail + ")";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return "the web API ended the connection without an answer (" + detail + ")";
    default:
        break;
    }
    return "the request to the web API failed: " + detail + " (libcurl error " + std::to_string(int(code)) + ")";
}

bool transfer_t::BodySent(std::size_t bodySize) const
{
    curl_off_t sent = 0;
    // An empty body counts as not sent. For a body of 5000 bytes, 4999 uploaded gives false and
    // 5000 gives true.
    return bodySize > 0 && curl_easy_getinfo(m_curl, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK &&
           sent >= static_cast<curl_off_t>(bodySize);
}

} // namespace brelam::kova
