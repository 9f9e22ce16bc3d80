// The import schedule: ".zqv" files read into a schedule, the answer at given instants, and a run held by the
// main dialog until its window opens, on a clock the test moves.

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include "common/KovaException.h"
#include "importer/ImportSchedule.h"
#include "platform/ui/MessageBox.h"
#include "tests/importer/VantorDlgFixture.h"
#include "tests/support/LogCapture.h"

using namespace vantortest;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace
{

// Compared whole with the Import button's text, so it has to equal the string the dialog shows,
// character for character, spaces and comma included.
const std::string WaitText = "Import Pasued , Waiting for Next Schedule";

// 2024-04-15 is a Monday.
const char* const Night = R"(<night startTime="22:00:00" endTime="06:00:00" days="Monday"/>)";
// Equal times mean a window of 24 hours, not an empty one: it opens on Monday at 08:00:00 and the
// cases below still find it open on Tuesday at 07:59:59.
const char* const FullDay = R"(<day startTime="08:00:00" endTime="08:00:00" days="Monday"/>)";
// Covers noon on each weekday, so in the cases that use it at 12:00 the date range alone decides
// the answer.
const char* const AllWeek =
    R"(<w startTime="00:00:01" endTime="23:59:59" days="Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday"/>)";

// The date and flag elements of head stand directly under the root, while the windows go inside
// schedule_info, one element per window under any tag name.
std::string ScheduleXml(const std::string& head, const std::string& windows)
{
    return "<schedule>" + head + "<schedule_info>\n  " + windows + "\n</schedule_info></schedule>";
}

// Puts the XML on disk in a temporary folder of its own, so cases cannot read each other's files.
// The name can be chosen because the loader goes by the extension as well as the content.
class ScheduleFile
{
public:
    explicit ScheduleFile(const std::string& xml, const std::string& name = "run.zqv")
        : path((folder.path() / name).string())
    {
        testsupport::WriteFile(path, xml);
    }
    // The true result says only that loading did not fail outright. Files that give no schedule
    // return true as well, with ScheduleOff set, so callers that need a working schedule must
    // check more than this.
    ScheduleState Load() const
    {
        ScheduleState schedule;
        EXPECT_TRUE(LoadScheduleFile(schedule, path));
        return schedule;
    }

    // Must stay declared before path: members are initialised in declaration order, and the
    // constructor builds path from folder.
    testsupport::TempDir folder;
    std::string path;
};

} // namespace

