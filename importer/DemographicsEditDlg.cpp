/*
 * Runs the dialog that settles an object's patient values, moving them between the controls, the
 * members and the archive query. QueryPatients and TakeRow change only members, so a handler first
 * calls UpdateData(TRUE) to fetch what was typed and afterwards UpdateData(FALSE) to show the
 * result. OnOK closes only after its checks pass, while USE CURRENT goes round them. The caller
 * reads the outcome from useCurrent and the new values, and a refusal from the two global cancel
 * flags.
 */
#include "importer/DemographicsEditDlg.h"

#include <boost/algorithm/string/trim.hpp>

#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "database/KovaDbConnection.h"
#include "database/KovaDbPatients.h"
#include "importer/VantorGlobals.h"
#include "importer/VantorIds.h"
#include "importer/VantorResources.h"

namespace brelam::kova
{

namespace
{

// A null birth date reads as no date rather than as a made-up one.
std::string BirthDateText(const CKovaDbDateTime& birthDate)
{
    if (birthDate.isNull())
        return {};
    const SADateTime date = birthDate.asDateTime();
    CString text;
    // Year, month and day without separators, as a DICOM date is written: 5 March 1970 becomes
    // 19700305. TakeRow can therefore copy the list text straight into the new birth date.
    text.Format("%04d%02d%02d", date.GetYear(), date.GetMonth(), date.GetDay());
    return text;
}

// The hint that names an earlier answer for the same patient ID.
std::string EarlierAnswerText(const DemographicsRecord& earlier)
{
    return "Earlier answer for this Patient ID: " + earlier.patientId + "  " + earlier.patientName + "  " +
           earlier.birthDate + "  " + earlier.institutionName;
}

} // namespace

// The separators are tried in this order, wherever they stand: "VAN DYK^ANNA" gives "VAN DYK",
// because "^" is sought before the space. A leading separator, as in "^ANNA", returns the whole
// name, so the result is empty only for an empty name.
std::string QueryLastName(const std::string& name)
{
    for (char separator : {'^', ' ', ','})
    {
        const auto at = name.find(separator);
        if (at != std::string::npos)
            return at == 0 ? name : name.substr(0, at);
    }
    return name;
}

// The comma expression registers the resources before the base class receives the template ID. The
// earlier answer is turned into text here, so the pointer is not needed after construction.
CDemographicsEditDlg::CDemographicsEditDlg(CWnd* parent, const DemographicsRecord& record,
                                           CKovaDbConnection* connection, const DemographicsRecord* earlier,
                                           DicomCharset fileCharset)
    : CDialog((RegisterVantorResources(), UINT(IDD_DEMOGRAPHICS_EDIT)), parent), connection(connection),
      currentId(record.patientId), currentName(record.patientName), currentBirthDate(record.birthDate),
      currentInstitution(record.institutionName), newId(record.patientId), newName(record.patientName),
      newBirthDate(record.birthDate), newInstitution(record.institutionName),
      earlierAnswer(earlier ? EarlierAnswerText(*earlier) : std::string()), fileCharset(std::move(fileCharset))
{
    MapCommand(BN_CLICKED, IDC_DEMO_QUERY_DB, &CDemographicsEditDlg::OnQueryDb);
    MapNotify(NM_DBLCLK, IDC_DEMO_QUERY_LIST, &CDemographicsEditDlg::OnPatientDoubleClick);
    MapCommand(BN_CLICKED, IDC_DEMO_USE_CURRENT, &CDemographicsEditDlg::OnUseCurrent);
    MapCommand(BN_CLICKED, IDC_DEMO_CANCEL_ALL, &CDemographicsEditDlg::OnCancelAllImports);
}

// Current and new values make the same trip through the controls, so NewValuesUnchanged compares
// like with like.
void CDemographicsEditDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_DEMO_CURRENT_ID, currentId);
    DDX_Text(pDX, IDC_DEMO_CURRENT_NAME, currentName);
    DDX_Text(pDX, IDC_DEMO_CURRENT_DOB, currentBirthDate);
    DDX_Text(pDX, IDC_DEMO_CURRENT_INSTITUTION, currentInstitution);
    DDX_Text(pDX, IDC_DEMO_NEW_ID, newId);
    DDX_Text(pDX, IDC_DEMO_NEW_NAME, newName);
    DDX_Text(pDX, IDC_DEMO_NEW_DOB, newBirthDate);
    DDX_Text(pDX, IDC_DEMO_NEW_INSTITUTION, newInstitution);
    DDX_Control(pDX, IDC_DEMO_QUERY_LIST, queryList);
}

