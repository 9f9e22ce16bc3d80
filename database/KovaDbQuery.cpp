/*
 * Runs one kit command on a connection it does not own. Execute turns an SAException into false
 * and stores the message in a per-thread string, which GetLastDbError hands out by reference.
 */
#include "database/KovaDbQuery.h"

#include <boost/format.hpp>

#include "common/KovaLog.h"
#include "database/KovaDbConnection.h"

namespace brelam::kova
{

CKovaDbQuery::CKovaDbQuery(CKovaDbConnection* connection, const char* commandText)
    : m_connection(connection), m_command(std::make_unique<SACommand>())
{
    m_command->setConnection(connection);
    if (commandText)
        m_command->setCommandText(commandText, SA_CmdUnknown);
}

CKovaDbQuery::~CKovaDbQuery() = default;

bool CKovaDbQuery::Execute()
{
    try
    {
        m_command->Execute();
    }
    catch (const SAException& failure)
    {
        // Both texts are logged as they are, never as a format: they may hold "%".
        GetLastDbError() =
            (boost::format("Query Failed: [%s] [%s]") % m_command->CommandText().str() % failure.ErrText().str()).str();
        LogText(GetLastDbError());
        return false;
    }
    return true;
}

bool CKovaDbQuery::FetchNext()
{
    // Nothing is caught here: a kit exception while fetching reaches the caller.
    return m_command->FetchNext();
}

void CKovaDbQuery::Close()
{
    m_command->Close();
}

std::string& GetLastDbError()
{
    // The next failure on this thread overwrites the text; copy it to keep it.
    thread_local std::string lastError;
    return lastError;
}

} // namespace brelam::kova
