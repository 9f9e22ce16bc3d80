#pragma once
// The SQL client kit: SAConnection (a link through ODBC), SACommand (a stored procedure or a statement with
// bound values), the values SAValue, SAField and SAParam, SADateTime, SAString, SAException, and SATransaction.
//
//   SAConnection connection;
//   connection.Connect("db01@archive", user, password);
//   SACommand command(&connection, "insert_patient");
//   command.Param("LastName").setAsString("Doe");
//   command.Execute();
//   int id = command.Param("RETURN_VALUE").asLong();
//
// The driver comes from the settings (VANTOR_ODBC_DRIVER, default FreeTDS); ODBCSYSINI may point at the
// folder of a private odbcinst.ini that names it.

#include "platform/sqlkit/SACommand.h"
#include "platform/sqlkit/SAConnection.h"
#include "platform/sqlkit/SADateTime.h"
#include "platform/sqlkit/SAException.h"
#include "platform/sqlkit/SAString.h"
#include "platform/sqlkit/SATransaction.h"
#include "platform/sqlkit/SAValue.h"
