/*
 * Keeps the column list that clearing, dumping, DICOM transfer and queries walk through. Derived
 * constructors fill it with one AddColumn call per column.
 */
#include "database/KovaDbTableBase.h"

namespace brelam::kova
{

std::string CKovaDbTableBase::GetFieldValue(const std::string&)
{
    // A plain table has no result to search; the query class overrides this.
    return std::string();
}

void CKovaDbTableBase::NullAllColumns()
{
    for (CKovaDbTypeBase* column : columns)
        column->setAsNull();
}

std::string CKovaDbTableBase::DumpColumns() const
{
    std::string dump;
    for (const CKovaDbTypeBase* column : columns)
        dump += column->name.str() + " : " + column->ToSqlLiteral().str() + "\n";
    return dump;
}

CKovaDbTypeBase& CKovaDbTableBase::AddColumn(CKovaDbTypeBase& column, const char* name, std::int32_t tag,
                                             std::int32_t secondTag)
{
    column.name = name;
    column.tag = tag;
    column.secondTag = secondTag;
    // Only the address is stored, so the column must live as long as the table.
    columns.push_back(&column);
    return column;
}

} // namespace brelam::kova
