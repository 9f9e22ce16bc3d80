// Filling table columns from a DICOM data set and back, and the Patients name split.

#include <cstdio>
#include <memory>
#include <vector>

#include "common/DicomCharset.h"
#include "common/KovaLog.h"
#include "database/KovaDbPatients.h"
#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

namespace
{

constexpr std::size_t PersonNameComponentChars = 64;

// The column as element text: the kit's text, but a date-time as a DICOM date (the kit's "YYYY-MM-DD HH:MM:SS"
// is no value a DA element takes).
std::string DicomText(const CKovaDbTypeBase& column)
{
    if (column.DataType() != SA_dtDateTime)
        return column.asString().str();
    const SADateTime when = column.asDateTime();
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d", when.GetYear(), when.GetMonth(), when.GetDay());
    return text;
}

} // namespace

int CKovaDbTableBase::FromDicom(DcElemList* list)
{
    NullAllColumns();
    if (!list)
        return true;
    list->resetValueCursors();
    const DicomCharset charset = DicomCharset::Of(*list);
    bool allRead = true;
    for (CKovaDbTypeBase* column : columns)
        if (!column->ReadFromDicom(*list, charset))
            allRead = false;
    return allRead;
}

int CKovaDbTableBase::ToDicom(DcElemList* list)
{
    if (!list)
        return false;
    list->resetValueCursors();
    // The database's texts are UTF-8: each goes in as the data set's character set writes it, all or none.
    const DicomCharset charset = DicomCharset::Of(*list);
    std::vector<std::unique_ptr<DcElem>> elements;
    for (const CKovaDbTypeBase* column : columns)
        if (!column->isNull() && column->tag != -1)
        {
            try
            {
                elements.push_back(NewTextElement(static_cast<DcTag>(column->tag), DicomText(*column), charset));
            }
            catch (const DicomTextRefused& refused)
            {
                LogMessage("ERROR: The column %s [%s] cannot be written into the data set: %s", column->name.c_str(),
                           DicomText(*column).c_str(), refused.what());
                return false;
            }
        }
    for (auto& element : elements)
        list->add(element.release());
    return true;
}

int CKovaDbTable_Patients::FromDicom(DcElemList* list)
{
    const int result = CKovaDbTableBase::FromDicom(list);
    Patient_id_dicom.setAsString(Trimmed(Patient_id_dicom.isNull() ? std::string() : Patient_id_dicom.StoredText()));

    DcPersonName name;
    if (!list || list->getValue(DcTag(0x00100010), name, 0) != DC_OK)
        return false;
    // Split again after decoding: in a two-byte set a "^" or "=" byte can be half of a character.
    std::string raw;
    list->getValue(DcTag(0x00100010), raw, 0);
    dcSplitPersonName(DicomCharset::Of(*list).ToUtf8(raw, DicomTextKind::PersonName), name, std::string::npos);
    LastName.setAsString(Utf8Prefix(Trimmed(name.family), PersonNameComponentChars));
    FirstName.setAsString(Utf8Prefix(Trimmed(name.given), PersonNameComponentChars));
    MiddleName.setAsString(Utf8Prefix(name.middle, PersonNameComponentChars));
    PrefixName.setAsString(Utf8Prefix(name.prefix, PersonNameComponentChars));
    SuffixName.setAsString(Utf8Prefix(name.suffix, PersonNameComponentChars));
    return result;
}

} // namespace brelam::kova
