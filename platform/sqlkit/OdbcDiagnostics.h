#pragma once
// The one seam between ODBC's return codes and diagnostic records and the kit's SAException. Internal to the
// kit: nothing outside platform/sqlkit includes an ODBC header.

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

struct OdbcDiagnostic
{
    std::string sqlState; // five characters
    long nativeCode = 0;
    std::string message;
};

// Every diagnostic record the handle holds, oldest first.
std::vector<OdbcDiagnostic> ReadOdbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

inline bool OdbcSucceeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Raises SAException from diagnostics read earlier (the first record gives SQLSTATE and native code).
[[noreturn]] void ThrowOdbcDiagnostics(const std::vector<OdbcDiagnostic>& records, SQLRETURN rc, const char* what);

// Raises SAException from the handle's diagnostics; "what" names the failing step when the driver left none.
[[noreturn]] void ThrowOdbcError(SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN rc, const char* what);

// Raises when rc is a failure (anything but SQL_SUCCESS and SQL_SUCCESS_WITH_INFO); returns rc otherwise.
SQLRETURN CheckOdbc(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what);

// As CheckOdbc, but SQL_NO_DATA also counts as success: a statement that changed no row did not fail.
SQLRETURN CheckOdbcAllowNoData(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what);
