// What of the container sender's progress reaches the dialog.

#include <gtest/gtest.h>

#include <vector>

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
