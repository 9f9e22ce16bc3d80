// The batch limits read from the Max Files and Max Size texts.

#include <gtest/gtest.h>

#include "importer/ImportLimits.h"

using namespace brelam::kova;

TEST(ImportLimits, MaxSizeTextsReadAsTheOperatorWroteThem)
{
    // The suffix is a power of 1024: "10M" gives 10 * 1024 * 1024 = 10485760, while "10MB" keeps
    // only its number, 10. "3G" is 3221225472, more than 32 bits hold. Zero, negative, unreadable
    // and overflowing texts mean no limit.
    struct Case
    {
        const char* text;
        std::uint64_t bytes;
    };
    for (const Case& c :
         {Case{"10M", 10485760}, Case{"10MB", 10}, Case{" 2k ", 2048}, Case{"3G", 3221225472ull}, Case{"1000", 1000},
          Case{"abc", NoImportLimit}, Case{"0", NoImportLimit}, Case{"", NoImportLimit}, Case{"-5M", NoImportLimit},
          Case{"99999999999999999999G", NoImportLimit}})
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseMaxSize(c.text), c.bytes);
    }
}

TEST(ImportLimits, MaxFilesTexts)
{
    EXPECT_EQ(ParseMaxFiles("10"), 10u);
    EXPECT_EQ(ParseMaxFiles(" 7 files"), 7u);
    // A negative count must not wrap to a huge unsigned one.
    for (const char* none : {"0", "", "abc", "-3"})
        EXPECT_EQ(ParseMaxFiles(none), NoImportLimit) << none;
}
