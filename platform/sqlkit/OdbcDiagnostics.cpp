/*
 * Turns failed ODBC calls into SAException. CheckOdbc passes success through and hands a failure
 * to ThrowOdbcError, which reads the handle's records and lets ThrowOdbcDiagnostics build the
 * exception. Callers that must free the handle first read the records themselves and throw from
 * them later. The records belong to the last call on that handle, so they have to be read before
 * it is used again.
 */
#include "platform/sqlkit/OdbcDiagnostics.h"

#include "platform/sqlkit/SAException.h"

std::vector<OdbcDiagnostic> ReadOdbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle)
{
    std::vector<OdbcDiagnostic> records;
    // An empty list makes ThrowOdbcDiagnostics fall back to the step's name and the return code.
    if (handle == SQL_NULL_HANDLE)
        return records;
    // Records are numbered from 1; the first number without a record ends the loop, and at most 63
    // are read.
    for (SQLSMALLINT number = 1; number < 64; ++number)
    {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        std::vector<SQLCHAR> message(1024);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(handleType, handle, number, state, &native, message.data(),
                                     static_cast<SQLSMALLINT>(message.size()), &length);
        // The length leaves out the terminating NUL, so 1023 characters still fit in 1024 bytes. A
        // message of 1500 is read again, under the same number, into 1501 bytes.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size()))
        {
            message.resize(static_cast<std::size_t>(length) + 1);
            rc = SQLGetDiagRec(handleType, handle, number, state, &native, message.data(),
                               static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!OdbcSucceeded(rc))
            break;
        OdbcDiagnostic record;
        record.sqlState = reinterpret_cast<const char*>(state);
        record.nativeCode = native;
        record.message = reinterpret_cast<const char*>(message.data());
        while (!record.message.empty() && (record.message.back() == '\n' || record.message.back() == '\r'))
            record.message.pop_back();
        records.push_back(std::move(record));
    }
    return records;
}

void ThrowOdbcError(SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN rc, const char* what)
{
    ThrowOdbcDiagnostics(ReadOdbcDiagnostics(handleType, handle), rc, what);
}

void ThrowOdbcDiagnostics(const std::vector<OdbcDiagnostic>& records, SQLRETURN rc, const char* what)
{
    // With no record the text reads, for example, "SQLFetch failed (no diagnostic from the driver,
    // return code -1)".
    if (records.empty())
    {
        const char* reason = rc == SQL_INVALID_HANDLE ? "invalid handle" : "no diagnostic from the driver";
        throw SAException(
            SAString(std::string(what) + " failed (" + reason + ", return code " + std::to_string(rc) + ")"));
    }
    std::string text;
    for (const OdbcDiagnostic& record : records)
    {
        if (!text.empty())
            text += "\n";
        text += record.message;
    }
    throw SAException(SAString(text), SAString(records.front().sqlState), records.front().nativeCode);
}

SQLRETURN CheckOdbc(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what)
{
    if (!OdbcSucceeded(rc))
        ThrowOdbcError(handleType, handle, rc, what);
    return rc;
}

SQLRETURN CheckOdbcAllowNoData(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what)
{
    if (rc == SQL_NO_DATA)
        return rc;
    return CheckOdbc(rc, handleType, handle, what);
}

// SQLSTATE class 08 is "connection exception": the link is gone or was never made.
bool SAException::IsConnectionLost() const
{
    // "08S01" gives true, "HY000" false; a state of any other length, including an empty one,
    // gives false.
    const std::string& state = m_sqlState.str();
    return state.size() == 5 && state[0] == '0' && state[1] == '8';
}
