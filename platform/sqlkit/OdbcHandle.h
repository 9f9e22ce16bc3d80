#pragma once
// An ODBC handle that frees itself. Internal to the kit.

#include <sql.h>

#include <memory>
#include <utility>

class OdbcHandle
{
public:
    OdbcHandle() = default;
    // Allocates a handle of the type under parent (SQL_NULL_HANDLE for an environment); raises SAException.
    OdbcHandle(SQLSMALLINT type, SQLHANDLE parent);
    ~OdbcHandle() { Free(); }

    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;
    OdbcHandle(OdbcHandle&& other) noexcept : m_type(other.m_type), m_handle(std::exchange(other.m_handle, nullptr)) {}
    OdbcHandle& operator=(OdbcHandle&& other) noexcept
    {
        if (this != &other)
        {
            Free();
            m_type = other.m_type;
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    SQLHANDLE get() const { return m_handle; }
    SQLSMALLINT type() const { return m_type; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Frees the handle now; true when the driver manager accepted it.
    bool Free();
    // Forgets the handle without freeing it: the driver manager already did (statements of a closed link).
    void Abandon() { m_handle = nullptr; }

private:
    SQLSMALLINT m_type = 0;
    SQLHANDLE m_handle = nullptr;
};

// The process's ODBC environment (ODBC 3 behaviour), shared by every connection and freed with the last one.
std::shared_ptr<OdbcHandle> SharedOdbcEnvironment();
