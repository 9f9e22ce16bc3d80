/*
 * Asks the driver's catalog for a procedure's parameters and builds the ODBC call text from the
 * answer. DescribeProcedure checks the name, looks in the connection's cache, and on a miss reads
 * the catalog rows, sorts them into call order and writes one marker for each parameter. The order
 * of the parameters and the markers in the text must agree, because values are bound by position.
 */
#include "platform/sqlkit/OdbcProcedure.h"

#include "platform/sqlkit/AsciiText.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdlib>

#include "platform/sqlkit/OdbcConnection.h"
#include "platform/sqlkit/OdbcStatement.h"
#include "platform/sqlkit/SAException.h"

namespace
{

// Catalog functions take search patterns: "_" and "%" in a name must not match other names.
std::string EscapePattern(const std::string& text, const std::string& escape)
{
    // Without an escape character the pattern goes out as it is and may match other names;
    // DescribeProcedure drops rows whose procedure name differs.
    if (escape.empty())
        return text;
    std::string result;
    for (char c : text)
    {
        // The escape character itself is escaped too. With a backslash, get_user becomes
        // get\_user.
        if (c == '_' || c == '%' || escape.find(c) != std::string::npos)
            result += escape;
        result += c;
    }
    return result;
}

// NULL and text that does not start with a number both give 0.
long long ParseNumber(const SAValue& value)
{
    return value.isNull() ? 0 : std::strtoll(value.StoredText().c_str(), nullptr, 10);
}

// SQL Server reports procedures as name;number.
std::string BareProcedureName(const std::string& reported)
{
    // "get_user;1" gives "get_user"; without a semicolon the whole text is returned.
    return reported.substr(0, reported.find(';'));
}

} // namespace

// The name is pasted into the call text without quoting, so this check decides what can get there.
// "dbo.get_user" passes; "dbo..get_user", ".get_user" and names with spaces, quotes or brackets do
// not.
bool IsProcedureName(const std::string& name)
{
    if (name.empty() || name.front() == '.' || name.back() == '.')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        const char c = name[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '@' || c == '#' || c == '$';
        // A leading dot was refused above, so name[i - 1] is never read at i = 0.
        if (c == '.' && name[i - 1] == '.')
            return false;
        if (!plain && c != '.')
            return false;
    }
    return true;
}

std::shared_ptr<const OdbcProcedureDescription> DescribeProcedure(OdbcConnection& connection, const std::string& name)
{
    if (!IsProcedureName(name))
        throw SAException(SAString("[" + name + "] is not a stored procedure name"));
    // The key is the name as given, lower-cased, so "dbo.get_user" and "get_user" have separate
    // entries.
    const std::string key = AsciiLower(name);
    auto& cache = connection.ProcedureCache();
    if (auto found = cache.Find(key))
        return found;

    // The last dot splits the name: "dbo.get_user" gives schema "dbo" and bare name "get_user".
    // Without a dot the schema stays empty and does not narrow the search.
    const std::size_t dot = name.rfind('.');
    const std::string schema = dot == std::string::npos ? std::string() : name.substr(0, dot);
    const std::string bare = dot == std::string::npos ? name : name.substr(dot + 1);
    const std::string& escape = connection.SearchPatternEscape();

    struct Row
    {
        OdbcProcedureParameter parameter;
        long long ordinal = 0;
    };
    std::vector<Row> rows;
    bool procedureSeen = false;
    {
        OdbcStatement catalog(connection.handle());
        catalog.ProcedureColumns(schema.empty() ? std::string() : EscapePattern(schema, escape),
                                 EscapePattern(bare, escape));
        SAValue procedure(SA_dtString), column(SA_dtString), columnType(SA_dtString), dataType(SA_dtString),
            size(SA_dtString), digits(SA_dtString), ordinal(SA_dtString);
        while (catalog.Fetch())
        {
            // Columns are read in ascending order because many drivers allow SQLGetData to move
            // only forward within a row.
            catalog.ReadColumn(3, SA_dtString, procedure);
            catalog.ReadColumn(4, SA_dtString, column);
            catalog.ReadColumn(5, SA_dtString, columnType);
            catalog.ReadColumn(6, SA_dtString, dataType);
            catalog.ReadColumn(8, SA_dtString, size);
            catalog.ReadColumn(10, SA_dtString, digits);
            catalog.ReadColumn(18, SA_dtString, ordinal);
            if (AsciiLower(BareProcedureName(procedure.StoredText())) != AsciiLower(bare))
                continue;
            // Set before result columns are skipped, so a procedure that reports nothing else
            // still counts as seen and is cached.
            procedureSeen = true;
            Row row;
            const long long type = ParseNumber(columnType);
            if (type == SQL_RESULT_COL)
                continue;
            std::string parameterName = column.StoredText();
            if (!parameterName.empty() && parameterName.front() == '@')
                parameterName.erase(0, 1);
            row.parameter.direction = type == SQL_RETURN_VALUE         ? SA_ParamReturn
                                      : type == SQL_PARAM_OUTPUT       ? SA_ParamOutput
                                      : type == SQL_PARAM_INPUT_OUTPUT ? SA_ParamInputOutput
                                                                       : SA_ParamInput;
            // An output parameter named return_value gets the common name but keeps its output
            // direction, so it takes a marker inside the parentheses and not the "? =" one.
            if (type == SQL_RETURN_VALUE || AsciiLower(parameterName) == "return_value")
                parameterName = "RETURN_VALUE";
            row.parameter.name = parameterName;
            row.parameter.sqlType = static_cast<SQLSMALLINT>(ParseNumber(dataType));
            const long long columnSize = ParseNumber(size);
            row.parameter.columnSize = columnSize > 0 ? static_cast<SQLULEN>(columnSize) : 0;
            row.parameter.decimalDigits = static_cast<SQLSMALLINT>(ParseNumber(digits));
            // The -1 puts a return value ahead of the parameters. Rows with equal ordinals, such
            // as NULLs read as 0, keep the driver's order through the stable sort.
            row.ordinal = type == SQL_RETURN_VALUE ? -1 : ParseNumber(ordinal);
            rows.push_back(std::move(row));
        }
    }

    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.ordinal < b.ordinal; });
    auto description = std::make_shared<OdbcProcedureDescription>();
    description->name = name;
    bool hasReturn = false;
    std::size_t markers = 0;
    for (Row& row : rows)
    {
        if (row.parameter.direction == SA_ParamReturn)
            hasReturn = true;
        else
            ++markers;
        description->parameters.push_back(std::move(row.parameter));
    }
    // A return value and two parameters give "{? = call dbo.get_user(?, ?)}"; no parameters at all
    // give "{call dbo.get_user()}".
    std::string call = hasReturn ? "{? = call " : "{call ";
    call += name + "(";
    for (std::size_t i = 0; i < markers; ++i)
        call += i == 0 ? "?" : ", ?";
    call += ")}";
    description->callText = call;
    // A procedure without parameters may give no row at all, like a missing one: only what was seen is kept, so
    // a procedure created later is described then; the call itself reports a missing procedure.
    if (procedureSeen)
        cache.Put(key, description);
    return description;
}
