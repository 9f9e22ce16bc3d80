#pragma once
// The log file of a test process, so a test can read the lines it made the code write.

#include <filesystem>
#include <fstream>
#include <string>

#include "common/KovaLog.h"
#include "tests/support/TempDir.h"

namespace testsupport
{

// The log file of this test process: InitLog once, then every test reads what it added.
class LogCapture
{
public:
    LogCapture() : m_start(Size()) {}
    std::string Text() const
    {
        std::ifstream in(Path());
        in.seekg(static_cast<std::streamoff>(m_start));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string Path()
    {
        static TempDir* folder = new TempDir; // lives as long as the process writes its log
        static const std::string base = (folder->path() / "log" / "test").string();
        static const bool opened = (brelam::kova::InitLog(base.c_str()), true);
        (void)opened;
        return base + ".log";
    }

private:
    static std::uintmax_t Size()
    {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(Path(), ignored);
        return ignored ? 0 : size;
    }
    std::uintmax_t m_start;
};

inline std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

} // namespace testsupport
