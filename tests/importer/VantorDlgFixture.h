#pragma once
// A main dialog run by the headless driver, in a private root folder, with the web API's AE titles played by
// the test (the dialog shows its no-access screen when no title is offered).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/network/BlockSock.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorThread.h"
#include "importer/VantorWebApi.h"
#include "platform/os/Sound.h"
#include "platform/ui/test/Driver.h"
#include "tests/support/TempDir.h"

namespace vantortest
{

using namespace brelam::kova;
using platform::ui::test::Driver;
using Paths = std::vector<std::string>;

// The web API offers the one AE title "VANTOR", so the dialog grants access.
inline void OfferVantorAeTitle()
{
    ImportAeTitleSource = [](std::vector<AeTitleOffer>& offers)
    {
        offers.push_back({"Main store", "VANTOR", "1", {"RECEIVE"}});
        return true;
    };
}

// The process-wide settings of an import run for a test: the root folder, an unattended start with the AE title
// "VANTOR" offered, short waits; put back when the object goes (after the dialog and its driver).
class ImportRunSettings
{
public:
    explicit ImportRunSettings(const std::filesystem::path& root)
    {
        ::setenv("TEST_KOVA_ROOT_DIR", root.c_str(), 1);
        StartMode = 1;
        ShownFailedCount = 0;
        ImportAeTitle = StartupAeTitle = "VANTOR";
        OfferVantorAeTitle();
        TheImportTimings = {10, 50, 20, 100, 3};
        SocketTimeoutSeconds = 2;
    }
    ~ImportRunSettings()
    {
        TheImportTimings = ImportTimings();
        SocketTimeoutSeconds = DefaultSocketTimeoutSeconds;
        ImportAeTitleSource = nullptr;
        StartMode = 0;
        ::unsetenv("TEST_KOVA_ROOT_DIR");
    }
    ImportRunSettings(const ImportRunSettings&) = delete;
    ImportRunSettings& operator=(const ImportRunSettings&) = delete;
};

// A copy of the file at folder/relative, its folders made; its path.
inline std::string CopyInto(const std::filesystem::path& folder, const std::string& from, const std::string& relative)
{
    const std::filesystem::path to = folder / relative;
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to.string();
}

// Shows the dialog the first time a test calls it and waits for its start-up. "Modify Demographics" is unticked
// each time: its check would stop an unattended run at every new patient.
inline void ShowForImport(Driver& driver, CVantorDlg& dialog, bool& shown)
{
    if (!shown)
    {
        driver.Start([&dialog] { dialog.DoModal(); });
        driver.WaitForDialog("Vantor");
        driver.WaitUntil([&] { return driver.Enabled(IDC_SELECT); }, "the dialog's start-up");
        shown = true;
    }
    driver.SetCheck(IDC_MODIFY_DEMOGRAPHICS, false);
}

// Waits until the run has ended and the dialog has shown what the run posted.
inline void WaitForRunEnd(Driver& driver)
{
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "the run ended");
    driver.WaitIdle();
}

inline Paths Sorted(Paths paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

class VantorDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("TEST_KOVA_ROOT_DIR", root.path().c_str(), 1);
        StartMode = 1;
        ShownFailedCount = 0;
        ScheduleStarted = false;
        ImportAeTitle = StartupAeTitle = "VANTOR";
        HiddenWord = "q4w8e2";
        OfferVantorAeTitle();
    }
    void TearDown() override
    {
        ImportAeTitleSource = nullptr;
        StartMode = 0;
        ::unsetenv("TEST_KOVA_ROOT_DIR");
    }

    // Runs the dialog and waits until its start-up (the posted post-init step) is done.
    void Start(CVantorDlg& dialog)
    {
        driver.Start([&dialog] { result = static_cast<int>(dialog.DoModal()); });
        driver.WaitForDialog("Vantor");
        driver.WaitUntil([&] { return driver.Enabled(IDC_SELECT) || driver.Visible(IDC_NO_ACCESS); },
                         "the dialog finished its start-up");
    }

    void Exit()
    {
        driver.Click(IDC_EXIT);
        driver.WaitFinished();
    }

    std::string MakeFile(const std::string& relative, const std::string& bytes = "x")
    {
        return testsupport::WriteFile(data.path() / relative, bytes).string();
    }

    testsupport::TempDir root;
    testsupport::TempDir data;
    // The dialog outlives the driver, which ends the dialog's loop when it goes.
    std::unique_ptr<CVantorDlg> dialog = std::make_unique<CVantorDlg>(nullptr, Paths{});
    Driver driver;
    static inline std::atomic<int> result{0};
};

} // namespace vantortest
