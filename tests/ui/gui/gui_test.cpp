// The wxWidgets view in a real X window: xdotool plays the user through the X server, and each test checks
// both sides, the layer's model and the real widget.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/thread/thread.hpp>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TreeCtrl.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/test/Driver.h"
#include "platform/ui/wx/WxView.h"
#include "tests/support/TempDir.h"
#include "tests/ui/UiFixture.h"
#include "tests/ui/gui/RealWindow.h"

using namespace uitest;

namespace
{

// ImportButton and ExitButton carry the values of IDOK and IDCANCEL. That is why Enter in the
// dialog means Import and Esc means Exit, and several tests below depend on it.
enum : int
{
    ImportButton = 1,
    ExitButton = 2,
    StatusStatic = 1004,
    FilesList = 1001,
    ProgressBar = 1002,
    MaxFilesEdit = 1030,
    StopButton = 1016,
    OverwriteCheck = 1014,
};

// The template has to be registered under 102 before a dialog asks for that number, so the
// constructor of SampleDialog calls this first.
void RegisterSample()
{
    using platform::ui::ControlKind;
    // The four numbers of each RECT here are left, top, width and height, not the usual right and
    // bottom: Import at 213 with width 110 ends at 323, which leaves a margin of 7 in a dialog 330
    // wide.
    platform::ui::RegisterDialogTemplate(
        {102,
         "Vantor",
         330,
         200,
         {{1012, ControlKind::Static, "Release Build: 2.4.5.215", SS_CENTER, RECT{7, 5, 316, 10}},
          {1006, ControlKind::PushButton, "Select Files/Folder or DICOMDIR to Import", 0, RECT{7, 18, 200, 14}},
          {ImportButton, ControlKind::PushButton, "Import", BS_DEFPUSHBUTTON, RECT{213, 18, 110, 14}},
          {OverwriteCheck, ControlKind::CheckBox, "Overwrite", BS_AUTOCHECKBOX, RECT{7, 38, 80, 10}},
          {IDC_STATIC, ControlKind::Static, "Max Files", 0, RECT{100, 38, 40, 10}},
          {MaxFilesEdit, ControlKind::Edit, "", ES_AUTOHSCROLL, RECT{143, 36, 60, 14}},
          {1035, ControlKind::ComboBox, "", CBS_DROPDOWNLIST | CBS_SORT, RECT{213, 36, 110, 60}},
          {StatusStatic, ControlKind::Static, "", SS_CENTER, RECT{7, 56, 316, 10}},
          {ProgressBar, ControlKind::Progress, "", 0, RECT{7, 70, 316, 10}},
          {FilesList, ControlKind::ListBox, "", 0, RECT{7, 84, 316, 86}},
          {StopButton, ControlKind::PushButton, "Stop", WS_DISABLED, RECT{7, 178, 60, 14}},
          {ExitButton, ControlKind::PushButton, "Exit", 0, RECT{263, 178, 60, 14}}}});
}

// The dialog runs on the toolkit's thread while the test body runs on its own. Tests therefore
// look at it through the driver, through OnUi, or through the atomic flag.
class SampleDialog : public CDialog
{
public:
    // The comma expression registers the template while the base's argument is being evaluated. In
    // the constructor body it would come too late, since the base is built before the body runs.
    SampleDialog() : CDialog((RegisterSample(), UINT(102)))
    {
        MapCommand(BN_CLICKED, ImportButton, CommandHandler([this] { OnImport(); }));
        MapCommand(BN_CLICKED, ExitButton,
                   CommandHandler(
                       [this]
                       {
                           // Set before OnCancel ends the dialog, so a test that has waited for
                           // the end finds the flag already true. It also shows that this handler
                           // ran, which a result of IDCANCEL alone would not.
                           exited = true;
                           OnCancel();
                       }));
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        m_methods.Attach(GetDlgItem(1035)->m_hWnd);
        m_methods.AddString("VUX API");
        m_methods.AddString("Kova xfer");
        // The combo has CBS_SORT, so the order of adding is not the order of the items: "Kova
        // xfer" becomes item 0 and "VUX API" item 1. Index 1 thus selects "VUX API", although it
        // was added first.
        m_methods.SetCurSel(1);
        m_files.Attach(GetDlgItem(FilesList)->m_hWnd);
        m_files.AddString("/media/cdrom/DICOMDIR");
        m_files.AddString("/data/study 1/IM0001.dcm");
        SetDlgItemText(StatusStatic, "2 Files/Folders Selected for Import");
        return TRUE;
    }
    // With selectionEmpty at its initial true, a click ends in a modal box and the button keeps
    // the text "Import". The handler does not return until that box is answered.
    void OnImport()
    {
        if (selectionEmpty)
        {
            AfxMessageBox("No Images Selected For Import");
            return;
        }
        GetDlgItem(ImportButton)->SetWindowText("Pause");
    }

