/*
 * Allocates and frees ODBC handles, and hands out one environment that lives as long as somebody
 * holds it.
 */
#include "platform/sqlkit/OdbcHandle.h"

#include <mutex>

#include "platform/sqlkit/OdbcDiagnostics.h"

OdbcHandle::OdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : m_type(type)
{
    SQLHANDLE handle = SQL_NULL_HANDLE;
    const SQLRETURN rc = SQLAllocHandle(type, parent, &handle);
    if (!OdbcSucceeded(rc))
    {
        // A failed allocation leaves its diagnostics on the parent, so the parent's type is
        // needed: a connection's errors are read from the environment, a statement's from the
        // connection.
        const SQLSMALLINT parentType = type == SQL_HANDLE_ENV   ? SQL_HANDLE_ENV
                                       : type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV
                                                                : SQL_HANDLE_DBC;
        ThrowOdbcError(parentType, parent, rc, "SQLAllocHandle");
    }
    m_handle = handle;
}

bool OdbcHandle::Free()
{
    if (m_handle == nullptr)
        return true;
    const SQLRETURN rc = SQLFreeHandle(m_type, m_handle);
    // Cleared even when the driver manager refuses, so the destructor cannot free the same handle
    // again.
    m_handle = nullptr;
    return OdbcSucceeded(rc);
}

std::shared_ptr<OdbcHandle> SharedOdbcEnvironment()
{
    static std::mutex mutex;
    static std::weak_ptr<OdbcHandle> current;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto environment = current.lock())
        return environment;
    auto environment = std::make_shared<OdbcHandle>(SQL_HANDLE_ENV, nullptr);
    CheckOdbc(SQLSetEnvAttr(environment->get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_HANDLE_ENV, environment->get(), "SQLSetEnvAttr(ODBC version)");
    // Published only after the ODBC version is set, which must happen before a connection is
    // allocated under it.
    current = environment;
    return environment;
}
