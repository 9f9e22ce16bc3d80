#include "common/Url.h"

#include <algorithm>
#include <cctype>
#include <string_view>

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

// The "@" that ends the user information, looked for only inside the authority. A host never holds an "@",
// so the last one is the separator even when a scrambled password contains one.
std::size_t FindUserInfoEnd(const std::string& text, std::size_t start, std::size_t authorityEnd)
{
    const std::string_view authority = std::string_view(text).substr(start, authorityEnd - start);
    const std::size_t at = authority.rfind('@');
    return at == std::string_view::npos ? npos : start + at;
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
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key == "session" || key == "sessionid" || key == "session_id" || key == "password";
}

} // namespace

url_t parseUrl(const std::string& text)
{
    url_t url;
    std::size_t pos = FindAuthorityStart(text, &url.scheme);
    const std::size_t authorityEnd = FindAuthorityEnd(text, pos);

    const std::size_t userInfoEnd = FindUserInfoEnd(text, pos, authorityEnd);
    if (userInfoEnd != npos)
    {
        SplitUserInfo(text.substr(pos, userInfoEnd - pos), url);
        pos = userInfoEnd + 1;
    }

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
    const std::size_t userInfoEnd = FindUserInfoEnd(safe, start, FindAuthorityEnd(safe, start));
    if (userInfoEnd != npos)
        safe.replace(start, userInfoEnd - start, "***");

    const std::size_t queryMark = safe.find('?', start);
    if (queryMark == npos)
        return safe;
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
    return masked;
}

std::string UrlTextForLog(const url_t& url)
{
    std::string text = url.scheme + "://" + url.host;
    if (!url.port.empty())
        text += ":" + url.port;
    return text + "/" + url.path;
}

} // namespace brelam::kova
