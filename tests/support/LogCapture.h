#pragma once
// The log file of a test process (InitLog opens one log per process, under a temporary folder here), read from the
// point where a capture began: a line that another test or an earlier case wrote cannot satisfy an assertion.
//
//   testsupport::LogCapture log;
//   ... the code under test logs ...
//   EXPECT_THAT(log.Text(), HasSubstr("ERROR: ..."));

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "common/KovaLog.h"
#include "tests/support/TempDir.h"

namespace testsupport
{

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
