// The web-API session's cookies and the C-STORE answer check, through the client's real requests to a server in
// this process (plain HTTP on 127.0.0.1): the token and login replies set the cookies the input gives, then one
// C-STORE request is answered with the input's text.
//   input: Set-Cookie values of the token reply (one a line), NUL, those of the login reply, NUL, the C-STORE answer
// What must hold: the C-STORE request carries only the session's cookies, each with a value that a cookie of that
// very name was given, and no header line the client did not write; the upload counts as stored exactly when the
// answer holds <status>OK</status>.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/KovaLog.h"
#include "network/AeTitles.h"
#include "network/CStoreUpload.h"
#include "network/VuxAPI.h"
#include "network/WebApiSettings.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/fuzz/dicom/FuzzCheck.h"
#include "tests/peers/HttpPeer.h"
#include "tests/peers/LoopbackPeer.h"

using namespace brelam::kova;

namespace
{

// The non-empty lines of text, ended by any of the ends given.
std::vector<std::string> Lines(const std::string& text, const char* ends = "\n")
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();)
    {
        const std::size_t end = std::min(text.find_first_of(ends, start), text.size());
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// What the server says and what it saw (the fuzzer's thread sets the first, the server's thread the second).
struct Exchange
{
    std::mutex mutex;
    std::string tokenCookies, loginCookies, answer;
    bool sawCStore = false;
    testpeers::HttpRequest cstore;
};

Exchange& TheExchange()
{
    static Exchange exchange;
    return exchange;
}

std::string SetCookieHeaders(const std::string& values)
{
    std::string headers;
    for (const std::string& line : Lines(values))
        headers += "Set-Cookie: " + line + "\r\n";
    return headers;
}

void Serve(testpeers::PeerStream& stream, int)
{
    testpeers::HttpRequest request;
    if (!testpeers::ReadHttpRequest(stream, request))
        return;
    Exchange& exchange = TheExchange();
    std::lock_guard<std::mutex> lock(exchange.mutex);
    if (request.target == "/api/csrf_token/")
        testpeers::WriteHttpResponse(stream, 200, R"({"token":"probe"})");
    else if (request.target == "/api/csrf_token")
        testpeers::WriteHttpResponse(stream, 200, R"({"token":"t1"})", SetCookieHeaders(exchange.tokenCookies));
    else if (request.target == "/login")
        testpeers::WriteHttpResponse(stream, 200, R"({"valid":true,"session_id":"s1"})",
                                     SetCookieHeaders(exchange.loginCookies));
    else if (request.target == "/api/cstore")
    {
        exchange.sawCStore = true;
        exchange.cstore = request;
        testpeers::WriteHttpResponse(stream, 200, exchange.answer);
    }
    else
        testpeers::WriteHttpResponse(stream, 404, "");
}

struct Setup
{
    Setup() : server(Serve, INT_MAX, std::chrono::hours(24 * 365))
    {
        // The client logs every request on standard output; the fuzzer reports on standard error.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0)
            std::abort();
        ::close(null);
        web_api_settings_t& settings = TheWebApiSettings();
        settings.scheme = "http";
        settings.timeouts = {5, 5, 5, 5};
        url_t endpoint;
        endpoint.scheme = "http";
        endpoint.host = "127.0.0.1";
        endpoint.port = std::to_string(server.port());
        endpoint.sessionId = "s1";
        SetWebEndpoint(endpoint);
        title.ae_title = "FUZZ_AE";
        title.root_directory = (fuzzfiles::Folder() / "store").string();
        file = (fuzzfiles::Folder() / "store" / "a.dcm").string();
        dirInitMetaInfo(&meta);
        dirMetaSetSopClass(&meta, "1.2.840.10008.5.1.4.1.1.7");
        dirMetaSetTransferSyntax(&meta, "1.2.840.10008.1.2.1");
        std::strcpy(meta.sopInstanceUid, "1.2.3.4");
        dataSet.add(new DcElem(0x00080016, "1.2.840.10008.5.1.4.1.1.7"));
        dataSet.add(new DcElem(0x00080018, "1.2.3.4"));
        dataSet.add(new DcElem(0x0020000D, "1.2.3"));
        std::filesystem::create_directories(title.root_directory);
        if (dirWriteFile(file.c_str(), &meta, &dataSet) != DC_OK)
            std::abort();
    }
    testpeers::LoopbackPeer server;
    ae_title_t title;
    std::string file;
    DcDirMetaInfo meta;
    DcElemList dataSet;
};

// Whether a Set-Cookie line gave this name this value: one of its "name=value" pieces, blanks trimmed (libcurl
// passes over pieces it cannot use before the cookie's own, so any piece may be the one it took).
bool Given(const std::string& name, const std::string& value, const std::vector<std::string>& setCookies)
{
    for (const std::string& line : setCookies)
        for (std::size_t start = 0; start <= line.size();)
        {
            const std::size_t end = std::min(line.find(';', start), line.size());
            const std::string piece = Trimmed(line.substr(start, end - start));
            start = end + 1;
            const auto equals = piece.find('=');
            if (equals != std::string::npos && Trimmed(piece.substr(0, equals)) == name &&
                Trimmed(piece.substr(equals + 1)) == value)
                return true;
        }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16384)
        return 0;
    static Setup setup;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\0');
    const std::size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
    if (second == std::string::npos)
        return 0;
    Exchange& exchange = TheExchange();
    {
        std::lock_guard<std::mutex> lock(exchange.mutex);
        exchange.tokenCookies = input.substr(0, first);
        exchange.loginCookies = input.substr(first + 1, second - first - 1);
        exchange.answer = input.substr(second + 1);
        exchange.sawCStore = false;
        exchange.cstore = {};
    }
    {
        VuxAPI session; // a fresh session: nothing of the last input's
        url_t endpoint;
        endpoint.scheme = "http";
        endpoint.host = "127.0.0.1";
        endpoint.port = std::to_string(setup.server.port());
        VuxAPI::setApiEndpoint(endpoint);
        VuxAPI::connectApi();
    }
    const bool stored = UploadViaWebApi(setup.file, &setup.dataSet, &setup.meta, setup.title, false, true);

    std::lock_guard<std::mutex> lock(exchange.mutex);
    Check(exchange.sawCStore);
    Check(stored == (exchange.answer.find("<status>OK</status>") != std::string::npos));
    const std::set<std::string> written = {"host",          "user-agent",     "accept", "accept-encoding",
                                           "content-type",  "content-length", "cookie", "x-csrf-token",
                                           "x-request-from"};
    for (const auto& [name, value] : exchange.cstore.headers)
        Check(written.count(name) == 1);
    // The Set-Cookie lines as a client reads them: a lone CR ends a header line too.
    std::vector<std::string> given = Lines(exchange.tokenCookies + "\n" + exchange.loginCookies, "\r\n");
    const auto cookie = exchange.cstore.headers.find("cookie");
    if (cookie != exchange.cstore.headers.end())
    {
        for (std::size_t start = 0; start < cookie->second.size();)
        {
            const std::size_t end = std::min(cookie->second.find(';', start), cookie->second.size());
            const std::string pair = Trimmed(cookie->second.substr(start, end - start));
            start = end + 1;
            if (pair.empty())
                continue;
            const auto equals = pair.find('=');
            Check(equals != std::string::npos);
            const std::string name = pair.substr(0, equals);
            Check(name == "_csrf" || name == "connect.sid");
            Check(Given(name, Trimmed(pair.substr(equals + 1)), given));
        }
    }
    return 0;
}
