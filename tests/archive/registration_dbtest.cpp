// Image registration on a real PostgreSQL holding the test archive, with the image server peer on loopback:
// rows are read back and compared with what python3-pydicom reads from the same files, and what the peer
// received is parsed by pydicom.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "common/DicomDictionary.h"
#include "common/ParseDicom.h"
#include "common/archive/KovaClient.h"
#include "common/archive/KovaClientSr.h"
#include "database/KovaDbTables.h"
#include "tests/archive/RegistrationFixtures.h"
#include "tests/database/ArchiveDbTest.h"
#include "tests/peers/ImageServerPeer.h"
#include "tests/support/Command.h"

using namespace brelam::kova;
using registrationtest::DicomObject;
using registrationtest::Fixture;
using registrationtest::LoadObject;
using testing::HasSubstr;
using testing::Not;
using testpeers::ImageServerScript;
using testpeers::U32Bytes;
using testsupport::LogCapture;
using testsupport::Occurrences;

namespace
{

// Every call of the four registration procedures is logged in proc_calls by a wrapper of the same name and
// parameters around the original, so a test can count what the registration asked of the database.
const char* const CountProcedureCalls = R"SQL(
CREATE TABLE proc_calls (name text);
DO $do$
DECLARE
    f record;
BEGIN
    FOR f IN SELECT p.oid, p.proname AS name, pg_get_function_arguments(p.oid) AS args, p.pronargs AS n,
                    p.prorettype = 'integer'::regtype AS plain
               FROM pg_proc p JOIN pg_namespace ns ON ns.oid = p.pronamespace
              WHERE ns.nspname = 'public' AND p.proname IN ('insert_patient', 'insert_study_dicom',
                                                            'insert_series_dicom', 'insert_image_dicom')
    LOOP
        -- The original under another name (its body names its own parameters by the function's name).
        EXECUTE replace(pg_get_functiondef(f.oid), f.name, 'counted_' || f.name);
        IF f.plain THEN
            EXECUTE format('CREATE OR REPLACE FUNCTION %I(%s) RETURNS integer LANGUAGE plpgsql AS $b$ BEGIN '
                           'INSERT INTO proc_calls VALUES (%L); RETURN %I(%s); END $b$',
                           f.name, f.args, f.name, 'counted_' || f.name,
                           (SELECT string_agg('$' || i, ', ') FROM generate_series(1, f.n) i));
        END IF;
    END LOOP;
END $do$;
CREATE OR REPLACE FUNCTION insert_image_dicom(
    series_id integer, image_uid varchar, image_number integer, image_location double precision, image_xml text,
    INOUT image_server_address varchar, INOUT image_server_port varchar, session_id varchar,
    OUT return_value integer)
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO proc_calls VALUES ('insert_image_dicom');
    SELECT r.image_server_address, r.image_server_port, r.return_value
      INTO image_server_address, image_server_port, return_value
      FROM counted_insert_image_dicom($1, $2, $3, $4, $5, $6, $7, $8) r;
END $$;
)SQL";

// Values python3-pydicom reads from a file: one "keyword=value" per line for each keyword asked.
std::map<std::string, std::string> PydicomRead(const std::string& path, const std::string& expressions)
{
    // The script sits between single quotes in the shell, so the expressions may use double quotes
    // only, and neither they nor the path may contain a single quote. The expressions form a
    // Python list of (name, value) pairs. UTF-8 output makes the values comparable with what the
    // database returns.
    const std::string command = "PYTHONIOENCODING=utf-8 /usr/bin/python3 -c '\n"
                                "import sys, pydicom\n"
                                "d = pydicom.dcmread(sys.argv[1])\n"
                                "for k, v in " +
                                expressions +
                                ":\n"
                                "    print(\"%s=%s\" % (k, v))\n"
                                "' '" +
                                path + "'";
    std::map<std::string, std::string> values;
    std::istringstream output(testsupport::CommandOutput(command));
    for (std::string text; std::getline(output, text);)
    {
        // A value may itself end in a carriage return, which would otherwise stay at the end of
        // the text.
        while (!text.empty() && text.back() == '\r')
            text.pop_back();
        // Splits at the first equals sign, so a value may contain others, as person names with
        // several component groups do. A line without one, such as the rest of a value with a line
        // break, is dropped.
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return values;
}

// Values python3's XML parser reads from a document: "parsed=1" and one "name=value" line per expression over
// the root element r.
std::map<std::string, std::string> XmlRead(const std::string& xml, const std::string& expressions)
{
    // The folder is removed when the function returns, so Python has to finish before that; the
    // values are copied out of its output.
    testsupport::TempDir folder;
    const auto file = testsupport::WriteFile(folder.path() / "stored.xml", xml);
    // "parsed=1" is printed after the parser has accepted the whole document. A test that expects
    // this key therefore also fails for XML that is not well formed, even if it asks for nothing
    // else.
    const std::string command = "PYTHONIOENCODING=utf-8 /usr/bin/python3 -c '\n"
                                "import sys, xml.etree.ElementTree as E\n"
                                "r = E.parse(sys.argv[1]).getroot()\n"
                                "print(\"parsed=1\")\n"
                                "for k, v in " +
                                expressions +
                                ":\n"
                                "    print(\"%s=%s\" % (k, v))\n"
                                "' '" +
                                file.string() + "'";
    std::map<std::string, std::string> values;
    std::istringstream output(testsupport::CommandOutput(command));
    for (std::string text; std::getline(output, text);)
    {
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return values;
}

// The same names serve two tests: once for pydicom's own sample files, and once for the reports
// kept as fixtures under charset/.
const char* const CharsetSamples[] = {
    "chrArab", "chrFren",     "chrFrenMulti",           "chrGerm",        "chrGreek", "chrH31", "chrH32", "chrHbrw",
    "chrI2",   "chrJapMulti", "chrJapMultiExplicitIR6", "chrKoreanMulti", "chrRuss",  "chrX1",  "chrX2"};

std::string CharsetSample(const std::string& name)
{
    return "/usr/lib/python3/dist-packages/pydicom/data/charset_files/" + name + ".dcm";
}

// Each test works on an archive with the call counters installed, one open connection and a
// minimal receiver configuration. Objects are stored inside Run, and the results are read back
// with SQL afterwards.
class Registration : public testsupport::ArchiveDbTest
{
protected:
    // Done once for all the tests of the suite, before the first of them loads a DICOM file.
    static void SetUpTestSuite() { RegisterDicomDictionary(); }

    void SetUp() override
    {
        ArchiveDbTest::SetUp();
        // A skip or a fatal failure in the base class returns from the base SetUp alone. Without
        // this check the lines below would go on without a usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The wrappers take over the names of the original procedures, so the registration calls
        // them without knowing it. Patients or images that a test inserts with plain SQL are not
        // counted.
        Database().Run(CountProcedureCalls);
        connection = OpenArchive();
        // These two values come back in the study row: 7 as study_recvd_by and the title as
        // study_recvd_from.
        config.dicom_recv_id = 7;
        config.my_ae_title = "VANTOR_TEST";
    }

    // One import run: its own thread, so its caches start empty, as the import thread's do.
    void Run(const std::function<void()>& body)
    {
        // The body is joined before Run returns, so the variables it captures by reference stay
        // alive and can be read afterwards. A fatal ASSERT inside the body leaves just the body,
        // and an exception that escapes from it would end the process.
        std::thread run(body);
        run.join();
    }

    // The options are passed by reference because StoreImage also writes to them: the patient it
    // used is left there for a later call.
    bool Store(DicomObject& object, StoreImageOptions& options)
    {
        return StoreImage(connection.get(), &object.list, &object.meta, config, config.my_ae_title, options);
    }

    // A complete run for one file. The options are a copy, so what StoreImage writes to them is
    // lost; a test that needs those values calls Store itself.
    bool StoreFile(const std::string& name, StoreImageOptions options)
    {
        bool stored = false;
        Run(
            [&]
            {
                auto object = LoadObject(Fixture(name));
                stored = Store(*object, options);
            });
        return stored;
    }

    // Expects exactly one row with one column. Anything else gives a text such as "<0 rows>",
    // which matches no expected value and shows in the failure message how many rows there were.
    std::string One(const std::string& sql)
    {
        const Rows rows = Select(sql);
        return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " rows>";
    }

    // A procedure that was not called has no entry at all, so an empty map means that none of the
    // four was used, and reading a missing name with [] gives 0.
    std::map<std::string, int> Calls()
    {
        std::map<std::string, int> calls;
        for (const auto& row : Select("SELECT name, count(*) FROM proc_calls GROUP BY name"))
            calls[row[0]] = std::stoi(row[1]);
        return calls;
    }

    // For tests that look at the rows and need no image server. Nothing listens for these images,
    // so a store that tried to send one would not succeed.
    static StoreImageOptions DatabaseOnly()
    {
        StoreImageOptions options;
        options.databaseOnly = true;
        return options;
    }

    // Shared by all the runs of a test, though each run has its own thread. That works because Run
    // joins one thread before the next can start.
    std::unique_ptr<CKovaDbConnection> connection;
    DicomConfig config;
    testsupport::TempDir working;
};

// Two images in series 1, two in series 2 and one in series 3, all of one study. The expected
// counts of calls and rows follow from this.
const char* const StudyFiles[] = {"study/s1_i1.dcm", "study/s1_i2.dcm", "study/s2_i1.dcm", "study/s2_i2.dcm",
                                  "study/s3_i1.dcm"};

TEST_F(Registration, StudyOfSeveralSeriesIsRegisteredOnceAndEveryImageReachesTheImageServer)
{
    // Five scripted answers for five images; 1 is the answer for an image that was stored.
    testpeers::ImageServerPeer server(std::vector<ImageServerScript>(5, ImageServerScript::Reply(U32Bytes(1))));
    PointImageServerAt(server.port());
    LogCapture log;

    std::vector<std::string> prepared; // what each object encodes to after StoreImage prepared it
    Run(
        [&]
        {
            for (const char* name : StudyFiles)
            {
                auto object = LoadObject(Fixture(name));
                // An edit of the import thread: it must reach the image server, though the pixel data stays on disk.
                object->list.add(new DcElem(0x00081030, "EDITED BEFORE STORE"));
                StoreImageOptions options;
                // The files that the peer received are checked below to hold no element of group
                // 1111.
                options.strykerFixes = true;
                options.workingFolder = working.path().string();
                EXPECT_TRUE(Store(*object, options)) << name;
                // ElemListToBuffer allocates the buffer and hands it over; it is released with
                // free and not delete, after its bytes have been copied.
                unsigned char* bytes = nullptr;
                std::uint64_t length = 0;
                ASSERT_TRUE(ElemListToBuffer(&object->list, &object->meta, &bytes, &length, nullptr));
                // Encoded after the store, so the text includes every change that StoreImage made
                // to the object. The length is given because the bytes contain zeros.
                prepared.emplace_back(reinterpret_cast<char*>(bytes), length);
                std::free(bytes);
            }
        });

    // Only the first image paid for the patient, the study and each series.
    EXPECT_EQ(
        Calls(),
        (std::map<std::string, int>{
            {"insert_image_dicom", 5}, {"insert_patient", 1}, {"insert_series_dicom", 3}, {"insert_study_dicom", 1}}));
    // The patient line once for the patient, not once per object; the cached objects log nothing of their own.
    EXPECT_EQ(Occurrences(log.Text(), "INFO: ["), 1u);

    const auto expected =
        PydicomRead(Fixture(StudyFiles[0]), "[(\"id\", d.PatientID), (\"family\", d.PatientName.family_name), "
                                            "(\"given\", d.PatientName.given_name), (\"study\", d.StudyInstanceUID), "
                                            "(\"accession\", d.AccessionNumber)]");
    // Checked before the at() calls below, which would throw for a value that Python did not
    // print.
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_EQ(Select("SELECT Patient_id_dicom, LastName, FirstName FROM Patients"),
              (Rows{{expected.at("id"), expected.at("family"), expected.at("given")}}));
    // The join with Patients also proves that the study points to the patient row. The description
    // shows that the edit made in memory, and not the text in the file, was registered.
    EXPECT_EQ(Select("SELECT s.study_uid, s.accession_number, s.study_recvd_by, s.study_recvd_from, "
                     "s.study_description FROM Study_Dicom s JOIN Patients p ON p.Patient_ID = s.patient_id"),
              (Rows{{expected.at("study"), expected.at("accession"), "7", "VANTOR_TEST", "EDITED BEFORE STORE"}}));
    // Counting the images through the join shows that the third series got one image and the
    // others two, so no image was filed under a cached series of another image.
    EXPECT_EQ(Select("SELECT series_number, count(*) FROM Series r JOIN Images i ON i.series_id = r.series_id "
                     "GROUP BY series_number ORDER BY series_number"),
              (Rows{{"1", "2"}, {"2", "2"}, {"3", "1"}}));

    ASSERT_TRUE(server.WaitDone());
    const auto requests = server.requests();
    // Fatal, because the loop uses the index of a request to pick the prepared bytes. One thread
    // stored the images one after another, so both lists have the same order.
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 0; i < requests.size(); ++i)
    {
        SCOPED_TRACE(StudyFiles[i]);
        EXPECT_TRUE(requests[i].problems.empty()) << testing::PrintToString(requests[i].problems);
        // Byte equality with the encoding, and after it a reading by pydicom. The first shows that
        // nothing was lost on the way, the second that the result is a readable file and not the
        // same mistake made twice.
        EXPECT_EQ(requests[i].image, prepared[i]);
        const std::string received = (working.path() / ("received" + std::to_string(i) + ".dcm")).string();
        testsupport::WriteFile(received, requests[i].image);
        const auto sent = PydicomRead(received, "[(\"description\", d.StudyDescription), "
                                                "(\"group1111\", len([e for e in d if e.tag.group == 0x1111])), "
                                                "(\"pixels\", d.PixelData.hex())]");
        // The pixel data is compared with the original file as hexadecimal text, which fits on one
        // output line whatever the bytes are.
        const auto source = PydicomRead(Fixture(StudyFiles[i]), "[(\"pixels\", d.PixelData.hex())]");
        EXPECT_EQ(sent.at("description"), "EDITED BEFORE STORE");
        EXPECT_EQ(sent.at("group1111"), "0");
        EXPECT_EQ(sent.at("pixels"), source.at("pixels"));
    }
}

TEST_F(Registration, AlreadyRegisteredImageIsSkippedWithOverwriteOffAndStoredAgainWithItOn)
{
    // Puts the image row in place without an image server, so both calls below meet an image that
    // is already registered.
    ASSERT_TRUE(StoreFile("study/s1_i1.dcm", DatabaseOnly()));

    // The one scripted answer is 0, a failed store. It must still be unused after the first call
    // and is taken by the second.
    testpeers::ImageServerPeer server({ImageServerScript::Reply(U32Bytes(0))});
    PointImageServerAt(server.port());
    LogCapture log;
    // A skipped image counts as delivered: the result is true although no connection was made.
    EXPECT_TRUE(StoreFile("study/s1_i1.dcm", StoreImageOptions{}));
    EXPECT_THAT(log.Text(), HasSubstr("INFO: Configuration Says that Image Should not be overwritten [Skiping]"));
    EXPECT_EQ(server.connections(), 0);

    // Overwrite on: the image goes to the image server again; its failure deletes nothing that was there before.
    StoreImageOptions overwrite;
    overwrite.overwrite = true;
    EXPECT_FALSE(StoreFile("study/s1_i1.dcm", overwrite));
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.requests().size(), 1u);
    // The request itself has to carry the overwrite flag, as the image server decides about its
    // own copy.
    EXPECT_EQ(server.requests()[0].overwrite, 1u);
    EXPECT_EQ(One("SELECT count(*) FROM Images"), "1");
    // The log has been collecting since before the first call, so this covers both calls. The row
    // existed before the failed store and must survive it.
    EXPECT_THAT(log.Text(), Not(HasSubstr("INFO: Deleting DB Record")));
}

TEST_F(Registration, MigrationObjectsAreSkippedWithoutTouchingTheDatabase)
{
    // The two values are atomics, so they are loaded once here and turned into a UID by the
    // dictionary inside the run.
    for (const int sopClass : {MigrationSopClass.load(), Migration2SopClass.load()})
    {
        Run(
            [&]
            {
                auto object = LoadObject(Fixture("study/s1_i1.dcm"));
                object->meta.sopClass = DICT_UID(sopClass);
                StoreImageOptions options;
                // The null connection is part of the test: these objects must be recognised and
                // reported as delivered before anything uses the database.
                EXPECT_TRUE(StoreImage(nullptr, &object->list, &object->meta, config, config.my_ae_title, options));
            });
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(One("SELECT count(*) FROM Images"), "0");
}

TEST_F(Registration, ImageServerFailureDeletesTheImageRowAndKeepsTheRest)
{
    struct Case
    {
        const char* name;
        ImageServerScript script;
        const char* logged;
    };
    // The reply is read as a signed number. -3 travels as 4294967293 and must appear in the log as
    // -3, while a connection closed without a reply is logged as -1.
    const Case cases[] = {
        {"reply 0", ImageServerScript::Reply(U32Bytes(0)), "ERROR: Storing Image [0]"},
        {"reply -3", ImageServerScript::Reply(U32Bytes(static_cast<std::uint32_t>(-3))), "ERROR: Storing Image [-3]"},
        {"close without reply", {ImageServerScript::Action::CloseWithoutReply, {}}, "ERROR: Storing Image [-1]"},
    };
    // The cases share one database. The series and the patient from the first case are found again
    // by the later ones, so their counts stay at 1, while the image row has to be gone after every
    // case.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testpeers::ImageServerPeer server({c.script});
        PointImageServerAt(server.port());
        LogCapture log;
        EXPECT_FALSE(StoreFile("study/s1_i1.dcm", StoreImageOptions{}));
        EXPECT_THAT(log.Text(), HasSubstr(c.logged));
        EXPECT_THAT(log.Text(), HasSubstr("INFO: Deleting DB Record"));
        // One connection for each failed store: the image is not sent a second time.
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(One("SELECT count(*) FROM Images"), "0");
        EXPECT_EQ(One("SELECT count(*) FROM Series"), "1"); // auto-commit: the archive keeps these
        EXPECT_EQ(One("SELECT count(*) FROM Patients"), "1");
    }
}

TEST_F(Registration, FailedRegistrationIsWrittenBelowDberrorAndReportedAsAsked)
{
    // Every image insert fails from now on.
    Database().Run("ALTER TABLE Images ADD CONSTRAINT refuse_all CHECK (image_id < 0)");
    // As a plain folder name below vantor/dberror, this ID would lead two levels up and out of the
    // working folder.
    const std::string hostileId = "../../escape";
    struct Case
    {
        const char* name;
        bool isolateFails, errorCopyIsFailure;
        bool result, copied;
    };
    // The two flags answer different questions: whether a failed object is copied aside at all,
    // and whether such a copy still counts as a failure. The second flag has no case without the
    // first, as there would be no copy to judge.
    const Case cases[] = {
        {"not isolated", false, false, false, false},
        {"isolated, copy counts as delivered", true, false, true, true},
        {"isolated, copy is a failure", true, true, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::TempDir folder;
        StoreImageOptions options;
        options.isolateFails = c.isolateFails;
        options.errorCopyIsFailure = c.errorCopyIsFailure;
        // One level below the temporary folder, so that vantor/dberror/../../escape would end up
        // as "escape" in the temporary folder itself. That is the place checked below.
        options.workingFolder = (folder.path() / "vantor").string();
        LogCapture log;
        // Starts as the opposite of what is expected, so a run that ends before it stores anything
        // cannot pass by chance.
        bool result = !c.result;
        Run(
            [&]
            {
                auto object = LoadObject(Fixture("study/s2_i1.dcm"));
                object->list.add(new DcElem(0x00100020, hostileId));
                result = Store(*object, options);
            });
        EXPECT_EQ(result, c.result);
        if (!c.isolateFails)
        {
            EXPECT_THAT(log.Text(), HasSubstr("Failed to Insert Image into Db Query Failed: "));
        }
        // One folder each for the patient, the study and the series, and the image's UID as the
        // file name. The slashes of the ID have become underscores; its dots may stay, as they no
        // longer form a component of their own.
        const auto copy = folder.path() / "vantor" / "dberror" / ".._.._escape" / "1.2.826.0.1.3680043.10.1017.1" /
                          "1.2.826.0.1.3680043.10.1017.2.2" / "1.2.826.0.1.3680043.10.1017.3.2.1.dcm";
        EXPECT_EQ(std::filesystem::exists(copy), c.copied);
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "escape"));
        if (c.copied)
        {
            // Just the folder name is altered. The copied object keeps the ID as it was, so it can
            // be imported again later without a loss.
            EXPECT_EQ(PydicomRead(copy.string(), "[(\"id\", d.PatientID)]").at("id"), hostileId);
        }
    }

