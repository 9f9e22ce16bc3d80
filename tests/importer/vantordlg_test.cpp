// The main dialog's run control under the headless driver: Import, Pause, Resume, Stop, Exit, the workers'
// messages and requests, quiet mode and the no-access screen.

#include <boost/thread/thread.hpp>
#include <cctype>
#include <filesystem>
#include <set>
#include <thread>

#include "common/KovaPaths.h"
#include "importer/VantorSettings.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinApp.h"
#include "tests/importer/VantorDlgFixture.h"

using namespace vantortest;

namespace
{

// Runs the main dialog on the driver's UI thread while the test thread clicks, waits and reads its
// state, to check how a run starts, pauses, stops and ends. Import starts two workers: the
// file-list thread scans and queues paths, and the import thread takes them. Their results reach
// the window through shared fields, written under dialogMutex, and a posted message that tells the
// dialog to look at them. Tests that act in the middle of a run hold the scan back first, and
// several use a host that refuses connections so that no archive is needed.
const std::vector<int> DisableOnImport = {1006, 1008, 3, 1013, 1014, 1015, 1005, 1018, 1020, 1028, 1019, 1046};

// The scan waits after every queued path until the path is taken, so a test decides when a run moves on.
void HoldScanAfterEachFile(CVantorDlg& dialog)
{
    // Callers set this before the dialog starts, while no worker can be reading it.
    dialog.fileQueueBound = {0, 0, std::chrono::milliseconds(10)};
}

// The names of this process's threads, as debuggers and ps show them.
std::set<std::string> ThreadNames()
{
    // Being a set, it merges threads of the same name, so it tells which names exist and not how
    // many threads there are.
    std::set<std::string> names;
    // Linux keeps one folder per thread here, named by thread id, with the thread's name in its
    // comm file.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string name = testsupport::ReadFile(task.path() / "comm");
        // comm ends with a newline, which would make the names unequal to the plain strings looked
        // up. Without one, find gives npos and the whole text is kept.
        names.insert(name.substr(0, name.find('\n')));
    }
    return names;
}

// Runs go to the container route of a host where nothing listens: these files fail before any send.
void NoArchive(CVantorDlg& dialog)
{
    // A loopback port without a listener refuses a connection at once, so no run sits out a
    // network timeout.
    dialog.webHost = "127.0.0.1";
    dialog.webPort = "1";
}

} // namespace

TEST_F(VantorDialogTest, TheWorkersOfARunCarryTheirThreadNames)
{
    MakeFile("cd/a.dcm");
    dialog->AddPickedPath((data.path() / "cd").string(), nullptr);
    HoldScanAfterEachFile(*dialog);
    Start(*dialog);
    driver.Click(IDC_IMPORT);
    // Polled because the names appear some time after the click. Both must be in the same
    // snapshot, so the two threads are alive together.
    driver.WaitUntil(
        [&]
        {
            const auto names = ThreadNames();
            return names.count("VantorThread") && names.count("KovaFileListThr"); // cut to 15 characters
        },
        "the import thread and the file-list thread are named");
    driver.Click(IDC_STOP);
    Exit();
}

TEST_F(VantorDialogTest, ImportWithEmptySelectionShowsMessageAndStartsNothing)
{
    Start(*dialog);
    EXPECT_EQ(driver.Text(IDC_STATUS), "No Files/Folders Selected for Import");
    // The button is off while the selection is empty, which is why the test has to enable it by
    // hand to reach the check behind it.
    EXPECT_FALSE(driver.Enabled(IDC_IMPORT)); // nothing to import yet
    // Enter presses the default button; give it something to press.
    platform::ui::RunOnUiThread([&] { dialog->importButton.EnableWindow(TRUE); });
    driver.Enter();
    driver.WaitForDialog(AfxGetAppName());
    EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId), "No Images Selected For Import");
    driver.Enter();
    driver.WaitForDialog("Vantor");
    EXPECT_EQ(driver.Text(IDC_IMPORT), "Import");
    EXPECT_FALSE(driver.Enabled(IDC_STOP));
    // A thread object that was never started is not joinable, so the empty selection was refused
    // before any worker was created.
    EXPECT_FALSE(dialog->importThread.joinable());
    Exit();
}

