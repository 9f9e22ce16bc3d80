// Controls, DDX, message boxes and the headless file and folder dialogs, as dialog code uses them.

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include "platform/os/Sound.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinApp.h"
#include "tests/support/TempDir.h"
#include "tests/ui/UiFixture.h"

using platform::ui::test::Driver;
using uitest::TestDialog;
using Strings = std::vector<std::string>;

namespace
{

// Runs a TestDialog on the driver's UI thread; once constructed, the dialog is open. dialog is
// declared ahead of driver and is therefore destroyed after it, because the UI thread uses the
// dialog until the modal loop has ended.
struct Running
{
    TestDialog dialog;
    Driver driver;
    std::atomic<int> result{0};

    explicit Running(std::function<void(TestDialog&)> onInit = nullptr)
    {
        // Set before Start, since OnInitDialog reads it on the UI thread as soon as the dialog
        // comes up.
        dialog.onInit = std::move(onInit);
        driver.Start([this] { result = static_cast<int>(dialog.DoModal()); });
        driver.WaitForDialog("Layer Test");
    }
    void Finish()
    {
        // Esc clicks IDCANCEL, which logs exit and ends DoModal; a test that disables that button
        // cannot finish this way.
        driver.Esc();
        driver.WaitFinished();
    }
};

// Runs work on the UI thread of the running dialog, as a handler would.
void OnUi(const std::function<void()>& work)
{
    // A fatal assertion returns from this helper only, so the calling test carries on after a
    // failure here.
    ASSERT_TRUE(platform::ui::RunOnUiThread(work));
}

} // namespace

TEST(UiControls_Test, DdxMovesValuesBothWaysAndSkipsUnchangedTexts)
{
    Running run;
    EXPECT_TRUE(run.driver.Checked(uitest::CheckOverwrite)); // members to controls in OnInitDialog
    EXPECT_EQ(run.driver.Text(uitest::EditMaxFiles), "100");
    run.dialog.TakeLog();

    // Type replaces the old text: 100 becomes 250, not 100250.
    run.driver.Type(uitest::EditMaxFiles, "250");
    run.driver.Click(uitest::CheckOverwrite);
    run.driver.WaitIdle();
    // Drops the change and click events of the input above, so the later check sees just what
    // UpdateData causes.
    run.dialog.TakeLog();
    // TRUE copies from controls to members: the text becomes 250, and the box, clicked once from
    // its checked start, gives 0.
    OnUi([&] { run.dialog.UpdateData(TRUE); });
    EXPECT_EQ(run.dialog.maxFilesText, "250");
    EXPECT_EQ(run.dialog.overwrite.load(), 0);

    run.dialog.statusDisplay = "3 Files/Folders Selected for Import";
    // FALSE writes the members back to the controls. The edit already shows 250, the value in
    // maxFilesText, and its write is skipped; a rewrite would log change 1030.
    OnUi([&] { run.dialog.UpdateData(FALSE); });
    EXPECT_EQ(run.driver.Text(uitest::StaticStatus), "3 Files/Folders Selected for Import");
    EXPECT_TRUE(run.dialog.TakeLog().empty()); // the edit kept its text, so no EN_CHANGE
    run.Finish();
}

TEST(UiControls_Test, SortedListsOrderAndFindWithoutCase)
{
    Running run;
    OnUi(
        [&]
        {
            // The two spellings of Kova xfer compare equal without case and keep the order in
            // which they were added. By character code VUX API would come before alpha; here it
            // comes last.
            for (const char* item : {"b-series", "Kova xfer", "VUX API", "alpha", "kova XFER"})
                run.dialog.combo.AddString(item);
            run.dialog.combo.InsertString(0, "zzz first"); // ignores the sort
            run.dialog.list.AddString("/data/b");
            run.dialog.list.AddString("/DATA/a");
        });
    EXPECT_EQ(run.driver.Items(uitest::ComboMethod),
              (Strings{"zzz first", "alpha", "b-series", "Kova xfer", "kova XFER", "VUX API"}));
    EXPECT_EQ(run.driver.Items(uitest::ListFiles), (Strings{"/DATA/a", "/data/b"}));
    EXPECT_EQ(run.dialog.combo.FindStringExact(-1, "vux api"), 5);
    EXPECT_EQ(run.dialog.combo.FindStringExact(-1, "VUX"), CB_ERR);
    EXPECT_EQ(run.dialog.combo.FindStringExact(3, "KOVA XFER"), 4); // searches after the start index
    // Six items give the indexes 0 to 5, so 7 fails and no item is selected afterwards.
    EXPECT_EQ(run.dialog.combo.SetCurSel(7), CB_ERR);
    EXPECT_EQ(run.dialog.combo.GetCurSel(), CB_ERR);
    CString text;
    run.dialog.combo.GetLBText(1, text);
    EXPECT_EQ(text, "alpha");
    run.Finish();
}