    // A copy that cannot be written is a failure even when a written copy would count as delivered.
    testsupport::TempDir folder;
    // A regular file in the place of the folder makes creating anything below it fail for every
    // user, even for one whom file permissions would not stop.
    const auto blocked = testsupport::WriteFile(folder.path() / "vantor", "a file where the folder should be");
    StoreImageOptions options;
    options.isolateFails = true;
    options.workingFolder = blocked.string();
    LogCapture log;
    EXPECT_FALSE(StoreFile("study/s2_i1.dcm", options));
    EXPECT_THAT(log.Text(), HasSubstr("ERROR: Unable to create the dberror folder"));
}

TEST_F(Registration, FailedRegistrationEmptiesTheCachesOfTheRun)
{
    // Refuses exactly the second of the three images by its UID, so there is a success before the
    // failure and another after it.
    Database().Run(
        "ALTER TABLE Images ADD CONSTRAINT refuse_one CHECK (image_uid <> '1.2.826.0.1.3680043.10.1017.3.1.2')");
    std::vector<bool> results;
    Run(
        [&]
        {
            for (const char* name : {"study/s1_i1.dcm", "study/s1_i2.dcm", "study/s2_i1.dcm"})
            {
                auto object = LoadObject(Fixture(name));
                StoreImageOptions options = DatabaseOnly();
                results.push_back(Store(*object, options));
            }
        });
    // The middle failure must not stop the run: the third image is registered completely even
    // though the caches it would have used are gone.
    EXPECT_EQ(results, (std::vector<bool>{true, false, true}));
    // The third image looked its patient and study up again; the second found them in the caches. (The refused
    // image insert is not counted: its log row went with the failed statement.)
    EXPECT_EQ(
        Calls(),
        (std::map<std::string, int>{
            {"insert_image_dicom", 2}, {"insert_patient", 2}, {"insert_series_dicom", 2}, {"insert_study_dicom", 2}}));
}

