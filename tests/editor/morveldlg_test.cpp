// Morvel's main dialog run by the headless driver on python3-pydicom's sample files: what the list shows, the
// loads, the edits, and what Save As.. and Save All leave on disk, read back by pydicom.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/DicomDictionary.h"
#include "editor/BackupFolder.h"
#include "editor/MorvelDlg.h"
#include "editor/MorvelIds.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/UiThread.h"
#include "platform/ui/test/Driver.h"
#include "tests/editor/ChangedElements.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace morvel;
using platform::ui::test::Driver;
using Rows = std::vector<std::vector<std::string>>;
using morveltest::Changes;
using morveltest::Samples;

namespace
{

const std::string Fixtures = VANTOR_SOURCE_DIR "/tests/fixtures/editor/";

struct RemovedAtEnd
{
    fs::path path;
    ~RemovedAtEnd()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

class MorvelDialogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { brelam::kova::RegisterDicomDictionary(); }
    void SetUp() override
    {
        if (!fs::exists(Samples / "CT_small.dcm"))
            GTEST_SKIP() << "python3-pydicom's samples are not installed";
    }

    // A folder to load with Load Folder. Its backup lies two levels below "/" (as "/Images/Archive/Patient1"
    // backs up to "/Images/Cache/Quillet/Patient1"): a level named after the test's own folder keeps runs apart,
    // and the backup goes with the test.
    fs::path PatientFolder()
    {
        const fs::path root = data.path() / data.path().filename() / "Patient1";
        backupTree.path = fs::path(BackupFolderFor(root.string())).parent_path();
        return root;
    }

    // A sample copied into the test's folder (a relative target) or to a path, so that saving may change it.
    fs::path Copy(const std::string& sample, const fs::path& relative)
    {
        const fs::path target = data.path() / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(Samples / sample, target);
        return target;
    }

    void Start(std::vector<std::string> files = {})
    {
        files.insert(files.begin(), "morvel");
        dialog = std::make_unique<CMorvelDlg>(files);
        driver.Start([this] { dialog->DoModal(); });
        driver.WaitForDialog(IDD_MORVEL_DIALOG);
    }

