#pragma once
// The test database that scripts/services/postgres provides, and a private copy of it per test.
//
//   class MyDbTest : public testsupport::DbTest {};     // SetUp makes a fresh copy of the archive schema
//   TEST_F(MyDbTest, Something) { connection.Connect(DatabaseText(), Login().user, Login().password); }
//
// Without the service's settings a test fails when VANTOR_DB_TESTS_REQUIRED or CI is set (as under ctest and
// scripts/test) and is skipped with a message otherwise (a developer running one binary by hand).

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace testsupport
{

struct DbLogin
{
    std::string host;     // server part of the database text
    std::string database; // the service's database name
    std::string templateName;
    std::string user;
    std::string password;
};

// The service's settings; empty with the reason in *missing when something is not set.
std::optional<DbLogin> ServiceLogin(std::string* missing);

// A database made from the service's template for one test, dropped (forcibly) when the object goes.
class ScratchDatabase
{
public:
    explicit ScratchDatabase(const DbLogin& login);
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const std::string& Name() const { return m_name; }
    // "host@name", the kit's database text for this copy.
    std::string DatabaseText() const { return m_login.host + "@" + m_name; }

    // Runs one statement as the test user in this copy (set-up that the code under test does not do).
    void Run(const std::string& sql) const;

private:
    DbLogin m_login;
    std::string m_name;
};

class DbTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    const DbLogin& Login() const { return *m_login; }
    std::string DatabaseText() const { return m_database->DatabaseText(); }
    ScratchDatabase& Database() { return *m_database; }

private:
    std::optional<DbLogin> m_login;
    std::unique_ptr<ScratchDatabase> m_database;
};

} // namespace testsupport