    bool selectionEmpty = true;
    // Atomic because the UI thread writes it and the test's thread reads it.
    std::atomic<bool> exited{false};

private:
    CComboBox m_methods;
    CListBox m_files;
};

enum : int
{
    RecordsTree = 1008,
    ElementsList = 1024,
};

// The shapes of the DICOMDIR browser's tree and Morvel's element list, with a log of their notifications.
class RecordsDialog : public CDialog
{
public:
    // The template goes straight to the base class here, so nothing has to be registered
    // beforehand. Close has the id IDCANCEL.
    RecordsDialog()
        : CDialog(platform::ui::DialogTemplate{
              129,
              "Records",
              330,
              160,
              {{RecordsTree, platform::ui::ControlKind::Tree, "", 0, RECT{7, 7, 150, 146}},
               {ElementsList, platform::ui::ControlKind::ListView, "", LVS_REPORT | LVS_SHOWSELALWAYS,
                RECT{163, 7, 160, 120}},
               {IDCANCEL, platform::ui::ControlKind::PushButton, "Close", 0, RECT{273, 139, 50, 14}}}})
    {
        MapNotify(TVN_SELCHANGED, RecordsTree,
                  NotifyHandler(
                      [this](NMHDR*, LRESULT* result)
                      {
                          // The label is read back from the tree rather than from the
                          // notification, so the line shows what the model holds as selected at
                          // that moment. Blanks at its ends are kept, and the test compares them
                          // too.
                          Log("selected " + std::string(m_tree.GetItemText(m_tree.GetSelectedItem())));
                          *result = 0;
                      }));
        MapNotify(NM_DBLCLK, ElementsList,
                  NotifyHandler(
                      [this](NMHDR* header, LRESULT*) {
                          // The cast holds for NM_DBLCLK of a list view only: its NMHDR is the
                          // first member of an NMITEMACTIVATE, which carries the row in iItem.
                          Log("double click row " + std::to_string(reinterpret_cast<NMITEMACTIVATE*>(header)->iItem));
                      }));
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        m_tree.Attach(GetDlgItem(RecordsTree)->m_hWnd);
        // The three items form one branch, each the child of the one before. Counted from the top,
        // the patient is item 0, the study 1 and the series 2; the test clicks the study by that
        // index.
        HTREEITEM patient = m_tree.InsertItem(" [DOE^JOHN] [123] ");
        HTREEITEM study = m_tree.InsertItem("- [CT HEAD] [20240101]  ", patient);
        m_tree.InsertItem("-- [AX] [1.2.3]", study);
        m_list.Attach(GetDlgItem(ElementsList)->m_hWnd);
        m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
        m_list.InsertColumn(0, "Value", LVCFMT_LEFT, 120);
        m_list.InsertColumn(1, "Tag", LVCFMT_LEFT, 80);
        // Shows column 1 (Tag) to the left of column 0 (Value). The indices used to set texts stay
        // as they were inserted; only the display order changes, and the rows the tests read
        // follow the display order.
        int order[] = {1, 0};
        m_list.SetColumnOrderArray(2, order);
        for (int row = 0; row < 3; ++row)
        {
            m_list.InsertItem(row, ("value " + std::to_string(row)).c_str());
            // The tag has a " | " of its own. Row 0 is therefore read back as "0010 | 0010 | value
            // 0": the first bar belongs to the tag, the second separates the columns.
            m_list.SetItemText(row, 1, ("0010 | 001" + std::to_string(row)).c_str());
        }
        return TRUE;
    }
    void Log(const std::string& line) { m_log.Add(line); }
    // Returns the lines by value, so the test's thread compares a list of its own while the dialog
    // may go on logging.
    std::vector<std::string> LogCopy() { return m_log.Copy(); }

private:
    CTreeCtrl m_tree;
    CListCtrl m_list;
    uitest::EventLog m_log;
};

class GuiTest : public RealWindowTest
{
protected:
    // StartDialog returns only after the window is shown or an assertion has failed. A fatal
    // failure in SetUp makes GoogleTest skip the test body, so the bodies can rely on `window`.
    void SetUp() override { StartDialog(dialog, "Vantor"); }

    SampleDialog dialog;
};

} // namespace

