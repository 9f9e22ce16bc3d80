/*
 * Decides for an object whether it is delivered and with which patient values. CheckDemographics
 * reads the object's record, looks for an answer already given and opens the dialog only when
 * there is none; a new answer is stored first and then written into the data set. Lookups use the
 * record as the file carried it, so the reading must come before ApplyDemographics changes the
 * data set. The answers live in a DemographicsDecisions object that the caller passes in.
 */
#include "importer/DemographicsCheck.h"

#include <boost/algorithm/string/trim.hpp>

#include "common/DicomCharset.h"
#include "common/KovaLog.h"
#include "importer/DemographicsEditDlg.h"
#include "importer/EditScript.h"
#include "importer/VantorDlg.h"
#include "importer/VantorGlobals.h"

namespace brelam::kova
{

namespace
{

constexpr DcTag PatientNameTag = 0x00100010;
constexpr DcTag PatientIdTag = 0x00100020;
constexpr DcTag BirthDateTag = 0x00100030;
constexpr DcTag InstitutionNameTag = 0x00080080;
constexpr DcTag StudyInstanceUidTag = 0x0020000D;

std::string ReadTrimmed(const DcElemList& dataSet, DcTag tag, std::size_t maxChars)
{
    std::string text;
    ReadElementText(dataSet, tag, maxChars, text);
    boost::algorithm::trim(text);
    return text;
}

} // namespace

std::string PatientKeyOf(const DemographicsRecord& record)
{
    if (!record.patientId.empty())
        return record.patientId;
    if (!record.patientName.empty())
        return record.patientName;
    return record.studyInstanceUid;
}

// The name and birth date stand beside the patient key: ID 123 with DOE^JOHN and ID 123 with
// DOE^JANE give two keys, hence two questions. The institution is left out, so a difference there
// alone does not ask again.
DemographicsDecisions::Key DemographicsDecisions::KeyOf(const DemographicsRecord& record)
{
    return {PatientKeyOf(record), record.patientName, record.birthDate};
}

const DemographicsDecision* DemographicsDecisions::Find(const DemographicsRecord& asRead) const
{
    const auto found = m_decided.find(KeyOf(asRead));
    return found == m_decided.end() ? nullptr : &found->second;
}

const DemographicsDecision* DemographicsDecisions::FindEarlier(const DemographicsRecord& asRead) const
{
    const auto found = m_latestByPatientKey.find(PatientKeyOf(asRead));
    return found == m_latestByPatientKey.end() ? nullptr : &found->second;
}

// Filed under the values read, not the corrected ones: if 123 is corrected to 124, the patient's
// next file still carries 123 and must find this answer. In the second map a newer answer replaces
// the older one for the same patient key.
void DemographicsDecisions::Remember(const DemographicsRecord& asRead, const DemographicsDecision& decision)
{
    m_decided[KeyOf(asRead)] = decision;
    m_latestByPatientKey[PatientKeyOf(asRead)] = decision;
}

void DemographicsDecisions::clear()
{
    m_decided.clear();
    m_latestByPatientKey.clear();
}

DemographicsRecord ReadDemographics(const DcElemList& dataSet)
{
    DemographicsRecord record;
    record.patientName = ReadTrimmed(dataSet, PatientNameTag, 324);
    record.patientId = ReadTrimmed(dataSet, PatientIdTag, 64);
    record.birthDate = ReadTrimmed(dataSet, BirthDateTag, 22);
    record.institutionName = ReadTrimmed(dataSet, InstitutionNameTag, 64);
    record.studyInstanceUid = ReadTrimmed(dataSet, StudyInstanceUidTag, 64);
    return record;
}

void ApplyDemographics(const DemographicsRecord& record, DcElemList& dataSet)
{
    // All four in the data set's own character set, or none.
    const DicomCharset charset = DicomCharset::Of(dataSet);
    // Building and adding are separate loops because NewTextElement can throw: the data set is
    // touched only once all four elements exist, and until then the unique_ptrs free those already
    // built.
    std::vector<std::unique_ptr<DcElem>> elements;
    for (const DemographicsField& field : DemographicsFields(record))
    {
        try
        {
            elements.push_back(NewTextElement(field.tag, *field.value, charset));
        }
        catch (const DicomTextRefused& refused)
        {
            throw DicomTextRefused("the Modify Demographics answer's " + std::string(field.name) + " \"" +
                                       *field.value + "\" cannot be written into it: " + refused.what(),
                                   refused.SetName());
        }
    }
    for (auto& element : elements)
        dataSet.add(element.release());
}

std::vector<DemographicsField> DemographicsFields(const DemographicsRecord& record)
{
    return {{BirthDateTag, "birth date", &record.birthDate},
            {PatientIdTag, "Patient ID", &record.patientId},
            {PatientNameTag, "name", &record.patientName},
            {InstitutionNameTag, "institution", &record.institutionName}};
}

bool CheckDemographics(CVantorDlg* dialog, DemographicsDecisions& decisions, DcElemList& dataSet,
                       CKovaDbConnection* connection, const std::string& path)
{
    const DemographicsRecord asRead = ReadDemographics(dataSet);
    // Without an ID, name or study UID there is nothing to file an answer under.
    if (PatientKeyOf(asRead).empty())
    {
        LogMessage("DEBUG: Skipping non importable file: [%s] ", path.c_str());
        return false;
    }
    // Looked up before the cancel test, so a patient already decided is still delivered after all
    // imports were cancelled.
    if (const DemographicsDecision* decided = decisions.Find(asRead))
    {
        if (!decided->useCurrent)
            ApplyDemographics(decided->values, dataSet);
        return true;
    }
    // Must be tested before the dialog opens: its OnInitDialog clears CancelAllImports, which
    // would undo the cancellation.
    if (CancelAllImports)
        return false;

    const DemographicsDecision* earlier = decisions.FindEarlier(asRead);
    CDemographicsEditDlg question(dialog, asRead, connection, earlier ? &earlier->values : nullptr,
                                  DicomCharset::Of(dataSet));
    if (question.DoModal() != IDOK)
        return false;
    DemographicsDecision decision;
    decision.useCurrent = question.useCurrent != 0;
    if (decision.useCurrent)
    {
        decision.values = asRead;
        decisions.Remember(asRead, decision);
        return true;
    }
    decision.values.patientName = question.newName;
    decision.values.patientId = question.newId;
    decision.values.birthDate = question.newBirthDate;
    decision.values.institutionName = question.newInstitution;
    decisions.Remember(asRead, decision);
    ApplyDemographics(decision.values, dataSet);
    return true;
}

} // namespace brelam::kova
