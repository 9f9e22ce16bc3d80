#pragma once
// CDemographicsEditDlg: asks the operator to confirm or correct the patient of an object before it is stored.
// It shows the patient as the file has it ("Current Info"), editable values ("New Info"), and the archive's
// patients of the same last name ("DB Query"), from which a double-click takes one.
//
//   CDemographicsEditDlg question(mainDialog, ReadDemographics(dataSet), connection);
//   if (question.DoModal() == IDOK)
//       ... question.useCurrent ? the file's values : question.newId, newName, newBirthDate, newInstitution
//
// Asked again about a patient ID the run has decided for another name or birth date, the dialog names the earlier
// answer under New Info as a hint; New Info itself starts from the file, so that Enter (MODIFY) never writes one
// patient's identity into another's file.
//
// MODIFY closes only with a value changed, a Patient ID given and every new value one the file's character set can
// hold (a box names the value and the set otherwise); without a change it runs the query again and shows its
// proposal (the single matching patient, or no ID and birth date). The cancel buttons and Esc set
// CancelCurrentImport or CancelAllImports (VantorGlobals.h) and end the dialog with IDCANCEL.

#include "common/DicomCharset.h"
#include "importer/DemographicsCheck.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/TreeCtrl.h"

namespace brelam::kova
{

class CDemographicsEditDlg : public CDialog
{
public:
    // earlier: the run's earlier answer for the same patient ID, shown as a hint; fileCharset: the character set
    // of the data set asked about, in which the new values are to be written.
    CDemographicsEditDlg(CWnd* parent, const DemographicsRecord& record, CKovaDbConnection* connection,
                         const DemographicsRecord* earlier = nullptr, DicomCharset fileCharset = DicomCharset());

    CKovaDbConnection* connection; // not owned; null: no query
    int useCurrent = 0;
    CString currentId, currentName, currentBirthDate, currentInstitution;
    CString newId, newName, newBirthDate, newInstitution;
    CListCtrl queryList;
    std::string earlierAnswer; // the hint's text; empty when there is no earlier answer
    DicomCharset fileCharset;

    // Lists the archive's patients whose last name is the new name's; exactly one fills the new ID, name and
    // birth date, none or several empty the new ID and birth date.
    void QueryPatients();

    static constexpr COLORREF QueryListColour = 15126494;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void OnQueryDb();
    void OnPatientDoubleClick(NMHDR* header, LRESULT* result);
    void OnUseCurrent();
    void OnCancelAllImports();
    bool NewValuesUnchanged() const;
    bool NewValuesFitTheFile();
    void TakeRow(int row);
};

// The last-name part of a patient name as the query uses it: up to the first "^", else the first space, else the
// first comma; the whole name when none occurs or that part is empty.
std::string QueryLastName(const std::string& name);

} // namespace brelam::kova
