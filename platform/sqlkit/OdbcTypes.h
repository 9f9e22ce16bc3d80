#pragma once
// How kit values travel through ODBC: the kit data type of an SQL type, and parameter buffers that carry a value
// in and, for output parameters, back out. Internal to the kit.

#include <sql.h>
#include <sqlext.h>

#include <vector>

#include "platform/sqlkit/SAValue.h"

SADataType_t KitTypeOfSqlType(SQLSMALLINT sqlType);

// The C data type the kit binds or reads a kit type as.
SQLSMALLINT CTypeOfKitType(SADataType_t type);

struct OdbcParameterBuffer
{
    SQLSMALLINT ioType = SQL_PARAM_INPUT;
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 1;
    SQLSMALLINT decimalDigits = 0;
    std::vector<char> data;
    SQLLEN indicator = SQL_NULL_DATA;
};

// A buffer for one parameter. described*: what the server said about the parameter (sqlType 0 when nothing was
// described, as for a "?" of a statement: then the value's own type decides). An output or input/output
// parameter is bound in the described type, so the buffer can take what comes back.
OdbcParameterBuffer MakeParameterBuffer(const SAValueRead& value, SQLSMALLINT ioType, SQLSMALLINT describedType,
                                        SQLULEN describedSize, SQLSMALLINT describedDigits);

// Copies what an output parameter received into the value.
void ReadParameterBuffer(const OdbcParameterBuffer& buffer, SAValue& into);
