// Drives from the mounts table, profile entries in an INI file, and recorded sounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/os/Drives.h"
#include "platform/os/Profile.h"
#include "platform/os/Sound.h"
#include "tests/support/TempDir.h"

using namespace platform::os;

// The mount points lie in a temporary folder, so the test decides which of them exist: "cd rom"
// and "dvd" are created, "gone" is not.
TEST(Drives_Test, OnlyReadableOpticalMountsCountAsCdDrives)
{
    testsupport::TempDir temp;
    std::filesystem::create_directories(temp / "cd rom");
    std::filesystem::create_directories(temp / "dvd");
    const std::string mounts = "sysfs /sys sysfs rw 0 0\n"
                               "/dev/sda1 / ext4 rw 0 0\n"
                               "/dev/sr0 " +
                               (temp / "cd\\040rom").string() +
                               " iso9660 ro 0 0\n"
                               "/dev/sr1 " +
                               (temp / "dvd").string() +
                               " udf ro 0 0\n"
                               "/dev/sr2 " +
                               (temp / "gone").string() +
                               " iso9660 ro 0 0\n"
                               "garbage\n";
    auto parsed = ParseMounts(mounts);
    // Six lines give five mounts, as "garbage" lacks the fields of an entry and is dropped. The
    // others keep their order, which makes sr0 index 2.
    ASSERT_EQ(parsed.size(), 5u);
    EXPECT_EQ(parsed[2].mountPoint, (temp / "cd rom").string()); // \040 is a space
    // Both optical file systems count, iso9660 and udf. The ext4 root is left out for its type,
    // sr2 because its folder does not exist.
    EXPECT_EQ(FindCdDriveRoots(parsed),
              (std::vector<std::string>{(temp / "cd rom").string(), (temp / "dvd").string()}));
    EXPECT_FALSE(ReadMounts().empty()); // this machine's own table parses

    // The picker's "drives": the root, then real and network mounts, never /proc or /sys.
    EXPECT_EQ(FindBrowsableMountPoints(parsed),
              (std::vector<std::string>{"/", (temp / "cd rom").string(), (temp / "dvd").string()}));
    const auto here = FindBrowsableMountPoints();
    EXPECT_EQ(here.front(), "/");
    EXPECT_EQ(std::count(here.begin(), here.end(), "/proc"), 0);
}

TEST(Profile_Test, EntriesSurviveAndKeepTheirBytes)
{
    testsupport::TempDir temp;
    const std::string path = (temp / "cfg/Vantor.ini").string();
    ProfileFile profile(path);
    // Nothing has been written yet, so a missing file yields the default instead of an error.
    EXPECT_EQ(profile.GetString("Paths", "LastPath", "none"), "none");

    struct Case
    {
        std::string section, key, value;
    };
    const std::vector<Case> cases = {
        {"Paths", "LastPath", "/media/cd rom"},
        {"Paths", "Other", "C:\\data\\x=1"},
        {"Window", "Line", "two\nlines"},
        {"Paths", "LastPath", "/mnt/\xe9t\xe9"}, // replaces the first, bytes as they are
    };
    // Four writes leave three entries, since the last one has the section and key of the first.
    for (const auto& entry : cases)
        ASSERT_TRUE(profile.WriteString(entry.section, entry.key, entry.value));
    // A second object on the same path has to take its values from the disk, not from what the
    // first one may still hold.
    ProfileFile reread(path);
    // The byte E9 followed by "t" is not valid UTF-8, so any decoding on the way would show here.
    EXPECT_EQ(reread.GetString("Paths", "LastPath", ""), "/mnt/\xe9t\xe9");
    EXPECT_EQ(reread.GetString("Paths", "Other", ""), "C:\\data\\x=1");
    EXPECT_EQ(reread.GetString("Window", "Line", ""), "two\nlines");
    // The key exists under Paths only; a lookup that ignored the section would find it.
    EXPECT_EQ(reread.GetString("Window", "LastPath", "absent"), "absent");
    // The replaced LastPath stays ahead of Other although it was written last. Backslash and
    // newline are escaped but "=" is not, so a line has to be split at its first "=".
    EXPECT_EQ(testsupport::ReadFile(path), "[Paths]\nLastPath=/mnt/\xe9t\xe9\nOther=C:\\\\data\\\\x=1\n"
                                           "[Window]\nLine=two\\nlines\n");
}

TEST(Profile_Test, FileLiesUnderTheRootsCfgFolder)
{
    // The environment belongs to the whole process, hence the unsetenv below; EXPECT, unlike
    // ASSERT, lets the test go on to it after a failure.
    setenv("TEST_KOVA_ROOT_DIR", "/tmp/kova-root", 1);
    EXPECT_EQ(GetProfileFilePath("Vantor"), "/tmp/kova-root/cfg/Vantor.ini");
    unsetenv("TEST_KOVA_ROOT_DIR");
}

TEST(Sound_Test, SoundsAreRecordedInOrder)
{
    // The record is shared by the whole process, so sounds from earlier tests have to go first.
    ClearRecordedSounds();
    PlaySystemSound("SystemStart");
    PlaySystemSound("MessageBeep:question");
    EXPECT_EQ(RecordedSounds(), (std::vector<std::string>{"SystemStart", "MessageBeep:question"}));
}
