// Every archive table's queries on a real PostgreSQL holding the test archive schema.

#include <cstdio>
#include <sstream>
#include <thread>

#include "database/KovaDbTables.h"
#include "database/KovaDbVersion.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/database/ArchiveDbTest.h"
#include "tests/support/Command.h"

using namespace brelam::kova;
using testsupport::LogCapture;

namespace
{

// PatientID, family and given name, StudyInstanceUID, Modality and study date-time ("YYYY-MM-DD HH:MM:SS") as
// python3-pydicom reads them from a file, one a line; empty when it cannot.
std::vector<std::string> PydicomValues(const char* path)
{
    // The script stands in single quotes for the shell, so the Python inside uses double quotes.
    // The path follows unquoted as sys.argv[1] and must hold no blanks or shell characters. The
    // fraction of the time is cut off: 20240416 and 102035.75 give "2024-04-16 10:20:35", the text
    // form of a date column.
    const std::string command =
        std::string("/usr/bin/python3 -c '") +
        "import sys, pydicom\n"
        "d = pydicom.dcmread(sys.argv[1])\n"
        "n = d.PatientName\n"
        "t = d.StudyTime.split(\".\")[0]\n"
        "s = d.StudyDate\n"
        "print(d.PatientID, n.family_name, n.given_name, d.StudyInstanceUID, d.Modality, sep=\"\\n\")\n"
        "print(\"%s-%s-%s %s:%s:%s\" % (s[:4], s[4:6], s[6:8], t[:2], t[2:4], t[4:6]))\n"
        "' " +
        path;
    std::vector<std::string> lines;
    std::istringstream output(testsupport::CommandOutput(command));
    for (std::string text; std::getline(output, text);)
    {
        // A carriage return left at the end would make equal values compare as different.
        while (!text.empty() && text.back() == '\r')
            text.pop_back();
        lines.push_back(text);
    }
    return lines;
}

// Gives each test an open connection to its own archive copy, with auto commit on.
class DbQueries : public testsupport::ArchiveDbTest
{
protected:
    void SetUp() override
    {
        ArchiveDbTest::SetUp();
        // A skip or fatal failure in the base SetUp just returns to here, so without this check
        // the connection would be opened with no database behind it.
        if (IsSkipped() || HasFatalFailure())
            return;
        connection = OpenArchive();
        // Open leaves auto commit off. With it on, each statement stands alone, so a failed one
        // does not make PostgreSQL refuse the next until a rollback, and rows can be seen from
        // other connections at once.
        connection->SetAutoCommit(true);
    }

    // Returns the key that the insert procedure writes back into Patient_ID.
    int InsertPatient(const char* id, const char* last, const char* first = "")
    {
        CKovaDbTableQuery_Patients patient(connection.get());
        patient.Patient_id_dicom.SetText(id);
        patient.LastName.SetText(last);
        patient.FirstName.SetText(first);
        EXPECT_TRUE(patient.ExecInsertProc());
        return patient.Patient_ID.asLong();
    }

