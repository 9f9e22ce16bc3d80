#pragma once
// One ODBC statement handle: prepare, bind, execute, step through rows and read columns. Internal to the kit;
// SACommand is the public face.

#include <sql.h>

#include <string>
#include <vector>

#include "platform/sqlkit/OdbcHandle.h"
#include "platform/sqlkit/OdbcTypes.h"

struct OdbcColumn
{
    std::string name;
    SQLSMALLINT sqlType = 0;
    SADataType_t kitType = SA_dtUnknown;
};

class OdbcStatement
{
public:
    explicit OdbcStatement(SQLHDBC connection);
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    // Prepares the text unless it is the one prepared last.
    void Prepare(const std::string& sql);
    const std::string& PreparedText() const { return m_prepared; }
    // Closes any open result and forgets bound parameters, ready for the next execution.
    void Reset();
    SQLSMALLINT ParameterCount();
    void UnbindParameters();
    // The buffer must live until the statement's results are drained or closed.
    void Bind(SQLUSMALLINT position, OdbcParameterBuffer& buffer);
    // Runs the prepared statement; a statement that touched no row (SQL_NO_DATA) succeeds.
    void Execute();
    // Rows changed by the last statement (-1 when the driver cannot tell).
    long RowCount();
    // The columns of the current result; empty when the statement made none.
    std::vector<OdbcColumn> DescribeResult();
    // Next row of the current result; false after the last.
    bool Fetch();
    // Reads one column of the current row (columns in ascending order) as the column's kit type.
    void ReadColumn(SQLUSMALLINT number, SADataType_t kitType, SAValue& into);
    // Skips every remaining result, which also makes output parameters final.
    void DrainResults();
    void CloseCursor();

    // The rows of SQLProcedureColumns for one procedure (arguments are search patterns, already escaped).
    void ProcedureColumns(const std::string& schemaPattern, const std::string& namePattern);

    // For a connection that was closed under the statement: the driver manager freed the handle already.
    void Abandon() { m_handle.Abandon(); }

private:
    void ReadText(SQLUSMALLINT number, SQLSMALLINT cType, std::string& into, bool& isNull);

    OdbcHandle m_handle;
    std::string m_prepared;
};