TEST_F(Registration, PatientKnownUnderAnotherIdGivesThatIdToEveryObjectOfTheRun)
{
    // The same name and birth date as in the fixture files, but another ID. The registration is
    // expected to recognise the patient and keep the ID of the archive.
    Database().Run("INSERT INTO Patients (Patient_id_dicom, FirstName, LastName, BirthDate) "
                   "VALUES ('ARCHIVE-7', 'JANE', 'DOE', '1970-04-12')");
    testpeers::ImageServerPeer server(std::vector<ImageServerScript>(2, ImageServerScript::Reply(U32Bytes(1))));
    PointImageServerAt(server.port());
    std::vector<std::string> idsAfter;
    Run(
        [&]
        {
            for (const char* name : {"study/s1_i1.dcm", "study/s1_i2.dcm"})
            {
                auto object = LoadObject(Fixture(name));
                StoreImageOptions options;
                EXPECT_TRUE(Store(*object, options));
                std::string id;
                // Read from the object after the store: StoreImage changes the caller's list
                // itself and not a private copy.
                object->list.getValue(0x00100020, id, 0);
                idsAfter.push_back(id);
            }
        });
    EXPECT_EQ(idsAfter, (std::vector<std::string>{"ARCHIVE-7", "ARCHIVE-7"}));
    // One lookup for two objects: the second must get the archive's ID from the cache and still
    // have it written into its own list.
    EXPECT_EQ(Calls()["insert_patient"], 1);
    EXPECT_EQ(One("SELECT count(*) FROM Patients"), "1");
    ASSERT_TRUE(server.WaitDone());
    // The images that went out carry the archive's ID too, so the image server and the database
    // agree about the patient.
    for (const auto& request : server.requests())
        EXPECT_THAT(request.image, HasSubstr("ARCHIVE-7"));
}