    // The columns the caller has set are the search conditions; with none set, every patient comes
    // back. The query is closed afterwards.
    std::vector<std::string> SelectPatientIds(CKovaDbTableQuery_Patients& query)
    {
        std::vector<std::string> ids;
        EXPECT_TRUE(query.Select());
        while (query.FetchRow(true))
            ids.push_back(query.Patient_id_dicom.asString().str());
        query.Close();
        // The select promises no row order, so the ids are sorted before they are compared.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The query objects work through a raw pointer to this connection. As a fixture member it
    // outlives the locals of a test body.
    std::unique_ptr<CKovaDbConnection> connection;
};

TEST_F(DbQueries, PatientsInsertSelectFetchAndUpdate)
{
    const int id = InsertPatient("P1", "Doe", "John");
    EXPECT_GT(id, 0);

    CKovaDbTableQuery_Patients query(connection.get());
    // Setting the key makes it the one condition of the select below.
    query.Patient_ID.setAsLong(id);
    ASSERT_TRUE(query.Select());
    ASSERT_TRUE(query.FetchRow(false));
    EXPECT_EQ(query.LastName.asString().str(), "Doe");
    EXPECT_EQ(query.Patient_ID.DataType(), SA_dtLong);
    EXPECT_TRUE(query.BirthDate.isNull());
    // Column names are matched without regard to case. An unknown name gives "", which cannot be
    // told from an empty value.
    EXPECT_EQ(query.GetFieldValue("FIRSTNAME"), "John");
    EXPECT_EQ(query.GetFieldValue("nope"), "");
    EXPECT_FALSE(query.FetchRow(false)); // keeps the last row
    EXPECT_EQ(query.LastName.asString().str(), "Doe");
    EXPECT_FALSE(query.FetchRow(true)); // marks everything NULL
    EXPECT_TRUE(query.LastName.isNull());
    query.Close();

    CKovaDbTableQuery_Patients update(connection.get());
    update.Patient_ID.setAsLong(id);
    update.Patient_id_dicom.SetText("P1");
    update.LastName.SetText("Roe");
    EXPECT_TRUE(update.ExecUpdateProc());
    // The update finds its row by Patient_ID. With no such row the statement runs without an
    // error, yet the result is false.
    update.Patient_ID.setAsLong(id + 1000);
    EXPECT_FALSE(update.ExecUpdateProc()); // no row matched

    CKovaDbTableQuery_Patients byName(connection.get());
    byName.LastName.SetText("roe"); // the archive's collation ignores case
    EXPECT_EQ(SelectPatientIds(byName), std::vector<std::string>{"P1"});
}

// Names are searched with LIKE, so wildcard characters in a name have to be escaped to stand for
// themselves.
TEST_F(DbQueries, PatientNamesFromFilesMatchOnlyTheirRows)
{
    // Most special names are followed by one they would also find if read as a pattern: "100%"
    // would match 100x, and "A_B" would match AXB. The text with a semicolon must be stored and
    // found as a plain name.
    const char* names[] = {"O'Brien", "100%", "100x", "A_B", "AXB", "[iy]", "i", "x;DROP TABLE Patients", "x"};
    int n = 0;
    for (const char* name : names)
        InsertPatient(("N" + std::to_string(n++)).c_str(), name);
    // Counting starts again so that each name meets the id it was inserted with, N0 to N8.
    n = 0;
    for (const char* name : names)
    {
        CKovaDbTableQuery_Patients query(connection.get());
        query.LastName.SetText(name);
        EXPECT_EQ(SelectPatientIds(query), std::vector<std::string>{"N" + std::to_string(n++)}) << name;
    }
    // No column is set, so all nine rows must come back, which also shows that the table is still
    // there.
    CKovaDbTableQuery_Patients all(connection.get());
    EXPECT_EQ(SelectPatientIds(all).size(), std::size(names));

    // A patient ID read from a file (a DICOM text) goes the same way.
    CKovaDbTableQuery_Patients byId(connection.get());
    // As a pattern, "N_" would match all of N0 to N8; taken literally it matches none.
    byId.Patient_id_dicom.SetText("N_");
    EXPECT_TRUE(SelectPatientIds(byId).empty());
}

TEST_F(DbQueries, FailedQueryLogsPlaceholdersNotPatientData)
{
    // Breaks the select while the connection stays good.
    Database().Run("ALTER TABLE Patients DROP COLUMN Gender");
    LogCapture log;
    CKovaDbTableQuery_Patients query(connection.get());
    query.LastName.SetText("Secret%Name");
    EXPECT_FALSE(query.Select());
    const std::string expected = "Query Failed: [select Patient_ID, Patient_id_dicom, PrefixName, FirstName, "
                                 "MiddleName, LastName, SuffixName, BirthDate, Gender from Patients where LastName "
                                 "like ? ESCAPE '\\'] [";
    // Compares the beginning alone, since the server's own message follows the bracket. The
    // statement shows "?" where the name was bound.
    EXPECT_EQ(GetLastDbError().rfind(expected, 0), 0u) << GetLastDbError();
    EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
    // The name must not get into the log through the server's message either.
    EXPECT_EQ(log.Text().find("Secret"), std::string::npos);

    // A later success leaves the error as it was; another thread has its own.
    const std::string before = GetLastDbError();
    CKovaDbTableQuery_StudySR fine(connection.get());
    EXPECT_TRUE(fine.ExecInsertProc());
    EXPECT_EQ(GetLastDbError(), before);
    // Texts with "%" are logged as they are, never used as a format.
    CKovaDbQuery percent(connection.get(), "select '100%s %n' from no_such_table");
    EXPECT_FALSE(percent.Execute());
    EXPECT_NE(log.Text().find("Query Failed: [select '100%s %n' from no_such_table] ["), std::string::npos);

    // Starts as "unset" so that the empty result proves the thread ran and found no error of its
    // own.
    std::string otherThread = "unset";
    std::thread([&] { otherThread = GetLastDbError(); }).join();
    EXPECT_EQ(otherThread, "");
}

TEST_F(DbQueries, ProcedureWithoutAColumnParameterRaises)
{
    // PostgreSQL tells functions apart by their parameters, so without the drop the new one would
    // stand beside the old, which would still accept the call.
    Database().Run("DROP FUNCTION insert_dose");
    Database().Run("CREATE FUNCTION insert_dose(study_id integer) RETURNS integer LANGUAGE sql AS 'SELECT 1'");
    CKovaDbTableQuery_DoseTracking dose(connection.get());
    dose.dlp.setAsDouble(12.5);
    // A procedure that lacks a column's parameter raises an exception, whereas a failed select
    // returns false.
    EXPECT_THROW(dose.ExecInsertProc(), SAException);
}

TEST_F(DbQueries, ReportAndDoseTablesReturnTheirKeys)
{
    CKovaDbTableQuery_StudySR sr(connection.get());
    sr.study_id.setAsLong(1);
    sr.image_id.setAsLong(2);
    sr.xml.SetText("<sr/>");
    ASSERT_TRUE(sr.ExecInsertProc());
    const int first = sr.studysr_id.asLong();
    // The same object is run again while still holding the first key. It must insert a new row and
    // take the next key, not update the old row.
    ASSERT_TRUE(sr.ExecInsertProc());
    EXPECT_EQ(sr.studysr_id.asLong(), first + 1);

    CKovaDbTableQuery_DoseTracking dose(connection.get());
    dose.dlp.setAsDouble(123.25);
    dose.xml.SetText("<dose/>");
    ASSERT_TRUE(dose.ExecInsertProc());
    EXPECT_GT(dose.dose_id.asLong(), 0);
    CKovaDbTableQuery_DoseTracking read(connection.get());
    // Assigning the column carries the key's value over and makes it the condition of the select.
    read.dose_id = dose.dose_id;
    ASSERT_TRUE(read.Select());
    ASSERT_TRUE(read.FetchRow(true));
    EXPECT_DOUBLE_EQ(read.dlp.asDouble(), 123.25);
    EXPECT_EQ(read.xml.asString().str(), "<dose/>");

    CKovaDbTableQuery_Transcription transcription(connection.get());
    transcription.study_id.setAsLong(1);
    transcription.text.SetText("Impression: none");
    transcription.approve_datetime.setAsDateTime(SADateTime(2024, 4, 16, 10, 20, 35));
    EXPECT_TRUE(transcription.ExecInsertProc()); // no key: nothing read back
    CKovaDbTableQuery_Transcription readBack(connection.get());
    readBack.study_id.setAsLong(1);
    ASSERT_TRUE(readBack.Select());
    ASSERT_TRUE(readBack.FetchRow(true));
    // The 35 seconds must survive the round trip here, unlike in ToSqlLiteral, which writes the
    // time to the minute.
    EXPECT_EQ(readBack.approve_datetime.asDateTime(), SADateTime(2024, 4, 16, 10, 20, 35));
}

TEST_F(DbQueries, ReceiveConfigInsertSelectAndUpdate)
{
    CKovaDbTableQuery_Dicom_Receive_Configs config(connection.get());
    config.my_ae_title.SetText("VANTOR");
    config.dicom_port.setAsLong(0);
    config.replace_existing.setAsBool(true);
    config.permitted.setAsBool(true);
    // Must come back as NULL and not as 0.
    config.image_server_id.setAsNull();
    ASSERT_TRUE(config.ExecInsertProc());
    const int id = config.dicom_recv_id.asLong();
    EXPECT_GT(id, 0);

    CKovaDbTableQuery_Dicom_Receive_Configs find(connection.get());
    find.my_ae_title.SetText("VANTOR");
    ASSERT_TRUE(find.Select());
    ASSERT_TRUE(find.FetchRow(true));
    EXPECT_EQ(find.dicom_recv_id.asLong(), id);
    EXPECT_EQ(find.replace_existing.DataType(), SA_dtBool);
    EXPECT_TRUE(find.permitted.asBool());
    EXPECT_TRUE(find.image_server_id.isNull());
    find.Close();

    // The fetch filled the object with the whole row, key included, so changing one column and
    // updating writes that row back.
    find.dicom_port.setAsLong(104);
    EXPECT_TRUE(find.ExecUpdateProc());
    find.dicom_recv_id.setAsLong(id + 1);
    EXPECT_FALSE(find.ExecUpdateProc());
}

TEST_F(DbQueries, ImagesRegistrationFormAndDelete)
{
    CKovaDbTableQuery_Images_Dicom image(connection.get());
    image.image_uid.SetText("1.2.3.4");
    image.image_number.setAsLong(1);
    ASSERT_TRUE(image.ExecInsertProc());
    const int id = image.image_id.asLong();
    EXPECT_GT(id, 0);
    // Address and port were not set by the test: the insert procedure returns them along with the
    // key.
    EXPECT_EQ(image.image_server_address.asString().str(), "127.0.0.1");
    EXPECT_EQ(image.image_server_port.DataType(), SA_dtLong);
    EXPECT_EQ(image.image_server_port.asLong(), 33337);
    // The same image again succeeds but returns the existing key negated, 7 becoming -7, so a
    // caller must look at the sign before using it as a key.
    ASSERT_TRUE(image.ExecInsertProc());
    EXPECT_EQ(image.image_id.asLong(), -id); // already registered

    g_bDbVer246 = true;
    CKovaDbTableQuery_Images plain(connection.get());
    plain.image_uid.SetText("9.9");
    plain.sc.setAsLong(1);
    ASSERT_TRUE(plain.ExecInsertProc());
    EXPECT_TRUE(plain.ExecUpdateProc());

    CKovaDbTableQuery_Images remove(connection.get());
    remove.image_id.setAsLong(id);
    EXPECT_TRUE(remove.DeleteById());
    // Unlike an update, a delete that finds no row still returns true.
    remove.image_id.setAsLong(1234); // no such row: not a failure
    EXPECT_TRUE(remove.DeleteById());
    CKovaDbTableQuery_Images left(connection.get());
    ASSERT_TRUE(left.Select());
    ASSERT_TRUE(left.FetchRow(true));
    EXPECT_EQ(left.image_uid.asString().str(), "9.9");
    // One row is left, so the repeated insert above added none and the delete took the right one.
    EXPECT_FALSE(left.FetchRow(true));
}

// A pydicom sample file, read by the toolkit, registered patient to image and read back.
TEST_F(DbQueries, RegistersARealFileAndReadsItBack)
{
    const char* path = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
    DcDirMetaInfo meta;
    // The meta information must be set up before dirReadFile fills it, and is released at the end
    // of the test.
    dirInitMetaInfo(&meta);
    DcElemList list;
    ASSERT_EQ(dirReadFile(path, &meta, &list), DC_OK) << path;

    CKovaDbTableQuery_Patients patient(connection.get());
    patient.FromDicom(&list);
    ASSERT_TRUE(patient.ExecInsertProc());
    CKovaDbTableQuery_Study_Dicom study(connection.get());
    EXPECT_TRUE(study.FromDicom(&list));
    // Each level needs the key its parent got on insert, which fixes the order: patient, study,
    // series, image.
    study.patient_id = patient.Patient_ID;
    ASSERT_TRUE(study.ExecInsertProc());
    CKovaDbTableQuery_Series_Dicom series(connection.get());
    EXPECT_TRUE(series.FromDicom(&list));
    series.study_id = study.study_id;
    ASSERT_TRUE(series.ExecInsertProc());
    CKovaDbTableQuery_Images_Dicom image(connection.get());
    EXPECT_TRUE(image.BuildImageXml(&list, &meta));
    image.series_id = series.series_id;
    ASSERT_TRUE(image.ExecInsertProc());
    EXPECT_GT(image.image_id.asLong(), 0);

    // What the database holds must be what pydicom, an independent reader, finds in the file.
    const std::vector<std::string> expected = PydicomValues(path);
    // Guards the indexes 0 to 5 used below, as a failed script yields fewer lines.
    ASSERT_EQ(expected.size(), 6u) << "python3-pydicom could not read " << path;
    CKovaDbTableQuery_Patients readPatient(connection.get());
    readPatient.Patient_ID = patient.Patient_ID;
    ASSERT_TRUE(readPatient.Select());
    ASSERT_TRUE(readPatient.FetchRow(true));
    EXPECT_EQ(readPatient.Patient_id_dicom.asString().str(), expected[0]);
    EXPECT_EQ(readPatient.LastName.asString().str(), expected[1]);
    EXPECT_EQ(readPatient.FirstName.asString().str(), expected[2]);

    CKovaDbTableQuery_Study_Dicom readStudy(connection.get());
    // Searching with the UID that pydicom read means that finding the row already proves it was
    // stored unchanged.
    readStudy.study_uid.SetText(expected[3].c_str());
    ASSERT_TRUE(readStudy.Select());
    ASSERT_TRUE(readStudy.FetchRow(true));
    EXPECT_EQ(readStudy.study_id.asLong(), study.study_id.asLong());
    EXPECT_EQ(readStudy.modality.asString().str(), expected[4]);
    EXPECT_EQ(readStudy.study_datetime.asString().str(), expected[5]);
    // pydicom has no counterpart to this text, so it is compared with what was sent to the
    // database.
    EXPECT_EQ(readStudy.study_xml.asString().str(), study.study_xml.asString().str());

    CKovaDbTableQuery_Images readImage(connection.get());
    readImage.image_id = image.image_id;
    ASSERT_TRUE(readImage.Select());
    ASSERT_TRUE(readImage.FetchRow(true));
    EXPECT_NE(readImage.image_xml.asString().str().find("slicethickness=\"5\""), std::string::npos)
        << readImage.image_xml.asString().str();

    // And back into a data set.
    DcElemList out;
    // Works from the row just fetched, so the modality checked below has gone from file to
    // database and back.
    ASSERT_TRUE(readStudy.ToDicom(&out));
    std::string modality;
    EXPECT_EQ(out.getValue(DcTag(0x00080060), modality, 0), DC_OK);
    EXPECT_EQ(modality, "CT");
    dirFreeMetaInfo(&meta);
}

} // namespace
