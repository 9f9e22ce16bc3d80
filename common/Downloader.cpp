/*
 * Fetches a URL into memory through libcurl and classifies failures by WinINet error numbers. The
 * URL is checked and taken apart, then rebuilt from its parts; FTP gets a single transfer, HTTP up
 * to six attempts under one deadline. Callbacks collect body and headers in local buffers, which
 * reach the caller only after success. A refused URL, a failed set-up or a failed FTP transfer
 * throws, while failed HTTP attempts are logged and end in false. The size and time limits come
 * from one process-wide object.
 */
#include "common/Downloader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <curl/curl.h>

#include "common/KovaException.h"
#include "common/Url.h"

namespace brelam::kova
{

namespace win32inet
{

namespace
{

// The WinINet error numbers the retry rules are written in, with the libcurl outcomes that stand for them.
enum InternetError : int
{
    ErrorTimeout = 12002,
    ErrorNameNotResolved = 12007,
    // This number and the next two must stay consecutive, because IsRetried tests them as a range.
    ErrorCannotConnect = 12029,
    ErrorConnectionAborted = 12030,
    ErrorConnectionReset = 12031,
    ErrorClientAuthCertNeeded = 12044,
    ErrorInvalidCa = 12045,
    ErrorInvalidServerResponse = 12152,
    ErrorSecureChannel = 12157,
    ErrorOther = 12004
};

// Several libcurl codes share a number where they are handled alike. A code not listed becomes
// ErrorOther, which is not retried.
int InternetErrorOf(CURLcode code)
{
    switch (code)
    {
    case CURLE_OPERATION_TIMEDOUT:
        return ErrorTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return ErrorCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return ErrorConnectionAborted;
    case CURLE_RECV_ERROR:
        return ErrorConnectionReset;
    case CURLE_SSL_CERTPROBLEM:
        return ErrorClientAuthCertNeeded;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return ErrorInvalidCa;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
        return ErrorInvalidServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
        return ErrorSecureChannel;
    default:
        return ErrorOther;
    }
}

// Retries connection failures and malformed or empty replies. A receive error maps to 12031 and is
// retried; a time-out maps to 12002 and is not, nor is a failed name lookup (12007).
bool IsRetried(int error)
{
    return (error >= ErrorCannotConnect && error <= ErrorConnectionReset) || error == ErrorInvalidServerResponse;
}

// libcurl is set up once per process, before the first handle.
void EnsureCurlInitialised()
{
    // A function-local static is initialised once even when threads race here. The status is kept,
    // so after a failed set-up every later call throws as well.
    static const CURLcode status = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (status != CURLE_OK)
        KOVA_THROW("InternetOpen Failed ::SendRequest");
}

// The reply's body as it arrives, refused beyond the size limit.
struct BodySink
{
    std::vector<signed char> bytes;
    // Largest number of bytes accepted; all bits set means no limit.
    std::uint64_t limit;
    // Lets the caller tell a stop made by AppendBody from other write failures, which libcurl
    // reports with the same code.
    bool overLimit = false;
};

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* body = static_cast<BodySink*>(target);
    // Comparing with the room left avoids overflow, and the min keeps the subtraction from
    // wrapping. With a limit of 100 and 90 bytes held, a piece of 10 is taken and one of 11
    // refused.
    if (size * count > body->limit - std::min<std::uint64_t>(body->limit, body->bytes.size()))
    {
        body->overLimit = true;
        return 0; // libcurl ends the transfer
    }
    body->bytes.insert(body->bytes.end(), reinterpret_cast<signed char*>(data),
                       reinterpret_cast<signed char*>(data) + size * count);
    return size * count;
}

void LogOverLimit(const BodySink& body)
{
    LogMessage("ERROR: the reply is larger than %llu bytes (network.conf download_max_bytes) - not read",
               static_cast<unsigned long long>(body.limit));
}

// Milliseconds left until the deadline of the whole call (at least 1, so that libcurl does not take 0 as
// "no limit"); 0 once it has passed.
long MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    // The cast truncates, so less than one whole millisecond already counts as passed.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<long>(std::max<long long>(left, 1));
}

// Claims the whole piece as consumed, since any smaller count would make libcurl abort the
// transfer.
std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

// libcurl calls this once per header line, and the data is not null-terminated, hence the explicit
// length. The result is the last reply's status line and fields, each ended by CR LF.
std::size_t AppendHeader(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* headers = static_cast<std::string*>(target);
    std::string line(data, size * count);
    // A new reply (after a redirect or a 100 Continue) replaces the headers of the one before.
    if (line.rfind("HTTP/", 0) == 0)
        headers->clear();
    // The blank line that closes a header block is emptied here and then not stored.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!line.empty())
        *headers += line + "\r\n";
    return size * count;
}

using CurlHandleCloser = InternetHandleCloser<CURL, curl_easy_cleanup>;
using HeaderListCloser = InternetHandleCloser<curl_slist, curl_slist_free_all>;

// Sets what FTP and HTTP transfers share. libcurl keeps the pointers to errorText and body, so
// both must outlive the last transfer on this handle.
void CommonOptions(CURL* curl, const download_url_t& parts, char* errorText, BodySink& body)
{
    const DownloadLimits limits = TheDownloadLimits();
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "InetURL/1.0");
    // Keeps libcurl from using signals for time-outs, which would be unsuitable in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    // Together with the next option, this ends a transfer that stays below one byte per second for
    // stallSeconds.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    // Refuses a reply whose announced size is too large before its body is read; AppendBody
    // catches those that announce none. A limit beyond the signed range, such as the no-limit
    // value, would turn negative in the cast and is left out.
    if (body.limit < static_cast<std::uint64_t>(INT64_MAX))
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body.limit));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, parts.ftp ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // A request that began over https may not be redirected to plain http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, parts.secure ? "https" : "http,https");
}

