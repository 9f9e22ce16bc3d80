// The demographics step of a run without an archive connection: what the question shows, what each answer does
// to the object and to the patient's later objects, and the refusals.

#include <array>
#include <cstdio>

#include "common/DicomCharset.h"
#include "platform/dicomkit/DcFile.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinApp.h"
#include "tests/importer/DemographicsFixture.h"
#include "tests/support/Command.h"
#include "tests/support/LogCapture.h"

using namespace vantortest;

namespace
{

using Values = std::vector<std::string>;

// The demographics python3-pydicom reads from a file: ID, name, birth date, institution and their VRs.
std::string PydicomDemographics(const std::string& path)
{
    const std::string command =
        "/usr/bin/python3 -c \"import sys, pydicom; d = pydicom.dcmread(sys.argv[1]); "
        "print([(str(d[t].value), d[t].VR) for t in (0x00100020, 0x00100010, 0x00100030, 0x00080080)])\" " +
        path;
    return testsupport::CommandOutput(command);
}

} // namespace

TEST(Demographics_Read, TextsAreTrimmedAndCutAndMissingElementsReadEmpty)
{
    auto dataSet = PatientObject("  12345 ", "DOE^JANE  ", "", "", "");
    dataSet->add(new DcElem(0x00080080, std::string(80, 'I')));
    const DemographicsRecord record = ReadDemographics(*dataSet);
    EXPECT_EQ(record.patientId, "12345");
    EXPECT_EQ(record.patientName, "DOE^JANE");
    EXPECT_EQ(record.birthDate, "");
    EXPECT_EQ(record.institutionName, std::string(64, 'I'));
    EXPECT_EQ(record.studyInstanceUid, "");

    struct Case
    {
        DemographicsRecord record;
        const char* key;
    };
    const Case keys[] = {{{"DOE^JANE", "12345", "", "", "1.2"}, "12345"},
                         {{"DOE^JANE", "", "", "", "1.2"}, "DOE^JANE"},
                         {{"", "", "", "", "1.2"}, "1.2"},
                         {{"", "", "19700101", "Main", ""}, ""}};
    for (const Case& c : keys)
        EXPECT_EQ(PatientKeyOf(c.record), c.key);
}

TEST_F(DemographicsRun, ACorrectionIsWrittenIntoTheObjectAndTheLaterObjectsOfThePatient)
{
    const std::string sample = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
    DcDirMetaInfo meta;
    dirInitMetaInfo(&meta);
    DcElemList first;
    ASSERT_EQ(dirReadFile(sample.c_str(), &meta, &first), DC_OK);
    DcElemList second;
    ASSERT_EQ(dirReadFile(sample.c_str(), &meta, &second), DC_OK);
    Start(*dialog);

    Check(first, sample);
    WaitForQuestion();
    EXPECT_EQ(CurrentInfo(), (Values{"1CT1", "CompressedSamples^CT1", "", "JFK IMAGING CENTER"}));
    EXPECT_EQ(NewInfo(), CurrentInfo());
    EXPECT_FALSE(driver.Enabled(IDC_DEMO_QUERY_DB)); // no connection, no query
    EXPECT_TRUE(driver.Rows(IDC_DEMO_QUERY_LIST).empty());
    TypeNewInfo({"MRN-77", "SAMPLE^CT^A", "19600229", "Main Hospital"});
    driver.Click(IDC_DEMO_MODIFY);
    EXPECT_TRUE(Result());
    const Values corrected{"MRN-77", "SAMPLE^CT^A", "19600229", "Main Hospital"};
    EXPECT_EQ(Demographics(first), corrected);

    // The same patient again: no question, the same correction.
    EXPECT_TRUE(CheckSilently(second));
    EXPECT_EQ(Demographics(second), corrected);
    EXPECT_EQ(decisions.size(), 1u);

    testsupport::TempDir out;
    const std::string written = (out / "second.dcm").string();
    ASSERT_EQ(dirWriteFile(written.c_str(), &meta, &second), DC_OK);
    EXPECT_EQ(PydicomDemographics(written), "[('MRN-77', 'LO'), ('SAMPLE^CT^A', 'PN'), ('19600229', 'DA'), "
                                            "('Main Hospital', 'LO')]\n");
    dirFreeMetaInfo(&meta);
    Exit();
}

