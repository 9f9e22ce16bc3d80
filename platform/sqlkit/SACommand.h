#pragma once
// One SQL command on a connection: a stored procedure with named parameters that the server describes, or a
// statement whose values go in as "?" parameters. Values are always bound, never written into the text.
//
//   SACommand insert(&connection, "insert_patient");          // a bare name is a stored procedure
//   insert.Param("LastName").setAsString("O'Brien");          // unknown names raise SAException
//   insert.Execute();
//   long id = insert.Param("RETURN_VALUE").asLong();
//
//   SACommand select(&connection, "select Patient_ID from Patients where LastName like ? ESCAPE '\\'");
//   select.Param(1).setAsString("O'Br%");
//   select.Execute();
//   while (select.FetchNext())
//       select.Field("Patient_ID").asLong();                  // field names compare without regard to case
//
// A procedure runs as {? = call name(?, ...)} when it has a return value, else {call name(?, ...)}; every
// described parameter is bound in order, NULL when unset. After it ran, RowsAffected is what the driver
// counted, the remaining results are drained and the output parameters hold their values.

#include <memory>
#include <string>
#include <vector>

#include "platform/sqlkit/SAConnection.h"
#include "platform/sqlkit/SAValue.h"

class OdbcStatement;
struct OdbcProcedureDescription;

enum SACommandType_t
{
    SA_CmdUnknown,   // a bare name is a stored procedure, any other text a statement
    SA_CmdSQLStmt,   // a statement
    SA_CmdStoredProc // a stored procedure name
};

class SACommand
{
public:
    SACommand();
    explicit SACommand(SAConnection* connection, const SAString& text = SAString(),
                       SACommandType_t type = SA_CmdUnknown);
    virtual ~SACommand();
    SACommand(const SACommand&) = delete;
    SACommand& operator=(const SACommand&) = delete;

    void setConnection(SAConnection* connection);
    SAConnection* Connection() const { return m_connection; }

    // A new text forgets the parameters, the result and the prepared statement of the old one.
    void setCommandText(const SAString& text, SACommandType_t type = SA_CmdUnknown);
    const SAString& CommandText() const { return m_text; }
    // The kind the text was taken as (never SA_CmdUnknown once a text is set).
    SACommandType_t CommandType() const { return m_type; }

    // Raises SAException when the server or the driver refuses; a statement that changed nothing succeeds.
    void Execute();
    bool isResultSet() const { return m_resultSet; }
    // Next row of the result into the fields; false after the last (and when there is no result).
    bool FetchNext();
    // Releases the result set.
    void Close();
    // Rows changed by the last execution as the driver counts them (-1 when it cannot tell).
    long RowsAffected() const { return m_rowsAffected; }

    // A stored procedure's parameter, by name ("@" and case ignored; "RETURN_VALUE" for the return value).
    SAParam& Param(const SAString& name);
    // The statement's n-th "?" (from 1); asking for it creates it.
    SAParam& Param(int position);
    int ParamCount();

    // The current row's field by name (case ignored) or by position from 1; unknown ones raise SAException.
    SAField& Field(const SAString& name);
    SAField& Field(int position);
    int FieldCount() const { return static_cast<int>(m_fields.size()); }

private:
    friend class SAConnection;
    void ReleaseStatement();
    void ConnectionGone();

    // A statement prepared with the text: this command's own, one the connection kept, or a new one.
    OdbcStatement& StatementFor(const std::string& sql);
    // Hands the statement back to the connection for the next command with the same text.
    void ParkStatement();
    void DescribeIfProcedure();
    void ExecuteProcedure();
    void ExecuteStatement();
    [[noreturn]] void Fail(const SAException& failure);

    SAConnection* m_connection = nullptr;
    SAString m_text;
    SACommandType_t m_type = SA_CmdUnknown;
    std::unique_ptr<OdbcStatement> m_statement;
    std::shared_ptr<const OdbcProcedureDescription> m_procedure;
    std::vector<std::unique_ptr<SAParam>> m_params;
    std::vector<std::unique_ptr<SAField>> m_fields;
    bool m_resultSet = false;
    long m_rowsAffected = -1;
};
