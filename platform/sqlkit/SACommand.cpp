/*
 * Runs one command from text to results. Parameters are collected first, either from the server's
 * description of a procedure or on demand for a statement; Execute then gets a prepared statement,
 * copies the values into local buffers, binds and runs it. A procedure is read to its end at once
 * and its outputs are copied back, while a statement with columns leaves its cursor open for
 * FetchNext. Statement handles are borrowed from the connection and parked there again, so a
 * command must leave its connection before either of them changes hands.
 */
#include "platform/sqlkit/SACommand.h"

#include "platform/sqlkit/OdbcConnection.h"
#include "platform/sqlkit/OdbcProcedure.h"
#include "platform/sqlkit/OdbcStatement.h"

namespace
{

// A return value counts as output because it is the leading "?" of the call text and is only
// written by the server.
SQLSMALLINT IoTypeOf(SAParamDirType_t direction)
{
    switch (direction)
    {
    case SA_ParamInputOutput:
        return SQL_PARAM_INPUT_OUTPUT;
    case SA_ParamOutput:
    case SA_ParamReturn:
        return SQL_PARAM_OUTPUT;
    case SA_ParamInput:
        break;
    }
    return SQL_PARAM_INPUT;
}

// Removes a single leading "@", so "@LastName" becomes "LastName"; other names come back
// unchanged.
SAString WithoutAt(const SAString& name)
{
    const std::string& text = name.str();
    return !text.empty() && text.front() == '@' ? SAString(text.substr(1)) : name;
}

} // namespace

SACommand::SACommand() = default;

// With an empty text the type stays SA_CmdUnknown and Execute refuses to run until setCommandText
// is called.
SACommand::SACommand(SAConnection* connection, const SAString& text, SACommandType_t type)
{
    setConnection(connection);
    if (!text.IsEmpty())
        setCommandText(text, type);
}

// Parking comes first because it needs the connection. Detaching then removes the raw pointer that
// the connection would otherwise still call.
SACommand::~SACommand()
{
    ParkStatement();
    if (m_connection)
        m_connection->Detach(this);
}

void SACommand::setConnection(SAConnection* connection)
{
    if (connection == m_connection)
        return;
    // The handle was allocated on the old connection, so it is parked there before m_connection
    // changes.
    ParkStatement();
    if (m_connection)
        m_connection->Detach(this);
    m_connection = connection;
    if (m_connection)
        m_connection->Attach(this);
    // The description belongs to the old connection. The next use of a procedure describes it
    // again and rebuilds the parameters, so values set earlier have to be set again.
    m_procedure.reset();
}

void SACommand::setCommandText(const SAString& text, SACommandType_t type)
{
    // Only the cursor is closed here. The statement stays until StatementFor sees a different text
    // and parks it, so setting the same text again reuses it.
    Close();
    m_text = text;
    m_type = type == SA_CmdUnknown ? (IsProcedureName(text.str()) ? SA_CmdStoredProc : SA_CmdSQLStmt) : type;
    m_procedure.reset();
    m_params.clear();
    m_fields.clear();
    m_resultSet = false;
    m_rowsAffected = -1;
}

// Destroys the handle instead of parking it. The connection calls this before it closes the link,
// when a parked statement would be of no use.
void SACommand::ReleaseStatement()
{
    m_statement.reset();
    m_resultSet = false;
}

// Called from the connection's destructor. Clearing the pointer keeps this command's own
// destructor from detaching from an object that no longer exists.
void SACommand::ConnectionGone()
{
    ReleaseStatement();
    m_connection = nullptr;
    m_procedure.reset();
}

OdbcStatement& SACommand::StatementFor(const std::string& sql)
{
    if (!m_connection)
        throw SAException(SAString("command has no connection"));
    if (!m_statement || m_statement->PreparedText() != sql)
    {
        ParkStatement();
        m_statement = m_connection->TakeStatement(sql);
    }
    // Does nothing for a statement that already holds this text; a new one from the connection is
    // prepared here.
    m_statement->Prepare(sql);
    return *m_statement;
}

