#include "common/Url.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "common/KovaLog.h"

namespace brelam::kova
{

namespace
{

constexpr auto npos = std::string::npos;

// Where the authority starts: behind "://" when the text has a scheme, else at 0. "://" names a scheme only when
// no "/" or "?" stands before it, so a URL inside a query is never taken for the scheme.
std::size_t FindAuthorityStart(const std::string& text, std::string* scheme)
{
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == npos || text.find_first_of("/?") < schemeEnd)
        return 0;
    // Nor is a text that no scheme could be (an "@" in it belongs to user information).
    const auto isSchemeCharacter = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; };
    if (!std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(schemeEnd), isSchemeCharacter))
        return 0;
    if (scheme)
        *scheme = text.substr(0, schemeEnd);
    return schemeEnd + 3;
}

// The end of the authority: the first "/" or "?" at or after start, or the end of the text.
std::size_t FindAuthorityEnd(const std::string& text, std::size_t start)
{
    const std::size_t end = text.find_first_of("/?", start);
    return end == npos ? text.size() : end;
}

bool IsHostCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The length of a host with an optional ":port" at the start of text (0 when there is none). A port needs at least
// one digit unless emptyPortAllowed.
std::size_t HostAndPortLength(std::string_view text, bool emptyPortAllowed)
{
    std::size_t end = 0;
    while (end < text.size() && IsHostCharacter(text[end]))
        ++end;
    if (end == 0 || end == text.size() || text[end] != ':')
        return end;
    std::size_t digits = end + 1;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    return digits > end + 1 || emptyPortAllowed ? digits : end;
}

// User information that carries credentials: a ":" with text before it. firstColon is the position of the text's
// first ":" (found once, so that many "@" cost no more than one pass).
bool HoldsCredentials(std::size_t firstColon, std::size_t userInfoEnd)
{
    return firstColon != std::string_view::npos && firstColon > 0 && firstColon < userInfoEnd;
}

// A text that already begins with a host (and port) and the path or query behind it: what follows is no user
// information of this URL, whatever "@" it holds.
bool BeginsWithHostAndPath(std::string_view text)
{
    const std::size_t length = HostAndPortLength(text, false);
    return length > 0 && length < text.size() && (text[length] == '/' || text[length] == '?');
}

// Whether a host (and port) and a "/" follow the "@" at position at: the parser then takes the host.
bool HostFollows(std::string_view text, std::size_t at)
{
    const std::string_view after = text.substr(at + 1);
    const std::size_t host = HostAndPortLength(after, true);
    return host > 0 && host < after.size() && after[host] == '/';
}

// The "@" that ends the user information, or npos. Scrambled user names and passwords may hold "/", "?", ":" and
// "@", while a path or a query may hold "@" too. The last "@" inside the authority (up to the first "/" or "?";
// a host never holds an "@") ends the user information when a host and a "/" follow it. Otherwise the first later
// "@" does when the text before it carries credentials and does not already begin with a host and a path, and a
// host and a "/" follow it. Failing both, the "@" in the authority, if any. (A password holding "@", a host-like
// text and a "/" reads like credentials followed by a path: the wire form cannot tell the two apart.)
std::size_t FindUserInfoEnd(const std::string& text, std::size_t start)
{
    const std::string_view rest = std::string_view(text).substr(start);
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
    const std::size_t inAuthority = rest.substr(0, authorityEnd).rfind('@');
    if (inAuthority != std::string_view::npos && HostFollows(rest, inAuthority))
        return start + inAuthority;
    const std::size_t firstColon = rest.find(':');
    if (!BeginsWithHostAndPath(rest))
        for (std::size_t at = rest.find('@', authorityEnd); at != std::string_view::npos; at = rest.find('@', at + 1))
            if (HoldsCredentials(firstColon, at) && HostFollows(rest, at))
                return start + at;
    return inAuthority == std::string_view::npos ? npos : start + inAuthority;
}

