#pragma once
// A transaction that cannot be left open by accident: it switches auto-commit off, and unless Commit was called
// its destructor rolls back; either way auto-commit is put back as it was.
//
//   {
//       SATransaction transaction(connection);
//       ... inserts ...
//       transaction.Commit();      // raises SAException; without it everything above is undone
//   }

#include "platform/sqlkit/SAConnection.h"

class SATransaction
{
public:
    explicit SATransaction(SAConnection& connection);
    ~SATransaction();
    SATransaction(const SATransaction&) = delete;
    SATransaction& operator=(const SATransaction&) = delete;

    void Commit();
    // Undoes the work now; the destructor does it when neither this nor Commit ran.
    void Rollback();

private:
    SAConnection& m_connection;
    SAAutoCommit_t m_previous;
    bool m_finished = false;
};
