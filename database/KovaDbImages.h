#pragma once
// Images, in the registration form the importer uses (with the image server the insert answers) and in the
// plain form (its seventh column "sc" exists only on 2.4.6 databases).

#include "database/KovaDbTableQueryBase.h"

class DcDirMetaInfo;

namespace brelam::kova
{

// The six columns both forms of Images start with, in table order.
class CKovaDbImageColumns : public virtual CKovaDbTableBase
{
public:
    const char* GetTableName() const override { return "Images"; }

    CKovaDbInt image_id;
    CKovaDbInt series_id;
    CKovaDbString image_uid;
    CKovaDbInt image_number;
    CKovaDbDouble image_location;
    CKovaDbString image_xml;

protected:
    CKovaDbImageColumns();
};

class CKovaDbTable_Images_Dicom : public CKovaDbImageColumns
{
public:
    CKovaDbTable_Images_Dicom();
    // The base read (image_uid, image_number, image_location), then image_xml from the data set and the meta
    // information; the base read's result.
    virtual bool BuildImageXml(DcElemList* list, DcDirMetaInfo* meta);

    CKovaDbString image_server_address; // output of the insert
    CKovaDbString image_server_port;    // output of the insert, a 32-bit integer after it
};

class CKovaDbTableQuery_Images_Dicom : public CKovaDbTableQueryBase, public CKovaDbTable_Images_Dicom
{
public:
    explicit CKovaDbTableQuery_Images_Dicom(CKovaDbConnection* connection);
    // The base insert, then the image server's address (text) and port (a 32-bit integer) from the outputs.
    bool ExecInsertProc() override;
};

class CKovaDbTable_Images : public CKovaDbImageColumns
{
public:
    // Reads g_bDbVer246 now: with it the table has the column "sc".
    CKovaDbTable_Images();
    virtual bool BuildImageXml(DcElemList* list, DcDirMetaInfo* meta);

    CKovaDbInt sc;
};

class CKovaDbTableQuery_Images : public CKovaDbTableQueryBase, public CKovaDbTable_Images
{
public:
    explicit CKovaDbTableQuery_Images(CKovaDbConnection* connection);
    // Deletes the row whose image_id is the image_id column's value.
    bool DeleteById();
};

} // namespace brelam::kova
