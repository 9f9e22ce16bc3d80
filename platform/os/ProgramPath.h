#pragma once

#include <string>

namespace platform::os
{

// The full path of the running program, from /proc/self/exe.
std::string GetModuleFilePath();

} // namespace platform::os
