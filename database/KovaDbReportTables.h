/*
 * Pairs each table with a query class: the table class holds the columns as members, the query
 * class adds select, fetch and insert over them. Both sides inherit CKovaDbTableBase virtually, so
 * the query operations and the table's constructor work on one shared column list.
 */
#pragma once
// Report transcriptions, structured-report XML and dose figures.

#include "database/KovaDbTableQueryBase.h"

namespace brelam::kova
{

class CKovaDbTable_Transcription : public virtual CKovaDbTableBase
{
public:
    CKovaDbTable_Transcription();
    const char* GetTableName() const override { return "Transcription"; }

    CKovaDbInt study_id;
    CKovaDbInt image_id;
    CKovaDbString text;
    CKovaDbInt addendum_flag;
    CKovaDbDateTime approve_datetime;
    CKovaDbDateTime trans_datetime;
};

// Conditions are set in the inherited column members, and FetchRow puts the row into the same
// members.
class CKovaDbTableQuery_Transcription : public CKovaDbTableQueryBase, public CKovaDbTable_Transcription
{
public:
    explicit CKovaDbTableQuery_Transcription(CKovaDbConnection* connection);
};

class CKovaDbTable_StudySR : public virtual CKovaDbTableBase
{
public:
    CKovaDbTable_StudySR();
    const char* GetTableName() const override { return "StudySR"; }

    CKovaDbInt studysr_id;
    CKovaDbInt study_id;
    CKovaDbInt image_id;
    // Select compares this text with LIKE when it is not empty; leave it NULL to search by the ids
    // alone.
    CKovaDbString xml;
};

class CKovaDbTableQuery_StudySR : public CKovaDbTableQueryBase, public CKovaDbTable_StudySR
{
public:
    explicit CKovaDbTableQuery_StudySR(CKovaDbConnection* connection);
};

class CKovaDbTable_DoseTracking : public virtual CKovaDbTableBase
{
public:
    CKovaDbTable_DoseTracking();
    const char* GetTableName() const override { return "dose_tracking"; }

    CKovaDbInt dose_id;
    CKovaDbInt study_id;
    CKovaDbInt series_id;
    CKovaDbInt image_id;
    CKovaDbDouble dlp;
    CKovaDbString xml;
};

class CKovaDbTableQuery_DoseTracking : public CKovaDbTableQueryBase, public CKovaDbTable_DoseTracking
{
public:
    explicit CKovaDbTableQuery_DoseTracking(CKovaDbConnection* connection);
};

} // namespace brelam::kova
