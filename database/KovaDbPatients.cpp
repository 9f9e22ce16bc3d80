/*
 * Registers the patient columns and composes a full name from them. AddColumn order is the order
 * in which the inherited query code lists the columns in a select and binds them to procedures;
 * the query class only supplies procedure names and switches.
 */
#include "database/KovaDbPatients.h"

namespace brelam::kova
{

CKovaDbTable_Patients::CKovaDbTable_Patients()
{
    keyColumn = &AddColumn(Patient_ID, "Patient_ID");
    AddColumn(Patient_id_dicom, "Patient_id_dicom", 0x00100020);
    AddColumn(PrefixName, "PrefixName");
    AddColumn(FirstName, "FirstName");
    AddColumn(MiddleName, "MiddleName");
    AddColumn(LastName, "LastName");
    AddColumn(SuffixName, "SuffixName");
    AddColumn(BirthDate, "BirthDate", 0x00100030, 0x00100032);
    AddColumn(Gender, "Gender", 0x00100040);
    NullAllColumns();
}

std::string CKovaDbTable_Patients::GetFullName() const
{
    auto part = [](const CKovaDbString& column) -> const std::string& { return column.StoredText(); };
    std::string name;
    // "Dr", "Ann", no middle name, "Lee" and "Jr" give "Dr Ann Lee, Jr".
    name += part(PrefixName) + (part(PrefixName).empty() ? "" : " ");
    name += part(FirstName) + (part(FirstName).empty() ? "" : " ");
    name += part(MiddleName) + (part(MiddleName).empty() ? "" : " ");
    name += part(LastName);
    name += (part(SuffixName).empty() ? "" : ", ") + part(SuffixName);
    return name;
}

CKovaDbTableQuery_Patients::CKovaDbTableQuery_Patients(CKovaDbConnection* connection)
    : CKovaDbTableQueryBase(connection, "insert_patient", "update_patient")
{
    sessionOnInsert = true;
    sessionOnUpdate = true;
    // Select ignores Gender as a condition but still fetches it.
    whereExclusions = {&Gender};
}

} // namespace brelam::kova
