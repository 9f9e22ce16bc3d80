/*
 * Wraps one ODBC statement handle: preparing, binding, executing, describing and fetching, with
 * column values converted into SAValue. The usual path is Prepare, Bind for each marker, Execute,
 * then DescribeResult and Fetch with ReadColumn for each column; ProcedureColumns instead opens a
 * catalog result that is fetched the same way. The handle remembers the text it has prepared, so
 * running the same statement again skips the driver's prepare. Failures that matter to the caller
 * are raised as SAException.
 */
#include "platform/sqlkit/OdbcStatement.h"

#include <sqlext.h>

#include <climits>
#include <cstring>

#include "platform/sqlkit/OdbcDiagnostics.h"
#include "platform/sqlkit/SAException.h"

namespace
{

constexpr std::size_t TextChunk = 4096;

} // namespace

OdbcStatement::OdbcStatement(SQLHDBC connection) : m_handle(SQL_HANDLE_STMT, connection) {}

void OdbcStatement::Prepare(const std::string& sql)
{
    // Reset and CloseCursor leave the prepared statement on the handle, so the same text needs no
    // second round.
    if (sql == m_prepared && !m_prepared.empty())
        return;
    // Forgotten first, so a failed prepare cannot leave a text here that the next call would take
    // as ready.
    m_prepared.clear();
    std::string text = sql;
    CheckOdbc(SQLPrepare(m_handle.get(), reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())),
              SQL_HANDLE_STMT, m_handle.get(), "SQLPrepare");
    m_prepared = sql;
}

void OdbcStatement::Reset()
{
    // Closes an open cursor and drops the parameter bindings, but keeps the prepared statement.
    SQLFreeStmt(m_handle.get(), SQL_CLOSE);
    SQLFreeStmt(m_handle.get(), SQL_RESET_PARAMS);
}

void OdbcStatement::UnbindParameters()
{
    // Makes the driver forget the bound buffer addresses while an open cursor stays open.
    SQLFreeStmt(m_handle.get(), SQL_RESET_PARAMS);
}

SQLSMALLINT OdbcStatement::ParameterCount()
{
    SQLSMALLINT count = 0;
    CheckOdbc(SQLNumParams(m_handle.get(), &count), SQL_HANDLE_STMT, m_handle.get(), "SQLNumParams");
    return count;
}

// The driver keeps the addresses of the data and the indicator and uses them at Execute, also to
// write output values. The buffer must therefore neither move, be resized nor be destroyed until
// execution is over or the parameters are unbound.
void OdbcStatement::Bind(SQLUSMALLINT position, OdbcParameterBuffer& buffer)
{
    CheckOdbc(SQLBindParameter(m_handle.get(), position, buffer.ioType, buffer.cType, buffer.sqlType, buffer.columnSize,
                               buffer.decimalDigits, buffer.data.empty() ? nullptr : buffer.data.data(),
                               static_cast<SQLLEN>(buffer.data.size()), &buffer.indicator),
              SQL_HANDLE_STMT, m_handle.get(), "SQLBindParameter");
}

void OdbcStatement::Execute()
{
    CheckOdbcAllowNoData(SQLExecute(m_handle.get()), SQL_HANDLE_STMT, m_handle.get(), "SQLExecute");
}

// Returns -1 when the driver cannot tell. Where long has 32 bits, a count of 3000000000 is cut to
// 2147483647 instead of wrapping.
long OdbcStatement::RowCount()
{
    SQLLEN count = -1;
    if (!OdbcSucceeded(SQLRowCount(m_handle.get(), &count)))
        return -1;
    return count > LONG_MAX ? LONG_MAX : static_cast<long>(count);
}

std::vector<OdbcColumn> OdbcStatement::DescribeResult()
{
    std::vector<OdbcColumn> columns;
    SQLSMALLINT count = 0;
    CheckOdbc(SQLNumResultCols(m_handle.get(), &count), SQL_HANDLE_STMT, m_handle.get(), "SQLNumResultCols");
    // A statement without a result set has zero columns, and the returned list is empty.
    for (SQLUSMALLINT number = 1; number <= static_cast<SQLUSMALLINT>(count); ++number)
    {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // A name longer than 255 bytes is cut, not refused: truncation is reported as
        // SQL_SUCCESS_WITH_INFO, which CheckOdbc accepts.
        CheckOdbc(
            SQLDescribeCol(m_handle.get(), number, name, sizeof name, &nameLength, &sqlType, &size, &digits, &nullable),
            SQL_HANDLE_STMT, m_handle.get(), "SQLDescribeCol");
        OdbcColumn column;
        column.name = reinterpret_cast<const char*>(name);
        column.sqlType = sqlType;
        column.kitType = KitTypeOfSqlType(sqlType);
        columns.push_back(std::move(column));
    }
    return columns;
}

bool OdbcStatement::Fetch()
{
    const SQLRETURN rc = SQLFetch(m_handle.get());
    if (rc == SQL_NO_DATA)
        return false;
    CheckOdbc(rc, SQL_HANDLE_STMT, m_handle.get(), "SQLFetch");
    return true;
}