TEST_F(GuiTest, MainDialogOpensAsARealWindowWithItsCaption)
{
    EXPECT_EQ(OnUi([&] { return view->WidgetText(window); }), std::optional<std::string>("Vantor"));
    // With --sync xdotool waits for a matching window instead of failing at once; the time limit
    // in Shell ends the wait if none appears.
    EXPECT_EQ(Shell("xdotool search --sync --onlyvisible --name '^Vantor$'"), 0); // the X server sees it too
    EXPECT_EQ(OnUi([&] { return view->WidgetText(Control(StatusStatic)); }),
              std::optional<std::string>("2 Files/Folders Selected for Import"));
    EXPECT_FALSE(OnUi([&] { return view->WidgetEnabled(Control(StopButton)); })); // disabled in the template

    std::filesystem::create_directories(VANTOR_ARTEFACT_DIR);
    const std::string shot = std::string(VANTOR_ARTEFACT_DIR) + "/ui-sample-dialog.ppm";
    // A picture left by an earlier run would satisfy the size check below even if nothing were
    // saved this time.
    std::filesystem::remove(shot);
    ASSERT_TRUE(OnUi([&] { return view->SaveScreenshot(window, shot); }));
    EXPECT_GT(std::filesystem::file_size(shot), 2000u);
    std::cout << "screenshot: " << shot << "\n";
}

TEST_F(GuiTest, TypingIntoARealEditReachesTheModel)
{
    // The click gives the edit the keyboard focus; xdotool type names no target, so the keys go
    // wherever the focus is.
    ClickReal(Control(MaxFilesEdit));
    ASSERT_EQ(Shell("xdotool type --delay 30 250"), 0);
    // The keys come back through the X server as events, so the model fills some time after
    // xdotool has ended. Reading it once without waiting could find "2" or "25".
    driver.WaitUntil([&] { return driver.Text(MaxFilesEdit) == "250"; }, "the model holds the typed text");
    dialog.UpdateData(TRUE);
    ClickReal(Control(OverwriteCheck));
    driver.WaitUntil([&] { return driver.Checked(OverwriteCheck); }, "the real check box ticked the model");
}

TEST_F(GuiTest, PostedProgressMovesTheRealGauge)
{
    // Plays a worker thread that reports progress to a dialog it does not own. It captures the
    // fixture by reference, so it must be joined before the test ends.
    boost::thread worker(
        [&]
        {
            HWND progress = dialog.GetDlgItem(ProgressBar)->m_hWnd;
            ::PostMessage(progress, PBM_SETRANGE32, 1, 101);
            ::PostMessage(progress, PBM_SETPOS, 61, 0);
            dialog.GetDlgItem(StatusStatic)->SetWindowText("Importing 10 of 16");
        });
    worker.join();
    // The real gauge counts from 0 while the model's range starts at 1: position 61 in the range 1
    // to 101 is 61 - 1 = 60 on the gauge. The model itself still answers 61, as checked next.
    driver.WaitUntil([&] { return OnUi([&] { return view->WidgetValue(Control(ProgressBar)); }) == 60; },
                     "the real gauge shows the posted position");
    EXPECT_EQ(driver.Progress(ProgressBar), 61);
    EXPECT_EQ(OnUi([&] { return view->WidgetText(Control(StatusStatic)); }),
              std::optional<std::string>("Importing 10 of 16"));
}

// Covers the whole life of a message box: it opens from a real click, disables its owner, takes
// Enter for itself and hands control back.
TEST_F(GuiTest, RealClickOnImportShowsTheBoxAndEnterClosesIt)
{
    ClickReal(Control(ImportButton));
    HWND box = driver.WaitForDialog(AfxGetAppName());
    WaitShown(box);
    EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId), "No Images Selected For Import");
    EXPECT_EQ(OnUi([&] { return view->WidgetText(box); }), std::optional<std::string>(AfxGetAppName()));
    EXPECT_FALSE(OnUi([&] { return view->WidgetEnabled(window); })); // the owner is disabled meanwhile
    std::filesystem::create_directories(VANTOR_ARTEFACT_DIR);
    OnUi([&] { return view->SaveScreenshot(box, std::string(VANTOR_ARTEFACT_DIR) + "/ui-message-box.ppm"); });

    // The pointer is moved over the box before the key is pressed, because without a window
    // manager the keyboard follows the pointer.
    KeyReal(box, "Return");
    driver.WaitForDialog("Vantor");
    // One open modal is the main dialog alone. Its window exists while the box is up as well, so
    // finding it by caption would not prove that the box has gone.
    driver.WaitUntil([&] { return platform::ui::OpenModals().size() == 1; }, "the box closed");
    EXPECT_EQ(driver.Text(ImportButton), "Import");
    EXPECT_EQ(driver.MessageBoxes().back().result, IDOK);
    driver.WaitUntil([&] { return OnUi([&] { return view->WidgetEnabled(window); }); }, "the owner is enabled again");
}