TEST(UiControls_Test, ProgressListBoxAndWindowStateFromAWorker)
{
    Running run;
    boost::thread worker(
        [&]
        {
            // Posted messages keep their order, so the range of 1 to 100 is in place before
            // position 42 arrives.
            HWND progress = run.dialog.GetDlgItem(uitest::ProgressRun)->m_hWnd;
            ::PostMessage(progress, PBM_SETRANGE32, 1, 100);
            ::PostMessage(progress, PBM_SETPOS, 42, 0);
            ::PostMessage(run.dialog.list.m_hWnd, LB_RESETCONTENT, 0, 0);
            run.dialog.GetDlgItem(uitest::ButtonImport)->SetWindowText("Pause");
            run.dialog.GetDlgItem(uitest::CheckOverwrite)->EnableWindow(FALSE);
        });
    worker.join();
    // The join proves that the messages were posted; this wait lets the UI thread handle them
    // before the checks.
    run.driver.WaitIdle();
    EXPECT_EQ(run.driver.Progress(uitest::ProgressRun), 42);
    EXPECT_EQ(run.driver.Text(uitest::ButtonImport), "Pause");
    EXPECT_FALSE(run.driver.Enabled(uitest::CheckOverwrite));
    EXPECT_FALSE(run.dialog.GetDlgItem(4711));
    EXPECT_EQ(run.dialog.GetDlgItem(-1)->GetDlgCtrlID(), -1); // the first unnamed static
    CString label;
    run.dialog.GetDlgItem(-1)->GetWindowText(label);
    EXPECT_EQ(label, "Max Files");
    CButton push;
    push.Attach(run.dialog.GetDlgItem(uitest::ButtonImport)->m_hWnd);
    push.SetCheck(BST_CHECKED); // a push button ignores it
    EXPECT_EQ(push.GetCheck(), BST_UNCHECKED);
    run.Finish();
}

TEST(UiControls_Test, TreeSelectionNotifiesAndReadsLabelsBack)
{
    Running run(
        [](TestDialog& dialog)
        {
            // The spaces at both ends belong to the label and must survive, since the selection
            // below finds items by their full text.
            HTREEITEM patient = dialog.tree.InsertItem(" [DOE^JOHN] [123] ");
            HTREEITEM study = dialog.tree.InsertItem("- [CT HEAD] [20240101]  ", patient);
            dialog.tree.InsertItem("-- [AX] [1.2.3]", study);
            dialog.tree.InsertItem("-- [COR] [1.2.4]", study);
        });
    // The handlers hold a reference to seen, which is destroyed before run, so the dialog has to
    // be finished before the test returns.
    std::vector<std::string> seen;
    run.dialog.MapNotify(TVN_SELCHANGED, uitest::TreeRecords,
                         TestDialog::NotifyHandler(
                             [&](NMHDR*, LRESULT* result)
                             {
                                 HTREEITEM selected = run.dialog.tree.GetSelectedItem();
                                 // Walks the children of the new selection. For the study these
                                 // are the AX and COR series; had the patient been selected on the
                                 // way, the study label would be in seen as well.
                                 for (HTREEITEM child = run.dialog.tree.GetChildItem(selected); child;
                                      child = run.dialog.tree.GetNextSiblingItem(child))
                                     seen.push_back(run.dialog.tree.GetItemText(child));
                                 *result = 0;
                             }));
    run.dialog.MapNotify(NM_DBLCLK, uitest::TreeRecords,
                         TestDialog::NotifyHandler([&](NMHDR*, LRESULT*) { seen.push_back("double click"); }));
    // TreeLabels puts two spaces per level in front of a label: none for the patient, two for the
    // study, four for a series. SelectTree below takes the labels without them.
    EXPECT_EQ(run.driver.TreeLabels(uitest::TreeRecords), (Strings{" [DOE^JOHN] [123] ", "  - [CT HEAD] [20240101]  ",
                                                                   "    -- [AX] [1.2.3]", "    -- [COR] [1.2.4]"}));
    run.driver.SelectTree(uitest::TreeRecords, {" [DOE^JOHN] [123] ", "- [CT HEAD] [20240101]  "});
    run.driver.DoubleClickTree(uitest::TreeRecords);
    run.driver.WaitIdle();
    EXPECT_EQ(seen, (Strings{"-- [AX] [1.2.3]", "-- [COR] [1.2.4]", "double click"}));
    run.Finish();
}

