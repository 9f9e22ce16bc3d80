#pragma once
// The database set-up of an import run on the database route: open the archive database with the run's login
// (the "database" option's, else the configuration file's) and make sure Dicom_Receive_Configs holds the
// importer's "VANTOR" row, which becomes the run's DicomConfig.
//
//   std::unique_ptr<CKovaDbConnection> connection;  DicomConfig config;
//   if (!ConnectImportDatabase(*dialog, connection, config)) ... the run imports nothing (the operator was told)

#include <functional>
#include <memory>
#include <string>

#include "database/DicomConfig.h"
#include "database/KovaDbConnection.h"

namespace brelam::kova
{

class CVantorDlg;

struct ImportDbLogin
{
    std::string user, password, location; // location empty: take all three from the configuration file
};

// True when the connection is open and config holds the importer's row. The connection made is handed back
// also on failure. tellOperator shows a failure the operator must see (a message box on the dialog).
bool ConnectImportDatabase(const ImportDbLogin& login, const std::function<void(const char*)>& tellOperator,
                           std::unique_ptr<CKovaDbConnection>& connection, DicomConfig& config);
bool ConnectImportDatabase(CVantorDlg& dialog, std::unique_ptr<CKovaDbConnection>& connection, DicomConfig& config);

} // namespace brelam::kova
