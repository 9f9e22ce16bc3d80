#pragma once
// Studies (Study_Dicom) and series (Series) as the importer registers them.

#include "database/KovaDbTableQueryBase.h"

namespace brelam::kova
{

class CKovaDbTable_Study_Dicom : public virtual CKovaDbTableBase
{
public:
    CKovaDbTable_Study_Dicom();
    const char* GetTableName() const override { return "Study_Dicom"; }
    // The base read, then the two physicians and the study XML; the base read's result.
    int FromDicom(DcElemList* list) override;

    CKovaDbInt study_id;
    CKovaDbString study_id_dicom;
    CKovaDbString study_uid;
    CKovaDbDateTime study_datetime;
    CKovaDbInt patient_id;
    CKovaDbString accession_number;
    CKovaDbString modality;
    CKovaDbString reading_physician;
    CKovaDbString station;
    CKovaDbInt stat;
    CKovaDbInt study_recvd_by;
    CKovaDbString study_recvd_from;
    CKovaDbInt image_server;
    CKovaDbString study_xml;
    CKovaDbString facility;
    CKovaDbString study_description;
    CKovaDbString institution_name;
    CKovaDbString referring_physician;
    CKovaDbString bp_name;
    CKovaDbString dept_name;
};

class CKovaDbTableQuery_Study_Dicom : public CKovaDbTableQueryBase, public CKovaDbTable_Study_Dicom
{
public:
    explicit CKovaDbTableQuery_Study_Dicom(CKovaDbConnection* connection);
};

class CKovaDbTable_Series_Dicom : public virtual CKovaDbTableBase
{
public:
    CKovaDbTable_Series_Dicom();
    const char* GetTableName() const override { return "Series"; }
    // The base read, then the series XML; the base read's result.
    int FromDicom(DcElemList* list) override;

    CKovaDbInt series_id;
    CKovaDbString series_uid;
    CKovaDbInt study_id;
    CKovaDbString modality;
    CKovaDbInt series_number;
    CKovaDbDateTime series_datetime;
    CKovaDbString series_description;
    CKovaDbString series_xml;
};

class CKovaDbTableQuery_Series_Dicom : public CKovaDbTableQueryBase, public CKovaDbTable_Series_Dicom
{
public:
    explicit CKovaDbTableQuery_Series_Dicom(CKovaDbConnection* connection);
};

} // namespace brelam::kova
