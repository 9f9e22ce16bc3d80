#include "platform/os/ThreadName.h"

#include <fstream>

#include <pthread.h>

namespace platform::os
{

namespace
{
// The kernel keeps 15 characters and the terminating NUL.
constexpr std::size_t MaxThreadNameLength = 15;
} // namespace

void SetCurrentThreadName(const std::string& name)
{
    pthread_setname_np(pthread_self(), name.substr(0, MaxThreadNameLength).c_str());
}

void SetThreadNameById(long threadId, const std::string& name)
{
    std::ofstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
    comm << name.substr(0, MaxThreadNameLength);
}

} // namespace platform::os
