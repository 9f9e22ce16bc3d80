#pragma once
// One ODBC connection handle and its link state. Internal to the kit; SAConnection is the public face.

#include <sql.h>

#include <map>
#include <memory>
#include <string>

#include "platform/sqlkit/OdbcHandle.h"

struct OdbcProcedureDescription;

class OdbcConnection
{
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // Connects with a complete connection string (which holds the password: it is never logged or kept).
    void Connect(const std::string& connectionString, long loginTimeoutSeconds);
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

    // Descriptions of stored procedures, kept for the life of the link (lower-cased name -> description).
    std::map<std::string, std::shared_ptr<const OdbcProcedureDescription>>& ProcedureCache() { return m_procedures; }

private:
    std::shared_ptr<OdbcHandle> m_environment;
    OdbcHandle m_dbc;
    bool m_connected = false;
    bool m_lost = false;
    bool m_escapeKnown = false;
    std::string m_escape;
    std::map<std::string, std::shared_ptr<const OdbcProcedureDescription>> m_procedures;
};