// The archive's Patient ID comes from the database as UTF-8 and goes into each object in the object's own
// character set; an object whose set cannot hold it is not registered, and the log names the set.
TEST_F(Registration, PatientIdFromTheArchiveIsWrittenInTheObjectsCharacterSet)
{
    // The literal is split after \x9C because a hexadecimal escape takes in every following digit,
    // and the 7 would become part of it.
    Database().Run("INSERT INTO Patients (Patient_id_dicom, FirstName, LastName, BirthDate) "
                   "VALUES ('ARCHIVE-\xC3\x9C"
                   "7', 'JANE', 'DOE', '1970-04-12')"); // ARCHIVE-Ü7
    // The letter is the single byte DC in ISO_IR 100 and the two bytes C3 9C in ISO_IR 192, which
    // is UTF-8. ISO_IR 144 is the Cyrillic set and has no such letter.
    const struct
    {
        const char* charset;
        const char* written; // the bytes of (0010,0020) afterwards; null: not registered
    } cases[] = {{"ISO_IR 100", "ARCHIVE-\xDC"
                                "7"},
                 {"ISO_IR 192", "ARCHIVE-\xC3\x9C"
                                "7"},
                 {"ISO_IR 144", nullptr}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.charset);
        LogCapture log;
        Run(
            [&]
            {
                auto object = LoadObject(Fixture("study/s1_i1.dcm")); // DOE^JANE, born 1970-04-12, another ID
                object->list.add(new DcElem(0x00080005, c.charset));
                StoreImageOptions options = DatabaseOnly();
                EXPECT_EQ(Store(*object, options), c.written != nullptr);
                std::string id;
                object->list.getValue(0x00100020, id, 0);
                // A refused object keeps the ID it came with. There must be no half-converted text
                // and no replacement character in its place.
                EXPECT_EQ(id, c.written ? c.written : "PID-REG-1");
            });
        if (!c.written)
        {
            EXPECT_THAT(log.Text(), HasSubstr("the archive's Patient ID [ARCHIVE-\xC3\x9C"
                                              "7] for this patient cannot be "
                                              "written into the object: the character set ISO_IR 144 cannot hold"));
        }
    }
}

