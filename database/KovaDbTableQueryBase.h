#pragma once
// The query side of a table: select by example, fetch into the columns, insert and update through the table's
// stored procedures. Every value reaches the server as a bound parameter.
//
//   CKovaDbTableQuery_Patients patients(connection);
//   patients.Patient_id_dicom.SetText(idFromFile);       // may hold ' % _ [ ; : it is matched literally
//   if (patients.Select())
//       while (patients.FetchRow(true))
//           ...patients.LastName...
//   patients.Close();
//
// Select writes "select <columns> from <table>", then one condition per column that is not NULL, not excluded
// and not empty text: text columns as "<name> like ? ESCAPE '\'" with \ % _ [ escaped in the value (an exact
// match, the database's collation deciding case), other columns as "<name> = ?".

#include <string>
#include <vector>

#include "database/KovaDbQuery.h"
#include "database/KovaDbTableBase.h"

namespace brelam::kova
{

class CKovaDbTableQueryBase : public CKovaDbQuery, public virtual CKovaDbTableBase
{
public:
    CKovaDbTableQueryBase(CKovaDbConnection* connection, const char* insertProcedure, const char* updateProcedure);

    // A table query runs its command only through the operations below.
    bool Execute() override { return false; }
    bool FetchNext() override { return CKovaDbQuery::FetchNext(); }
    virtual bool Select();
    // The next row into the columns of the same names; after the last, nullAllAtEnd marks every column NULL.
    virtual bool FetchRow(bool nullAllAtEnd);
    // The insert procedure with every column but the key and the insert exclusions; the key column takes
    // "RETURN_VALUE". A procedure without a parameter for a column raises SAException.
    virtual bool ExecInsertProc();
    // The update procedure with every column but the update exclusions; true only when a row changed.
    virtual bool ExecUpdateProc();

    // The current result's field of that name (case ignored), as text; empty when there is none.
    std::string GetFieldValue(const std::string& fieldName) override;

    // The text and bound values Select uses (the values in "?" order).
    struct SelectStatement
    {
        std::string text;
        std::vector<SAValue> values;
    };
    SelectStatement BuildSelect() const;

protected:
    std::vector<CKovaDbTypeBase*> updateExclusions;
    std::vector<CKovaDbTypeBase*> insertExclusions;
    std::vector<CKovaDbTypeBase*> whereExclusions;
    std::vector<CKovaDbTypeBase*> fetchExclusions;
    const char* insertProcedureName = nullptr;
    const char* updateProcedureName = nullptr;
    bool sessionOnInsert = false;
    bool sessionOnUpdate = false;

private:
    bool RunProcedure(const char* procedure, const std::vector<CKovaDbTypeBase*>& exclusions, bool skipKey,
                      bool withSession);
};

// A LIKE pattern that matches exactly the text: "\", "%", "_" and "[" escaped with "\".
std::string EscapeLikePattern(const std::string& text);

} // namespace brelam::kova
