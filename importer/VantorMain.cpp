// The vantor program: the application object and the window the dialogs appear in (wxWidgets when a display
// opens; without one Vantor still answers "--help" and reports bad options).
//
// VANTOR_SCREENSHOT=<file.png> saves a picture of the main dialog once it is up (scripts/run uses it under a
// private X server).

#include <csignal>
#include <cstdlib>
#include <string>

#include "common/FileModes.h"
#include "common/KovaLog.h"
#include "importer/InterruptSignals.h"
#include "importer/VantorApp.h"
#include "importer/VantorGlobals.h"
#include "platform/ui/WinApp.h"
#ifdef VANTOR_HAVE_WX
#include "platform/ui/wx/WxView.h"
#endif

brelam::kova::CVantorApp theApp;

int main(int argc, char** argv)
{
    // First, before the toolkit or anything else starts a thread: every thread inherits the blocked signals.
    brelam::kova::WatchInterruptSignals();
    std::signal(SIGPIPE, SIG_IGN);
    // Patient data in the log, the cache and the kept containers: for this user's eyes only.
    brelam::kova::KeepNewFilesPrivate();
#ifdef VANTOR_HAVE_WX
    // The toolkit sees only the program's name: the options are Vantor's own.
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    auto view = platform::ui::wx::WxView::Create(toolkitArgc, toolkitArgv);
    theApp.canShowWindows = view != nullptr;
    if (const char* screenshot = std::getenv("VANTOR_SCREENSHOT"); view && screenshot && *screenshot)
    {
        // Once when the dialog is up, and again when a run has ended: the last picture shows the finished run.
        brelam::kova::MainDialogShown = [shown = view.get(), path = std::string(screenshot)](HWND dialog)
        {
            if (shown->SaveScreenshot(dialog, path))
                brelam::kova::LogMessage("INFO: Screenshot of the main dialog saved to [%s]", path.c_str());
            else
                brelam::kova::LogMessage("WARN: No screenshot of the main dialog could be saved to [%s]", path.c_str());
            // The picture is worth as much as the window's agreement with the dialog's state at that moment.
            for (const auto& difference : shown->Differences(dialog))
                brelam::kova::LogMessage("WARN: The screenshot differs from the dialog: %s", difference.c_str());
        };
        brelam::kova::RunEndShown = brelam::kova::MainDialogShown;
    }
    return platform::ui::RunApplication(argc, argv, view.get());
#else
    theApp.canShowWindows = false;
    return platform::ui::RunApplication(argc, argv, nullptr);
#endif
}
