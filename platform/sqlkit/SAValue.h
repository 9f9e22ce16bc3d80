#pragma once
// The kit's values: result fields, procedure parameters and the database layer's typed columns are all one
// closed variant with a data type and a NULL mark.
//
//   SAValue value(SA_dtLong);      // starts NULL
//   value.setAsLong(42);           // not NULL any more
//   value.asString();              // "42"
//   value.setAsString("42a");      // the data type follows the setter: now a string
//   value.asLong();                // raises SAException: not a number
//
// The NULL mark and the stored value are separate: setAsNull keeps what was stored, so a table can mark its
// columns NULL and still show what they last held.

#include <cstdint>
#include <string>
#include <variant>

#include "platform/sqlkit/SADateTime.h"
#include "platform/sqlkit/SAString.h"

enum SADataType_t
{
    SA_dtUnknown,
    SA_dtBool,
    SA_dtLong, // signed 32-bit
    SA_dtDouble,
    SA_dtDateTime,
    SA_dtString,
    SA_dtLongChar, // long text
    SA_dtCLob,     // character large object
    SA_dtBytes,
};

// True for the three text types.
bool SAIsTextType(SADataType_t type);

class SAValueRead
{
public:
    explicit SAValueRead(SADataType_t type = SA_dtUnknown);
    SAValueRead(const SAValueRead&) = default;
    virtual ~SAValueRead() = default;

    SADataType_t DataType() const { return m_type; }
    bool isNull() const { return m_null; }

    // The value as text; empty for NULL. Long: decimal; double: up to 15 significant digits; bool: 1 or 0;
    // date-time: YYYY-MM-DD HH:MM:SS.
    SAString asString() const;
    // Signed 32-bit; 0 for NULL. Text that is no number (or does not fit) raises SAException.
    std::int32_t asLong() const;
    double asDouble() const;
    bool asBool() const;
    // Text must read as YYYY-MM-DD[ HH:MM:SS[.fraction]] or YYYYMMDD[ HH:MM:SS]; other types raise.
    SADateTime asDateTime() const;

    // The stored text of a text value, NULL or not (empty for other types).
    const std::string& StoredText() const;

protected:
    SAValueRead& operator=(const SAValueRead&) = default;

    using Storage = std::variant<std::monostate, bool, std::int32_t, double, SADateTime, std::string>;
    static const Storage& StorageOf(const SAValueRead& value) { return value.m_value; }

    SADataType_t m_type;
    bool m_null = true;
    Storage m_value;
};

class SAValue : public SAValueRead
{
public:
    explicit SAValue(SADataType_t type = SA_dtUnknown) : SAValueRead(type) {}
    SAValue(const SAValue&) = default;

    // Copies data type, value and NULL state, nothing else of the object.
    SAValue& operator=(const SAValueRead& other)
    {
        m_type = other.DataType();
        m_null = other.isNull();
        m_value = StorageOf(other);
        return *this;
    }
    SAValue& operator=(const SAValue& other) { return *this = static_cast<const SAValueRead&>(other); }

    void setAsNull() { m_null = true; }
    void setAsBool(bool value) { Set(SA_dtBool, value); }
    void setAsLong(std::int32_t value) { Set(SA_dtLong, value); }
    void setAsDouble(double value) { Set(SA_dtDouble, value); }
    void setAsDateTime(const SADateTime& value) { Set(SA_dtDateTime, value); }
    void setAsString(const SAString& value) { Set(SA_dtString, value.str()); }
    void setAsLongChar(const SAString& value) { Set(SA_dtLongChar, value.str()); }
    void setAsBytes(const std::string& value) { Set(SA_dtBytes, value); }

private:
    template <typename T> void Set(SADataType_t type, T value)
    {
        m_type = type;
        m_value = std::move(value);
        m_null = false;
    }
};

// A column of the current result row.
class SAField : public SAValue
{
public:
    SAField(SAString name, SADataType_t type) : SAValue(type), m_name(std::move(name)), m_fieldType(type) {}

    const SAString& Name() const { return m_name; }
    SADataType_t FieldType() const { return m_fieldType; }

private:
    SAString m_name;
    SADataType_t m_fieldType;
};

enum SAParamDirType_t
{
    SA_ParamInput,
    SA_ParamInputOutput,
    SA_ParamOutput,
    SA_ParamReturn,
};

// A parameter of a stored procedure (named, described by the server) or a "?" marker of a statement.
class SAParam : public SAValue
{
public:
    SAParam(SAString name, SAParamDirType_t direction, SADataType_t type)
        : SAValue(type), m_name(std::move(name)), m_direction(direction)
    {
    }
    using SAValue::operator=;

    const SAString& Name() const { return m_name; }
    SAParamDirType_t ParamDirType() const { return m_direction; }

private:
    SAString m_name;
    SAParamDirType_t m_direction;
};
