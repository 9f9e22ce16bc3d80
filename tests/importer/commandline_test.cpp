#include <boost/program_options/errors.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "importer/CommandLine.h"
#include "tests/support/LogCapture.h"

using namespace brelam::kova;

namespace
{

StartValues Parse(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "/opt/vantor/bin/vantor");
    return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

using Paths = std::vector<std::string>;

} // namespace

TEST(CommandLine, OptionsAndPlainPaths)
{
    const StartValues values = Parse({"-a", "--quiet", "-t", "ARCHIVE_AE", "--database", "srv@kova", "-l",
                                      "user:secret", "--filelist", "/l/list.fti", "/data/a", "/data/b"});
    EXPECT_TRUE(values.autoImport);
    EXPECT_TRUE(values.quiet);
    EXPECT_FALSE(values.cd);
    EXPECT_EQ(values.aeTitle, "ARCHIVE_AE");
    EXPECT_EQ(values.database, "srv@kova");
    EXPECT_EQ(values.login, "user:secret");
    EXPECT_EQ(values.fileList, "/l/list.fti");
    EXPECT_EQ(values.startMode, StartModeCommandLine);
    EXPECT_EQ(values.startPaths, (Paths{"/data/a", "/data/b"}));
    EXPECT_EQ(values.commandUri, "/data/a");
}

TEST(CommandLine, HelpAndErrors)
{
    const StartValues help = Parse({"--help"});
    EXPECT_TRUE(help.help);
    EXPECT_NE(help.helpText.find("/opt/vantor/bin/vantor Options"), std::string::npos) << help.helpText;
    EXPECT_NE(help.helpText.find("automatically run import"), std::string::npos);
    EXPECT_EQ(help.helpText.find("files/folders"), std::string::npos) << "hidden options stay hidden";

    EXPECT_THROW(Parse({"--no-such-option"}), boost::program_options::error);
    EXPECT_THROW(Parse({"--aetitle"}), boost::program_options::error);
    const StartValues accepted = Parse({"-s", "--vuxtest"});
    EXPECT_TRUE(accepted.startPaths.empty());
}

TEST(CommandLine, StartUris)
{
    struct Case
    {
        std::vector<const char*> arguments;
        int mode;
        const char* host;
        const char* suffix;
        const char* port;
        Paths startPaths;
        const char* apiPath;
        const char* userId;
        const char* documentUrl;
    };
    const Case cases[] = {
        {{"kovaimport://archive01:4000/%2Fdata%2Fstudy"}, 1, "archive01", "", "4000", {"/data/study"}, "", "", ""},
        {{"kovaimport://host_site2/?userid=17"}, 1, "host", "site2", "33336", {}, "", "17", ""},
        {{"kovaimport://a_b_c:7"}, 1, "a", "b", "7", {}, "", "", ""},
        {{"vuximport://url@host/api/v1"}, 3, "host", "", "33336", {}, "api/v1", "", ""},
        {{"vuximport://host:/x"}, 3, "host", "", "", {"x"}, "x", "", ""},
        {{"zqvimport://url@srv/http%3A%2F%2Fdocs%2Fa.xml", "/s/plan.zqv"},
         2,
         "srv",
         "",
         "33336",
         {},
         "",
         "",
         "http://docs/a.xml"},
        // The document URL of a zqv start is downloaded, not imported.
        {{"zqvimport://srv/http%3A%2F%2Fu%3Apw%40docs%2Fa.xml"},
         2,
         "srv",
         "",
         "33336",
         {},
         "",
         "",
         "http://u:pw@docs/a.xml"},
        {{"KOVAIMPORT://host/x"}, 0, "", "", "", {"KOVAIMPORT://host/x"}, "", "", ""},
        {{"/plain/path", "/second"}, 0, "", "", "", {"/plain/path", "/second"}, "", "", ""},
    };
    for (const auto& c : cases)
    {
        const StartValues v = Parse(c.arguments);
        const std::string label = c.arguments[0];
        EXPECT_EQ(v.startMode, c.mode) << label;
        EXPECT_EQ(v.webHost, c.host) << label;
        EXPECT_EQ(v.webHostSuffix, c.suffix) << label;
        EXPECT_EQ(v.webPort, c.port) << label;
        EXPECT_EQ(v.startPaths, c.startPaths) << label;
        EXPECT_EQ(v.webApiPath, c.apiPath) << label;
        EXPECT_EQ(v.webUserId, c.userId) << label;
        EXPECT_EQ(v.documentUrl, c.documentUrl) << label;
    }

    const StartValues schedule = Parse({"zqvimport://srv/doc", "/s/plan.zqv"});
    EXPECT_EQ(schedule.scheduleFile, "/s/plan.zqv");
    EXPECT_TRUE(schedule.clearModifyDemographics);

    const StartValues cd = Parse({"kovaimport://cd:url@host/ignored"});
    EXPECT_TRUE(cd.cd);
    EXPECT_TRUE(cd.autoImport);
    EXPECT_TRUE(cd.quiet);
    EXPECT_TRUE(cd.startPaths.empty());
    EXPECT_TRUE(cd.uriHasPath);
}

