/*
 * Assembles an ODBC connection string from environment settings, a database designation and a
 * login. Every value passes through quoting on its way into the text, so its content cannot close
 * the attribute and start another. The attributes of the login are written first; the free-form
 * driver options follow, each checked for its form and against the names the login sets. An option
 * that fails a check raises SAException, and no string is returned.
 */
#include "platform/sqlkit/ConnectionString.h"
#include "platform/sqlkit/AsciiText.h"

#include <cstdlib>
#include <vector>

#include "platform/sqlkit/SAException.h"

namespace
{

// Names are written without quoting, so only ASCII letters, digits, underscore and space are let
// through; '=', ';' and braces would change how the string is split.
bool IsAttributeName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ' '))
            return false;
    return true;
}

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    // The last position always exists here, because a character other than blank was found above.
    // For "  a b " the bounds are 2 and 4, giving "a b".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Characters that can never end or open an attribute: such a value may go bare.
bool IsPlainValue(const std::string& value)
{
    // An empty value is not plain and is therefore written as {}.
    if (value.empty())
        return false;
    for (char c : value)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == ':' || c == '/' || c == '\\'))
            return false;
    return true;
}

// Plain values go bare, because psqlODBC takes braces literally in every attribute but the password; any other
// value is braced, so it stays one value whatever it holds.
std::string ConnectionValue(const std::string& value)
{
    return IsPlainValue(value) ? value : QuoteConnectionValue(value);
}

void Append(std::string& out, const char* name, const std::string& value)
{
    out += name;
    out += '=';
    out += ConnectionValue(value);
    out += ';';
}

} // namespace

OdbcConnectSettings ConnectSettingsFromEnvironment()
{
    OdbcConnectSettings settings;
    // A variable that is unset or empty leaves the default of the settings structure in place.
    auto take = [](const char* variable, std::string& into)
    {
        if (const char* value = std::getenv(variable); value && *value)
            into = value;
    };
    take("VANTOR_ODBC_DRIVER", settings.driver);
    take("VANTOR_ODBC_PORT", settings.port);
    take("VANTOR_ODBC_ENCRYPTION", settings.encryption);
    take("VANTOR_ODBC_OPTIONS", settings.driverOptions);
    return settings;
}

// Inside braces only '}' needs care, and it is doubled: a}b becomes {a}}b}.
std::string QuoteConnectionValue(const std::string& value)
{
    std::string quoted = "{";
    for (char c : value)
    {
        quoted += c;
        if (c == '}')
            quoted += '}';
    }
    quoted += '}';
    return quoted;
}

// For "db01,1433@sales" the server is db01, the port 1433 and the database sales; a port given
// this way overrides the one in the settings. Without an '@' the whole text names the server and
// Database is left out.
std::string BuildConnectionString(const OdbcConnectSettings& settings, const std::string& database,
                                  const std::string& user, const std::string& password)
{
    // "server@database"; the server may carry its port as "server,port" (SQL Server's own form).
    const std::size_t at = database.find('@');
    std::string server = at == std::string::npos ? database : database.substr(0, at);
    const std::string databaseName = at == std::string::npos ? std::string() : database.substr(at + 1);
    std::string port = settings.port;
    if (const std::size_t comma = server.find(','); comma != std::string::npos)
    {
        port = Trim(server.substr(comma + 1));
        server = Trim(server.substr(0, comma));
    }

    std::string text;
    Append(text, "Driver", settings.driver);
    Append(text, "Server", server);
    if (!port.empty())
        Append(text, "Port", port);
    if (!databaseName.empty())
        Append(text, "Database", databaseName);
    Append(text, "UID", user);
    text += "PWD=" + QuoteConnectionValue(password) + ";"; // always braced: its characters say nothing
    if (!settings.encryption.empty())
        Append(text, "Encryption", settings.encryption);

    // Kept in lower case, because each option name is folded with AsciiLower before the
    // comparison. A new attribute written by the login code above belongs in this list too.
    static const std::vector<std::string> reserved = {"driver", "server", "port",    "database", "uid",
                                                      "pwd",    "dsn",    "filedsn", "savefile"};
    std::size_t from = 0;
    const std::string& options = settings.driverOptions;
    while (from < options.size())
    {
        // Every ';' ends a pair, even between braces. Options are written as raw text and the
        // quoting is added below.
        std::size_t end = options.find(';', from);
        if (end == std::string::npos)
            end = options.size();
        const std::string pair = options.substr(from, end - from);
        from = end + 1;
        // Blank pieces, such as those from a trailing or doubled ';', are skipped without an
        // error.
        if (Trim(pair).empty())
            continue;
        const std::size_t equals = pair.find('=');
        // Without an '=' this takes the whole piece; the check that follows rejects it before the
        // name is used.
        const std::string name = Trim(pair.substr(0, equals));
        if (equals == std::string::npos || !IsAttributeName(name))
            throw SAException(SAString("driver option [" + pair + "] is not Name=value"));
        for (const std::string& word : reserved)
            if (AsciiLower(name) == word)
                throw SAException(SAString("driver option [" + name + "] is set by the login, not by options"));
        // Only the first '=' separates name and value, so Opt=a=b is written as Opt={a=b}; with
        // the braces added because '=' is not a plain character.
        text += name + "=" + ConnectionValue(Trim(pair.substr(equals + 1))) + ";";
    }
    return text;
}
