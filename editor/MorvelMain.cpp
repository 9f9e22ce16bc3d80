// The morvel program: the application object and the window its dialog appears in (wxWidgets).
//
// MORVEL_SCREENSHOT=<file.png> saves a picture of the main dialog once it is up (scripts/run uses it under a
// private X server).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "editor/MorvelApp.h"
#include "editor/MorvelShown.h"
#include "platform/ui/WinApp.h"
#ifdef MORVEL_HAVE_WX
#include "platform/ui/wx/WxView.h"
#endif

morvel::CMorvelApp theApp;

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
#ifdef MORVEL_HAVE_WX
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    auto view = platform::ui::wx::WxView::Create(toolkitArgc, toolkitArgv);
    if (!view)
    {
        std::fprintf(stderr, "morvel: no display could be opened\n");
        return 1;
    }
    if (const char* screenshot = std::getenv("MORVEL_SCREENSHOT"); screenshot && *screenshot)
        morvel::MainDialogShown = [shown = view.get(), path = std::string(screenshot)](HWND dialog)
        {
            if (!shown->SaveScreenshot(dialog, path))
                std::fprintf(stderr, "morvel: no screenshot could be saved to %s\n", path.c_str());
        };
    return platform::ui::RunApplication(argc, argv, view.get());
#else
    std::fprintf(stderr, "morvel: built without a window toolkit\n");
    return 1;
#endif
}
