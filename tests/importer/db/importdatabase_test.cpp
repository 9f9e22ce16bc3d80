// ConnectImportDatabase on a real PostgreSQL holding the archive schema, and a run on the database route.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/KovaDbConfigTables.h"
#include "importer/ImportDatabase.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorThread.h"
#include "platform/ui/test/Driver.h"
#include "tests/database/ArchiveDbTest.h"
#include "tests/importer/VantorDlgFixture.h"

using namespace brelam::kova;

namespace
{

// Points TEST_KOVA_ROOT_DIR at an empty temporary directory for each test, so a configuration file
// exists only if the test writes cfg/KovaConfiguration.xml there.
class ImportDatabaseTest : public testsupport::ArchiveDbTest
{
protected:
    void SetUp() override
    {
        ArchiveDbTest::SetUp();
        ::setenv("TEST_KOVA_ROOT_DIR", root.path().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("TEST_KOVA_ROOT_DIR");
        // The variable belongs to the whole process, so it is removed above before the base
        // fixture is torn down and cannot reach later tests.
        ArchiveDbTest::TearDown();
    }

    // Forgets the messages and the connection of the call before, so that told and connection
    // describe this attempt alone. An empty login makes ConnectImportDatabase turn to the
    // configuration file.
    bool Connect(const ImportDbLogin& login, DicomConfig& config)
    {
        told.clear();
        connection.reset();
        return ConnectImportDatabase(
            login, [this](const char* text) { told.push_back(text); }, connection, config);
    }

    // Counts the receive configurations titled VANTOR over a connection opened here, so it sees
    // what the importer has committed, not what its own session holds.
    int ImporterRows()
    {
        auto archive = OpenArchive();
        CKovaDbTableQuery_Dicom_Receive_Configs query(archive.get());
        query.my_ae_title.SetText("VANTOR");
        EXPECT_TRUE(query.Select());
        int rows = 0;
        while (query.FetchRow(true))
            ++rows;
        query.Close();
        return rows;
    }

    testsupport::TempDir root;
    std::unique_ptr<CKovaDbConnection> connection;
    std::vector<std::string> told;
};

TEST_F(ImportDatabaseTest, TheImporterRowIsInsertedOnceAndFoundByTheNextRun)
{
    // Without this starting point, the later count of 1 would not prove that the first connection
    // inserted the row.
    ASSERT_EQ(ImporterRows(), 0);
    DicomConfig first;
    ASSERT_TRUE(Connect({Login().user, Login().password, DatabaseText()}, first));
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(first.my_ae_title, "VANTOR");
    EXPECT_TRUE(first.replace_existing);
    EXPECT_TRUE(first.permitted);
    EXPECT_EQ(first.dicom_port, 0);
    EXPECT_EQ(ImporterRows(), 1);

    DicomConfig second;
    // Connect has dropped the first connection, so this one has to find the stored row; a second
    // insert would make the count 2.
    ASSERT_TRUE(Connect({Login().user, Login().password, DatabaseText()}, second));
    EXPECT_EQ(ImporterRows(), 1);
    EXPECT_EQ(second.my_ae_title, "VANTOR");
    EXPECT_TRUE(second.permitted);
}

TEST_F(ImportDatabaseTest, TheConfigurationFileGivesTheLoginWhenTheOptionGaveNone)
{
    testsupport::WriteFile(root / "cfg" / "KovaConfiguration.xml",
                           "<kovaconfiguration><database location=\"" + DatabaseText() + "\" user=\"" + Login().user +
                               "\" password=\"" + Login().password + "\"/></kovaconfiguration>");
    DicomConfig config;
    EXPECT_TRUE(Connect({}, config));
    EXPECT_EQ(config.my_ae_title, "VANTOR");
}

TEST_F(ImportDatabaseTest, FailuresTellTheOperatorOnceAndAMissingConfigurationTriesNoConnection)
{
    DicomConfig config;
    // The suffix in the message tells where the login came from: [pass] for one handed in, [cfg]
    // for one read from the file.
    EXPECT_FALSE(Connect({Login().user, Login().password + "-wrong", DatabaseText()}, config));
    EXPECT_EQ(told, std::vector<std::string>{"Unable to connect to Kova Database [pass]"});

    // Has to run before the file is written below: with no file there is no login to try, and
    // connection stays null.
    EXPECT_FALSE(Connect({}, config));
    EXPECT_EQ(told, std::vector<std::string>{"Unable to Load Kova Configuration File"});
    EXPECT_EQ(connection, nullptr);

    testsupport::WriteFile(root / "cfg" / "KovaConfiguration.xml",
                           "<kovaconfiguration><database location=\"" + DatabaseText() +
                               "\" user=\"nobody\" password=\"x\"/></kovaconfiguration>");
    EXPECT_FALSE(Connect({}, config));
    EXPECT_EQ(told, std::vector<std::string>{"Unable to connect to Kova Database [cfg]"});
}

// With no image server at the archive's address, the database route fails every object, visibly.
TEST_F(ImportDatabaseTest, DatabaseRouteRunListsEveryObjectItCouldNotRegister)
{
    // StartMode and the other globals set here outlive the test, and the dialog is built after
    // them. The end of the test puts StartMode, the timings and the title source back.
    StartMode = 1;
    ShownFailedCount = 0;
    ImportAeTitle = StartupAeTitle = "VANTOR";
    vantortest::OfferVantorAeTitle();
    TheImportTimings.startDelayMs = 10;
    testsupport::TempDir data;
    // The directory holds just this one copy, which is where the "1 files" in the status text
    // comes from.
    const std::string file = (data.path() / "CT_small.dcm").string();
    std::filesystem::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm", file);
    auto dialog = std::make_unique<CVantorDlg>(nullptr, std::vector<std::string>{});
    PointAtArchive(*dialog);
    dialog->AddPickedPath(data.path().string(), nullptr);
    {
        // The driver lives in its own block and is gone before the dialog it runs, which its start
        // function captures by reference.
        platform::ui::test::Driver driver(std::chrono::seconds(30));
        driver.Start([&] { dialog->DoModal(); });
        driver.WaitForDialog("Vantor");
        driver.WaitUntil([&] { return driver.Enabled(IDC_SELECT); }, "the dialog's start-up");
        // With the demographics step on, a question could open and wait for an answer that nothing
        // here gives.
        driver.SetCheck(IDC_MODIFY_DEMOGRAPHICS, false);
        driver.Click(IDC_IMPORT);
        // The button reading "Import" again marks the end of the run; the idle wait after it lets
        // the status and the list settle before they are read.
        driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "the run ended");
        driver.WaitIdle();
        EXPECT_EQ(driver.Text(IDC_STATUS), "Importing 1 files Finished. 1 files failed to import");
        EXPECT_EQ(driver.Items(IDC_FILE_LIST), std::vector<std::string>{file});
        driver.Click(IDC_EXIT);
        driver.WaitFinished();
    }
    // The row is there although the only object failed, so setting up the configuration does not
    // depend on a successful import.
    EXPECT_EQ(ImporterRows(), 1) << "the run set up its receive configuration";
    TheImportTimings = ImportTimings();
    ImportAeTitleSource = nullptr;
    StartMode = 0;
}

} // namespace
