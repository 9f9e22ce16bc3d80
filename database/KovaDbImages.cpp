/*
 * Sets up the two forms of the Images table on a shared set of columns, and adds what each needs
 * beyond the base query: the registration form takes the image server from the insert's outputs,
 * the plain form can delete a row.
 */
#include "database/KovaDbImages.h"

#include "database/KovaDbVersion.h"

namespace brelam::kova
{

// The tags name the DICOM elements belonging to the columns. NullAllColumns is left to the derived
// constructors, which still add columns.
CKovaDbImageColumns::CKovaDbImageColumns()
{
    keyColumn = &AddColumn(image_id, "image_id");
    AddColumn(series_id, "series_id");
    AddColumn(image_uid, "image_uid", 0x00080018);
    AddColumn(image_number, "image_number", 0x00200013);
    AddColumn(image_location, "image_location", 0x00201041);
    AddColumn(image_xml, "image_xml");
}

CKovaDbTable_Images_Dicom::CKovaDbTable_Images_Dicom()
{
    AddColumn(image_server_address, "image_server_address");
    AddColumn(image_server_port, "image_server_port");
    NullAllColumns();
}

CKovaDbTableQuery_Images_Dicom::CKovaDbTableQuery_Images_Dicom(CKovaDbConnection* connection)
    : CKovaDbTableQueryBase(connection, "INSERT_IMAGE_DICOM", nullptr)
{
    sessionOnInsert = true;
}

bool CKovaDbTableQuery_Images_Dicom::ExecInsertProc()
{
    // The outputs are read only after a successful insert; on failure both columns keep their
    // earlier values.
    if (!CKovaDbTableQueryBase::ExecInsertProc())
        return false;
    image_server_address.setAsString(Command().Param("image_server_address").asString());
    image_server_port.setAsLong(Command().Param("image_server_port").asLong());
    return true;
}

CKovaDbTable_Images::CKovaDbTable_Images()
{
    // The flag is read once, here, so an object made before the connection raised it stays without
    // the column.
    if (g_bDbVer246)
        AddColumn(sc, "sc");
    NullAllColumns();
}

CKovaDbTableQuery_Images::CKovaDbTableQuery_Images(CKovaDbConnection* connection)
    : CKovaDbTableQueryBase(connection, "INSERT_IMAGE", "UPDATE_IMAGE")
{
    sessionOnInsert = true;
    sessionOnUpdate = true;
    whereExclusions = {&image_number, &image_location, &image_xml, &sc};
    // Of the seven columns only image_id is not excluded from the update; the condition list above
    // also leaves series_id and image_uid.
    updateExclusions = {&series_id, &image_uid, &image_number, &image_location, &image_xml, &sc};
}

bool CKovaDbTableQuery_Images::DeleteById()
{
    SACommand& command = Command();
    command.setCommandText("DELETE FROM IMAGES WHERE IMAGE_ID = ?", SA_CmdSQLStmt);
    // Parameters count from 1. image_id must be set beforehand, since it alone selects the row.
    command.Param(1).setAsLong(image_id.asLong());
    return CKovaDbQuery::Execute();
}

} // namespace brelam::kova
