#pragma once
// URL texts of the start-up URI and the web API: split a URL into its parts, undo percent-encoding, and
// unscramble the user and password that arrive scrambled inside the URL.
//
//   url_t url = parseUrl("web://host1:8443/api/x?session=abc&userid=7");
//   url.host == "host1", url.port == "8443", url.path == "api/x", url.sessionId == "abc"
//   UrlDecode("a%20b") == "a b"; UrlDecode("a%zz") == "" (malformed)
//
// A URL may carry a user, a password and a session id: log it only through UrlTextForLog.

#include <string>
#include <unordered_map>
#include <vector>

namespace brelam::kova
{

// A parsed URL. A plain record: every text starts empty, and a copy copies every member. The web-API client
// adds its request operation to this record and fills userId and method itself.
struct url_t
{
    std::string scheme;
    std::string user;     // unscrambled
    std::string password; // unscrambled
    std::string host;
    std::string port;
    std::string path;                  // the segments joined with "/"; set only when the URL has a query
    std::vector<std::string> segments; // path segments, without empty ones
    std::string query;                 // the text after "?", without one trailing "&"
    std::unordered_map<std::string, std::string> parameters; // a repeated key keeps its first value
    std::string sessionId;                                   // the "session" parameter
    std::string userId;
    std::string method;
};

// Splits a URL into its parts; never throws. Scrambled user names and passwords may hold "/", "?", ":" and "@";
// an "@" in the path or query of a URL without credentials takes nothing away from the host. Path, query and
// parameters are set only when a non-empty last path segment stands right before the "?".
url_t parseUrl(const std::string& text);

// Why the host and port that parseUrl finds in a URL must not be connected to, or an empty text when they may:
// a "\" in the user information (other URL readers end the host there and would name another server), a host
// that is empty or holds a NUL, "%" or "\", a port that is not a number up to 65535. Callers that connect log the
// reason and refuse the URL.
std::string UrlConnectProblem(const std::string& text);
// The same test for a host and a port text (an empty port: the protocol's default).
std::string HostPortProblem(const std::string& host, const std::string& port);

// The percent-decoded text, or an empty text when an escape is not "%" followed by exactly two hexadecimal
// digits. A "+" stays a "+".
std::string UrlDecode(const std::string& text);

// Moves every byte of a text of length n by (n - i) for the byte at index i, modulo 256: down when unscramble is
// true, up when it is false. The result has the same length.
std::string UnscrambleText(const std::string& text, bool unscramble);

// The URL text with its user information and the values of its session and password parameters replaced by
// "***" and its control characters shown as \xNN: the form in which a URL may go to the log.
std::string UrlTextForLog(const std::string& text);

// scheme://host[:port]/path of a parsed URL, without user, password or query, control characters shown as \xNN:
// safe for the log.
std::string UrlTextForLog(const url_t& url);

} // namespace brelam::kova
