// A database-route run whose demographics question is answered in the real window under Xvfb: a name and an
// institution outside ASCII typed key by key through the X server (xdotool) for a file of ISO_IR 100, MODIFY clicked,
// and what the archive received read back: the rows of its database (PostgreSQL) and the object its image server
// kept, by python3-pydicom.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "importer/VantorDlg.h"
#include "tests/database/ArchiveDbTest.h"
#include "tests/importer/VantorDlgFixture.h"
#include "tests/importer/gui/RealMainWindow.h"
#include "tests/peers/ImageServerPeer.h"
#include "tests/support/Command.h"
#include "tests/ui/gui/KeysForText.h"

namespace fs = std::filesystem;
using namespace brelam::kova;

namespace
{

const fs::path French = "/usr/lib/python3/dist-packages/pydicom/data/charset_files/chrFren.dcm"; // ISO_IR 100

class DemographicsToTheArchive : public testsupport::ArchiveDbTest
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X server (scripts/test starts one with scripts/services/xvfb)";
        if (!fs::exists(French))
            GTEST_SKIP() << "python3-pydicom's samples are not installed";
        ArchiveDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        PointAtArchive(*dialog);
    }
    void TearDown() override
    {
        driver.EndAll();
        ArchiveDbTest::TearDown();
    }

    void StartInRealWindow()
    {
        window.Start(*dialog);
        driver.WaitUntil([&] { return driver.Enabled(IDC_SELECT); }, "the dialog's start-up");
    }

    // The operator clicks into a field, selects its text and types over it, key by key.
    void TypeInto(HWND dialogWindow, int id, const std::string& text)
    {
        window.ClickReal(dialogWindow, id, " sleep 0.2 key ctrl+a");
        ASSERT_EQ(vantortest::Shell("xdotool type --delay 10 '" + text + "'"), 0);
        driver.WaitUntil([&] { return driver.Text(id) == text; }, "the typed text arrived whole");
    }

    testsupport::TempDir root;
    vantortest::ImportRunSettings runSettings{root.path()};
    testsupport::TempDir data;
    testsupport::TempDir kept;
    std::unique_ptr<CVantorDlg> dialog = std::make_unique<CVantorDlg>(nullptr, vantortest::Paths{});
    platform::ui::test::Driver driver{std::chrono::seconds(60)};
    vantortest::RealMainWindow window{driver};
};

} // namespace

TEST_F(DemographicsToTheArchive, ANameTypedOutsideAsciiReachesTheArchiveInTheFilesCharacterSet)
{
    testpeers::ImageServerPeer server(kept.path(), std::chrono::seconds(120));
    PointImageServerAt(server.port());
    const std::string file = vantortest::CopyInto(data.path(), French.string(), "french.dcm");
    dialog->AddPickedPath(file, nullptr);
    StartInRealWindow();
    driver.SetCheck(IDC_MODIFY_DEMOGRAPHICS, true);
    driver.Click(IDC_IMPORT);

    const HWND question = driver.WaitForDialog("Modify/Confirm Demographics");
    driver.WaitUntil([&] { return window.OnUi([&] { return window.view.load()->WidgetShown(question); }); },
                     "the question shows");
    EXPECT_EQ(driver.Text(IDC_DEMO_CURRENT_NAME), "Buc^J\xC3\xA9r\xC3\xB4me");
    const std::string name = "M\xC3\xBCller^Zo\xC3\xAB", institution = "Klinikum M\xC3\xBCnchen";
    const uitest::KeysForText keys(name + institution);
    TypeInto(question, IDC_DEMO_NEW_NAME, name);
    TypeInto(question, IDC_DEMO_NEW_INSTITUTION, institution);
    window.ClickReal(question, IDC_DEMO_MODIFY);
    vantortest::WaitForRunEnd(driver);
    EXPECT_EQ(driver.Text(IDC_STATUS), "Importing 1 files Finished. 0 files failed to import");

    // The database holds the texts (UTF-8 through ODBC); the image server the object, in ISO_IR 100.
    EXPECT_EQ(Select("SELECT LastName, FirstName FROM Patients WHERE Patient_id_dicom = 'SCSFREN'"),
              (Rows{{"M\xC3\xBCller", "Zo\xC3\xAB"}}));
    EXPECT_EQ(Select("SELECT DISTINCT institution_name FROM Study_Dicom"), (Rows{{institution}}));
    const auto stored = fs::directory_iterator(kept.path());
    ASSERT_NE(stored, fs::directory_iterator());
    EXPECT_EQ(
        testsupport::CommandOutput("PYTHONIOENCODING=utf-8 /usr/bin/python3 -c 'import sys, pydicom; "
                                   "d = pydicom.dcmread(sys.argv[1]); "
                                   "print(d.SpecificCharacterSet, d.PatientName, d.InstitutionName, sep=\"|\")' '" +
                                   stored->path().string() + "'"),
        "ISO_IR 100|" + name + "|" + institution + "\n");
    driver.Click(IDC_EXIT);
    driver.WaitFinished();
}
