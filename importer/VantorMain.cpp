// The vantor program: the application object and the window the dialogs appear in (wxWidgets when a display
// opens; without one Vantor still answers "--help" and reports bad options).

#include <csignal>

#include "importer/VantorApp.h"
#include "platform/ui/WinApp.h"
#ifdef VANTOR_HAVE_WX
#include "platform/ui/wx/WxView.h"
#endif

brelam::kova::CVantorApp theApp;

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
#ifdef VANTOR_HAVE_WX
    auto view = platform::ui::wx::WxView::Create(argc, argv);
    theApp.canShowWindows = view != nullptr;
    return platform::ui::RunApplication(argc, argv, view.get());
#else
    theApp.canShowWindows = false;
    return platform::ui::RunApplication(argc, argv, nullptr);
#endif
}
