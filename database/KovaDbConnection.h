#pragma once
// The link to the archive database. Opening it reads the database version from the table "Kova" and raises
// the process-wide version flags (KovaDbVersion.h). Owned by the import thread for one run; not thread-safe.
//
//   auto* connection = new CKovaDbConnection;
//   if (!connection->Open(user, password, "db01@archive"))      // logs why; never the password
//       ...
//   connection->EnsureConnected(true);                           // one reconnect attempt when the link dropped
//
// The database text is "server@database"; the ODBC driver, its port and encryption are settings of the kit
// (SAConnection.h).

#include <cstdint>
#include <string>

#include "database/KovaDbVersion.h"
#include "platform/sqlkit/SqlKit.h"

namespace brelam::kova
{

class CKovaDbConnection : public SAConnection
{
public:
    CKovaDbConnection();
    ~CKovaDbConnection() override;

    // Keeps the three texts, then EnsureConnected(true).
    bool Open(const std::string& user, const std::string& password, const std::string& database);
    // Open with the texts another connection keeps: a second link of the same login, which shares the other's
    // descriptions of stored procedures.
    bool OpenLike(const CKovaDbConnection& other);
    // True when the link is up; otherwise, when allowed, one Connect. Kit failures give false.
    bool EnsureConnected(bool reconnect);
    // Connects with the kept texts, switches auto-commit off and reads the version; failures are logged.
    bool Connect();
    // Returns whether auto-commit is on afterwards.
    bool SetAutoCommit(bool on);
    bool Commit();
    bool Rollback();
    // Closes the link if it is up; never raises.
    void Disconnect();

    const std::string& User() const { return m_user; }
    const std::string& Database() const { return m_database; }
    const std::string& VersionText() const { return m_versionText; }
    std::int32_t Major() const { return m_version.major; }
    std::int32_t Minor() const { return m_version.minor; }
    std::int32_t Patch() const { return m_version.patch; }
    std::int32_t Build() const { return m_version.build; }

private:
    bool EndTransaction(void (SAConnection::*end)());

    std::string m_user;
    std::string m_password;
    std::string m_database;
    std::string m_versionText;
    KovaDbVersion m_version;
};

} // namespace brelam::kova
