/*
 * Ties a unit of work to a scope through one flag, which tells the destructor whether a rollback
 * is still due.
 */
#include "platform/sqlkit/SATransaction.h"

SATransaction::SATransaction(SAConnection& connection) : m_connection(connection), m_previous(connection.AutoCommit())
{
    m_connection.setAutoCommit(SA_AutoCommitOff);
}

SATransaction::~SATransaction()
{
    try
    {
        // The rollback comes first because under ODBC switching auto-commit on commits open work.
        if (!m_finished)
            m_connection.Rollback();
        if (m_previous == SA_AutoCommitOn && m_connection.isConnected())
            m_connection.setAutoCommit(SA_AutoCommitOn);
    }
    catch (const SAException&)
    {
        // A link that failed took its open work with it.
    }
}

void SATransaction::Commit()
{
    m_connection.Commit();
    // Reached only when the commit succeeded; after a throw the destructor still rolls back.
    m_finished = true;
}

void SATransaction::Rollback()
{
    // Set first, so the destructor does not repeat a rollback that failed.
    m_finished = true;
    m_connection.Rollback();
}
