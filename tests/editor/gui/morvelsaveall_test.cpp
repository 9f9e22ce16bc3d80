// Save All as an operator meets it in Morvel's real window under Xvfb: the folder typed into the folder browser,
// a row clicked, a value typed and applied with Edit, Save All clicked, boxes answered with a click; what lands on
// disk read back by python3-pydicom.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor/BackupFolder.h"
#include "editor/MorvelDlg.h"
#include "editor/MorvelIds.h"
#include "platform/ui/MessageBox.h"
#include "tests/editor/ChangedElements.h"
#include "tests/editor/gui/MorvelWindow.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using morveltest::Changes;
using morveltest::Samples;
using uitest::Shell;

namespace
{

const std::string OriginalName = "CompressedSamples^MR1";

// The fixture folder: native files of the three transfer syntaxes, JPEG 2000 and RLE, and a dot-named file in a
// dot-named folder, each a copy of one of pydicom's samples (path relative to the folder -> sample).
const std::map<fs::path, std::string> FixtureFiles = {
    {"Study2/explicit.dcm", "MR_small.dcm"},
    {"Study2/implicit.dcm", "MR_small_implicit.dcm"},
    {"Study2/bigendian.dcm", "MR_small_bigendian.dcm"},
    {"Study2/jpeg2000.dcm", "MR_small_jp2klossless.dcm"},
    {"Study2/rle.dcm", "MR_small_RLE.dcm"},
    {".series/.IM1", "MR_small.dcm"},
};

void MakeFixtureFolder(const fs::path& folder)
{
    for (const auto& [relative, sample] : FixtureFiles)
    {
        fs::create_directories((folder / relative).parent_path());
        fs::copy_file(Samples / sample, folder / relative);
    }
}

// The folder holds the fixture files and nothing else, each as pydicom read it before.
void ExpectUntouched(const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_TRUE(entry.is_directory() || FixtureFiles.count(entry.path().lexically_relative(folder)))
            << "written into " << folder << ": " << entry.path();
    for (const auto& [relative, sample] : FixtureFiles)
        EXPECT_EQ(Changes(Samples / sample, folder / relative), "") << folder / relative;
}

class MorvelSaveAllWindow : public morveltest::MorvelWindowTest
{
protected:
    void SetUp() override
    {
        if (!fs::exists(Samples / "MR_small_RLE.dcm"))
            GTEST_SKIP() << "python3-pydicom's samples are not installed";
        // Its backup lies two levels below "/" (/tmp/Cache/Quillet/<name>/Patient1), and goes with the test.
        root = data.path() / data.path().filename() / "Patient1";
        backup = morvel::BackupFolderFor(root.string());
        MakeFixtureFolder(root);
        StartDialog(dialog, "Morvel");
    }
    void TearDown() override
    {
        MorvelWindowTest::TearDown();
        std::error_code ignored;
        fs::remove_all(backup.parent_path(), ignored);
    }

    // Load Folder: the folder's path typed into the folder browser as fast as keys go, and Enter.
    void LoadFolder(const fs::path& folder)
    {
        ClickReal(Control(IDC_LOAD_FOLDER));
        const HWND browser = driver.WaitForDialog("Browse For Folder");
        WaitShown(browser);
        TypeInto(PathField, folder.string(), 0, browser);
        driver.WaitUntil([&] { return driver.Text(PathField) == folder.string(); }, "the typed path arrived whole");
        ASSERT_EQ(Shell("xdotool key Return"), 0);
        driver.WaitForDialog(IDD_MORVEL_DIALOG);
        // The count still shows the last load's while this one reads; the list, emptied before the reading,
        // fills only once it has ended.
        const std::string count = std::to_string(FixtureFiles.size());
        driver.WaitUntil(
            [&] {
                return OnUi([&] { return view->WidgetText(Control(IDC_FILES_LOADED)); }) == count &&
                       !ListRows().empty();
            },
            "the window shows " + count + " files loaded and their elements");
    }

