// The ordered pool: jobs prepared on several threads end in the order they were given, each finished or dropped
// exactly once, with its own failure; the pool never holds more than it may; a stop drops what is left.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>

#include "common/OrderedPool.h"

namespace
{

using brelam::kova::OrderedPool;
using namespace std::chrono_literals;

// What happened to each job, in the order it happened (on the submitting thread).
struct Outcomes
{
    std::vector<std::string> events; // "finish 3", "fail 4: why", "drop 5"
    void Finished(int job, std::exception_ptr failure)
    {
        if (!failure)
        {
            events.push_back("finish " + std::to_string(job));
            return;
        }
        try
        {
            std::rethrow_exception(failure);
        }
        catch (const std::exception& e)
        {
            events.push_back("fail " + std::to_string(job) + ": " + e.what());
        }
    }
};

TEST(OrderedPool, JobsEndInTheirOrderWithTheirOwnFailuresWhateverTheyTake)
{
    struct Case
    {
        const char* name;
        unsigned workers;
        std::size_t maxJobs;
        std::uint64_t maxBytes;
    };
    const Case cases[] = {
        {"no workers: prepared on the caller", 0, 4, 100}, {"one worker", 1, 2, 100},
        {"four workers, room for eight", 4, 8, 100},       {"four workers, room for three bytes", 4, 8, 3},
        {"more workers than jobs", 16, 32, 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Outcomes outcomes;
        std::atomic<std::size_t> mostHeld{0};
        std::vector<std::string> expected;
        {
            OrderedPool pool(c.workers, c.maxJobs, c.maxBytes);
            for (int job = 0; job < 12; ++job)
            {
                // Early jobs take longest, so later ones are prepared first; every third one fails.
                const auto takes = std::chrono::milliseconds((12 - job) % 5);
                const bool fails = job % 3 == 1;
                pool.Submit(
                    1,
                    [takes, fails, job](const std::atomic<bool>&)
                    {
                        std::this_thread::sleep_for(takes);
                        if (fails)
                            throw std::runtime_error("bad pixels " + std::to_string(job));
                    },
                    [&outcomes, &pool, &mostHeld, job](std::exception_ptr failure)
                    {
                        mostHeld = std::max<std::size_t>(mostHeld, pool.size() + 1);
                        outcomes.Finished(job, failure);
                    },
                    [&outcomes, job] { outcomes.events.push_back("drop " + std::to_string(job)); });
                expected.push_back(fails ? "fail " + std::to_string(job) + ": bad pixels " + std::to_string(job)
                                         : "finish " + std::to_string(job));
            }
            pool.FinishAll();
            EXPECT_EQ(pool.size(), 0u);
        }
        EXPECT_EQ(outcomes.events, expected);
        EXPECT_LE(mostHeld.load(), std::max<std::size_t>(1, std::min<std::uint64_t>(c.maxJobs, c.maxBytes)));
    }
}

TEST(OrderedPool, JobLargerThanTheByteLimitGoesAloneAndJobsWithoutPreparationKeepTheirPlace)
{
    Outcomes outcomes;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    OrderedPool pool(4, 8, 10);
    const std::uint64_t sizes[] = {4, 4, 50, 4, 0, 4};
    for (int job = 0; job < 6; ++job)
    {
        OrderedPool::Prepare prepare;
        if (sizes[job] != 0)
            prepare = [&](const std::atomic<bool>&)
            {
                mostRunning = std::max(mostRunning.load(), ++running);
                std::this_thread::sleep_for(5ms);
                --running;
            };
        pool.Submit(
            sizes[job], prepare,
            [&, job](std::exception_ptr failure)
            {
                if (sizes[job] == 50)
                {
                    EXPECT_EQ(pool.size(), 0u) << "the large job was alone in the pool";
                }
                outcomes.Finished(job, failure);
            },
            [] { FAIL() << "nothing is dropped"; });
    }
    pool.FinishAll();
    EXPECT_EQ(outcomes.events,
              (std::vector<std::string>{"finish 0", "finish 1", "finish 2", "finish 3", "finish 4", "finish 5"}));
    EXPECT_LE(mostRunning.load(), 2) << "at most 10 bytes of jobs at once";
}

// A stop while jobs are queued, running and prepared: each of them is either finished or dropped, never both, and
// a running one is told to stop.
TEST(OrderedPool, DropAllEndsEveryJobOnceAndTellsRunningJobsToStop)
{
    Outcomes outcomes;
    std::atomic<int> sawCancel{0};
    std::atomic<int> started{0};
    {
        OrderedPool pool(2, 8, 100);
        for (int job = 0; job < 6; ++job)
            pool.Submit(
                1,
                [&, job](const std::atomic<bool>& cancelled)
                {
                    ++started;
                    if (job == 0)
                        return;
                    // Runs until the pool drops it (bounded: the test must end).
                    for (int wait = 0; wait < 1000 && !cancelled; ++wait)
                        std::this_thread::sleep_for(5ms);
                    if (cancelled)
                        ++sawCancel;
                },
                [&, job](std::exception_ptr failure) { outcomes.Finished(job, failure); },
                [&, job] { outcomes.events.push_back("drop " + std::to_string(job)); });
        while (started < 3)
            std::this_thread::sleep_for(1ms);
        pool.FinishReady(); // job 0 is done
        const auto before = std::chrono::steady_clock::now();
        pool.DropAll();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
        EXPECT_EQ(pool.size(), 0u);
    }
    EXPECT_EQ(outcomes.events,
              (std::vector<std::string>{"finish 0", "drop 1", "drop 2", "drop 3", "drop 4", "drop 5"}));
    EXPECT_EQ(sawCancel.load(), 2) << "the two running jobs were told to stop";
    EXPECT_EQ(started.load(), 3) << "queued jobs never began";
}

// A pool whose jobs deliver in their prepare: a stop lets the running ones end, finishes every prepared job with
// its own outcome (prepared before the stop, while it waited, or failed) and drops only the ones never begun.
TEST(OrderedPool, StopOfAPoolThatFinishesPreparedJobsKeepsEveryOutcomeThatHappened)
{
    Outcomes outcomes;
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    std::atomic<int> sawCancel{0};
    {
        OrderedPool pool(2, 8, 100, OrderedPool::OnStop::FinishPrepared);
        for (int job = 0; job < 5; ++job)
            pool.Submit(
                1,
                [&, job](const std::atomic<bool>& cancelled)
                {
                    ++started;
                    if (job == 0)
                        return;
                    // Job 1 and 2 run until the test lets them go; job 2 then fails.
                    while (!release)
                        std::this_thread::sleep_for(1ms);
                    if (cancelled)
                        ++sawCancel;
                    if (job == 2)
                        throw std::runtime_error("store refused");
                },
                [&, job](std::exception_ptr failure) { outcomes.Finished(job, failure); },
                [&, job] { outcomes.events.push_back("drop " + std::to_string(job)); });
        while (started < 3)
            std::this_thread::sleep_for(1ms);
        std::thread releaser(
            [&]
            {
                std::this_thread::sleep_for(50ms);
                release = true;
            });
        pool.DropAll(); // job 0 was prepared and not yet finished; 1 and 2 are running; 3 and 4 never began
        releaser.join();
        EXPECT_EQ(pool.size(), 0u);
    }
    EXPECT_EQ(outcomes.events,
              (std::vector<std::string>{"finish 0", "finish 1", "fail 2: store refused", "drop 3", "drop 4"}));
    EXPECT_EQ(sawCancel.load(), 0) << "running jobs are not told to stop: they end as they end";
    EXPECT_EQ(started.load(), 3);
}

// The submitting thread is stopped while it waits for a job: the wait ends at once, and the jobs stay in the pool
// until they are dropped.
TEST(OrderedPool, InterruptedWaitEndsPromptlyAndLeavesTheJobsToBeDropped)
{
    Outcomes outcomes;
    std::atomic<bool> interrupted{false};
    OrderedPool pool(1, 2, 100);
    boost::thread submitter(
        [&]
        {
            try
            {
                for (int job = 0; job < 4; ++job)
                    pool.Submit(
                        1,
                        [](const std::atomic<bool>& cancelled)
                        {
                            for (int wait = 0; wait < 1000 && !cancelled; ++wait)
                                std::this_thread::sleep_for(5ms);
                        },
                        [&, job](std::exception_ptr failure) { outcomes.Finished(job, failure); },
                        [&, job] { outcomes.events.push_back("drop " + std::to_string(job)); });
            }
            catch (const boost::thread_interrupted&)
            {
                interrupted = true;
            }
        });
    std::this_thread::sleep_for(50ms);
    const auto before = std::chrono::steady_clock::now();
    submitter.interrupt();
    ASSERT_TRUE(submitter.try_join_for(boost::chrono::seconds(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(pool.size(), 2u) << "the third job waited for room and was never taken";
    pool.DropAll();
    EXPECT_EQ(outcomes.events, (std::vector<std::string>{"drop 0", "drop 1"}));
}

} // namespace
