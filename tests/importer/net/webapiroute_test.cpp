// Import runs on the web-API route, through the main dialog against the web-API test server, which keeps what it
// accepts: several uploads at once, each path delivered or listed once, copies of one object one after the other,
// a stop that keeps the outcome of what is under way, and a window drawn at most about ten times a second.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/importer/net/WebApiDialogFixture.h"

using namespace vantortest;
using testing::HasSubstr;
using testing::Not;

namespace
{

const char* const StudyUid = "1.2.826.0.1.3680043.2.1125.1";

class WebApiRouteTest : public WebApiModesTest
{
protected:
    // A server whose one AE title has its file store in store, keeping what it accepts in kept.
    testpeers::WebApiPeer& ServeStore(const std::string& members)
    {
        std::filesystem::create_directories(store);
        return Serve(StoreTitle(store) + (members.empty() ? "" : ", " + members), nullptr, kept);
    }

    // An object of the test study with this SOP Instance UID, written at data/<name>; its path.
    std::string WriteObject(const std::string& name, const std::string& sopUid)
    {
        webapitest::TestObject object(StudyUid, sopUid);
        const auto file = data.path() / name;
        EXPECT_TRUE(object.Write(file));
        return file.string();
    }

    // Starts the dialog on the selected paths in web-API mode and presses Import.
    void StartRun(const Paths& paths)
    {
        StartMode = 3;
        for (const auto& path : paths)
            dialog->AddPickedPath(path, nullptr);
        StartSettled();
        driver.WaitUntil([&] { return driver.Enabled(IDC_IMPORT); }, "Import is offered");
        driver.Click(IDC_IMPORT);
    }

    Paths Failed()
    {
        boost::mutex::scoped_lock lock(dialog->dialogMutex);
        return Sorted(dialog->failedPaths);
    }

    // The SOP Instance UIDs the archive keeps.
    std::set<std::string> Kept() const
    {
        std::set<std::string> uids;
        for (const auto& entry : std::filesystem::directory_iterator(kept))
            if (entry.path().extension() == ".dcm")
                uids.insert(entry.path().stem().string());
        return uids;
    }

    const std::filesystem::path store = tmp / "store";
    const std::filesystem::path kept = tmp / "kept";
};

// Many objects: up to four uploads on their way at once; each path delivered or listed once, and what the archive
// keeps is exactly what was not listed; two copies of one object never on their way together; the window drawn
// far less often than once an object.
TEST_F(WebApiRouteTest, ObjectsGoSeveralAtOnceEachPathOnceCopiesInTurn)
{
    auto& peer = ServeStore(R"("delay": {"/api/cstore": 0.05}, "fail": [{"path": "/api/cstore", "kind": "500",
        "times": 2}])");
    std::map<std::string, std::string> uidOf; // path -> SOP Instance UID
    Paths paths;
    for (int n = 1; n <= 80; ++n)
    {
        const std::string uid = std::string(StudyUid) + "." + std::to_string(n);
        paths.push_back(WriteObject("objects/" + std::to_string(n) + ".dcm", uid));
        uidOf[paths.back()] = uid;
    }
    // Three copies of one object, among the others.
    const std::string copyUid = std::string(StudyUid) + ".999";
    for (const char* name : {"objects/20a.dcm", "objects/20b.dcm", "objects/20c.dcm"})
    {
        paths.push_back(WriteObject(name, copyUid));
        uidOf[paths.back()] = copyUid;
    }
    const unsigned drawsBefore = dialog->statusDraws;
    const auto started = std::chrono::steady_clock::now();
    StartRun({(data.path() / "objects").string()});
    WaitForRunEnd(driver);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const unsigned draws = dialog->statusDraws - drawsBefore;
    const Paths failed = Failed();
    Exit();

    // Each path once: two refused by the server and listed, every other one kept by the archive.
    EXPECT_EQ(failed.size(), 2u);
    EXPECT_EQ(std::set<std::string>(failed.begin(), failed.end()).size(), failed.size());
    std::set<std::string> delivered;
    for (const auto& path : paths)
        if (std::find(failed.begin(), failed.end(), path) == failed.end())
            delivered.insert(uidOf[path]);
    EXPECT_EQ(Kept(), delivered);

    const auto uploads = peer.RequestsFor("/api/cstore");
    int mostAtOnce = 0;
    std::vector<std::pair<double, double>> copies;
    for (const auto& upload : uploads)
    {
        mostAtOnce = std::max(mostAtOnce, upload.concurrent);
        if (upload.body.find(copyUid + "\"") != std::string::npos)
            copies.emplace_back(upload.started, upload.answered);
    }
    EXPECT_GT(mostAtOnce, 1) << "the uploads went one at a time";
    EXPECT_LE(mostAtOnce, 4);
    ASSERT_EQ(copies.size(), 3u);
    std::sort(copies.begin(), copies.end());
    for (std::size_t i = 1; i < copies.size(); ++i)
        EXPECT_GE(copies[i].first, copies[i - 1].second) << "two copies of one object were on their way at once";

    EXPECT_LT(draws, paths.size()) << "the window was drawn about once an object";
    EXPECT_LE(draws, static_cast<unsigned>(seconds * 10) + 4) << seconds << " s";
}