TEST_F(GuiTest, EscapeInTheRealWindowEndsTheDialog)
{
    KeyReal(window, "Escape");
    driver.WaitFinished();
    // The result is stored when DoModal returns, so it means something only after WaitFinished;
    // until then it is still the initial 0.
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(dialog.exited); // Esc clicked Exit (IDCANCEL), as the close box would
}

TEST_F(GuiTest, RealPicksInTheComboReachTheModel)
{
    // This id has no name in the enum above. It is the sorted combo, so the items are expected in
    // alphabetical order with "VUX API", item 1, selected.
    const int combo = 1035;
    ASSERT_EQ(driver.Items(combo), (std::vector<std::string>{"Kova xfer", "VUX API"}));
    ASSERT_EQ(driver.CurSel(combo), 1);
    WaitShown(Control(combo));
    const RECT box = Rect(Control(combo));
    // A click on the box opens its list, a window of its own right below the box.
    auto openList = [&]
    {
        // xwininfo ends each child's line with its absolute position as +x+y. The leading plus and
        // the trailing blank make both numbers match whole: "+40+90 " is not found in "+40+900 ".
        const std::string below = "+" + std::to_string(box.left) + "+" + std::to_string(box.bottom) + " ";
        // Up to five clicks, each followed by up to 20 looks 100 ms apart, so a click has about
        // two seconds to bring up the list before the next one is tried.
        for (int click = 0; click < 5; ++click)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a list just closed does not reopen at once
            ClickAt(box);
            for (int look = 0; look < 20; ++look)
            {
                if (Output("xwininfo -root -children").find(below) != std::string::npos)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return false;
    };

    // A click on the first item of the open list picks it.
    ASSERT_TRUE(openList());
    // ClickAt aims at the middle of the rectangle, here 8 pixels below the box, which falls on the
    // first item of the list.
    ClickAt(RECT{box.left, box.bottom + 4, box.right, box.bottom + 12});
    driver.WaitUntil([&] { return driver.CurSel(combo) == 0; }, "the clicked item is the model's selection");
    EXPECT_EQ(OnUi([&] { return view->WidgetText(Control(combo)); }), std::optional<std::string>("Kova xfer"));

    // The keys of the open list are the list's: Down and Return pick the next item, Esc closes the list. Neither
    // Return nor Esc reaches the dialog, where they would click Import or close the window.
    ASSERT_TRUE(openList());
    // Down moves from item 0, picked above, to item 1. The pause lets the list take that move
    // before Return confirms it.
    ASSERT_EQ(Shell("xdotool key Down sleep 0.2 key Return"), 0);
    driver.WaitUntil([&] { return driver.CurSel(combo) == 1; }, "the item chosen by keys is the model's selection");
    EXPECT_EQ(OnUi([&] { return view->WidgetText(Control(combo)); }), std::optional<std::string>("VUX API"));
    ASSERT_TRUE(openList());
    ASSERT_EQ(Shell("xdotool key Escape"), 0);
    // The next checks are that nothing happened, and there is no change to wait for. Once the UI
    // is idle, an Esc that had reached the dialog would have shown its effect.
    driver.WaitIdle();
    EXPECT_FALSE(driver.Finished());
    EXPECT_EQ(driver.CurSel(combo), 1);
    EXPECT_EQ(driver.Text(ImportButton), "Import");
    EXPECT_EQ(Differences(window), std::vector<std::string>{});
}

TEST_F(GuiTest, ModelFileLetsAnOutsideScriptClickRealWidgets)
{
    // What a script outside the process sees: the model file names each control with its screen rectangle.
    const std::string centreOfImport =
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))[\"dialogs\"][-1]; "
        "assert d[\"caption\"]==\"Vantor\"; r=[c for c in d[\"controls\"] if c[\"id\"]==1][0]; "
        "assert r[\"text\"]==\"Import\" and r[\"enabled\"]; "
        "print((r[\"rect\"][0]+r[\"rect\"][2])//2, (r[\"rect\"][1]+r[\"rect\"][3])//2)' " +
        ModelFile();
    std::string centre;
    // The script prints nothing when the file is unreadable or one of its assertions fails, so
    // empty output means try again. The condition also stores the output, and `centre` holds the
    // coordinates once the wait is over.
    driver.WaitUntil([&] { return !(centre = Output(centreOfImport)).empty(); }, "the model file shows the dialog");
    // Takes off the newline that print adds: "512 300\n" becomes "512 300". Left in, it would end
    // the shell command there and cut "click 1" off into a command of its own.
    centre.erase(centre.find_last_not_of("\n") + 1);
    ASSERT_EQ(Shell("xdotool mousemove --sync " + centre + " click 1"), 0);
    HWND box = driver.WaitForDialog(AfxGetAppName());
    WaitShown(box);
    // grep -c counts matching lines, so the text must stand on exactly one line of the file.
    // Before the box is written there the answer is "0\n".
    driver.WaitUntil([&] { return Output("grep -c 'No Images Selected For Import' " + ModelFile()) == "1\n"; },
                     "the model file shows the box");
    KeyReal(box, "Return");
    driver.WaitUntil([&] { return platform::ui::OpenModals().size() == 1; }, "the box closed");
}

