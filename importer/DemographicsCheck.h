#pragma once
// The demographics step of an import run: before an object is delivered, the operator confirms or corrects its
// patient in the demographics dialog, once per patient of the run; the run remembers the answer and applies it
// to the patient's later objects without asking again.
//
//   DemographicsDecisions decisions;                         // one per run, on the import thread
//   ...
//   if (!CheckDemographics(dialog, decisions, *dataSet, connection, path))
//       ...                                                  // refused: the path counts as failed
//
// A patient is known to the run by its patient key (the Patient ID, else the name, else the study UID) together
// with the name and birth date the file carries: an answer is reused only for an object that matches all
// three, so two patients who share an ID, or a file whose name or birth date disagrees with an earlier one,
// are asked about again (the earlier answer named as a hint, New Info starting from the file). A correction is written
// into every later object of the patient; after USE CURRENT they are delivered as they are.

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dicomkit/DcElemList.h"

namespace brelam::kova
{

class CKovaDbConnection;
class CVantorDlg;

struct DemographicsRecord
{
    std::string patientName;      // (0010,0010)
    std::string patientId;        // (0010,0020)
    std::string birthDate;        // (0010,0030)
    std::string institutionName;  // (0008,0080)
    std::string studyInstanceUid; // (0020,000D)
};

// The patient key of a record: its patient ID, or its name when that is empty, or its study UID; empty when
// all three are.
std::string PatientKeyOf(const DemographicsRecord& record);

// One answer of the operator: the values to write, or (USE CURRENT) the object's own values kept.
struct DemographicsDecision
{
    DemographicsRecord values; // what was decided; for USE CURRENT the record of the file that was asked about
    bool useCurrent = false;
};

// The operator's answers of one run, by what the files carried.
class DemographicsDecisions
{
public:
    // The answer for an object that carries this record: same patient key, name and birth date; null if none.
    const DemographicsDecision* Find(const DemographicsRecord& asRead) const;
    // The latest answer for the record's patient key whatever the name and birth date; null if none.
    const DemographicsDecision* FindEarlier(const DemographicsRecord& asRead) const;
    void Remember(const DemographicsRecord& asRead, const DemographicsDecision& decision);
    std::size_t size() const { return m_decided.size(); }
    void clear();

private:
    using Key = std::tuple<std::string, std::string, std::string>; // patient key, name, birth date
    static Key KeyOf(const DemographicsRecord& record);

    std::map<Key, DemographicsDecision> m_decided;
    std::map<std::string, DemographicsDecision> m_latestByPatientKey;
};

// The five elements as text (first value, read in the data set's character set as UTF-8, cut to their lengths,
// trimmed); a missing element reads as empty.
DemographicsRecord ReadDemographics(const DcElemList& dataSet);
// Writes birth date, patient ID, patient name and institution name, each replacing its element, in the data set's
// own character set; the study UID is not written. When the set cannot hold one of them, nothing is written and
// DicomTextRefused says which value and which set.
void ApplyDemographics(const DemographicsRecord& record, DcElemList& dataSet);

// The four values ApplyDemographics writes, in its order: the element, its name for a message, the record's text.
struct DemographicsField
{
    DcTag tag;
    const char* name;
    const std::string* value;
};
std::vector<DemographicsField> DemographicsFields(const DemographicsRecord& record);

// True: deliver the object (possibly changed); false: do not. Runs on the import thread; the dialog opens
// modally there, owned by the main dialog. A refusal sets CancelCurrentImport or CancelAllImports; once
// CancelAllImports is set, every patient not yet decided is refused without a dialog.
bool CheckDemographics(CVantorDlg* dialog, DemographicsDecisions& decisions, DcElemList& dataSet,
                       CKovaDbConnection* connection, const std::string& path);

} // namespace brelam::kova