TEST_F(DemographicsRun, UseCurrentKeepsTheObjectsAsTheyAre)
{
    Start(*dialog);
    auto first = PatientObject("123", "DOE^JOHN", "19700101", "North Clinic");
    Check(*first);
    WaitForQuestion();
    driver.Click(IDC_DEMO_USE_CURRENT);
    EXPECT_TRUE(Result());
    EXPECT_EQ(Demographics(*first), (Values{"123", "DOE^JOHN", "19700101", "North Clinic"}));

    // A later object of the same patient from another site keeps its own institution.
    auto later = PatientObject("123", "DOE^JOHN", "19700101", "South Clinic");
    EXPECT_TRUE(CheckSilently(*later));
    EXPECT_EQ(Demographics(*later), (Values{"123", "DOE^JOHN", "19700101", "South Clinic"}));
    Exit();
}

TEST_F(DemographicsRun, AnotherNameOrBirthDateUnderTheSameIdIsAskedAgainWithTheEarlierAnswerAsAHint)
{
    Start(*dialog);
    auto john = PatientObject("123", "DOE^JOHN", "19700101", "North Clinic");
    Check(*john);
    WaitForQuestion();
    EXPECT_EQ(driver.Text(IDC_DEMO_EARLIER_ANSWER), ""); // nothing decided yet
    TypeNewInfo({"123", "DOE^JOHN^Q", "19700101", "North Clinic"});
    driver.Click(IDC_DEMO_MODIFY);
    EXPECT_TRUE(Result());

    // John with a birth date that disagrees, and another patient who carries the same ID (another issuer). New
    // Info starts from the file asked about; the earlier answer is only named. Enter (MODIFY, the default
    // button) without an edit keeps the question open and writes nothing.
    auto johnOtherDate = PatientObject("123", "DOE^JOHN", "19700110", "North Clinic");
    auto richard = PatientObject("123", "ROE^RICHARD", "19800202", "East Clinic");
    for (DcElemList* dataSet : {johnOtherDate.get(), richard.get()})
    {
        Check(*dataSet);
        WaitForQuestion();
        const DemographicsRecord read = ReadDemographics(*dataSet);
        const Values asRead{read.patientId, read.patientName, read.birthDate, read.institutionName};
        EXPECT_EQ(CurrentInfo(), asRead);
        EXPECT_EQ(NewInfo(), asRead);
        EXPECT_EQ(driver.Text(IDC_DEMO_EARLIER_ANSWER),
                  "Earlier answer for this Patient ID: 123  DOE^JOHN^Q  19700101  North Clinic");
        driver.Enter();
        WaitForQuestion();
        EXPECT_FALSE(done);
        if (dataSet == johnOtherDate.get())
            TypeNewInfo({"123", "DOE^JOHN^Q", "19700101"}); // the operator takes the hint by typing it
        driver.Click(dataSet == richard.get() ? IDC_DEMO_USE_CURRENT : IDC_DEMO_MODIFY);
        EXPECT_TRUE(Result());
    }
    EXPECT_EQ(Demographics(*johnOtherDate), (Values{"123", "DOE^JOHN^Q", "19700101", "North Clinic"}));
    EXPECT_EQ(Demographics(*richard), (Values{"123", "ROE^RICHARD", "19800202", "East Clinic"}));

    // Each answer now holds for objects that carry exactly what it was given for.
    auto richardAgain = PatientObject("123", "ROE^RICHARD", "19800202", "East Clinic");
    auto johnAgain = PatientObject("123", "DOE^JOHN", "19700101", "");
    EXPECT_TRUE(CheckSilently(*richardAgain));
    EXPECT_TRUE(CheckSilently(*johnAgain));
    EXPECT_EQ(Demographics(*richardAgain), (Values{"123", "ROE^RICHARD", "19800202", "East Clinic"}));
    EXPECT_EQ(Demographics(*johnAgain), (Values{"123", "DOE^JOHN^Q", "19700101", "North Clinic"}));
    Exit();
}