class RecordsTest : public RealWindowTest
{
protected:
    void SetUp() override { StartDialog(dialog, "Records"); }
    RecordsDialog dialog;
};

TEST_F(RecordsTest, TreeAndReportListShowTheModelAndReportRealClicks)
{
    using Strings = std::vector<std::string>;
    HWND tree = Control(RecordsTree), list = Control(ElementsList);
    // Compares the real tree with the model's labels, while the list below is compared with
    // literal rows, which also fixes the order of its columns.
    EXPECT_EQ(OnUi([&] { return view->WidgetItems(tree); }), driver.TreeLabels(RecordsTree));
    EXPECT_EQ(OnUi([&] { return view->WidgetItems(list); }),
              (Strings{"0010 | 0010 | value 0", "0010 | 0011 | value 1", "0010 | 0012 | value 2"}));

    auto study = OnUi([&] { return view->ItemScreenRect(tree, 1); });
    ASSERT_TRUE(study.has_value());
    ClickAt(*study);
    // The whole log is compared, so this also shows that filling the tree logged no selection and
    // that one click logged only one.
    driver.WaitUntil([&] { return dialog.LogCopy() == Strings{"selected - [CT HEAD] [20240101]  "}; },
                     "the real click selected the study in the model");

    auto row = OnUi([&] { return view->ItemScreenRect(list, 2); });
    ASSERT_TRUE(row.has_value());
    ClickAt(*row, 2);
    // The log already has the tree's line, so the double click must add exactly one more; its row
    // is checked next.
    driver.WaitUntil([&] { return dialog.LogCopy().size() == 2; }, "the double click arrived");
    EXPECT_EQ(dialog.LogCopy().back(), "double click row 2");
    EXPECT_EQ(driver.Rows(ElementsList)[2], (Strings{"0010 | 0012", "value 2"}));
    std::filesystem::create_directories(VANTOR_ARTEFACT_DIR);
    OnUi([&] { return view->SaveScreenshot(window, std::string(VANTOR_ARTEFACT_DIR) + "/ui-records-dialog.ppm"); });
}

// Esc must still reach the dialog when the control that had the focus can no longer take keys.
TEST_F(GuiTest, EscapeStillWorksWhenTheFocusedButtonIsHidden)
{
    // The no-access screen hides nearly everything, the focused Import button among them.
    ClickReal(Control(ImportButton)); // a real click: the box takes the X focus, and gives it back when it goes
    HWND box = driver.WaitForDialog(AfxGetAppName());
    WaitShown(box);
    ClickReal(Control(IDOK, box));
    driver.WaitForDialog("Vantor");
    boost::thread worker(
        [&]
        {
            // The casts give all the ids one type; a braced list that mixes enum and int has no
            // common type for the loop to deduce. Exit is left out and stays visible.
            for (int id : {int(ImportButton), 1006, int(OverwriteCheck), int(MaxFilesEdit), 1035, int(FilesList)})
                dialog.GetDlgItem(id)->ShowWindow(SW_HIDE);
        });
    worker.join();
    // Lets the view catch up with the hidden controls first; otherwise Esc could arrive while
    // Import is still shown and the test would prove nothing.
    driver.WaitIdle();
    KeyReal(window, "Escape");
    driver.WaitFinished();
    EXPECT_TRUE(dialog.exited);
}

