/*
 * Checks a string list that several threads share: its order at both ends, the callbacks its pops
 * take, and a wait that has to end while another thread keeps pushing. The first test uses one
 * thread; the other two start a second one, to show when a push is held back and that pushes do
 * not prolong the wait. The threads report through atomics, and the locals they capture by
 * reference must outlive their last use.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "importer/LockableStringList.h"

using namespace brelam::kova;

TEST(LockableStringList, OrderAndEmptyResults)
{
    lockablestringlist_t list;
    bool called = false;
    // Passed as both callbacks, so a call to either one sets the flag.
    auto mark = [&](const std::string&) { called = true; };
    EXPECT_EQ(list.pop_front(mark, mark), "");
    EXPECT_EQ(list.pop_back(mark, mark), "");
    EXPECT_FALSE(called) << "no callback on an empty list";

    list.push_back("b");
    list.push_back("c");
    list.push_front("a");
    // A second "a" makes the list a, b, c, a; removing the first leaves b, c, a, which the pops
    // below confirm from both ends.
    list.push_back("a");
    EXPECT_EQ(list.size(), 4u);
    list.remove("a"); // first occurrence only
    list.remove("missing");
    EXPECT_EQ(list.pop_front(), "b");
    EXPECT_EQ(list.pop_back(), "a");
    EXPECT_EQ(list.pop_front(), "c");
    EXPECT_TRUE(list.empty());

    list.push_back("x");
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(LockableStringList, CallbacksRunUnderAndAfterTheLock)
{
    lockablestringlist_t list;
    list.push_back("first");
    std::atomic<bool> pushed{false};
    std::vector<std::string> order;

    // The first argument is the callback that runs last; the second runs earlier, with the lock
    // held.
    std::string taken = list.pop_front([&](const std::string& value) { order.push_back("after " + value); },
                                       [&](const std::string& value)
                                       {
                                           order.push_back("locked " + value);
                                           // The same thread may use the list again while it holds the lock.
                                           EXPECT_EQ(list.size(), 0u);
                                           // Joining this thread inside the callback would
                                           // deadlock: its push waits for the lock that this pop
                                           // holds until the callback returns.
                                           std::thread other(
                                               [&]
                                               {
                                                   list.push_back("second");
                                                   pushed = true;
                                               });
                                           // Gives the other thread time to reach its push;
                                           // without the pause the flag could be false merely
                                           // because it had not started.
                                           std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                           EXPECT_FALSE(pushed) << "another thread's push waits for the lock";
                                           other.detach();
                                       });
    EXPECT_EQ(taken, "first");
    EXPECT_EQ(order, (std::vector<std::string>{"locked first", "after first"}));
    // The detached thread cannot be joined, so its flag is polled, for 500 * 10 ms = 5 s at most.
    for (int i = 0; i < 500 && !pushed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(pushed);
    EXPECT_EQ(list.pop_front(), "second");
}

TEST(LockableStringList, WaitLastsAboutHalfASecondWhileOthersPush)
{
    lockablestringlist_t list;
    std::atomic<bool> stop{false};
    std::thread producer(
        [&]
        {
            // A push about every 5 ms means that a wait restarted by each push would not end.
            while (!stop)
            {
                list.push_back("p");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    const auto start = std::chrono::steady_clock::now();
    list.wait();
    const auto waited = std::chrono::steady_clock::now() - start;
    // Has to precede the join, as the producer loops until it sees the flag.
    stop = true;
    producer.join();
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_GT(list.size(), 0u);
}