BOOL CDemographicsEditDlg::OnInitDialog()
{
    // The base call has to come first: its data exchange attaches queryList to the control that
    // the next lines set up.
    CDialog::OnInitDialog();
    queryList.SetExtendedStyle(queryList.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    queryList.SetBkColor(QueryListColour);
    queryList.SetTextBkColor(QueryListColour);
    queryList.InsertColumn(0, "PID", LVCFMT_CENTER, 140);
    queryList.InsertColumn(1, "Name", LVCFMT_CENTER, 300);
    queryList.InsertColumn(2, "DOB", LVCFMT_CENTER, 100);
    SetDlgItemText(IDC_DEMO_EARLIER_ANSWER, earlierAnswer.c_str());
    // The New Info fields keep the file's values until the operator acts; only the list shows this query.
    QueryPatients();
    if (!connection)
        if (CWnd* queryButton = GetDlgItem(IDC_DEMO_QUERY_DB))
            queryButton->EnableWindow(FALSE);
    // Flags left by a previous dialog must not count as this one's answer.
    CancelAllImports = false;
    CancelCurrentImport = false;
    return TRUE;
}

// Searches by the newName member, so a caller must fetch the typed text first.
void CDemographicsEditDlg::QueryPatients()
{
    queryList.DeleteAllItems();
    if (!connection)
        return;
    // Without a last name the query would list every patient of the archive.
    const std::string lastName = QueryLastName(newName);
    if (!lastName.empty() && connection->EnsureConnected(true))
    {
        try
        {
            CKovaDbTableQuery_Patients patients(connection);
            patients.LastName.SetText(lastName.c_str());
            if (patients.Select())
                for (int row = 0; patients.FetchRow(true); ++row)
                {
                    CString name;
                    // Joined in the order of a DICOM person name, with the empty parts kept: no
                    // middle name gives DOE^JOHN^^.
                    name.Format("%s^%s^%s^", patients.LastName.asString().c_str(),
                                patients.FirstName.asString().c_str(), patients.MiddleName.asString().c_str());
                    queryList.InsertItem(row, patients.Patient_id_dicom.asString().c_str());
                    queryList.SetItemText(row, 1, name.c_str());
                    queryList.SetItemText(row, 2, BirthDateText(patients.BirthDate).c_str());
                }
            patients.Close();
        }
        catch (...)
        {
            LogCurrentException();
        }
    }
    if (queryList.GetItemCount() == 1)
    {
        TakeRow(0);
        return;
    }
    // With no match or several, the operator has to choose: OnOK refuses the emptied ID. The name
    // and institution stay as they were.
    newId.Empty();
    newBirthDate.Empty();
}

void CDemographicsEditDlg::TakeRow(int row)
{
    newId = queryList.GetItemText(row, 0);
    newName = queryList.GetItemText(row, 1);
    newBirthDate = queryList.GetItemText(row, 2);
}

void CDemographicsEditDlg::OnQueryDb()
{
    UpdateData(TRUE);
    QueryPatients();
    UpdateData(FALSE);
}

// The typed values are fetched first, or UpdateData(FALSE) would put back an older institution,
// which TakeRow does not set. The item index is -1 when the click hits no row, hence the range
// test.
void CDemographicsEditDlg::OnPatientDoubleClick(NMHDR* header, LRESULT* result)
{
    UpdateData(TRUE);
    const int row = reinterpret_cast<NMITEMACTIVATE*>(header)->iItem;
    if (row >= 0 && row < queryList.GetItemCount())
        TakeRow(row);
    UpdateData(FALSE);
    *result = 0;
}

bool CDemographicsEditDlg::NewValuesUnchanged() const
{
    return newId == currentId && newName == currentName && newBirthDate == currentBirthDate &&
           newInstitution == currentInstitution;
}

void CDemographicsEditDlg::OnOK()
{
    UpdateData(TRUE);
    // The first press on untouched values only proposes. If the single match turns DOE^JOHN into
    // DOE^JOHN^^, the values now differ and the next press can go on to the checks below.
    if (NewValuesUnchanged())
    {
        QueryPatients();
        UpdateData(FALSE);
        return;
    }
    // An empty ID would be written into the image and stored as a patient without an identity.
    if (boost::algorithm::trim_copy(std::string(newId)).empty())
    {
        MessageBox("The new Patient ID is empty. Type a Patient ID, double-click a patient in the DB Query "
                   "list, or press USE CURRENT.",
                   nullptr, MB_OK);
        return;
    }
    if (!NewValuesFitTheFile())
        return;
    CDialog::OnOK();
}

// Builds each element and drops it again, only to learn whether NewTextElement refuses it.
// ApplyDemographics makes the same call later, when the operator can no longer correct the value.
// The first refusal ends the test, so one box appears at a time.
bool CDemographicsEditDlg::NewValuesFitTheFile()
{
    DemographicsRecord values;
    values.patientId = newId;
    values.patientName = newName;
    values.birthDate = newBirthDate;
    values.institutionName = newInstitution;
    for (const DemographicsField& field : DemographicsFields(values))
    {
        try
        {
            NewTextElement(field.tag, *field.value, fileCharset);
        }
        catch (const DicomTextRefused& refused)
        {
            MessageBox(("The new " + std::string(field.name) + " \"" + *field.value +
                        "\" cannot be written into the file: " + refused.what() + ". Change it, or press USE CURRENT.")
                           .c_str(),
                       nullptr, MB_OK);
            return false;
        }
    }
    return true;
}

void CDemographicsEditDlg::OnUseCurrent()
{
    useCurrent = 1;
    // Calls the base class, not this class's OnOK, which would hold the dialog open because
    // nothing was changed.
    CDialog::OnOK();
}

void CDemographicsEditDlg::OnCancel()
{
    CancelAllImports = false;
    CancelCurrentImport = true;
    CDialog::OnCancel();
}

void CDemographicsEditDlg::OnCancelAllImports()
{
    CancelAllImports = true;
    CancelCurrentImport = false;
    // The base class again: this class's OnCancel would reset CancelAllImports and turn the
    // refusal into one for the current import.
    CDialog::OnCancel();
}

} // namespace brelam::kova