TEST_F(GuiTest, LongListsReachTheRealListBoxWhole)
{
    // The selection list shows up to 999 paths one by one; the view catches up once per message.
    platform::ui::RunOnUiThreadFor(
        [&]
        {
            // A temporary wrapper around the dialog's own list box. It is detached at the end of
            // the job, so it lets go of the control before it goes out of scope.
            CListBox files;
            files.Attach(dialog.GetDlgItem(FilesList)->m_hWnd);
            // Removes the two paths that OnInitDialog added, so the count waited for below is
            // exactly 999.
            files.ResetContent();
            for (int i = 0; i < 999; ++i)
                files.AddString(("/data/study/IM" + std::to_string(100000 + i) + ".dcm").c_str());
            files.Detach();
        },
        driver.timeout());
    // Waits for the count only, which is cheap to repeat; the check after it then compares every
    // path and its order with the model.
    driver.WaitUntil([&] { return OnUi([&] { return view->WidgetItems(Control(FilesList)).size(); }) == 999; },
                     "the real list box shows every path");
    EXPECT_EQ(OnUi([&] { return view->WidgetItems(Control(FilesList)); }), driver.Items(FilesList));
}

namespace
{

enum : int
{
    LongList = 1024,
};

// The shape of Morvel's element list with 300 rows: a click on a row selects it, and the handler notes it.
class LongListDialog : public CDialog
{
public:
    LongListDialog()
        : CDialog(platform::ui::DialogTemplate{
              131,
              "Elements",
              330,
              160,
              {{LongList, platform::ui::ControlKind::ListView, "", LVS_REPORT | LVS_SHOWSELALWAYS,
                RECT{7, 7, 316, 126}},
               {IDCANCEL, platform::ui::ControlKind::PushButton, "Close", 0, RECT{273, 139, 50, 14}}}})
    {
        // Each change of an item adds a line, so a click that caused further changes would show up
        // as extra lines, and the test accepts only one.
        MapNotify(LVN_ITEMCHANGED, LongList,
                  NotifyHandler([this](NMHDR* header, LRESULT*)
                                { m_log.Add("row " + std::to_string(reinterpret_cast<NMLISTVIEW*>(header)->iItem)); }));
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        m_list.Attach(GetDlgItem(LongList)->m_hWnd);
        m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
        m_list.InsertColumn(0, "Value", LVCFMT_LEFT, 200);
        m_list.InsertColumn(1, "Tag", LVCFMT_LEFT, 90);
        int order[] = {1, 0};
        m_list.SetColumnOrderArray(2, order);
        // Far more rows than the list can show at once, so it has to scroll. RowsInSight below
        // counts to the same 300, and the two must change together.
        for (int row = 0; row < 300; ++row)
        {
            m_list.InsertItem(row, ("value " + std::to_string(row)).c_str());
            m_list.SetItemText(row, 1, ("(0009," + std::to_string(1000 + row) + ")").c_str());
        }
        return TRUE;
    }
    std::vector<std::string> Log() { return m_log.Copy(); }

private:
    CListCtrl m_list;
    uitest::EventLog m_log;
};

class LongListTest : public RealWindowTest
{
protected:
    void SetUp() override { StartDialog(dialog, "Elements"); }

    // The rows the real list shows whole, from its widget's own item rectangles.
    std::vector<int> RowsInSight(HWND list)
    {
        // Read before entering OnUi, because Rect makes a call to the UI thread of its own.
        const RECT frame = Rect(list);
        return OnUi(
            [&]
            {
                std::vector<int> rows;
                for (int row = 0; row < 300; ++row)
                {
                    auto item = view->ItemScreenRect(list, row);
                    // The top 20 pixels are left to the column header, and rows cut off at either
                    // edge do not count. In a frame from 100 to 300, a row at 115 to 133 is out,
                    // one at 121 to 139 is in, and one at 290 to 308 is out.
                    if (item && item->top >= frame.top + 20 && item->bottom <= frame.bottom)
                        rows.push_back(row);
                }
                return rows;
            });
    }

    LongListDialog dialog;
};

} // namespace

