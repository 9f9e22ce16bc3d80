#include "common/Downloader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>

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
    ErrorCannotConnect = 12029,
    ErrorConnectionAborted = 12030,
    ErrorConnectionReset = 12031,
    ErrorClientAuthCertNeeded = 12044,
    ErrorInvalidCa = 12045,
    ErrorInvalidServerResponse = 12152,
    ErrorSecureChannel = 12157,
    ErrorOther = 12004
};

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

bool IsRetried(int error)
{
    return (error >= ErrorCannotConnect && error <= ErrorConnectionReset) || error == ErrorInvalidServerResponse;
}

// libcurl is set up once per process, before the first handle.
void EnsureCurlInitialised()
{
    static const CURLcode status = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (status != CURLE_OK)
        KOVA_THROW("InternetOpen Failed ::SendRequest");
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* body = static_cast<std::vector<signed char>*>(target);
    body->insert(body->end(), reinterpret_cast<signed char*>(data),
                 reinterpret_cast<signed char*>(data) + size * count);
    return size * count;
}

std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

std::size_t AppendHeader(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* headers = static_cast<std::string*>(target);
    std::string line(data, size * count);
    // A new reply (after a redirect or a 100 Continue) replaces the headers of the one before.
    if (line.rfind("HTTP/", 0) == 0)
        headers->clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!line.empty())
        *headers += line + "\r\n";
    return size * count;
}

using CurlHandleCloser = InternetHandleCloser<CURL, curl_easy_cleanup>;
using HeaderListCloser = InternetHandleCloser<curl_slist, curl_slist_free_all>;

void CommonOptions(CURL* curl, const download_url_t& parts, char* errorText)
{
    const DownloadTimeouts timeouts = TheDownloadTimeouts();
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "InetURL/1.0");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeouts.stallSeconds);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, parts.ftp ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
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

bool DownloadFtp(const std::string& url, const download_url_t& parts, const byte_buffer_t& response)
{
    if (!response)
        KOVA_THROW("ftp download requested and no return buffer");
    CURL* curl = curl_easy_init();
    CurlHandleCloser curlCloser(&curl);
    if (!curl)
        KOVA_THROW("InternetOpen Failed ::SendRequest");
    char errorText[CURL_ERROR_SIZE] = "";
    CommonOptions(curl, parts, errorText);
    const std::string requestUrl = RequestUrl(parts);
    curl_easy_setopt(curl, CURLOPT_URL, requestUrl.c_str());
    std::vector<signed char> body;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK)
        KOVA_THROW((boost::format("failed to get FTP file size %s") % UrlTextForLog(url)).str());
    response->swap(body);
    return true;
}

} // namespace

DownloadTimeouts& TheDownloadTimeouts()
{
    static DownloadTimeouts timeouts;
    return timeouts;
}

bool ParseDownloadUrl(const std::string& url, download_url_t& parts)
{
    static const std::regex pattern(R"((http|https|file|ftp)://([-\w\.]+?)(?::(\d*))?/(.*))");
    std::smatch match;
    if (!std::regex_match(url, match, pattern))
        return false;
    parts = download_url_t{};
    parts.scheme = match[1].str();
    parts.host = match[2].str();
    parts.path = match[4].str();
    const std::string port = match[3].str();
    if (!port.empty())
    {
        if (port.size() > 5 || std::stoi(port) > 65535)
            return false;
        parts.port = std::stoi(port);
    }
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

bool DownloadToBuffer(const std::string& url, const std::string& method, const byte_buffer_t& body,
                      const byte_buffer_t& response, std::string* headers)
{
    download_url_t parts;
    if (!ParseDownloadUrl(url, parts))
        KOVA_THROW((boost::format("ERROR: invalid URL [%s]") % UrlTextForLog(url)).str());
    EnsureCurlInitialised();
    if (parts.ftp)
        return DownloadFtp(url, parts, response);

    CURL* curl = curl_easy_init();
    CurlHandleCloser curlCloser(&curl);
    if (!curl)
        KOVA_THROW("InternetOpen Failed ::SendRequest");

    std::string verb = method;
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
    const bool hasBody = body && !body->empty();
    if (hasBody && verb == "GET")
        verb = "POST";

    curl_slist* requestHeaders = nullptr;
    HeaderListCloser headerCloser(&requestHeaders);
    if (headers)
    {
        std::size_t start = 0;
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
    CommonOptions(curl, parts, errorText);
    const std::string requestUrl = RequestUrl(parts);
    curl_easy_setopt(curl, CURLOPT_URL, requestUrl.c_str());
    if (verb == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (verb != "GET")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
    if (hasBody)
    {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body->data()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    if (requestHeaders)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, requestHeaders);

    std::vector<signed char> received;
    std::string replyHeaders;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, response ? AppendBody : DiscardBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &replyHeaders);

    bool result = true;
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        bool retry = true;
        try
        {
            received.clear();
            replyHeaders.clear();
            errorText[0] = '\0';
            CURLcode code = curl_easy_perform(curl);
            int error = code == CURLE_OK ? 0 : InternetErrorOf(code);
            if (error == ErrorClientAuthCertNeeded || error == ErrorInvalidCa)
            {
                received.clear();
                replyHeaders.clear();
                code = curl_easy_perform(curl);
                if (code != CURLE_OK)
                {
                    LogMessage("INFO: %s", errorText[0] ? errorText : curl_easy_strerror(code));
                    KOVA_THROW("HttpSendRequest: Failed to Send Request");
                }
                error = 0;
            }
            if (error != 0)
            {
                LogMessage("INFO: %s", errorText[0] ? errorText : curl_easy_strerror(code));
                retry = IsRetried(error);
                KOVA_THROW((boost::format(retry ? "HttpSendRequest: Error %d (Retrying)"
                                                : "HttpSendRequest: Error %d (Not Retrying)") %
                            error)
                               .str());
            }
            if (headers)
                *headers = replyHeaders;
            if (response)
                response->swap(received);
            break;
        }
        catch (...)
        {
            LogCurrentException();
        }
        if (!retry)
        {
            result = false;
            break;
        }
    }
    return result;
}

} // namespace win32inet

} // namespace brelam::kova
