#include "database/DicomConfig.h"

#include "database/KovaDbConfigTables.h"

namespace brelam::kova
{
namespace
{
// A NULL column reads as the empty record's value, so a half-filled row never throws here.
std::int32_t IntOf(const SAValue& value)
{
    return value.isNull() ? 0 : value.asLong();
}

std::string TextOf(const SAValue& value)
{
    return value.isNull() ? std::string() : value.asString().str();
}

bool BoolOf(const SAValue& value)
{
    return !value.isNull() && value.asBool();
}
} // namespace

DicomConfig::DicomConfig(const CKovaDbTable_Dicom_Receive_Configs& row)
    : dicom_recv_id(IntOf(row.dicom_recv_id)), sender_ae_titles(TextOf(row.sender_ae_titles)),
      my_ae_title(TextOf(row.my_ae_title)), dicom_port(IntOf(row.dicom_port)),
      max_pdu_length(IntOf(row.max_pdu_length)), artim_timeout(IntOf(row.artim_timeout)),
      read_timeout(IntOf(row.read_timeout)), write_timeout(IntOf(row.write_timeout)),
      auto_validate_time(IntOf(row.auto_validate_time)), replace_existing(BoolOf(row.replace_existing)),
      permitted(BoolOf(row.permitted)), study_status_id(IntOf(row.study_status_id)),
      image_server_id(IntOf(row.image_server_id))
{
}

} // namespace brelam::kova