TEST_F(DemographicsRun, ModifyOfTheInstitutionAloneIsWrittenIntoThePatientsObjects)
{
    Start(*dialog);
    auto first = PatientObject("123", "DOE^JOHN", "19700101", "North Clinic");
    Check(*first);
    WaitForQuestion();
    TypeNewInfo({"123", "DOE^JOHN", "19700101", "North Clinic Annex"});
    driver.Click(IDC_DEMO_MODIFY);
    EXPECT_TRUE(Result());
    EXPECT_EQ(Demographics(*first), (Values{"123", "DOE^JOHN", "19700101", "North Clinic Annex"}));
    auto later = PatientObject("123", "DOE^JOHN", "19700101", "North Clinic");
    EXPECT_TRUE(CheckSilently(*later));
    EXPECT_EQ(Demographics(*later), (Values{"123", "DOE^JOHN", "19700101", "North Clinic Annex"}));
    Exit();
}

TEST_F(DemographicsRun, ModifyNeedsAChangeAndAPatientId)
{
    Start(*dialog);
    auto object = PatientObject("123", "DOE^JOHN", "19700101");
    Check(*object);
    WaitForQuestion();
    driver.Click(IDC_DEMO_MODIFY); // nothing changed: the question stays
    WaitForQuestion();
    EXPECT_EQ(NewInfo(), (Values{"123", "DOE^JOHN", "19700101", ""}));

    TypeNewInfo({" ", "DOE^JOHNNY"});
    driver.Click(IDC_DEMO_MODIFY);
    driver.WaitForDialog(AfxGetAppName());
    EXPECT_NE(driver.Text(platform::ui::MessageBoxTextId).find("Patient ID is empty"), std::string::npos);
    driver.Click(IDOK);
    WaitForQuestion();
    EXPECT_FALSE(done);

    TypeNewInfo({"124"});
    driver.Click(IDC_DEMO_MODIFY);
    EXPECT_TRUE(Result());
    EXPECT_EQ(Demographics(*object), (Values{"124", "DOE^JOHNNY", "19700101", ""}));
    Exit();
}

// The question shows the file's values as its character set reads them, and MODIFY writes the operator's (UTF-8)
// values in it: Latin-1 bytes for ISO_IR 100. A value the file's set cannot hold keeps the question open with the
// value and the set named; a later object of the patient whose set cannot hold the answer is not delivered.
TEST_F(DemographicsRun, NewValuesAreWrittenInTheFilesCharacterSetOrRefusedNamingIt)
{
    Start(*dialog);
    auto first = PatientObject("123", "BUC^JEROME", "19700101", "H\xF4pital Nord");
    first->add(new DcElem(0x00080005, "ISO_IR 100"));
    Check(*first);
    WaitForQuestion();
    EXPECT_EQ(CurrentInfo(), (Values{"123", "BUC^JEROME", "19700101", "H\xC3\xB4pital Nord"}));

    TypeNewInfo({"123", "\xD0\x96\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0"}); // Жанна
    driver.Click(IDC_DEMO_MODIFY);
    driver.WaitForDialog(AfxGetAppName());
    EXPECT_EQ(driver.Text(platform::ui::MessageBoxTextId),
              "The new name \"\xD0\x96\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0\" cannot be written into the file: the "
              "character set ISO_IR 100 cannot hold \"\xD0\x96\" (U+0416). Change it, or press USE CURRENT.");
    driver.Click(IDOK);
    WaitForQuestion();
    EXPECT_FALSE(done);

    TypeNewInfo({"123", "M\xC3\xBCller^Zo\xC3\xAB", "19700101", "Klinikum M\xC3\xBCnchen"});
    driver.Click(IDC_DEMO_MODIFY);
    EXPECT_TRUE(Result());
    for (const auto& [tag, bytes] : {std::pair<DcTag, std::string>{0x00100010, "M\xFCller^Zo\xEB"},
                                     std::pair<DcTag, std::string>{0x00080080, "Klinikum M\xFCnchen"}})
    {
        std::vector<std::uint8_t> raw;
        ASSERT_EQ(first->getElem(tag)->getRawValue(raw), DC_OK);
        EXPECT_EQ(std::string(raw.begin(), raw.end()), bytes);
    }

    // The same patient in a file of Cyrillic: the answer cannot go in, and the object stays as it was.
    auto cyrillic = PatientObject("123", "BUC^JEROME", "19700101", "Nord");
    cyrillic->add(new DcElem(0x00080005, "ISO_IR 144"));
    try
    {
        CheckDemographics(dialog.get(), decisions, *cyrillic, nullptr, "/cd/IM0002");
        ADD_FAILURE() << "the answer was written";
    }
    catch (const DicomTextRefused& refused)
    {
        EXPECT_EQ(std::string(refused.what()),
                  "the Modify Demographics answer's name \"M\xC3\xBCller^Zo\xC3\xAB\" cannot be written into it: the "
                  "character set ISO_IR 144 cannot hold \"\xC3\xBC\" (U+00FC)");
    }
    EXPECT_EQ(Demographics(*cyrillic), (Values{"123", "BUC^JEROME", "19700101", "Nord"}));
    Exit();
}