    // The message box over the main dialog, once it is up (not claimed: the dialog may not be yet).
    static HWND WaitForMessageBox()
    {
        for (int wait = 0; wait < 6000; ++wait)
        {
            const auto modals = platform::ui::OpenModals();
            if (modals.size() == 2 && modals.back().ready)
                return modals.back().hwnd;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no message box";
        return nullptr;
    }

    // Load Folder, until "# Files Loaded" shows the count (the files are read while the UI thread waits).
    void LoadFolder(const fs::path& folder, int expectedCount)
    {
        driver.Click(IDC_LOAD_FOLDER);
        driver.WaitForDialog("Browse For Folder");
        driver.AnswerFileDialog(IDOK, {folder.string()});
        driver.WaitForDialog(IDD_MORVEL_DIALOG);
        const std::string count = std::to_string(expectedCount);
        driver.WaitUntil([&] { return driver.Text(IDC_FILES_LOADED) == count; }, count + " files loaded");
        driver.WaitIdle();
    }

    // Selects the list row of a tag and returns its index.
    int SelectTag(const std::string& tagText)
    {
        const Rows rows = driver.Rows(IDC_ELEMENT_LIST);
        for (int row = 0; row < static_cast<int>(rows.size()); ++row)
            if (rows[row][0] == tagText)
            {
                driver.SelectRow(IDC_ELEMENT_LIST, row);
                return row;
            }
        ADD_FAILURE() << "no row " << tagText;
        return -1;
    }

    void SaveAsTwiceOverItsOwnFile(const std::string& sample);

    // Clicks Save As and gives the file dialog a name; what shows next is up to the caller.
    void SaveAs(const fs::path& name)
    {
        driver.Click(IDC_SAVE_AS);
        driver.WaitForDialog("Save As");
        driver.Type(1152, name.string());
        driver.Click(IDOK);
    }

    // Clicks a button that answers with a message box and closes the box with Enter.
    void ClickAnsweredByBox(int id, const char* caption = "Morvel")
    {
        driver.Click(id);
        driver.WaitForDialog(caption);
        driver.Enter();
        driver.WaitForDialog(IDD_MORVEL_DIALOG);
    }

    void Close()
    {
        driver.Click(IDCANCEL);
        driver.WaitFinished();
    }

    testsupport::TempDir data;
    RemovedAtEnd backupTree;
    std::unique_ptr<CMorvelDlg> dialog;
    Driver driver{std::chrono::seconds(60)};
};

} // namespace

TEST_F(MorvelDialogTest, ListsTheMetaRowsABlankRowThenTheElementsInDisplayOrder)
{
    Start({(Samples / "CT_small.dcm").string()});
    const Rows rows = driver.Rows(IDC_ELEMENT_LIST);
    ASSERT_GT(rows.size(), 10u);
    // Tag, Description, VR, VM, Size, Value
    EXPECT_EQ(rows[0], (std::vector<std::string>{"0002 | 0002", "MediaStorageSOPClassUID", "UI", "1", "",
                                                 "1.2.840.10008.5.1.4.1.1.2 CT Image Storage"}));
    EXPECT_EQ(rows[1][5], "Explicit VR Little Endian");
    EXPECT_EQ(rows[5], (std::vector<std::string>{"", "", "", "", "", " "}));
    EXPECT_EQ(rows[6],
              (std::vector<std::string>{"0008 | 0005", "SpecificCharacterSet", "CS", "1", "18", "ISO_IR 100"}));
    EXPECT_EQ(rows[7][3], "3");
    EXPECT_EQ(rows[7][5], "ORIGINAL\\ PRIMARY\\ AXIAL");
    EXPECT_EQ(driver.Text(IDC_FILES_LOADED), "1");
    EXPECT_EQ(driver.Text(IDC_IMAGE), "CT_small.dcm");
    EXPECT_EQ(driver.Text(IDC_SERIES), "test_files");
    EXPECT_EQ(driver.Text(IDC_ROOT_PATH), "/usr/lib/python3/dist-packages");
    // One file: nothing to do for all files.
    EXPECT_FALSE(driver.Enabled(IDC_SAVE_ALL));
    EXPECT_FALSE(driver.Enabled(IDC_ADD_ALL));
    EXPECT_TRUE(driver.Enabled(IDC_DELETE));
    EXPECT_TRUE(driver.Enabled(IDC_EDIT));
    Close();
}

TEST_F(MorvelDialogTest, ASequenceListsItsItemsBetweenMarkerRows)
{
    const fs::path file = data.path() / "seq.dcm";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + Fixtures + "make_files.py sequence '" + file.string() + "'").c_str()),
              0);
    Start({file.string()});
    const Rows rows = driver.Rows(IDC_ELEMENT_LIST);
    std::vector<std::string> shown;
    for (std::size_t row = 6; row < rows.size(); ++row)
        shown.push_back(rows[row][0].empty() ? rows[row][5] : rows[row][0]);
    EXPECT_EQ(shown,
              (std::vector<std::string>{"0008 | 0016", "0008 | 0018", "0008 | 1140", "  -------> ", "0008 | 1150",
                                        "0008 | 1155", "0008 | 1150", "0008 | 1155", "  <------- ", "0010 | 0010"}));
    // Selecting a marker or the blank row changes nothing.
    SelectTag("0010 | 0010");
    driver.SelectRow(IDC_ELEMENT_LIST, 9);
    driver.SelectRow(IDC_ELEMENT_LIST, 5);
    EXPECT_EQ(driver.Text(IDC_GROUP), "0010");
    EXPECT_EQ(driver.Text(IDC_ELEMENT), "0010");
    EXPECT_EQ(driver.Text(IDC_VALUE), "SEQ^TEST");
    Close();
}