TEST_F(Registration, OldDatabaseRefusesEveryObject)
{
    LogCapture log;
    // A global flag of the whole process, set back directly after the store. Nothing between the
    // two assignments can leave the test early with an ASSERT, so later tests find it true again.
    g_bDbVer231 = false;
    const bool stored = StoreFile("study/s1_i1.dcm", DatabaseOnly());
    g_bDbVer231 = true;
    EXPECT_FALSE(stored);
    EXPECT_THAT(log.Text(), HasSubstr("ERROR: BAD DB VERSION REQUIRES DB 2.3.1+"));
    // The refusal has to come before the first procedure call, and not just before the image row
    // is written.
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Registration, DoseInfoImagesGiveTheirTotalDlp)
{
    struct Case
    {
        const char* file;
        const char* dlp; // "" for no row
    };
    // An empty total means that no row may appear. The image itself must still be registered in
    // those cases, as the store is asserted to succeed for every file.
    const Case cases[] = {
        {"dose/dose_total.dcm", "412"},
        {"dose/dose_sum.dcm", "350.1"},
        {"dose/dose_later_wins.dcm", "320.1"},
        {"dose/dose_malformed.dcm", ""},
        {"dose/dose_un.dcm", "812.3"},
        {"dose/not_dose.dcm", ""},
        {"study/s1_i1.dcm", ""},
        {"dose/dose_ct_class.dcm", ""}, // a dose-info header in a CT image
        // A UN total is a decimal number or nothing: no NaN, infinity, hexadecimal or number with text after it.
        {"dose/dose_un_exponent.dcm", "812.3"},
        {"dose/dose_un_nan.dcm", ""},
        {"dose/dose_un_infinite.dcm", ""},
        {"dose/dose_un_hex.dcm", ""},
        {"dose/dose_un_trailing.dcm", ""},
    };
    // Image ids far from study ids, so a row that confuses the two finds no image.
    Database().Run("SELECT setval(pg_get_serial_sequence('images', 'image_id'), 1000)");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // The query below has no condition on the image, so a row left by the case before would be
        // counted for this one.
        Database().Run("DELETE FROM dose_tracking");
        ASSERT_TRUE(StoreFile(c.file, DatabaseOnly()));
        // The joins lead from the dose row to its image, on to the series and the study, and
        // require that this study is the one the dose row names. A row with a wrong image or study
        // number gives no result.
        const Rows rows = Select("SELECT d.dlp, d.series_id, i.image_uid FROM dose_tracking d "
                                 "JOIN Images i ON i.image_id = d.image_id JOIN Series r ON r.series_id = i.series_id "
                                 "JOIN Study_Dicom s ON s.study_id = r.study_id AND s.study_id = d.study_id");
        if (!*c.dlp)
        {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        // Compared as numbers, since the database may write the same total with other digits than
        // the table above, for instance 412.0 for 412.
        EXPECT_DOUBLE_EQ(std::stod(rows[0][0]), std::stod(c.dlp));
        // Select returns a database null as the text NULL. The series of a dose row is expected to
        // stay unset.
        EXPECT_EQ(rows[0][1], "NULL");
        EXPECT_EQ(rows[0][2], PydicomRead(Fixture(c.file), "[(\"sop\", d.SOPInstanceUID)]").at("sop"));
    }
}

TEST_F(Registration, StructuredReportsBecomeXmlAndTranscriptions)
{
    LogCapture log;
    ASSERT_TRUE(StoreFile("sr_report.dcm", DatabaseOnly()));
    // The transcription is reached through its image and through the report row of the same study,
    // so a wrong number in any of the three tables leaves the result empty. The two text items are
    // joined without a separator, and the line break inside the second is kept.
    EXPECT_EQ(Select("SELECT t.text, t.addendum_flag, t.approve_datetime, t.trans_datetime FROM Transcription t "
                     "JOIN Images i ON i.image_id = t.image_id JOIN StudySR r ON r.image_id = i.image_id "
                     "AND r.study_id = t.study_id"),
              (Rows{{"Nodule in the left lobe.Second line\r\nkept inside.", "1", "2024-04-17 08:15:22",
                     "2024-04-17 08:15:22"}}));
    const std::string xml = One("SELECT xml FROM StudySR");
    // Compares the beginning of the document exactly, including the order of the attributes and
    // the empty ones, because readers of the stored XML may depend on its form.
    EXPECT_THAT(xml, HasSubstr("<sr><concept reltype=\"\" name=\"Diagnostic Imaging Report\" type=\"CONTAINER\">"
                               "<code meaning=\"Diagnostic Imaging Report\" value=\"18748-4\" schema=\"LN\"/>"
                               "<container continuity=\"SEPARATE\" mappingres=\"\" templateid=\"\"/><content>"));

    // Imported again with overwrite off: one more report and transcription row before the image is skipped.
    ASSERT_TRUE(StoreFile("sr_report.dcm", DatabaseOnly()));
    EXPECT_EQ(One("SELECT count(*) FROM StudySR"), "2");
    EXPECT_EQ(One("SELECT count(*) FROM Transcription"), "2");

    // The same report under another root concept: its XML is kept, no transcription is made.
    Database().Run("DELETE FROM StudySR; DELETE FROM Transcription");
    ASSERT_TRUE(StoreFile("sr_other_root.dcm", DatabaseOnly()));
    EXPECT_EQ(One("SELECT count(*) FROM StudySR"), "1");
    EXPECT_EQ(One("SELECT count(*) FROM Transcription"), "0");

    // pydicom's own report: its root concept is no transcribed report, so only the XML is kept.
    Database().Run("DELETE FROM StudySR; DELETE FROM Transcription");
    // A file that was not made for these tests, so the conversion also meets a report with a
    // structure of its own. It is loaded by its full path inside the run.
    const std::string sample = "/usr/lib/python3/dist-packages/pydicom/data/test_files/test-SR.dcm";
    bool stored = false;
    Run(
        [&]
        {
            auto object = LoadObject(sample);
            StoreImageOptions options = DatabaseOnly();
            stored = Store(*object, options);
        });
    EXPECT_TRUE(stored);
    EXPECT_EQ(One("SELECT count(*) FROM Transcription"), "0");
    // iterall also visits nested sequences, so every text item of the content tree is counted,
    // however deep it lies.
    const auto texts = PydicomRead(sample, "[(\"texts\", sum(1 for i in d.iterall() if i.keyword == \"TextValue\"))]");
    // One <text> element for each text item: none was dropped and none was written twice.
    EXPECT_EQ(Occurrences(One("SELECT xml FROM StudySR"), "<text>"), std::stoul(texts.at("texts")));
}