// The result flag is cleared because parking resets the statement and so ends its result. Without
// a connection the handle is simply destroyed.
void SACommand::ParkStatement()
{
    m_resultSet = false;
    if (m_statement && m_connection)
        m_connection->ParkStatement(std::move(m_statement));
    m_statement.reset();
}

// Tells the connection before throwing, so isConnected already answers false when the caller
// handles a lost link.
void SACommand::Fail(const SAException& failure)
{
    if (m_connection)
        m_connection->NoteFailure(failure);
    throw failure;
}

// Asks the server at most once per text and connection, on the first use of a parameter or on
// Execute. m_procedure marks the work as done.
void SACommand::DescribeIfProcedure()
{
    if (m_type != SA_CmdStoredProc || m_procedure)
        return;
    if (!m_connection)
        throw SAException(SAString("command has no connection"));
    try
    {
        m_procedure = DescribeProcedure(m_connection->Odbc(), m_text.str());
    }
    catch (const SAException& failure)
    {
        Fail(failure);
    }
    // m_params is filled in the order of the description, and ExecuteProcedure relies on the same
    // index meaning the same parameter in both lists.
    m_params.clear();
    for (const OdbcProcedureParameter& parameter : m_procedure->parameters)
        m_params.push_back(std::make_unique<SAParam>(SAString(parameter.name), parameter.direction,
                                                     KitTypeOfSqlType(parameter.sqlType)));
}

SAParam& SACommand::Param(const SAString& name)
{
    if (m_type != SA_CmdStoredProc)
        throw SAException(SAString("parameter [" + name.str() + "] asked of a command that is no stored procedure"));
    DescribeIfProcedure();
    const SAString wanted = WithoutAt(name);
    for (auto& param : m_params)
        if (param->Name().EqualsNoCase(wanted))
            return *param;
    throw SAException(SAString("stored procedure [" + m_text.str() + "] has no parameter [" + name.str() + "]"));
}

// For a statement, asking for position 3 first also creates 1 and 2, which stay null until set.
// The objects are held by pointer, so references handed out earlier survive the growth. Whether
// the count fits the text is only checked on Execute.
SAParam& SACommand::Param(int position)
{
    if (m_type == SA_CmdStoredProc)
    {
        DescribeIfProcedure();
        if (position < 1 || position > static_cast<int>(m_params.size()))
            throw SAException(
                SAString("stored procedure [" + m_text.str() + "] has no parameter " + std::to_string(position)));
        return *m_params[static_cast<std::size_t>(position - 1)];
    }
    if (position < 1 || position > 2100)
        throw SAException(SAString("parameter position " + std::to_string(position) + " out of range"));
    while (static_cast<int>(m_params.size()) < position)
        m_params.push_back(
            std::make_unique<SAParam>(SAString(std::to_string(m_params.size() + 1)), SA_ParamInput, SA_dtUnknown));
    return *m_params[static_cast<std::size_t>(position - 1)];
}

int SACommand::ParamCount()
{
    DescribeIfProcedure();
    return static_cast<int>(m_params.size());
}

void SACommand::Execute()
{
    if (m_text.IsEmpty())
        throw SAException(SAString("command has no text"));
    // Results of the previous run are dropped first, so a failed run leaves no fields and a row
    // count of -1.
    m_fields.clear();
    m_resultSet = false;
    m_rowsAffected = -1;
    try
    {
        if (m_type == SA_CmdStoredProc)
            ExecuteProcedure();
        else
            ExecuteStatement();
    }
    catch (const SAException& failure)
    {
        // The buffers were local to the function that threw and are gone by now, so the bindings
        // to them are dropped. The prepared text stays for another try.
        if (m_statement)
            m_statement->Reset();
        Fail(failure);
    }
}