std::string RequestUrl(const download_url_t& parts)
{
    const char* scheme = parts.ftp ? "ftp" : (parts.secure ? "https" : "http");
    std::string url = std::string(scheme) + "://" + parts.host;
    if (parts.port != 0)
        url += ":" + std::to_string(parts.port);
    return url + "/" + parts.path;
}

// Makes one attempt without retries and reports failure by throwing, so it never returns false.
// The caller's buffer keeps its old content unless the transfer succeeded.
bool DownloadFtp(const std::string& url, const download_url_t& parts, const byte_buffer_t& response)
{
    if (!response)
        KOVA_THROW("ftp download requested and no return buffer");
    CURL* curl = curl_easy_init();
    CurlHandleCloser curlCloser(&curl);
    if (!curl)
        KOVA_THROW("InternetOpen Failed ::SendRequest");
    char errorText[CURL_ERROR_SIZE] = "";
    BodySink body{{}, TheDownloadLimits().maxBodyBytes};
    CommonOptions(curl, parts, errorText, body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, TheDownloadLimits().totalSeconds);
    const std::string requestUrl = RequestUrl(parts);
    curl_easy_setopt(curl, CURLOPT_URL, requestUrl.c_str());
    const CURLcode code = curl_easy_perform(curl);
    // An oversized body also leaves code different from CURLE_OK, so after this log line the check
    // below throws.
    if (body.overLimit || code == CURLE_FILESIZE_EXCEEDED)
        LogOverLimit(body);
    if (code != CURLE_OK)
        KOVA_THROW((boost::format("failed to get FTP file size %s") % UrlTextForLog(url)).str());
    response->swap(body.bytes);
    return true;
}

} // namespace

// Returns a reference to the single shared object, so a value changed through it applies to the
// downloads that read it afterwards.
DownloadLimits& TheDownloadLimits()
{
    static DownloadLimits limits;
    return limits;
}

namespace
{

// The cast matters because isalnum is undefined for negative values, which a plain char above 127
// can have.
bool IsWordCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

} // namespace