TEST(UiControls_Test, ReportListShowsColumnsInDisplayOrderAndEditsLabels)
{
    Running run(
        [](TestDialog& dialog)
        {
            dialog.elements.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | 0x200);
            const char* captions[] = {"Value", "Tag", "Description"};
            for (int i = 0; i < 3; ++i)
                dialog.elements.InsertColumn(i, captions[i], LVCFMT_LEFT, 80);
            // Position by position, the array names the column to show: 1 is Tag, 2 is
            // Description, 0 is Value. Column indexes in the other calls stay as inserted.
            int order[] = {1, 2, 0}; // Value shown last
            dialog.elements.SetColumnOrderArray(3, order);
            for (int row = 0; row < 2; ++row)
            {
                dialog.elements.InsertItem(row, row ? "DOE^JOHN" : "1.2.840");
                dialog.elements.SetItemText(row, 1, row ? "0010 | 0010" : "0008 | 0016");
                dialog.elements.SetItemText(row, 2, row ? "PatientName" : "SOPClassUID");
            }
        });
    std::vector<std::string> seen;
    bool refuse = false;
    run.dialog.MapNotify(LVN_ITEMCHANGING, uitest::ListElements,
                         TestDialog::NotifyHandler(
                             [&](NMHDR* header, LRESULT* result)
                             {
                                 auto* change = reinterpret_cast<NMLISTVIEW*>(header);
                                 // Logged before the answer is given, so a refused change appears
                                 // in seen too.
                                 seen.push_back("changing " +
                                                std::string(run.dialog.elements.GetItemText(change->iItem, 1)));
                                 *result = refuse ? TRUE : FALSE;
                             }));
    run.dialog.MapNotify(LVN_ENDLABELEDIT, uitest::ListElements,
                         TestDialog::NotifyHandler(
                             [&](NMHDR* header, LRESULT* result)
                             {
                                 auto* info = reinterpret_cast<NMLVDISPINFO*>(header);
                                 // A cancelled edit arrives with a null text, which a std::string
                                 // must not be built from.
                                 seen.push_back(info->item.pszText ? info->item.pszText : "(cancelled)");
                                 *result = 0; // the handler writes the value itself
                             }));
    EXPECT_EQ(
        run.driver.Rows(uitest::ListElements),
        (std::vector<Strings>{{"0008 | 0016", "SOPClassUID", "1.2.840"}, {"0010 | 0010", "PatientName", "DOE^JOHN"}}));
    run.driver.SelectRow(uitest::ListElements, 1);
    // The first selection must be handled while refuse is still false; otherwise row 1 would be
    // refused and the later check for row 1 would fail.
    run.driver.WaitIdle();
    refuse = true;
    run.driver.SelectRow(uitest::ListElements, 0);
    run.driver.EditLabel(uitest::ListElements, 1, std::string("SMITH^ANN"));
    run.driver.EditLabel(uitest::ListElements, 1, std::nullopt);
    run.driver.WaitIdle();
    EXPECT_EQ(seen, (Strings{"changing 0010 | 0010", "changing 0008 | 0016", "SMITH^ANN", "(cancelled)"}));
    EXPECT_EQ(run.dialog.elements.GetNextItem(-1, LVNI_SELECTED), 1); // the refused change did not happen
    EXPECT_EQ(run.dialog.elements.GetItemText(1, 0), "DOE^JOHN");     // result 0 leaves the cell
    run.Finish();
}

