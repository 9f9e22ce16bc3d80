/*
 * Keeps one database login and turns the kit's exceptions into true or false. Open stores the
 * texts and goes through EnsureConnected to Connect, which logs in and reads the version; because
 * the texts are kept, a dropped link can be reopened later without them being passed again.
 */
#include "database/KovaDbConnection.h"

#include <algorithm>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "database/KovaDbConfigTables.h"

namespace brelam::kova
{

CKovaDbConnection::CKovaDbConnection()
{
    setOption("CoInitializeEx_COINIT", "Skip");
    setClient(SA_SQLServer_Client);
}

CKovaDbConnection::~CKovaDbConnection()
{
    Disconnect();
    std::fill(m_password.begin(), m_password.end(), '\0');
}

bool CKovaDbConnection::Open(const std::string& user, const std::string& password, const std::string& database)
{
    m_user = user;
    std::fill(m_password.begin(), m_password.end(), '\0');
    m_password = password;
    m_database = database;
    return EnsureConnected(true);
}

bool CKovaDbConnection::OpenLike(const CKovaDbConnection& other)
{
    if (!Open(other.m_user, other.m_password, other.m_database))
        return false;
    // Sharing only spares work, so a failure here does not undo the successful Open.
    try
    {
        ShareProcedureDescriptions(other);
    }
    catch (const SAException&)
    {
        // The other link dropped meanwhile: this one describes its procedures itself.
    }
    return true;
}

bool CKovaDbConnection::EnsureConnected(bool reconnect)
{
    try
    {
        if (isConnected())
            return true;
        return reconnect ? Connect() : false;
    }
    catch (const SAException&)
    {
        return false;
    }
}

bool CKovaDbConnection::Connect()
{
    try
    {
        SAConnection::Connect(m_database, m_user, m_password);
        // Set at every Connect, so a reconnect also undoes an earlier SetAutoCommit(true). Changes
        // then last only once Commit has run.
        SAConnection::setAutoCommit(SA_AutoCommitOff);
        // False is needed here: with true, a link that is still down would call Connect again from
        // within itself.
        if (!EnsureConnected(false))
            return false;

        CKovaDbTableQuery_Kova version(this);
        // Both throws end in the catch (...) below, so the caller sees a logged failure and false.
        if (!version.Select())
            KOVA_THROW("Connection failed: [Unable to Query DB Version]");
        if (!version.FetchRow(true))
            KOVA_THROW("Connection failed: [Unable to Fetch DB Version]");
        m_versionText = version.dv.asString().str();

        // The flags are derived from the parsed numbers, so parsing comes first.
        // CKovaDbTable_Images reads such a flag when constructed and must be created after this
        // point.
        ParseKovaDbVersion(m_versionText, m_version);
        RaiseKovaDbVersionFlags(m_version);
        return true;
    }
    catch (const SAException& failure)
    {
        LogMessage("EXCEPTION: Connection failed: %s\n", failure.ErrText().c_str());
    }
    catch (...)
    {
        LogCurrentException();
    }
    return false;
}

// The result is the mode, not success: SetAutoCommit(false) returns false when it has worked.
bool CKovaDbConnection::SetAutoCommit(bool on)
{
    SAConnection::setAutoCommit(on ? SA_AutoCommitOn : SA_AutoCommitOff);
    return SAConnection::AutoCommit() == SA_AutoCommitOn;
}

bool CKovaDbConnection::Commit()
{
    return EndTransaction(&SAConnection::Commit);
}

bool CKovaDbConnection::Rollback()
{
    return EndTransaction(&SAConnection::Rollback);
}

// Takes the kit method as a member pointer so that Commit and Rollback share one handler; a kit
// failure gives false and is not logged here.
bool CKovaDbConnection::EndTransaction(void (SAConnection::*end)())
{
    try
    {
        (this->*end)();
        return true;
    }
    catch (const SAException&)
    {
        return false;
    }
}

// The destructor calls this, and an exception leaving a destructor would end the program.
void CKovaDbConnection::Disconnect()
{
    try
    {
        if (isConnected())
            SAConnection::Disconnect();
    }
    catch (const SAException&)
    {
        // Closing is best effort; the next Connect starts afresh.
    }
}

} // namespace brelam::kova
