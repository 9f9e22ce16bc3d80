#pragma once

#include <string>

namespace platform::os
{

// Names the calling thread as debuggers and ps show it; Linux keeps the first 15 characters.
void SetCurrentThreadName(const std::string& name);

// The same for another thread of this process, by its kernel thread id.
void SetThreadNameById(long threadId, const std::string& name);

} // namespace platform::os