void SACommand::ExecuteProcedure()
{
    DescribeIfProcedure();
    OdbcStatement& statement = StatementFor(m_procedure->callText);
    statement.Reset();

    std::vector<OdbcParameterBuffer> buffers;
    buffers.reserve(m_params.size());
    for (std::size_t i = 0; i < m_params.size(); ++i)
    {
        const OdbcProcedureParameter& described = m_procedure->parameters[i];
        buffers.push_back(MakeParameterBuffer(*m_params[i], IoTypeOf(described.direction), described.sqlType,
                                              described.columnSize, described.decimalDigits));
    }
    // Binding starts only when the vector is complete: the driver keeps the addresses of the
    // buffers, and a reallocation would move them.
    for (std::size_t i = 0; i < buffers.size(); ++i)
        statement.Bind(static_cast<SQLUSMALLINT>(i + 1), buffers[i]);

    statement.Execute();
    // Taken before draining, which moves the statement on to later results.
    m_rowsAffected = statement.RowCount();
    // Output parameters are final only once every result the procedure made has been read.
    statement.DrainResults();
    statement.Reset();
    for (std::size_t i = 0; i < m_params.size(); ++i)
        if (buffers[i].ioType != SQL_PARAM_INPUT)
            ReadParameterBuffer(buffers[i], *m_params[i]);
}

void SACommand::ExecuteStatement()
{
    OdbcStatement& statement = StatementFor(m_text.str());
    statement.Reset();
    const SQLSMALLINT markers = statement.ParameterCount();
    // Param(1) alone for a text with two "?" is refused here, and so is Param(3), which makes
    // three.
    if (markers != static_cast<SQLSMALLINT>(m_params.size()))
        throw SAException(SAString("statement has " + std::to_string(markers) + " parameters, " +
                                   std::to_string(m_params.size()) + " were set"));

    std::vector<OdbcParameterBuffer> buffers;
    buffers.reserve(m_params.size());
    for (const auto& param : m_params)
        buffers.push_back(MakeParameterBuffer(*param, SQL_PARAM_INPUT, 0, 0, 0));
    for (std::size_t i = 0; i < buffers.size(); ++i)
        statement.Bind(static_cast<SQLUSMALLINT>(i + 1), buffers[i]);

    statement.Execute();
    const std::vector<OdbcColumn> columns = statement.DescribeResult();
    // The buffers are local: the driver must not hold their addresses past this call.
    statement.UnbindParameters();
    // No columns means there is nothing to fetch, so the count is read and the statement is freed
    // at once. With columns, RowsAffected stays at -1.
    if (columns.empty())
    {
        m_rowsAffected = statement.RowCount();
        statement.Reset();
        return;
    }
    for (const OdbcColumn& column : columns)
        m_fields.push_back(std::make_unique<SAField>(SAString(column.name), column.kitType));
    m_resultSet = true;
}

// Overwrites the same field objects for each row, so a caller must copy what it wants to keep.
// After the last row the cursor is closed and the fields still hold that row.
bool SACommand::FetchNext()
{
    if (!m_resultSet || !m_statement)
        return false;
    try
    {
        if (!m_statement->Fetch())
        {
            m_resultSet = false;
            m_statement->CloseCursor();
            return false;
        }
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            m_statement->ReadColumn(static_cast<SQLUSMALLINT>(i + 1), m_fields[i]->FieldType(), *m_fields[i]);
    }
    catch (const SAException& failure)
    {
        Fail(failure);
    }
    return true;
}

void SACommand::Close()
{
    if (m_statement)
        m_statement->CloseCursor();
    m_resultSet = false;
}

SAField& SACommand::Field(const SAString& name)
{
    // The first match wins: when two columns share a name, the later one can only be reached by
    // position.
    for (auto& field : m_fields)
        if (field->Name().EqualsNoCase(name))
            return *field;
    throw SAException(SAString("result has no field [" + name.str() + "]"));
}

SAField& SACommand::Field(int position)
{
    if (position < 1 || position > static_cast<int>(m_fields.size()))
        throw SAException(SAString("result has no field " + std::to_string(position)));
    return *m_fields[static_cast<std::size_t>(position - 1)];
}
