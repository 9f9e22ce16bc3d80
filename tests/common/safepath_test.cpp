#include "common/SafePath.h"

#include <gtest/gtest.h>

using namespace brelam::kova;

TEST(SafePath, SafePathComponent_EveryTextBecomesOneHarmlessName)
{
    struct Case
    {
        std::string text, expected;
    };
    const Case cases[] = {
        {"1.2.840.10008", "1.2.840.10008"},
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        {"tab\there\n", "tab_here_"},
        {"M\xC3\xBCller^Hans", "M\xC3\xBCller^Hans"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafePathComponent(c.text), c.expected) << c.text;
}

TEST(SafePath, SafePathComponent_CutsAt255BytesOnACharacterBoundary)
{
    EXPECT_EQ(SafePathComponent(std::string(300, 'x')).size(), 255u);
    // 127 two-byte characters and one more: the cut falls inside the 128th and drops it whole.
    std::string umlauts;
    for (int i = 0; i < 128; ++i)
        umlauts += "\xC3\xBC";
    EXPECT_EQ(SafePathComponent("x" + umlauts).size(), 255u);
    EXPECT_EQ(SafePathComponent(umlauts).size(), 254u);
}

TEST(SafePath, JoinUnderFolder_StaysUnderItsBase)
{
    EXPECT_EQ(JoinUnderFolder("/cache/vantor/fails", {"ID/1", "1.2.3.dcm"}), "/cache/vantor/fails/ID_1/1.2.3.dcm");
    EXPECT_EQ(JoinUnderFolder("/cache/vantor/", {"..", "x"}), "/cache/vantor/_../x");
    EXPECT_EQ(JoinUnderFolder("relative/base", {"."}), "relative/base/_.");
    EXPECT_FALSE(JoinUnderFolder("/cache", {}).has_value());
}
