#pragma once
// The database route of the importer: one prepared object registered patient, study, series and image in the
// archive database, then handed to the image server at the address the image insert returned.
//
//   StoreImageOptions options;             // from the dialog
//   if (!StoreImage(connection, list, meta, config, config.my_ae_title, options)) ... // the object failed

#include <string>

#include "common/archive/StoreImageOptions.h"
#include "database/DicomConfig.h"

class DcElemList;
struct DcDirMetaInfo;

namespace brelam::kova
{

class CKovaDbConnection;

// True when the object was delivered, skipped as already registered (overwrite off) or as a migration object,
// or written to the dberror folder while options.errorCopyIsFailure is off. Runs on the import thread only.
bool StoreImage(CKovaDbConnection* connection, DcElemList* list, DcDirMetaInfo* meta, const DicomConfig& config,
                const std::string& aeTitle, StoreImageOptions& options);

} // namespace brelam::kova