TEST(UiControls_Test, MessageBoxesAnswerByButtonAndKey)
{
    struct Case
    {
        UINT type;
        std::function<void(Driver&)> answer;
        int expected;
    };
    // Esc gives IDOK where OK is the sole button and IDCANCEL where there is a Cancel. Enter takes
    // the default button, which MB_DEFBUTTON2 moves from Yes to No.
    const std::vector<Case> cases = {
        {MB_OK, [](Driver& d) { d.Esc(); }, IDOK},
        {MB_OKCANCEL, [](Driver& d) { d.Esc(); }, IDCANCEL},
        {MB_OKCANCEL, [](Driver& d) { d.Enter(); }, IDOK},
        {MB_YESNO, [](Driver& d) { d.Click(IDNO); }, IDNO},
        {MB_YESNO | MB_DEFBUTTON2, [](Driver& d) { d.Enter(); }, IDNO},
    };
    for (const auto& testCase : cases)
    {
        Driver driver;
        std::atomic<int> result{0};
        // The callback refers to locals of this loop pass, so WaitFinished has to come before the
        // pass ends.
        driver.Start([&] { result = platform::ui::ShowMessageBox(nullptr, "Really?", "Confirm", testCase.type); });
        driver.WaitForDialog("Confirm");
        EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId), "Really?");
        testCase.answer(driver);
        driver.WaitFinished();
        EXPECT_EQ(result, testCase.expected) << "type " << testCase.type;
        ASSERT_FALSE(driver.MessageBoxes().empty());
        EXPECT_EQ(driver.MessageBoxes().back().result, testCase.expected);
    }
    // A box with Yes and No cannot be escaped.
    Driver driver;
    driver.Start([&] { AfxMessageBox("Overwrite?", MB_YESNO); });
    driver.WaitForDialog(AfxGetAppName());
    driver.Esc();
    driver.Close();
    // Gives both attempts time to be handled; without it, Finished could be false just because
    // nothing had run yet.
    driver.WaitIdle();
    EXPECT_FALSE(driver.Finished());
    driver.Click(IDYES);
    driver.WaitFinished();
}

TEST(UiControls_Test, HeadlessFileDialogsReturnWhatTheTestAnswers)
{
    testsupport::TempDir temp;
    testsupport::WriteFile(temp / "a.fti", "x\n");
    Driver driver;
    std::vector<std::string> opened, saved;
    int openResult = 0, cancelResult = 0;
    std::string folder;
    // Four dialogs run one after another on the UI thread, and the test thread below must answer
    // them in this same order. The plain locals are read after WaitFinished.
    driver.Start(
        [&]
        {
            CFileDialog open(TRUE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST);
            open.m_ofn.lpstrInitialDir = temp.path().string();
            openResult = static_cast<int>(open.DoModal());
            // GetNextPathName moves position on and leaves it null after the last path, which ends
            // the loop.
            for (POSITION position = open.GetStartPosition(); position;)
                opened.push_back(open.GetNextPathName(position));
            CFileDialog save(FALSE, "fti", nullptr, OFN_OVERWRITEPROMPT);
            save.m_ofn.lpstrInitialDir = temp.path().string();
            if (save.DoModal() == IDOK)
                saved = save.GetPathNames();
            CFileDialog cancelled(TRUE);
            cancelResult = static_cast<int>(cancelled.DoModal());
            auto chosen = platform::ui::BrowseForFolder({"", temp.path().string(), nullptr});
            if (chosen.result == IDOK)
                folder = chosen.paths.front();
        });
    driver.WaitForDialog("Open");
    driver.AnswerFileDialog(IDOK, {(temp / "missing.fti").string()}); // must exist: refused with a box
    // The refusal box has the same title as the file dialog, so the text check below is what shows
    // that the box is in front.
    driver.WaitForDialog("Open");
    EXPECT_NE(driver.Text(platform::ui::MessageBoxTextId).find("File not found."), std::string::npos);
    driver.Enter();
    // The title cannot tell the box from the dialog behind it, so the wait counts open modals: one
    // left means the box is gone.
    driver.WaitUntil([] { return platform::ui::OpenModals().size() == 1; }, "the box went");
    driver.WaitForDialog("Open");
    // A path given twice comes back twice; duplicates are kept.
    driver.AnswerFileDialog(IDOK, {(temp / "a.fti").string(), (temp / "a.fti").string()});
    driver.WaitForDialog("Save As");
    driver.Type(1152, "a"); // typed name, relative to the folder; the default extension makes it a.fti
    driver.Click(IDOK);
    driver.WaitForDialog("Confirm Save As"); // it exists
    driver.Click(IDYES);
    driver.WaitForDialog("Open");
    driver.Esc();
    driver.WaitForDialog("Browse For Folder");
    driver.AnswerFileDialog(IDOK, {temp.path().string()});
    driver.WaitFinished();
    EXPECT_EQ(openResult, IDOK);
    EXPECT_EQ(opened, (Strings{(temp / "a.fti").string(), (temp / "a.fti").string()}));
    EXPECT_EQ(saved, (Strings{(temp / "a.fti").string()}));
    EXPECT_EQ(cancelResult, IDCANCEL);
    EXPECT_EQ(folder, temp.path().string());
}

