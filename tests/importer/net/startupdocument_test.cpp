// The start-up document of element values against loopback HTTP peers: only a 2xx reply with an XML document
// counts; a server that never answers, an error status or an error page leaves no document; the tags it sets
// are logged.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Downloader.h"
#include "common/KovaLog.h"
#include "importer/StartupDocument.h"
#include "tests/peers/HttpPeer.h"
#include "tests/peers/LoopbackPeer.h"
#include "tests/support/LogCapture.h"

using namespace brelam::kova;
using testing::HasSubstr;

namespace
{

// Names elements in three ways: a tag's element attribute, the tag name itself (tag00080050) and a
// seq's element attribute. The log is expected to list all three.
const char* const Document = R"(<values><tag element="00100020" value="12345"/><tag00080050 count="1" value0="A"/>)"
                             R"(<seq element="00081111"><item/></seq></values>)";

std::string Url(const testpeers::LoopbackPeer& peer)
{
    return "http://127.0.0.1:" + std::to_string(peer.port()) + "/values.xml";
}

} // namespace

TEST(StartupDocument, OnlyASuccessfulReplyWithXmlCounts)
{
    // These limits are shared by the whole process, so the test resets them at its end.
    win32inet::TheDownloadLimits().connectSeconds = 5;
    win32inet::TheDownloadLimits().stallSeconds = 5;
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        // When set, the peer reads the request and drops the connection without replying; the
        // row's status and body go unused, and the log reports status 0.
        bool reset;
        // Expected both as the return value and as whether the tree has a root.
        bool received;
        const char* logged;
    } cases[] = {
        {"document", 200, Document, false, true,
         "sets these elements of every imported object: 00100020 00080050 "
         "00081111"},
        {"not found", 404, Document, false, false, "was not received (HTTP status 404)"},
        {"server error page", 500, "<html><body>error</body></html>", false, false, "HTTP status 500"},
        {"not XML", 200, "plain text", false, false, "is not an XML document"},
        {"reset every time", 0, "", true, false, "was not received (HTTP status 0)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testpeers::LoopbackPeer peer(
            [&c](testpeers::PeerStream& s, int)
            {
                testpeers::HttpRequest request;
                testpeers::ReadHttpRequest(s, request);
                if (c.reset)
                    s.ResetOnClose();
                else
                    testpeers::WriteHttpResponse(s, c.status, c.body);
            },
            c.reset ? 6 : 1);
        // A new tree for each row, so a root left by the first row cannot pass for a later one's.
        xmlcc::XMLTree document;
        // Has to exist before the download, whose log lines it collects.
        const testsupport::LogCapture capture;
        EXPECT_EQ(DownloadStartupDocument(Url(peer), document), c.received);
        const std::string log = capture.Text();
        // The 404 row sends the same valid document as the 200 row, so its status alone must keep
        // the tree empty; the "plain text" row is the reverse, a good status with an unusable
        // body.
        EXPECT_EQ(document.getRoot() != nullptr, c.received);
        EXPECT_THAT(log, HasSubstr(c.logged));
    }
    win32inet::TheDownloadLimits() = {};
}

TEST(StartupDocument, ReplyStatusOfTheLastReply)
{
    // The number counts only after an HTTP version, with or without a minor part: "HTTP/2 404"
    // gives 404, but "garbage 200" gives 0, as does an empty header text.
    EXPECT_EQ(ReplyStatus("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"), 200);
    EXPECT_EQ(ReplyStatus("HTTP/2 404\r\n"), 404);
    EXPECT_EQ(ReplyStatus(""), 0);
    EXPECT_EQ(ReplyStatus("garbage 200\r\n"), 0);
}