// Repeated SQLGetData calls on one column each return the next piece, with the indicator giving
// the length left before that call. A text of 10000 characters reports 10000, 5905 and 1810, and
// 4095, 4095 and 1810 are appended.
void OdbcStatement::ReadText(SQLUSMALLINT number, SQLSMALLINT cType, std::string& into, bool& isNull)
{
    into.clear();
    isNull = false;
    // Character data arrives with a terminating NUL in every chunk; binary data without.
    const std::size_t terminator = cType == SQL_C_BINARY ? 0 : 1;
    // On the stack: this runs for every text column of every fetched row.
    char chunk[TextChunk];
    for (;;)
    {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(m_handle.get(), number, cType, chunk, sizeof chunk, &indicator);
        // The previous piece was the last one, so the text collected so far is complete.
        if (rc == SQL_NO_DATA)
            return;
        CheckOdbc(rc, SQL_HANDLE_STMT, m_handle.get(), "SQLGetData");
        // Only this sets isNull; an empty text has length 0 and comes back as an empty, non-null
        // string.
        if (indicator == SQL_NULL_DATA)
        {
            isNull = true;
            return;
        }
        const std::size_t room = sizeof chunk - terminator;
        // Plain SQL_SUCCESS with a known length means nothing is left; a cut piece comes with
        // SQL_SUCCESS_WITH_INFO and the loop goes on.
        const bool whole = rc == SQL_SUCCESS && indicator != SQL_NO_TOTAL;
        const std::size_t got = (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room)
                                    ? room
                                    : static_cast<std::size_t>(indicator);
        into.append(chunk, got);
        if (whole)
            return;
    }
}

// Each case either stores a value and returns, or breaks on NULL to the setAsNull at the end. A
// new case must keep to this, or its value is overwritten with null.
void OdbcStatement::ReadColumn(SQLUSMALLINT number, SADataType_t kitType, SAValue& into)
{
    SQLLEN indicator = 0;
    auto check = [&](SQLRETURN rc) { CheckOdbc(rc, SQL_HANDLE_STMT, m_handle.get(), "SQLGetData"); };
    switch (kitType)
    {
    case SA_dtLong:
    {
        // Fetched as 64 bits, so a value such as 3000000000 arrives whole and is refused with the
        // column number and value in the message.
        SQLBIGINT value = 0;
        check(SQLGetData(m_handle.get(), number, SQL_C_SBIGINT, &value, sizeof value, &indicator));
        if (indicator == SQL_NULL_DATA)
            break;
        if (value < INT32_MIN || value > INT32_MAX)
            throw SAException(SAString("column " + std::to_string(number) + " holds " + std::to_string(value) +
                                       ", beyond a 32-bit integer"));
        into.setAsLong(static_cast<std::int32_t>(value));
        return;
    }
    case SA_dtDouble:
    {
        SQLDOUBLE value = 0;
        check(SQLGetData(m_handle.get(), number, SQL_C_DOUBLE, &value, sizeof value, &indicator));
        if (indicator == SQL_NULL_DATA)
            break;
        into.setAsDouble(value);
        return;
    }
    case SA_dtBool:
    {
        unsigned char value = 0;
        check(SQLGetData(m_handle.get(), number, SQL_C_BIT, &value, sizeof value, &indicator));
        if (indicator == SQL_NULL_DATA)
            break;
        into.setAsBool(value != 0);
        return;
    }
    case SA_dtDateTime:
    {
        SQL_TIMESTAMP_STRUCT value = {};
        check(SQLGetData(m_handle.get(), number, SQL_C_TYPE_TIMESTAMP, &value, sizeof value, &indicator));
        if (indicator == SQL_NULL_DATA)
            break;
        // The ODBC fraction counts billionths of a second: 500000000 is half a second.
        into.setAsDateTime(SADateTime(value.year, value.month, value.day, value.hour, value.minute, value.second,
                                      static_cast<long>(value.fraction)));
        return;
    }
    default:
    {
        std::string text;
        bool isNull = false;
        // Types without a case of their own are read as characters, converted by the driver; only
        // bytes are taken raw.
        const SQLSMALLINT cType = kitType == SA_dtBytes ? SQL_C_BINARY : SQL_C_CHAR;
        ReadText(number, cType, text, isNull);
        if (isNull)
            break;
        if (kitType == SA_dtBytes)
            into.setAsBytes(text);
        else if (kitType == SA_dtLongChar || kitType == SA_dtCLob)
            into.setAsLongChar(SAString(std::move(text)));
        else
            into.setAsString(SAString(std::move(text)));
        return;
    }
    }
    into.setAsNull();
}

// Moves past the remaining results, discarding their rows. Some drivers, SQL Server's among them,
// fill output parameters and the return value only once this reaches SQL_NO_DATA, and an error in
// a later statement of a batch surfaces here.
void OdbcStatement::DrainResults()
{
    for (;;)
    {
        const SQLRETURN rc = SQLMoreResults(m_handle.get());
        if (rc == SQL_NO_DATA)
            return;
        CheckOdbc(rc, SQL_HANDLE_STMT, m_handle.get(), "SQLMoreResults");
    }
}

void OdbcStatement::CloseCursor()
{
    // Unlike SQLCloseCursor, this is no error when no cursor is open.
    SQLFreeStmt(m_handle.get(), SQL_CLOSE);
}

void OdbcStatement::ProcedureColumns(const std::string& schemaPattern, const std::string& namePattern)
{
    // The catalog call replaces whatever was prepared on the handle, so the remembered text must
    // go or Prepare would wrongly skip its work.
    m_prepared.clear();
    std::string schema = schemaPattern, name = namePattern;
    // A null schema pointer means any schema, whereas an empty string would ask for procedures
    // that have none. The null column pattern asks for all parameters.
    CheckOdbc(SQLProcedureColumns(m_handle.get(), nullptr, 0,
                                  schema.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(schema.data()),
                                  static_cast<SQLSMALLINT>(schema.size()), reinterpret_cast<SQLCHAR*>(name.data()),
                                  static_cast<SQLSMALLINT>(name.size()), nullptr, 0),
              SQL_HANDLE_STMT, m_handle.get(), "SQLProcedureColumns");
}
