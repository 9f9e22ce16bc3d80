/*
 * Declares each table as a pair: a class holding the columns, and a query class that adds the
 * connection and the statements to it. Code fills or reads the column members directly on the
 * query object.
 */
#pragma once
// The importer's receive configuration (Dicom_Receive_Configs) and the version table (Kova).

#include "database/KovaDbTableQueryBase.h"

namespace brelam::kova
{

// The base is virtual so that a class reaching it by several virtual routes holds a single copy.
class CKovaDbTable_Dicom_Receive_Configs : public virtual CKovaDbTableBase
{
public:
    CKovaDbTable_Dicom_Receive_Configs();
    const char* GetTableName() const override { return "Dicom_Receive_Configs"; }

    CKovaDbInt dicom_recv_id;
    CKovaDbString sender_ae_titles;
    CKovaDbString my_ae_title;
    CKovaDbInt dicom_port;
    CKovaDbInt max_pdu_length;
    CKovaDbInt artim_timeout;
    CKovaDbInt read_timeout;
    CKovaDbInt write_timeout;
    CKovaDbInt auto_validate_time;
    CKovaDbBool replace_existing;
    CKovaDbBool permitted;
    CKovaDbInt study_status_id;
    CKovaDbInt image_server_id;
    CKovaDbInt config_type;
};

// CKovaDbTableQueryBase is named first and so is constructed before the columns are registered;
// only the constructor's body can count on them.
class CKovaDbTableQuery_Dicom_Receive_Configs : public CKovaDbTableQueryBase, public CKovaDbTable_Dicom_Receive_Configs
{
public:
    explicit CKovaDbTableQuery_Dicom_Receive_Configs(CKovaDbConnection* connection);
};

// Connect builds this query before it raises the version flags for the link, so these columns must
// not depend on them.
class CKovaDbTable_Kova : public virtual CKovaDbTableBase
{
public:
    CKovaDbTable_Kova();
    const char* GetTableName() const override { return "Kova"; }

    CKovaDbString mh;
    CKovaDbInt fs;
    CKovaDbString sn;
    CKovaDbString dv; // the database version text, the only column ever read
    CKovaDbString p;
    CKovaDbDateTime DT;
    CKovaDbInt dl;
    CKovaDbInt kova_id;
    CKovaDbInt last_edt_by;
};

class CKovaDbTableQuery_Kova : public CKovaDbTableQueryBase, public CKovaDbTable_Kova
{
public:
    explicit CKovaDbTableQuery_Kova(CKovaDbConnection* connection);
};

} // namespace brelam::kova