TEST(ImportSchedule_Windows, InsideOrOutsideAtGivenInstants)
{
    struct Case
    {
        const char* what;
        std::string xml;
        const char* instant;
        bool inside;
    };
    // Leaves out endby, which each case adds after it. With 1 the end date closes the schedule
    // after 2024-04-20; with 0 the same end date is ignored, and 2024-04-21 is inside.
    const std::string range = R"(<startdate value="2024-04-16"/><no_enddate value="0"/><enddate value="2024-04-20"/>)";
    // Three windows are unusable: an hour of 25, no days, and an end time in words. Only the last
    // can open, so 10:00 on Monday is inside and 18:00 is outside. The unreadable start date must
    // not hold anything back.
    const std::string badLines = ScheduleXml(R"(<startdate value="someday"/><endby value="0"/>)",
                                             R"(<a startTime="25:00:00" endTime="06:00:00" days="Monday"/>
                                                <b startTime="09:00:00" endTime="17:00:00"/>
                                                <c startTime="09:00:00" endTime="noon" days="Monday"/>
                                                <d startTime="09:00:00" endTime="17:00:00" days="Monday"/>)");
    // A window belongs to the day on which it starts. Night, listed for Monday, covers Tuesday
    // 2024-04-16 at 03:00, but Monday at 03:00 would belong to Sunday's night and is outside. Both
    // ends are exclusive: 06:00:00 is outside Night, and 08:00:00 is outside FullDay even though
    // that window opens then.
    const Case cases[] = {
        {"a night window, later that night", ScheduleXml("", Night), "2024-04-15 23:00:00", true},
        {"a night window, past midnight", ScheduleXml("", Night), "2024-04-16 03:00:00", true},
        {"before it on the listed day (Sunday night not listed)", ScheduleXml("", Night), "2024-04-15 03:00:00", false},
        {"its end is outside", ScheduleXml("", Night), "2024-04-16 06:00:00", false},
        {"an unlisted evening", ScheduleXml("", Night), "2024-04-16 22:30:00", false},
        {"equal times: a full day", ScheduleXml("", FullDay), "2024-04-15 09:00:00", true},
        {"equal times: into the next morning", ScheduleXml("", FullDay), "2024-04-16 07:59:59", true},
        {"exactly at the start", ScheduleXml("", FullDay), "2024-04-15 08:00:00", false},
        {"before the start", ScheduleXml("", FullDay), "2024-04-15 07:00:00", false},
        {"several windows: the first",
         ScheduleXml("", R"(<m startTime="09:00:00" endTime="12:00:00" days="Monday,Wednesday"/>
                                                         <f startTime="13:00:00" endTime="17:00:00" days="Friday"/>)"),
         "2024-04-17 10:00:00", true},
        {"several windows: the second",
         ScheduleXml("", R"(<m startTime="09:00:00" endTime="12:00:00" days="Monday,Wednesday"/>
                                                          <f startTime="13:00:00" endTime="17:00:00" days="Friday"/>)"),
         "2024-04-19 14:00:00", true},
        {"several windows: between them",
         ScheduleXml("", R"(<m startTime="09:00:00" endTime="12:00:00" days="Monday,Wednesday"/>
                                                            <f startTime="13:00:00" endTime="17:00:00" days="Friday"/>)"),
         "2024-04-15 12:30:00", false},
        {"weekday names match with their case",
         ScheduleXml("", R"(<m startTime="09:00:00" endTime="17:00:00" days="monday"/>)"), "2024-04-15 10:00:00",
         false},
        {"before the start date", ScheduleXml(range + R"(<endby value="1"/>)", AllWeek), "2024-04-15 12:00:00", false},
        {"on the start date", ScheduleXml(range + R"(<endby value="1"/>)", AllWeek), "2024-04-16 12:00:00", true},
        {"on the end date", ScheduleXml(range + R"(<endby value="1"/>)", AllWeek), "2024-04-20 12:00:00", true},
        {"after the end date", ScheduleXml(range + R"(<endby value="1"/>)", AllWeek), "2024-04-21 12:00:00", false},
        {"after the end date without endby", ScheduleXml(range + R"(<endby value="0"/>)", AllWeek),
         "2024-04-21 12:00:00", true},
        {"other spellings of the start date", ScheduleXml(R"(<startdate value=" 2024/Apr/16 "/>)", AllWeek),
         "2024-04-15 12:00:00", false},
        // Malformed years that boost's parser must never see: they bound nothing.
        {"a start date that is no date", ScheduleXml(R"(<startdate value="20%22024-04-16"/>)", AllWeek),
         "2024-04-15 12:00:00", true},
        {"a start date of a long year", ScheduleXml(R"(<startdate value="99999999-04-16"/>)", AllWeek),
         "2024-04-15 12:00:00", true},
        {"bad lines: the good window still opens", badLines, "2024-04-15 10:00:00", true},
        {"bad lines: and closes", badLines, "2024-04-15 18:00:00", false},
    };
    for (const Case& c : cases)
    {
        ScheduleFile file(c.xml);
        const ScheduleState schedule = file.Load();
        // The flag is global and an inside answer sets it, so a true left by the case before could
        // fail an outside case. ScheduleWindowOpen is not reset: an outside case that follows an
        // inside one shows that the call itself writes false.
        ScheduleStarted = false;
        EXPECT_EQ(IsWithinSchedule(schedule, time_from_string(c.instant)), c.inside) << c.what;
        EXPECT_EQ(ScheduleWindowOpen.load(), c.inside) << c.what;
        EXPECT_EQ(ScheduleStarted.load(), c.inside) << c.what;
    }
}

