#pragma once
// A folder of the fuzzer process's own, for targets whose parser reads a file: made on first use under /tmp and
// removed when the process exits.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzzfiles
{

inline const std::filesystem::path& Folder()
{
    static const std::filesystem::path folder = []
    {
        char name[] = "/tmp/vantor-fuzz-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        std::atexit(
            []
            {
                std::error_code ignored;
                std::filesystem::remove_all(Folder(), ignored);
            });
        return std::filesystem::path(name);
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