TEST_F(Registration, LargeObjectGoesToTheImageServerFromAWorkingFileThatIsRemovedAfterwards)
{
    // Pixel data of 65 MiB left in a (sparse) file, as the import thread leaves large pixel data on disk.
    const auto pixels = working.path() / "pixels.raw";
    // 4096 rows of 8320 columns with 2 bytes each are 68157440 bytes, exactly 65 MiB. Rows and
    // columns are set to the same numbers below, so the object is consistent.
    const std::uint64_t pixelBytes = 4096ull * 8320 * 2;
    std::filesystem::resize_file(testsupport::WriteFile(pixels, ""), pixelBytes);
    testpeers::ImageServerPeer server({ImageServerScript::Reply(U32Bytes(1))});
    PointImageServerAt(server.port());
    const auto folder = working.path() / "vantor";
    std::string prepared;
    Run(
        [&]
        {
            auto object = LoadObject(Fixture("study/s3_i1.dcm"));
            object->list.add(new DcElem(0x00280010, std::uint32_t(4096)));
            object->list.add(new DcElem(0x00280011, std::uint32_t(8320)));
            // This element holds a path, an offset of 0 and a length instead of the bytes, so the
            // data is read from the file when the object is encoded.
            object->list.add(
                new DcElem(DC_TAG_PIXEL_DATA, pixels.string(), 0, pixelBytes, object->meta.transferSyntax));
            StoreImageOptions options;
            options.workingFolder = folder.string();
            EXPECT_TRUE(Store(*object, options));
            std::ostringstream encoded;
            // Encodes into a stream instead of a buffer, the other way ElemListToBuffer can
            // deliver its result; the two output pointers are null then.
            ASSERT_TRUE(ElemListToBuffer(&object->list, &object->meta, nullptr, nullptr, &encoded));
            prepared = encoded.str();
        });
    ASSERT_TRUE(server.WaitDone());
    ASSERT_EQ(server.requests().size(), 1u);
    // Makes sure that the comparison below covers the pixel data. Without it two encodings that
    // both lacked the data would be equal.
    EXPECT_GT(prepared.size(), pixelBytes);
    // Written as a plain comparison, since EXPECT_EQ would print both 65 MiB values when they
    // differ.
    EXPECT_TRUE(server.requests()[0].image == prepared);
    // The test has not created this folder, so its existence shows that the store used it, and its
    // being empty that the store cleaned up after itself.
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the working file is left behind";
}

TEST_F(Registration, ObjectsOfFallingSizeInARowEachReachTheImageServerAsThemselvesAlone)
{
    // The encoding buffer is used again from one object to the next: a smaller object must not carry any byte of
    // the larger one before it.
    const auto kept = working.path() / "kept";
    std::filesystem::create_directories(kept);
    // Given a folder, the peer keeps each image it receives as a file named after the image's UID.
    // This is how the images are found again below.
    testpeers::ImageServerPeer server(kept, std::chrono::seconds(60));
    PointImageServerAt(server.port());
    struct Case
    {
        std::uint32_t rows;
        unsigned char fill;
    };
    // With 512 columns of 2 bytes the pixel data shrinks from 409600 bytes to 102400, 10240 and
    // 1024. Each object has its own fill value, so a byte left over from an earlier one is
    // recognised at once.
    const Case cases[] = {{400, 0x5A}, {100, 0x11}, {10, 0xC3}, {1, 0x7E}};
    std::vector<std::string> prepared;
    Run(
        [&]
        {
            for (std::size_t i = 0; i < std::size(cases); ++i)
            {
                auto object = LoadObject(Fixture("study/s1_i1.dcm"));
                const std::string uid = "1.2.826.0.1.3680043.2.1143.555." + std::to_string(i + 1);
                // The UID is kept in two places, the element list and the meta data, and both have
                // to change. Otherwise the four objects would still share the fixture's UID in one
                // of them.
                object->list.add(new DcElem(0x00080018, uid));
                // The target is a fixed array: snprintf cuts a longer text and always ends it with
                // a zero.
                std::snprintf(object->meta.sopInstanceUid, sizeof object->meta.sopInstanceUid, "%s", uid.c_str());
                object->list.add(new DcElem(0x00280010, cases[i].rows));
                object->list.add(new DcElem(0x00280011, std::uint32_t(512)));
                const std::vector<unsigned char> pixels(cases[i].rows * 512u * 2u, cases[i].fill);
                object->list.add(
                    new DcElem(DC_TAG_PIXEL_DATA, pixels.data(), pixels.size(), object->meta.transferSyntax, DC_VR_OW));
                StoreImageOptions options;
                options.workingFolder = working.path().string();
                EXPECT_TRUE(Store(*object, options)) << uid;
                std::ostringstream encoded;
                ASSERT_TRUE(ElemListToBuffer(&object->list, &object->meta, nullptr, nullptr, &encoded));
                prepared.push_back(encoded.str());
            }
        });
    // The peer is stopped before its files are read, so none of them is still being written.
    server.Stop();
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const auto file = kept / ("1.2.826.0.1.3680043.2.1143.555." + std::to_string(i + 1) + ".dcm");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        // The set of all pixel values must have one member, such as [90] for the fill 0x5A. Any
        // byte from the object before would add a second number.
        const auto read = PydicomRead(file.string(), "[(\"length\", len(d.PixelData)), (\"bytes\", "
                                                     "sorted(set(d.PixelData))), (\"rows\", d.Rows)]");
        EXPECT_EQ(read.at("length"), std::to_string(cases[i].rows * 512u * 2u)) << file;
        EXPECT_EQ(read.at("bytes"), "[" + std::to_string(cases[i].fill) + "]") << file;
        EXPECT_EQ(read.at("rows"), std::to_string(cases[i].rows)) << file;
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator are needed; without them the line would
        // declare a function instead of a string.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Also covers the bytes around the pixel data, which the reading by pydicom above would
        // not notice, such as a tail after the last element.
        EXPECT_TRUE(bytes == prepared[i])
            << file << ": " << bytes.size() << " bytes kept, " << prepared[i].size() << " encoded";
    }
}

TEST_F(Registration, PreviousPatientOfTheRunIsReusedWithoutAnInsert)
{
    // The flag has a double effect: the first run fills in the patient it used, and the second,
    // given those values, uses them.
    StoreImageOptions first = DatabaseOnly();
    first.reusePreviousPatient = true;
    StoreImageOptions second = DatabaseOnly();
    second.reusePreviousPatient = true;
    Run(
        [&]
        {
            auto object = LoadObject(Fixture("study/s1_i1.dcm"));
            EXPECT_TRUE(Store(*object, first));
        });
    EXPECT_EQ(first.previousDicomPatientId, "PID-REG-1");
    EXPECT_EQ(std::to_string(first.previousDbPatientId), One("SELECT Patient_ID FROM Patients"));

    // A new run (empty caches) told the previous patient: no patient insert, the same patient row.
    second.previousDbPatientId = first.previousDbPatientId;
    second.previousDicomPatientId = first.previousDicomPatientId;
    LogCapture log;
    Run(
        [&]
        {
            auto object = LoadObject(Fixture("study/s2_i1.dcm"));
            EXPECT_TRUE(Store(*object, second));
        });
    EXPECT_THAT(log.Text(), HasSubstr("INFO: Using Previous DB Patient ID [" +
                                      std::to_string(first.previousDbPatientId) + "][PID-REG-1]"));
    // The single call comes from the first run. The second has empty caches, so without the hint
    // it would have made this 2.
    EXPECT_EQ(Calls()["insert_patient"], 1);
    EXPECT_EQ(One("SELECT count(DISTINCT patient_id) FROM Study_Dicom"), "1");
}

