// How the main dialog ends what nobody watches: a quiet run that ends, an automatic import that the web API
// refuses, a scan that finds nothing, a run that cannot start. An unattended Vantor must end by itself and say why in
// its log: a box would wait for a click that never comes.

#include "common/KovaLog.h"
#include "importer/ImportSchedule.h"
#include "importer/VantorApp.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "platform/ui/WinApp.h"

namespace brelam::kova
{

void CVantorDlg::EndQuietRun()
{
    // A run that processed nothing and listed no failure has nothing to report in a box; its closing status goes
    // to the log. Failures are reported in the box, as in every run.
    bool listedFailures = false;
    std::string status;
    {
        boost::mutex::scoped_lock lock(dialogMutex);
        status = statusText;
        listedFailures = !failedPaths.empty();
    }
    if (runImportedNothing && !listedFailures)
    {
        LogMessage("INFO: Quiet run ended without importing anything%s%s", status.empty() ? "" : ": ", status.c_str());
    }
    else if (!ImportSchedule.ScheduleOff)
    {
        // A scheduled run ends when its window allows, with nobody there to click a box away.
        LogMessage("%s: Scheduled quiet run ended: %s", listedFailures ? "ERROR" : "INFO", QuietEndText().c_str());
    }
    else
        MessageBox(QuietEndText().c_str(), nullptr, MB_OK);
    OnOK();
}

bool CVantorDlg::EndAutoImportWithoutAccess()
{
    if (!autoImport || !noAccessShown || !AccessDecidedByWebApi())
        return false;
    LogMessage("ERROR: Automatic import refused: no access to the VANTOR AE Title (user [%s]); Vantor ends",
               webUserId.c_str());
    if (CWinApp* app = AfxGetApp())
        app->SetExitCode(ExitNoAccess);
    OnCancel();
    return true;
}

void CVantorDlg::TellOperator(const char* text)
{
    if (quiet)
        LogMessage("WARN: %s", text);
    else
        MessageBox(text, nullptr, MB_OK);
}

void CVantorDlg::ReportNoFilesFound()
{
    TellOperator("No Files Found");
}

} // namespace brelam::kova
