// The DICOM read rule of a column, and the date-time setters from the toolkit's records.

#include <cstdint>
#include <string>

#include "common/DicomCharset.h"
#include "database/KovaDbTypes.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

namespace
{

// PN, UC and UR are left out, so ReadFromDicom takes its default branch for them and the column
// stays untouched.
bool IsTextVr(int vr)
{
    switch (vr)
    {
    case DC_VR_AE:
    case DC_VR_AS:
    case DC_VR_CS:
    case DC_VR_LO:
    case DC_VR_LT:
    case DC_VR_SH:
    case DC_VR_ST:
    case DC_VR_UI:
    case DC_VR_UT:
        return true;
    default:
        return false;
    }
}

// False means a column of another type or a failed read, and only the failed read touches the
// column.
bool ReadText(CKovaDbTypeBase& column, DcElem& elem, const DicomCharset& charset)
{
    if (column.DataType() != SA_dtString)
        return false;
    if (elem.getValueCount() == 0)
        return true; // no value: the column stays NULL
    std::string text;
    const int result = elem.getValue(text, DC_CURSOR);
    // The cursor is put back even when the read failed, so this read does not decide where the
    // next cursor read of the element starts.
    elem.resetValueCursor();
    if (result != DC_OK)
    {
        // An unreadable value gives an empty string, which tells it apart from an element without
        // values.
        column.setAsString("");
        return false;
    }
    column.setAsString(Trimmed(charset.ToUtf8(text, DicomCharset::KindOfVr(elem.getVr()))));
    return true;
}

// A column may draw on two elements, its own tag and secondTag, where -1 means no second one.
// Either may be the date: DA 20240131 with partner TM 134500 gives the same 2024-01-31 13:45:00 as
// the TM element with the DA as partner. Only the column's own element decides success.
bool ReadDateTime(CKovaDbTypeBase& column, DcElem& elem, DcElemList& list)
{
    if (column.DataType() != SA_dtDateTime)
        return false;
    DcElem* partner = column.secondTag == -1 ? nullptr : list.getElem(static_cast<DcTag>(column.secondTag));
    DcDate date;
    DcTime time;
    switch (elem.getVr())
    {
    case DC_VR_DA:
        if (elem.getValue(date, 0) != DC_OK)
            return false;
        if (partner)
            partner->getValue(time, 0); // a bad time leaves midnight
        break;
    case DC_VR_TM:
        if (elem.getValue(time, 0) != DC_OK)
            return false;
        if (partner)
            partner->getValue(date, 0);
        break;
    // DT carries date and time together, so the partner is not consulted.
    default:
    {
        DcDateTime dateTime;
        if (elem.getValue(dateTime, 0) != DC_OK)
            return false;
        column.SetDicomDateTime(dateTime);
        return true;
    }
    }
    column.SetDateAndTime(date, time);
    return true;
}

// The value at the cursor as T; a failed read leaves 0 (not NULL). Floats widen to double, unsigned values
// land in the signed 32-bit long as they are.
template <typename T> bool ReadNumber(CKovaDbTypeBase& column, DcElem& elem, SADataType_t wanted)
{
    if (column.DataType() != wanted)
        return false;
    T value = 0;
    const bool read = elem.getValue(value, DC_CURSOR) == DC_OK;
    // Drops whatever the failed call may have left in value.
    if (!read)
        value = 0;
    // On the long path an unsigned 4294967295 is stored as -1.
    if (wanted == SA_dtDouble)
        column.setAsDouble(static_cast<double>(value));
    else
        column.setAsLong(static_cast<std::int32_t>(value));
    return read;
}

} // namespace

// Seconds are the finest unit passed on.
void CKovaDbTypeBase::SetDateAndTime(const DcDate& date, const DcTime& time)
{
    setAsDateTime(SADateTime(date.year, date.month, date.day, time.hour, time.minute, time.second));
}

void CKovaDbTypeBase::SetDicomDateTime(const DcDateTime& dateTime)
{
    setAsDateTime(
        SADateTime(dateTime.year, dateTime.month, dateTime.day, dateTime.hour, dateTime.minute, dateTime.second));
}

// Works out the character set on each call; a caller filling several columns from one list can do
// that once and use the other overload.
bool CKovaDbTypeBase::ReadFromDicom(DcElemList& list)
{
    return ReadFromDicom(list, DicomCharset::Of(list));
}

bool CKovaDbTypeBase::ReadFromDicom(DcElemList& list, const DicomCharset& charset)
{
    // A column without a DICOM source is no error, and neither is an attribute missing from the
    // list: both return true with the column unchanged.
    if (tag == -1)
        return true;
    DcElem* elem = list.getElem(static_cast<DcTag>(tag));
    if (!elem)
        return true;
    const int vr = elem->getVr();
    if (IsTextVr(vr))
        return ReadText(*this, *elem, charset);
    switch (vr)
    {
    case DC_VR_DA:
    case DC_VR_TM:
    case DC_VR_DT:
        return ReadDateTime(*this, *elem, list);
    // These pass through float, so a DS of 0.1 is stored as about 0.100000001.
    case DC_VR_DS:
    case DC_VR_FL:
    case DC_VR_FD:
        return ReadNumber<float>(*this, *elem, SA_dtDouble);
    case DC_VR_IS:
    case DC_VR_SS:
    case DC_VR_SL:
    case DC_VR_XL:
    case DC_VR_XS:
        return ReadNumber<std::int32_t>(*this, *elem, SA_dtLong);
    case DC_VR_US:
    case DC_VR_UL:
        return ReadNumber<std::uint32_t>(*this, *elem, SA_dtLong);
    default:
        return true; // PN, UC, UR, AT, binary VRs, sequences: not a column's source
    }
}

} // namespace brelam::kova