// A stop mid-run: the uploads under way end as they end (delivered, or listed with their reason), those not begun are
// listed; what the archive keeps is exactly what the run did not list, and the run's account says so.
TEST_F(WebApiRouteTest, StopKeepsTheOutcomeOfTheUploadsUnderWay)
{
    auto& peer = ServeStore(R"("delay": {"/api/cstore": 0.6})");
    Paths paths;
    for (int n = 1; n <= 30; ++n)
        paths.push_back(WriteObject(std::to_string(n) + ".dcm", std::string(StudyUid) + "." + std::to_string(n)));
    testing::internal::CaptureStdout();
    StartRun(paths);
    driver.WaitUntil([&] { return peer.RequestsFor("/api/cstore").size() >= 6; }, "some uploads are answered");
    driver.Click(IDC_STOP);
    WaitForRunEnd(driver);
    const Paths failed = Failed();
    Exit();
    const std::string log = testing::internal::GetCapturedStdout();

    const auto kept = Kept();
    EXPECT_GE(kept.size(), 6u);
    EXPECT_LT(kept.size(), paths.size());
    // A path the run took ends delivered or listed; one it had not taken yet stays selected, neither.
    std::size_t taken = 0;
    for (std::size_t n = 1; n <= paths.size(); ++n)
    {
        const bool listed = std::find(failed.begin(), failed.end(), paths[n - 1]) != failed.end();
        const bool keeps = kept.count(std::string(StudyUid) + "." + std::to_string(n)) == 1;
        if (log.find("INFO: Importing " + paths[n - 1] + " \n") == std::string::npos)
        {
            EXPECT_FALSE(listed || keeps) << paths[n - 1];
            continue;
        }
        ++taken;
        EXPECT_NE(listed, keeps) << paths[n - 1];
    }
    EXPECT_LT(taken, paths.size());
    // Each listed path says that the stop ended it (no upload of them reached the web API whole).
    for (const auto& path : failed)
        EXPECT_THAT(log, testing::ContainsRegex("INFO: Failed: " + path + ": [^\n]*the run was stopped"));
    EXPECT_THAT(log, HasSubstr("INFO: Run summary: " + std::to_string(kept.size()) + " of " + std::to_string(taken) +
                               " files imported"));
}

// A stop while the web API holds an upload's answer back: what the archive holds is never also listed as failed
// without saying so. An answer within the stall bound delivers the object, the window saying meanwhile that the stop
// waits for it; past the bound, the object is listed with a reason that says the archive may hold it.
class StopDuringUploadTest : public WebApiRouteTest
{
protected:
    struct Outcome
    {
        Paths failed;
        std::string log;
    };

    // One object uploaded to a server that answers it after answerAfter seconds; Stop a second after it went out.
    Outcome StopWhileTheAnswerIsHeld(int answerAfter, long stallSeconds)
    {
        ServeStore(R"("delay": {"/api/cstore": )" + std::to_string(answerAfter) + "}");
        TheWebApiSettings().timeouts = {30, 30, 30, stallSeconds};
        testing::internal::CaptureStdout();
        StartRun({file});
        // The request goes out as soon as the object is in the file store.
        driver.WaitUntil(
            [&]
            {
                for (const auto& entry : std::filesystem::recursive_directory_iterator(store))
                    if (entry.is_regular_file() && entry.path().extension() != ".part")
                        return true;
                return false;
            },
            "the object is in the file store");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        driver.Click(IDC_STOP);
        driver.WaitUntil([&] { return driver.Text(IDC_STATUS).rfind("Stopping: waiting up to", 0) == 0; },
                         "the window says that the stop waits for the web API's answer");
        driver.WaitUntil([&] { return driver.Text(IDC_IMPORT) == "Import"; }, "the run stopped");
        Outcome outcome;
        outcome.failed = Failed();
        Exit();
        outcome.log = testing::internal::GetCapturedStdout();
        // The archive took the object, whatever the run could learn of it.
        driver.WaitUntil([&] { return Kept().count(std::string(StudyUid) + ".7") == 1; },
                         "the archive keeps the object");
        return outcome;
    }

    const std::string file = WriteObject("ct.dcm", std::string(StudyUid) + ".7");
};

} // namespace

TEST_F(StopDuringUploadTest, AnswerWithinTheStallBoundDeliversTheObject)
{
    const Outcome outcome = StopWhileTheAnswerIsHeld(8, 30);
    EXPECT_EQ(outcome.failed, Paths{});
    EXPECT_THAT(outcome.log, Not(HasSubstr("ERROR: Failed to import")));
    EXPECT_THAT(outcome.log, HasSubstr("INFO: Run summary: 1 of 1 files imported, 0 failed"));
}

TEST_F(StopDuringUploadTest, NoAnswerWithinTheStallBoundListsTheObjectAsPerhapsHeld)
{
    const Outcome outcome = StopWhileTheAnswerIsHeld(6, 3);
    EXPECT_EQ(outcome.failed, Paths{file});
    EXPECT_THAT(outcome.log, HasSubstr("ERROR: Failed to import [" + file + "]: the web API did not answer"));
    EXPECT_THAT(outcome.log, HasSubstr("the whole request had reached the web API, so the archive may hold it"));
}
