#include "common/Url.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace brelam::kova;

namespace
{

// What the sender does to a user or password before it puts it into a URL.
std::string Scramble(const std::string& text)
{
    return UnscrambleText(text, false);
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string joined;
    for (const auto& part : parts)
        joined += "[" + part + "]";
    return joined;
}

} // namespace

TEST(Url_Parse, SplitsTheTableOfCases)
{
    const struct
    {
        std::string text;
        std::string scheme, user, password, host, port;
        std::vector<std::string> segments;
        std::string path, query, sessionId;
    } cases[] = {
        {"web://host1/api/x?session=abc&userid=7",
         "web",
         "",
         "",
         "host1",
         "",
         {"api", "x"},
         "api/x",
         "session=abc&userid=7",
         "abc"},
        {"web://host1:8443/x?a=1", "web", "", "", "host1", "8443", {"x"}, "x", "a=1", ""},
        // No "/" after the host: host and port stay empty.
        {"web://host1", "web", "", "", "", "", {}, "", "", ""},
        // No "?": no path and no query; the text after the last "/" is not taken.
        {"web://host1/x", "web", "", "", "host1", "", {}, "", "", ""},
        {"web://host1/a/b/c", "web", "", "", "host1", "", {"a", "b"}, "", "", ""},
        // The piece before "?" is empty: no query either.
        {"web://host1/?a=1", "web", "", "", "host1", "", {}, "", "", ""},
        // A ":" with nothing before it: the whole text is the host.
        {"web://:8443/x?a=1", "web", "", "", ":8443", "", {"x"}, "x", "a=1", ""},
        // A trailing "&" is dropped from the query.
        {"web://host1/x?a=1&session=s&", "web", "", "", "host1", "", {"x"}, "x", "a=1&session=s", "s"},
        // The first empty segment is stepped over and ends the list; the rest up to "?" is the last segment.
        {"web://host1/a//b/c?x=1", "web", "", "", "host1", "", {"a", "b/c"}, "a/b/c", "x=1", ""},
        // Without a scheme, the authority starts at 0.
        {"host1/x?session=q", "", "", "", "host1", "", {"x"}, "x", "session=q", "q"},
        // User information without ":", or with nothing before it, gives no user and no password.
        {"web://someone@host1/x?a=1", "web", "", "", "host1", "", {"x"}, "x", "a=1", ""},
        {"web://:pw@host1/x?a=1", "web", "", "", "host1", "", {"x"}, "x", "a=1", ""},
        // An "@" in the query or path is not user information: host and path stay whole.
        {"web://host1/api/x?mail=a@b.c&session=s",
         "web",
         "",
         "",
         "host1",
         "",
         {"api", "x"},
         "api/x",
         "mail=a@b.c&session=s",
         "s"},
        {"web://host1/a@b/x?session=s", "web", "", "", "host1", "", {"a@b", "x"}, "a@b/x", "session=s", "s"},
        // A "/" in a parameter value makes no segment and keeps the query.
        {"web://host1/api/x?next=/a/b&session=s",
         "web",
         "",
         "",
         "host1",
         "",
         {"api", "x"},
         "api/x",
         "next=/a/b&session=s",
         "s"},
        // A URL inside the query is not the scheme.
        {"host1/x?u=http://y/z", "", "", "", "host1", "", {"x"}, "x", "u=http://y/z", ""},
        {"", "", "", "", "", "", {}, "", "", ""},
        {"web://", "web", "", "", "", "", {}, "", "", ""},
    };
    for (const auto& c : cases)
    {
        const url_t url = parseUrl(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.password, c.password);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(Join(url.segments), Join(c.segments));
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(url.query, c.query);
        EXPECT_EQ(url.sessionId, c.sessionId);
        EXPECT_EQ(url.userId, "");
        EXPECT_EQ(url.method, "");
    }
}

TEST(Url_Parse, UnscramblesUserAndPassword)
{
    // The scrambled password ends in "@" itself: the last "@" of the authority ends the user information.
    ASSERT_EQ(Scramble("pass?"), "uevu@");
    const url_t url = parseUrl("web://" + Scramble("operator") + ":" + Scramble("pass?") + "@host1:99/x?a=1");
    EXPECT_EQ(url.user, "operator");
    EXPECT_EQ(url.password, "pass?");
    EXPECT_EQ(url.host, "host1");
    EXPECT_EQ(url.port, "99");
    EXPECT_EQ(url.path, "x");
}

// Scrambled passwords may hold any of "/", "?", "@" and ":", and a query may hold "@": both kinds of URL must
// give the host, the port, the credentials and the session, and the log must show none of the secrets.
TEST(Url_Parse, ScrambledPasswordsWithUrlCharactersAndQueriesWithAt)
{
    const std::string user = Scramble("operator");
    const std::string scrambledPasswords[] = {"ab/cd", "ab?cd", "ab@cd", "ab:cd", "/abc", "?abc", "a?b/c@d", "a@b?c"};
    for (const auto& scrambled : scrambledPasswords)
    {
        const std::string password = UnscrambleText(scrambled, true);
        ASSERT_EQ(Scramble(password), scrambled);
        const std::string text = "web://" + user + ":" + scrambled + "@host1:8443/api/x?session=abc&mail=a@b.c";
        SCOPED_TRACE(text);
        const url_t url = parseUrl(text);
        EXPECT_EQ(url.user, "operator");
        EXPECT_EQ(url.password, password);
        EXPECT_EQ(url.host, "host1");
        EXPECT_EQ(url.port, "8443");
        EXPECT_EQ(url.path, "api/x");
        EXPECT_EQ(url.sessionId, "abc");
        EXPECT_EQ(url.parameters.at("mail"), "a@b.c");
        EXPECT_EQ(UrlTextForLog(text), "web://***@host1:8443/api/x?session=***&mail=a@b.c");
    }
    // Without credentials an "@" later in the URL is no user information, with or without a port or a "/" after.
    for (const std::string text : {"web://host1:8443/api/x?mail=a@b.c", "web://host1:8443/a@b/x?mail=a@b/c",
                                   "web://host1/x/y?t=12:30&mail=a@b/c"})
    {
        SCOPED_TRACE(text);
        const url_t url = parseUrl(text);
        EXPECT_EQ(url.host, "host1");
        EXPECT_EQ(url.user, "");
        EXPECT_EQ(UrlTextForLog(text), text);
    }
}

