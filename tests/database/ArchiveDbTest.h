#pragma once
// A test on a private copy of the test archive, with the process log going to a file the test can read.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/KovaDbConnection.h"
#include "platform/sqlkit/SACommand.h"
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

    using Rows = std::vector<std::vector<std::string>>;

    // The rows of a query on a connection of the test's own (opened at the first query), each field as text,
    // "NULL" for a null.
    Rows Select(const std::string& sql)
    {
        if (!m_reader)
        {
            m_reader = OpenArchive();
            m_reader->SetAutoCommit(true);
        }
        SACommand command(m_reader.get(), sql.c_str(), SA_CmdSQLStmt);
        command.Execute();
        Rows rows;
        while (command.FetchNext())
        {
            rows.emplace_back();
            for (int i = 1; i <= command.FieldCount(); ++i)
                rows.back().push_back(command.Field(i).isNull() ? "NULL" : command.Field(i).asString().str());
        }
        return rows;
    }

    // Points a dialog's database settings at this test's copy of the archive.
    template <class Dialog> void PointAtArchive(Dialog& dialog) const
    {
        dialog.dbLocation = DatabaseText();
        dialog.dbUser = Login().user;
        dialog.dbPassword = Login().password;
    }

    // The archive's image server is the test's peer listening on port.
    void PointImageServerAt(std::uint16_t port)
    {
        Database().Run("UPDATE Image_Servers SET port = '" + std::to_string(port) + "'");
    }

private:
    std::unique_ptr<brelam::kova::CKovaDbConnection> m_reader;
};

} // namespace testsupport
