// The network settings file: defaults, every key, and values it must refuse.

#include <gtest/gtest.h>

#include "common/Downloader.h"
#include "common/KovaException.h"
#include "common/network/BlockSock.h"
#include "common/network/NetworkSettings.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;

namespace
{

TEST(NetworkSettings, ParseNetworkSettings_DefaultsWhenEmpty)
{
    auto settings = ParseNetworkSettings("", "/opt/vantor/cfg");
    EXPECT_EQ(settings.socketTimeoutSeconds, 300);
    // The default anchor is a file name placed under the directory given as second argument.
    EXPECT_EQ(settings.trustAnchorPath, "/opt/vantor/cfg/kova-trust-anchor.pem");
    EXPECT_TRUE(settings.verifyHostName);
    EXPECT_EQ(settings.v25CipherKey, "Hq7TzWm2Lc9RxPb4Ks1NdYf6");
    // With no host list in the file, the fallback is refused.
    EXPECT_FALSE(settings.AllowsV25Fallback("archive1"));
    // 256 MiB, that is 256 * 1024 * 1024.
    EXPECT_EQ(settings.imageServerMaxObjectBytes, 268435456u);
}

TEST(NetworkSettings, ParseNetworkSettings_ReadsEveryKey)
{
    // One text mixes the forms the parser must take: a comment line, a CRLF ending, spaces around
    // values, a list with a trailing comma, and an unknown key that must not raise.
    auto settings = ParseNetworkSettings("# comment\n"
                                         "socket_timeout_seconds = 30\r\n"
                                         "tls_trust_anchor = anchors/site.pem\n"
                                         "tls_verify_host = no\n"
                                         "v25_cipher_key = 0123456789abcdefghijklmn\n"
                                         "v25_fallback_hosts = Archive1, archive2.example.org ,\n"
                                         "image_server_max_object_bytes = 1048576\n"
                                         "download_max_bytes = 65536\n"
                                         "download_total_seconds = 9\n"
                                         "unknown_key = kept for later\n",
                                         "/opt/vantor/cfg");
    EXPECT_EQ(settings.socketTimeoutSeconds, 30);
    // A relative path is joined to the configuration directory; the absolute one in the last check
    // is kept as it stands.
    EXPECT_EQ(settings.trustAnchorPath, "/opt/vantor/cfg/anchors/site.pem");
    EXPECT_FALSE(settings.verifyHostName);
    EXPECT_EQ(settings.v25CipherKey, "0123456789abcdefghijklmn");
    EXPECT_EQ(settings.imageServerMaxObjectBytes, 1048576u);
    EXPECT_EQ(settings.downloadMaxBytes, 65536u);
    EXPECT_EQ(settings.downloadTotalSeconds, 9);
    // Host names match without regard to case in either direction: the list says Archive1 and the
    // query archive1, then the other way round for archive2. A lone * admits a host that is not
    // named.
    EXPECT_TRUE(settings.AllowsV25Fallback("archive1"));
    EXPECT_TRUE(settings.AllowsV25Fallback("ARCHIVE2.example.org"));
    EXPECT_FALSE(settings.AllowsV25Fallback("archive3"));
    EXPECT_TRUE(ParseNetworkSettings("v25_fallback_hosts = *", "/c").AllowsV25Fallback("any"));
    EXPECT_EQ(ParseNetworkSettings("tls_trust_anchor = /etc/ssl/a.pem", "/c").trustAnchorPath, "/etc/ssl/a.pem");
}

TEST(NetworkSettings, ParseNetworkSettings_RefusesUnusableValuesWithoutEchoingTheKey)
{
    for (const char* text : {"socket_timeout_seconds = 0", "socket_timeout_seconds = ten", "no equals sign",
                             "image_server_max_object_bytes = 0", "download_max_bytes = -1",
                             "download_total_seconds = 0", "v25_cipher_key = abc",
                             "v25_cipher_key = " // 57 characters
                             "012345678901234567890123456789012345678901234567890123456"})
    {
        try
        {
            ParseNetworkSettings(text, "/c");
            // Non-fatal, so the loop still tries the remaining texts.
            ADD_FAILURE() << text;
        }
        catch (const kovaexception_t& e)
        {
            // Only the 57-character key contains this run of digits, so this is the case where an
            // echoed key would show.
            EXPECT_EQ(std::string(e.what()).find("0123456789"), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
        }
    }
}

TEST(NetworkSettings, LoadNetworkSettings_ReadsTheFileUnderTheRoot)
{
    testsupport::TempDir root;
    testsupport::WriteFile(root / "cfg/network.conf",
                           "socket_timeout_seconds = 12\ndownload_max_bytes = 1000\ndownload_total_seconds = 7\n");
    testsupport::WriteFile(root / "cfg/kova-trust-anchor.pem", "PEM TEXT");
    // The variable must lead both calls to the temporary root, since the program path they are
    // given points to a directory that is not used.
    setenv("TEST_KOVA_ROOT_DIR", root.path().c_str(), 1);
    auto settings = LoadNetworkSettings("/unused/bin/vantor");
    // Unlike the load above, which returns a value, this fills the process-wide settings, the
    // socket time-out and the download limits.
    InitNetworkSettings("/unused/bin/vantor");
    unsetenv("TEST_KOVA_ROOT_DIR");
    EXPECT_EQ(TheNetworkSettings().socketTimeoutSeconds, 12);
    EXPECT_EQ(SocketTimeoutSeconds, 12);
    EXPECT_EQ(win32inet::TheDownloadLimits().maxBodyBytes, 1000u);
    EXPECT_EQ(win32inet::TheDownloadLimits().totalSeconds, 7);
    // Puts back the three globals that the initialisation changed, so tests that run later see
    // defaults.
    win32inet::TheDownloadLimits() = {};
    SocketTimeoutSeconds = DefaultSocketTimeoutSeconds;
    TheNetworkSettings() = network_settings_t{};
    // The loaded settings are a separate object, so they still hold 12 after the global was reset.
    EXPECT_EQ(settings.socketTimeoutSeconds, 12);
    EXPECT_EQ(ReadTrustAnchorPem(settings), "PEM TEXT");
    // A missing anchor file is reported when the file is read, not when the path is set.
    settings.trustAnchorPath = (root / "cfg/missing.pem").string();
    EXPECT_THROW(ReadTrustAnchorPem(settings), kovaexception_t);
}

} // namespace
