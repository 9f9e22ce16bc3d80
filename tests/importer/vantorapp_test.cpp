// CVantorApp::InitInstance in this process under the headless driver: the command line and the start-up URI
// become the main dialog's start values, and the ends of start-up (no CD, an unattended quiet run).

#include "common/FileList.h"
#include "importer/ImportSchedule.h"
#include "importer/VantorApp.h"
#include "platform/ui/MessageBox.h"
#include "tests/importer/VantorDlgFixture.h"
#include "tests/support/LogCapture.h"

using namespace vantortest;

namespace
{

class VantorAppTest : public VantorDialogTest
{
protected:
    void SetUp() override
    {
        VantorDialogTest::SetUp();
        StartMode = 0;
        testsupport::WriteFile(root.path() / "cfg" / "KovaConfiguration.xml",
                               "<kovaconfiguration><database location=\"srv@kova\"/></kovaconfiguration>");
    }
    void TearDown() override
    {
        ::unsetenv("VANTOR_DB_LOGIN");
        VantorDialogTest::TearDown();
    }

    // Runs InitInstance with these arguments on the driver's UI thread.
    void Run(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "/opt/vantor/bin/vantor");
        m_arguments = std::move(arguments);
        for (auto& argument : m_arguments)
            m_argv.push_back(argument.data());
        m_argv.push_back(nullptr);
        app.m_argc = static_cast<int>(m_arguments.size());
        app.m_argv = m_argv.data();
        driver.Start([this] { initResult = app.InitInstance(); });
    }

    brelam::kova::CVantorApp app;
    BOOL initResult = -1;

private:
    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
};

} // namespace

TEST_F(VantorAppTest, FileListOptionAndLoginFromTheEnvironmentFillTheDialog)
{
    const std::string list = (data.path() / "list.fti").string();
    ASSERT_TRUE(WriteFileList(list, {"/cd/1", "  /cd/2  ", "/cd/3"}));
    ::setenv("VANTOR_DB_LOGIN", "kova:s3cret", 1);
    Run({"-f", list, "-d", "srv@kova", "-t", "ARCHIVE_AE"});
    driver.WaitForDialog("Vantor");
    ASSERT_NE(MainDialog, nullptr);
    EXPECT_EQ(driver.Items(IDC_FILE_LIST), (Paths{"/cd/1", "/cd/2", "/cd/3"}));
    EXPECT_EQ(MainDialog->dbLocation, "srv@kova");
    EXPECT_EQ(MainDialog->dbUser, "kova");
    EXPECT_EQ(MainDialog->dbPassword, "s3cret");
    EXPECT_EQ(ImportAeTitle, "ARCHIVE_AE");
    // A plain start: no web API grants access (asked off the UI thread, so the screen shows once it answered).
    driver.WaitUntil([&] { return driver.Visible(IDC_NO_ACCESS); }, "the no-access screen shows");
    driver.Click(IDC_EXIT);
    driver.WaitFinished();
    EXPECT_EQ(initResult, FALSE);
    EXPECT_EQ(app.ExitInstance(), 0);
}

TEST_F(VantorAppTest, StartUriSetsTheStartValues)
{
    Run({"kovaimport://archive01:4000/%2Fdata%2Fstudy"});
    driver.WaitForDialog("Vantor");
    ASSERT_NE(MainDialog, nullptr);
    EXPECT_EQ(StartMode, 1);
    EXPECT_EQ(MainDialog->webHost, "archive01");
    EXPECT_EQ(MainDialog->webPort, "4000");
    EXPECT_EQ(MainDialog->selectedPaths, (Paths{"/data/study"}));
    EXPECT_EQ(MainDialog->commandUri, "kovaimport://archive01:4000/%2Fdata%2Fstudy");
    driver.Click(IDC_EXIT);
    driver.WaitFinished();
}

TEST_F(VantorAppTest, CdOptionWithoutADiscSaysSoAndEndsWithAnError)
{
    Run({"--cd"});
    driver.WaitForDialog(AfxGetAppName());
    EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId), "No CD Drive with Disk found");
    driver.Enter();
    driver.WaitFinished();
    EXPECT_EQ(initResult, TRUE);
    EXPECT_EQ(app.ExitInstance(), 1);
}

TEST_F(VantorAppTest, AConfigurationFileThatCannotBeReadIsReportedWithItsReason)
{
    testsupport::WriteFile(root.path() / "cfg" / "KovaConfiguration.xml", "<kovaconfiguration><database>");
    testsupport::LogCapture log;
    Run({});
    driver.WaitForDialog(AfxGetAppName());
    EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId), "Unable to Open KovaConfiguration.xml");
    EXPECT_NE(log.Text().find("ERROR: Unable to Open KovaConfiguration.xml: line 1: "), std::string::npos)
        << log.Text();
    driver.Enter();
    driver.WaitForDialog("Vantor");
    driver.Click(IDC_EXIT);
    driver.WaitFinished();
}

TEST_F(VantorAppTest, AutoQuietRunEndsTheProgramByItself)
{
    // Nobody answers: boxes take their default button, and this thread is the UI thread until the run is over.
    std::vector<std::string> boxes;
    platform::ui::SetUnattendedMessageBoxes([&](const platform::ui::MessageBoxRecord& box)
                                            { boxes.push_back(box.text); });
    MakeFile("cd/readme.txt"); // nothing to import, whatever the import step can do
    const std::string folder = (data.path() / "cd").string();
    std::vector<std::string> arguments = {"/opt/vantor/bin/vantor", "--auto", "--quiet", folder};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    app.m_argc = static_cast<int>(argv.size());
    app.m_argv = argv.data();
    EXPECT_EQ(app.InitInstance(), FALSE);
    platform::ui::SetUnattendedMessageBoxes(nullptr);
    EXPECT_EQ(app.ExitInstance(), 0);
    // The archive database of this root cannot be reached and the scan finds nothing to import: the run logs both
    // (a box would wait for ever for a click nobody makes) and ends.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(VantorAppTest, ZqvStartReadsItsScheduleAndClearsModifyDemographics)
{
    const std::string schedule = MakeFile("night.zqv", R"(<schedule><endby value="0"/><schedule_info>
                          <night startTime="22:00:00" endTime="06:00:00" days="Monday"/></schedule_info></schedule>)");
    Run({"zqvimport://archive01", schedule});
    driver.WaitForDialog("Vantor");
    ASSERT_NE(MainDialog, nullptr);
    EXPECT_EQ(StartMode, 2);
    EXPECT_FALSE(ImportSchedule.ScheduleOff);
    ASSERT_EQ(ImportSchedule.ScheduleEntries.size(), 1u);
    EXPECT_EQ(MainDialog->modifyDemographics, 0);
    driver.Click(IDC_EXIT);
    driver.WaitFinished();
    ImportSchedule = ScheduleState();
}

TEST_F(VantorAppTest, ZqvStartWithAScheduleFlagThatIsNoNumberEndsWithAnError)
{
    const std::string schedule = MakeFile("bad.zqv", R"(<schedule><endby value="soon"/></schedule>)");
    Run({"zqvimport://archive01", schedule});
    driver.WaitFinished();
    EXPECT_EQ(initResult, FALSE);
    EXPECT_EQ(app.ExitInstance(), 1);
    EXPECT_TRUE(ImportSchedule.ScheduleOff);
}
