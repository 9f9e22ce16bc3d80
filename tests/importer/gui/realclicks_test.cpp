// Vantor's dialogs in a real window, played by real clicks and keys through the X server: the picker, the save
// dialog of a file list, the About box, and the main dialog's widgets read back against the model.

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "importer/SelectDialog.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorResources.h"
#include "importer/VantorWebApi.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/UiThread.h"
#include "tests/support/TempDir.h"
#include "tests/ui/gui/RealWindow.h"

using namespace brelam::kova;
using namespace uitest;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;
using Lines = std::vector<std::string>;

namespace
{

// The process works in that folder (made if missing) while the object lives.
class WorkingFolder
{
public:
    explicit WorkingFolder(const fs::path& folder) : m_before(fs::current_path())
    {
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    ~WorkingFolder()
    {
        std::error_code ignored;
        fs::current_path(m_before, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path m_before;
};

class VantorRealWindow : public RealWindowTest
{
protected:
    void SetUp() override
    {
        ::setenv("TEST_KOVA_ROOT_DIR", root.path().c_str(), 1);
        StartMode = 1;
        ImportAeTitleSource = [](std::vector<AeTitleOffer>& offers)
        {
            offers.push_back({"Main store", "VANTOR", "1", {"RECEIVE"}});
            return true;
        };
    }
    void TearDown() override
    {
        RealWindowTest::TearDown();
        ImportAeTitleSource = nullptr;
        StartMode = 0;
        ::unsetenv("TEST_KOVA_ROOT_DIR");
    }

    // The main dialog once its start-up step has run (the AE title granted, unless the test took it away).
    void StartMainDialog(CVantorDlg& dialog)
    {
        StartDialog(dialog, "Vantor");
        driver.WaitUntil([&] { return driver.Enabled(IDC_SELECT) || driver.Visible(IDC_NO_ACCESS); },
                         "the dialog finished its start-up");
        driver.WaitIdle();
    }

    // A double click on an item of a list box, where the X server shows it.
    void DoubleClickItem(HWND list, int index)
    {
        auto item = OnUi([&] { return view->ItemScreenRect(list, index); });
        ASSERT_TRUE(item.has_value()) << "item " << index << " is not on screen";
        ClickAt(*item, 2);
    }

    // A dialog that outlives the test body: a failed test leaves its dialog running until TearDown ends it.
    template <class Dialog, class... Arguments> Dialog& Own(Arguments&&... arguments)
    {
        auto dialog = std::make_unique<Dialog>(std::forward<Arguments>(arguments)...);
        Dialog& made = *dialog;
        owned.push_back(std::move(dialog));
        return made;
    }

    testsupport::TempDir root;
    std::vector<std::unique_ptr<CDialog>> owned;
};

} // namespace

TEST_F(VantorRealWindow, PickerDoubleClickOpensAFolderAndPicksAFile)
{
    testsupport::TempDir data;
    testsupport::WriteFile(data.path() / "a.dcm", "x");
    const fs::path picked = testsupport::WriteFile(data.path() / "sub" / "b.dcm", "x");
    auto& picker =
        Own<CSelectDialog>(TRUE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_ENABLESIZING, nullptr, nullptr);
    picker.m_ofn.lpstrInitialDir = data.path().string();
    StartDialog(picker, "Select Files/Folder or DICOMDIR to Import");
    const HWND list = Control(IDC_SEL_ITEMS);
    EXPECT_EQ(OnUi([&] { return view->WidgetItems(list); }), (Lines{"sub/", "a.dcm"}));

    DoubleClickItem(list, 0); // the folder opens
    driver.WaitUntil([&] { return driver.Text(IDC_SEL_FOLDER) == (data.path() / "sub").string(); },
                     "the double-clicked folder is shown");
    driver.WaitUntil([&] { return OnUi([&] { return view->WidgetItems(list); }) == Lines{"b.dcm"}; },
                     "the real list shows the folder's file");
    EXPECT_EQ(Differences(window), Lines{});

    DoubleClickItem(list, 0); // the file is picked
    driver.WaitFinished();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(PickedPaths, (Paths{picked.string()}));
}

TEST_F(VantorRealWindow, SaveFileListAsksBeforeReplacingAListNamedWithoutItsExtension)
{
    testsupport::TempDir lists;
    const fs::path existing = testsupport::WriteFile(lists.path() / "mylist.fti", "/old/path\n");
    // The dialog opens on the working folder. GTK's is never narrower than the widest folder name on that folder's
    // path, so a long name, as a deep checkout may hold, takes its buttons beyond the screen's edge.
    const WorkingFolder working(lists.path() / std::string(60, 'w'));
    auto& dialog = Own<CVantorDlg>(nullptr, Paths{"/data/a.dcm", "/data/b.dcm"});
    StartMainDialog(dialog);

    // The operator types the name without ".fti", twice: first refuses to replace the list, then agrees.
    for (const bool replace : {false, true})
    {
        SCOPED_TRACE(replace ? "replace" : "keep");
        ClickReal(Control(IDC_SAVE_FILE_LIST));
        const std::string saveDialog = WaitForXWindow("Save As");
        ASSERT_FALSE(saveDialog.empty()) << "no save dialog";
        // The name typed into the name field along the dialog's top, then its Save button. GTK may not have given
        // the field the keyboard yet, and drops a click that comes while it still checks the typed name (Save is
        // insensitive meanwhile, and each key begins the check again): a user clicks Save again, as long as the
        // dialog is there, and once types the name over what the field holds.
        auto boxOpen = [&]
        {
            for (const auto& modal : platform::ui::OpenModals())
                if (modal.caption == "Confirm Save As")
                    return true;
            return false;
        };
        for (int attempt = 0; attempt < 5 && !boxOpen(); ++attempt)
        {
            if (Output("xdotool search --onlyvisible --name '^Save As$'").find(saveDialog) == std::string::npos)
                break;
            if (attempt == 0 || attempt == 2)
            {
                ClickInXWindowFromCorner(saveDialog, 100, BottomRightOnScreen(saveDialog).height - 27);
                ASSERT_EQ(Shell("xdotool key ctrl+a type --delay 20 '" + (lists.path() / "mylist").string() + "'"), 0);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            ClickInXWindowFromCorner(saveDialog, 50, 23);
            for (int wait = 0; wait < 40 && !boxOpen(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const HWND box = driver.WaitForDialog("Confirm Save As");
        WaitShown(box);
        EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId),
                  existing.string() + " already exists.\nDo you want to replace it?");
        ClickReal(Control(replace ? IDYES : IDNO, box));
        if (!replace)
        {
            // Refused: the save dialog comes back with the name, and Esc leaves it.
            const std::string again = WaitForXWindow("Save As", saveDialog);
            ASSERT_FALSE(again.empty()) << "the save dialog did not come back";
            KeysToXWindow(again, "key Escape");
        }
        driver.WaitForDialog("Vantor");
        driver.WaitUntil([&] { return platform::ui::OpenModals().size() == 1; }, "only the main dialog is open");
        driver.WaitIdle();
        EXPECT_EQ(testsupport::ReadFile(existing), replace ? "/data/a.dcm\n/data/b.dcm\n" : "/old/path\n");
    }
    EXPECT_FALSE(fs::exists(lists.path() / "mylist")); // never a list without its extension
}

TEST_F(VantorRealWindow, AboutBoxShowsTheIconAndTheWholeBuildText)
{
    auto& dialog = Own<CVantorDlg>(nullptr, Paths{});
    StartMainDialog(dialog);
    // The system menu opens with the right mouse button on the window; its one item is the About box.
    const RECT frame = Rect(window);
    const long x = frame.left + (frame.right - frame.left) * 8 / 10;
    const long y = frame.top + (frame.bottom - frame.top) * 43 / 100;
    ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y + 1) + " mousemove --sync " +
                    std::to_string(x) + " " + std::to_string(y) + " click 3"),
              0);
    ASSERT_EQ(Shell("sleep 0.5; xdotool key --delay 150 Down Return"), 0);
    const HWND about = driver.WaitForDialog("About Vantor");
    WaitShown(about);
    EXPECT_EQ(OnUi([&] { return view->WidgetText(Control(1101, about)); }), VantorBuildText());
    EXPECT_EQ(Differences(about), Lines{}); // the build text fits its box, and the icon shows
    fs::create_directories(VANTOR_ARTEFACT_DIR);
    OnUi([&] { return view->SaveScreenshot(about, std::string(VANTOR_ARTEFACT_DIR) + "/vantor-about-box.png"); });
    ClickReal(Control(IDOK, about));
    driver.WaitForDialog("Vantor");
    driver.WaitUntil([&] { return platform::ui::OpenModals().size() == 1; }, "the About box closed");
}

TEST_F(VantorRealWindow, MainDialogShowsTheModelWithAProgressBarOfFullHeight)
{
    auto& dialog = Own<CVantorDlg>(nullptr, Paths{"/data/a.dcm"});
    StartMainDialog(dialog);
    boost::thread worker([&] { ::PostMessage(dialog.progressBar.m_hWnd, PBM_SETPOS, 50, 0); });
    worker.join();
    const HWND bar = Control(IDC_PROGRESS);
    driver.WaitUntil([&] { return OnUi([&] { return view->WidgetValue(bar); }) == 50; }, "the bar shows 50");
    EXPECT_EQ(Differences(window), Lines{});

    // What the screen shows: at half way, the rows of the bar's left quarter differ from its right quarter
    // wherever the fill is drawn; a bar of normal height fills most of its rows.
    auto picture = OnUi([&] { return view->Capture(bar); });
    ASSERT_TRUE(picture.has_value());
    int filledRows = 0;
    for (int row = 0; row < picture->height; ++row)
    {
        const unsigned char* left = picture->At(picture->width / 4, row);
        const unsigned char* right = picture->At(picture->width * 3 / 4, row);
        filledRows += std::abs(left[0] - right[0]) + std::abs(left[1] - right[1]) + std::abs(left[2] - right[2]) > 60;
    }
    EXPECT_GE(filledRows, 10) << "of " << picture->height << " rows";
    EXPECT_GE(filledRows * 10, picture->height * 6) << "of " << picture->height << " rows";
}

TEST_F(VantorRealWindow, NoAccessScreenShowsItsTextWithoutStrayIndent)
{
    ImportAeTitleSource = nullptr; // the web API offers no title
    auto& dialog = Own<CVantorDlg>(nullptr, Paths{"/data/a.dcm"});
    StartMainDialog(dialog);
    driver.WaitUntil([&] { return driver.Visible(IDC_NO_ACCESS); }, "the no-access screen shows");
    EXPECT_EQ(OnUi([&] { return view->WidgetText(Control(IDC_NO_ACCESS)); }),
              "Cannot Import.\nYou do not have access rights to the\nVANTOR AE Title.\n\nPlease contact your "
              "Facility Admin or Support.");
    EXPECT_EQ(Differences(window), Lines{});
    fs::create_directories(VANTOR_ARTEFACT_DIR);
    OnUi([&] { return view->SaveScreenshot(window, std::string(VANTOR_ARTEFACT_DIR) + "/vantor-no-access.png"); });
}

TEST_F(VantorRealWindow, ScheduleWaitShowsOnTheNoAccessScreen)
{
    // A held zqvimport run goes on behind the no-access screen, which hides the Import button and its wait text.
    ImportAeTitleSource = nullptr;
    auto& dialog = Own<CVantorDlg>(nullptr, Paths{"/data/a.dcm"});
    StartMainDialog(dialog);
    ASSERT_TRUE(driver.Visible(IDC_NO_ACCESS));
    const HWND noAccess = Control(IDC_NO_ACCESS);
    const std::string screenText = OnUi([&] { return view->WidgetText(noAccess); }).value_or("");
    for (const bool held : {true, false})
    {
        {
            boost::mutex::scoped_lock lock(dialog.dialogMutex);
            dialog.schedulePaused = held;
        }
        boost::thread worker([&] { ::PostMessage(dialog.m_hWnd, MSG_UPDATE_SCHEDULE, 0, 0); });
        worker.join();
        const std::string expected = held ? screenText + "\n\nImport Pasued , Waiting for Next Schedule" : screenText;
        driver.WaitUntil([&] { return OnUi([&] { return view->WidgetText(noAccess); }) == expected; },
                         held ? "the wait text shows" : "the wait text is gone");
        EXPECT_TRUE(OnUi([&] { return view->WidgetShown(noAccess); }));
        EXPECT_EQ(Differences(window), Lines{}); // and it fits
    }
}