// A password the parser cannot place (no host behind it, or one that reads like a host and a path) is still
// kept out of the log.
TEST(Url_Log, MasksCredentialsEvenWhenTheUrlDoesNotParseAsMeant)
{
    EXPECT_EQ(UrlTextForLog("web://" + Scramble("me") + ":pw/x?y@nohost"), "web://***@nohost");
    EXPECT_EQ(UrlTextForLog("web://" + Scramble("me") + ":x@y/z?@host1:8443/api/x?session=abc"),
              "web://***@host1:8443/api/x?session=***");
}

TEST(Url_Connect, RefusesHostsAndPortsOtherReadersTakeDifferently)
{
    const struct
    {
        std::string text;
        bool refused;
    } cases[] = {
        {"http://host1/x", false},
        {"http://host1:65535/x", false},
        {"http://" + Scramble("me") + ":" + Scramble("pw") + "@host1:80/x?a=1", false},
        {"http://a.example\\@b.invalid/", true}, // other readers connect to a.example
        {"http://u:p\\w@b.invalid/x", true},
        {"http://host1:65536/x", true},
        {"http://host1:99999999999999999999/x", true},
        {"http://host1:8o/x", true},
        {"http://ho%73t1/x", true},
        {"http://ho%00st/x", true},
        {std::string("http://ho\0st/x", 15), true},
        {"http:///x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlConnectProblem(c.text).empty(), !c.refused) << c.text;
    EXPECT_EQ(HostPortProblem("host1", ""), "");
    EXPECT_NE(HostPortProblem("host1", "70000"), "");
}

TEST(Url_Parse, KeepsTheFirstValueOfARepeatedKey)
{
    const url_t url = parseUrl("web://h/x?session=one&flag&a=1=2&&session=two&");
    EXPECT_EQ(url.parameters.size(), 3u);
    EXPECT_EQ(url.parameters.at("session"), "one");
    EXPECT_EQ(url.parameters.at("flag"), "");
    EXPECT_EQ(url.parameters.at("a"), "1=2");
    EXPECT_EQ(url.sessionId, "one");
    EXPECT_EQ(parseUrl("web://h/x?a=1&").parameters, parseUrl("web://h/x?a=1").parameters);
}

TEST(Url_Unscramble, UndoesTheScrambling)
{
    EXPECT_EQ(UnscrambleText("bcd", false), "eee"); // +3, +2, +1
    EXPECT_EQ(UnscrambleText("eee", true), "bcd");
    std::string allBytes;
    for (int i = 0; i < 300; ++i)
        allBytes += static_cast<char>(i);
    EXPECT_EQ(UnscrambleText(UnscrambleText(allBytes, false), true), allBytes);
    EXPECT_EQ(UnscrambleText("", true), "");
}

TEST(Url_Decode, DecodesWellFormedEscapesAndRejectsOthers)
{
    const struct
    {
        std::string text;
        std::string decoded;
    } cases[] = {
        {"a%20b", "a b"},
        {"a+b", "a+b"},
        {"%41%42c", "ABc"},
        {"%e2%82%AC", "\xe2\x82\xac"},
        {"%414", "A4"}, // only two digits belong to the escape
        {"%00", std::string(1, '\0')},
        {"", ""},
        {"plain/path", "plain/path"},
        // Malformed: too short, not hexadecimal, or what strtol would have taken as a number.
        {"a%2", ""},
        {"100%", ""},
        {"a%zz", ""},
        {"a%4g", ""},
        {"% f", ""},
        {"%-1", ""},
        {"%+f", ""},
        {"%0x41", ""},
        {"ok%20then%", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlDecode(c.text), c.decoded) << '"' << c.text << '"';
}

TEST(Url_Log, HidesUserPasswordAndSession)
{
    EXPECT_EQ(UrlTextForLog("web://" + Scramble("me") + ":" + Scramble("pw") + "@host1/api/x?session=abc&userid=7"),
              "web://***@host1/api/x?session=***&userid=7");
    EXPECT_EQ(UrlTextForLog("web://host1/x?a=1&Password=pw&mail=a@b.c"), "web://host1/x?a=1&Password=***&mail=a@b.c");
    EXPECT_EQ(UrlTextForLog("web://host1/x"), "web://host1/x");
    // A URL from a peer (a redirect's target) can begin no line of its own.
    EXPECT_EQ(UrlTextForLog("web://host1/x\r\nERROR: y?session=abc"), "web://host1/x\\x0D\\x0AERROR: y?session=***");

    url_t url = parseUrl("web://u:p@host1:8443/api/x?session=abc");
    EXPECT_EQ(UrlTextForLog(url), "web://host1:8443/api/x");
}