// "(http|https|file|ftp)://([-\w\.]+?)(?::(\d*))?/(.*)" matched by hand: a regular expression engine that
// recurses per character runs out of stack on a long URL.
bool ParseDownloadUrl(const std::string& url, download_url_t& parts)
{
    if (url.size() > MaxDownloadUrlLength)
    {
        LogMessage("ERROR: URL of %zu characters refused (at most %zu)", url.size(), MaxDownloadUrlLength);
        return false;
    }
    const std::size_t schemeEnd = url.find("://");
    // Without "://" this is the whole text, and the test below refuses it. Schemes are compared
    // case-sensitively, so "HTTP" is refused too.
    const std::string scheme = url.substr(0, schemeEnd);
    if (schemeEnd == std::string::npos ||
        (scheme != "http" && scheme != "https" && scheme != "file" && scheme != "ftp"))
        return false;
    std::size_t pos = schemeEnd + 3;
    const std::size_t hostStart = pos;
    // Neither '@' nor '[' is accepted, so a URL with a user name or a bracketed IPv6 address fails
    // at the checks that follow.
    while (pos < url.size() && (IsWordCharacter(url[pos]) || url[pos] == '-' || url[pos] == '.'))
        ++pos;
    if (pos == hostStart)
        return false;
    const std::string host = url.substr(hostStart, pos - hostStart);
    std::string port;
    if (pos < url.size() && url[pos] == ':')
    {
        const std::size_t portStart = ++pos;
        while (pos < url.size() && std::isdigit(static_cast<unsigned char>(url[pos])))
            ++pos;
        port = url.substr(portStart, pos - portStart);
    }
    if (pos >= url.size() || url[pos] != '/')
        return false;
    const std::string path = url.substr(pos + 1);
    if (path.find_first_of("\r\n") != std::string::npos) // "." matches no line end
        return false;
    // The length test comes first so that stoi cannot overflow; 65535 passes, 65536 and any
    // six-digit port do not.
    if (port.size() > 5 || (!port.empty() && std::stoi(port) > 65535))
        return false;

    // Written only after every check has passed, so a refused URL leaves the caller's parts
    // untouched.
    parts = download_url_t{};
    parts.scheme = scheme;
    parts.host = host;
    parts.path = path;
    parts.port = port.empty() ? 0 : std::stoi(port);
    if (parts.scheme == "https")
    {
        parts.secure = true;
        if (parts.port == 0)
            parts.port = 443;
    }
    else if (parts.scheme == "ftp")
    {
        parts.ftp = true;
        if (parts.port == 0)
            parts.port = 21;
    }
    else if (parts.scheme == "http" && port.empty())
        parts.port = 80;
    // "file" goes to the host over HTTP on the port as written (0: the service's default).
    return true;
}

