// CKovaDbConnection on a real PostgreSQL: the version table, the flags, failures and reconnecting.

#include <unistd.h>

#include "database/KovaDbTables.h"
#include "database/KovaDbVersion.h"
#include "tests/database/ArchiveDbTest.h"

using namespace brelam::kova;
using testsupport::LogCapture;
using testsupport::Occurrences;

namespace
{

// Opens connections to the test's own copy of the archive and checks what Open returns, reads and
// logs, and how a lost link comes back. Open succeeds when the login works and a version row can
// be read; EnsureConnected is about the link alone, so the two can disagree. The version is read
// during Open, so a test that needs another version or a broken table changes the database first.
// The version flags are process-wide and outlive a connection, so tests that check them clear them
// beforehand.
class DbConnection : public testsupport::ArchiveDbTest
{
protected:
    // Uses a plain SAConnection, so that changing the version neither reads it nor raises a flag.
    void SetVersion(const std::string& text)
    {
        SAConnection admin;
        admin.Connect(DatabaseText(), Login().user, Login().password);
        SACommand update(&admin, "UPDATE Kova SET dv = ?");
        update.Param(1).setAsString(text.c_str());
        update.Execute();
    }
};

TEST_F(DbConnection, OpenReadsTheVersionAndRaisesTheFlags)
{
    g_bDbVer231 = false;
    g_bDbVer246 = false;
    auto connection = OpenArchive();
    EXPECT_TRUE(connection->isConnected());
    EXPECT_EQ(connection->VersionText(), "2.4.6.215");
    EXPECT_EQ(connection->Major(), 2);
    EXPECT_EQ(connection->Minor(), 4);
    EXPECT_EQ(connection->Patch(), 6);
    EXPECT_EQ(connection->Build(), 215);
    EXPECT_TRUE(g_bDbVer231);
    EXPECT_TRUE(g_bDbVer246);
    // After Open, writes wait for Commit unless the caller turns auto commit on.
    EXPECT_EQ(connection->AutoCommit(), SA_AutoCommitOff);
}

// A version text without usable numbers does not make Open fail: "" and "x.y" are kept as they are
// and leave both flags down.
TEST_F(DbConnection, VersionTableDecidesTheFlags)
{
    struct Case
    {
        const char* version;
        bool flag231;
        bool flag246;
    };
    for (const Case& c :
         {Case{"2.4.5", true, false}, Case{"2.3.0", false, false}, Case{"2.2", false, false}, Case{"3.0", true, false},
          Case{"2.4", true, false}, Case{"2.5.beta", true, true}, Case{"", false, false}, Case{"x.y", false, false}})
    {
        SetVersion(c.version);
        g_bDbVer231 = false;
        g_bDbVer246 = false;
        CKovaDbConnection connection;
        EXPECT_TRUE(connection.Open(Login().user, Login().password, DatabaseText())) << c.version;
        EXPECT_EQ(connection.VersionText(), c.version);
        EXPECT_EQ(g_bDbVer231, c.flag231) << c.version;
        EXPECT_EQ(g_bDbVer246, c.flag246) << c.version;
    }
}

TEST_F(DbConnection, OlderDatabaseLaterLeavesTheFlagsRaised)
{
    g_bDbVer231 = false;
    g_bDbVer246 = false;
    // The connection is discarded at once, but the flags it raised stay. Below, Minor() tells of
    // the older database while the flags still tell of this one.
    OpenArchive();
    SetVersion("2.2");
    auto older = OpenArchive();
    EXPECT_EQ(older->Minor(), 2);
    EXPECT_TRUE(g_bDbVer231);
    EXPECT_TRUE(g_bDbVer246);
}

TEST_F(DbConnection, UnreachableServerLogsOnceAndRetriesWithTheKeptLogin)
{
    LogCapture log;
    CKovaDbConnection connection;
    // The test counts on no server listening on port 1, so the first Open fails before any login.
    connection.setOption("Port", "1");
    EXPECT_FALSE(connection.Open(Login().user, Login().password, DatabaseText()));
    EXPECT_FALSE(connection.isConnected());
    EXPECT_EQ(Occurrences(log.Text(), "EXCEPTION: Connection failed: "), 1u) << log.Text();
    EXPECT_EQ(connection.User(), Login().user);

    // EnsureConnected is given no login, so it can succeed just if the failed Open kept the user
    // and password. The variable must hold the real server's port.
    connection.setOption("Port", getenv("VANTOR_ODBC_PORT"));
    EXPECT_TRUE(connection.EnsureConnected(true));
    EXPECT_EQ(log.Text().find(Login().password), std::string::npos);
}

TEST_F(DbConnection, RefusedLoginGivesFalseAndNeverLogsThePassword)
{
    LogCapture log;
    CKovaDbConnection connection;
    // The semicolon and brace have a meaning in ODBC connection strings. The server's own
    // "password authentication failed" shows that they got through as part of the password.
    EXPECT_FALSE(connection.Open(Login().user, "not-the-password;x}", DatabaseText()));
    const std::string text = log.Text();
    EXPECT_NE(text.find("EXCEPTION: Connection failed: "), std::string::npos) << text;
    EXPECT_NE(text.find("password authentication failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("not-the-password"), std::string::npos);
    EXPECT_FALSE(connection.EnsureConnected(false));

    CKovaDbConnection unknown;
    EXPECT_FALSE(unknown.Open(Login().user, Login().password, Login().host + "@no_such_database"));
    EXPECT_NE(log.Text().find("no_such_database"), std::string::npos) << log.Text();
}

TEST_F(DbConnection, MissingVersionTableGivesFalseButLeavesTheLinkUp)
{
    // The login still works without this table, so Open fails at its version query and not at the
    // connection.
    Database().Run("DROP TABLE Kova");
    LogCapture log;
    CKovaDbConnection connection;
    EXPECT_FALSE(connection.Open(Login().user, Login().password, DatabaseText()));
    const std::string text = log.Text();
    EXPECT_NE(text.find("Query Failed: [select dv from Kova] ["), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: Exception: ["), std::string::npos) << text;
    EXPECT_NE(text.find("Connection failed: [Unable to Query DB Version]"), std::string::npos) << text;
    EXPECT_NE(GetLastDbError().find("Query Failed: [select dv from Kova]"), std::string::npos);
    // The link itself is up: no second attempt, the version stays unread.
    EXPECT_TRUE(connection.EnsureConnected(true));
    EXPECT_EQ(connection.VersionText(), "");
}

TEST_F(DbConnection, EmptyVersionTableGivesFalse)
{
    // With the table present but empty the query itself runs, and it is the fetch that fails,
    // which has a message of its own.
    Database().Run("DELETE FROM Kova");
    LogCapture log;
    CKovaDbConnection connection;
    EXPECT_FALSE(connection.Open(Login().user, Login().password, DatabaseText()));
    EXPECT_NE(log.Text().find("Connection failed: [Unable to Fetch DB Version]"), std::string::npos) << log.Text();
}

TEST_F(DbConnection, AutoCommitCommitAndRollback)
{
    auto connection = OpenArchive();
    EXPECT_TRUE(connection->SetAutoCommit(true));
    // The result follows the state asked for, so false here is no failure. What follows needs auto
    // commit off.
    EXPECT_FALSE(connection->SetAutoCommit(false));

    CKovaDbTableQuery_StudySR kept(connection.get());
    kept.xml.SetText("kept");
    ASSERT_TRUE(kept.ExecInsertProc());
    EXPECT_TRUE(connection->Commit());
    CKovaDbTableQuery_StudySR dropped(connection.get());
    dropped.xml.SetText("dropped");
    ASSERT_TRUE(dropped.ExecInsertProc());
    EXPECT_TRUE(connection->Rollback());

    CKovaDbTableQuery_StudySR all(connection.get());
    ASSERT_TRUE(all.Select());
    ASSERT_TRUE(all.FetchRow(true));
    EXPECT_EQ(all.xml.asString().str(), "kept");
    // The second fetch finding nothing shows that the rolled-back row is gone.
    EXPECT_FALSE(all.FetchRow(true));

    CKovaDbConnection never;
    EXPECT_FALSE(never.Commit()); // no link: false, no exception
    EXPECT_FALSE(never.Rollback());
    never.Disconnect();
}

TEST_F(DbConnection, DroppedLinkReconnectsOnEnsureConnected)
{
    auto connection = OpenArchive();
    CKovaDbQuery pid(connection.get(), "select pg_backend_pid()");
    ASSERT_TRUE(pid.Execute());
    ASSERT_TRUE(pid.FetchNext());
    const int backend = pid.Command().Field(1).asLong();
    pid.Close();
    {
        // The session has to be ended from a second one, by the process id read above.
        SAConnection killer;
        killer.Connect(DatabaseText(), Login().user, Login().password);
        SACommand terminate(&killer, "select pg_terminate_backend(?)");
        terminate.Param(1).setAsLong(backend);
        terminate.Execute();
    }
    CKovaDbQuery probe(connection.get(), "select 1");
    bool failed = false;
    // Up to 50 tries with 20 ms after each success, so the wait is about one second at most.
    for (int attempt = 0; attempt < 50 && !failed; ++attempt) // the session ends asynchronously
    {
        failed = !probe.Execute();
        probe.Close();
        if (!failed)
            usleep(20000);
    }
    ASSERT_TRUE(failed);
    // With false the call just reports the lost link; with true it connects again. In the other
    // order there would be no lost link left to report.
    EXPECT_FALSE(connection->EnsureConnected(false));
    EXPECT_TRUE(connection->EnsureConnected(true));
    // The query object was made before the link dropped and works on the new one without being
    // rebuilt.
    EXPECT_TRUE(probe.Execute());
}

} // namespace