// A window that cannot be used is still kept in the list at its place in the file, with its error
// in the log. The flag value 7 shows that a number other than 1 also switches endby on.
TEST(ImportSchedule_Load, ReadsWindowsInFileOrderAndReportsBadOnes)
{
    // Has to exist before the load, since the error checked at the end is written while the file
    // is read.
    testsupport::LogCapture log;
    ScheduleFile file(ScheduleXml(R"(<startdate value="2024-04-16"/><enddate value="2024-04-20"/><endby value="7"/>)",
                                  std::string(Night) + R"(<bad startTime="9" endTime="17:00:00" days=",Monday,"/>)"));
    const ScheduleState schedule = file.Load();
    EXPECT_FALSE(schedule.ScheduleOff);
    EXPECT_EQ(schedule.ScheduleStartDate, "2024-04-16");
    EXPECT_EQ(schedule.ScheduleEndDate, "2024-04-20");
    EXPECT_TRUE(schedule.ScheduleEndBy);
    // Fatal on a wrong count, because the lines below index both entries.
    ASSERT_EQ(schedule.ScheduleEntries.size(), 2u);
    EXPECT_EQ(schedule.ScheduleEntries[0].startTime, "22:00:00");
    EXPECT_TRUE(schedule.ScheduleEntries[0].crossesMidnight);
    // The list is split at each comma and empty parts are kept: ",Monday," gives an empty name,
    // Monday and another empty name.
    EXPECT_EQ(schedule.ScheduleEntries[1].days, (std::vector<std::string>{"", "Monday", ""}));
    // The start time "9" is not read as a time, so the parsed start stays empty; that marks this
    // entry as unusable.
    EXPECT_FALSE(schedule.ScheduleEntries[1].start);
    EXPECT_NE(log.Text().find("ERROR : Invalid Schedule window <bad"), std::string::npos);
}

// None of these files is a failure to the caller: the load returns true and leaves the schedule
// off. What differs is the log, where a file that reads well but has no windows is not reported.
TEST(ImportSchedule_Load, FilesThatGiveNoScheduleLeaveItOff)
{
    const std::string good = ScheduleXml("", AllWeek);
    struct Case
    {
        const char* what;
        const char* name; // null: no file at all
        std::string xml;
        bool reported;
    };
    const Case cases[] = {
        {"a missing file", nullptr, "", true},
        {"another extension", "run.xml", good, true},
        {"an upper-case extension", "run.ZQV", good, true},
        {"not XML", "run.zqv", "22:00-06:00 Monday", true},
        // Bytes its declared character set cannot hold: libxml2's complaint is the reason, not a line on stderr.
        {"not in its encoding", "run.zqv", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><schedule>\xa1</schedule>",
         true},
        {"no windows", "run.zqv", R"(<schedule><startdate value="2024-04-16"/></schedule>)", false},
    };
    for (const Case& c : cases)
    {
        testsupport::LogCapture log;
        // A case without a name still needs a folder, so a placeholder is written there and the
        // path then points at a neighbour that does not exist.
        ScheduleFile file(c.xml, c.name ? c.name : "placeholder.zqv");
        const std::string path = c.name ? file.path : (file.folder.path() / "missing.zqv").string();
        ScheduleState schedule;
        // libxml2 prints its errors to stderr by default, so an empty capture shows that the
        // loader has taken them over. Each capture must be ended by GetCapturedStderr before the
        // next one starts.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(LoadScheduleFile(schedule, path)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        EXPECT_TRUE(schedule.ScheduleOff) << c.what;
        // Noon lies inside AllWeek, so for the cases with good XML under another extension a false
        // answer can only come from the schedule being off.
        EXPECT_FALSE(IsWithinSchedule(schedule, time_from_string("2024-04-16 12:00:00"))) << c.what;
        EXPECT_EQ(log.Text().find("ERROR : Invalid Schedule Configuration -" + path) != std::string::npos, c.reported)
            << c.what;
        // The case is picked by its label, so the text here and in the table must change together,
        // or this check is silently skipped.
        if (std::string(c.what) == "not in its encoding")
        {
            EXPECT_NE(log.Text().find("-" + path + ": input conversion failed"), std::string::npos) << log.Text();
        }
    }
}

