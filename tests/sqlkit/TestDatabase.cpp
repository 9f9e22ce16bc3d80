/*
 * Gives a database test its own copy of the service's database. SetUp reads the login from
 * environment variables and, when it is complete, builds a ScratchDatabase, whose constructor
 * creates a uniquely named copy of the template and whose destructor drops it. These statements go
 * through RunOn, which opens a new connection for each call. The login and the copy can be used
 * only after SetUp has succeeded.
 */
#include "tests/sqlkit/TestDatabase.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "platform/sqlkit/SqlKit.h"

namespace testsupport
{

namespace
{

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool IsPlainName(const std::string& name)
{
    // The name is spliced into CREATE DATABASE, where an identifier cannot be a bound value.
    // Capitals are refused too, since PostgreSQL folds unquoted names to lower case.
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

void RunOn(const DbLogin& login, const std::string& database, const std::string& sql)
{
    SAConnection connection;
    connection.Connect(login.host + "@" + database, login.user, login.password);
    SACommand command(&connection, sql, SA_CmdSQLStmt);
    command.Execute();
}

} // namespace

std::optional<DbLogin> ServiceLogin(std::string* missing)
{
    DbLogin login;
    const std::string text = Environment("VANTOR_TEST_DB");
    const std::size_t at = text.find('@');
    // "h@db" gives host "h" and database "db". Without an "@" the whole text becomes the host, and
    // the empty database is refused below.
    login.host = text.substr(0, at);
    login.database = at == std::string::npos ? "" : text.substr(at + 1);
    login.templateName = Environment("VANTOR_TEST_DB_TEMPLATE");
    login.user = Environment("VANTOR_TEST_DB_USER");
    const std::string passwordFile = Environment("VANTOR_TEST_DB_PASSWORD_FILE");
    if (login.host.empty() || login.database.empty() || login.user.empty() || passwordFile.empty() ||
        Environment("VANTOR_ODBC_DRIVER").empty())
    {
        *missing = "the database service's settings are not set (run eval \"$(scripts/services/postgres start)\")";
        return std::nullopt;
    }
    if (!IsPlainName(login.templateName))
    {
        *missing = "VANTOR_TEST_DB_TEMPLATE is not a plain database name";
        return std::nullopt;
    }
    std::ifstream in(passwordFile);
    if (!std::getline(in, login.password) || login.password.empty())
    {
        *missing = "the password file of the database service cannot be read";
        return std::nullopt;
    }
    return login;
}

ScratchDatabase::ScratchDatabase(const DbLogin& login) : m_login(login)
{
    static std::atomic<int> counter{0};
    // Process 4711 makes t_4711_0, then t_4711_1, so test programs running side by side do not
    // collide. The drop clears a copy left by an earlier process with the same number.
    m_name = "t_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    RunOn(m_login, m_login.database, "DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
    RunOn(m_login, m_login.database, "CREATE DATABASE " + m_name + " TEMPLATE " + m_login.templateName);
}

ScratchDatabase::~ScratchDatabase()
{
    // An exception leaving a destructor would end the program, so a failed drop is reported as a
    // test failure.
    try
    {
        RunOn(m_login, m_login.database, "DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
    }
    catch (const SAException& e)
    {
        ADD_FAILURE() << "cannot drop test database " << m_name << ": " << e.ErrText().str();
    }
}

void ScratchDatabase::Run(const std::string& sql) const
{
    RunOn(m_login, m_name, sql);
}

void DbTest::SetUp()
{
    std::string missing;
    m_login = ServiceLogin(&missing);
    if (!m_login)
    {
        // FAIL and GTEST_SKIP both return from SetUp, so m_database stays null and the test body
        // does not run.
        if (!Environment("VANTOR_DB_TESTS_REQUIRED").empty() || Environment("CI") == "true")
            FAIL() << "database tests need the PostgreSQL service: " << missing;
        GTEST_SKIP() << "database tests skipped: " << missing;
    }
    try
    {
        m_database = std::make_unique<ScratchDatabase>(*m_login);
    }
    catch (const SAException& e)
    {
        FAIL() << "cannot make a test database: " << e.ErrText().str();
    }
}

void DbTest::TearDown()
{
    // Dropping the copy here lets a failed drop count against the test that is still running.
    m_database.reset();
}

} // namespace testsupport