TEST(UiControls_Test, SoundsAndProfileGoThroughPlatformOs)
{
    testsupport::TempDir root;
    // Places the profile under the temporary folder, where cfg/Vantor.ini is looked for below.
    setenv("TEST_KOVA_ROOT_DIR", root.path().c_str(), 1);
    CWinApp app("Vantor");
    EXPECT_EQ(app.GetProfileString("Paths", "LastPath", ""), "");
    EXPECT_TRUE(app.WriteProfileString("Paths", "LastPath", "/media/cdrom"));
    // A second CWinApp reads the value back, so it is not held in app alone.
    EXPECT_EQ(CWinApp("Vantor").GetProfileString("Paths", "LastPath", ""), "/media/cdrom");
    EXPECT_TRUE(std::filesystem::exists(root / "cfg/Vantor.ini"));
    // The folder goes with root, so later tests in this process must not find the variable still
    // set.
    unsetenv("TEST_KOVA_ROOT_DIR");

    // Drops whatever was recorded earlier, since the comparison below covers the whole list.
    platform::os::ClearRecordedSounds();
    MessageBeep(MB_ICONQUESTION);
    PlaySound("SystemStart", nullptr, SND_ALIAS);
    EXPECT_EQ(platform::os::RecordedSounds(), (Strings{"MessageBeep:question", "SystemStart"}));
}

TEST(UiControls_Test, UnattendedBoxesAnswerWithTheirDefaultButton)
{
    std::vector<std::string> reported;
    platform::ui::SetUnattendedMessageBoxes([&](const platform::ui::MessageBoxRecord& box)
                                            { reported.push_back(box.caption + ": " + box.text); });
    EXPECT_EQ(platform::ui::ShowMessageBox(nullptr, "CD Data Submited Successfully", "Vantor", MB_OK), IDOK);
    // No driver runs here: the calls return on this thread with the default button, OK in this box
    // and No in the next.
    EXPECT_EQ(platform::ui::ShowMessageBox(nullptr, "Quit?", "Warning", MB_OKCANCEL), IDOK);
    EXPECT_EQ(platform::ui::ShowMessageBox(nullptr, "Replace?", "Confirm", MB_YESNO | MB_DEFBUTTON2), IDNO);
    // The callback refers to reported, a local, and later tests expect to answer their boxes
    // themselves, so it is removed before the test ends.
    platform::ui::SetUnattendedMessageBoxes(nullptr);
    EXPECT_EQ(reported, (Strings{"Vantor: CD Data Submited Successfully", "Warning: Quit?", "Confirm: Replace?"}));
}

