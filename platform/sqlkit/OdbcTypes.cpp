/*
 * Converts kit values to and from the raw buffers that ODBC binds as parameters, and maps type
 * codes between the two sides. On the way in, MakeParameterBuffer picks a kit type, converts the
 * value to it, derives the C type and stores the bytes with an indicator. On the way out,
 * ReadParameterBuffer switches on the same C type to turn those bytes back into a value. The two
 * switches must therefore agree on the layout stored for each C type. Nothing is kept between
 * calls.
 */
#include "platform/sqlkit/OdbcTypes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/sqlkit/SAException.h"

namespace
{

// SQL Server's own types that FreeTDS reports.
constexpr SQLSMALLINT SqlServerXml = -152;
constexpr SQLSMALLINT SqlServerTime2 = -154;

// Text that an output parameter may bring back when the server did not say how long it can be.
constexpr SQLULEN DefaultOutputTextSize = 8000;
// 1 << 20 is 1,048,576. A described size above this is not clipped to it: the buffer falls back to
// DefaultOutputTextSize instead.
constexpr SQLULEN MaximumOutputTextSize = 1 << 20;

// Used when the server described nothing, so the kit type alone decides. Strings and values of
// unknown type leave the switch and go as SQL_VARCHAR.
SQLSMALLINT DefaultSqlType(SADataType_t type)
{
    switch (type)
    {
    case SA_dtBool:
        return SQL_BIT;
    case SA_dtLong:
        return SQL_INTEGER;
    case SA_dtDouble:
        return SQL_DOUBLE;
    case SA_dtDateTime:
        return SQL_TYPE_TIMESTAMP;
    case SA_dtLongChar:
    case SA_dtCLob:
        return SQL_LONGVARCHAR;
    case SA_dtBytes:
        return SQL_VARBINARY;
    case SA_dtString:
    case SA_dtUnknown:
        break;
    }
    return SQL_VARCHAR;
}

// Sizes the buffer to exactly one T and copies the bytes in. The caller names T where the kit type
// differs from what the driver expects, such as unsigned char for SQL_C_BIT, and
// ReadParameterBuffer has to load the same T.
template <typename T> void StoreScalar(OdbcParameterBuffer& buffer, const T& value)
{
    buffer.data.resize(sizeof(T));
    std::memcpy(buffer.data.data(), &value, sizeof(T));
    buffer.indicator = sizeof(T);
}

// Copies no more bytes than the buffer holds; whatever a shorter buffer leaves uncovered stays
// zero from the initialiser.
template <typename T> T LoadScalar(const OdbcParameterBuffer& buffer)
{
    T value{};
    std::memcpy(&value, buffer.data.data(), std::min(sizeof(T), buffer.data.size()));
    return value;
}

// The fraction counts nanoseconds, and digits says how many decimals of a second survive. With
// digits 3 the unit becomes 1,000,000, so 123,456,789 is cut to 123,000,000; with digits 0 the
// whole fraction goes.
SQL_TIMESTAMP_STRUCT ToTimestamp(const SADateTime& value, SQLSMALLINT digits)
{
    SQL_TIMESTAMP_STRUCT stamp = {};
    stamp.year = static_cast<SQLSMALLINT>(value.GetYear());
    stamp.month = static_cast<SQLUSMALLINT>(value.GetMonth());
    stamp.day = static_cast<SQLUSMALLINT>(value.GetDay());
    stamp.hour = static_cast<SQLUSMALLINT>(value.GetHour());
    stamp.minute = static_cast<SQLUSMALLINT>(value.GetMinute());
    stamp.second = static_cast<SQLUSMALLINT>(value.GetSecond());
    // A fraction finer than the column takes is cut, or the driver refuses the value (22008).
    long unit = 1000000000;
    for (SQLSMALLINT i = 0; i < digits && i < 9; ++i)
        unit /= 10;
    stamp.fraction = static_cast<SQLUINTEGER>((value.Fraction() / unit) * unit);
    return stamp;
}

// The value in the kit type the buffer is bound as (an input/output parameter's own value may differ).
SAValue ConvertedTo(const SAValueRead& value, SADataType_t type)
{
    // The empty value already carries the target type, so a null returns here and still tells the
    // caller which type to bind.
    SAValue converted(type);
    if (value.isNull())
        return converted;
    switch (type)
    {
    case SA_dtBool:
        converted.setAsBool(value.asBool());
        break;
    case SA_dtLong:
        converted.setAsLong(value.asLong());
        break;
    case SA_dtDouble:
        converted.setAsDouble(value.asDouble());
        break;
    case SA_dtDateTime:
        converted.setAsDateTime(value.asDateTime());
        break;
    case SA_dtBytes:
        converted.setAsBytes(value.asString().str());
        break;
    case SA_dtString:
    case SA_dtLongChar:
    case SA_dtCLob:
    case SA_dtUnknown:
        converted.setAsString(value.asString());
        break;
    }
    return converted;
}

} // namespace

