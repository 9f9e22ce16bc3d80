/*
 * Prepares the process, fills the main dialog from the command line and start-up URI, runs it and
 * turns the outcome into an exit code. InitInstance does the set-up the dialog relies on and calls
 * RunMainDialog inside its try block, so an exception from either is logged and ends the start.
 * RunMainDialog goes through a series of checks that can end it before a window opens. Values
 * reach the dialog as members set before DoModal, and EndUnattendedRun looks at the same object
 * afterwards.
 */
#include "importer/VantorApp.h"

#include <libxml/parser.h>

#include "common/DicomDictionary.h"
#include "common/FileList.h"
#include "common/KovaCfg.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "common/KovaPaths.h"
#include "common/TemporaryFiles.h"
#include "common/archive/ContainerLeftovers.h"
#include "common/network/NetworkSettings.h"
#include "importer/CommandLine.h"
#include "importer/ImportSchedule.h"
#include "importer/InterruptSignals.h"
#include "importer/StartupDocument.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorResources.h"
#include "importer/VantorSettings.h"
#include "network/WebApiSettings.h"
#include "platform/os/Drives.h"
#include "platform/ui/MessageBox.h"

namespace brelam::kova
{

namespace
{

const std::string Separator(42, '-');

} // namespace

CVantorApp::CVantorApp() : CWinApp("Vantor") {}

BOOL CVantorApp::InitInstance()
{
    InitCommonControls();
    CWinApp::InitInstance();
    // The log is not open and the command line not parsed at this point, so this failure goes to a
    // box even when the run was meant to be quiet.
    if (!AfxSocketInit())
    {
        AfxMessageBox(IDP_SOCKETS_INIT_FAILED);
        SetExitCode(ExitStartFailed);
        return FALSE;
    }
    SetRegistryKey("Brelam");
    RegisterVantorResources();

    // Opened ahead of the try block, so that the catch below has a log to write to.
    InitLog(GetLogFilePath(GetModuleFilePath()).c_str(), "Vantor starting");
    LogMessage("%s", Separator.c_str());
    LogMessage("Vantor Version: %s", VantorVersion());
    LogMessage("Build Info: %s", VantorBuildText().c_str());
    LogMessage("%s", Separator.c_str());

    try
    {
        RouteDicomKitMessagesToLog();
        RegisterDicomDictionary();
        xmlInitParser();
        LoadVantorSettings();
        LoadWebApiSettings(GetModuleFilePath());
        // Has to precede RunMainDialog: the dialog's constructor reads the trust anchor for its
        // TLS context from the network settings.
        InitNetworkSettings(GetModuleFilePath());
        const BOOL result = RunMainDialog();
        // libxml2 may be cleaned up only when nothing uses it any more. The dialog is a local of
        // RunMainDialog, so its XML document is destroyed and its worker threads are joined before
        // this line.
        xmlCleanupParser();
        return result;
    }
    catch (...)
    {
        LogCurrentException();
        SetExitCode(ExitStartFailed);
        return FALSE;
    }
}

BOOL CVantorApp::RunMainDialog()
{
    CVantorDlg dlg(nullptr, {});
    StartValues start = ParseCommandLine(m_argc, m_argv);
    if (start.help)
    {
        LogMessage("%s", start.helpText.c_str());
        return TRUE;
    }
    if (!start.startRefusal.empty())
    {
        LogMessage("ERROR: Vantor ends without a run: its start URI was refused");
        SetExitCode(ExitStartFailed);
        return FALSE;
    }
    if (!canShowWindows)
    {
        LogMessage("ERROR: No display to show Vantor's window on (set DISPLAY, or use scripts/run, which starts "
                   "a private X server)");
        SetExitCode(ExitStartFailed);
        return FALSE;
    }
    if (!start.aeTitle.empty())
        ImportAeTitle = StartupAeTitle = start.aeTitle;

    // A quiet run has nobody to click a box away: what would stop start-up in a box goes to the log.
    auto tellAtStartUp = [&start](const char* text)
    {
        if (start.quiet)
            LogMessage("ERROR: %s; Vantor ends", text);
        else
            AfxMessageBox(text);
    };
    // The root of the first CD drive with a disc, or "" once the operator has been told there is none.
    auto firstCdRoot = [this, &tellAtStartUp]() -> std::string
    {
        const auto roots = platform::os::FindCdDriveRoots();
        if (!roots.empty())
            return roots.front();
        tellAtStartUp("No CD Drive with Disk found");
        SetExitCode(ExitStartFailed);
        return {};
    };

    // With positional arguments, a CD is looked for only when they gave no path: "--cd" plus a URI
    // without paths makes the drive's root the one start path, while "--cd" plus a folder leaves
    // the drive alone.
    if (!start.arguments.empty())
    {
        dlg.commandUri = start.commandUri;
        // webHost decides the kind of run further down: while it is empty, the database and login
        // values count and the configuration file is loaded. A URI that did not match leaves it
        // empty.
        if (start.uriMatched)
        {
            StartMode = start.startMode;
            dlg.webHost = start.webHost;
            dlg.webHostSuffix = start.webHostSuffix;
            dlg.webPort = start.webPort;
            dlg.webApiPath = start.webApiPath;
            dlg.webUserId = start.webUserId;
            if (start.uriHasPath)
                dlg.vuxControlsShown = CVantorDlg::IsMarkerPresent();
        }
        if (!start.scheduleFile.empty())
            LoadScheduleFile(ImportSchedule, start.scheduleFile);
        if (start.clearModifyDemographics)
            dlg.modifyDemographics = 0;

        if (start.startPaths.empty() && start.cd)
        {
            const std::string root = firstCdRoot();
            if (root.empty())
                return TRUE;
            start.startPaths.push_back(root);
        }
        // A DICOMDIR among these paths opens its browser here, before the main window exists,
        // hence the null parent.
        for (const auto& path : start.startPaths)
            dlg.AddPickedPath(path, nullptr);
        if (!start.documentUrl.empty())
            DownloadStartupDocument(start.documentUrl, dlg.downloadedDocument);
    }
    else if (start.cd)
    {
        // "--cd" without positional arguments: the first CD drive with a disc is the selection.
        const std::string root = firstCdRoot();
        if (root.empty())
            return TRUE;
        dlg.AddPickedPath(root, nullptr);
    }

    // Listed paths are added to those chosen above and skip AddPickedPath, so a DICOMDIR in the
    // list opens no browser here.
    if (!start.fileList.empty())
    {
        std::vector<std::string> listed;
        ReadFileList(start.fileList, listed, FileListFailure::Silent);
        dlg.selectedPaths.insert(dlg.selectedPaths.end(), listed.begin(), listed.end());
    }

    const std::string login = ResolveLoginValue(start.login);
    if (dlg.webHost.empty() && !start.database.empty() && !login.empty())
    {
        std::string user, password;
        // The three members are set together or not at all: a login that cannot be split leaves
        // them empty, as the constructor made them.
        if (SplitLogin(login, user, password))
        {
            dlg.dbLocation = start.database;
            dlg.dbUser = user;
            dlg.dbPassword = password;
        }
    }

    // Has to follow every source of paths above, because an empty selection turns the automatic
    // run back into an ordinary window: with nothing to import, a quiet dialog would hide the
    // buttons needed to choose something.
    if (start.autoImport)
    {
        dlg.autoImport = true;
        dlg.modifyDemographics = 0;
        if (start.quiet)
            dlg.quiet = 1;
        if (dlg.selectedPaths.empty())
        {
            dlg.autoImport = false;
            dlg.quiet = 0;
        }
    }

    CKovaCFG configuration;
    // A web host skips the load altogether. Otherwise a failed load has three outcomes: an
    // operator sees a box and the window still opens, a quiet run with dbLocation set goes on with
    // a warning, and a quiet run without it ends with exit code 1.
    if (dlg.webHost.empty() && !configuration.Load("Vantor"))
    {
        LogMessage("ERROR: Unable to Open KovaConfiguration.xml: %s", configuration.getError().c_str());
        if (!start.quiet)
            AfxMessageBox("Unable to Open KovaConfiguration.xml");
        else if (!dlg.dbLocation.empty())
            LogMessage("WARN: Unable to Open KovaConfiguration.xml; the run uses the database given on the command "
                       "line");
        else
        {
            // Without the file a quiet run could only fail every path in its database set-up.
            tellAtStartUp("Unable to Open KovaConfiguration.xml");
            SetExitCode(ExitStartFailed);
            return FALSE;
        }
    }

    // The dialog registers its window for signals only in OnInitDialog, so one that came during
    // the set-up is asked for here, before the cache is touched.
    if (const int signal = InterruptSignal())
    {
        LogMessage("INFO: Interrupted by %s before the window opened", InterruptSignalName(signal));
        SetExitCode(128 + signal);
        return FALSE;
    }
    // What runs that died (killed, or the machine stopped) left in the cache: their containers are kept as
    // ".unsent", their temporary files go. Runs still going hold theirs and are left alone.
    const std::string cache = GetCacheFolderPath() + "vantor";
    KeepContainersOfEndedRuns(cache);
    RemoveEndedRunsTemporaryFiles(cache);

    m_pMainWnd = &dlg;
    dlg.DoModal();
    // The pointer refers to a local object and must not outlast it.
    m_pMainWnd = nullptr;
    EndUnattendedRun(dlg);
    return FALSE;
}

// Only ExitDone is replaced: a code set earlier, such as 2 for refused access or 130 for SIGINT,
// says more and is kept. One failed path or fifty give the same code 3.
void CVantorApp::EndUnattendedRun(CVantorDlg& dlg)
{
    // Whoever started an unattended run learns from the exit code alone whether every path went in.
    if (!dlg.autoImport || GetExitCode() != ExitDone)
        return;
    std::size_t failed = 0;
    {
        boost::mutex::scoped_lock lock(dlg.dialogMutex);
        failed = dlg.failedPaths.size();
    }
    if (failed == 0)
        return;
    LogMessage("ERROR: The unattended run listed %zu failed paths; Vantor ends with exit code %d", failed,
               int(ExitPathsFailed));
    SetExitCode(ExitPathsFailed);
}

} // namespace brelam::kova