    // The row of a tag ("0010 | 0010") among the rows the real list shows; -1 when it shows none.
    static int RowOf(const std::vector<std::string>& rows, const std::string& tag)
    {
        for (int row = 0; row < static_cast<int>(rows.size()); ++row)
            if (rows[row].rfind(tag + " |", 0) == 0)
                return row;
        return -1;
    }
    std::vector<std::string> ListRows()
    {
        return OnUi([&] { return view->WidgetItems(Control(IDC_ELEMENT_LIST)); });
    }

    // The wheel scrolls the list until the tag's row is in sight, and a click selects it.
    void ClickRow(const std::string& tag)
    {
        const HWND list = Control(IDC_ELEMENT_LIST);
        const RECT frame = Rect(list);
        const int row = RowOf(ListRows(), tag);
        ASSERT_GE(row, 0) << "the list shows no row " << tag;
        // --sync waits for the pointer to move: step beside the point first, in case it is there already.
        const std::string x = std::to_string(frame.left + 40), y = std::to_string((frame.top + frame.bottom) / 2);
        const std::string overList = "xdotool mousemove " + x + " 0 mousemove --sync " + x + " " + y;
        std::optional<RECT> item;
        for (int step = 0; step < 60; ++step)
        {
            item = OnUi([&] { return view->ItemScreenRect(list, row); });
            ASSERT_TRUE(item.has_value());
            // Below the header, above a horizontal scroll bar.
            if (item->top >= frame.top + 25 && item->bottom <= frame.bottom - 25)
                break;
            ASSERT_EQ(Shell(overList + " click " + (item->top < frame.top + 25 ? "4" : "5")), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ClickAt(RECT{frame.left + 20, item->top, frame.left + 60, item->bottom});
        const std::string group = tag.substr(0, 4), element = tag.substr(7, 4);
        driver.WaitUntil([&] { return driver.Text(IDC_GROUP) == group && driver.Text(IDC_ELEMENT) == element; },
                         "the click selected " + tag);
    }

    // The value typed into Value and applied with Edit: the row of the tag shows it.
    void EditValue(const std::string& tag, const std::string& value)
    {
        ClickRow(tag);
        TypeInto(IDC_VALUE, value, 10);
        driver.WaitUntil([&] { return driver.Text(IDC_VALUE) == value; }, "the typed value arrived whole");
        ClickReal(Control(IDC_EDIT));
        driver.WaitUntil(
            [&]
            {
                const auto rows = ListRows();
                const int row = RowOf(rows, tag);
                const std::string shown = row < 0 ? "" : rows[row];
                return shown.size() > value.size() &&
                       shown.compare(shown.size() - value.size() - 3, std::string::npos, " | " + value) == 0;
            },
            "the list shows the new value of " + tag);
    }

    // Save All refused: its box, as the window shows it, once answered with a click on OK.
    std::string RefusedSaveAll()
    {
        ClickReal(Control(IDC_SAVE_ALL));
        const HWND box = driver.WaitForDialog(0u);
        WaitShown(box);
        const std::string shown =
            OnUi([&] { return view->WidgetText(Control(platform::ui::MessageBoxTextId, box)); }).value_or("");
        // The window shows the whole text: its lines as the box breaks them, none cut.
        const std::string text = driver.Text(platform::ui::MessageBoxTextId);
        EXPECT_EQ(WithoutLineBreaks(shown), WithoutLineBreaks(text));
        EXPECT_EQ(Differences(box), std::vector<std::string>{});
        ClickReal(Control(IDOK, box));
        driver.WaitForDialog(IDD_MORVEL_DIALOG);
        driver.WaitUntil([&] { return platform::ui::OpenModals().size() == 1; }, "the box closed");
        return text;
    }

    // Text without its line breaks and blanks, which a box that breaks a line may move.
    static std::string WithoutLineBreaks(std::string text)
    {
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == ' '; }), text.end());
        return text;
    }

    static constexpr int PathField = 1152;
    testsupport::TempDir data;
    fs::path root, backup;
    morvel::CMorvelDlg dialog{{"morvel"}};
};

} // namespace