TEST_F(MorvelDialogTest, FilesThatAreNotWholeDicomAreNamedAndTheOthersLoad)
{
    const fs::path notDicom = testsupport::WriteFile(data.path() / "notes", "just text, no DICOM");
    Start();
    driver.Click(IDC_LOAD);
    driver.WaitForDialog("Open");
    driver.AnswerFileDialog(IDOK, {(Samples / "CT_small.dcm").string(), notDicom.string(),
                                   (Samples / "MR_truncated.dcm").string(), (Samples / "MR_small.dcm").string()});
    WaitForMessageBox();
    driver.WaitForDialog("Morvel");
    driver.Enter();
    driver.WaitForDialog(IDD_MORVEL_DIALOG);
    const auto boxes = driver.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("2 files are not DICOM or damaged"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find(notDicom.string()), std::string::npos);
    EXPECT_NE(boxes[0].text.find("MR_truncated.dcm"), std::string::npos);
    EXPECT_EQ(driver.Text(IDC_FILES_LOADED), "2");
    EXPECT_TRUE(driver.Enabled(IDC_SAVE_ALL));
    EXPECT_FALSE(driver.Enabled(IDC_ADD_ALL)); // Add All waits for new-element mode
    Close();
}

TEST_F(MorvelDialogTest, LoadFolderTakesTheTreeAndLeavesOutWhatNeverHoldsImages)
{
    const fs::path study = data.path() / "Data" / "Study1";
    Copy("CT_small.dcm", "Data/Study1/a.dcm");
    Copy("MR_small.dcm", "Data/Study1/series/b.dcm");
    Copy("MR_small.dcm", "Data/Study1/x.isindex/c.dcm");
    Copy("MR_small.dcm", "Data/Study10/d.dcm");
    testsupport::WriteFile(study / "notes.TXT", "x");
    testsupport::WriteFile(study / "DICOMDIR", "x");
    Start();
    EXPECT_EQ(driver.Text(IDC_FILES_LOADED), "0");
    EXPECT_TRUE(driver.Enabled(IDC_NEW_ELEMENT));
    LoadFolder(study, 2);
    EXPECT_EQ(dialog->rootFolder, study.string());
    EXPECT_EQ(driver.Text(IDC_IMAGE), "a.dcm");
    EXPECT_TRUE(driver.Enabled(IDC_SAVE_ALL));
    Close();
}

TEST_F(MorvelDialogTest, DecimalToHexConvertsOnEveryLossOfFocus)
{
    Start({(Samples / "CT_small.dcm").string()});
    driver.Click(IDC_NEW_ELEMENT);
    EXPECT_EQ(driver.Text(IDC_NEW_ELEMENT), "Done");
    driver.Click(IDC_DECIMAL_TO_HEX);
    HWND confirm = driver.WaitForDialog("Confirm");
    ASSERT_TRUE(confirm);
    driver.Click(IDOK);
    driver.WaitForDialog("Morvel");
    driver.Type(IDC_GROUP, "16");
    driver.Focus(IDC_VALUE);
    EXPECT_EQ(driver.Text(IDC_GROUP), "0010");
    driver.Focus(IDC_GROUP);
    driver.Focus(IDC_VALUE);
    EXPECT_EQ(driver.Text(IDC_GROUP), "000a");
    Close();
}

