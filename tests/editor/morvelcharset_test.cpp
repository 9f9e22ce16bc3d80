// Texts in Morvel as the operator reads and types them (UTF-8) against the files' own character sets: the list
// shows each value read in its file's set, an edit writes the text in each file's set (read back by
// python3-pydicom), and a text a file's set cannot hold is refused, naming the file and its set, with nothing
// changed in any file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/DicomDictionary.h"
#include "editor/MorvelDlg.h"
#include "editor/MorvelIds.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/test/Driver.h"
#include "tests/editor/ChangedElements.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using morveltest::Changes;
using platform::ui::test::Driver;
using testing::HasSubstr;

namespace
{

const fs::path CharsetSamples = "/usr/lib/python3/dist-packages/pydicom/data/charset_files";

class MorvelCharsetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { brelam::kova::RegisterDicomDictionary(); }
    void SetUp() override
    {
        if (!fs::exists(CharsetSamples / "chrFren.dcm") || !fs::exists(morveltest::Samples / "MR_small.dcm"))
            GTEST_SKIP() << "python3-pydicom's samples are not installed";
    }
    void TearDown() override { driver.EndAll(); }

    fs::path Copy(const fs::path& sample, const std::string& name)
    {
        const fs::path target = data.path() / name;
        fs::copy_file(sample, target);
        return target;
    }

    void Start(const std::vector<fs::path>& files)
    {
        std::vector<std::string> arguments{"morvel"};
        for (const fs::path& file : files)
            arguments.push_back(file.string());
        dialog = std::make_unique<morvel::CMorvelDlg>(arguments);
        driver.Start([this] { dialog->DoModal(); });
        driver.WaitForDialog(IDD_MORVEL_DIALOG);
    }

    // The row of a tag ("0010 | 0010"), selected; its cells.
    std::vector<std::string> SelectTag(const std::string& tagText)
    {
        const auto rows = driver.Rows(IDC_ELEMENT_LIST);
        for (int row = 0; row < static_cast<int>(rows.size()); ++row)
            if (rows[row][0] == tagText)
            {
                driver.SelectRow(IDC_ELEMENT_LIST, row);
                return rows[row];
            }
        ADD_FAILURE() << "no row " << tagText;
        return {};
    }

    // Clicks a button that a message box answers; the box's text.
    std::string ClickRefused(int id)
    {
        driver.Click(id);
        driver.WaitForDialog("Error");
        const std::string text = driver.Text(platform::ui::MessageBoxTextId);
        driver.Enter();
        driver.WaitForDialog(IDD_MORVEL_DIALOG);
        return text;
    }

    void SaveAs(const fs::path& name)
    {
        driver.Click(IDC_SAVE_AS);
        driver.WaitForDialog("Save As");
        driver.Type(1152, name.string());
        driver.Click(IDOK);
        driver.WaitForDialog(IDD_MORVEL_DIALOG);
    }

    testsupport::TempDir data;
    std::unique_ptr<morvel::CMorvelDlg> dialog;
    Driver driver{std::chrono::seconds(60)};
};

} // namespace

TEST_F(MorvelCharsetTest, AnEditIsWrittenInTheFilesOwnSetAndTheListShowsWhatItHolds)
{
    const fs::path french = Copy(CharsetSamples / "chrFren.dcm", "french.dcm"); // ISO_IR 100
    Start({french});
    // The list reads the file's bytes in its set: "Buc^J\xE9r\xF4me" shows as the text pydicom reads.
    EXPECT_EQ(SelectTag("0010 | 0010").back(), "Buc^J\xC3\xA9r\xC3\xB4me");

    driver.Type(IDC_VALUE, "M\xC3\xBCller^Zo\xC3\xAB");
    driver.Click(IDC_EDIT);
    EXPECT_EQ(SelectTag("0010 | 0010").back(), "M\xC3\xBCller^Zo\xC3\xAB");
    const fs::path saved = data.path() / "saved.dcm";
    SaveAs(saved);
    EXPECT_EQ(Changes(CharsetSamples / "chrFren.dcm", saved),
              "(0010,0010) PatientName: Buc^J\xC3\xA9r\xC3\xB4me -> M\xC3\xBCller^Zo\xC3\xAB\n");
    driver.Click(IDCANCEL);
    driver.WaitFinished();
}

TEST_F(MorvelCharsetTest, ATextOneFilesSetCannotHoldChangesNoFileAndTheBoxNamesTheFileAndItsSet)
{
    const fs::path french = Copy(CharsetSamples / "chrFren.dcm", "french.dcm");                // ISO_IR 100
    const fs::path plain = Copy(morveltest::Samples / "MR_small.dcm", "no-character-set.dcm"); // none named
    const fs::path russian = Copy(CharsetSamples / "chrRuss.dcm", "russian.dcm");              // ISO_IR 144
    Start({french, plain, russian});

    // Edit: the second file names no set, and ASCII holds no "ü".
    SelectTag("0010 | 0010");
    driver.Type(IDC_VALUE, "M\xC3\xBCller^Zo\xC3\xAB");
    const std::string refused = ClickRefused(IDC_EDIT);
    EXPECT_THAT(refused, HasSubstr("\"M\xC3\xBCller^Zo\xC3\xAB\" cannot be written into (0010,0010) of " +
                                   plain.string() + ": no Specific Character Set is named"));
    EXPECT_THAT(refused, HasSubstr("Nothing was changed."));
    EXPECT_EQ(SelectTag("0010 | 0010").back(), "Buc^J\xC3\xA9r\xC3\xB4me");

    // Add All: Latin-1 holds no Cyrillic; Add (the first file only) of Latin-1 text is written.
    driver.Click(IDC_NEW_ELEMENT);
    driver.Type(IDC_GROUP, "0010");
    driver.Type(IDC_ELEMENT, "4000");
    driver.Type(IDC_VALUE, "\xD0\x96");
    EXPECT_THAT(ClickRefused(IDC_ADD_ALL),
                HasSubstr("of " + french.string() + ": the character set ISO_IR 100 cannot hold \"\xD0\x96\""));
    EXPECT_EQ(driver.Text(IDC_RESULT), "") << "no Success.. for a refused add";
    driver.Type(IDC_VALUE, "\xC3\xA9t\xC3\xA9");
    driver.Click(IDC_ADD);
    EXPECT_EQ(driver.Text(IDC_RESULT), "Success..");
    driver.Click(IDC_NEW_ELEMENT);

    // Save All writes every file; only the accepted Add changed anything.
    driver.Click(IDC_SAVE_ALL);
    driver.WaitForDialog("Morvel"); // no backup: the files were not loaded with Load Folder
    driver.Enter();
    driver.WaitForDialog(IDD_MORVEL_DIALOG);
    EXPECT_EQ(Changes(CharsetSamples / "chrFren.dcm", french),
              "(0010,4000) PatientComments: absent -> \xC3\xA9t\xC3\xA9\n");
    EXPECT_EQ(Changes(morveltest::Samples / "MR_small.dcm", plain), "");
    EXPECT_EQ(Changes(CharsetSamples / "chrRuss.dcm", russian), "");
    driver.Click(IDCANCEL);
    driver.WaitFinished();
}
