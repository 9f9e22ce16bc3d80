// Registers count patients, each with one study, series and image, through the database layer and the SQL kit
// (the stored procedures the importer calls, auto-commit on), and prints "<rows> <seconds>".
//   bench_register <server@database> <user> <password file> <count>
// bench/database/run sets it up and compares it with psql.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "database/KovaDbTables.h"

using namespace brelam::kova;

// Times inserting a chain of four linked rows per pass over a single connection. Each pass fills a
// patient, study, series and image object, then runs their insert procedures parent first, copying
// the key held by each parent object into its child before the child is inserted. The first
// failure ends the run with status 1 and no result line.
int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: %s <server@database> <user> <password file> <count>\n", argv[0]);
        return 2;
    }
    std::string password;
    std::ifstream passwordFile(argv[3]);
    std::getline(passwordFile, password);
    const int count = std::atoi(argv[4]);

    CKovaDbConnection connection;
    if (!connection.Open(argv[2], password, argv[1]) || !connection.SetAutoCommit(true))
    {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    // The clock starts after the connection is open, so logging in is not part of the printed
    // seconds.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
    {
        const std::string n = std::to_string(i);
        CKovaDbTableQuery_Patients patient(&connection);
        patient.Patient_id_dicom.SetText(("PID" + n).c_str());
        patient.LastName.SetText(("Last" + n).c_str());
        patient.FirstName.SetText("First");
        // The day stays within 1 to 28, which is valid in any month: i = 27 gives day 28, i = 28
        // gives day 1 again.
        patient.BirthDate.setAsDateTime(SADateTime(1970, 1, 1 + i % 28));
        patient.Gender.SetText("O");
        CKovaDbTableQuery_Study_Dicom study(&connection);
        study.study_uid.SetText(("1.2.826.0.1.3680043.2." + n).c_str());
        study.modality.SetText("CT");
        study.study_datetime.setAsDateTime(SADateTime(2024, 4, 16, 10, 20, 35));
        CKovaDbTableQuery_Series_Dicom series(&connection);
        series.series_uid.SetText(("1.2.826.0.1.3680043.3." + n).c_str());
        series.modality.SetText("CT");
        series.series_number.setAsLong(1);
        CKovaDbTableQuery_Images_Dicom image(&connection);
        image.image_uid.SetText(("1.2.826.0.1.3680043.4." + n).c_str());
        image.image_number.setAsLong(1);
        image.image_location.setAsDouble(-12.5);
        image.image_xml.SetText("<image frames=\"1\"/>");

        // The order matters: a child needs its parent's key, which is read only after the parent's
        // insert. Once one insert fails, ok short-circuits the later calls, although the key
        // copies between them still run.
        bool ok = patient.ExecInsertProc();
        study.patient_id = patient.Patient_ID;
        ok = ok && study.ExecInsertProc();
        series.study_id = study.study_id;
        ok = ok && series.ExecInsertProc();
        image.series_id = series.series_id;
        ok = ok && image.ExecInsertProc();
        // A key that is not positive counts as a failed registration even when all four procedures
        // reported success.
        if (!ok || image.image_id.asLong() <= 0)
        {
            std::fprintf(stderr, "registration %d failed: %s\n", i, GetLastDbError().c_str());
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Four rows per pass, so a count of 250 prints 1000.
    std::printf("%d %.3f\n", count * 4, seconds);
    return 0;
}
