// A name typed outside ASCII into Morvel's real window under Xvfb, key by key through the X server (xdotool), on a
// file of ISO_IR 100: written in that set, as python3-pydicom reads back; and a text the set cannot hold refused in
// a box that shows the text and names the set.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "editor/MorvelDlg.h"
#include "editor/MorvelIds.h"
#include "platform/ui/MessageBox.h"
#include "tests/editor/ChangedElements.h"
#include "tests/editor/gui/MorvelWindow.h"
#include "tests/support/TempDir.h"
#include "tests/ui/gui/KeysForText.h"

namespace fs = std::filesystem;
using morveltest::Changes;

namespace
{

const fs::path French = "/usr/lib/python3/dist-packages/pydicom/data/charset_files/chrFren.dcm"; // ISO_IR 100

class MorvelCharsetWindow : public morveltest::MorvelWindowTest
{
protected:
    void SetUp() override
    {
        if (!fs::exists(French))
            GTEST_SKIP() << "python3-pydicom's samples are not installed";
        fs::copy_file(French, file);
        fs::copy_file(French, second);
        StartDialog(dialog, "Morvel");
        driver.WaitUntil([&] { return driver.Text(IDC_FILES_LOADED) == "2"; }, "the files are loaded");
    }

    // The text the real list shows in the Value column of a tag's row ("0010 | 0010"); empty when it shows none.
    std::string ShownValue(const std::string& tag)
    {
        for (const std::string& row : OnUi([&] { return view->WidgetItems(Control(IDC_ELEMENT_LIST)); }))
            if (row.rfind(tag + " |", 0) == 0)
                return row.substr(row.rfind(" | ") + 3);
        return {};
    }

    // A real click on the row of a tag, once the wheel has brought it into sight.
    void ClickRow(const std::string& tag)
    {
        const HWND list = Control(IDC_ELEMENT_LIST);
        const auto rows = OnUi([&] { return view->WidgetItems(list); });
        int row = 0;
        while (row < static_cast<int>(rows.size()) && rows[row].rfind(tag + " |", 0) != 0)
            ++row;
        ASSERT_LT(row, static_cast<int>(rows.size())) << "the list shows no row " << tag;
        const RECT frame = Rect(list);
        const std::string x = std::to_string(frame.left + 40);
        auto item = OnUi([&] { return view->ItemScreenRect(list, row); });
        for (int step = 0; step < 30 && item && item->bottom > frame.bottom - 25; ++step)
        {
            ASSERT_EQ(uitest::Shell("xdotool mousemove " + x + " 0 mousemove --sync " + x + " " +
                                    std::to_string((frame.top + frame.bottom) / 2) + " click 5"),
                      0);
            item = OnUi([&] { return view->ItemScreenRect(list, row); });
        }
        ASSERT_TRUE(item.has_value());
        ClickAt(RECT{frame.left + 20, item->top, frame.left + 60, item->bottom});
        driver.WaitUntil([&] { return driver.Text(IDC_GROUP) + " | " + driver.Text(IDC_ELEMENT) == tag; },
                         "the click selected " + tag);
    }

    // The box a click opens, as the window shows it, answered with a click on OK.
    std::string BoxAfterClicking(int id)
    {
        ClickReal(Control(id));
        const HWND box = driver.WaitForDialog(0u);
        WaitShown(box);
        const std::string shown =
            OnUi([&] { return view->WidgetText(Control(platform::ui::MessageBoxTextId, box)); }).value_or("");
        ClickReal(Control(IDOK, box));
        driver.WaitForDialog(IDD_MORVEL_DIALOG);
        driver.WaitUntil([&] { return platform::ui::OpenModals().size() == 1; }, "the box closed");
        return shown;
    }

    testsupport::TempDir data;
    const fs::path file = data.path() / "french.dcm";
    const fs::path second = data.path() / "french2.dcm"; // Save All is for two files or more
    morvel::CMorvelDlg dialog{{"morvel", file.string(), second.string()}};
};

} // namespace

TEST_F(MorvelCharsetWindow, ANameTypedOutsideAsciiIsWrittenInTheFilesSetAndWhatItCannotHoldIsRefused)
{
    const std::string typed = "M\xC3\xBCller^Zo\xC3\xAB"; // Müller^Zoë
    EXPECT_EQ(ShownValue("0010 | 0010"), "Buc^J\xC3\xA9r\xC3\xB4me");

    ClickRow("0010 | 0010");
    const uitest::KeysForText keys(typed + "\xD0\x96\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0");
    TypeInto(IDC_VALUE, typed, 10);
    driver.WaitUntil([&] { return driver.Text(IDC_VALUE) == typed; }, "the typed value arrived whole");
    ClickReal(Control(IDC_EDIT));
    driver.WaitUntil([&] { return ShownValue("0010 | 0010") == typed; }, "the list shows the typed name");

    // Loaded from the command line: Save All writes without a backup and says so.
    EXPECT_NE(BoxAfterClicking(IDC_SAVE_ALL).find("No backup was made"), std::string::npos);
    for (const fs::path& written : {file, second})
        EXPECT_EQ(Changes(French, written), "(0010,0010) PatientName: Buc^J\xC3\xA9r\xC3\xB4me -> " + typed + "\n");

    // Cyrillic: ISO_IR 100 holds none of it; the box shows the text as typed and names the set.
    ClickRow("0010 | 0010");
    const std::string cyrillic = "\xD0\x96\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0"; // Жанна
    TypeInto(IDC_VALUE, cyrillic, 10);
    driver.WaitUntil([&] { return driver.Text(IDC_VALUE) == cyrillic; }, "the typed value arrived whole");
    const std::string box = BoxAfterClicking(IDC_EDIT);
    // The box breaks its lines to its width, at a space or between a path's folders: compared without them.
    const auto withoutSpace = [](std::string text)
    {
        text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }),
                   text.end());
        return text;
    };
    EXPECT_NE(withoutSpace(box).find(withoutSpace("\"" + cyrillic + "\" cannot be written into (0010,0010) of " +
                                                  file.string() + ": the character set ISO_IR 100 cannot hold \"" +
                                                  "\xD0\x96\"")),
              std::string::npos)
        << box;
    EXPECT_EQ(ShownValue("0010 | 0010"), typed);
}