// Flags are stricter than dates and times. An unreadable date bounds nothing and a bad window is
// logged, but a flag with a word, an empty value or no value at all makes the load throw.
TEST(ImportSchedule_Load, AFlagThatIsNoNumberStopsTheStart)
{
    for (const char* head : {R"(<endby value="yes"/>)", R"(<endby/>)", R"(<no_enddate value=""/>)"})
    {
        ScheduleFile file(ScheduleXml(head, AllWeek));
        ScheduleState schedule;
        EXPECT_THROW(LoadScheduleFile(schedule, file.path), kovaexception_t) << head;
    }
}

namespace
{

// The import thread's hold on a zqvimport run, on the test's clock: asks, sleeps, asks again.
class ScheduledRun : public VantorDialogTest
{
protected:
    void SetUp() override
    {
        VantorDialogTest::SetUp();
        ImportSchedule = file.Load();
        // The lambda holds a pointer to this fixture, so TearDown must replace it before the
        // fixture is destroyed.
        ScheduleClock = [this] { return ptime(boost::posix_time::from_time_t(now.load())); };
        // One hour before the Monday night window opens, so a run started without moving the clock
        // is held.
        SetNow("2024-04-15 21:00:00");
        LastRunSent = false;
    }
    void TearDown() override
    {
        ImportSchedule = ScheduleState();
        ScheduleClock = [] { return boost::posix_time::second_clock::local_time(); };
        ScheduleStarted = false;
        VantorDialogTest::TearDown();
    }

    // Both conversions treat the time as having no zone, so the clock gives back exactly the
    // instant written here. It is stored in an atomic because the import thread reads it while the
    // test moves it.
    void SetNow(const char* instant) { now = boost::posix_time::to_time_t(time_from_string(instant)); }

    // Starts the hold as a run's import thread, with the Import button as a run shows it.
    void StartHeldRun()
    {
        Start(*dialog);
        StartMode = 2;
        platform::ui::RunOnUiThread(
            [&]
            {
                dialog->importButton.SetWindowText("Pause");
                dialog->importButton.EnableWindow(TRUE);
                dialog->GetDlgItem(IDC_STOP)->EnableWindow(TRUE);
                dialog->importThread = boost::thread(
                    [this]
                    {
                        // The sleep is a Boost interruption point. An interrupt there leaves the
                        // thread function by exception, so released stays false unless
                        // ImportRunHeld itself has let the run through.
                        while (ImportRunHeld(*dialog))
                            boost::this_thread::sleep_for(boost::chrono::milliseconds(10));
                        released = true;
                    });
            });
    }

    ScheduleFile file{ScheduleXml("", Night)};
    std::atomic<std::time_t> now{0};
    std::atomic<bool> released{false};
};

} // namespace

TEST_F(ScheduledRun, WaitsWithTheWaitTextAndGoesOnWhenItsWindowOpens)
{
    StartHeldRun();
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == WaitText; }, "the wait shown");
    EXPECT_FALSE(driver.Enabled(IDC_IMPORT));
    EXPECT_FALSE(released);
    EXPECT_FALSE(ScheduleStarted);

    // One second past the start, because 22:00:00 itself still counts as outside.
    SetNow("2024-04-15 22:00:01");
    driver.WaitUntil([&] { return released.load(); }, "the run goes on");
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Pause"; }, "the wait text gone");
    EXPECT_TRUE(driver.Enabled(IDC_IMPORT));
    EXPECT_TRUE(ScheduleStarted);
    EXPECT_TRUE(ScheduleWindowOpen);
    platform::ui::JoinPumping(dialog->importThread);
    LastRunSent = true; // the run ends having sent everything: its own click of Stop does not ask
    driver.Click(IDC_STOP);
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "the run stopped");
    Exit();
}