TEST_F(MorvelSaveAllWindow, ThreeRoundsKeepThePixelDataOfEverySyntaxAndBackUpTheDotFile)
{
    LoadFolder(root);
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round's name has another length, so the pixel data move in every file written.
        const std::string name = "ROUND^" + std::string(std::size_t(round) * 2, 'X');
        EditValue("0010 | 0010", name);

        std::map<fs::path, std::uintmax_t> sizes;
        for (const auto& [relative, sample] : FixtureFiles)
            sizes[relative] = fs::file_size(root / relative);
        ClickReal(Control(IDC_SAVE_ALL));
        // Written once every file took the new name's length; a box (a refusal, a failed write) fails the wait.
        driver.WaitUntil(
            [&]
            {
                std::error_code replacing;
                for (const auto& [relative, size] : sizes)
                    if (fs::file_size(root / relative, replacing) == size)
                        return false;
                return true;
            },
            "Save All rewrote every file");
        driver.WaitIdle();
        EXPECT_EQ(platform::ui::OpenModals().size(), 1u);

        for (const auto& [relative, sample] : FixtureFiles)
            EXPECT_EQ(Changes(Samples / sample, root / relative),
                      "(0010,0010) PatientName: " + OriginalName + " -> " + name + "\n")
                << relative;
    }
    // The backup holds every file as it was before the first round, the dot-named one too.
    ExpectUntouched(backup);
    EXPECT_TRUE(driver.MessageBoxes().empty());
}

TEST_F(MorvelSaveAllWindow, RefusesARootHoldingItsBackupAndAFolderSwappedForALink)
{
    const fs::path outside = data.path() / "outside";
    MakeFixtureFolder(outside);
    const fs::path moved = root.string() + ".moved";
    struct Refusal
    {
        std::string what;
        std::function<void()> afterEdit;
        std::string shown;
        fs::path unchanged;
    };
    const Refusal refusals[] = {
        // The backup folder's parent leads into the root, as it would for "/" or "/Images".
        {"a root that would hold its own backup",
         [&]
         {
             fs::create_directories(backup.parent_path().parent_path());
             fs::create_directory_symlink(root, backup.parent_path());
         },
         "The backup folder of " + root.string() + " would be " + backup.string() +
             ", inside the folder itself: Save All needs a folder at least two levels deep, as /Images/Archive. "
             "No file was written.",
         root},
        {"the loaded folder swapped for a link to a folder outside its tree",
         [&]
         {
             fs::rename(root, moved);
             fs::create_directory_symlink(outside, root);
         },
         "The folder " + root.string() +
             " is no longer the folder that was loaded (it was moved, removed or replaced by a link). "
             "No file was written.",
         moved},
    };
    for (const Refusal& refusal : refusals)
    {
        SCOPED_TRACE(refusal.what);
        LoadFolder(root);
        EditValue("0010 | 0010", "NEW^NAME");
        refusal.afterEdit();
        EXPECT_EQ(RefusedSaveAll(), refusal.shown);
        ExpectUntouched(refusal.unchanged);
        ExpectUntouched(outside);
        EXPECT_FALSE(fs::exists(backup)) << "a backup was made";
        std::error_code ignored;
        fs::remove(backup.parent_path(), ignored); // the link of the first case
    }
}

namespace
{

// A small tmpfs mounted on a folder for the life of the object; unmounted and its folder removed after.
class SmallDisk
{
public:
    explicit SmallDisk(const fs::path& folder) : m_folder(folder)
    {
        fs::create_directories(folder);
        m_mounted = Shell("mount -t tmpfs -o size=16k tmpfs '" + folder.string() + "'") == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            Shell("umount '" + m_folder.string() + "'");
        std::error_code ignored;
        fs::remove(m_folder, ignored);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }

private:
    fs::path m_folder;
    bool m_mounted = false;
};

} // namespace

TEST_F(MorvelSaveAllWindow, ABackupThatFillsItsDiskSaysSoAndWritesNothing)
{
    // The backup folder's parent on a disk of 16 KiB: the fixture's files need several times that.
    const SmallDisk disk(backup.parent_path());
    if (!disk.Mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (mount needs root)";
    LoadFolder(root);
    EditValue("0010 | 0010", "NEW^NAME");
    EXPECT_EQ(RefusedSaveAll(), "The backup copy of " + root.string() + " to " + backup.string() +
                                    " failed: the disk that holds it is full (No space left on device). "
                                    "No file was written.");
    ExpectUntouched(root);
    EXPECT_FALSE(fs::exists(backup)) << "the half-made backup was left";
}