TEST_F(MorvelDialogTest, EditsAddsAndDeletesReachTheFilesOnlyWhenSaved)
{
    const fs::path root = PatientFolder();
    const fs::path first = Copy("CT_small.dcm", root / "Study2/IM1");
    const fs::path second = Copy("CT_small.dcm", root / "Study2/IM2");
    testsupport::WriteFile(root / "Study2" / ".scratch.txt", "a dot file is copied");
    const fs::path backup = BackupFolderFor(root.string());
    Start();
    LoadFolder(root, 2);

    // Image Type has three values: A\B keeps three in the first file, the second takes A\B as given.
    SelectTag("0008 | 0008");
    driver.Type(IDC_VALUE, "A\\B");
    driver.Click(IDC_EDIT);
    // The fixed meta rows are not editable; Delete of a tag the file lacks changes nothing.
    driver.SelectRow(IDC_ELEMENT_LIST, 1);
    driver.Type(IDC_VALUE, "1.2.3");
    driver.Click(IDC_EDIT);
    SelectTag("0008 | 0020");
    driver.Click(IDC_DELETE);
    driver.Click(IDC_NEW_ELEMENT);
    driver.Type(IDC_GROUP, "0010");
    driver.Type(IDC_ELEMENT, "0010");
    driver.Type(IDC_VALUE, "DOE^JOHN");
    driver.Click(IDC_ADD_ALL);
    driver.Type(IDC_GROUP, "0008");
    driver.Type(IDC_ELEMENT, "0050");
    driver.Type(IDC_VALUE, "ACC123");
    driver.Click(IDC_ADD);
    driver.Click(IDC_NEW_ELEMENT);
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", first), "") << "nothing is written before a save";

    driver.Click(IDC_SAVE_ALL);
    driver.WaitIdle();
    EXPECT_TRUE(driver.MessageBoxes().empty());
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", first),
              "(0008,0008) ImageType: ['ORIGINAL', 'PRIMARY', 'AXIAL'] -> ['A', 'B', '']\n"
              "(0008,0020) StudyDate: 20040119 -> absent\n"
              "(0008,0050) AccessionNumber:  -> ACC123\n"
              "(0010,0010) PatientName: CompressedSamples^CT1 -> DOE^JOHN\n");
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", second),
              "(0008,0008) ImageType: ['ORIGINAL', 'PRIMARY', 'AXIAL'] -> ['A', 'B']\n"
              "(0010,0010) PatientName: CompressedSamples^CT1 -> DOE^JOHN\n");
    // The backup holds the originals, the dot file too; a second Save All keeps it and writes again.
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", backup / "Study2" / "IM1"), "");
    EXPECT_TRUE(fs::exists(backup / "Study2" / "IM2"));
    EXPECT_EQ(testsupport::ReadFile(backup / "Study2" / ".scratch.txt"), "a dot file is copied");
    driver.Click(IDC_SAVE_ALL);
    driver.WaitIdle();
    EXPECT_TRUE(driver.MessageBoxes().empty());
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", backup / "Study2" / "IM1"), "");
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", second),
              "(0008,0008) ImageType: ['ORIGINAL', 'PRIMARY', 'AXIAL'] -> ['A', 'B']\n"
              "(0010,0010) PatientName: CompressedSamples^CT1 -> DOE^JOHN\n");
    Close();
}

TEST_F(MorvelDialogTest, AnInvalidValueLeavesTheOldElementAsItWas)
{
    const fs::path first = Copy("CT_small.dcm", "a/IM1");
    const fs::path second = Copy("CT_small.dcm", "a/IM2");
    Start({first.string(), second.string()});
    // Rows is US: "abc" gives no value.
    SelectTag("0028 | 0010");
    driver.Type(IDC_VALUE, "abc");
    ClickAnsweredByBox(IDC_EDIT, "Error");
    ASSERT_EQ(driver.MessageBoxes().size(), 1u);
    EXPECT_EQ(driver.MessageBoxes()[0].text, "Invalid Value");

    ClickAnsweredByBox(IDC_SAVE_ALL); // no backup without Load Folder
    driver.WaitIdle();
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", first), "");
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", second), "");
    Close();
}

TEST_F(MorvelDialogTest, ThreeSaveAllRoundsKeepThePixelDataOfEverySyntax)
{
    const char* samples[] = {"MR_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm",
                             "MR_small_jp2klossless.dcm", "MR_small_RLE.dcm"};
    const fs::path root = PatientFolder();
    std::vector<std::pair<std::string, fs::path>> files;
    for (const char* sample : samples)
        files.emplace_back(sample, Copy(sample, root / "Study2" / sample));
    // Load Folder loads a dot-named file like any other, so the backup holds it too.
    files.emplace_back("MR_small.dcm", Copy("MR_small.dcm", root / ".series" / ".IM1"));
    const fs::path backup = BackupFolderFor(root.string());
    Start();
    LoadFolder(root, static_cast<int>(files.size()));

    for (int round = 1; round <= 3; ++round)
    {
        // Each round's name has another length, so the pixel data move in every file written.
        const std::string name = "ROUND^" + std::string(std::size_t(round) * 2, 'X');
        SelectTag("0010 | 0010");
        driver.Type(IDC_VALUE, name);
        driver.Click(IDC_EDIT);
        driver.Click(IDC_SAVE_ALL);
        driver.WaitIdle();
        for (const auto& box : driver.MessageBoxes())
            ADD_FAILURE() << "round " << round << ": " << box.text;
        for (const auto& [sample, file] : files)
            EXPECT_EQ(Changes(Samples / sample, file),
                      "(0010,0010) PatientName: CompressedSamples^MR1 -> " + name + "\n")
                << file << ", round " << round;
    }
    for (const auto& [sample, file] : files)
        EXPECT_EQ(Changes(Samples / sample, backup / file.lexically_relative(root)), "") << file;
    Close();
}

