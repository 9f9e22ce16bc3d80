/*
 * Ties the column members of two tables to their database names and sets how their queries behave.
 * Each table constructor registers its columns first and then calls NullAllColumns, so a new
 * column belongs before that call.
 */
#include "database/KovaDbConfigTables.h"

namespace brelam::kova
{

CKovaDbTable_Dicom_Receive_Configs::CKovaDbTable_Dicom_Receive_Configs()
{
    keyColumn = &AddColumn(dicom_recv_id, "dicom_recv_id");
    AddColumn(sender_ae_titles, "sender_ae_titles");
    AddColumn(my_ae_title, "my_ae_title");
    AddColumn(dicom_port, "dicom_port");
    AddColumn(max_pdu_length, "max_pdu_length");
    AddColumn(artim_timeout, "artim_timeout");
    AddColumn(read_timeout, "read_timeout");
    AddColumn(write_timeout, "write_timeout");
    AddColumn(auto_validate_time, "auto_validate_time");
    AddColumn(replace_existing, "replace_existing");
    AddColumn(permitted, "permitted");
    AddColumn(study_status_id, "study_status_id");
    AddColumn(image_server_id, "image_server_id");
    AddColumn(config_type, "config_type");
    NullAllColumns();
}

CKovaDbTableQuery_Dicom_Receive_Configs::CKovaDbTableQuery_Dicom_Receive_Configs(CKovaDbConnection* connection)
    : CKovaDbTableQueryBase(connection, "INSERT_DICOM_RECEIVE_CONFIG", "UPDATE_DICOM_RECEIVE_CONFIG")
{
    sessionOnInsert = true;
    sessionOnUpdate = true;
}

CKovaDbTable_Kova::CKovaDbTable_Kova()
{
    AddColumn(mh, "mh");
    AddColumn(fs, "fs");
    AddColumn(sn, "sn");
    AddColumn(dv, "dv");
    AddColumn(p, "p");
    AddColumn(DT, "DT");
    AddColumn(dl, "dl");
    // The key is the eighth column here, not the first, so keyColumn is set in the middle of the
    // list.
    keyColumn = &AddColumn(kova_id, "kova_id");
    AddColumn(last_edt_by, "last_edt_by");
    NullAllColumns();
}

// The null pointers stand where the other query class names its insert and update procedures.
CKovaDbTableQuery_Kova::CKovaDbTableQuery_Kova(CKovaDbConnection* connection)
    : CKovaDbTableQueryBase(connection, nullptr, nullptr)
{
    // Lists eight of the nine columns, leaving dv as the one to fetch. A column added to the table
    // must be added here as well to stay out of the fetch.
    fetchExclusions = {&mh, &fs, &sn, &p, &DT, &dl, &kova_id, &last_edt_by};
}

} // namespace brelam::kova
