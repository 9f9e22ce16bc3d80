/*
 * Turns a table's column list into a select, a row fetch and stored procedure calls. The columns
 * serve both ways: values set in them become conditions or parameters, and FetchRow overwrites
 * them with the row. A fetched row or a new key therefore filters the next Select unless
 * NullAllColumns is called before it. All operations share the one command of CKovaDbQuery, so
 * each sets its text first and then binds.
 */
#include "database/KovaDbTableQueryBase.h"

#include <algorithm>

#include "common/KovaLog.h"
#include "database/KovaDbVersion.h"

namespace brelam::kova
{

namespace
{

// Compares addresses, so an exclusion must point to this object's own column.
bool Contains(const std::vector<CKovaDbTypeBase*>& list, const CKovaDbTypeBase* column)
{
    return std::find(list.begin(), list.end(), column) != list.end();
}

} // namespace

std::string EscapeLikePattern(const std::string& text)
{
    std::string pattern;
    pattern.reserve(text.size());
    for (char c : text)
    {
        // The backslash needs escaping too, being the ESCAPE character: a_b\c becomes a\_b\\c.
        if (c == '\\' || c == '%' || c == '_' || c == '[')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

CKovaDbTableQueryBase::CKovaDbTableQueryBase(CKovaDbConnection* connection, const char* insertProcedure,
                                             const char* updateProcedure)
    : CKovaDbQuery(connection), insertProcedureName(insertProcedure), updateProcedureName(updateProcedure)
{
}

CKovaDbTableQueryBase::SelectStatement CKovaDbTableQueryBase::BuildSelect() const
{
    SelectStatement select;
    select.text = "select";
    for (const CKovaDbTypeBase* column : columns)
        if (!Contains(fetchExclusions, column))
            select.text += " " + column->name.str() + ",";
    while (!select.text.empty() && select.text.back() == ',')
        select.text.pop_back();
    select.text += " from ";
    select.text += GetTableName();

    bool first = true;
    for (const CKovaDbTypeBase* column : columns)
    {
        // NULL or empty means "no condition", so Select cannot search for either; with no
        // condition left it returns the whole table.
        if (column->isNull() || Contains(whereExclusions, column) || column->asString().IsEmpty())
            continue;
        select.text += first ? " where " : " and ";
        first = false;
        select.text += column->name.str();
        if (SAIsTextType(column->DataType()))
        {
            select.text += " like ? ESCAPE '\\'";
            SAValue pattern;
            pattern.setAsString(EscapeLikePattern(column->asString().str()));
            select.values.push_back(pattern);
        }
        else
        {
            select.text += " = ?";
            select.values.push_back(*column);
        }
    }
    return select;
}

bool CKovaDbTableQueryBase::Select()
{
    const SelectStatement select = BuildSelect();
    SACommand& command = Command();
    command.setCommandText(select.text.c_str(), SA_CmdUnknown);
    // Parameters count from 1, so values[0] goes to Param(1).
    for (std::size_t i = 0; i < select.values.size(); ++i)
        command.Param(static_cast<int>(i + 1)) = select.values[i];
    // The qualified call is needed: this class's own Execute override returns false without
    // running anything.
    return CKovaDbQuery::Execute();
}

bool CKovaDbTableQueryBase::FetchRow(bool nullAllAtEnd)
{
    if (!FetchNext())
    {
        // Without this the columns keep the last row's values.
        if (nullAllAtEnd)
            NullAllColumns();
        return false;
    }
    SACommand& command = Command();
    for (CKovaDbTypeBase* column : columns)
    {
        if (Contains(fetchExclusions, column))
            continue;
        try
        {
            SAField& field = command.Field(column->name);
            // Assigning a field also takes over its data type; reading long text as a string keeps
            // the column a string.
            if (field.DataType() == SA_dtLongChar || field.DataType() == SA_dtCLob)
                column->setAsString(field.asString());
            else
                *column = field;
        }
        catch (const SAException&)
        {
            LogMessage("WARNING: Column [%s] missing", column->name.c_str());
        }
    }
    return true;
}

bool CKovaDbTableQueryBase::RunProcedure(const char* procedure, const std::vector<CKovaDbTypeBase*>& exclusions,
                                         bool skipKey, bool withSession)
{
    // Fails without setting the last error text.
    if (!procedure || !*procedure)
        return false;
    SACommand& command = Command();
    command.setCommandText(procedure, SA_CmdUnknown);
    for (const CKovaDbTypeBase* column : columns)
    {
        if ((skipKey && column == keyColumn) || Contains(exclusions, column))
            continue;
        // Parameters are matched by column name, and NULL columns are bound as well.
        command.Param(column->name) = *column;
    }
    if (withSession && !DbSessionId.empty())
        command.Param("SESSION_ID").setAsString(DbSessionId.c_str());
    return CKovaDbQuery::Execute();
}

bool CKovaDbTableQueryBase::ExecInsertProc()
{
    if (!RunProcedure(insertProcedureName, insertExclusions, true, sessionOnInsert))
        return false;
    // The return value is there only after the procedure has run, hence the early exit above on
    // failure.
    if (keyColumn)
        keyColumn->setAsLong(Command().Param("RETURN_VALUE").asLong());
    return true;
}

bool CKovaDbTableQueryBase::ExecUpdateProc()
{
    // Also false when the procedure ran but changed no row; the last error text is then untouched.
    return RunProcedure(updateProcedureName, updateExclusions, false, sessionOnUpdate) && Command().RowsAffected() > 0;
}

std::string CKovaDbTableQueryBase::GetFieldValue(const std::string& fieldName)
{
    SACommand& command = Command();
    const SAString wanted(fieldName);
    for (int i = 1; i <= command.FieldCount(); ++i)
        if (command.Field(i).Name().EqualsNoCase(wanted))
            return command.Field(i).asString().str();
    return std::string();
}

} // namespace brelam::kova