TEST_F(VantorDialogTest, ImportPauseResumeAndTheRunsEndDriveButtonsAndWorkers)
{
    const std::string a = MakeFile("cd/a.dcm");
    const std::string b = MakeFile("cd/sub/b");
    // Three files lie on disk but two count: the scan passes over .txt, takes b although it has no
    // ending, and goes down into sub.
    MakeFile("cd/skip.txt");
    dialog->AddPickedPath((data.path() / "cd").string(), nullptr);
    HoldScanAfterEachFile(*dialog);
    NoArchive(*dialog);
    Start(*dialog);
    EXPECT_EQ(driver.Text(IDC_STATUS), "1 Files/Folders Selected for Import");

    // One button does three jobs, told apart by its text: Import starts, Pause holds and Resume
    // goes on. The run must still be going for the next two clicks, or they would start a new one.
    driver.Click(IDC_IMPORT);
    EXPECT_EQ(driver.Text(IDC_IMPORT), "Pause");
    EXPECT_TRUE(driver.Enabled(IDC_STOP));
    // The same ids are checked again after the run, so a control that is switched off here and
    // never switched on again is noticed.
    for (int id : DisableOnImport)
        EXPECT_FALSE(driver.Enabled(id)) << id;
    driver.Click(IDC_IMPORT);
    EXPECT_EQ(driver.Text(IDC_IMPORT), "Resume");
    EXPECT_TRUE(dialog->paused);
    driver.Click(IDC_IMPORT);
    EXPECT_EQ(driver.Text(IDC_IMPORT), "Pause");

    // The import thread takes both paths; neither is a DICOM file, so both are listed as failed.
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "the run ended");
    EXPECT_EQ(dialog->filesFound, 2);
    EXPECT_FALSE(driver.Enabled(IDC_STOP));
    for (int id : DisableOnImport)
        EXPECT_TRUE(driver.Enabled(id)) << id;
    EXPECT_EQ(driver.Text(IDC_STATUS), "Importing 2 files Finished. 2 files failed to import");
    Paths failed = driver.Items(IDC_FILE_LIST);
    // A folder's entries come in no fixed order, so the failures are sorted before they are
    // compared.
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (Paths{a, b}));
    EXPECT_EQ(driver.Progress(IDC_PROGRESS), 1); // the lowest position of the run's range 1..100
    // Two files were taken and failed; that does not count as a run that imported nothing.
    EXPECT_FALSE(dialog->runImportedNothing);
    Exit();
}

TEST_F(VantorDialogTest, StopEndsAPausedRun)
{
    MakeFile("cd/a.dcm");
    MakeFile("cd/b.dcm");
    dialog->AddPickedPath((data.path() / "cd").string(), nullptr);
    HoldScanAfterEachFile(*dialog);
    NoArchive(*dialog);
    Start(*dialog);
    driver.Click(IDC_IMPORT);
    // The first click started the run, this one pauses it. Stop then has to wake workers that
    // would otherwise wait for Resume.
    driver.Click(IDC_IMPORT);
    // If the run were not paused, the rest would no longer test Stop on a paused run, so the test
    // ends here.
    ASSERT_EQ(driver.Text(IDC_IMPORT), "Resume");
    driver.Click(IDC_STOP);
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "Stop ended the run");
    // Both workers must already be joined when the button reads Import again, or a new run could
    // meet the old one's threads.
    EXPECT_FALSE(dialog->importThread.joinable());
    EXPECT_FALSE(dialog->fileListThread.joinable());
    EXPECT_FALSE(dialog->paused);
    EXPECT_FALSE(dialog->runFinished); // stopped, not finished
    // A stopped run goes back to the count of the selection; it shows no Finished line.
    EXPECT_EQ(driver.Text(IDC_STATUS), "1 Files/Folders Selected for Import");
    EXPECT_TRUE(driver.Enabled(IDC_SELECT));
    Exit();
}

