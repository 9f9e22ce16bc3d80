/*
 * Maps study and series columns to DICOM elements and names the insert procedures. FromDicom first
 * marks all columns NULL and then reads from the data set, so ids and other values the caller
 * supplies must be assigned after it and before ExecInsertProc. Neither table has an update
 * procedure, so ExecUpdateProc returns false.
 */
#include "database/KovaDbStudySeries.h"

namespace brelam::kova
{

CKovaDbTable_Study_Dicom::CKovaDbTable_Study_Dicom()
{
    keyColumn = &AddColumn(study_id, "study_id");
    AddColumn(study_id_dicom, "study_id_dicom", 0x00200010);
    // The high 16 bits are the group, the low 16 the element: 0x0020000D is (0020,000D).
    AddColumn(study_uid, "study_uid", 0x0020000D);
    // Two elements fill one column: the date from (0008,0020), the time from (0008,0030).
    AddColumn(study_datetime, "study_datetime", 0x00080020, 0x00080030);
    AddColumn(patient_id, "patient_id");
    AddColumn(accession_number, "accession_number", 0x00080050);
    AddColumn(modality, "modality", 0x00080060);
    AddColumn(reading_physician, "reading_physician");
    AddColumn(station, "station", 0x00081010);
    AddColumn(stat, "stat");
    AddColumn(study_recvd_by, "study_recvd_by");
    AddColumn(study_recvd_from, "study_recvd_from");
    AddColumn(image_server, "image_server");
    AddColumn(study_xml, "study_xml");
    AddColumn(facility, "facility", 0x00380400);
    AddColumn(study_description, "study_description", 0x00081030);
    AddColumn(institution_name, "institution_name", 0x00080080);
    AddColumn(referring_physician, "referring_physician");
    AddColumn(bp_name, "bp_name", 0x00180015);
    AddColumn(dept_name, "dept_name", 0x00081040);
    NullAllColumns();
}

CKovaDbTableQuery_Study_Dicom::CKovaDbTableQuery_Study_Dicom(CKovaDbConnection* connection)
    : CKovaDbTableQueryBase(connection, "INSERT_STUDY_DICOM", nullptr)
{
    sessionOnInsert = true;
}

CKovaDbTable_Series_Dicom::CKovaDbTable_Series_Dicom()
{
    keyColumn = &AddColumn(series_id, "series_id");
    AddColumn(series_uid, "series_uid", 0x0020000E);
    // Without a tag, this link to the study is NULL in the insert unless the caller sets it.
    AddColumn(study_id, "study_id");
    AddColumn(modality, "modality", 0x00080060);
    AddColumn(series_number, "series_number", 0x00200011);
    AddColumn(series_datetime, "series_datetime", 0x00080021, 0x00080031);
    AddColumn(series_description, "series_description", 0x0008103E);
    AddColumn(series_xml, "series_xml");
    NullAllColumns();
}

CKovaDbTableQuery_Series_Dicom::CKovaDbTableQuery_Series_Dicom(CKovaDbConnection* connection)
    : CKovaDbTableQueryBase(connection, "insert_series_dicom", nullptr)
{
    sessionOnInsert = true;
}

} // namespace brelam::kova
