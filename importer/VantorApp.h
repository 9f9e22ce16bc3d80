#pragma once
// CVantorApp: Vantor's application object. InitInstance does all of the program's work: it prepares the process,
// reads the command line and start-up URI into the main dialog, checks the configuration file and runs the
// dialog.

#include "platform/ui/WinApp.h"

namespace brelam::kova
{

class CVantorDlg;

// The program's exit codes; SIGINT and SIGTERM end it with 128 + the signal's number (130, 143).
enum VantorExitCode
{
    ExitDone = 0,        // a run (or none) that listed no failure, or "help"
    ExitStartFailed = 1, // bad options, a refused start URI, no display, no CD, a start that could not go on
    ExitNoAccess = 2,    // an automatic import that the web API gave no access
    ExitPathsFailed = 3, // an unattended ("auto") run that listed at least one path as failed
};

class CVantorApp : public CWinApp
{
public:
    CVantorApp();
    BOOL InitInstance() override;

    // Whether windows can be shown (a display, or a test driver). Without one, Vantor still answers "help" and
    // reports bad options, but starts no dialog.
    bool canShowWindows = true;

private:
    BOOL RunMainDialog();
    // The exit code of an unattended run that listed failures.
    void EndUnattendedRun(CVantorDlg& dlg);
};

} // namespace brelam::kova