TEST_F(Registration, ReportXmlKeepsTheImageIdAsAPositiveNumber)
{
    auto object = LoadObject(Fixture("sr_report.dcm"));
    // With auto-commit on, the insert is complete at once and any session can read the row.
    connection->SetAutoCommit(true);
    // Called directly and not through StoreImage, so the numbers can be chosen freely. The image
    // number goes in as -57 and must be stored as 57, while the study number stays as it is.
    EXPECT_NE(StoreSRXML(connection.get(), &object->list, 12, -57), nullptr);
    EXPECT_EQ(Select("SELECT study_id, image_id FROM StudySR"), (Rows{{"12", "57"}}));
}

} // namespace

namespace
{

TEST_F(Registration, CharacterSetSamplesAreRegisteredAsPydicomReadsThem)
{
    // All the samples go into one archive, one after another, so the queries have to name the
    // patient and the study of the sample.
    for (const char* sample : CharsetSamples)
    {
        SCOPED_TRACE(sample);
        const std::string path = CharsetSample(sample);
        EXPECT_TRUE(StoreFile(path, DatabaseOnly()));
        const auto expected = PydicomRead(
            path, "[(\"id\", d.PatientID), (\"study\", d.StudyInstanceUID), (\"family\", d.PatientName.family_name), "
                  "(\"given\", d.PatientName.given_name), (\"middle\", d.PatientName.middle_name), "
                  "(\"prefix\", d.PatientName.name_prefix), (\"suffix\", d.PatientName.name_suffix), "
                  "(\"operator\", str(d.get(\"OperatorsName\", \"\"))), "
                  "(\"history\", d.get(\"AdditionalPatientHistory\", \"\"))]");
        ASSERT_EQ(expected.size(), 9u);
        // DISTINCT allows samples that share a patient ID to have equal rows, but any row with
        // another spelling of the name adds a second result and fails the comparison.
        EXPECT_EQ(Select("SELECT DISTINCT LastName, FirstName, MiddleName, PrefixName, SuffixName FROM Patients "
                         "WHERE Patient_id_dicom = '" +
                         expected.at("id") + "'"),
                  (Rows{{expected.at("family"), expected.at("given"), expected.at("middle"), expected.at("prefix"),
                         expected.at("suffix")}}));
        // An attribute that is absent gives None in Python and is printed as that word. So both
        // attributes have to be present even for a sample without the element, for which an empty
        // text is expected.
        const auto study =
            XmlRead(One("SELECT study_xml FROM Study_Dicom WHERE study_uid = '" + expected.at("study") + "'"),
                    "[(\"operator\", r.get(\"operator\")), (\"history\", r.get(\"addpathist\"))]");
        EXPECT_EQ(study,
                  (std::map<std::string, std::string>{
                      {"parsed", "1"}, {"operator", expected.at("operator")}, {"history", expected.at("history")}}));
    }
}

TEST_F(Registration, ReportsInEveryCharacterSetAreStoredAsXmlThatParses)
{
    for (const char* sample : CharsetSamples)
    {
        SCOPED_TRACE(sample);
        // The path has already been through Fixture, and StoreFile passes it through Fixture
        // again, as it does with the absolute paths of the test above.
        const std::string path = Fixture(std::string("charset/") + sample + ".dcm");
        EXPECT_TRUE(StoreFile(path, DatabaseOnly()));
        const auto expected = PydicomRead(path, "[(\"study\", d.StudyInstanceUID), "
                                                "(\"text\", d.ContentSequence[0].TextValue), "
                                                "(\"pname\", str(d.ContentSequence[1].PersonName))]");
        ASSERT_EQ(expected.size(), 3u);
        const std::string studyId =
            One("SELECT study_id FROM Study_Dicom WHERE study_uid = '" + expected.at("study") + "'");
        // The transcription keeps the text exactly as pydicom reads it, with the control character
        // that is missing from the XML below.
        EXPECT_EQ(One("SELECT text FROM Transcription WHERE study_id = " + studyId), expected.at("text"));
        // pydicom writes a name without its trailing empty component groups; the stored one keeps them.
        const auto report =
            XmlRead(One("SELECT xml FROM StudySR WHERE study_id = " + studyId),
                    "[(\"text\", r.find(\".//text\").text), "
                    "(\"pname\", r.find(\".//concept[@type=\\\"PNAME\\\"]\").get(\"pname\").rstrip(\"=\"))]");
        // XML 1.0 has no way to write the character 0x01, so the stored document leaves it out.
        // Every sample text has to contain one: for a text without it, erase would get an invalid
        // position and throw.
        std::string withoutControls = expected.at("text");
        withoutControls.erase(withoutControls.find('\x01'), 1);
        EXPECT_EQ(report, (std::map<std::string, std::string>{
                              {"parsed", "1"}, {"text", withoutControls}, {"pname", expected.at("pname")}}));
    }
}

} // namespace
// The database goes away at one step of the registration: an insert into the step's table ends its own session
// (the row and the statement go with it), or the image server's seam ends the session while it holds the store;
// and the database takes no new session until the test lets it again, as a database that is down would. Whatever
// the step, an image that the run did not deliver leaves no image row behind, and the next run with Overwrite off
// stores it.
const char* const LoseTheDatabaseAtAStep = R"SQL(
CREATE TABLE lose_database_at (step text);
CREATE FUNCTION lose_database_if_asked() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM lose_database_at WHERE step = TG_TABLE_NAME) THEN
        PERFORM pg_terminate_backend(pg_backend_pid());
        PERFORM pg_sleep(30); -- ends at once: the session is gone at its first interrupt check
    END IF;
    RETURN NULL;
END $$;
DO $do$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['patients', 'study_dicom', 'series', 'images', 'dose_tracking', 'studysr',
                             'transcription']
    LOOP
        EXECUTE format('CREATE TRIGGER lose_database AFTER INSERT ON %I FOR EACH ROW '
                       'EXECUTE FUNCTION lose_database_if_asked()', t);
    END LOOP;
END $do$;
)SQL";