TEST(UiControls_Test, SystemMenuCommandsReachTheDialog)
{
    Running run(
        [](TestDialog& dialog)
        {
            // In Win32, FALSE asks for the window's own copy of the system menu, which may be
            // changed.
            CMenu* menu = dialog.GetSystemMenu(FALSE);
            menu->AppendMenu(MF_SEPARATOR);
            // Win32 uses the low four bits of a system command itself, so an id needs them clear,
            // as 0x10 has.
            menu->AppendMenu(MF_STRING, 0x10, "&About Vantor...");
        });
    std::vector<UINT> commands;
    run.dialog.MapMessage(WM_SYSCOMMAND, TestDialog::MessageHandler(
                                             [&](WPARAM command, LPARAM)
                                             {
                                                 commands.push_back(static_cast<UINT>(command));
                                                 return LRESULT(0);
                                             }));
    bool menuHasAbout = false;
    OnUi(
        [&]
        {
            // The separator counts as an entry of its own, which puts the About item at index 1 of
            // 2.
            auto* state = platform::ui::FindWindowState(run.dialog.m_hWnd);
            menuHasAbout = state->systemMenu.size() == 2 && state->systemMenu[1].first == 0x10 &&
                           state->systemMenu[1].second == "&About Vantor...";
        });
    EXPECT_TRUE(menuHasAbout);
    run.driver.SystemCommand(0x10);
    run.driver.WaitIdle();
    EXPECT_EQ(commands, std::vector<UINT>{0x10});
    run.Finish();
}

TEST(UiControls_Test, EditClearRemovesOnlyTheSelectionAndRaisesEnChange)
{
    Running run;
    CEdit edit;
    OnUi(
        [&]
        {
            edit.Attach(run.dialog.GetDlgItem(uitest::EditMaxFiles)->m_hWnd);
            edit.SetWindowText("0x0010");
            // SetWindowText raises EN_CHANGE itself; dropping it leaves the one event of the first
            // Clear.
            run.dialog.TakeLog();
            // Selects the two characters 0x of 0x0010, so Clear leaves 0010.
            edit.SetSel(0, 2);
            edit.Clear();
            edit.SetSel(-1, 0); // no selection: nothing to clear
            edit.Clear();
        });
    EXPECT_EQ(run.driver.Text(uitest::EditMaxFiles), "0010");
    EXPECT_EQ(run.dialog.TakeLog(), Strings{"change 1030"});
    run.Finish();
}

TEST(UiControls_Test, CStringOperationsDialogCodeUses)
{
    CString text;
    text.Format("%d Files/Folders Selected for Import", 3);
    EXPECT_EQ(text, "3 Files/Folders Selected for Import");
    CString path("  /data/study 1/IM0001.dcm \t");
    // Trim changes path itself, and the offsets below refer to the trimmed text: the last slash is
    // at 13, so the file name starts at 14.
    EXPECT_EQ(path.Trim(), "/data/study 1/IM0001.dcm");
    EXPECT_EQ(path.ReverseFind('/'), 13);
    EXPECT_EQ(path.Mid(14), "IM0001.dcm");
    EXPECT_EQ(path.Right(4), ".dcm");
    EXPECT_EQ(path.Left(5), "/data");
    EXPECT_EQ(path.Find("study"), 6);
    CString tag("0010 | 0010 | 0010");
    EXPECT_EQ(tag.Replace(" | ", ","), 2);
    EXPECT_EQ(tag, "0010,0010,0010");
    EXPECT_EQ(CString("Import").CompareNoCase("IMPORT"), 0);
    platform::ui::RegisterString(101, "&About Vantor...");
    CString about;
    EXPECT_TRUE(about.LoadString(101));
    EXPECT_EQ(about, "&About Vantor...");
    EXPECT_FALSE(about.LoadString(4711));
}

TEST(UiControls_Test, DialogButtonHelpersAndFocus)
{
    Running run;
    run.dialog.CheckDlgButton(uitest::CheckOverwrite, BST_UNCHECKED);
    EXPECT_EQ(run.dialog.IsDlgButtonChecked(uitest::CheckOverwrite), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(run.dialog.GetFocus()->GetDlgCtrlID(), uitest::ButtonImport); // the default button starts with it
    run.driver.Focus(uitest::EditMaxFiles);
    run.driver.WaitIdle();
    EXPECT_EQ(run.dialog.GetFocus()->GetDlgCtrlID(), uitest::EditMaxFiles);
    // The edit still holds 100, hence 3.
    EXPECT_EQ(run.dialog.SendDlgItemMessage(uitest::EditMaxFiles, WM_GETTEXTLENGTH), 3);
    run.Finish();
}