TEST(CommandLine, QueryValuesNeverReachTheLog)
{
    EXPECT_EQ(ArgumentForLog("kovaimport://h/?userid=17&session=abc"), "kovaimport://h/?userid=***&session=***");
    EXPECT_EQ(ArgumentForLog("/plain/path"), "/plain/path");
    EXPECT_EQ(ArgumentForLog("x?flag&k=v&"), "x?flag&k=***&");
    // A line break, decoded or as given, never begins a line of its own in the log.
    EXPECT_EQ(ArgumentForLog("kovaimport://h/a%0AERROR: forged"), "kovaimport://h/a\\x0AERROR: forged");
    EXPECT_EQ(ArgumentForLog("/data/a\nb"), "/data/a\\x0Ab");
}

// The path is used percent-decoded, so the log masks the decoded text: escaped query marks and the user
// information of a document URL never show.
TEST(CommandLine, SecretsBehindPercentEscapesNeverReachTheLog)
{
    EXPECT_EQ(ArgumentForLog("kovaimport://h/%3Fuserid%3D17%26password%3Dpw"),
              "kovaimport://h/?userid=***&password=***");
    EXPECT_EQ(ArgumentForLog("zqvimport://srv/http%3A%2F%2Fuser%3Apassword%40docs%2Fa.xml%3Ftoken%3Dsecret"),
              "zqvimport://srv/http://***@docs/a.xml?token=***");
    EXPECT_EQ(ArgumentForLog("zqvimport://url@srv/https://u:p@docs/a.xml"),
              "zqvimport://url@srv/https://***@docs/a.xml");
    EXPECT_EQ(ArgumentForLog("kovaimport://h/data%2F100%25 done"), "kovaimport://h/data/100% done");
    EXPECT_EQ(ArgumentForLog("/data/100%25 done"), "/data/100%25 done"); // a plain path is used as given
    EXPECT_EQ(UserIdForLog("17&password=pw"), "17");
    EXPECT_EQ(UserIdForLog("17"), "17");
}

// A start URI with a very long host or document URL is matched without a stack that grows with it.
TEST(CommandLine, LongStartUrisDoNotExhaustTheStack)
{
    const std::string longHost = "zqvimport://" + std::string(100000, 'h') + "/doc";
    const std::string longPath = "zqvimport://srv/http%3A%2F%2Fdocs%2F" + std::string(30000, 'p');
    EXPECT_EQ(Parse({longHost.c_str()}).webHost.size(), 100000u);
    EXPECT_EQ(Parse({longPath.c_str()}).documentUrl.size(), 30000u + 12);
}

// A start URI whose port no socket can use is refused as a whole, with a line that says why; the start ends there
// (nothing of it is taken as a path to import).
TEST(CommandLine, StartUriWithAnUnusablePortIsRefused)
{
    testsupport::LogCapture log;
    const StartValues v = Parse({"kovaimport://archive01:70000/x"});
    EXPECT_EQ(v.startMode, 0);
    EXPECT_EQ(v.webHost, "");
    EXPECT_TRUE(v.startPaths.empty());
    EXPECT_EQ(v.startRefusal, "the port is not a number up to 65535");
    EXPECT_THAT(log.Text(), testing::HasSubstr("ERROR: start URI refused: the port is not a number up to 65535"));
}

// Cut at its NUL, the decoded path would name another path: the URI is refused as a whole, with a line that says why,
// and the start ends there.
TEST(CommandLine, StartUriWhosePathHoldsANulIsRefused)
{
    for (const char* uri : {"kovaimport://archive01/%2Fdata%2Fstudy%00%2F..%2Fother", "vuximport://host/api%00x",
                            "zqvimport://srv/http%3A%2F%2Fdocs%2Fa.xml%00.evil"})
    {
        SCOPED_TRACE(uri);
        testsupport::LogCapture log;
        const StartValues v = Parse({uri});
        EXPECT_EQ(v.startMode, 0);
        EXPECT_EQ(v.webHost, "");
        EXPECT_EQ(v.webApiPath, "");
        EXPECT_EQ(v.documentUrl, "");
        EXPECT_TRUE(v.startPaths.empty());
        EXPECT_EQ(v.startRefusal, "its path holds a NUL character");
        EXPECT_THAT(log.Text(), testing::HasSubstr("ERROR: start URI refused: its path holds a NUL character"));
    }
}

TEST(CommandLine, LoginNeedsExactlyOneColon)
{
    std::string user = "u0", password = "p0";
    EXPECT_TRUE(SplitLogin("sa:secret", user, password));
    EXPECT_EQ(user, "sa");
    EXPECT_EQ(password, "secret");
    EXPECT_TRUE(SplitLogin(":", user, password));
    EXPECT_EQ(user, "");
    for (const char* malformed : {"nocolon", "a:b:c", ""})
        EXPECT_FALSE(SplitLogin(malformed, user, password)) << malformed;
}