// The clock is inside the window, so asking the schedule even once would set ScheduleStarted. Its
// staying false shows that the pause is looked at first.
TEST_F(ScheduledRun, OperatorsPauseHoldsTheRunWithoutAskingTheSchedule)
{
    SetNow("2024-04-15 23:00:00"); // inside
    {
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        dialog->paused = true;
    }
    StartHeldRun();
    driver.WaitIdle();
    EXPECT_FALSE(released);
    EXPECT_FALSE(ScheduleStarted); // not asked while paused
    {
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        dialog->paused = false;
    }
    driver.WaitUntil([&] { return released.load(); }, "the run goes on");
    EXPECT_TRUE(ScheduleStarted);
    platform::ui::JoinPumping(dialog->importThread);
    // This test does not click Stop, which in the other tests puts the button back to Import and
    // clears ScheduleStarted, so both are done by hand before Exit.
    platform::ui::RunOnUiThread([&] { dialog->importButton.SetWindowText("Import"); });
    ScheduleStarted = false;
    Exit();
}

TEST_F(ScheduledRun, StopAndExitWhileTheScheduleHoldsAskFirst)
{
    // Set by hand because the clock stays at 21:00 and no window opens here. The held run then
    // counts as started, and Stop and Exit ask before ending it.
    ScheduleStarted = true; // an earlier window of this run has begun
    StartHeldRun();
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == WaitText; }, "the wait shown");

    driver.Click(IDC_STOP);
    driver.WaitForDialog("Warning");
    EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId), "Import Scheduler Started ,Are you Sure to quit?");
    driver.Click(IDCANCEL);
    driver.WaitForDialog("Vantor");
    EXPECT_TRUE(dialog->importThread.joinable()); // the run goes on, still held
    EXPECT_FALSE(released);

    driver.Click(IDC_EXIT);
    driver.WaitForDialog("Warning");
    driver.Click(IDCANCEL);
    driver.WaitForDialog("Vantor");

    // The third request is the one confirmed. OK ends the held thread and resets the button and
    // the flag, whereas both cancelled requests left the run waiting.
    driver.Click(IDC_STOP);
    driver.WaitForDialog("Warning");
    driver.Click(IDOK);
    driver.WaitForDialog("Vantor");
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "the run stopped");
    EXPECT_TRUE(driver.Enabled(IDC_IMPORT));
    EXPECT_FALSE(dialog->importThread.joinable());
    EXPECT_FALSE(released); // interrupted while held, never let through
    EXPECT_FALSE(ScheduleStarted);
    Exit();
}

TEST_F(ScheduledRun, TheRunsOwnStopAfterAFailedSendAsksNothing)
{
    SetNow("2024-04-15 23:00:00"); // inside
    StartHeldRun();
    driver.WaitUntil([&] { return released.load(); }, "the run goes on");
    platform::ui::JoinPumping(dialog->importThread);
    // Confirms the state in which an operator's Stop would ask, so the missing question below is
    // not just due to a schedule that never started.
    EXPECT_TRUE(ScheduleStarted);
    // The run ended by itself with its last send failed, and clicks Stop as every run does at its end.
    dialog->runFinished = true;
    // Kept false so that runFinished alone must spare the question; the first test relies on
    // LastRunSent being true instead.
    LastRunSent = false;
    driver.Click(IDC_STOP);
    driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "the run stopped");
    EXPECT_TRUE(driver.MessageBoxes().empty());
    EXPECT_FALSE(ScheduleStarted);
    Exit();
}
