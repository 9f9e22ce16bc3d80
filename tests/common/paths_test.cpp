#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/KovaPaths.h"
#include "common/ScopeGuards.h"
#include "common/SharedFile.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;
namespace fs = std::filesystem;
using testsupport::TempDir;

namespace
{

// Sets or clears TEST_KOVA_ROOT_DIR for one scope.
class RootOverride
{
public:
    explicit RootOverride(const char* value)
    {
        if (const char* old = std::getenv("TEST_KOVA_ROOT_DIR"))
            m_old = old, m_hadOld = true;
        value ? setenv("TEST_KOVA_ROOT_DIR", value, 1) : unsetenv("TEST_KOVA_ROOT_DIR");
    }
    ~RootOverride() { m_hadOld ? setenv("TEST_KOVA_ROOT_DIR", m_old.c_str(), 1) : unsetenv("TEST_KOVA_ROOT_DIR"); }

private:
    std::string m_old;
    bool m_hadOld = false;
};

} // namespace

TEST(KovaPaths, ModuleBaseName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/vantor/bin/vantor", "vantor"},
        {"/opt/vantor/bin/Vantor.exe", "Vantor"},
        {"/x/archive.tar.gz", "archive.tar"},
        {"plain", "plain"},
        {"/dir.d/noext", "noext"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(GetModuleBaseName(path), expected) << path;
}

TEST(KovaPaths, RootIsParentOfProgramFolderUnlessOverridden)
{
    RootOverride noOverride(nullptr);
    EXPECT_EQ(GetRootPath("log/", "/apps/vantor/bin/vantor"), "/apps/vantor/log/");
    EXPECT_EQ(GetLogFilePath("/apps/vantor/bin/vantor"), "/apps/vantor/log/vantor");
    EXPECT_EQ(GetConfigFilePath("/apps/vantor/bin/vantor"), "/apps/vantor/cfg/KovaConfiguration.xml");
    EXPECT_EQ(GetRootPath("log/", "vantor"), "vantor/log/") << "a path without a folder is its own root";

    const fs::path program = GetModuleFilePath();
    ASSERT_TRUE(program.is_absolute());
    EXPECT_EQ(GetCacheFolderPath(), program.parent_path().parent_path().string() + "/cache/");
}

TEST(KovaPaths, EnvironmentOverridesRoot)
{
    RootOverride override("/data/root");
    EXPECT_EQ(GetCacheFolderPath(), "/data/root/cache/");
    EXPECT_EQ(GetLogFilePath("/apps/vantor/bin/vantor"), "/data/root/log/vantor");
}

TEST(KovaPaths, CreateDirectoryTree)
{
    TempDir tmp;
    const std::string base = tmp.path().string();

    EXPECT_TRUE(CreateDirectoryTree(base + "/a/b/c/"));
    EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));

    EXPECT_TRUE(CreateDirectoryTree(base + "/x/y/file.txt"));
    EXPECT_TRUE(fs::is_directory(base + "/x/y"));
    EXPECT_FALSE(fs::exists(base + "/x/y/file.txt"));

    EXPECT_TRUE(CreateDirectoryTree(base + "/a/b/c/")) << "existing folders are fine";

    testsupport::WriteFile(base + "/blocker", "");
    EXPECT_FALSE(CreateDirectoryTree(base + "/blocker/inside/")) << "a file where a folder should be";

    EXPECT_FALSE(CreateDirectoryTree("relative/path/"));
    EXPECT_FALSE(CreateDirectoryTree(""));
}

TEST(KovaPaths, ThreadNameIsCutToFifteenCharacters)
{
    SetThreadName(-1, "KovaFileListThread");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "KovaFileListThr");
}

TEST(SharedFile, MissingFileGivesEmptyHandle)
{
    EXPECT_FALSE(OpenSharedFile("/nonexistent/folder/file", "rb"));
    TempDir tmp;
    testsupport::WriteFile(tmp / "f", "abcdef");
    auto file = OpenSharedFile((tmp / "f").string(), "rb");
    ASSERT_TRUE(file);
    char buffer[8] = {};
    EXPECT_EQ(ReadSharedFile(file, buffer, 4), 4u);
    EXPECT_EQ(ReadSharedFile(file, buffer, 8), 2u);
    EXPECT_EQ(ReadSharedFile({}, buffer, 8), 0u);
}

namespace
{
struct Counted
{
    static int alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;
} // namespace

TEST(ScopeGuards, FreeWhatTheVariableHoldsAtScopeEnd)
{
    Counted* kept = nullptr;
    {
        Counted* object = new Counted;
        TScopeDelete<Counted> guard(&object);
        Counted* handedOver = object;
        object = nullptr; // handed over: the guard leaves it alone
        kept = handedOver;
    }
    EXPECT_EQ(Counted::alive, 1);
    {
        TScopeDelete<Counted> guard(&kept);
    }
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(kept, nullptr);

    {
        Counted* array = new Counted[3];
        TScopeDeleteA<Counted> guard(&array);
        EXPECT_EQ(Counted::alive, 3);
    }
    EXPECT_EQ(Counted::alive, 0);

    char* nulled = new char[4];
    delete[] nulled;
    nulled = nullptr;
    {
        TScopeDeleteA<char> guard(&nulled); // set to null before the scope ends: frees nothing
    }
    {
        char* block = static_cast<char*>(std::malloc(16));
        TScopeFree<char> guard(&block);
    }
}
