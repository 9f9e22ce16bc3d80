#pragma once
// The peak resident memory of a process so far (VmHWM), in KiB: of this process, or of a child the test started.
//
//   const long before = testsupport::PeakMemoryKiB();
//   ... read something large ...
//   EXPECT_LT(testsupport::PeakMemoryKiB() - before, 48 * 1024);

#include <fstream>
#include <string>

#include <sys/types.h>

namespace testsupport
{

// Sanitizer builds pad every block and keep freed ones aside for a while: a bound on memory grows by this factor
// there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr long SanitizerMemoryFactor = 3;
#else
inline constexpr long SanitizerMemoryFactor = 1;
#endif

// 0 when the process is gone.
inline long PeakMemoryKiB(pid_t pid = 0)
{
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

} // namespace testsupport
