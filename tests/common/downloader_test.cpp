// win32inet::DownloadToBuffer against loopback HTTP peers: URL forms, bodies, headers, methods and the retry rules.

#include <chrono>
#include <functional>
#include <string>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Downloader.h"
#include "common/KovaException.h"
#include "tests/peers/HttpPeer.h"
#include "tests/peers/LoopbackPeer.h"
#include "tests/peers/TestPki.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
using namespace brelam::kova::win32inet;
using testing::HasSubstr;

namespace
{

class DownloaderTest : public testing::Test
{
protected:
    void SetUp() override { TheDownloadLimits() = {5, 5, 10, 64 * 1024}; }
    void TearDown() override { TheDownloadLimits() = {}; }

    // The lines this test wrote to the log.
    std::string Log() const { return log.Text(); }
    testsupport::LogCapture log;

    static std::string Url(const testpeers::LoopbackPeer& peer, const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(peer.port()) + "/" + path;
    }
    static std::string Text(const byte_buffer_t& buffer)
    {
        return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size());
    }
};

TEST(DownloadUrl, ParseDownloadUrl_SchemesAndPorts)
{
    struct Case
    {
        const char* url;
        int port;
        bool secure;
        bool ftp;
        const char* path;
    } cases[] = {
        {"https://host1/x", 443, true, false, "x"},       {"https://host1:/x", 443, true, false, "x"},
        {"http://host1:8080/x", 8080, false, false, "x"}, {"http://host1/", 80, false, false, ""},
        {"ftp://host1/x", 21, false, true, "x"},          {"file://host1/a/b", 0, false, false, "a/b"},
    };
    for (const auto& c : cases)
    {
        download_url_t parts;
        ASSERT_TRUE(ParseDownloadUrl(c.url, parts)) << c.url;
        EXPECT_EQ(parts.host, "host1") << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.secure, c.secure) << c.url;
        EXPECT_EQ(parts.ftp, c.ftp) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

// Long URLs are refused by length, and the ones below the limit are matched without a stack that grows with
// the URL (a 30,000-character path or a 100,000-character host once overflowed it).
TEST(DownloadUrl, ParseDownloadUrl_LongUrls)
{
    download_url_t parts;
    const std::string longestPath = "http://host1/" + std::string(MaxDownloadUrlLength - 13, 'p');
    ASSERT_TRUE(ParseDownloadUrl(longestPath, parts));
    EXPECT_EQ(parts.path.size(), MaxDownloadUrlLength - 13);
    EXPECT_FALSE(ParseDownloadUrl(longestPath + "p", parts));
    EXPECT_FALSE(ParseDownloadUrl("http://host1/" + std::string(30000, 'p'), parts));
    EXPECT_FALSE(ParseDownloadUrl("http://" + std::string(100000, 'h') + "/x", parts));
    EXPECT_THROW(DownloadToBuffer("http://" + std::string(100000, 'h') + "/x", "GET", nullptr, nullptr, nullptr),
                 kovaexception_t);
}

TEST(DownloadUrl, ParseDownloadUrl_RefusesWhatThePatternRefuses)
{
    download_url_t parts;
    for (const char* url :
         {"http://host1", "http://host1:99999/x", "http://host1:123456/x", "http://ho%73t/x",
          "http://a.example\\@b.invalid/x", "http://:80/x", "http://host1:8a/x", "http://host1/a\nb", "https//host1/x"})
        EXPECT_FALSE(ParseDownloadUrl(url, parts)) << url;
}

TEST(DownloadUrl, DownloadToBuffer_RefusesUrlsOutsideTheForm)
{
    for (const char* url : {"http://host1", "HTTP://host1/x", "gopher://host1/x", "http://user:secret@host1/x"})
    {
        try
        {
            DownloadToBuffer(url, "GET", nullptr, nullptr, nullptr);
            ADD_FAILURE() << url;
        }
        catch (const kovaexception_t& e)
        {
            EXPECT_THAT(e.what(), HasSubstr("ERROR: invalid URL ["));
            EXPECT_THAT(e.what(), testing::Not(HasSubstr("secret")));
        }
    }
}

TEST_F(DownloaderTest, DownloadToBuffer_PostsABodyAndReadsTheWholeReply)
{
    std::string reply(20000, '\0');
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<char>(i * 13);
    testpeers::HttpRequest seen;
    testpeers::LoopbackPeer peer(
        [&](testpeers::PeerStream& s, int)
        {
            if (testpeers::ReadHttpRequest(s, seen))
                testpeers::WriteHttpResponse(s, 200, reply, "X-Archive: 7\r\n");
        });
    auto body = boost::make_shared<std::vector<signed char>>(5, 'b');
    auto response = boost::make_shared<std::vector<signed char>>();
    std::string headers = "X-Request-From: vantor\r\n";
    EXPECT_TRUE(DownloadToBuffer(Url(peer, "doc.xml?x=1"), "GET", body, response, &headers));
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/doc.xml?x=1");
    EXPECT_EQ(seen.body, "bbbbb");
    EXPECT_EQ(seen.headers["x-request-from"], "vantor");
    EXPECT_EQ(seen.headers["user-agent"], "InetURL/1.0");
    EXPECT_EQ(response->size(), 20000u);
    EXPECT_TRUE(Text(response) == reply);
    EXPECT_THAT(headers, testing::StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(headers, HasSubstr("\r\nX-Archive: 7\r\n"));
}

TEST_F(DownloaderTest, DownloadToBuffer_UpperCasesTheMethodAndMayLeaveTheBodyUnread)
{
    testpeers::HttpRequest seen;
    testpeers::LoopbackPeer peer(
        [&](testpeers::PeerStream& s, int)
        {
            if (testpeers::ReadHttpRequest(s, seen))
                testpeers::WriteHttpResponse(s, 404, "not here");
        });
    EXPECT_TRUE(DownloadToBuffer(Url(peer, "x"), "get", nullptr, nullptr, nullptr));
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(seen.method, "GET");
}

TEST_F(DownloaderTest, DownloadToBuffer_RetriesAResetSixTimesAndLeavesTheBufferAlone)
{
    testpeers::LoopbackPeer peer(
        [](testpeers::PeerStream& s, int)
        {
            testpeers::HttpRequest request;
            testpeers::ReadHttpRequest(s, request);
            s.ResetOnClose();
        },
        10);
    auto response = boost::make_shared<std::vector<signed char>>(3, 'k');
    EXPECT_FALSE(DownloadToBuffer(Url(peer, "x"), "GET", nullptr, response, nullptr)) << "six failures fail";
    EXPECT_EQ(peer.connections(), 6);
    EXPECT_EQ(Text(response), "kkk");
    const std::string log = Log();
    std::size_t retried = 0;
    for (auto at = log.find("(Retrying)"); at != std::string::npos; at = log.find("(Retrying)", at + 1))
        ++retried;
    EXPECT_EQ(retried, 6u) << log;
}

TEST_F(DownloaderTest, DownloadToBuffer_StopsAtAnErrorThatIsNotRetried)
{
    // A plain HTTP server reached with https: the TLS hello gets a text reply.
    testpeers::LoopbackPeer peer(
        [](testpeers::PeerStream& s, int)
        {
            s.PeekFirstByte(std::chrono::seconds(5));
            s.WriteAll("HTTP/1.1 400 Bad\r\n\r\n", 20);
        },
        10);
    auto response = boost::make_shared<std::vector<signed char>>(3, 'k');
    EXPECT_FALSE(
        DownloadToBuffer("https://127.0.0.1:" + std::to_string(peer.port()) + "/x", "GET", nullptr, response, nullptr));
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(Text(response), "kkk");
}

// A server that answers nothing is an invalid reply (12152): retried like a reset.
TEST_F(DownloaderTest, DownloadToBuffer_RetriesAServerThatAnswersNothing)
{
    testpeers::LoopbackPeer peer(
        [](testpeers::PeerStream& s, int)
        {
            testpeers::HttpRequest request;
            testpeers::ReadHttpRequest(s, request);
        },
        10);
    EXPECT_FALSE(DownloadToBuffer(Url(peer, "x"), "GET", nullptr, nullptr, nullptr));
    EXPECT_EQ(peer.connections(), 6);
    EXPECT_THAT(Log(), HasSubstr("HttpSendRequest: Error 12152 (Retrying)"));
}

// A certificate the client does not trust (12045) is sent once more within the same attempt, and the attempt is
// then retried: two connections per attempt.
TEST_F(DownloaderTest, DownloadToBuffer_SendsOnceMoreAfterAnUntrustedCertificate)
{
    testpeers::TestPki pki("Untrusted Download CA");
    auto serverCtx = testpeers::MakeServerContext(pki.IssueLeaf({}), {});
    testpeers::LoopbackPeer peer([&](testpeers::PeerStream& s, int) { s.StartTls(serverCtx.get()); }, 20);
    EXPECT_FALSE(
        DownloadToBuffer("https://127.0.0.1:" + std::to_string(peer.port()) + "/x", "GET", nullptr, nullptr, nullptr));
    EXPECT_EQ(peer.connections(), 12);
    EXPECT_THAT(Log(), HasSubstr("HttpSendRequest: Failed to Send Request"));
}

// The reply's size and the whole call's time are bounded: an endless body, a body announced too large and a
// server that trickles bytes all end in a refusal well within the limits, and the buffer is left alone.
TEST_F(DownloaderTest, DownloadToBuffer_BoundsTheReplysSizeAndTheWholeTime)
{
    TheDownloadLimits().totalSeconds = 2;
    struct Case
    {
        const char* name;
        std::function<void(testpeers::PeerStream&)> serve;
    } cases[] = {
        {"endless body",
         [](testpeers::PeerStream& s)
         {
             const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
             s.WriteAll(head.data(), head.size());
             const std::string chunk(16384, 'x');
             while (s.WriteAll(chunk.data(), chunk.size()))
             {
             }
         }},
        {"announced too large",
         [](testpeers::PeerStream& s)
         {
             const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n";
             s.WriteAll(head.data(), head.size());
             s.Idle(std::chrono::seconds(10));
         }},
        {"two bytes a second",
         [](testpeers::PeerStream& s)
         {
             const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
             s.WriteAll(head.data(), head.size());
             for (int i = 0; i < 100 && s.WriteAll("ab", 2); ++i)
                 s.Idle(std::chrono::seconds(1));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testpeers::LoopbackPeer peer(
            [&](testpeers::PeerStream& s, int)
            {
                testpeers::HttpRequest request;
                if (testpeers::ReadHttpRequest(s, request))
                    c.serve(s);
            },
            10);
        auto response = boost::make_shared<std::vector<signed char>>(3, 'k');
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(DownloadToBuffer(Url(peer, "x"), "GET", nullptr, response, nullptr));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(Text(response), "kkk");
        EXPECT_EQ(peer.connections(), 1);
        peer.Stop();
    }
}

TEST(SafeDeleteTest, SafeDelete_DeletesAndClears)
{
    auto* value = new std::string("x");
    SafeDelete(value);
    EXPECT_EQ(value, nullptr);
    SafeDelete(value);
}

} // namespace
