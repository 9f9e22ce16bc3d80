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
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace testsupport
{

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
