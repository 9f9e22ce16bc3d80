// The downloader's URL parser on outside text (a start-up URI names the document): what it accepts is a URL that
// libcurl reads with the same host and port, and the URL the downloader requests parses back to the same parts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "common/Downloader.h"
#include "tests/fuzz/dicom/FuzzCheck.h"

using namespace brelam::kova::win32inet;

namespace
{

// The URL as the downloader hands it to libcurl ("file" goes over HTTP).
std::string RequestUrl(const download_url_t& parts)
{
    std::string url = std::string(parts.ftp ? "ftp" : (parts.secure ? "https" : "http")) + "://" + parts.host;
    if (parts.port != 0)
        url += ":" + std::to_string(parts.port);
    return url + "/" + parts.path;
}

std::string CurlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return "(none)";
    std::string value = text;
    curl_free(text);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > MaxDownloadUrlLength + 16)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    download_url_t parts;
    if (!ParseDownloadUrl(text, parts))
        return 0;
    Check(!parts.host.empty() && parts.host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                              "0123456789_-.") == std::string::npos);
    Check(parts.port >= 0 && parts.port <= 65535);
    Check(parts.path.find_first_of("\r\n") == std::string::npos);
    Check(text.size() <= MaxDownloadUrlLength);

    const std::string request = RequestUrl(parts);
    download_url_t again;
    Check(ParseDownloadUrl(request, again));
    const int port = parts.port != 0 ? parts.port : 80; // "file" without a port: HTTP's
    Check(again.host == parts.host && again.port == port && again.path == parts.path && again.secure == parts.secure &&
          again.ftp == parts.ftp);

    // Where libcurl would connect: the same host and port, or nowhere.
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    if (curl_url_set(url.get(), CURLUPART_URL, request.c_str(), 0) == CURLUE_OK)
    {
        // libcurl writes a numeric IPv4 address in its dotted form ("0" is 0.0.0.0): the same address.
        if (parts.host.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos)
            Check(CurlPart(url.get(), CURLUPART_HOST) == parts.host);
        Check(CurlPart(url.get(), CURLUPART_PORT) == std::to_string(port));
    }
    return 0;
}