// What the log hides: at least what the parser takes as user information, and, where a password may reach
// further, up to the last "@" that could end credentials (one with a host and a "/" behind it, or any when the
// parser found none). Hiding too much is harmless in a log line.
std::size_t FindUserInfoEndForLog(const std::string& text, std::size_t start)
{
    const std::size_t parsed = FindUserInfoEnd(text, start);
    const std::string_view rest = std::string_view(text).substr(start);
    if (parsed == npos && BeginsWithHostAndPath(rest))
        return npos;
    std::size_t withHost = npos;
    std::size_t any = npos;
    // Any ":" before an "@" may be a password's (even at the very start, where the parser sees no user): masking
    // the wider way also keeps the masked text stable when it is masked again.
    const std::size_t firstColon = rest.find(':');
    for (std::size_t at = rest.find('@'); at != std::string_view::npos; at = rest.find('@', at + 1))
    {
        if (firstColon == std::string_view::npos || firstColon > at)
            continue;
        if (HostFollows(rest, at))
            withHost = start + at;
        any = start + at;
    }
    std::size_t end = parsed;
    for (std::size_t candidate : {withHost, parsed == npos ? any : npos})
        if (candidate != npos && (end == npos || candidate > end))
            end = candidate;
    return end;
}

void SplitUserInfo(const std::string& userInfo, url_t& url)
{
    const std::size_t colon = userInfo.find(':');
    if (colon == npos || colon == 0)
        return;
    url.user = UnscrambleText(userInfo.substr(0, colon), true);
    url.password = UnscrambleText(userInfo.substr(colon + 1), true);
}

void SplitHostAndPort(const std::string& hostAndPort, url_t& url)
{
    const std::size_t colon = hostAndPort.find(':');
    if (colon == npos || colon == 0)
    {
        url.host = hostAndPort;
        return;
    }
    url.host = hostAndPort.substr(0, colon);
    url.port = hostAndPort.substr(colon + 1);
}

std::string JoinSegments(const std::vector<std::string>& segments)
{
    std::string joined;
    for (const std::string& segment : segments)
    {
        if (!joined.empty())
            joined += '/';
        joined += segment;
    }
    return joined;
}

// Splits the query at every "&"; a part without "=" is a key with an empty value, an empty part is skipped.
void SplitQuery(const std::string& query, url_t& url)
{
    std::size_t start = 0;
    while (start <= query.size())
    {
        std::size_t end = query.find('&', start);
        if (end == npos)
            end = query.size();
        const std::string part = query.substr(start, end - start);
        if (!part.empty())
        {
            const std::size_t equals = part.find('=');
            if (equals == npos)
                url.parameters.emplace(part, std::string());
            else
                url.parameters.emplace(part.substr(0, equals), part.substr(equals + 1));
        }
        start = end + 1;
    }
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsSecretParameter(std::string key)
{
    // A "?" inside a masked password may leave the key with the password's tail in front of it.
    key = key.substr(key.find_last_of("?/&@") == npos ? 0 : key.find_last_of("?/&@") + 1);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key == "session" || key == "sessionid" || key == "session_id" || key == "password";
}

} // namespace