TEST_F(VantorDialogTest, ScanThatFindsNothingSaysSoFromTheWorker)
{
    MakeFile("cd/readme.txt");
    // The selection is not empty, so the run does start. It is the scan that comes back with
    // nothing, as the folder holds only a .txt file.
    dialog->AddPickedPath((data.path() / "cd").string(), nullptr);
    NoArchive(*dialog);
    Start(*dialog);
    driver.Click(IDC_IMPORT);
    driver.WaitForDialog(AfxGetAppName()); // opened by the file-list thread, owned by the dialog
    EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId), "No Files Found");
    driver.Enter();
    driver.WaitForDialog("Vantor");
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "the run ended");
    EXPECT_EQ(dialog->filesFound, 0);
    Exit();
}

TEST_F(VantorDialogTest, ExitServesAWorkersSendMessageAndModalWhileItJoins)
{
    // Exit joins the import thread on the UI thread, while that worker needs the UI thread twice:
    // to answer its SendMessage and to show its box. A join that only blocked would leave the two
    // waiting for each other, so messages have to be served during it.
    Start(*dialog);
    // Neither start value can pass for a result: the combo answers 1 below, and the box answers
    // IDNO. They are atomic because the worker writes them and the test thread reads them.
    std::atomic<int> seenSelection{-2};
    std::atomic<int> answer{0};
    platform::ui::RunOnUiThread(
        [&]
        {
            dialog->importMethodCombo.SetCurSel(1);
            dialog->importThread = boost::thread(
                [&]
                {
                    // Not interruptible: the worker is busy when Exit starts to join it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    seenSelection = static_cast<int>(dialog->importMethodCombo.SendMessage(CB_GETCURSEL));
                    answer = dialog->MessageBox("Patient differs. Import anyway?", "Confirm", MB_YESNO);
                });
        });
    driver.Click(IDC_EXIT);
    driver.WaitForDialog("Confirm");
    EXPECT_EQ(seenSelection, 1);
    driver.Click(IDNO);
    // The dialog ends after the join, so the worker has stored its answer before it is read.
    driver.WaitFinished();
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(VantorDialogTest, WorkerMessagesShowStatusAndFailuresAgainAfterClearErrorList)
{
    Start(*dialog);
    // Acts as a worker does: it stores the path and status under the lock, then posts a message
    // that carries no data, so the handler must read the fields itself. Posting after the lock is
    // released keeps the UI thread from waiting on it.
    auto fail = [&](const std::string& path, const std::string& status)
    {
        {
            boost::mutex::scoped_lock lock(dialog->dialogMutex);
            dialog->failedPaths.push_back(path);
            dialog->statusText = status;
        }
        ::PostMessage(dialog->m_hWnd, MSG_ADD_STUDY, 0, 0);
    };
    fail("/cd/1", "Importing 1 of 2");
    driver.WaitUntil([&] { return driver.Text(IDC_STATUS) == "Importing 1 of 2"; }, "status shown");
    EXPECT_EQ(driver.Items(IDC_FILE_LIST), (Paths{"/cd/1"}));

    // Clears the stored failures as well as the list box; otherwise /cd/1 would come back with the
    // next message.
    driver.Click(IDC_CLEAR_ERROR_LIST);
    EXPECT_TRUE(dialog->failedPaths.empty());
    EXPECT_EQ(driver.Items(IDC_FILE_LIST), Paths{});
    fail("/cd/2", "Importing 2 of 2");
    driver.WaitUntil([&] { return driver.Items(IDC_FILE_LIST) == Paths{"/cd/2"}; }, "a new failure listed");

    // The list box takes failures until 100 are shown; later ones are kept (and saved) but not listed.
    for (int i = 3; i <= 120; ++i)
        fail("/cd/" + std::to_string(i), "Importing");
    driver.WaitUntil([&] { return driver.Items(IDC_FILE_LIST).size() >= 100; }, "100 failures listed");
    // Lets the messages still queued be handled, so that the count below is the final one.
    driver.WaitIdle();
    // No exact number is expected: pushing and handling overlap, so one message may find several
    // new failures waiting.
    EXPECT_GE(driver.Items(IDC_FILE_LIST).size(), 100u);
    EXPECT_LT(driver.Items(IDC_FILE_LIST).size(), 120u);
    // /cd/2 and /cd/3 to /cd/120 make 1 + 118 = 119; /cd/1 went with Clear Error List.
    EXPECT_EQ(dialog->failedPaths.size(), 119u);
    Exit();
}

TEST_F(VantorDialogTest, ScheduleWaitShowsOnTheImportButton)
{
    Start(*dialog);
    // No run is started here. The button is put into the state of one by hand, on the UI thread
    // that owns it.
    platform::ui::RunOnUiThread(
        [&]
        {
            dialog->importButton.SetWindowText("Pause"); // as during a run
            dialog->importButton.EnableWindow(TRUE);
        });
    {
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        dialog->schedulePaused = true;
    }
    ::PostMessage(dialog->m_hWnd, MSG_UPDATE_SCHEDULE, 0, 0);
    driver.WaitUntil([&] { return !driver.Enabled(IDC_IMPORT); }, "the wait shown");
    EXPECT_EQ(driver.Text(IDC_IMPORT), "Import Pasued , Waiting for Next Schedule");
    {
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        dialog->schedulePaused = false;
        // Set together with the end of the wait, so the button has to come back as Resume and not
        // as Pause: a user's pause outlasts the schedule's.
        dialog->paused = true;
    }
    ::PostMessage(dialog->m_hWnd, MSG_UPDATE_SCHEDULE, 0, 0);
    driver.WaitUntil([&] { return driver.Enabled(IDC_IMPORT); }, "the window open again");
    EXPECT_EQ(driver.Text(IDC_IMPORT), "Resume");
    // No run will end and put the text back, so it is done by hand before Exit.
    platform::ui::RunOnUiThread([&] { dialog->importButton.SetWindowText("Import"); });
    Exit();
}

TEST_F(VantorDialogTest, QuietAutoRunWithAFailureShowsItsTruthfulClosingStatus)
{
    MakeFile("cd/a.dcm");
    dialog->AddPickedPath((data.path() / "cd").string(), nullptr);
    // Starts the run without a click on Import, which quiet mode hides anyway.
    dialog->autoImport = true;
    dialog->quiet = 1;
    NoArchive(*dialog);
    driver.Start([&] { result = static_cast<int>(dialog->DoModal()); });
    driver.WaitForDialog("Vantor");
    EXPECT_FALSE(driver.Visible(IDC_IMPORT));
    EXPECT_FALSE(driver.Visible(IDC_SELECT));
    EXPECT_FALSE(driver.Visible(IDC_EXIT));
    driver.WaitForDialog(AfxGetAppName());
    const std::string text = driver.Text(platform::ui::MessageBoxTextId);
    EXPECT_EQ(text, "Importing 1 files Finished. 1 files failed to import");
    EXPECT_NE(text, "CD Data Submited Successfully");
    driver.Enter();
    driver.WaitFinished();
    // The quiet run closes the dialog with IDOK, where Exit, closing the window and a refused
    // automatic run give IDCANCEL.
    EXPECT_EQ(result, IDOK);
}

TEST_F(VantorDialogTest, QuietRunThatFindsNothingLogsItInsteadOfABox)
{
    MakeFile("cd/readme.txt");
    dialog->AddPickedPath((data.path() / "cd").string(), nullptr);
    dialog->autoImport = true;
    dialog->quiet = 1;
    driver.Start([&] { result = static_cast<int>(dialog->DoModal()); });
    driver.WaitForDialog("Vantor");
    // No click or key is sent. The dialog has to close by itself, which it could not do with a box
    // waiting for an answer.
    driver.WaitFinished();
    EXPECT_TRUE(driver.MessageBoxes().empty());
    EXPECT_EQ(dialog->filesFound, 0);
}

TEST_F(VantorDialogTest, PlainStartShowsNoAccessScreenYetAnAutoRunGoesOn)
{
    StartMode = 0;
    MakeFile("cd/a.dcm");
    dialog->AddPickedPath((data.path() / "cd").string(), nullptr);
    // The no-access screen hides the controls but does not hold back a run asked for at start-up.
    dialog->autoImport = true;
    NoArchive(*dialog);
    Start(*dialog);
    driver.WaitUntil([&] { return driver.Visible(IDC_NO_ACCESS); }, "the no-access screen shows");
    EXPECT_NE(driver.Text(IDC_NO_ACCESS).find("You do not have access rights"), std::string::npos);
    EXPECT_EQ(driver.Font(IDC_NO_ACCESS).face, "Arial");
    EXPECT_FALSE(driver.Visible(IDC_IMPORT));
    EXPECT_FALSE(driver.Visible(IDC_FILE_LIST));
    EXPECT_TRUE(driver.Visible(IDC_EXIT));
    // Two waits, as the run's end has two steps: the flag says the work is done, the button's text
    // that the dialog has closed the run. The text can be read although the button is hidden.
    driver.WaitUntil([&] { return dialog->runFinished.load(); }, "the auto run ran to its end");
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "the run stopped");
    EXPECT_EQ(dialog->filesFound, 1);
    Exit();
}

