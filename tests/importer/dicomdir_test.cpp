// The DICOMDIR browser on python3-pydicom's DICOMDIR samples and on DICOMDIRs that pydicom writes for the test.

#include <algorithm>
#include <filesystem>

#include "importer/DicomDirLoader.h"
#include "platform/ui/MessageBox.h"
#include "tests/importer/VantorDlgFixture.h"
#include "tests/support/LogCapture.h"

using namespace vantortest;
namespace fs = std::filesystem;

namespace
{

const fs::path PydicomSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests";

// pydicom writes the DICOMDIR: PATIENTS patients, each one study with one series of two images.
// Each of fileIds replaces the Referenced File ID of one image record, from the last one backwards.
void MakeDicomDir(const fs::path& folder, int patients, const Paths& fileIds = {})
{
    std::string command = "/usr/bin/python3 '" VANTOR_SOURCE_DIR "/tests/fixtures/importer/make_dicomdir.py' '" +
                          folder.string() + "' " + std::to_string(patients);
    for (const auto& id : fileIds)
        command += " '" + id + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

bool StartsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

} // namespace

TEST_F(VantorDialogTest, DicomDirOfTwoPatientsIsTakenWholeWithoutAsking)
{
    if (!fs::exists(PydicomSamples / "DICOMDIR"))
        GTEST_SKIP() << "python3-pydicom's samples are not installed";
    // No driver: the browser closes itself, on this thread.
    dialog->AddPickedPath(PydicomSamples.string(), nullptr);
    const Paths& chosen = dialog->selectedPaths;
    EXPECT_EQ(chosen.size(), 31u); // every IMAGE record of the sample
    EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
    EXPECT_EQ(std::adjacent_find(chosen.begin(), chosen.end()), chosen.end());
    for (const auto& path : chosen)
    {
        EXPECT_TRUE(StartsWith(path, PydicomSamples.string() + "/")) << path;
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
}

TEST_F(VantorDialogTest, DicomDirPickedAsLowerCaseFileOpensTheBrowserOnItsFolder)
{
    const fs::path cd = data.path() / "cd";
    MakeDicomDir(cd, 2);
    fs::rename(cd / "DICOMDIR", cd / "dicomdir");
    dialog->AddPickedPath((cd / "dicomdir").string(), nullptr);
    EXPECT_EQ(dialog->selectedPaths.size(), 4u);
    dialog->selectedPaths.clear();
    dialog->AddPickedPath(cd.string(), nullptr); // the folder that holds it
    EXPECT_EQ(dialog->selectedPaths.size(), 4u);
}

TEST_F(VantorDialogTest, DicomDirBrowserListsChoosesAndSkipsUnsafeFileIds)
{
    const fs::path cd = data.path() / "cd";
    // Two records lead outside the disc's folder: one by "..", one through a link on the disc.
    MakeDicomDir(cd, 4, {"..\\outside.dcm", "LINK\\outside.dcm"});
    testsupport::WriteFile(data.path() / "outside.dcm", "not to be taken");
    fs::create_directory_symlink(data.path(), cd / "LINK");
    driver.Start([&] { dialog->AddPickedPath(cd.string(), nullptr); });
    driver.WaitForDialog(IDD_DICOMDIR_LOADER); // four patients: the operator chooses

    const Paths labels = driver.TreeLabels(IDC_DD_TREE);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), " [Test^Patient1] [P1] ");
    EXPECT_EQ(labels[1], "  - [Study of P1] [20240416]  ");
    EXPECT_TRUE(StartsWith(labels[2], "    -- [] [1.")) << labels[2]; // pydicom's series records hold no description
    EXPECT_TRUE(StartsWith(labels[3], "      --- [" + cd.string() + "/PT000000/ST000000/SE000000/IM00000"));
    EXPECT_EQ(std::count_if(labels.begin(), labels.end(),
                            [](const std::string& l) { return l.find("---") != std::string::npos; }),
              6); // the records that point outside the disc are not shown
    for (const auto& label : labels)
        EXPECT_EQ(label.find("outside"), std::string::npos) << label;

    const std::string patient = labels[0];
    const std::string study = labels[1].substr(2);
    const std::string series = labels[2].substr(4);
    driver.SelectTree(IDC_DD_TREE, {patient});
    EXPECT_EQ(driver.Items(IDC_DD_CURRENT_FILES).size(), 2u);
    driver.SelectTree(IDC_DD_TREE, {patient, study, series});
    EXPECT_TRUE(driver.Items(IDC_DD_CURRENT_FILES).empty());
    driver.SelectTree(IDC_DD_TREE, {patient, study});
    const Paths studyFiles = driver.Items(IDC_DD_CURRENT_FILES);
    ASSERT_EQ(studyFiles.size(), 2u);
    driver.Click(IDC_DD_ADD_TO_LIST);
    driver.SelectTree(IDC_DD_TREE, {patient});
    driver.DoubleClickTree(IDC_DD_TREE); // the same files again: kept once
    EXPECT_EQ(driver.Items(IDC_DD_CHOSEN_FILES), studyFiles);

