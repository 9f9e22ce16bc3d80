// The kit against a real PostgreSQL through psqlODBC, on a private copy of the test archive schema.

#include <gtest/gtest.h>

#include <string>

#include "platform/sqlkit/SqlKit.h"
#include "tests/sqlkit/TestDatabase.h"

namespace
{

// Adds the steps the tests below share. Each test starts on a new copy of the template, so row
// counts and keys do not depend on the order of the tests.
class SqlKitDb : public testsupport::DbTest
{
protected:
    void Connect(SAConnection& connection) { connection.Connect(DatabaseText(), Login().user, Login().password); }

    // Expects a statement whose first column is a number, such as select count(*); fields are
    // numbered from 1. The fetch is checked with EXPECT_TRUE because gtest's ASSERT macros can
    // only be used in functions that return void.
    int CountRows(SAConnection& connection, const std::string& sql)
    {
        SACommand count(&connection, sql);
        count.Execute();
        EXPECT_TRUE(count.FetchNext());
        return count.Field(1).asLong();
    }

    // Returns the patient's key, which the procedure hands back in RETURN_VALUE and which can be
    // read once Execute is done. A patient whose id is already stored gets the existing key, and a
    // failed call raises SAException.
    int InsertPatient(SAConnection& connection, const char* id, const char* last)
    {
        SACommand insert(&connection, "insert_patient");
        insert.Param("Patient_id_dicom").setAsString(id);
        insert.Param("LastName").setAsString(last);
        insert.Execute();
        return insert.Param("RETURN_VALUE").asLong();
    }
};

TEST_F(SqlKitDb, ProcedureReturnsKeyAndBindsNullForUnsetParameters)
{
    SAConnection connection;
    Connect(connection);
    ASSERT_TRUE(connection.isConnected());

    SACommand insert(&connection, "INSERT_PATIENT"); // procedure names ignore case
    EXPECT_EQ(insert.CommandType(), SA_CmdStoredProc);
    insert.Param("@Patient_id_dicom").setAsString("P1");   // SQL Server's "@" form works too
    insert.Param("LastName").setAsString("M\xC3\xBCller"); // UTF-8 goes through unchanged
    insert.Param("BirthDate").setAsDateTime(SADateTime(1970, 1, 2, 3, 4, 5));
    insert.Execute();
    const int id = insert.Param("RETURN_VALUE").asLong();
    EXPECT_GT(id, 0);

    SACommand select(&connection,
                     "select LastName, FirstName, BirthDate, Patient_ID from Patients where Patient_ID = ?");
    // Statement parameters have no names here: they are numbered from 1 in the order of their "?"
    // marks.
    select.Param(1).setAsLong(id);
    select.Execute();
    ASSERT_TRUE(select.FetchNext());
    EXPECT_EQ(select.Field("lastname").asString().str(), "M\xC3\xBCller");
    // FirstName was not set on the insert, so a null here shows that the procedure received null
    // for it and not an empty text.
    EXPECT_TRUE(select.Field("FirstName").isNull());
    EXPECT_EQ(select.Field("BirthDate").asDateTime(), SADateTime(1970, 1, 2, 3, 4, 5));
    EXPECT_EQ(select.Field(4).asLong(), id);
    EXPECT_FALSE(select.FetchNext());

    // The same patient again: the procedure answers the existing key.
    EXPECT_EQ(InsertPatient(connection, "P1", "Other"), id);
}

TEST_F(SqlKitDb, UnknownParameterAndProcedureRaise)
{
    SAConnection connection;
    Connect(connection);
    SACommand insert(&connection, "insert_patient");
    // A wrong parameter name is refused as soon as it is asked for, before anything is executed,
    // while a wrong procedure name comes to light at Execute.
    EXPECT_THROW(insert.Param("NoSuchColumn"), SAException);

    SACommand missing(&connection, "no_such_procedure");
    EXPECT_THROW(missing.Execute(), SAException);
    // A failed command leaves the link usable.
    EXPECT_TRUE(connection.isConnected());
    EXPECT_GT(InsertPatient(connection, "P2", "Doe"), 0);
}

TEST_F(SqlKitDb, OutputParametersArriveAfterTheCall)
{
    SAConnection connection;
    Connect(connection);
    SACommand image(&connection, "INSERT_IMAGE_DICOM");
    image.Param("image_uid").setAsString("1.2.3.4");
    image.Param("image_number").setAsLong(7);
    image.Param("image_location").setAsDouble(-12.5);
    // Both server parameters go in as empty texts, and the call replaces them with what the
    // procedure answers. The checks below therefore cannot pass on values left from the input.
    image.Param("image_server_address").setAsString("");
    image.Param("image_server_port").setAsString("");
    image.Execute();
    const int id = image.Param("RETURN_VALUE").asLong();
    EXPECT_GT(id, 0);
    EXPECT_EQ(image.Param("image_server_address").asString().str(), "127.0.0.1");
    EXPECT_EQ(image.Param("image_server_port").asLong(), 33337);

    image.Execute(); // the same image again: its key, negated
    EXPECT_EQ(image.Param("RETURN_VALUE").asLong(), -id);
}

TEST_F(SqlKitDb, RowsAffectedCountsChangedRowsAndNoDataIsSuccess)
{
    SAConnection connection;
    Connect(connection);
    const int id = InsertPatient(connection, "P3", "Doe");

    SACommand update(&connection, "update_patient");
    update.Param("Patient_ID").setAsLong(id);
    update.Param("LastName").setAsString("Roe");
    update.Execute();
    EXPECT_EQ(update.RowsAffected(), 1);
    // The template holds no patients, so this key matches no row. LastName keeps its value from
    // the first run, as parameters stay set between two calls of Execute.
    update.Param("Patient_ID").setAsLong(id + 1000);
    update.Execute();
    EXPECT_EQ(update.RowsAffected(), 0);

    SACommand remove(&connection, "DELETE FROM Images WHERE image_id = ?");
    remove.Param(1).setAsLong(424242);
    EXPECT_NO_THROW(remove.Execute()); // SQL_NO_DATA: nothing matched, nothing failed
    EXPECT_EQ(remove.RowsAffected(), 0);
}

TEST_F(SqlKitDb, BoundValuesNeverBecomeSql)
{
    SAConnection connection;
    Connect(connection);
    InsertPatient(connection, "Q1", "O'Brien");
    InsertPatient(connection, "Q2", "Obrien");

    // Quotes, semicolons and comment marks are data.
    SACommand select(&connection, "select count(*) from Patients where LastName = ?");
    // Only the first text equals a stored name, so it counts 1 and the others 0. Read as a
    // pattern, "%" would match both patients; spliced between quotes, the last text would make the
    // condition true for both rows and count 2.
    for (const char* hostile : {"O'Brien", "x'; DROP TABLE Patients; --", "%", "' OR '1'='1"})
    {
        select.Param(1).setAsString(hostile);
        select.Execute();
        ASSERT_TRUE(select.FetchNext());
        EXPECT_EQ(select.Field(1).asLong(), std::string(hostile) == "O'Brien" ? 1 : 0) << hostile;
        select.Close();
    }
    // Both patients are still there, so the DROP TABLE text was compared as a name and not run.
    EXPECT_EQ(CountRows(connection, "select count(*) from Patients"), 2);

    SACommand wrongCount(&connection, "select 1 where 1 = ?");
    EXPECT_THROW(wrongCount.Execute(), SAException); // a "?" without a value is refused, not sent as nothing
}

TEST_F(SqlKitDb, ResultTypesAndLongText)
{
    SAConnection connection;
    Connect(connection);
    // The text is 20000 letters plus one character of two bytes in UTF-8, 20002 bytes in all.
    // Having the wide character last shows up a value that is cut short or split within a
    // character while it is read in pieces.
    const std::string longText(20000, 'x');
    SACommand insert(&connection, "insert_studysr");
    insert.Param("xml").setAsString(longText + "\xC3\xA9");
    insert.Execute();

    // The casts fix the type PostgreSQL reports for each column, so the type checks below do not
    // hang on how it would treat bare literals.
    SACommand select(&connection,
                     "select xml, studysr_id, 2.5::float8 as d, true as b, null::integer as n from StudySR");
    select.Execute();
    ASSERT_TRUE(select.FetchNext());
    EXPECT_EQ(select.Field("xml").FieldType(), SA_dtLongChar);
    EXPECT_EQ(select.Field("xml").asString().str(), longText + "\xC3\xA9");
    EXPECT_EQ(select.Field("studysr_id").DataType(), SA_dtLong);
    EXPECT_DOUBLE_EQ(select.Field("d").asDouble(), 2.5);
    EXPECT_EQ(select.Field("b").DataType(), SA_dtBool); // BoolsAsChar=0 from the service's settings
    EXPECT_TRUE(select.Field("b").asBool());
    EXPECT_TRUE(select.Field("n").isNull());
    // An unknown column name and a number past the last column both raise; the select has five
    // columns, so 6 is the first number out of range.
    EXPECT_THROW(select.Field("nope"), SAException);
    EXPECT_THROW(select.Field(6), SAException);
}

TEST_F(SqlKitDb, CommitKeepsAndRollbackUndoes)
{
    SAConnection connection;
    Connect(connection);
    {
        SATransaction transaction(connection);
        InsertPatient(connection, "T1", "Kept");
        transaction.Commit();
    }
    {
        SATransaction transaction(connection);
        InsertPatient(connection, "T2", "Dropped");
        // no Commit: the destructor rolls back
    }
    // Both transaction objects are gone by now, one committed and one rolled back, and each way
    // out must leave the connection in auto-commit mode again.
    EXPECT_EQ(connection.AutoCommit(), SA_AutoCommitOn);
    // With auto-commit off, the next insert opens a transaction by itself. Rollback takes back T3
    // alone, and T4 then starts a new transaction that needs its own Commit.
    connection.setAutoCommit(SA_AutoCommitOff);
    InsertPatient(connection, "T3", "RolledBack");
    connection.Rollback();
    InsertPatient(connection, "T4", "Committed");
    connection.Commit();

    // The rows are counted over a second connection, because the first one would also see its own
    // uncommitted work.
    SAConnection other;
    Connect(other);
    EXPECT_EQ(CountRows(other, "select count(*) from Patients where Patient_id_dicom in ('T1', 'T4')"), 2);
    EXPECT_EQ(CountRows(other, "select count(*) from Patients where Patient_id_dicom in ('T2', 'T3')"), 0);
}

TEST_F(SqlKitDb, DisconnectRollsBackOpenWork)
{
    SAConnection connection;
    Connect(connection);
    connection.setAutoCommit(SA_AutoCommitOff);
    InsertPatient(connection, "D1", "Open");
    connection.Disconnect();
    EXPECT_FALSE(connection.isConnected());

    // The new session finds no patient, so D1 was rolled back and not committed when the link
    // closed.
    Connect(connection);
    EXPECT_EQ(CountRows(connection, "select count(*) from Patients"), 0);
}

TEST_F(SqlKitDb, DroppedLinkIsSeenAndReconnectWorks)
{
    SAConnection connection;
    Connect(connection);
    // The number of the server process behind this link is needed to end exactly this session from
    // another one.
    SACommand pid(&connection, "select pg_backend_pid()");
    pid.Execute();
    ASSERT_TRUE(pid.FetchNext());
    const int backend = pid.Field(1).asLong();
    pid.Close();

    // A second link sends the request, so its own session survives and the first one loses its
    // server without taking part. Both log in as the same user, and PostgreSQL lets a role end its
    // own sessions.
    SAConnection killer;
    Connect(killer);
    SACommand terminate(&killer, "select pg_terminate_backend(?)");
    terminate.Param(1).setAsLong(backend);
    terminate.Execute();

    SACommand probe(&connection, "select 1");
    bool failed = false;
    // Up to 50 tries with 20 ms between them give the server about a second. A try that still
    // succeeds closes its result and waits; the first exception ends the loop.
    for (int attempt = 0; attempt < 50 && !failed; ++attempt) // the server ends the session asynchronously
    {
        try
        {
            probe.Execute();
            probe.Close();
            usleep(20000);
        }
        catch (const SAException&)
        {
            failed = true;
        }
    }
    ASSERT_TRUE(failed);
    // The failed Execute is what makes the connection notice the loss; no call to Disconnect came
    // before this check.
    EXPECT_FALSE(connection.isConnected());

    // The probe command keeps pointing at this connection object, so it needs no new setConnection
    // after the second Connect.
    Connect(connection); // same object, fresh link; the old command works again
    EXPECT_TRUE(connection.isConnected());
    probe.Execute();
    EXPECT_TRUE(probe.FetchNext());
}

TEST_F(SqlKitDb, LoginFailuresRaiseWithoutThePassword)
{
    SAConnection connection;
    try
    {
        // The password holds "};Pwd=", which would end a braced value and begin another attribute
        // if it were not quoted. The message must be the server's refusal of the login and must
        // not repeat any of the password text.
        connection.Connect(DatabaseText(), Login().user, "wrong};Pwd=secret-guess");
        FAIL() << "a wrong password connected";
    }
    catch (const SAException& e)
    {
        EXPECT_NE(e.ErrText().str().find("password authentication failed"), std::string::npos) << e.ErrText().str();
        EXPECT_EQ(e.ErrText().str().find("secret-guess"), std::string::npos);
    }
    EXPECT_FALSE(connection.isConnected());
    // (The service's own password holds "};{=", so every successful login proves the password quoting.)

    SAConnection closedPort;
    // The login itself is right, so the failure comes from the port alone: no server is expected
    // to listen on port 1.
    closedPort.setOption("Port", "1");
    EXPECT_THROW(closedPort.Connect(DatabaseText(), Login().user, Login().password), SAException);
    EXPECT_FALSE(closedPort.isConnected());
}

TEST_F(SqlKitDb, FreeTdsDriverLoadsAndReportsAClosedPort)
{
    // This test makes its own connection to the local machine and leaves the scratch copy unused.
    // The options have to be set before Connect, which builds the connection string from them.
    SAConnection connection;
    connection.setClient(SA_SQLServer_Client);
    connection.setOption("Driver", "FreeTDS");
    connection.setOption("Port", "1");
    connection.setOption("DriverOptions", "TDS_Version=7.4");
    connection.setOption("LoginTimeout", "5");
    try
    {
        connection.Connect("127.0.0.1@archive", "sa", "x");
        FAIL() << "connected to a closed port";
    }
    catch (const SAException& e)
    {
        // The driver itself answered (not the driver manager's "can't open lib").
        EXPECT_NE(e.ErrText().str().find("[FreeTDS]"), std::string::npos) << e.ErrText().str();
        // A link that could not be opened is classed like one that was lost, so callers can handle
        // both cases in one place.
        EXPECT_TRUE(e.IsConnectionLost()) << e.ErrSQLState().str();
    }
}

} // namespace
