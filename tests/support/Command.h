#pragma once
// Runs a shell command (an outside tool: python3-pydicom, openssl, xdotool, md5sum ...) and gives its standard
// output; status, when asked for, gets pclose's status (0 for a command that ended well).

#include <array>
#include <cstdio>
#include <string>

namespace testsupport
{

inline std::string CommandOutput(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
    {
        if (status)
            *status = -1;
        return output;
    }
    std::array<char, 4096> buffer;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), got);
    const int ended = ::pclose(pipe);
    if (status)
        *status = ended;
    return output;
}

} // namespace testsupport