// Save As of the first file over itself, twice, each time after an edit that moves its pixel data.
void MorvelDialogTest::SaveAsTwiceOverItsOwnFile(const std::string& sample)
{
    const fs::path file = Copy(sample, fs::path("own") / sample);
    Start({file.string()});
    for (int round = 1; round <= 2; ++round)
    {
        const std::string name = "SAVED^" + std::string(std::size_t(round) * 2, 'X');
        SelectTag("0010 | 0010");
        driver.Type(IDC_VALUE, name);
        driver.Click(IDC_EDIT);
        SaveAs(file);
        driver.WaitForDialog("Confirm Save As");
        driver.Click(IDYES);
        driver.WaitForDialog(IDD_MORVEL_DIALOG);
        driver.WaitIdle();
        // The one box of each round asks before replacing the file.
        EXPECT_EQ(driver.MessageBoxes().size(), std::size_t(round)) << driver.MessageBoxes().back().text;
        EXPECT_EQ(Changes(Samples / sample, file), "(0010,0010) PatientName: CompressedSamples^MR1 -> " + name + "\n")
            << "round " << round;
    }
    Close();
}

TEST_F(MorvelDialogTest, SaveAsTwiceOverItsOwnFileKeepsNativePixelData)
{
    SaveAsTwiceOverItsOwnFile("MR_small_bigendian.dcm");
}

TEST_F(MorvelDialogTest, SaveAsTwiceOverItsOwnFileKeepsEncapsulatedPixelData)
{
    SaveAsTwiceOverItsOwnFile("MR_small_RLE.dcm");
}

TEST_F(MorvelDialogTest, SaveAllNeverWritesThroughAFolderSwappedForALink)
{
    const fs::path root = PatientFolder();
    const fs::path outside = data.path() / "outside";
    std::vector<fs::path> outsideFiles;
    for (const char* name : {"IM1", "IM2"})
    {
        Copy("CT_small.dcm", root / "Study2" / name);
        outsideFiles.push_back(Copy("CT_small.dcm", outside / "Study2" / name));
    }
    Start();
    LoadFolder(root, 2);
    SelectTag("0010 | 0010");
    driver.Type(IDC_VALUE, "NEW^NAME");
    driver.Click(IDC_EDIT);
    auto untouchedOutside = [&]
    {
        for (const fs::path& file : outsideFiles)
            EXPECT_EQ(Changes(Samples / "CT_small.dcm", file), "") << file;
        for (const auto& entry : fs::recursive_directory_iterator(outside))
            EXPECT_TRUE(entry.is_directory() || entry.path() == outsideFiles[0] || entry.path() == outsideFiles[1])
                << "left outside: " << entry.path();
    };

    // The series folder swapped for a link to a folder outside the tree: both files are refused.
    fs::rename(root / "Study2", root / "Study2.moved");
    fs::create_directory_symlink(outside / "Study2", root / "Study2");
    ClickAnsweredByBox(IDC_SAVE_ALL);
    untouchedOutside();
    ASSERT_EQ(driver.MessageBoxes().size(), 1u);
    const std::string text = driver.MessageBoxes()[0].text;
    EXPECT_NE(text.find("2 of 2 files could not be written"), std::string::npos) << text;
    EXPECT_NE(text.find("no longer the folder it was loaded from"), std::string::npos) << text;
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", root / "Study2.moved" / "IM1"), "");

    // The loaded folder itself swapped for a link: nothing is copied or written.
    fs::remove(root / "Study2");
    fs::rename(root / "Study2.moved", root / "Study2");
    fs::rename(root, root.string() + ".moved");
    fs::create_directory_symlink(outside, root);
    ClickAnsweredByBox(IDC_SAVE_ALL);
    untouchedOutside();
    ASSERT_EQ(driver.MessageBoxes().size(), 2u);
    EXPECT_NE(driver.MessageBoxes()[1].text.find("is no longer the folder that was loaded"), std::string::npos)
        << driver.MessageBoxes()[1].text;
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", root.string() + ".moved/Study2/IM1"), "");
    Close();
    fs::remove(root);
}

