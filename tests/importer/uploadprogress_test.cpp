// What of a run's progress reaches the dialog: the container sender's, and how often the window is drawn.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "importer/RunProgress.h"
#include "importer/VantorThread.h"

using namespace brelam::kova;

namespace
{

// The calls a sender makes for one file of `total` bytes in 64 KiB chunks, with its status texts (counts 0) before
// and its "Finished" after; returns the calls the filter passed, as (sent, text).
std::vector<std::pair<std::uint64_t, std::string>> PassedCalls(UploadProgressFilter& filter, std::uint64_t total)
{
    std::vector<std::pair<std::uint64_t, std::string>> passed;
    auto call = [&](std::uint64_t t, std::uint64_t sent, const std::string& text)
    {
        if (filter.Passes(t, sent, text))
            passed.emplace_back(sent, text);
    };
    call(0, 0, "INFO: KovaXfer v4 Negotiated");
    call(0, 0, "INFO: Sending [a.kova]");
    for (std::uint64_t sent = 0; sent < total;)
    {
        sent = std::min<std::uint64_t>(total, sent + 0x10000);
        call(total, sent, "");
    }
    call(total, total, "Finished");
    return passed;
}

} // namespace

TEST(UploadProgress, PassesEveryTextEachPercentOnceAndTheLastByte)
{
    const std::uint64_t total = 1ull << 30;
    UploadProgressFilter filter;
    const auto passed = PassedCalls(filter, total);

    std::vector<int> percents;
    std::vector<std::string> texts;
    for (const auto& [sent, text] : passed)
        if (text.empty())
            percents.push_back(UploadPercent(total, sent));
        else
            texts.push_back(text);
    EXPECT_EQ(texts, (std::vector<std::string>{"INFO: KovaXfer v4 Negotiated", "INFO: Sending [a.kova]", "Finished"}));
    // Each percent from 0 (the first chunk) to 100 once, in order; the last byte among them.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    for (std::size_t i = 1; i < percents.size(); ++i)
        EXPECT_EQ(percents[i], percents[i - 1] + 1) << i;
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(passed[passed.size() - 2].first, total);
}

TEST(UploadProgress, ASmallFileAndARetriedUploadShowFromTheStart)
{
    UploadProgressFilter first;
    // One chunk: its only count call is the last byte.
    const auto small = PassedCalls(first, 1000);
    ASSERT_EQ(small.size(), 4u);
    EXPECT_EQ(small[2], std::make_pair(std::uint64_t{1000}, std::string()));

    // A second attempt gets a filter of its own, so its first chunk shows although the percent was seen before.
    UploadProgressFilter retry;
    EXPECT_TRUE(retry.Passes(1ull << 30, 0x10000, ""));
}

// However fast a run changes what the window shows (an object, a failure, a chunk sent), it is drawn at most about
// ten times a second, and the last change is always drawn, with the bar where it was last put.
TEST(RunProgress, DrawsAtMostTenTimesASecondAndAlwaysTheLastChange)
{
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> posts;
    std::mutex postsMutex;
    const auto start = std::chrono::steady_clock::now();
    {
        RunProgress progress(
            [&](int bar)
            {
                std::lock_guard<std::mutex> lock(postsMutex);
                posts.emplace_back(std::chrono::steady_clock::now(), bar);
            });
        for (int i = 1; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(550); ++i)
        {
            progress.Changed(i % 3 == 0 ? -1 : i % 100);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        progress.Changed(77);
        progress.Changed(); // a failure listed: the bar stays where it was put
    }
    std::lock_guard<std::mutex> lock(postsMutex);
    ASSERT_GE(posts.size(), 2u);
    EXPECT_LE(posts.size(), 8u) << "thousands of changes in about half a second";
    for (std::size_t i = 1; i + 1 < posts.size(); ++i)
        EXPECT_GE(posts[i].first - posts[i - 1].first, std::chrono::milliseconds(95)) << i;
    const auto lastBar = std::find_if(posts.rbegin(), posts.rend(), [](const auto& post) { return post.second >= 0; });
    ASSERT_NE(lastBar, posts.rend());
    EXPECT_EQ(lastBar->second, 77);
}

// The run's closing bar and texts are posted after Settle: no post of the run's progress, pending or under way, may
// come after them (a late one put the bar back to 100 after the run had reset it).
TEST(RunProgress, SettleWaitsForAPostUnderWayAndDropsWhatIsPending)
{
    std::vector<int> posts;
    std::mutex postsMutex;
    std::atomic<bool> posting{false};
    std::size_t postsWhenSettled = 0;
    {
        RunProgress progress(
            [&](int bar)
            {
                posting = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::lock_guard<std::mutex> lock(postsMutex);
                posts.push_back(bar);
                posting = false;
            });
        progress.Changed(10);
        while (!posting)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        progress.Changed(20); // pending while the first post is under way
        progress.Settle();
        std::lock_guard<std::mutex> lock(postsMutex);
        postsWhenSettled = posts.size();
    }
    EXPECT_EQ(postsWhenSettled, 1u) << "Settle returned while a post was under way";
    EXPECT_EQ(posts, std::vector<int>{10}) << "a pending change was posted after Settle";
}
