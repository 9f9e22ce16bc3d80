// The main dialog's run control: Import, Pause, Resume, Stop, Exit and Close, the messages of the workers, and
// the body of the file-list thread.

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "importer/FileListScan.h"
#include "importer/InterruptSignals.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorThread.h"
#include "network/WebRequest.h"
#include "platform/ui/UiThread.h"
#include "platform/ui/WinApp.h"

namespace brelam::kova
{

namespace
{

const char* const ImportText = "Import";
const char* const PauseText = "Pause";
const char* const ResumeText = "Resume";
const char* const ScheduleWaitText = "Import Pasued , Waiting for Next Schedule";
const char* const QuietSuccessText = "CD Data Submited Successfully";

CString TextOf(const CWnd& window)
{
    CString text;
    window.GetWindowText(text);
    return text;
}

} // namespace

void KovaFileListThread(CVantorDlg* dialog)
{
    FileListRun run(dialog->fileQueue, dialog->filesFound);
    {
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        run.selectedPaths = dialog->selectedPaths;
    }
    run.modes.scImage = dialog->scImageMode != 0;
    run.modes.strykerProduction = dialog->strykerProductionMode != 0;
    run.modes.strykerOpData = dialog->strykerOpDataMode != 0;
    run.modes.strykerZipArchive = dialog->strykerZipArchiveMode != 0;
    run.pauseAbove = dialog->fileQueueBound.pauseAbove;
    run.resumeAt = dialog->fileQueueBound.resumeAt;
    run.pauseStep = dialog->fileQueueBound.step;
    run.showNoFilesFound = [dialog] { dialog->ReportNoFilesFound(); };
    run.listFailure = [dialog](const std::string& path, const std::string& reason)
    {
        {
            boost::mutex::scoped_lock lock(dialog->dialogMutex);
            dialog->scanFailures.push_back({path, reason});
        }
        ++dialog->filesFound;
    };
    RunFileList(run);
    dialog->fileListFinished = true;
}

bool CVantorDlg::RunGoing()
{
    const CString text = TextOf(importButton);
    return text != ImportText;
}

void CVantorDlg::InterruptAndJoinWorkers()
{
    fileListThread.interrupt();
    importThread.interrupt();
    JoinWorkers();
}

void CVantorDlg::JoinWorkers()
{
    // An upload waiting on the web API ends now rather than at its bounds, so the window is back at once.
    CancelWebRequests();
    platform::ui::JoinPumping(fileListThread);
    platform::ui::JoinPumping(importThread);
    if (!exiting)
        ResumeWebRequests();
}

void CVantorDlg::OnImport()
{
    LogMessage("DEBUG: Import Button Pressed");
    // The no-access screen hides the button, but Enter still clicks it: nothing starts, pauses or resumes there
    // (the automatic run of modes 0 and 2 started before the screen came up).
    if (noAccessShown)
    {
        LogMessage("INFO: Import refused: no access to the VANTOR AE Title");
        return;
    }
    if (webApiAsked)
    {
        LogMessage("INFO: Import waits for the web API's answer; click it again then");
        return;
    }
    SaveControls();
    const CString text = TextOf(importButton);
    if (text == ImportText)
    {
        CancelAllImports = false;
        CancelCurrentImport = false;
        UpdateImportAeTitle();
        {
            boost::mutex::scoped_lock lock(dialogMutex);
            paused = false;
        }
        bool empty = false;
        {
            boost::mutex::scoped_lock lock(dialogMutex);
            empty = selectedPaths.empty();
        }
        if (empty)
        {
            MessageBox("No Images Selected For Import", nullptr, MB_OK);
            return;
        }
        StartRun();
    }
    else if (text == PauseText)
    {
        boost::mutex::scoped_lock lock(dialogMutex);
        paused = true;
        importButton.SetWindowText(ResumeText);
    }
    else if (text == ResumeText)
    {
        boost::mutex::scoped_lock lock(dialogMutex);
        paused = false;
        importButton.SetWindowText(PauseText);
    }
}

void CVantorDlg::StartRun()
{
    selectionShown = true;
    runFinished = false;
    runImportedNothing = false;
    filesFound = 0;
    InterruptAndJoinWorkers();
    for (int id : DisableOnImportIds)
        if (CWnd* control = GetDlgItem(id))
            control->EnableWindow(FALSE);
    LogMessage("DEBUG: Starting Import Thread");
    LastRunSent = false;
    if (dbUser.empty())
        dbUser = DefaultDbUser;
    if (dbPassword.empty())
        dbPassword = DefaultDbPassword;
    fileListFinished = false;
    {
        boost::mutex::scoped_lock lock(dialogMutex);
        statusText.clear();
        scanFailures.clear();
    }
    importThread = boost::thread(&CVantorThread, this, tlsContext);
    fileListThread = boost::thread(&KovaFileListThread, this);
    if (CWnd* stop = GetDlgItem(IDC_STOP))
        stop->EnableWindow(TRUE);
    importButton.SetWindowText(PauseText);
}

bool CVantorDlg::ConfirmQuitSchedule()
{
    if (MessageBox("Import Scheduler Started ,Are you Sure to quit?", "Warning", MB_OKCANCEL) != IDOK)
        return false;
    LogMessage("INFO: User clicked close dialogue");
    return true;
}

std::string QuietRunEndText(bool runFinished, bool importedNothing, bool anyFailed, bool lastSent,
                            const std::string& statusText)
{
    // Success only for a run that ended by itself, processed something, failed nothing and sent its last container.
    if (runFinished && !importedNothing && !anyFailed && lastSent)
        return QuietSuccessText;
    return statusText.empty() ? std::string("Import Stopped. Not every file was imported.") : statusText;
}

std::string CVantorDlg::QuietEndText()
{
    boost::mutex::scoped_lock lock(dialogMutex);
    return QuietRunEndText(runFinished, runImportedNothing, !failedPaths.empty(), LastRunSent, statusText);
}

void CVantorDlg::OnStop()
{
    LogMessage("DEBUG: Stop Button Clicked");
    // The run's own click at its end asks nobody: the run is over, there is nothing left to stay in, and an
    // unattended run would wait for the answer for ever.
    if (!LastRunSent && StartMode == 2 && ScheduleStarted && !runFinished)
    {
        if (!ConfirmQuitSchedule())
        {
            LogMessage("INFO: User clicked to stay in schedule");
            return;
        }
    }
    const CString text = TextOf(importButton);
    fileListThread.interrupt();
    importThread.interrupt();
    if (text == ResumeText)
    {
        boost::mutex::scoped_lock lock(dialogMutex);
        paused = false;
    }
    JoinWorkers();
    progressBar.SetPos(0);
    ScheduleStarted = false;
    if (RunEndShown && runFinished)
        RunEndShown(m_hWnd);
    if (quiet)
    {
        EndQuietRun();
        CancelAllImports = false;
        CancelCurrentImport = false;
        return;
    }
    importButton.SetWindowText(ImportText);
    CancelAllImports = false;
    CancelCurrentImport = false;
    if (!importButton.IsWindowEnabled())
        importButton.EnableWindow(TRUE);
    {
        boost::mutex::scoped_lock lock(dialogMutex);
        schedulePaused = false;
    }
    if (schedulePauseShown && noAccessShown)
        ShowWaitOnNoAccessScreen("");
    schedulePauseShown = false;
    for (int id : DisableOnImportIds)
        if (CWnd* control = GetDlgItem(id))
            control->EnableWindow(TRUE);
    if (CWnd* stop = GetDlgItem(IDC_STOP))
        stop->EnableWindow(FALSE);
    RefreshSelection();
}

void CVantorDlg::OnExit()
{
    LogMessage("DEBUG: Exit Button Clicked");
    if (StartMode == 2 && ScheduleStarted && !ConfirmQuitSchedule())
    {
        LogMessage("INFO: User clicked to stay in schedule, on Close button click");
        return;
    }
    // A request still waiting on the web API (the start-up's, or an upload's) ends now rather than at its bound.
    exiting = true;
    CancelWebRequests();
    InterruptAndJoinWorkers();
    OnCancel();
}

void CVantorDlg::OnInterruptSignal()
{
    if (exiting)
        return;
    LogMessage("DEBUG: Interrupted by %s", InterruptSignalName(InterruptSignal()));
    if (CWinApp* app = AfxGetApp())
        app->SetExitCode(128 + InterruptSignal());
    exiting = true;
    CancelWebRequests();
    fileListThread.interrupt();
    importThread.interrupt();
    // Nobody may be there to click a box away (the run's closing box, "No Files Found", a question of a worker's):
    // every open one ends with Cancel, this dialog with them.
    platform::ui::EndAllModals();
    JoinWorkers();
    OnCancel();
}

void CVantorDlg::OnCloseWindow()
{
    LogMessage("INFO: Close Button Clicked");
    CDialog::OnClose(); // posts the click of Exit, which OnExit handles later
    filesFound = 0;
    InterruptAndJoinWorkers();
}

void CVantorDlg::OnAddStudy()
{
    ++statusDraws;
    boost::mutex::scoped_lock lock(dialogMutex);
    UpdateData(TRUE);
    statusDisplay = statusText;
    if (ShownFailedCount < 100)
    {
        for (std::size_t i = ShownFailedCount; i < failedPaths.size(); ++i)
            fileListBox.AddString(failedPaths[i].c_str());
        ShownFailedCount = static_cast<unsigned>(failedPaths.size());
    }
    UpdateData(FALSE);
}

void CVantorDlg::OnUpdateSchedule()
{
    boost::mutex::scoped_lock lock(dialogMutex);
    if (schedulePaused && !schedulePauseShown)
    {
        importButton.SetWindowText(ScheduleWaitText);
        importButton.EnableWindow(FALSE);
        if (noAccessShown)
            ShowWaitOnNoAccessScreen(ScheduleWaitText);
        schedulePauseShown = true;
    }
    else if (!schedulePaused && schedulePauseShown)
    {
        importButton.SetWindowText(paused ? ResumeText : PauseText);
        importButton.EnableWindow(TRUE);
        if (noAccessShown)
            ShowWaitOnNoAccessScreen("");
        schedulePauseShown = false;
    }
}

} // namespace brelam::kova
