#pragma once
// Runs one test of the running test program again in a child process, so that what the child costs (its peak
// resident memory) can be measured from outside it:
//
//   if (!testsupport::InChildRun()) {
//       const auto child = testsupport::RunThisTestInChild(std::chrono::minutes(4));
//       EXPECT_EQ(child.exitStatus, 0);  EXPECT_LT(child.peakRssBytes, limit);  return;
//   }
//   ... the measured work, with its own expectations (a failed one fails the child) ...

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport
{

constexpr const char* ChildRunVariable = "VANTOR_TEST_CHILD_RUN";

struct ChildRunResult
{
    int exitStatus = -1;            // the child's exit code; -1 when it was killed or did not end in time
    std::uint64_t peakRssBytes = 0; // the child's peak resident set (its own descendants' included)
};

inline bool InChildRun()
{
    return std::getenv(ChildRunVariable) != nullptr;
}

// Runs the current test alone in a fresh process of this program and waits for it, at most `limit` (then the
// child is killed and the result says so).
inline ChildRunResult RunThisTestInChild(std::chrono::seconds limit)
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    ChildRunResult result;
    if (length <= 0)
        return result;
    self.resize(std::size_t(length));
    std::vector<char*> argv{self.data(), const_cast<char*>(filter.c_str()), nullptr};
    // Everything the child needs is made before the fork: between fork and exec only exec itself runs.
    std::string flag = std::string(ChildRunVariable) + "=1";
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        environment.push_back(*variable);
    environment.push_back(flag.data());
    environment.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::execve(self.c_str(), argv.data(), environment.data());
        ::_exit(127);
    }
    if (child < 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    struct rusage usage = {};
    while (true)
    {
        const pid_t ended = ::wait4(child, &status, WNOHANG, &usage);
        if (ended == child)
            break;
        if (ended < 0 || std::chrono::steady_clock::now() > deadline)
        {
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakRssBytes = std::uint64_t(usage.ru_maxrss) * 1024;
    return result;
}

} // namespace testsupport
