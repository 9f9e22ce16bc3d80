#include "database/KovaDbTypes.h"

#include <cstdio>

namespace brelam::kova
{

namespace
{

SAString QuotedLiteral(const std::string& text)
{
    SAString literal(text);
    literal.Replace("'", "''");
    literal.Insert(0, "'");
    literal += "'";
    return literal;
}

} // namespace

SAString CKovaDbTypeBase::ToSqlLiteral() const
{
    if (SAIsTextType(DataType()))
        return QuotedLiteral(asString().str());
    return asString();
}

SAString CKovaDbString::ToSqlLiteral() const
{
    // An output column may hold a number after a procedure call; it then reads as the base literal.
    if (!SAIsTextType(DataType()))
        return CKovaDbTypeBase::ToSqlLiteral();
    return QuotedLiteral(StoredText());
}

SAString CKovaDbDateTime::ToSqlLiteral() const
{
    if (DataType() != SA_dtDateTime)
        return CKovaDbTypeBase::ToSqlLiteral();
    const struct tm fields = std::get<SADateTime>(StorageOf(*this));
    SAString literal;
    literal.Format("'%d%02d%02d %02d:%02d:%02d'", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                   fields.tm_hour, fields.tm_min, 0);
    return literal;
}

} // namespace brelam::kova
