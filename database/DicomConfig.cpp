/*
 * Copies a fetched receive configuration row into plain integers, flags and strings, so that the
 * values outlive the query and its next fetch.
 */
#include "database/DicomConfig.h"

#include "database/KovaDbConfigTables.h"

namespace brelam::kova
{

// The row's config_type is the one column not taken over. A new setting needs a member, a column
// and an entry here.
DicomConfig::DicomConfig(const CKovaDbTable_Dicom_Receive_Configs& row)
    : dicom_recv_id(IntOrZero(row.dicom_recv_id)), sender_ae_titles(TextOrEmpty(row.sender_ae_titles)),
      my_ae_title(TextOrEmpty(row.my_ae_title)), dicom_port(IntOrZero(row.dicom_port)),
      max_pdu_length(IntOrZero(row.max_pdu_length)), artim_timeout(IntOrZero(row.artim_timeout)),
      read_timeout(IntOrZero(row.read_timeout)), write_timeout(IntOrZero(row.write_timeout)),
      auto_validate_time(IntOrZero(row.auto_validate_time)), replace_existing(BoolOrFalse(row.replace_existing)),
      permitted(BoolOrFalse(row.permitted)), study_status_id(IntOrZero(row.study_status_id)),
      image_server_id(IntOrZero(row.image_server_id))
{
}

} // namespace brelam::kova
