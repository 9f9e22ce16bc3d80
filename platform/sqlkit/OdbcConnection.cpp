/*
 * Holds one ODBC link from login to logout and the descriptions of stored procedures that go with
 * its target. Connect closes an open link, replaces a handle that Disconnect gave up, and starts a
 * new description cache only when the target changes. Disconnect rolls back first, then either
 * keeps the handle for the next Connect or drops it. Failing driver calls mostly end in CheckOdbc,
 * which raises SAException; the cache has its own lock because several connections may share it.
 */
#include "platform/sqlkit/OdbcConnection.h"

#include <sqlext.h>

#include <algorithm>

#include "platform/sqlkit/OdbcDiagnostics.h"
#include "platform/sqlkit/OdbcProcedure.h"

// The environment member is declared before m_dbc, so it exists when the connection handle is
// allocated under it and is released after that handle.
OdbcConnection::OdbcConnection() : m_environment(SharedOdbcEnvironment()), m_dbc(SQL_HANDLE_DBC, m_environment->get())
{
}

OdbcConnection::~OdbcConnection()
{
    try
    {
        Disconnect();
    }
    catch (...)
    {
        // A link that cannot be closed cleanly is dropped with its handle.
    }
}

void OdbcConnection::Connect(const std::string& connectionString, const std::string& target, long loginTimeoutSeconds)
{
    if (m_connected)
        Disconnect();
    if (!m_dbc)
        m_dbc = OdbcHandle(SQL_HANDLE_DBC, m_environment->get());
    // A login timeout counts only if it is set before SQLDriverConnect. Zero or less leaves the
    // handle's value alone, and a driver that refuses the attribute does not stop the login.
    if (loginTimeoutSeconds > 0)
        SQLSetConnectAttr(m_dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);

    // Descriptions of another database's procedures would be wrong here.
    if (target != m_target)
        m_procedures = std::make_shared<OdbcProcedureDescriptions>();
    // Stored before the login is tried, so a retry to the same target after a failed login keeps
    // the descriptions.
    m_target = target;

    // A copy, because ODBC takes a writable buffer and this one is wiped below without touching
    // the caller's string.
    std::string text = connectionString;
    SQLCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    const SQLRETURN rc = SQLDriverConnect(m_dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                          static_cast<SQLSMALLINT>(text.size()), completed, sizeof completed,
                                          &completedLength, SQL_DRIVER_NOPROMPT);
    // Both texts hold the password: wipe them before anything else can see the memory.
    std::fill(text.begin(), text.end(), '\0');
    std::fill(std::begin(completed), std::end(completed), 0);
    // The return code is checked only after the wipe, since a failed login leaves this method here
    // by exception.
    CheckOdbc(rc, SQL_HANDLE_DBC, m_dbc.get(), "SQLDriverConnect");
    m_connected = true;
    m_lost = false;
    m_escapeKnown = false;
}

void OdbcConnection::Disconnect()
{
    if (!m_connected)
        return;
    // Cleared before the driver is called, so the link counts as closed even if this raises, and a
    // second call does nothing.
    m_connected = false;
    // An open transaction makes SQLDisconnect fail; whatever was not committed is given up.
    SQLEndTran(SQL_HANDLE_DBC, m_dbc.get(), SQL_ROLLBACK);
    const SQLRETURN rc = SQLDisconnect(m_dbc.get());
    if (!OdbcSucceeded(rc))
    {
        // The driver manager may still hold the link: start over with a fresh handle next time.
        const std::vector<OdbcDiagnostic> records = ReadOdbcDiagnostics(SQL_HANDLE_DBC, m_dbc.get());
        if (!m_dbc.Free())
            m_dbc.Abandon();
        // On a link already marked lost a failing disconnect is expected and stays silent.
        if (!m_lost)
            ThrowOdbcDiagnostics(records, rc, "SQLDisconnect");
    }
}

bool OdbcConnection::IsDead() const
{
    if (!m_connected)
        return true;
    if (m_lost)
        return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    // A driver that cannot answer leaves the link counted as alive.
    const SQLRETURN rc = SQLGetConnectAttr(m_dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return OdbcSucceeded(rc) && dead == SQL_CD_TRUE;
}

void OdbcConnection::SetAutoCommit(bool on)
{
    CheckOdbc(SQLSetConnectAttr(
                  m_dbc.get(), SQL_ATTR_AUTOCOMMIT,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0),
              SQL_HANDLE_DBC, m_dbc.get(), "SQLSetConnectAttr(autocommit)");
}

bool OdbcConnection::AutoCommit() const
{
    SQLUINTEGER mode = SQL_AUTOCOMMIT_ON;
    CheckOdbc(SQLGetConnectAttr(m_dbc.get(), SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr), SQL_HANDLE_DBC, m_dbc.get(),
              "SQLGetConnectAttr(autocommit)");
    return mode == SQL_AUTOCOMMIT_ON;
}

void OdbcConnection::EndTransaction(bool commit)
{
    CheckOdbc(SQLEndTran(SQL_HANDLE_DBC, m_dbc.get(), commit ? SQL_COMMIT : SQL_ROLLBACK), SQL_HANDLE_DBC, m_dbc.get(),
              commit ? "SQLEndTran(commit)" : "SQLEndTran(rollback)");
}

// The shared pointer keeps a description usable for its holder even after Put replaces the entry.
// Null means not described yet.
std::shared_ptr<const OdbcProcedureDescription> OdbcProcedureDescriptions::Find(const std::string& key) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_descriptions.find(key);
    return found == m_descriptions.end() ? nullptr : found->second;
}

void OdbcProcedureDescriptions::Put(const std::string& key, std::shared_ptr<const OdbcProcedureDescription> description)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_descriptions[key] = std::move(description);
}

const std::string& OdbcConnection::SearchPatternEscape()
{
    if (!m_escapeKnown)
    {
        SQLCHAR escape[8] = {};
        SQLSMALLINT length = 0;
        if (OdbcSucceeded(SQLGetInfo(m_dbc.get(), SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape, &length)))
            m_escape = reinterpret_cast<const char*>(escape);
        m_escapeKnown = true;
    }
    return m_escape;
}