TEST_F(LongListTest, AClickOnARowKeepsTheListWhereItWasAndTheRowSelected)
{
    const HWND list = Control(LongList);
    const RECT frame = Rect(list);
    // The wheel scrolls the real list down, as a user scrolls to a row far from the top.
    ASSERT_EQ(Shell("xdotool mousemove --sync " + std::to_string((frame.left + frame.right) / 2) + " " +
                    std::to_string((frame.top + frame.bottom) / 2) + " click --repeat 12 --delay 40 5"),
              0);
    std::vector<int> inSight;
    // The condition fills inSight, which is used after the wait. The test for empty comes first,
    // since front() needs an element; a first row above 20 means the list has really moved.
    driver.WaitUntil([&] { return !(inSight = RowsInSight(list)).empty() && inSight.front() > 20; },
                     "the wheel scrolled the list");
    // A row from the middle is well clear of both edges, so selecting it gives the list no reason
    // to scroll. With rows 36 to 46 in sight, index 11 / 2 = 5 picks row 41.
    const int chosen = inSight[inSight.size() / 2];
    const auto before = OnUi([&] { return view->ItemScreenRect(list, chosen); });
    ASSERT_TRUE(before.has_value());

    ClickAt(*before);
    // Exactly one line for exactly this row: neither the scrolling nor the click may have changed
    // another.
    driver.WaitUntil([&] { return dialog.Log() == std::vector<std::string>{"row " + std::to_string(chosen)}; },
                     "the click reached the model");
    driver.WaitIdle();
    EXPECT_EQ(RowsInSight(list), inSight); // the list did not move
    const auto after = OnUi([&] { return view->ItemScreenRect(list, chosen); });
    ASSERT_TRUE(after.has_value());
    // The same rows in sight could still hide a shift of a few pixels; the equal top edge rules
    // that out.
    EXPECT_EQ(after->top, before->top);
    EXPECT_EQ(OnUi([&] { return view->WidgetSelection(list); }), std::vector<int>{chosen});
    EXPECT_EQ(Differences(window), std::vector<std::string>{});
}

namespace
{

// A dialog of one button and Close.
class ButtonDialog : public CDialog
{
public:
    // The button has the id IDOK, so a click on it runs OnOK, and derived dialogs override that to
    // do their work.
    ButtonDialog(UINT id, const std::string& caption, const std::string& button)
        : CDialog(platform::ui::DialogTemplate{
              id,
              caption,
              200,
              60,
              {{IDOK, platform::ui::ControlKind::PushButton, button, 0, RECT{7, 7, 80, 14}},
               {IDCANCEL, platform::ui::ControlKind::PushButton, "Close", 0, RECT{143, 39, 50, 14}}}})
    {
    }
};

// A button that opens the folder browser, as Morvel's Load Folder does (no title, no initial folder).
class FolderButtonDialog : public ButtonDialog
{
public:
    FolderButtonDialog() : ButtonDialog(132, "Folders", "Load Folder") {}
    // Does not call the base's OnOK, so the dialog stays open and the button can be clicked again.
    // The call inside blocks until the browser is answered.
    void OnOK() override
    {
        auto answer = platform::ui::BrowseForFolder({"", "", GetSafeHwnd()});
        // Each round adds one line whatever its outcome, so a test can wait for the number of
        // answers. An OK without a path counts as cancelled, which also keeps front() off an empty
        // list.
        m_answers.Add(answer.result == IDOK && !answer.paths.empty() ? answer.paths.front() : "(cancelled)");
    }
    std::vector<std::string> Answers() { return m_answers.Copy(); }

private:
    uitest::EventLog m_answers;
};

class FolderBrowserTest : public RealWindowTest
{
protected:
    void SetUp() override { StartDialog(dialog, "Folders"); }
    FolderButtonDialog dialog;
};

} // namespace