// Decides both how result columns are read and how output parameters are bound. Exact decimals
// become doubles, dates and times share one kit type, and a code not listed is handled as text.
SADataType_t KitTypeOfSqlType(SQLSMALLINT sqlType)
{
    switch (sqlType)
    {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        return SA_dtLong;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return SA_dtDouble;
    case SQL_BIT:
        return SA_dtBool;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SqlServerTime2:
        return SA_dtDateTime;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case SqlServerXml:
        return SA_dtLongChar;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return SA_dtBytes;
    default:
        return SA_dtString;
    }
}

SQLSMALLINT CTypeOfKitType(SADataType_t type)
{
    switch (type)
    {
    case SA_dtBool:
        return SQL_C_BIT;
    case SA_dtLong:
        return SQL_C_SLONG;
    case SA_dtDouble:
        return SQL_C_DOUBLE;
    case SA_dtDateTime:
        return SQL_C_TYPE_TIMESTAMP;
    case SA_dtBytes:
        return SQL_C_BINARY;
    case SA_dtString:
    case SA_dtLongChar:
    case SA_dtCLob:
    case SA_dtUnknown:
        break;
    }
    return SQL_C_CHAR;
}

// The C type follows the kit type while the SQL type follows the description, so the two may
// differ: a long given for an input parameter described as SQL_VARCHAR is bound as SQL_C_SLONG and
// the driver converts it. The switch then replaces the described column size wherever the C type
// fixes it.
OdbcParameterBuffer MakeParameterBuffer(const SAValueRead& value, SQLSMALLINT ioType, SQLSMALLINT describedType,
                                        SQLULEN describedSize, SQLSMALLINT describedDigits)
{
    OdbcParameterBuffer buffer;
    buffer.ioType = ioType;
    const bool returnsValue = ioType != SQL_PARAM_INPUT;
    // Only a parameter that brings something back takes the described type. A plain input keeps
    // the type of its own value, even when the server described another.
    const SADataType_t boundType =
        returnsValue && describedType != 0 ? KitTypeOfSqlType(describedType) : value.DataType();
    const SAValue bound = ConvertedTo(value, boundType);

    buffer.cType = CTypeOfKitType(boundType);
    buffer.sqlType = describedType != 0 ? describedType : DefaultSqlType(boundType);
    buffer.decimalDigits = describedDigits;
    buffer.columnSize = describedSize;

    switch (buffer.cType)
    {
    case SQL_C_BIT:
        StoreScalar<unsigned char>(buffer, bound.asBool() ? 1 : 0);
        buffer.columnSize = 1;
        break;
    case SQL_C_SLONG:
        StoreScalar<SQLINTEGER>(buffer, bound.asLong());
        buffer.columnSize = 10;
        break;
    case SQL_C_DOUBLE:
        StoreScalar<SQLDOUBLE>(buffer, bound.asDouble());
        buffer.columnSize = 15;
        break;
    case SQL_C_TYPE_TIMESTAMP:
    {
        const SQLSMALLINT digits = describedType != 0 ? describedDigits : 0;
        StoreScalar(buffer, ToTimestamp(bound.isNull() ? SADateTime() : bound.asDateTime(), digits));
        buffer.decimalDigits = digits;
        // This is the length of the timestamp written as text: 19 characters down to the seconds,
        // plus a point and the decimals. Three digits give 23.
        buffer.columnSize = digits > 0 ? 20 + static_cast<SQLULEN>(digits) : 19;
        break;
    }
    default:
    {
        const std::string& text = bound.StoredText();
        SQLULEN capacity = text.size();
        if (returnsValue)
        {
            // Room for returned text: a described size of 50 gives 255, 4000 gives 4000, and 0 or
            // an oversized one gives 8000. The next step raises this further if the value going in
            // is longer.
            const SQLULEN expected = describedSize > 0 && describedSize <= MaximumOutputTextSize
                                         ? std::max<SQLULEN>(describedSize, 255)
                                         : DefaultOutputTextSize;
            capacity = std::max(capacity, expected);
        }
        // The extra byte holds the terminator the driver writes after character data.
        // ReadParameterBuffer subtracts it again to get the capacity.
        buffer.data.assign(capacity + 1, '\0');
        std::memcpy(buffer.data.data(), text.data(), text.size());
        buffer.indicator = static_cast<SQLLEN>(text.size());
        // Covers the text as well as the description, and stays at 1 for an empty text with no
        // described size.
        buffer.columnSize = std::max<SQLULEN>({describedSize, text.size(), 1});
        break;
    }
    }
    // Must come after the switch, which has just set the indicator to a length. The data keeps its
    // size, so an output parameter that goes in as null still has room for what comes back.
    if (bound.isNull())
        buffer.indicator = SQL_NULL_DATA;
    return buffer;
}

