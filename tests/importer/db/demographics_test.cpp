// The demographics question against the test archive: the archive's patients of the file's last name, a
// double-click that takes one, the proposal MODIFY shows when nothing was changed, and last names that hold
// the characters a LIKE pattern would read.

#include "database/KovaDbConnection.h"
#include "platform/ui/WinApp.h"
#include "tests/importer/DemographicsFixture.h"
#include "tests/sqlkit/TestDatabase.h"

using namespace vantortest;

namespace
{

using Values = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

// The service's copy of the archive for one test, set up and dropped with it.
class ArchiveCopy : public testsupport::DbTest
{
public:
    using DbTest::Database;
    using DbTest::DatabaseText;
    using DbTest::Login;
    using DbTest::SetUp;
    using DbTest::TearDown;

private:
    // Google Test leaves TestBody pure virtual, so without this empty body the class could not be
    // instantiated as a member of the fixture below.
    void TestBody() override {}
};

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

class DemographicsQuery : public DemographicsRun
{
protected:
    void SetUp() override
    {
        DemographicsRun::SetUp();
        archiveCopy.SetUp();
        // A skip or fatal failure inside the copy's SetUp only returns from that call, so it has
        // to be tested here before its login is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(archive.Open(archiveCopy.Login().user, archiveCopy.Login().password, archiveCopy.DatabaseText()));
        // The run only borrows this pointer; the fixture keeps ownership of the connection.
        connection = &archive;
    }
    // Reverse order of SetUp: the run that uses the connection ends first, then the session
    // closes, and only then is the copy dropped. PostgreSQL refuses to drop a database that still
    // has sessions on it.
    void TearDown() override
    {
        DemographicsRun::TearDown();
        archive.Disconnect();
        archiveCopy.TearDown();
    }

    // An empty birth date is stored as NULL, while empty first and middle names are stored as
    // empty strings.
    void AddPatient(const std::string& id, const std::string& last, const std::string& first = "",
                    const std::string& middle = "", const std::string& birthDate = "")
    {
        archiveCopy.Database().Run(
            "INSERT INTO Patients (Patient_id_dicom, LastName, FirstName, MiddleName, BirthDate) "
            "VALUES (" +
            Quoted(id) + ", " + Quoted(last) + ", " + Quoted(first) + ", " + Quoted(middle) + ", " +
            (birthDate.empty() ? std::string("NULL") : Quoted(birthDate)) + ")");
    }

    ArchiveCopy archiveCopy;
    CKovaDbConnection archive;
};

} // namespace

TEST_F(DemographicsQuery, ListsTheArchivesPatientsOfTheLastNameAndADoubleClickTakesOne)
{
    AddPatient("P-1", "SMITH", "JOHN", "A", "1970-01-01");
    AddPatient("P-2", "SMITH", "JANE", "", "");
    AddPatient("P-3", "SMITHERS", "WAYLON");
    Start(*dialog);
    // The file's name gives SMITH as the last name. SMITHERS is in the archive to show that a
    // longer name with the same beginning is not listed.
    auto object = PatientObject("F-9", "SMITH^J", "19700101", "North Clinic");
    Check(*object);
    WaitForQuestion();
    EXPECT_TRUE(driver.Enabled(IDC_DEMO_QUERY_DB));
    Rows rows = driver.Rows(IDC_DEMO_QUERY_LIST);
    // Sorting keeps the check independent of the order in which the database returns the rows.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Rows{{"P-1", "SMITH^JOHN^A^", "19700101"}, {"P-2", "SMITH^JANE^^", ""}}));
    // Several matches: the New Info fields still show the file's values.
    EXPECT_EQ(NewInfo(), (Values{"F-9", "SMITH^J", "19700101", "North Clinic"}));

    // Read again because rows was sorted: the double-click needs the index the patient has in the
    // list as shown.
    const auto shown = driver.Rows(IDC_DEMO_QUERY_LIST);
    const int john = shown[0][0] == "P-1" ? 0 : 1;
    driver.DoubleClickRow(IDC_DEMO_QUERY_LIST, john);
    // The institution stays the file's, since the listed rows carry only ID, name and birth date.
    EXPECT_EQ(NewInfo(), (Values{"P-1", "SMITH^JOHN^A^", "19700101", "North Clinic"}));
    driver.Click(IDC_DEMO_MODIFY);
    EXPECT_TRUE(Result());
    EXPECT_EQ(Demographics(*object), (Values{"P-1", "SMITH^JOHN^A^", "19700101", "North Clinic"}));
    Exit();
}

