/*
 * Throws values of different kinds and checks what LogCurrentException writes for them, then
 * checks that a copied kovaexception_t keeps its message and throw location. LoggedFor does the
 * work for the ladder tests: it throws inside a try block, logs from the catch-all handler and
 * returns the captured standard output. The process log is opened once for the suite, before the
 * first of these throws.
 */
#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "tests/support/TempDir.h"

using namespace brelam::kova;

namespace
{

class CatchLadder : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Static, so the folder object lives on after this function returns and the tests can
        // still write to the log in it.
        static testsupport::TempDir tmp;
        InitLog((tmp / "log/Vantor").c_str());
    }

    template <typename Thrower> static std::string LoggedFor(Thrower thrower)
    {
        testing::internal::CaptureStdout();
        try
        {
            thrower();
        }
        catch (...)
        {
            LogCurrentException();
        }
        return testing::internal::GetCapturedStdout();
    }
};

// Derives from boost::exception and not from std::exception, so a handler for std::exception does
// not catch it.
struct boost_only_error : virtual boost::exception
{
};

} // namespace

TEST_F(CatchLadder, KovaExceptionCarriesMessageAndThrowLocation)
{
    const std::string logged = LoggedFor([] { KOVA_THROW(boost::format("no study %s") % "1.2.3"); });
    // What failed leads, in words; where it was thrown follows on the same line.
    EXPECT_NE(logged.find("ERROR: Exception: [no study 1.2.3 (at "), std::string::npos) << logged;
    EXPECT_NE(logged.find("exception_test.cpp:"), std::string::npos) << "throw location: " << logged;
    EXPECT_EQ(logged.find("Dynamic exception type"), std::string::npos) << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << "one line: " << logged;
}

TEST_F(CatchLadder, EachRungLogsItsLine)
{
    struct Case
    {
        const char* name;
        void (*thrower)();
        const char* expected;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("disk full"); }, "ERROR: Exception: [disk full]\n"},
        {"anything else", [] { throw 42; }, "ERROR: Unhandled Exception\n"},
    };
    for (const auto& c : cases)
    {
        const std::string logged = LoggedFor(c.thrower);
        // Must come before the comparison: with shorter output the subtraction below would wrap
        // around and substr would throw. Only the end is compared, so other text may precede the
        // expected line.
        ASSERT_GE(logged.size(), std::string(c.expected).size()) << c.name;
        EXPECT_EQ(logged.substr(logged.size() - std::string(c.expected).size()), c.expected) << c.name;
    }
    const std::string boostOnly = LoggedFor([] { throw boost_only_error(); });
    EXPECT_NE(boostOnly.find("ERROR: Exception: ["), std::string::npos) << boostOnly;
}

TEST(KovaException, CopiesKeepMessageAndLocation)
{
    try
    {
        KOVA_THROW("original");
    }
    catch (const kovaexception_t& e)
    {
        kovaexception_t copy(e);
        EXPECT_STREQ(copy.what(), "original");
        EXPECT_NE(boost::diagnostic_information(copy).find("exception_test.cpp"), std::string::npos);
    }
}
