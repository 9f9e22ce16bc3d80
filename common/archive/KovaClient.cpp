#include "common/archive/KovaClient.h"

#include "common/KovaLog.h"

namespace brelam::kova
{

bool StoreImage(CKovaDbConnection*, DcElemList*, DcDirMetaInfo*, const DicomConfig&, const std::string&,
                StoreImageOptions&)
{
    // Until the registration lands every object on the database route fails visibly.
    LogMessage("ERROR: Image registration is not available in this build");
    return false;
}

} // namespace brelam::kova
