#pragma once
// Fetches one URL over HTTP, HTTPS or FTP into a byte vector (libcurl in place of WinINet), optionally sending
// a request body; used at start-up for the XML document of element values that a start-up URI names.
//
//   auto body = boost::make_shared<std::vector<signed char>>();
//   std::string headers = "Accept: application/xml\r\n";
//   win32inet::DownloadToBuffer("https://host1/doc.xml", "GET", nullptr, body, &headers);
//   // body holds the reply's body, headers the reply's raw header lines
//
// Every wait, the whole call and the reply's size are bounded (DownloadLimits); HTTPS servers are verified against
// the system's trust store and host name, and redirects never leave HTTP(S) nor step down from HTTPS to HTTP.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "common/KovaLog.h"

namespace brelam::kova
{

namespace win32inet
{

using byte_buffer_t = boost::shared_ptr<std::vector<signed char>>;

// The parts of a URL the downloader accepts: "(http|https|file|ftp)://host[:port]/path", case-sensitive.
struct download_url_t
{
    std::string scheme; // as written
    std::string host;
    int port = 0;     // the default of the scheme when the URL has none
    std::string path; // without its leading "/"
    bool secure = false;
    bool ftp = false;
};

// The longest URL the downloader takes.
constexpr std::size_t MaxDownloadUrlLength = 8192;

// False when the URL does not match, or is longer than MaxDownloadUrlLength (logged).
bool ParseDownloadUrl(const std::string& url, download_url_t& parts);

struct DownloadLimits
{
    long connectSeconds = 30;
    long stallSeconds = 60;                  // a transfer that moves no byte for this long is given up
    long totalSeconds = 120;                 // the whole call, every attempt included
    std::uint64_t maxBodyBytes = 4ull << 20; // a longer reply is refused (the documents fetched are small)
};
// The process-wide limits: start-up sets them from the network settings; tests shorten them.
DownloadLimits& TheDownloadLimits();

// Sends the request (a body with "GET" turns it into "POST") and reads the reply's body into response (not read
// when response is unset). headers, when given, adds its lines to the request and receives the reply's raw
// headers, each line ending in CR LF. At most 6 attempts within the total time; true only when an attempt got its
// reply, false after an error that is not retried (a time-out, a reply over the size limit among them) and after
// the last failed attempt.
// Throws kovaexception_t for a URL it cannot use and for a session or connection it cannot open.
bool DownloadToBuffer(const std::string& url, const std::string& method, const byte_buffer_t& body,
                      const byte_buffer_t& response, std::string* headers);

} // namespace win32inet

// Closes the handle its variable holds when the scope ends (the variable is set to null). Every handle the
// downloader opens is held by one.
template <typename Handle, void (*Close)(Handle*)> class InternetHandleCloser
{
public:
    explicit InternetHandleCloser(Handle** variable) : m_variable(variable) {}
    ~InternetHandleCloser()
    {
        if (m_variable && *m_variable)
        {
            Close(*m_variable);
            *m_variable = nullptr;
        }
    }
    InternetHandleCloser(const InternetHandleCloser&) = delete;
    InternetHandleCloser& operator=(const InternetHandleCloser&) = delete;

private:
    Handle** m_variable;
};

// Deletes the object the pointer variable holds and sets it to null; a std::exception thrown while deleting is
// logged and not passed on.
template <typename T> void SafeDelete(T*& pointer)
{
    if (!pointer)
        return;
    try
    {
        delete pointer;
    }
    catch (const std::exception& e)
    {
        LogMessage("ERROR: Exception: [%s]", e.what());
    }
    pointer = nullptr;
}

} // namespace brelam::kova
