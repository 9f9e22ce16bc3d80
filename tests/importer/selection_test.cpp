// The main dialog's selection: status and list box, the ".fti" file lists, and the file and folder picker.

#include <fstream>

#include "common/FileList.h"
#include "importer/SelectDialog.h"
#include "platform/os/Profile.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinApp.h"
#include "tests/importer/VantorDlgFixture.h"

using namespace vantortest;

// Drives the main dialog from the test thread while DoModal runs on the driver's UI thread, and
// checks how paths get into selectedPaths and how they are shown. Paths come from direct
// assignment, from .fti lists read through Open, and from the picker, which appends to what is
// already selected. A step that opens another dialog waits for it before acting on it, then waits
// for Vantor again before reading the main dialog's state. The drive test needs no dialog and
// calls ListDriveRoots directly.
TEST_F(VantorDialogTest, SelectionShowsCountsListsAndTheTooManyLine)
{
    struct Case
    {
        std::size_t count;
        std::size_t listed;
    };
    // The cases sit on both sides of the limit: 999 paths are listed one by one, while 1000 give
    // way to a single line of text. The status still counts the whole selection in both.
    for (const Case& c : {Case{999, 999}, Case{1000, 1}})
    {
        // Declared before its driver, so the driver is destroyed first and the dialog outlives it.
        auto local = std::make_unique<CVantorDlg>(nullptr, Paths{});
        for (std::size_t i = 0; i < c.count; ++i)
            local->selectedPaths.push_back("/cd/" + std::to_string(i));
        Driver localDriver;
        localDriver.Start([&] { local->DoModal(); });
        localDriver.WaitForDialog("Vantor");
        EXPECT_EQ(localDriver.Text(IDC_STATUS), std::to_string(c.count) + " Files/Folders Selected for Import");
        const Paths items = localDriver.Items(IDC_FILE_LIST);
        EXPECT_EQ(items.size(), c.listed);
        if (c.listed == 1)
        {
            EXPECT_EQ(items.front(), "Too many files to list");
        }
        localDriver.Click(IDC_EXIT);
        // The UI thread's lambda holds a reference to local, so DoModal must have returned before
        // this pass ends.
        localDriver.WaitFinished();
    }
}

TEST_F(VantorDialogTest, SaveFileListWritesTheSelectionOrTheFailuresAndOpenReadsItBack)
{
    // 4 + 700 = 704 characters. With the space in the first path and an order that is not
    // alphabetical, a cut, split or sorted list would show below.
    const std::string longPath = "/cd/" + std::string(700, 'x');
    dialog->selectedPaths = {"/cd/b b", longPath, "/cd/a"};
    Start(*dialog);

    driver.Click(IDC_SAVE_FILE_LIST);
    driver.WaitForDialog("Save As");
    driver.AnswerFileDialog(IDOK, {(data.path() / "list").string()}); // saved as list.fti
    driver.WaitForDialog("Vantor");
    EXPECT_EQ(testsupport::ReadFile(data.path() / "list.fti"), "/cd/b b\n" + longPath + "\n/cd/a\n");

    // Emptied first, so the paths checked after Open can only have come from the file.
    driver.Click(IDC_CLEAR_IMPORT_LIST);
    EXPECT_EQ(driver.Text(IDC_STATUS), "No Files/Folders Selected for Import");
    EXPECT_FALSE(driver.Enabled(IDC_IMPORT));
    const std::string notFti = testsupport::WriteFile(data.path() / "other.txt", "/cd/z\n").string();
    driver.Click(IDC_OPEN_FILE_LIST);
    driver.WaitForDialog("Open");
    driver.AnswerFileDialog(IDOK, {(data.path() / "list.fti").string(), notFti});
    driver.WaitForDialog("Warning"); // other.txt has no ".fti" ending
    // Cancel here leaves out other.txt alone: /cd/z is missing below, but the three paths of
    // list.fti are there.
    driver.Click(IDCANCEL);
    driver.WaitForDialog("Vantor");
    // The test thread reads selectedPaths directly, so the UI thread must be done with the click
    // first.
    driver.WaitIdle();
    EXPECT_EQ(dialog->selectedPaths, (Paths{"/cd/b b", longPath, "/cd/a"}));
    EXPECT_EQ(driver.Items(IDC_FILE_LIST), dialog->selectedPaths);
    EXPECT_TRUE(driver.Enabled(IDC_IMPORT));

    // The same list through the command line's reader gives the same paths in the same order.
    Paths viaOption;
    ASSERT_TRUE(ReadFileList((data.path() / "list.fti").string(), viaOption, FileListFailure::Silent));
    EXPECT_EQ(viaOption, dialog->selectedPaths);

    // With failures, the failures are what is saved.
    {
        // The dialog is live on its own thread. The block frees the lock before Save is clicked,
        // so a handler that takes it can go on.
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        // The selection still holds three paths, so the one-line file shows that failures replace
        // it and are not added to it.
        dialog->failedPaths = {"/cd/failed"};
    }
    driver.Click(IDC_SAVE_FILE_LIST);
    driver.WaitForDialog("Save As");
    driver.AnswerFileDialog(IDOK, {(data.path() / "failed.fti").string()});
    driver.WaitForDialog("Vantor");
    driver.WaitIdle();
    EXPECT_EQ(testsupport::ReadFile(data.path() / "failed.fti"), "/cd/failed\n");
    Exit();
}

