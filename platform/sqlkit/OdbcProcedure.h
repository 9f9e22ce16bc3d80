#pragma once
// What the server says about a stored procedure's parameters, and the ODBC call text that runs it. Internal.
//
// Names are normalised: a leading "@" (SQL Server's form) is dropped, the return value is "RETURN_VALUE" whether
// the driver reports it as a return value or as an output parameter named return_value (PostgreSQL functions);
// lookups ignore case.

#include <sql.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sqlkit/SAValue.h"

class OdbcConnection;

struct OdbcProcedureParameter
{
    std::string name;
    SAParamDirType_t direction = SA_ParamInput;
    SQLSMALLINT sqlType = 0;
    SQLULEN columnSize = 0;
    SQLSMALLINT decimalDigits = 0;
};

struct OdbcProcedureDescription
{
    std::string name;
    // In call order; a return value (direction SA_ParamReturn) comes first and takes the "? =" marker.
    std::vector<OdbcProcedureParameter> parameters;
    std::string callText;
};

// True for a name the kit accepts as a procedure name: letters, digits, "_", "@", "#", "$" and "." between
// parts. Nothing else reaches the call text.
bool IsProcedureName(const std::string& name);

// Described once per connection and procedure, then taken from the connection's cache. Raises SAException when
// the server knows no such procedure.
std::shared_ptr<const OdbcProcedureDescription> DescribeProcedure(OdbcConnection& connection, const std::string& name);