// The headers argument works both ways: it brings request headers in and, after success, holds the
// reply's. Success means that a reply arrived, whatever its HTTP status; a 404 also returns true.
bool DownloadToBuffer(const std::string& url, const std::string& method, const byte_buffer_t& body,
                      const byte_buffer_t& response, std::string* headers)
{
    download_url_t parts;
    if (!ParseDownloadUrl(url, parts))
        KOVA_THROW((boost::format("ERROR: invalid URL [%s]") %
                    UrlTextForLog(url.size() > MaxDownloadUrlLength ? url.substr(0, 256) + "..." : url))
                       .str());
    // Fixed before the first attempt, so retries share the allowance instead of each getting a new
    // one. FTP sets its own time limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TheDownloadLimits().totalSeconds);
    EnsureCurlInitialised();
    if (parts.ftp)
        return DownloadFtp(url, parts, response);

    CURL* curl = curl_easy_init();
    CurlHandleCloser curlCloser(&curl);
    if (!curl)
        KOVA_THROW("InternetOpen Failed ::SendRequest");

    std::string verb = method;
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
    // A GET that carries a body is sent as POST; other verbs are kept, and an empty buffer counts
    // as no body.
    const bool hasBody = body && !body->empty();
    if (hasBody && verb == "GET")
        verb = "POST";

    curl_slist* requestHeaders = nullptr;
    // The closer takes the address of the pointer, which is still null here and changes once the
    // first header is appended.
    HeaderListCloser headerCloser(&requestHeaders);
    if (headers)
    {
        std::size_t start = 0;
        // Splits at line feeds, drops a trailing carriage return and skips blank lines: "A:
        // 1\r\n\r\nB: 2" gives two headers. The last line needs no line end.
        while (start < headers->size())
        {
            std::size_t end = headers->find('\n', start);
            std::string line = headers->substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                requestHeaders = curl_slist_append(requestHeaders, line.c_str());
            start = end == std::string::npos ? headers->size() : end + 1;
        }
    }

    char errorText[CURL_ERROR_SIZE] = "";
    // Without a response buffer the body is thrown away, so no size limit applies.
    BodySink received{{}, response ? TheDownloadLimits().maxBodyBytes : ~std::uint64_t(0)};
    CommonOptions(curl, parts, errorText, received);
    const std::string requestUrl = RequestUrl(parts);
    curl_easy_setopt(curl, CURLOPT_URL, requestUrl.c_str());
    // HEAD needs its own option, because changing only the verb would leave libcurl waiting for a
    // body that is not sent.
    if (verb == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (verb != "GET")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
    if (hasBody)
    {
        // libcurl does not copy these bytes, so the body must stay unchanged until the last
        // attempt is over. The explicit size lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body->data()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    if (requestHeaders)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, requestHeaders);

    std::string replyHeaders;
    // Must come after CommonOptions, which installs AppendBody.
    if (!response)
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &replyHeaders);

    // Only an attempt that got its reply succeeds: six failed attempts are a failure, not an empty success.
    bool result = false;
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        // Stays true unless an error is classified below, so an exception thrown before that leads
        // to another attempt.
        bool retry = true;
        try
        {
            // Every attempt takes what is left of the call's time; none is left: a time-out, not retried.
            auto perform = [&]
            {
                // A failed attempt may have left part of a body or some headers, which must not
                // mix with the next reply.
                received.bytes.clear();
                received.overLimit = false;
                replyHeaders.clear();
                errorText[0] = '\0';
                const long left = MillisecondsLeft(deadline);
                if (left == 0)
                    return CURLE_OPERATION_TIMEDOUT;
                curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, left);
                const CURLcode code = curl_easy_perform(curl);
                if (received.overLimit || code == CURLE_FILESIZE_EXCEEDED)
                {
                    LogOverLimit(received);
                    // This code maps to ErrorOther (12004), so an oversized reply is not requested
                    // again.
                    return CURLE_FILESIZE_EXCEEDED;
                }
                return code;
            };
            CURLcode code = perform();
            int error = code == CURLE_OK ? 0 : InternetErrorOf(code);
            // A certificate error is repeated at once within the same attempt. If the repeat fails
            // too, the throw leaves retry true and the loop goes on.
            if (error == ErrorClientAuthCertNeeded || error == ErrorInvalidCa)
            {
                code = perform();
                if (code != CURLE_OK)
                {
                    LogMessage("INFO: %s", errorText[0] ? errorText : curl_easy_strerror(code));
                    KOVA_THROW("HttpSendRequest: Failed to Send Request");
                }
                error = 0;
            }
            if (error != 0)
            {
                // The buffer is empty when libcurl gave no detail, for instance when the deadline
                // passed before the transfer began.
                LogMessage("INFO: %s", errorText[0] ? errorText : curl_easy_strerror(code));
                // Has to be set before the throw, since the loop reads it after the catch block.
                retry = IsRetried(error);
                KOVA_THROW((boost::format(retry ? "HttpSendRequest: Error %d (Retrying)"
                                                : "HttpSendRequest: Error %d (Not Retrying)") %
                            error)
                               .str());
            }
            // The request headers were already copied into the list, so overwriting the caller's
            // text does not affect them.
            if (headers)
                *headers = replyHeaders;
            if (response)
                response->swap(received.bytes);
            result = true;
            break;
        }
        catch (...)
        {
            // Exceptions from an attempt end here, so a failed send reaches the caller as false
            // rather than as an exception.
            LogCurrentException();
        }
        if (!retry)
            break;
    }
    return result;
}

} // namespace win32inet

} // namespace brelam::kova
