/*
 * Asks the kernel for the running program's path; a link that cannot be read gives an empty
 * string.
 */
#include "platform/os/ProgramPath.h"

#include <filesystem>
#include <system_error>

namespace platform::os
{

std::string GetModuleFilePath()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

} // namespace platform::os