url_t parseUrl(const std::string& text)
{
    url_t url;
    std::size_t pos = FindAuthorityStart(text, &url.scheme);
    const std::size_t userInfoEnd = FindUserInfoEnd(text, pos);
    if (userInfoEnd != npos)
    {
        SplitUserInfo(text.substr(pos, userInfoEnd - pos), url);
        pos = userInfoEnd + 1;
    }
    const std::size_t authorityEnd = FindAuthorityEnd(text, pos);

    // Host and port only when a "/" ends the authority; without one they stay empty.
    if (authorityEnd < text.size() && text[authorityEnd] == '/')
    {
        SplitHostAndPort(text.substr(pos, authorityEnd - pos), url);
        pos = authorityEnd + 1;
    }

    // Path segments end at the query, so a "/" inside a parameter value never makes a segment. The first empty
    // segment (two slashes in a row) is stepped over and ends the list.
    const std::size_t queryMark = text.find('?', pos);
    const std::size_t pathEnd = queryMark == npos ? text.size() : queryMark;
    while (true)
    {
        const std::size_t slash = text.find('/', pos);
        if (slash == npos || slash >= pathEnd)
            break;
        if (slash == pos)
        {
            pos = slash + 1;
            break;
        }
        url.segments.push_back(text.substr(pos, slash - pos));
        pos = slash + 1;
    }

    // Path, query and parameters only when a non-empty last segment stands before the "?".
    if (queryMark == npos || queryMark <= pos)
        return url;
    url.segments.push_back(text.substr(pos, queryMark - pos));
    url.path = JoinSegments(url.segments);
    url.query = text.substr(queryMark + 1);
    if (!url.query.empty() && url.query.back() == '&')
        url.query.pop_back();
    SplitQuery(url.query, url);
    const auto session = url.parameters.find("session");
    if (session != url.parameters.end())
        url.sessionId = session->second;
    return url;
}

std::string HostPortProblem(const std::string& host, const std::string& port)
{
    if (host.empty())
        return "no host";
    if (host.find_first_of(std::string("%\\\0", 3)) != npos)
        return "the host holds a NUL, \"%\" or \"\\\"";
    if (port.empty())
        return std::string();
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoul(port) > 65535)
        return "the port is not a number up to 65535";
    return std::string();
}

std::string UrlConnectProblem(const std::string& text)
{
    const std::size_t start = FindAuthorityStart(text, nullptr);
    const std::size_t userInfoEnd = FindUserInfoEnd(text, start);
    if (userInfoEnd != npos && text.find('\\', start) < userInfoEnd)
        return "a \"\\\" before the \"@\" of the user information";
    const url_t url = parseUrl(text);
    return HostPortProblem(url.host, url.port);
}

std::string UrlDecode(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            decoded += text[i];
            continue;
        }
        if (text.size() - i < 3)
            return std::string();
        const int high = HexDigitValue(text[i + 1]);
        const int low = HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::string();
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::string UnscrambleText(const std::string& text, bool unscramble)
{
    std::string result(text.size(), '\0');
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto shift = static_cast<unsigned char>((n - i) & 0xFF);
        const auto byte = static_cast<unsigned char>(text[i]);
        result[i] = static_cast<char>(static_cast<unsigned char>(unscramble ? byte - shift : byte + shift));
    }
    return result;
}

std::string UrlTextForLog(const std::string& text)
{
    std::string safe = text;
    const std::size_t start = FindAuthorityStart(safe, nullptr);
    const std::size_t userInfoEnd = FindUserInfoEndForLog(safe, start);
    std::size_t hostStart = start;
    if (userInfoEnd != npos)
    {
        safe.replace(start, userInfoEnd - start, "***");
        hostStart = start + 4;
    }

    // The query begins at the first "?" behind the host: one inside the user information is masked with it.
    // A URL may come from a peer (a redirect's target): it must not end the log line.
    const std::size_t queryMark = safe.find('?', hostStart);
    if (queryMark == npos)
        return PrintableText(safe);
    std::string masked = safe.substr(0, queryMark + 1);
    std::size_t partStart = queryMark + 1;
    while (partStart <= safe.size())
    {
        std::size_t partEnd = safe.find('&', partStart);
        if (partEnd == npos)
            partEnd = safe.size();
        const std::string part = safe.substr(partStart, partEnd - partStart);
        const std::size_t equals = part.find('=');
        if (equals != npos && IsSecretParameter(part.substr(0, equals)))
            masked += part.substr(0, equals + 1) + "***";
        else
            masked += part;
        if (partEnd < safe.size())
            masked += '&';
        partStart = partEnd + 1;
    }
    return PrintableText(masked);
}

std::string UrlTextForLog(const url_t& url)
{
    std::string text = url.scheme + "://" + url.host;
    if (!url.port.empty())
        text += ":" + url.port;
    return PrintableText(text + "/" + url.path);
}

} // namespace brelam::kova
