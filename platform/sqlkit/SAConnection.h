#pragma once
// A link to one database through ODBC. At sites the SQL Server client is FreeTDS's ODBC driver; the driver, its
// port and encryption are settings (options below, defaults from VANTOR_ODBC_DRIVER, VANTOR_ODBC_PORT,
// VANTOR_ODBC_ENCRYPTION and VANTOR_ODBC_OPTIONS). Neither the connection string nor the password is logged
// or kept after Connect.
//
//   SAConnection connection;
//   connection.setClient(SA_SQLServer_Client);
//   connection.Connect("db01@archive", "vantor", password);    // raises SAException
//   connection.setAutoCommit(SA_AutoCommitOff);
//   ... SACommand work ...
//   connection.Commit();
//
// Not thread-safe: a connection and its commands belong to one thread.

#include <map>
#include <memory>
#include <vector>

#include "platform/sqlkit/SAException.h"
#include "platform/sqlkit/SAString.h"

class OdbcConnection;
class OdbcStatement;
class SACommand;

enum SAClient_t
{
    SA_Client_NotSpecified,
    SA_SQLServer_Client,
    SA_ODBC_Client,
};

enum SAAutoCommit_t
{
    SA_AutoCommitOff,
    SA_AutoCommitOn,
};

class SAConnection
{
public:
    SAConnection();
    virtual ~SAConnection();
    SAConnection(const SAConnection&) = delete;
    SAConnection& operator=(const SAConnection&) = delete;

    // Options: "Driver", "Port", "Encryption", "DriverOptions" (see ConnectionString.h), "LoginTimeout"
    // (seconds, default 30). "CoInitializeEx_COINIT" is accepted and has no meaning here.
    void setOption(const SAString& name, const SAString& value);
    SAString Option(const SAString& name) const;

    void setClient(SAClient_t client) { m_client = client; }
    SAClient_t Client() const { return m_client; }

    // database: "server@database" (the server may be "host,port"). Raises SAException when the link cannot be
    // made. A connection that was up (or dropped) is closed first.
    void Connect(const SAString& database, const SAString& user, const SAString& password);
    // True while the link is up as far as the driver knows; false once a call found it dropped.
    bool isConnected() const;
    // Both connected to the same database: a stored procedure described on either serves both. Raises when
    // either is not connected.
    void ShareProcedureDescriptions(const SAConnection& other);
    // Rolls back what is not committed and closes the link; raises SAException when the driver refuses.
    void Disconnect();

    void setAutoCommit(SAAutoCommit_t mode);
    SAAutoCommit_t AutoCommit() const;
    void Commit();
    void Rollback();

private:
    friend class SACommand;
    OdbcConnection& Odbc() const; // raises when not connected
    void Attach(SACommand* command);
    void Detach(SACommand* command);
    void ReleaseStatements();
    // Prepared statements outlive their commands: the next command with the same text skips the prepare.
    std::unique_ptr<OdbcStatement> TakeStatement(const std::string& sql);
    void ParkStatement(std::unique_ptr<OdbcStatement> statement);
    void EndTransaction(bool commit);
    // Called by commands when a call failed with a lost link.
    void NoteFailure(const SAException& failure);

    SAClient_t m_client = SA_Client_NotSpecified;
    std::map<std::string, std::string> m_options;
    std::unique_ptr<OdbcConnection> m_odbc;
    std::vector<SACommand*> m_commands;
    std::vector<std::unique_ptr<OdbcStatement>> m_parked; // most recently parked last
};
