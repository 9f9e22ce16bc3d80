/*
 * Loads small XML files through CKovaCFG and checks the values, the defaults, the failures and the
 * warning about file permissions. The fixture points TEST_KOVA_ROOT_DIR at a temporary folder
 * before each test and puts the old value back afterwards, so Load finds the file that WriteConfig
 * or the test itself placed there. Load only returns false on failure and prints nothing; the
 * reason can be asked for with getError. Tests that look at output capture it around Load alone.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/KovaCfg.h"
#include "common/KovaLog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempDir.h"

namespace
{

using brelam::kova::CKovaCFG;

// A root folder of our own (TEST_KOVA_ROOT_DIR) with the configuration file at cfg/KovaConfiguration.xml.
class CKovaCFG_File : public testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::LogCapture::Path(); // the log opened, so that anything Load logs reaches stdout and the file
        if (const char* old = std::getenv("TEST_KOVA_ROOT_DIR"))
            m_oldRoot = old;
        // The environment belongs to the whole process, so the old value is saved above before
        // this line replaces it.
        setenv("TEST_KOVA_ROOT_DIR", m_root.path().c_str(), 1);
    }
    void TearDown() override
    {
        // Empty text means that there was nothing to put back, so the variable is removed and not
        // left pointing at this test's folder.
        if (m_oldRoot.empty())
            unsetenv("TEST_KOVA_ROOT_DIR");
        else
            setenv("TEST_KOVA_ROOT_DIR", m_oldRoot.c_str(), 1);
    }

    std::filesystem::path ConfigPath() const { return m_root / "cfg/KovaConfiguration.xml"; }
    std::filesystem::path WriteConfig(const std::string& text, mode_t mode = 0600)
    {
        const auto path = testsupport::WriteFile(ConfigPath(), text);
        // chmod sets exactly these bits, whatever the umask left on the new file. With the default
        // 0600 only the owner can read it, so tests about other things do not meet the permission
        // warning.
        chmod(path.c_str(), mode);
        return path;
    }

    // Load fails with nothing on stdout or stderr: the caller reports.
    static void ExpectLoadFailsQuietly(CKovaCFG& cfg)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cfg.Load("Vantor"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }

    testsupport::TempDir m_root;
    std::string m_oldRoot;
};

TEST_F(CKovaCFG_File, GettersGiveTheDefaultForWhatIsMissing)
{
    struct Case
    {
        const char* xml;
        const char* location;
        const char* user;
        const char* password;
    };
    // An absent attribute gives the default, while one that is present but empty gives empty text.
    // The root element may have another name, but database must be spelled in lower case and sit
    // directly below the root. Of two database elements the first one counts, even for an
    // attribute it lacks.
    const Case cases[] = {
        {"<kovaconfiguration><database location=\"srv@kova\" user=\"u\" password=\"p\"/></kovaconfiguration>",
         "srv@kova", "u", "p"},
        {"<kovaconfiguration><database location=\"srv@kova\" password=\"p\"/></kovaconfiguration>", "srv@kova",
         "(user)", "p"},
        {"<kovaconfiguration><database location=\"\" user=\"\"/></kovaconfiguration>", "", "", "(password)"},
        {"<settings><database location=\"other@root\"/></settings>", "other@root", "(user)", "(password)"},
        {"<kovaconfiguration><cachefolder path=\"/c\"/></kovaconfiguration>", "(location)", "(user)", "(password)"},
        {"<kovaconfiguration><Database user=\"case\"/><x><database user=\"deep\"/></x></kovaconfiguration>",
         "(location)", "(user)", "(password)"},
        {"<kovaconfiguration><database user=\"first\"/><database user=\"second\"/></kovaconfiguration>", "(location)",
         "first", "(password)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        WriteConfig(c.xml);
        CKovaCFG cfg;
        ASSERT_TRUE(cfg.Load("Vantor"));
        // The defaults stand in parentheses, which no value in the table does, so a fallback
        // cannot be mistaken for text from the file.
        EXPECT_EQ(cfg.GetDatabaseLocation("(location)"), c.location);
        EXPECT_EQ(cfg.GetDatabaseUser("(user)"), c.user);
        EXPECT_EQ(cfg.GetDatabasePassword("(password)"), c.password);
    }

    CKovaCFG empty;
    EXPECT_EQ(empty.GetDatabaseLocation("d"), "d");
    EXPECT_EQ(empty.GetDatabasePassword(""), "");
    EXPECT_FALSE(empty.getRoot()); // the getters create nothing
}

TEST_F(CKovaCFG_File, LoadFillsAMissingCacheFolderInMemoryOnly)
{
    const std::string text = "<kovaconfiguration><database location=\"s@d\"/></kovaconfiguration>";
    const auto path = WriteConfig(text);
    CKovaCFG cfg;
    ASSERT_TRUE(cfg.Load("Vantor"));
    // The paths are compared as text, so the doubled slash has to match as well. The last part is
    // the name passed to Load.
    EXPECT_EQ(cfg.CacheFolder(""), m_root.path().string() + "/cache//Vantor");
    EXPECT_EQ(cfg.getRoot()->getChildren("cachefolder").size(), 1u);
    // The folder was added to the tree in memory; the file must keep its text byte for byte.
    EXPECT_EQ(testsupport::ReadFile(path), text);

    // Replaces the same file, now with a path of its own, which Load must leave as it is.
    WriteConfig("<kovaconfiguration><cachefolder path=\"/srv/cache\"/></kovaconfiguration>");
    CKovaCFG kept;
    ASSERT_TRUE(kept.Load("Vantor"));
    EXPECT_EQ(kept.CacheFolder(""), "/srv/cache");
}

TEST_F(CKovaCFG_File, CacheFolderReadsWithEmptyTextAndWritesOtherwise)
{
    CKovaCFG cfg;
    // Even this read builds the kovaconfiguration root and a cachefolder element below it, unlike
    // the database getters, which leave getRoot() null.
    EXPECT_EQ(cfg.CacheFolder(""), "");
    ASSERT_TRUE(cfg.getRoot());
    EXPECT_EQ(cfg.getRoot()->getName(), "kovaconfiguration");
    ASSERT_TRUE(cfg.getRoot()->findChild("cachefolder"));
    EXPECT_EQ(cfg.CacheFolder("/a"), "/a");
    EXPECT_EQ(cfg.CacheFolder(""), "/a");
    EXPECT_EQ(cfg.CacheFolder("/b"), "/b");
    // Writing /b after /a replaced the value of the one attribute and did not add a second.
    EXPECT_EQ(cfg.getRoot()->findChild("cachefolder")->getAttributes().size(), 1u);
}

TEST_F(CKovaCFG_File, LoadFailsQuietlyOnAMissingUnreadableOrMalformedFile)
{
    struct Case
    {
        const char* what;
        void (*prepare)(const std::filesystem::path& path);
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in Case;
    // the path therefore comes in as an argument.
    const Case cases[] = {
        {"missing", [](const std::filesystem::path&) {}},
        {"folder in its place", [](const std::filesystem::path& path) { std::filesystem::create_directories(path); }},
        {"malformed",
         [](const std::filesystem::path& path) { testsupport::WriteFile(path, "<kovaconfiguration><database>"); }},
        {"empty", [](const std::filesystem::path& path) { testsupport::WriteFile(path, ""); }},
        {"unreadable",
         [](const std::filesystem::path& path)
         {
             testsupport::WriteFile(path, "<kovaconfiguration/>");
             chmod(path.c_str(), 0);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts without the cfg folder. Otherwise the directory made by the second case
        // would still occupy the file's path when the third one wants to write there.
        std::filesystem::remove_all(m_root / "cfg");
        c.prepare(ConfigPath());
        if (std::string(c.what) == "unreadable" && access(ConfigPath().c_str(), R_OK) == 0)
            continue; // running as root: mode 0 does not stop reading
        CKovaCFG cfg;
        ExpectLoadFailsQuietly(cfg);
        // A failed Load leaves an object that can still be asked: the getters fall back to their
        // defaults.
        EXPECT_EQ(cfg.GetDatabaseUser("default"), "default");
    }
}

TEST_F(CKovaCFG_File, ALargeFileIsRefusedWithItsReasonWithoutSwelling)
{
    // 100 MB of empty elements once took 8 GB (libxml2's tree and a copy of it): a configuration file is a few lines.
    std::filesystem::create_directories(ConfigPath().parent_path());
    {
        // The stream lives in a block of its own, so it is flushed and closed before the size is
        // measured and Load reads the file.
        std::ofstream file(ConfigPath(), std::ios::binary | std::ios::trunc);
        file << "<kovaconfiguration><database location=\"srv@kova\" user=\"u\" password=\"S3cr3t!\"/>";
        // One block is 4 characters times 262144, which is 1 MiB. Written 100 times it makes
        // 26214400 elements, far above the limit of 100000 named in the error.
        std::string block;
        for (int i = 0; i < (1 << 18); ++i)
            block += "<a/>";
        for (int i = 0; i < 100; ++i)
            file << block;
        file << "</kovaconfiguration>";
    }
    // The blocks alone come to exactly 100 MiB; the opening and closing text takes the file just
    // over it.
    ASSERT_GT(std::filesystem::file_size(ConfigPath()), 100u << 20);
    // Read after the file is written, so the memory used for building it is not charged to Load.
    const long before = testsupport::PeakMemoryKiB();
    CKovaCFG cfg;
    ExpectLoadFailsQuietly(cfg);
    EXPECT_EQ(cfg.getError(), "more than 100000 elements and attributes");
    // The database element stands ahead of the flood of empty ones, yet nothing of it may remain
    // after the refusal.
    EXPECT_EQ(cfg.GetDatabasePassword("(none)"), "(none)");
    // The allowance is 48 MiB in KiB, scaled by the factor for sanitizer builds. That is less than
    // half the file's size, so holding the whole text in memory would already fail here in a plain
    // build.
    EXPECT_LT(testsupport::PeakMemoryKiB() - before, 48 * 1024 * testsupport::SanitizerMemoryFactor)
        << "KiB more at the peak";
}

TEST_F(CKovaCFG_File, WarnsWithoutThePasswordWhenOthersMayReadTheFile)
{
    struct Case
    {
        const char* xml;
        mode_t mode;
        bool warns;
    };
    testsupport::LogCapture log;
    // Read permission for the group alone (0640) is enough for a warning. Mode 0600 gives none,
    // and neither does a file that others can read but that holds no password.
    const Case cases[] = {
        {"<kovaconfiguration><database password=\"S3cr3t!\"/></kovaconfiguration>", 0644, true},
        {"<kovaconfiguration><database password=\"S3cr3t!\"/></kovaconfiguration>", 0640, true},
        {"<kovaconfiguration><database password=\"S3cr3t!\"/></kovaconfiguration>", 0600, false},
        {"<kovaconfiguration><database user=\"u\"/></kovaconfiguration>", 0644, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.xml << " mode " << std::oct << c.mode);
        WriteConfig(c.xml, c.mode);
        CKovaCFG cfg;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(cfg.Load("Vantor"));
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(output.find("S3cr3t!"), std::string::npos);
        // Both sides are booleans, so a missing warning fails here just as an unwanted one does.
        EXPECT_EQ(output.find("WARN: " + ConfigPath().string()) != std::string::npos, c.warns) << output;
        // Still read: sites rely on the file as it is.
        const bool hasPassword = std::string(c.xml).find("password") != std::string::npos;
        EXPECT_EQ(cfg.GetDatabasePassword("(none)"), hasPassword ? "S3cr3t!" : "(none)");
    }
    const std::string logFile = log.Text();
    EXPECT_NE(logFile.find("WARN: " + ConfigPath().string()), std::string::npos);
    EXPECT_EQ(logFile.find("S3cr3t!"), std::string::npos);
}

} // namespace
