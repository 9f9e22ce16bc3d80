// The backup folder rule in its Linux form and the copy Save All makes before it writes anything.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "editor/BackupFolder.h"
#include "editor/FolderScan.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace morvel;

// The first folder of the root stays, the second gives way to Cache/Quillet, and whatever lies
// deeper follows unchanged. A root of only one or two levels has nothing deeper, so its own last
// name is appended instead: /Images/Archive gives /Images/Cache/Quillet/Archive. Doubled slashes,
// "." and a trailing slash count for no level.
TEST(BackupFolder, BackupFolderFor_PutsCacheQuilletAfterTheSecondLevel)
{
    struct Case
    {
        const char *root, *backup;
    };
    const Case cases[] = {
        {"/Images/Archive/Patient1/Study2", "/Images/Cache/Quillet/Patient1/Study2"},
        {"/Images/Archive/Patient1/Study2/", "/Images/Cache/Quillet/Patient1/Study2"},
        {"/Images/Archive/Patient1", "/Images/Cache/Quillet/Patient1"},
        {"/Images/Archive", "/Images/Cache/Quillet/Archive"},
        {"/Images", "/Images/Cache/Quillet/Images"}, // inside the root: refused below
        {"/", "/Cache/Quillet"},
        {"//", "/Cache/Quillet"},
        {"//Images//Archive/./Patient1/", "/Images/Cache/Quillet/Patient1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupFolderFor(c.root), c.backup) << c.root;
}

TEST(BackupFolder, BackupFolderProblem_RefusesARootThatWouldHoldItsOwnBackup)
{
    // An empty string means the root is accepted, any other text is the refusal. /Images maps to
    // /Images/Cache/Quillet/Images, which lies inside /Images, and "/" contains every path.
    for (const char* root : {"/", "//", "/Images", "/Images/", "//Images"})
        EXPECT_NE(BackupFolderProblem(root, BackupFolderFor(root)), "") << root;
    // Two levels suffice: the backup of /Images/Archive goes under /Images/Cache, beside the root.
    for (const char* root : {"/Images/Archive", "/Images/Archive/Patient1/"})
        EXPECT_EQ(BackupFolderProblem(root, BackupFolderFor(root)), "") << root;

    // Inside once links are followed: the backup's parent leads into the root.
    testsupport::TempDir dir;
    const fs::path root = dir.path() / "Archive" / "Patient1";
    fs::create_directories(root);
    // By its spelling the backup is outside the root, but Cache leads to Archive/Patient1, so it
    // would land in Archive/Patient1/Quillet/Patient1. That folder does not exist yet, so the
    // check has to resolve a path whose last parts are missing.
    fs::create_directory_symlink(root, dir.path() / "Cache");
    EXPECT_NE(BackupFolderProblem(root.string(), (dir.path() / "Cache" / "Quillet" / "Patient1").string()), "");
}

TEST(BackupFolder, CopyFolder_CopiesTheTreeWithDotNamesAndNeverTwice)
{
    testsupport::TempDir dir;
    const fs::path source = dir.path() / "Archive" / "Patient1";
    testsupport::WriteFile(source / "Study2" / "IM1", "one");
    testsupport::WriteFile(source / ".hidden", "dot");
    testsupport::WriteFile(source / ".dotfolder" / "IM9", "dot");
    const fs::path backup = dir.path() / "Cache" / "Quillet" / "Patient1";

    ASSERT_EQ(CopyFolder(source, backup), 0);
    EXPECT_EQ(testsupport::ReadFile(backup / "Study2" / "IM1"), "one");
    // Load Folder loads dot-named files, so Save All rewrites them: the backup holds them too.
    EXPECT_EQ(testsupport::ReadFile(backup / ".hidden"), "dot");
    EXPECT_EQ(testsupport::ReadFile(backup / ".dotfolder" / "IM9"), "dot");

    // A second Save All keeps the first backup, which holds the originals.
    testsupport::WriteFile(source / "Study2" / "IM1", "edited");
    // An existing destination is reported as EEXIST and left as it is, so the edited IM1 does not
    // replace the original.
    EXPECT_EQ(CopyFolder(source, backup), EEXIST);
    EXPECT_EQ(testsupport::ReadFile(backup / "Study2" / "IM1"), "one");
}

TEST(BackupFolder, CopyFolder_NeverDescendsIntoTheBackupItFills)
{
    // However the destination is spelt (a trailing "/", a doubled "/"), the copy knows it as its own output.
    testsupport::TempDir dir;
    for (const std::string tail : {"/Cache/Quillet/Images", "/Cache/Quillet/Images/", "//Cache//Quillet/Images/"})
    {
        // The tails are 21, 22 and 24 characters long, so each pass gets a root of its own and no
        // pass meets the backup of an earlier one.
        const fs::path root = dir.path() / ("Images" + std::to_string(tail.size()));
        testsupport::WriteFile(root / "IM1", "one");
        const fs::path backup = root / "Cache" / "Quillet" / "Images";
        ASSERT_EQ(CopyFolder(root, root.string() + tail), 0) << tail;
        EXPECT_EQ(testsupport::ReadFile(backup / "IM1"), "one");
        EXPECT_TRUE(fs::is_directory(backup / "Cache" / "Quillet"));
        // The copy recreates Cache/Quillet, which lies in the source, but stops at Images, its own
        // output. Descending there would copy the backup into itself again and again.
        EXPECT_FALSE(fs::exists(backup / "Cache" / "Quillet" / "Images")) << tail;
    }
}

TEST(BackupFolder, CopyFolder_ReportsAFolderItCannotCreate)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.path() / "src" / "IM1", "one");
    testsupport::WriteFile(dir.path() / "Cache", "a file where the backup's folder belongs");
    // Cache is a regular file, so no folder can be created beneath it.
    EXPECT_EQ(CopyFolder(dir.path() / "src", dir.path() / "Cache" / "Quillet"), ENOTDIR);
    EXPECT_NE(CopyFolder(dir.path() / "missing", dir.path() / "out"), 0);
}

TEST(FolderScan, LeavesOutDicomDirsSkippedExtensionsAndIndexFolders)
{
    testsupport::TempDir dir;
    const fs::path study = dir.path() / "Data" / "Study1";
    // Mixed case in the names checks that DICOMDIR and the extensions match in either case.
    for (const char* name : {"DICOMDIR", "notes.TXT", "a.dcm", "x.isindex/b.dcm", "sub/dicomdir", "c.Zip"})
        testsupport::WriteFile(study / name, "x");
    // Study10 begins with the scanned folder's name, so a scan that compared bare path prefixes
    // would wrongly include it.
    testsupport::WriteFile(dir.path() / "Data" / "Study10" / "other.dcm", "x");
    EXPECT_EQ(ScanFolder(study), std::vector<std::string>{(study / "a.dcm").string()});
}