TEST_F(VantorDialogTest, PickerReturnsSelectedEntriesByTheirRealNames)
{
    // The space also ends the second hex escape; a 1 straight after it would be read as part of
    // the number.
    const std::string odd = "IM\xE9\xFF 1"; // not UTF-8: the picker must hand back these very bytes
    MakeFile("pick/" + odd);
    MakeFile("pick/a.dcm");
    MakeFile("pick/.hidden");
    MakeFile("pick/sub/inner.dcm");
    const std::string folder = (data.path() / "pick").string();
    // Stored before the dialog starts, because the picker opens in the folder it finds here.
    platform::os::ProfileFile(platform::os::GetProfileFilePath(AfxGetAppName()))
        .WriteString("Paths", "LastPath", folder);
    Start(*dialog);

    driver.Click(IDC_SELECT);
    driver.WaitForDialog(IDD_SELECT_DIALOG);
    EXPECT_EQ(driver.Text(IDC_SEL_FOLDER), folder);
    // IM sorts before a.dcm by byte value: 'I' is 0x49, 'a' is 0x61.
    EXPECT_EQ(driver.Items(IDC_SEL_ITEMS), (Paths{"sub/", odd, "a.dcm"})); // folders first, no dot entries
    driver.SelectList(IDC_SEL_ITEMS, {0, 1, 2});
    driver.Click(IDOK);
    driver.WaitForDialog("Vantor");
    driver.WaitIdle();
    // The slash that marks a folder in the list is not part of the path taken: "sub/" becomes
    // folder + "/sub".
    EXPECT_EQ(dialog->selectedPaths, (Paths{folder + "/sub", folder + "/" + odd, folder + "/a.dcm"}));
    EXPECT_TRUE(driver.Enabled(IDC_IMPORT));

    // Nothing selected: the folder shown; a double-click goes into a folder, and on a file takes that file.
    driver.Click(IDC_SELECT);
    driver.WaitForDialog(IDD_SELECT_DIALOG);
    driver.DoubleClickList(IDC_SEL_ITEMS, 0);
    driver.WaitUntil([&] { return driver.Text(IDC_SEL_FOLDER) == folder + "/sub"; }, "the picker went into sub");
    driver.Click(IDOK);
    driver.WaitForDialog("Vantor");
    driver.WaitIdle();
    EXPECT_EQ(dialog->selectedPaths.back(), folder + "/sub");
    // The profile file is read afresh, so this sees what the picker wrote. The next picker
    // therefore starts in sub, and Up leads back to folder.
    EXPECT_EQ(
        platform::os::ProfileFile(platform::os::GetProfileFilePath(AfxGetAppName())).GetString("Paths", "LastPath", ""),
        folder + "/sub");

    driver.Click(IDC_SELECT);
    driver.WaitForDialog(IDD_SELECT_DIALOG);
    driver.Click(IDC_SEL_UP);
    driver.WaitUntil([&] { return driver.Text(IDC_SEL_FOLDER) == folder; }, "the picker went up");
    // Item 2 is a.dcm in the order checked above; the double-click closes the picker without OK.
    driver.DoubleClickList(IDC_SEL_ITEMS, 2);
    driver.WaitForDialog("Vantor");
    driver.WaitIdle();
    EXPECT_EQ(dialog->selectedPaths.back(), folder + "/a.dcm");

    // The drive list: each mounted file system by its mount point; "/" comes first.
    driver.Click(IDC_SELECT);
    driver.WaitForDialog(IDD_SELECT_DIALOG);
    driver.Click(IDC_SEL_DRIVES);
    driver.WaitUntil([&] { return driver.Text(IDC_SEL_FOLDER) == "Drives"; }, "the drive list");
    EXPECT_EQ(driver.Items(IDC_SEL_ITEMS).front(), "/");
    driver.SelectList(IDC_SEL_ITEMS, {0});
    driver.Click(IDOK);
    driver.WaitForDialog("Vantor");
    driver.WaitIdle();
    // Here the slash is the whole path and has to stay, unlike the one after "sub/".
    EXPECT_EQ(dialog->selectedPaths.back(), "/");

    // Cancel adds nothing.
    const std::size_t before = dialog->selectedPaths.size();
    driver.Click(IDC_SELECT);
    driver.WaitForDialog(IDD_SELECT_DIALOG);
    driver.Click(IDCANCEL);
    driver.WaitForDialog("Vantor");
    driver.WaitIdle();
    EXPECT_EQ(dialog->selectedPaths.size(), before);
    Exit();
}

TEST_F(VantorDialogTest, OpenFileListTakesALargeSelectionWholeAndInOrder)
{
    Paths lists;
    Paths expected;
    for (int i = 0; i < 300; ++i)
    {
        // Starting at 1000 keeps the numbers at four digits, so list1000.fti to list1299.fti have
        // the same order by name as by number.
        const std::string name = "list" + std::to_string(1000 + i) + ".fti";
        lists.push_back(testsupport::WriteFile(data.path() / name, "/cd/" + std::to_string(i) + "\n").string());
        expected.push_back("/cd/" + std::to_string(i));
    }
    Start(*dialog);
    driver.Click(IDC_OPEN_FILE_LIST);
    driver.WaitForDialog("Open");
    driver.AnswerFileDialog(IDOK, lists);
    driver.WaitForDialog("Vantor");
    driver.WaitIdle();
    EXPECT_EQ(dialog->selectedPaths, expected);
    Exit();
}

TEST(SelectDialog_Drives, ListsRootFirstAndOnlyRealFileSystems)
{
    const auto roots = ListDriveRoots();
    // Stops the test here, since front() on an empty container is undefined.
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front(), "/");
    for (const auto& root : roots)
    {
        EXPECT_NE(root, "/proc");
        EXPECT_NE(root, "/sys");
    }
}