TEST_F(DemographicsQuery, ModifyWithoutAChangeShowsTheProposalOfTheQuery)
{
    AddPatient("P-1", "JONES", "ANN", "", "1980-02-29");
    AddPatient("P-2", "BROWN", "BOB");
    AddPatient("P-3", "BROWN", "BETTY");
    Start(*dialog);

    // Exactly one match: its values, then a second MODIFY takes them.
    auto jones = PatientObject("F-1", "JONES^A", "19800229");
    Check(*jones);
    WaitForQuestion();
    // Even a single match does not replace the file's values when the question opens; the first
    // unchanged MODIFY brings the proposal in.
    EXPECT_EQ(NewInfo(), (Values{"F-1", "JONES^A", "19800229", ""}));
    driver.Click(IDC_DEMO_MODIFY);
    WaitForQuestion();
    EXPECT_EQ(NewInfo(), (Values{"P-1", "JONES^ANN^^", "19800229", ""}));
    driver.Click(IDC_DEMO_MODIFY);
    EXPECT_TRUE(Result());
    EXPECT_EQ(Demographics(*jones), (Values{"P-1", "JONES^ANN^^", "19800229", ""}));

    // Several matches, or none: no ID and no birth date are proposed, and an empty ID is not taken.
    for (const char* name : {"BROWN^B", "GREEN^G"})
    {
        auto object = PatientObject("F-2", name, "19900101");
        Check(*object);
        WaitForQuestion();
        driver.Click(IDC_DEMO_MODIFY);
        WaitForQuestion();
        // F-2 and 19900101 have given way to empty fields, and only the name is kept from the
        // file.
        EXPECT_EQ(NewInfo(), (Values{"", name, "", ""})) << name;
        driver.Click(IDC_DEMO_MODIFY);
        // The second MODIFY meets the empty ID, so a message box titled with the application's
        // name has to be closed before the question can be used again.
        driver.WaitForDialog(AfxGetAppName());
        driver.Click(IDOK);
        WaitForQuestion();
        EXPECT_FALSE(done) << name;
        driver.Click(IDC_DEMO_CANCEL_IMPORT);
        EXPECT_FALSE(Result()) << name;
        EXPECT_EQ(Demographics(*object), (Values{"F-2", name, "19900101", ""})) << name;
    }
    Exit();
}

TEST_F(DemographicsQuery, LastNamesWithPatternCharactersFindExactlyTheirOwnRows)
{
    // Each decoy is a name that a wrong comparison would also find: 50% as a pattern matches 500,
    // A_B matches AXB, [X] as a character class matches X, and a backslash read as an escape turns
    // BACK\SLASH into BACKSLASH. O'BRIENX would be found by a prefix match.
    const std::pair<const char*, const char*> names[] = {
        {"O'BRIEN", "O'BRIENX"}, {"50%", "500"}, {"A_B", "AXB"}, {"[X]", "X"}, {"BACK\\SLASH", "BACKSLASH"}};
    int id = 0;
    for (const auto& [own, decoy] : names)
    {
        AddPatient("OWN-" + std::to_string(++id), own);
        AddPatient("DECOY-" + std::to_string(id), decoy);
    }
    Start(*dialog);
    // Counting restarts so that OWN-1 is again paired with the first name, as when the rows were
    // added.
    id = 0;
    for (const auto& [own, decoy] : names)
    {
        const Rows ownRow{{"OWN-" + std::to_string(++id), std::string(own) + "^^^", ""}};
        const std::string name = std::string(own) + "^PAT";
        auto object = PatientObject("F-" + std::to_string(id), name);
        Check(*object);
        WaitForQuestion();
        if (name.find('\\') == std::string::npos) // in a file, a backslash separates values
        {
            EXPECT_EQ(driver.Rows(IDC_DEMO_QUERY_LIST), ownRow) << own;
        }
        // Typing bypasses the file's value separator, so this query covers the backslash name too.
        driver.Type(IDC_DEMO_NEW_NAME, name); // as the operator types it
        driver.Click(IDC_DEMO_QUERY_DB);
        EXPECT_EQ(driver.Rows(IDC_DEMO_QUERY_LIST), ownRow) << own;
        driver.Click(IDC_DEMO_CANCEL_IMPORT);
        EXPECT_FALSE(Result());
    }
    Exit();
}

TEST_F(DemographicsQuery, QueryDbRunsTheQueryForTheNameTypedAndAnEmptyNameListsNobody)
{
    AddPatient("P-1", "NGUYEN", "AN");
    // A comparison with an empty last name would find this row, so the empty list further down
    // shows that it is not matched either.
    AddPatient("P-2", "");
    Start(*dialog);
    auto object = PatientObject("F-1", "NGUEN^AN");
    Check(*object);
    WaitForQuestion();
    EXPECT_TRUE(driver.Rows(IDC_DEMO_QUERY_LIST).empty());
    driver.Type(IDC_DEMO_NEW_NAME, "NGUYEN^AN");
    driver.Click(IDC_DEMO_QUERY_DB);
    EXPECT_EQ(driver.Rows(IDC_DEMO_QUERY_LIST), (Rows{{"P-1", "NGUYEN^AN^^", ""}}));
    // Unlike at opening, a single match found by QUERY DB goes straight into New Info, replacing
    // F-1 with P-1.
    EXPECT_EQ(NewInfo(), (Values{"P-1", "NGUYEN^AN^^", "", ""}));

    // Without a last name the query would list every patient of the archive.
    driver.Type(IDC_DEMO_NEW_NAME, "");
    driver.Click(IDC_DEMO_QUERY_DB);
    EXPECT_TRUE(driver.Rows(IDC_DEMO_QUERY_LIST).empty());
    // USE CURRENT ignores what the queries and the typing left in New Info: the object keeps F-1
    // and its misspelled name.
    driver.Click(IDC_DEMO_USE_CURRENT);
    EXPECT_TRUE(Result());
    EXPECT_EQ(Demographics(*object), (Values{"F-1", "NGUEN^AN", "", ""}));
    Exit();
}
