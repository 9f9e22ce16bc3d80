#pragma once
// Typed columns: a kit value that also knows its column name (also the result field's and the stored
// procedure parameter's name), the DICOM element that fills it and how it reads as an SQL literal in log text.
//
//   CKovaDbString lastName;        // NULL until set
//   lastName.SetText("O'Brien");
//   lastName.ToSqlLiteral();       // 'O''Brien'  (for DumpColumns only; values reach SQL as parameters)

#include <cstdint>
#include <string>

#include "platform/sqlkit/SqlKit.h"

class DcElemList;
struct DcDate;
struct DcTime;
struct DcDateTime;

namespace brelam::kova
{

class DicomCharset;

// The text without leading and trailing white space.
inline std::string Trimmed(const std::string& text)
{
    return SAString(text).TrimLeft().TrimRight().str();
}

// A column's value, with NULL read as 0, the empty text or false (a fetched row's NULLs never throw).
inline std::int32_t IntOrZero(const SAValue& value)
{
    return value.isNull() ? 0 : value.asLong();
}
inline std::string TextOrEmpty(const SAValue& value)
{
    return value.isNull() ? std::string() : value.asString().str();
}
inline bool BoolOrFalse(const SAValue& value)
{
    return !value.isNull() && value.asBool();
}

class CKovaDbTypeBase : public SAValue
{
public:
    explicit CKovaDbTypeBase(SADataType_t type) : SAValue(type) {}
    CKovaDbTypeBase(const CKovaDbTypeBase&) = delete;
    ~CKovaDbTypeBase() override = default;

    // Assignment takes another value's data type, value and NULL state; name and tags stay.
    using SAValue::operator=;
    CKovaDbTypeBase& operator=(const CKovaDbTypeBase& other)
    {
        SAValue::operator=(other);
        return *this;
    }

    // Text types: the text with every "'" doubled, in single quotes; other types bare (empty for NULL).
    virtual SAString ToSqlLiteral() const;

    // Not NULL afterwards.
    void SetText(const char* text) { setAsString(SAString(text)); }
    // Year, month and day from the date; hour, minute and whole seconds from the time.
    void SetDateAndTime(const DcDate& date, const DcTime& time);
    void SetDicomDateTime(const DcDateTime& dateTime);

    // The DICOM read rule for this column; false when the value could not be read (the column is then left as
    // the rule says). A column without a tag, or whose element is absent, reads as done. Texts are taken from
    // the data set's character set into UTF-8, the encoding of every database connection.
    bool ReadFromDicom(DcElemList& list, const DicomCharset& charset);
    bool ReadFromDicom(DcElemList& list);

    SAString name;
    std::int32_t tag = -1;       // group << 16 | element, or -1
    std::int32_t secondTag = -1; // the time element of a date column, the date element of a time column
};

class CKovaDbInt : public CKovaDbTypeBase
{
public:
    CKovaDbInt() : CKovaDbTypeBase(SA_dtLong) {}
    using CKovaDbTypeBase::operator=;
};

class CKovaDbDouble : public CKovaDbTypeBase
{
public:
    CKovaDbDouble() : CKovaDbTypeBase(SA_dtDouble) {}
    using CKovaDbTypeBase::operator=;
};

class CKovaDbString : public CKovaDbTypeBase
{
public:
    CKovaDbString() : CKovaDbTypeBase(SA_dtString) {}
    using CKovaDbTypeBase::operator=;
    // The stored text, NULL or not, with "'" doubled, in single quotes.
    SAString ToSqlLiteral() const override;
};

class CKovaDbDateTime : public CKovaDbTypeBase
{
public:
    CKovaDbDateTime() : CKovaDbTypeBase(SA_dtDateTime) {}
    using CKovaDbTypeBase::operator=;
    // 'YYYYMMDD HH:MM:00': the seconds always read 00.
    SAString ToSqlLiteral() const override;
};

class CKovaDbBool : public CKovaDbTypeBase
{
public:
    CKovaDbBool() : CKovaDbTypeBase(SA_dtBool) {}
    using CKovaDbTypeBase::operator=;
};

} // namespace brelam::kova