TEST_F(DemographicsRun, RefusalsSetTheirFlagAndCancelAllRefusesOnlyPatientsNotYetDecided)
{
    Start(*dialog);
    auto decided = PatientObject("100", "DECIDED^PAT");
    Check(*decided);
    WaitForQuestion();
    driver.Click(IDC_DEMO_USE_CURRENT);
    ASSERT_TRUE(Result());

    struct Refusal
    {
        const char* what;
        std::function<void()> act;
        bool cancelAll;
    };
    const Refusal refusals[] = {
        {"CANCEL IMPORT", [&] { driver.Click(IDC_DEMO_CANCEL_IMPORT); }, false},
        {"Esc", [&] { driver.Esc(); }, false},
        {"the close box", [&] { driver.Close(); }, false},
        {"CANCEL ALL IMPORTS", [&] { driver.Click(IDC_DEMO_CANCEL_ALL); }, true},
    };
    int patient = 200;
    for (const Refusal& refusal : refusals)
    {
        auto object = PatientObject(std::to_string(++patient), "NEW^PAT");
        CancelCurrentImport = true; // left from the refusal before: the question clears it when it opens
        Check(*object);
        WaitForQuestion();
        EXPECT_FALSE(CancelCurrentImport) << refusal.what;
        refusal.act();
        EXPECT_FALSE(Result()) << refusal.what;
        EXPECT_EQ(CancelAllImports.load(), refusal.cancelAll) << refusal.what;
        EXPECT_EQ(CancelCurrentImport.load(), !refusal.cancelAll) << refusal.what;
        EXPECT_EQ(Demographics(*object), (Values{std::to_string(patient), "NEW^PAT", "", ""})) << refusal.what;
    }

    // After CANCEL ALL IMPORTS: new patients are refused without a question, decided ones still go.
    auto another = PatientObject("300", "OTHER^PAT");
    EXPECT_FALSE(CheckSilently(*another));
    auto decidedAgain = PatientObject("100", "DECIDED^PAT");
    EXPECT_TRUE(CheckSilently(*decidedAgain));
    EXPECT_EQ(decisions.size(), 1u);
    Exit();
}

TEST_F(DemographicsRun, AnObjectWithoutPatientIdNameAndStudyIsNotImportable)
{
    testsupport::LogCapture log;
    Start(*dialog);
    auto nameless = PatientObject("", "", "19700101", "Main", "");
    EXPECT_FALSE(CheckSilently(*nameless, "/cd/DICOM/IM0009"));
    EXPECT_NE(log.Text().find("DEBUG: Skipping non importable file: [/cd/DICOM/IM0009] "), std::string::npos);
    EXPECT_EQ(decisions.size(), 0u);

    // A name alone is a key: the question opens.
    auto nameOnly = PatientObject("", "DOE^JANE");
    Check(*nameOnly);
    WaitForQuestion();
    EXPECT_EQ(CurrentInfo(), (Values{"", "DOE^JANE", "", ""}));
    driver.Click(IDC_DEMO_USE_CURRENT);
    EXPECT_TRUE(Result());
    Exit();
}

TEST(Demographics_QueryLastName, TheFirstSeparatorThatOccursEndsTheLastName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"DOE^JOHN", "DOE"},
        {"VAN DER^BERG", "VAN DER"},
        {"DOE JOHN", "DOE"},
        {"DOE,JOHN", "DOE"},
        {"DOE", "DOE"},
        {"^JOHN", "^JOHN"},
        {"", ""},
        {"O'BRIEN^PAT", "O'BRIEN"},
        {" DOE^JOHN", " DOE"},
    };
    for (const auto& [name, last] : cases)
        EXPECT_EQ(QueryLastName(name), last) << name;
}