TEST_F(VantorDialogTest, RefusedAutomaticImportEndsTheDialogWhereTheWebApiDecides)
{
    // Without a title there is nothing to import under, so the automatic run is refused before a
    // worker starts.
    ImportAeTitleSource = nullptr; // the web API offers no title
    MakeFile("cd/a.dcm");
    dialog->AddPickedPath((data.path() / "cd").string(), nullptr);
    dialog->autoImport = true;
    driver.Start([&] { result = static_cast<int>(dialog->DoModal()); });
    // No box, no run: the dialog ends by itself (never claimed, as no user acts on it).
    for (int wait = 0; wait < 1000 && !driver.Finished(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop gives up after 1000 waits of 10 ms, about ten seconds, so a dialog that stays open
    // fails here and does not hang the test.
    ASSERT_TRUE(driver.Finished()) << "the dialog did not end by itself";
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(dialog->importThread.joinable());
    EXPECT_TRUE(driver.MessageBoxes().empty());
}

TEST_F(VantorDialogTest, EnterOnTheNoAccessScreenStartsNoRunInAnyMode)
{
    for (int mode : {0, 1, 2, 3})
    {
        // Adds the mode to the message of a check that fails in this pass.
        SCOPED_TRACE("StartMode " + std::to_string(mode));
        StartMode = mode;
        ImportAeTitleSource = nullptr;
        auto shown = std::make_unique<CVantorDlg>(nullptr, Paths{});
        MakeFile("cd/a.dcm");
        // With a path selected, an empty selection cannot be the reason why Enter starts nothing.
        shown->AddPickedPath((data.path() / "cd").string(), nullptr);
        Driver modeDriver;
        modeDriver.Start([&] { shown->DoModal(); });
        modeDriver.WaitForDialog("Vantor");
        modeDriver.WaitUntil([&] { return modeDriver.Visible(IDC_NO_ACCESS); }, "the no-access screen");
        // Enter still reaches the hidden default button.
        modeDriver.Enter();
        // The checks below are about something that must not happen, so the key has to be handled
        // before they mean anything.
        modeDriver.WaitIdle();
        EXPECT_EQ(modeDriver.Text(IDC_IMPORT), "Import");
        EXPECT_FALSE(shown->importThread.joinable());
        modeDriver.Esc(); // and Esc leaves the screen
        modeDriver.WaitFinished();
    }
}

TEST_F(VantorDialogTest, AeTitleComboFollowsTheWebApiOffer)
{
    StartMode = 1;
    ImportAeTitleSource = [](std::vector<AeTitleOffer>& offers)
    {
        offers = {{"s", "ruriveB", "2", {"RECEIVE"}},
                  {"s", "Vantor", "3", {"RECEIVE"}},
                  {"s", "RURIVEa", "4", {"SEND", "RECEIVE"}},
                  {"s", "RURIVEc", "5", {"SEND"}},
                  {"s", "RURIVEd", "6", {"NORECEIVE"}}}; // a type that merely holds the word
        return true;
    };
    Start(*dialog);
    // Of five offers three remain: RURIVEc only sends, and NORECEIVE is not equal to RECEIVE.
    // VANTOR comes first, in capitals although the offer has Vantor, and the other two follow by
    // letter and not in the order offered.
    EXPECT_EQ(driver.Items(IDC_AE_TITLES), (Paths{"VANTOR", "RURIVEa", "ruriveB"}));
    // The first entry is taken over without any user action; a choice in the combo then replaces
    // it.
    EXPECT_EQ(ImportAeTitle, "VANTOR");
    driver.SelectCombo(IDC_AE_TITLES, "ruriveB");
    driver.WaitIdle();
    EXPECT_EQ(ImportAeTitle, "ruriveB");
    Exit();
}

TEST_F(VantorDialogTest, HiddenWordKeysAreSwallowedAndTheWholeWordPlaysTheSound)
{
    HiddenWord = "k9";
    // The record is shared by the whole process, so sounds from earlier tests would count here.
    platform::os::ClearRecordedSounds();
    Start(*dialog);
    // With the focus in an edit, a key that is not swallowed leaves a character that can be
    // checked.
    driver.Focus(IDC_MAX_FILES);
    // Keys are sent as key codes, which for letters are the capitals, yet the lower-case k of the
    // word matches.
    driver.Key('K');
    driver.Key('9');
    driver.WaitIdle();
    // The first key is swallowed; the word complete without a web host, the last one reaches the edit.
    EXPECT_EQ(driver.Text(IDC_MAX_FILES), "9");
    EXPECT_EQ(platform::os::RecordedSounds(), (Paths{"SystemStart"}));
    EXPECT_FALSE(dialog->vuxControlsShown); // no web host: the word only plays the sound
    Exit();
}

TEST_F(VantorDialogTest, WithoutAHiddenWordSettingTypingUnlocksNothing)
{
    // Settings as a site without a [Dialog] HiddenWord has them: the database password is no word.
    ::unsetenv("VANTOR_HIDDEN_WORD");
    ::unsetenv("VANTOR_DEFAULT_DB_PASSWORD");
    // The settings are globals, so they are loaded again after the variables are removed to take
    // on the values of a site without them.
    LoadVantorSettings();
    EXPECT_EQ(HiddenWord, "");
    // An empty password would send no keys at all, and the checks below would pass without testing
    // anything.
    ASSERT_FALSE(DefaultDbPassword.empty());
    platform::os::ClearRecordedSounds();
    dialog->webHost = "127.0.0.1"; // with a web host, the word would unlock the web-API controls
    Start(*dialog);
    driver.Focus(IDC_MAX_FILES);
    // Letters are sent as capitals, the key codes of their keys. The cast to unsigned char is
    // needed because toupper is undefined for negative values.
    for (const char c : DefaultDbPassword)
        driver.Key(static_cast<UINT>(std::toupper(static_cast<unsigned char>(c))));
    driver.WaitIdle();
    EXPECT_FALSE(dialog->vuxControlsShown);
    EXPECT_TRUE(platform::os::RecordedSounds().empty());
    Exit();
}

TEST_F(VantorDialogTest, ExitWhileAScheduleRunsAsksFirst)
{
    Start(*dialog);
    // Set after the dialog is open, so it starts in the fixture's mode and only Exit sees a
    // schedule under way.
    StartMode = 2;
    ScheduleStarted = true;
    driver.Click(IDC_EXIT);
    driver.WaitForDialog("Warning");
    EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId), "Import Scheduler Started ,Are you Sure to quit?");
    // Cancel must leave the dialog and the schedule state alone, so the second Exit has to ask
    // again.
    driver.Click(IDCANCEL);
    driver.WaitForDialog("Vantor"); // still open
    driver.Click(IDC_EXIT);
    driver.WaitForDialog("Warning");
    driver.Click(IDOK);
    driver.WaitFinished();
    // OK on the warning only confirms leaving; the dialog itself still ends with IDCANCEL, as with
    // any Exit.
    EXPECT_EQ(result, IDCANCEL);
}