    driver.Click(IDC_DD_CLEAR);
    EXPECT_TRUE(driver.Items(IDC_DD_CHOSEN_FILES).empty());
    driver.Click(IDC_DD_ADD_ENTIRE);
    const Paths all = driver.Items(IDC_DD_CHOSEN_FILES);
    EXPECT_EQ(all.size(), 6u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    driver.Click(IDOK);
    driver.WaitFinished();
    EXPECT_EQ(dialog->selectedPaths, all);
}

TEST_F(VantorDialogTest, DicomDirBrowserCancelAddsNothing)
{
    const fs::path cd = data.path() / "cd";
    MakeDicomDir(cd, 4);
    driver.Start([&] { dialog->AddPickedPath(cd.string(), nullptr); });
    driver.WaitForDialog(IDD_DICOMDIR_LOADER);
    driver.Click(IDC_DD_ADD_ENTIRE);
    driver.Click(IDCANCEL);
    driver.WaitFinished();
    EXPECT_TRUE(dialog->selectedPaths.empty());
}

TEST_F(VantorDialogTest, DicomDirSeriesWithoutUidIsReportedOnceAndItsImagesLeftOut)
{
    const fs::path cd = data.path() / "cd";
    MakeDicomDir(cd, 4, {"--blank-series-uid"});
    // The box opens while the browser builds its tree; answered unattended (OK), it is recorded.
    std::vector<platform::ui::MessageBoxRecord> boxes;
    platform::ui::SetUnattendedMessageBoxes([&](const platform::ui::MessageBoxRecord& box) { boxes.push_back(box); });
    driver.Start([&] { dialog->AddPickedPath(cd.string(), nullptr); });
    driver.WaitForDialog(IDD_DICOMDIR_LOADER);
    platform::ui::SetUnattendedMessageBoxes(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "DicomDir File contains no SeriesInstanceUID data");
    EXPECT_EQ(boxes[0].caption, "Error");
    driver.Click(IDC_DD_ADD_ENTIRE);
    EXPECT_EQ(driver.Items(IDC_DD_CHOSEN_FILES).size(), 6u); // the last series' two images are not taken
    driver.Click(IDOK);
    driver.WaitFinished();
    EXPECT_EQ(dialog->selectedPaths.size(), 6u);
}

struct DamageCase
{
    const char* option; // make_dicomdir.py's damage
    const char* damage; // what the damage warning says, or nullptr for none
    std::size_t chosen; // files the lenient read still takes
    bool missingFile;   // a warning names a referenced file that is not there
};

TEST_F(VantorDialogTest, DicomDirDamageIsReadLenientlyAndLoggedOnce)
{
    const DamageCase cases[] = {
        {"--none", nullptr, 6, false},
        {"--loop", "records linked in a loop", 6, false},
        {"--past-end", "where no record starts", 4, false},
        {"--root-nowhere", "leads nowhere, records taken in file order", 6, false},
        {"--missing-file", nullptr, 6, true},
    };
    for (const DamageCase& c : cases)
    {
        SCOPED_TRACE(c.option);
        const fs::path cd = data.path() / (std::string("cd") + c.option);
        MakeDicomDir(cd, 3, {c.option});
        dialog->selectedPaths.clear();
        const testsupport::LogCapture capture;
        dialog->AddPickedPath(cd.string(), nullptr); // three patients: taken whole without asking
        const std::string log = capture.Text();
        EXPECT_EQ(dialog->selectedPaths.size(), c.chosen);
        const std::string damaged = "WARNING: DICOMDIR in [" + cd.string() + "] is damaged (";
        if (c.damage)
        {
            const auto at = log.find(damaged);
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_NE(log.find(c.damage, at), std::string::npos) << log;
            EXPECT_EQ(log.find(damaged, at + 1), std::string::npos) << "one warning per DICOMDIR: " << log;
        }
        else
            EXPECT_EQ(log.find(damaged), std::string::npos) << log;
        const std::string missing = "WARNING: DICOMDIR in [" + cd.string() + "] names a file that does not exist [";
        EXPECT_EQ(log.find(missing) != std::string::npos, c.missingFile) << log;
    }
}

TEST(DicomDirFileIds, ComponentsThatLeaveTheFolderOrNameADriveAreRefused)
{
    testsupport::TempDir data;
    const fs::path cd = data.path() / "cd";
    MakeDicomDir(cd, 4, {"C:\\outside.dcm", ".\\PT000000", "", "PT000000\\..\\..\\outside.dcm"});
    testsupport::WriteFile(data.path() / "outside.dcm", "x");
    CDicomDirLoader browser(cd.string(), nullptr);
    Driver driver;
    driver.Start([&] { browser.DoModal(); });
    driver.WaitForDialog(IDD_DICOMDIR_LOADER);
    driver.Click(IDC_DD_ADD_ENTIRE);
    const Paths all = driver.Items(IDC_DD_CHOSEN_FILES);
    EXPECT_EQ(all.size(), 4u); // 8 images, 4 refused
    for (const auto& path : all)
        EXPECT_TRUE(StartsWith(path, cd.string() + "/PT00000")) << path;
    driver.Click(IDOK);
    driver.WaitFinished();
}