TEST_F(Registration, DatabaseLostAtAnyStepLeavesNoImageRowAndTheNextRunStoresTheImage)
{
    // The triggers stay quiet while lose_database_at is empty, so the same archive serves both the
    // failing run and the one after it.
    Database().Run(LoseTheDatabaseAtAStep);
    // The test's own sessions, which outlive the database's refusal of new ones: one in the archive copy, and one
    // in the service's database that opens and closes the copy to new sessions.
    const auto keeper = OpenArchive();
    // Each statement of the keeper counts on its own. An open transaction here could hold locks on
    // the tables that the import is about to use.
    keeper->SetAutoCommit(true);
    SAConnection service;
    // This session has to be in another database, because PostgreSQL does not let a session forbid
    // connections to the database it is connected to.
    service.Connect((Login().host + "@" + Login().database).c_str(), Login().user.c_str(), Login().password.c_str());
    service.setAutoCommit(SA_AutoCommitOn);
    auto exec = [&](const std::string& sql) { SACommand(keeper.get(), sql.c_str(), SA_CmdSQLStmt).Execute(); };
    // Affects new sessions only; those that exist go on. The keeper can therefore still read the
    // archive while the import, once its session has ended, cannot connect again.
    auto allowSessions = [&](bool allow)
    {
        const std::string sql =
            "ALTER DATABASE " + Database().Name() + " ALLOW_CONNECTIONS " + (allow ? "true" : "false");
        SACommand(&service, sql.c_str(), SA_CmdSQLStmt).Execute();
    };
    // Reads through the keeper, so counting works whatever has happened to the connection of the
    // import. -1 stands for a query without a row and equals none of the expected counts.
    auto count = [&](const std::string& sql)
    {
        SACommand command(keeper.get(), sql.c_str(), SA_CmdSQLStmt);
        command.Execute();
        return command.FetchNext() ? command.Field(1).asLong() : -1;
    };
    // Captured by reference and set again for every case, because each lost session is followed by
    // a new one with another number.
    long importPid = 0;
    auto loseTheImportSession = [&]
    {
        const std::string sql = "SELECT pg_terminate_backend(" + std::to_string(importPid) + ")";
        SACommand terminate(&service, sql.c_str(), SA_CmdSQLStmt);
        terminate.Execute();
        // Fetches the result to its end, so the service connection is free for the next statement.
        while (terminate.FetchNext())
        {
        }
    };

    struct Case
    {
        const char* step; // the table whose insert loses the database, or "store" for the image server's seam
        const char* file;
        int refusedStore; // the image server refuses the first store
    };
    // Each table is paired with a file that makes the registration write to it: a dose image for
    // dose_tracking and a report for the last two tables. The last two cases lose the session
    // during the store, once with the image accepted and once with it refused.
    const Case cases[] = {
        {"patients", "study/s1_i1.dcm", 0},
        {"study_dicom", "study/s1_i1.dcm", 0},
        {"series", "study/s1_i1.dcm", 0},
        {"images", "study/s1_i1.dcm", 0},
        {"dose_tracking", "dose/dose_total.dcm", 0},
        {"studysr", "sr_report.dcm", 0},
        {"transcription", "sr_report.dcm", 0},
        {"store", "study/s1_i1.dcm", 0},
        {"store", "study/s1_i1.dcm", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.step) + (c.refusedStore ? " (store refused)" : "") + " " + c.file);
        // Every case starts from an empty archive, so a row of the case before cannot make this
        // image look registered already.
        exec("TRUNCATE Patients, Study_Dicom, Series, Images, dose_tracking, StudySR, Transcription CASCADE");
        exec("DELETE FROM lose_database_at");
        exec(std::string("INSERT INTO lose_database_at VALUES ('") + c.step + "')");
        const std::string uid = PydicomRead(Fixture(c.file), "[(\"uid\", d.SOPInstanceUID)]")["uid"];
        ASSERT_FALSE(uid.empty());
        const std::string imageRows = "SELECT count(*) FROM Images WHERE image_uid = '" + uid + "'";

        testsupport::TempDir kept;
        testpeers::ImageServerKeepFaults faults;
        faults.refusedStore = c.refusedStore;
        // In the other cases the trigger ends the session. Here no insert matches the step
        // "store", so the peer has to do it before it answers.
        if (std::string(c.step) == "store")
            faults.beforeAnswer = loseTheImportSession;
        auto server = std::make_unique<testpeers::ImageServerPeer>(kept.path(), std::chrono::seconds(60),
                                                                   std::chrono::seconds(30), faults);
        exec("UPDATE Image_Servers SET port = '" + std::to_string(server->port()) + "'");
        // The case before has cost this connection its session. It needs a live one before the
        // process number is asked for.
        ASSERT_TRUE(connection->EnsureConnected(true));
        connection->SetAutoCommit(true);
        {
            // The block ends the command and its result before the connection is handed to the
            // import.
            SACommand pid(connection.get(), "SELECT pg_backend_pid()", SA_CmdSQLStmt);
            pid.Execute();
            ASSERT_TRUE(pid.FetchNext());
            importPid = pid.Field(1).asLong();
        }
        // Closed after the connection has its session and before the store begins, so a session
        // lost during the store cannot be replaced until the store has returned.
        allowSessions(false);
        const bool delivered = StoreFile(c.file, StoreImageOptions{});
        // Comes directly after the store, before any check, so that the next run can connect
        // again.
        allowSessions(true);
        // Disarms the triggers. Otherwise the next run would lose its session at the same insert.
        exec("DELETE FROM lose_database_at");
        const bool stored = std::filesystem::exists(kept.path() / (uid + ".dcm"));
        // Either result is accepted, as some steps may be lost without the delivery failing. What
        // must hold is that the result agrees with the row and the file: delivered means both are
        // there, not delivered means no row.
        if (delivered)
        {
            EXPECT_EQ(count(imageRows), 1) << "delivered without its image row";
            EXPECT_TRUE(stored) << "delivered though the image server does not hold it";
        }
        else
        {
            EXPECT_EQ(count(imageRows), 0) << "the image row outlived a store that did not complete";
        }

        // The next run, Overwrite off, on the database as it came back.
        std::filesystem::remove(kept.path() / (uid + ".dcm"));
        // The new peer is created before the old one is destroyed, so both listen for a moment and
        // the new one gets a port of its own, which is why the archive is told the port again.
        server = std::make_unique<testpeers::ImageServerPeer>(kept.path(), std::chrono::seconds(60));
        exec("UPDATE Image_Servers SET port = '" + std::to_string(server->port()) + "'");
        // The test does not reconnect for the import here: the run has to notice the lost session
        // and open a new one itself.
        EXPECT_TRUE(StoreFile(c.file, StoreImageOptions{}));
        EXPECT_EQ(count(imageRows), 1);
        // After a delivered first run the image is registered and the second run may skip it, so
        // the missing file proves nothing then. After a failed one the image has to be sent again.
        if (!delivered)
        {
            EXPECT_TRUE(std::filesystem::exists(kept.path() / (uid + ".dcm")))
                << "the next run counted the image delivered without storing it";
        }
    }
}
