#pragma once
// What every archive table shares: its typed columns in table order, its key, and filling the columns from a
// DICOM data set and back. Concrete tables derive from it virtually and hold their columns as members.
//
//   class CKovaDbTable_Kova : public virtual CKovaDbTableBase
//   {
//       CKovaDbString dv;
//       CKovaDbTable_Kova() { AddColumn(dv, "dv"); NullAllColumns(); }
//   };

#include <string>
#include <vector>

#include "database/KovaDbTypes.h"

class DcElemList;

namespace brelam::kova
{

class CKovaDbTableBase
{
public:
    virtual ~CKovaDbTableBase() = default;
    // The columns point into the object itself: a copy would point into the original.
    CKovaDbTableBase(const CKovaDbTableBase&) = delete;
    CKovaDbTableBase& operator=(const CKovaDbTableBase&) = delete;

    virtual const char* GetTableName() const = 0;
    virtual std::string GetFieldValue(const std::string& fieldName);
    // Marks every column NULL, then reads each tagged column from the data set; true when no read failed.
    // A null data set reads as nothing, successfully.
    virtual int FromDicom(DcElemList* list);
    // Adds an element for every tagged column that is not NULL, from the column's text (replacing an element
    // of the same tag); false for a null data set.
    virtual int ToDicom(DcElemList* list);

    // Only the NULL mark: the stored values stay.
    void NullAllColumns();
    // "name : literal\n" for every column, for failure messages.
    std::string DumpColumns() const;

    std::vector<CKovaDbTypeBase*> columns; // in table order; members of the derived object, not owned
    CKovaDbTypeBase* keyColumn = nullptr;

protected:
    CKovaDbTableBase() = default;
    CKovaDbTypeBase& AddColumn(CKovaDbTypeBase& column, const char* name, std::int32_t tag = -1,
                               std::int32_t secondTag = -1);
};

} // namespace brelam::kova