TEST_F(MorvelDialogTest, SaveAllRefusesARootThatWouldHoldItsOwnBackup)
{
    const fs::path root = PatientFolder();
    const fs::path first = Copy("CT_small.dcm", root / "IM1");
    const fs::path second = Copy("CT_small.dcm", root / "IM2");
    // The backup folder's parent leads into the root, so the backup would lie inside the folder it copies, as it
    // would for "/" or "/Images".
    const fs::path backup = BackupFolderFor(root.string());
    fs::create_directories(backup.parent_path().parent_path());
    fs::create_directory_symlink(root, backup.parent_path());
    Start();
    LoadFolder(root, 2);
    SelectTag("0010 | 0010");
    driver.Type(IDC_VALUE, "NEW^NAME");
    driver.Click(IDC_EDIT);
    ClickAnsweredByBox(IDC_SAVE_ALL);

    ASSERT_EQ(driver.MessageBoxes().size(), 1u);
    const std::string text = driver.MessageBoxes()[0].text;
    EXPECT_NE(text.find("inside the folder itself"), std::string::npos) << text;
    EXPECT_NE(text.find("No file was written."), std::string::npos) << text;
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", first), "");
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", second), "");
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_TRUE(entry.path() == first || entry.path() == second) << "written into the root: " << entry.path();
    Close();
}

