/*
 * Owns the link to the database and the prepared statements that outlive their commands. Commands
 * register through Attach, so that closing the link can first take away their statement handles
 * and the parked ones, which depend on it. Calls that need a live link go through Odbc(), which
 * throws when there is none. Failures reported to NoteFailure mark the link as lost, and
 * isConnected then answers false.
 */
#include "platform/sqlkit/SAConnection.h"
#include "platform/sqlkit/AsciiText.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "platform/sqlkit/ConnectionString.h"
#include "platform/sqlkit/OdbcConnection.h"
#include "platform/sqlkit/OdbcStatement.h"
#include "platform/sqlkit/SACommand.h"

namespace
{

constexpr long DefaultLoginTimeoutSeconds = 30;
// Enough for every procedure and query text of an import run.
constexpr std::size_t MaxParkedStatements = 32;

} // namespace

SAConnection::SAConnection() = default;

SAConnection::~SAConnection()
{
    try
    {
        Disconnect();
    }
    catch (...)
    {
        // Closing is best effort here; the handles go with the object.
    }
    // Commands may outlive the connection, so each is told to forget it. ConnectionGone does not
    // call Detach, so the list stays unchanged during the loop.
    for (SACommand* command : m_commands)
        command->ConnectionGone();
}

void SAConnection::setOption(const SAString& name, const SAString& value)
{
    // Names are stored in lower case, so "Port" and "port" are one option and the later value
    // wins.
    m_options[AsciiLower(name.str())] = value.str();
}

SAString SAConnection::Option(const SAString& name) const
{
    const auto found = m_options.find(AsciiLower(name.str()));
    return found == m_options.end() ? SAString() : SAString(found->second);
}

void SAConnection::Connect(const SAString& database, const SAString& user, const SAString& password)
{
    OdbcConnectSettings settings = ConnectSettingsFromEnvironment();
    auto take = [this](const char* name, std::string& into)
    {
        // An option set to an empty text counts as not set and leaves the value from the
        // environment in place.
        if (auto found = m_options.find(AsciiLower(name)); found != m_options.end() && !found->second.empty())
            into = found->second;
    };
    take("Driver", settings.driver);
    take("Port", settings.port);
    take("Encryption", settings.encryption);
    take("DriverOptions", settings.driverOptions);
    long loginTimeout = DefaultLoginTimeoutSeconds;
    if (auto found = m_options.find("logintimeout"); found != m_options.end())
        loginTimeout = std::strtol(found->second.c_str(), nullptr, 10);

    std::string connectionString = BuildConnectionString(settings, database.str(), user.str(), password.str());
    if (!m_odbc)
        m_odbc = std::make_unique<OdbcConnection>();
    if (m_odbc->IsConnected())
    {
        // Statements go before the link they were allocated on. Commands stay attached and get new
        // statements on their next execution.
        ReleaseStatements();
        try
        {
            m_odbc->Disconnect();
        }
        catch (const SAException&)
        {
            // The old link is given up either way.
        }
    }
    try
    {
        // The second argument joins driver, port, database and user with line breaks, which keeps
        // neighbouring values apart; the password is left out of it.
        m_odbc->Connect(connectionString,
                        settings.driver + "\n" + settings.port + "\n" + database.str() + "\n" + user.str(),
                        loginTimeout);
    }
    catch (...)
    {
        // The string was built with the password in it, so the failing path overwrites it as well
        // as the normal one. A new way out of this function needs the same step.
        std::fill(connectionString.begin(), connectionString.end(), '\0');
        throw;
    }
    std::fill(connectionString.begin(), connectionString.end(), '\0');
}

void SAConnection::ShareProcedureDescriptions(const SAConnection& other)
{
    Odbc().ShareProcedureDescriptions(other.Odbc());
}

bool SAConnection::isConnected() const
{
    // Stricter than Odbc(), which does not ask whether the link is dead.
    return m_odbc && m_odbc->IsConnected() && !m_odbc->IsDead();
}

// Without a link this is a no-op, so it can be called twice. An error from the driver passes to
// the caller, by which time the statements are already released.
void SAConnection::Disconnect()
{
    if (!m_odbc || !m_odbc->IsConnected())
        return;
    ReleaseStatements();
    m_odbc->Disconnect();
}

OdbcConnection& SAConnection::Odbc() const
{
    // 08003 is the SQLSTATE for a connection that is not open.
    if (!m_odbc || !m_odbc->IsConnected())
        throw SAException(SAString("not connected to a database"), SAString("08003"));
    return *m_odbc;
}

void SAConnection::setAutoCommit(SAAutoCommit_t mode)
{
    Odbc().SetAutoCommit(mode == SA_AutoCommitOn);
}

SAAutoCommit_t SAConnection::AutoCommit() const
{
    return Odbc().AutoCommit() ? SA_AutoCommitOn : SA_AutoCommitOff;
}

void SAConnection::Commit()
{
    EndTransaction(true);
}

void SAConnection::Rollback()
{
    EndTransaction(false);
}

void SAConnection::EndTransaction(bool commit)
{
    try
    {
        Odbc().EndTransaction(commit);
    }
    catch (const SAException& failure)
    {
        NoteFailure(failure);
        throw;
    }
}

void SAConnection::Attach(SACommand* command)
{
    // A command is listed once, however often it attaches.
    if (std::find(m_commands.begin(), m_commands.end(), command) == m_commands.end())
        m_commands.push_back(command);
}

void SAConnection::Detach(SACommand* command)
{
    m_commands.erase(std::remove(m_commands.begin(), m_commands.end(), command), m_commands.end());
}

void SAConnection::ReleaseStatements()
{
    for (SACommand* command : m_commands)
        command->ReleaseStatement();
    m_parked.clear();
}

// Searches from the most recently parked end and hands over ownership. A new statement has no text
// yet, so the caller has to prepare it.
std::unique_ptr<OdbcStatement> SAConnection::TakeStatement(const std::string& sql)
{
    OdbcConnection& odbc = Odbc();
    for (auto parked = m_parked.rbegin(); parked != m_parked.rend(); ++parked)
    {
        if ((*parked)->PreparedText() == sql)
        {
            std::unique_ptr<OdbcStatement> statement = std::move(*parked);
            // A reverse iterator's base() lies one element further on, hence the step: for a match
            // at index 1 of 3, base() is index 2 and next(parked).base() is index 1.
            m_parked.erase(std::next(parked).base());
            return statement;
        }
    }
    return std::make_unique<OdbcStatement>(odbc.handle());
}

void SAConnection::ParkStatement(std::unique_ptr<OdbcStatement> statement)
{
    // A statement turned away here is destroyed on return. One without a prepared text could not
    // be found by TakeStatement.
    if (!statement || !m_odbc || !m_odbc->IsConnected() || statement->PreparedText().empty())
        return;
    statement->Reset();
    // With 32 parked, the front one is dropped. Reuse takes a statement out and parks it again at
    // the back, so the front is the one parked longest ago.
    if (m_parked.size() >= MaxParkedStatements)
        m_parked.erase(m_parked.begin());
    m_parked.push_back(std::move(statement));
}

void SAConnection::NoteFailure(const SAException& failure)
{
    if (failure.IsConnectionLost() && m_odbc)
        m_odbc->MarkLost();
}
