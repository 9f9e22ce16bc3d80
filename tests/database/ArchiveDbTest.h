#pragma once
// A test on a private copy of the test archive, with the process log going to a file the test can read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/KovaLog.h"
#include "database/KovaDbConnection.h"
#include "tests/sqlkit/TestDatabase.h"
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
        static const std::string base = (folder->path() / "log" / "dbtest").string();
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

class ArchiveDbTest : public DbTest
{
protected:
    void SetUp() override
    {
        LogCapture::Path();
        DbTest::SetUp();
    }

    // A connection opened on this test's copy of the archive.
    std::unique_ptr<brelam::kova::CKovaDbConnection> OpenArchive()
    {
        auto connection = std::make_unique<brelam::kova::CKovaDbConnection>();
        EXPECT_TRUE(connection->Open(Login().user, Login().password, DatabaseText()));
        return connection;
    }
};

} // namespace testsupport
