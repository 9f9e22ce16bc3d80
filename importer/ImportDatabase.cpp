/*
 * Works in two steps, because the row lookup and its insert both run on the connection opened
 * first. A missing configuration or a failed connection ends the set-up with false and a message
 * to the operator; trouble with the row gives false without one. config is assigned only once a
 * row was found or inserted. The dialog overload merely gathers the login and wraps the operator
 * message for the other one.
 */
#include "importer/ImportDatabase.h"

#include "common/KovaCfg.h"
#include "common/KovaException.h"
#include "common/KovaLog.h"
#include "database/KovaDbConfigTables.h"
#include "importer/VantorDlg.h"
#include "platform/sqlkit/SAException.h"

namespace brelam::kova
{

namespace
{

const char* const ImporterAeTitle = "VANTOR";

bool Open(std::unique_ptr<CKovaDbConnection>& connection, const std::string& user, const std::string& password,
          const std::string& location)
{
    // Any connection the caller still held is dropped here, even when the new one then fails to
    // open.
    connection = std::make_unique<CKovaDbConnection>();
    return connection->Open(user, password, location) && connection->isConnected();
}

// The importer's row: found, or inserted with the defaults a new receiver starts from.
bool LoadImporterRow(CKovaDbConnection* connection, DicomConfig& config)
{
    CKovaDbTableQuery_Dicom_Receive_Configs query(connection);
    query.my_ae_title.SetText(ImporterAeTitle); // bound like every value
    // A failed query does not show that the row is absent, so it must not lead on to the insert.
    if (!query.Select())
        return false;
    if (query.FetchRow(true))
    {
        config = DicomConfig(query);
        query.Close();
        return true;
    }
    query.Close();

    CKovaDbTableQuery_Dicom_Receive_Configs row(connection);
    row.my_ae_title.SetText(ImporterAeTitle);
    // The list holds pointers, so the zeros land in the row itself and not in copies.
    for (CKovaDbInt* zero : {&row.dicom_port, &row.max_pdu_length, &row.artim_timeout, &row.read_timeout,
                             &row.write_timeout, &row.auto_validate_time, &row.study_status_id})
        zero->setAsLong(0);
    row.replace_existing.setAsBool(true);
    row.permitted.setAsBool(true);
    row.image_server_id.setAsNull();
    const bool inserted = row.ExecInsertProc();
    // Runs before the result is checked, so also after an insert that returned false; an exception
    // from the insert skips it.
    connection->Commit();
    if (!inserted)
    {
        LogMessage("Unable to Add VANTOR Dicom Receive Configuration to Database");
        return false;
    }
    config = DicomConfig(row);
    return true;
}

} // namespace

bool ConnectImportDatabase(const ImportDbLogin& login, const std::function<void(const char*)>& tellOperator,
                           std::unique_ptr<CKovaDbConnection>& connection, DicomConfig& config)
{
    ImportDbLogin used = login;
    const char* failure = "Unable to connect to Kova Database [pass]";
    // The location alone decides: user "a" with password "b" and no location drops both and takes
    // the file's three values.
    if (used.location.empty())
    {
        CKovaCFG cfg;
        if (!cfg.Load("Vantor"))
        {
            tellOperator("Unable to Load Kova Configuration File");
            return false;
        }
        used = {cfg.GetDatabaseUser(""), cfg.GetDatabasePassword(""), cfg.GetDatabaseLocation("")};
        failure = "Unable to connect to Kova Database [cfg]";
    }
    if (!Open(connection, used.user, used.password, used.location))
    {
        // Names the location only, which keeps the user and password out of the log.
        LogMessage("ERROR: Unable to connect to database [%s]", used.location.c_str());
        tellOperator(failure);
        return false;
    }
    LogMessage("INFO: Connected to Database");
    // Covers the row step alone: an exception thrown while connecting passes to the caller.
    try
    {
        return LoadImporterRow(connection.get(), config);
    }
    catch (const SAException& error)
    {
        LogMessage("Database exception:\n%s", error.ErrText().c_str());
    }
    catch (...)
    {
        LogCurrentException();
    }
    return false;
}

bool ConnectImportDatabase(CVantorDlg& dialog, std::unique_ptr<CKovaDbConnection>& connection, DicomConfig& config)
{
    const ImportDbLogin login{dialog.dbUser, dialog.dbPassword, dialog.dbLocation};
    return ConnectImportDatabase(
        login, [&dialog](const char* text) { dialog.TellOperator(text); }, connection, config);
}

} // namespace brelam::kova
