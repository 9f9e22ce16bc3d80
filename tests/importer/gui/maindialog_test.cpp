// The main dialog as a granted operator sees it, in a real window: every control of the template laid out by
// the wxWidgets view, saved as a screenshot artefact.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorWebApi.h"
#include "platform/ui/UiThread.h"
#include "platform/ui/wx/WxView.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;

// Runs the main dialog modally with one granted AE title. A hook called once the window is shown
// records its state and posts the click on Exit that lets DoModal return; the results are checked
// only after the globals are reset.
TEST(VantorMainDialog, ShowsEveryControlWhenTheWebApiGrantsAccess)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
    testsupport::TempDir root;
    ::setenv("TEST_KOVA_ROOT_DIR", root.path().c_str(), 1);
    const std::string shot = std::string(VANTOR_ARTEFACT_DIR) + "/vantor-main-dialog-granted.png";
    std::filesystem::create_directories(VANTOR_ARTEFACT_DIR);
    // A picture left by an earlier run could otherwise meet the size check at the end.
    std::filesystem::remove(shot);

    int argc = 1;
    char name[] = "importer_gui";
    char* argv[] = {name, nullptr};
    auto view = platform::ui::wx::WxView::Create(argc, argv);
    ASSERT_TRUE(view) << "no display opened";
    platform::ui::UiThreadScope uiThread;
    platform::ui::SetBackend(view.get());

    StartMode = 1;
    // With no source set, the dialog would show its no-access screen instead.
    ImportAeTitleSource = [](std::vector<AeTitleOffer>& offers)
    {
        offers.push_back({"Main store", "VANTOR", "1", {"RECEIVE"}});
        return true;
    };
    // These start values all fail the checks below, so a hook that never ran cannot pass: {"not
    // checked"} is not the empty list.
    bool saved = false;
    bool noAccess = true;
    std::vector<std::string> differences{"not checked"};
    CVantorDlg dialog(nullptr, {"/media/cdrom/DICOM", "/home/op/studies/ct-head"});
    MainDialogShown = [&](HWND window)
    {
        noAccess = dialog.noAccessShown;
        saved = view->SaveScreenshot(window, shot);
        differences = view->Differences(window); // the picture shows the dialog's state
        // Posted, not sent, so the hook returns before Exit is handled.
        dialog.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_EXIT, BN_CLICKED));
    };
    dialog.DoModal();
    // The hook holds references to this test's locals and must not outlive them.
    MainDialogShown = nullptr;
    ImportAeTitleSource = nullptr;
    StartMode = 0;
    // The backend was set as a bare pointer; view still owns the object and destroys it on return.
    platform::ui::SetBackend(nullptr);
    ::unsetenv("TEST_KOVA_ROOT_DIR");
    EXPECT_FALSE(noAccess);
    EXPECT_TRUE(saved);
    EXPECT_EQ(differences, std::vector<std::string>{});
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}
