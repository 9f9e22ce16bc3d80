#pragma once
// A folder of the fuzzer process's own, for targets whose parser reads a file: /tmp/vantor-fuzz-<pid>, made on first
// use. libFuzzer ends its processes without running exit handlers, so each process removes the folders of
// processes that are gone instead.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fuzzfiles
{

inline const std::filesystem::path& Folder()
{
    static const std::filesystem::path folder = []
    {
        const std::string prefix = "vantor-fuzz-";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/tmp", error))
        {
            const std::string name = entry.path().filename().string();
            if (name.compare(0, prefix.size(), prefix) != 0 ||
                name.find_first_not_of("0123456789", prefix.size()) != std::string::npos || name == prefix)
                continue;
            const long pid = std::atol(name.c_str() + prefix.size());
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), error);
        }
        const std::filesystem::path mine = "/tmp/" + prefix + std::to_string(::getpid());
        std::filesystem::remove_all(mine, error); // a folder left by a process that had this id before
        if (!std::filesystem::create_directory(mine, error))
            std::abort();
        return mine;
    }();
    return folder;
}

// Writes bytes as the file at path (below Folder()), creating its folder.
inline void Write(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::abort();
}

} // namespace fuzzfiles