TEST_F(MorvelDialogTest, SaveAllNamesTheFilesItsBackupDoesNotHold)
{
    const fs::path root = PatientFolder();
    Copy("CT_small.dcm", root / "IM1");
    Copy("CT_small.dcm", root / "IM2");
    Start();
    LoadFolder(root, 2);
    driver.Click(IDC_SAVE_ALL);
    driver.WaitIdle();
    EXPECT_TRUE(driver.MessageBoxes().empty());

    // A file that came after the backup was made: the backup is kept as it is, and the file is named.
    const fs::path later = Copy("CT_small.dcm", root / "IM3");
    LoadFolder(root, 3);
    ClickAnsweredByBox(IDC_SAVE_ALL);
    ASSERT_EQ(driver.MessageBoxes().size(), 1u);
    const std::string text = driver.MessageBoxes()[0].text;
    EXPECT_NE(text.find("holds no copy of these files:\n" + later.string() + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find((root / "IM1").string()), std::string::npos) << text;
    Close();
}

TEST_F(MorvelDialogTest, SaveAsAsksBeforeReplacingAnotherLoadedFile)
{
    const fs::path first = Copy("CT_small.dcm", "a/IM1");
    const fs::path second = Copy("MR_small.dcm", "a/IM2");
    Start({first.string(), second.string()});
    SelectTag("0010 | 0010");
    driver.Type(IDC_VALUE, "SAVED^AS");
    driver.Click(IDC_EDIT);

    SaveAs(second);
    driver.WaitForDialog("Confirm Save As");
    driver.Click(IDNO);
    driver.WaitForDialog("Save As");
    const fs::path copy = data.path() / "b" / "copy.dcm";
    fs::create_directories(copy.parent_path());
    driver.Type(1152, copy.string());
    driver.Click(IDOK);
    driver.WaitForDialog(IDD_MORVEL_DIALOG);
    driver.WaitIdle();

    EXPECT_EQ(Changes(Samples / "MR_small.dcm", second), "");
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", first), "");
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", copy), "(0010,0010) PatientName: CompressedSamples^CT1 -> SAVED^AS\n");
    EXPECT_EQ(dialog->loadedFiles.front()->path, copy.string());
    Close();
}

TEST_F(MorvelDialogTest, SaveAsOverAnotherLoadedFileLeavesThatFilesPixelDataWhole)
{
    const fs::path first = Copy("CT_small.dcm", "a/IM1");
    const fs::path second = Copy("MR_small.dcm", "a/IM2");
    const fs::path third = data.path() / "a" / "IM3";
    Start({first.string(), second.string()});
    SelectTag("0010 | 0010");
    driver.Type(IDC_VALUE, "SAVED^AS");
    driver.Click(IDC_EDIT);

    // The first file over the second's file, then on to a name of its own: the second file still holds its own
    // pixel data when Save All writes it back.
    SaveAs(second);
    driver.WaitForDialog("Confirm Save As");
    driver.Click(IDYES);
    driver.WaitForDialog(IDD_MORVEL_DIALOG);
    SaveAs(third);
    driver.WaitForDialog(IDD_MORVEL_DIALOG);
    ClickAnsweredByBox(IDC_SAVE_ALL); // no backup without Load Folder
    driver.WaitIdle();

    EXPECT_EQ(Changes(Samples / "CT_small.dcm", third), "(0010,0010) PatientName: CompressedSamples^CT1 -> SAVED^AS\n");
    EXPECT_EQ(Changes(Samples / "MR_small.dcm", second),
              "(0010,0010) PatientName: CompressedSamples^MR1 -> SAVED^AS\n");
    Close();
}

TEST_F(MorvelDialogTest, SaveAllWritesAFileLoadedTwiceOnceAndSaysSo)
{
    const fs::path file = Copy("MR_small_RLE.dcm", "a/IM1");
    Start({file.string(), file.string()});
    SelectTag("0010 | 0010");
    driver.Type(IDC_VALUE, "TWICE");
    driver.Click(IDC_EDIT);
    ClickAnsweredByBox(IDC_SAVE_ALL);
    const std::string text = driver.MessageBoxes().back().text;
    EXPECT_NE(text.find("loaded more than once and were written from their first load only:\n" + file.string()),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("could not be written"), std::string::npos) << text;
    EXPECT_EQ(Changes(Samples / "MR_small_RLE.dcm", file), "(0010,0010) PatientName: CompressedSamples^MR1 -> TWICE\n");
    Close();
}

TEST_F(MorvelDialogTest, SaveAllWritesNothingWithoutItsBackupAndListsFilesItCouldNotWrite)
{
    const fs::path root = PatientFolder();
    const fs::path first = Copy("CT_small.dcm", root / "IM1");
    const fs::path second = Copy("CT_small.dcm", root / "IM2");
    const fs::path backup = BackupFolderFor(root.string());
    Start();
    LoadFolder(root, 2);
    SelectTag("0010 | 0010");
    driver.Type(IDC_VALUE, "NEW^NAME");
    driver.Click(IDC_EDIT);

    // The backup cannot be made: a file stands where its folder belongs. Nothing is written.
    testsupport::WriteFile(backup.parent_path(), "in the way");
    ClickAnsweredByBox(IDC_SAVE_ALL);
    ASSERT_EQ(driver.MessageBoxes().size(), 1u);
    EXPECT_NE(driver.MessageBoxes()[0].text.find("No file was written"), std::string::npos);
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", first), "");
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", second), "");

    // With the backup made, a file that cannot be replaced (a folder took its name) is listed; the other is
    // written, and nothing half-written is left in place of either.
    fs::remove(backup.parent_path());
    fs::remove(second);
    testsupport::WriteFile(second / "blocker", "x");
    ClickAnsweredByBox(IDC_SAVE_ALL);
    ASSERT_EQ(driver.MessageBoxes().size(), 2u);
    EXPECT_NE(driver.MessageBoxes()[1].text.find("1 of 2 files could not be written"), std::string::npos);
    EXPECT_NE(driver.MessageBoxes()[1].text.find(second.string()), std::string::npos);
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", first), "(0010,0010) PatientName: CompressedSamples^CT1 -> NEW^NAME\n");
    EXPECT_EQ(Changes(Samples / "CT_small.dcm", backup / "IM1"), "");
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_TRUE(entry.path() == first || entry.path() == second) << "left behind: " << entry.path();
    Close();
}

TEST_F(MorvelDialogTest, AFolderOfTenThousandFilesLoads)
{
    const fs::path one = data.path() / "one.dcm";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + Fixtures + "make_files.py sequence '" + one.string() + "'").c_str()),
              0);
    const fs::path folder = data.path() / "big";
    for (int n = 0; n < 10000; ++n)
    {
        const fs::path series = folder / ("S" + std::to_string(n / 1000));
        fs::create_directories(series);
        fs::copy_file(one, series / ("IM" + std::to_string(n)));
    }
    Start();
    LoadFolder(folder, 10000);
    EXPECT_EQ(dialog->loadedFiles.size(), 10000u);
    EXPECT_TRUE(driver.Enabled(IDC_SAVE_ALL));
    Close();
}
