#pragma once
// One ODBC connection handle and its link state. Internal to the kit; SAConnection is the public face.

#include <sql.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sqlkit/OdbcHandle.h"

struct OdbcProcedureDescription;

// Descriptions of stored procedures (lower-cased name -> description), for every connection that shares them.
class OdbcProcedureDescriptions
{
public:
    std::shared_ptr<const OdbcProcedureDescription> Find(const std::string& key) const;
    void Put(const std::string& key, std::shared_ptr<const OdbcProcedureDescription> description);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const OdbcProcedureDescription>> m_descriptions;
};

class OdbcConnection
{
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // Connects with a complete connection string (which holds the password: it is never logged or kept); target
    // names the database and login without the password.
    void Connect(const std::string& connectionString, const std::string& target, long loginTimeoutSeconds);
    // Rolls back what is open, then disconnects; raises when the driver refuses, the link counts as closed anyway.
    void Disconnect();

    bool IsConnected() const { return m_connected; }
    // True when the driver knows the link is gone (it learns that when a call fails).
    bool IsDead() const;
    void MarkLost() { m_lost = true; }

    void SetAutoCommit(bool on);
    bool AutoCommit() const;
    void EndTransaction(bool commit);

    SQLHDBC handle() const { return m_dbc.get(); }
    // The escape character for "_" and "%" in catalog search patterns (empty when the driver has none).
    const std::string& SearchPatternEscape();

    // Descriptions of stored procedures, kept while the connection links to the same database, across
    // reconnects: the driver's catalog call is the one place a link the server has just closed can crash it.
    OdbcProcedureDescriptions& ProcedureCache() { return *m_procedures; }
    // Another connection to the same database: the procedures either describes serve both.
    void ShareProcedureDescriptions(const OdbcConnection& other) { m_procedures = other.m_procedures; }

private:
    std::shared_ptr<OdbcHandle> m_environment;
    OdbcHandle m_dbc;
    bool m_connected = false;
    bool m_lost = false;
    bool m_escapeKnown = false;
    std::string m_escape;
    std::shared_ptr<OdbcProcedureDescriptions> m_procedures = std::make_shared<OdbcProcedureDescriptions>();
    std::string m_target; // which database the descriptions are of (driver, server, database, user; no password)
};
