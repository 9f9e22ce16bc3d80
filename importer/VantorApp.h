#pragma once
// CVantorApp: Vantor's application object. InitInstance does all of the program's work: it prepares the process,
// reads the command line and start-up URI into the main dialog, checks the configuration file and runs the
// dialog. Its exit code is 0 after a normal run or "help", 1 after bad options, no CD, or a failed start.

#include "platform/ui/WinApp.h"

namespace brelam::kova
{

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
};

} // namespace brelam::kova
