#pragma once
// What every failing call of the kit raises: the driver's or the kit's message, the ODBC SQLSTATE (five
// characters, empty for the kit's own errors) and the driver's native code.
//
//   try { connection.Connect("db01@archive", user, password); }
//   catch (SAException& e) { LogMessage("%s", e.ErrText().GetMultiByteChars()); }

#include <exception>

#include "platform/sqlkit/SAString.h"

class SAException : public std::exception
{
public:
    explicit SAException(SAString text, SAString sqlState = SAString(), long nativeCode = 0)
        : m_text(std::move(text)), m_sqlState(std::move(sqlState)), m_nativeCode(nativeCode)
    {
    }

    const SAString& ErrText() const { return m_text; }
    const SAString& ErrSQLState() const { return m_sqlState; }
    long ErrNativeCode() const { return m_nativeCode; }
    // The link to the server is gone (SQLSTATE class 08).
    bool IsConnectionLost() const;

    const char* what() const noexcept override { return m_text.GetMultiByteChars(); }

private:
    SAString m_text;
    SAString m_sqlState;
    long m_nativeCode;
};
