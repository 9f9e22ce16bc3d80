#pragma once
// The importer's receive configuration for one run: one Dicom_Receive_Configs row, copied member by member.
// The import thread fills it at the start of a run and lends it to the image registration with every object.

#include <cstdint>
#include <string>

namespace brelam::kova
{

class CKovaDbTable_Dicom_Receive_Configs;

struct DicomConfig
{
    DicomConfig() = default;
    // From the query's current row (every column through the SQL kit's value conversions).
    explicit DicomConfig(const CKovaDbTable_Dicom_Receive_Configs& row);

    int32_t dicom_recv_id = 0;
    std::string sender_ae_titles;
    std::string my_ae_title;
    int32_t dicom_port = 0;
    int32_t max_pdu_length = 0;
    int32_t artim_timeout = 0;
    int32_t read_timeout = 0;
    int32_t write_timeout = 0;
    int32_t auto_validate_time = 0;
    bool replace_existing = false;
    bool permitted = false;
    int32_t study_status_id = 0;
    int32_t image_server_id = 0;
};

} // namespace brelam::kova
