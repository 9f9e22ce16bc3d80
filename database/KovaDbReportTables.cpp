/*
 * Registers the columns of three report tables and names their insert procedures. None of the
 * columns has a DICOM tag, so FromDicom leaves them all NULL and the caller sets the values before
 * ExecInsertProc. With no update procedure, ExecUpdateProc returns false and runs nothing.
 */
#include "database/KovaDbReportTables.h"

namespace brelam::kova
{

CKovaDbTable_Transcription::CKovaDbTable_Transcription()
{
    // keyColumn stays null here, so the insert binds every column and does not read RETURN_VALUE.
    AddColumn(study_id, "study_id");
    AddColumn(image_id, "image_id");
    AddColumn(text, "text");
    AddColumn(addendum_flag, "addendum_flag");
    AddColumn(approve_datetime, "approve_datetime");
    AddColumn(trans_datetime, "trans_datetime");
    NullAllColumns();
}

CKovaDbTableQuery_Transcription::CKovaDbTableQuery_Transcription(CKovaDbConnection* connection)
    : CKovaDbTableQueryBase(connection, "INSERT_TRANSCRIPTION_TEXT_MIGRATION", nullptr)
{
    sessionOnInsert = true;
}

CKovaDbTable_StudySR::CKovaDbTable_StudySR()
{
    // The insert leaves the key out and fills it from RETURN_VALUE afterwards.
    keyColumn = &AddColumn(studysr_id, "studysr_id");
    AddColumn(study_id, "study_id");
    AddColumn(image_id, "image_id");
    AddColumn(xml, "xml");
    NullAllColumns();
}

CKovaDbTableQuery_StudySR::CKovaDbTableQuery_StudySR(CKovaDbConnection* connection)
    : CKovaDbTableQueryBase(connection, "insert_studysr", nullptr)
{
}

CKovaDbTable_DoseTracking::CKovaDbTable_DoseTracking()
{
    keyColumn = &AddColumn(dose_id, "dose_id");
    AddColumn(study_id, "study_id");
    AddColumn(series_id, "series_id");
    AddColumn(image_id, "image_id");
    AddColumn(dlp, "dlp");
    AddColumn(xml, "xml");
    NullAllColumns();
}

CKovaDbTableQuery_DoseTracking::CKovaDbTableQuery_DoseTracking(CKovaDbConnection* connection)
    : CKovaDbTableQueryBase(connection, "insert_dose", nullptr)
{
}

} // namespace brelam::kova