// Call it only when the driver has finished writing, since the indicator decides everything here:
// null, a length, or no known length.
void ReadParameterBuffer(const OdbcParameterBuffer& buffer, SAValue& into)
{
    if (buffer.indicator == SQL_NULL_DATA)
    {
        into.setAsNull();
        return;
    }
    switch (buffer.cType)
    {
    case SQL_C_BIT:
        into.setAsBool(LoadScalar<unsigned char>(buffer) != 0);
        break;
    case SQL_C_SLONG:
        into.setAsLong(LoadScalar<SQLINTEGER>(buffer));
        break;
    case SQL_C_DOUBLE:
        into.setAsDouble(LoadScalar<SQLDOUBLE>(buffer));
        break;
    case SQL_C_TYPE_TIMESTAMP:
    {
        const auto stamp = LoadScalar<SQL_TIMESTAMP_STRUCT>(buffer);
        into.setAsDateTime(SADateTime(stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second,
                                      static_cast<long>(stamp.fraction)));
        break;
    }
    default:
    {
        const std::size_t capacity = buffer.data.empty() ? 0 : buffer.data.size() - 1;
        // Null was handled above, so a negative indicator here means the driver gave no length, as
        // with SQL_NO_TOTAL, and the terminator marks the end.
        const std::size_t length = buffer.indicator < 0
                                       ? std::strlen(buffer.data.data())
                                       : std::min(static_cast<std::size_t>(buffer.indicator), capacity);
        // The indicator reports the full length even when the driver had to cut the data. With a
        // capacity of 255 and an indicator of 300 this raises an error rather than handing back
        // the first 255 bytes as if they were all.
        if (buffer.indicator >= 0 && static_cast<std::size_t>(buffer.indicator) > capacity)
            throw SAException(
                SAString("output parameter longer than its buffer (" + std::to_string(buffer.indicator) + " bytes)"));
        if (buffer.cType == SQL_C_BINARY)
            into.setAsBytes(std::string(buffer.data.data(), length));
        else
            into.setAsString(SAString(buffer.data.data(), length));
        break;
    }
    }
}
