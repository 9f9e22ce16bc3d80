#pragma once
// The archive's patients. The name columns are split from Patient's Name by FromDicom.

#include <string>

#include "database/KovaDbTableQueryBase.h"

namespace brelam::kova
{

class CKovaDbTable_Patients : public virtual CKovaDbTableBase
{
public:
    CKovaDbTable_Patients();
    const char* GetTableName() const override { return "Patients"; }
    // The base read, then Patient ID trimmed (empty text, not NULL, when absent) and the name split; false
    // when Patient's Name is absent or unreadable (the name columns then stay NULL).
    int FromDicom(DcElemList* list) override;

    // "Prefix First Middle Last, Suffix", each part and its separator only when the part is not empty.
    std::string GetFullName() const;

    CKovaDbInt Patient_ID;
    CKovaDbString Patient_id_dicom;
    CKovaDbString PrefixName;
    CKovaDbString FirstName;
    CKovaDbString MiddleName;
    CKovaDbString LastName;
    CKovaDbString SuffixName;
    CKovaDbDateTime BirthDate;
    CKovaDbString Gender;
};

class CKovaDbTableQuery_Patients : public CKovaDbTableQueryBase, public CKovaDbTable_Patients
{
public:
    explicit CKovaDbTableQuery_Patients(CKovaDbConnection* connection);
};

} // namespace brelam::kova