TEST(QuietRunEnd, SuccessOnlyForACompleteRunWithoutFailures)
{
    struct Case
    {
        bool finished, nothing, failed, sent;
        const char* expected;
    };
    // The first case alone gives the success text. The other four each change one of its flags, so
    // any single flag is shown to be enough to prevent it.
    const std::vector<Case> cases = {
        {true, false, false, true, "CD Data Submited Successfully"},
        {true, false, true, true, "Importing 2 files Finished. 1 files failed to import"},   // a failure
        {true, false, false, false, "Importing 2 files Finished. 1 files failed to import"}, // the last send failed
        {true, true, false, true, "Importing 2 files Finished. 1 files failed to import"},   // nothing processed
        {false, false, false, true, "Importing 2 files Finished. 1 files failed to import"}, // stopped, not finished
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuietRunEndText(c.finished, c.nothing, c.failed, c.sent,
                                  "Importing 2 files Finished. 1 files failed to import"),
                  c.expected);
    // With no status text to pass on, a fixed sentence takes its place, so the closing box is
    // never empty.
    EXPECT_EQ(QuietRunEndText(false, true, false, false, ""), "Import Stopped. Not every file was imported.");
}

TEST_F(VantorDialogTest, ClosingTheWindowDuringARunJoinsTheWorkersAndExits)
{
    MakeFile("cd/a.dcm");
    dialog->AddPickedPath((data.path() / "cd").string(), nullptr);
    HoldScanAfterEachFile(*dialog);
    Start(*dialog);
    driver.Click(IDC_IMPORT);
    driver.Click(IDC_IMPORT); // paused: the run would go on for ever
    ASSERT_EQ(driver.Text(IDC_IMPORT), "Resume");
    // Closing the window must take the same way out as Exit: wake the paused workers, join them,
    // then end the dialog.
    driver.Close();
    driver.WaitFinished();
    EXPECT_EQ(result, IDCANCEL);
    // A worker still running at this point would go on using the dialog after it is destroyed.
    EXPECT_FALSE(dialog->importThread.joinable());
    EXPECT_FALSE(dialog->fileListThread.joinable());
}

TEST_F(VantorDialogTest, SystemMenuOpensTheAboutBox)
{
    Start(*dialog);
    driver.SystemCommand(IDM_ABOUTBOX);
    driver.WaitForDialog("About Vantor");
    EXPECT_EQ(driver.Text(1100), "Vantor Version 1.0");
    driver.Enter();
    // The About box is modal, so the main dialog can take the Exit click only once it is on top
    // again.
    driver.WaitForDialog("Vantor");
    Exit();
}
