#pragma once
// A test on a private copy of the test archive, with the process log going to a file the test can read.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/KovaDbConnection.h"
#include "tests/sqlkit/TestDatabase.h"
#include "tests/support/LogCapture.h"

namespace testsupport
{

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