TEST_F(FolderBrowserTest, OpensOnAFolderAndATypedPathWithEnterOpens)
{
    testsupport::TempDir folders;
    // Wider than the browser wherever the temporary folder lies.
    const std::filesystem::path picked = folders.path() / std::string(120, 'p') / "study 1";
    std::filesystem::create_directories(picked / "series 2");
    // Waits by number, not by text, since two rounds may give the same folder. `count` is the
    // total since the dialog opened, so it goes up by one with each round.
    auto answered = [&](std::size_t count)
    {
        driver.WaitUntil([&] { return dialog.Answers().size() == count; }, "the folder browser answered");
        return dialog.Answers().back();
    };
    // Each round opens a new browser, so the handle returned is good for that round only and has
    // to be fetched again.
    auto openBrowser = [&]
    {
        ClickReal(Control(IDOK));
        const HWND browser = driver.WaitForDialog("Browse For Folder");
        WaitShown(browser);
        return browser;
    };

    // Asked for no folder, it opens on the working folder, which OK opens as it is.
    HWND browser = openBrowser();
    EXPECT_EQ(driver.Text(1091), std::filesystem::current_path().string());
    EXPECT_EQ(Differences(browser), std::vector<std::string>{});
    ClickReal(Control(IDOK, browser));
    EXPECT_EQ(answered(1), std::filesystem::current_path().string());

    // A path typed into its field as fast as keys go, and Enter.
    browser = openBrowser();
    ClickReal(Control(1152, browser));
    // ctrl+a selects what the field holds, so the typing replaces it. The quotes keep the blank in
    // "study 1" within one shell argument.
    ASSERT_EQ(Shell("xdotool key ctrl+a type --delay 0 '" + picked.string() + "'"), 0);
    // Return must wait for the last character; pressed earlier, it would open a path cut short.
    driver.WaitUntil([&] { return driver.Text(1152) == picked.string(); }, "the typed path arrived whole");
    ASSERT_EQ(Shell("xdotool key Return"), 0);
    EXPECT_EQ(answered(2), picked.string());

    // The next time it opens on the folder chosen last, listing its folders; a double click opens one. Its path,
    // wider than the browser, is shortened visibly in the middle, and the path field holds it whole.
    browser = openBrowser();
    EXPECT_EQ(driver.Text(1091), picked.string());
    EXPECT_EQ(Differences(browser), std::vector<std::string>{});
    const std::string shown = OnUi([&] { return view->WidgetText(Control(1091, browser)); }).value_or("");
    const std::string ellipsis = "\u2026";
    const auto cut = shown.find(ellipsis);
    ASSERT_NE(cut, std::string::npos) << shown;
    EXPECT_EQ(picked.string().rfind(shown.substr(0, cut), 0), 0u) << shown;
    EXPECT_EQ(shown.substr(cut + ellipsis.size()), "/study 1") << shown;
    EXPECT_EQ(OnUi([&] { return view->WidgetText(Control(1152, browser)); }), picked.string());
    const HWND list = Control(1120, browser);
    // The entry for the parent folder comes first, so "series 2" is item 1, the one double-clicked
    // below.
    EXPECT_EQ(OnUi([&] { return view->WidgetItems(list); }), (std::vector<std::string>{"..", "series 2"}));
    auto item = OnUi([&] { return view->ItemScreenRect(list, 1); });
    ASSERT_TRUE(item.has_value());
    ClickAt(*item, 2);
    driver.WaitUntil([&] { return driver.Text(1091) == (picked / "series 2").string(); }, "the folder opened");
    KeyReal(browser, "Return");
    EXPECT_EQ(answered(3), (picked / "series 2").string());
}

namespace
{

// A button whose box has a text wider than a box is, a path among it, as Morvel's refusals have.
class LongBoxDialog : public ButtonDialog
{
public:
    LongBoxDialog() : ButtonDialog(133, "Long box", "Save All") {}
    void OnOK() override { MessageBox(text.c_str(), "Morvel", MB_OK | MB_ICONERROR); }

    // The run of 90 letters has no blank to break at, so wrapping at blanks alone may not be
    // enough. The text has one line break of its own, which the test's count of lines relies on.
    const std::string text =
        "The backup copy of /data/images/archive/" + std::string(90, 'a') +
        "/Patient1 to /data/images/Cache/Quillet/Patient1 failed: the disk that holds it is full (No space left "
        "on device).\nThe second line stays short. No file was written.";
};

class MessageBoxTest : public RealWindowTest
{
protected:
    void SetUp() override { StartDialog(dialog, "Long box"); }
    LongBoxDialog dialog;
};

std::string WithoutWhiteSpace(std::string text)
{
    // The parameter is unsigned char because isspace is undefined for negative values, which a
    // plain char can have for bytes outside ASCII.
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }), text.end());
    return text;
}

} // namespace

TEST_F(MessageBoxTest, ABoxShowsItsWholeTextWrappedWithItsButtonBelow)
{
    ClickReal(Control(IDOK));
    const HWND box = driver.WaitForDialog("Morvel");
    WaitShown(box);
    const HWND text = Control(platform::ui::MessageBoxTextId, box);
    const std::string shown = OnUi([&] { return view->WidgetText(text); }).value_or("");
    // Every character of the text, in its lines, each line within the box.
    EXPECT_EQ(WithoutWhiteSpace(shown), WithoutWhiteSpace(dialog.text));
    // The text brings one line break itself, so more than two means that wrapping added at least
    // two.
    EXPECT_GT(std::count(shown.begin(), shown.end(), '\n'), 2) << shown;
    EXPECT_EQ(Differences(box), std::vector<std::string>{});
    // All three are screen rectangles, so their edges can be compared directly: the button must
    // start at or below the end of the text and lie within the box's lower edge.
    const RECT textRect = Rect(text), button = Rect(Control(IDOK, box)), frame = Rect(box);
    EXPECT_GE(button.top, textRect.bottom);
    EXPECT_LE(button.bottom, frame.bottom);
    OnUi([&] { return view->SaveScreenshot(box, std::string(VANTOR_ARTEFACT_DIR) + "/long-message-box.png"); });
    ClickReal(Control(IDOK, box));
    driver.WaitUntil([&] { return platform::ui::OpenModals().size() == 1; }, "the box closed");
}
